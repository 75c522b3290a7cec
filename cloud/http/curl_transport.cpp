// The platform transport on Linux: libcurl, one easy handle per thread.
//
// Each thread's easy handle keeps its own connection cache, so a thread
// reuses its connections across requests. Connections are never shared
// between threads: libcurl does not support sharing a connection cache
// between handles that run at the same time. DNS answers and TLS sessions
// are shared process-wide through one share handle, under its locks, which
// libcurl does support.
#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "cloud/http/http.h"
#include "cloud/http/platform.h"

namespace cloud {
namespace http {

namespace {

// Idle connections one thread keeps. A thread talks to one store, and the
// block transfers run one request per thread at a time.
constexpr long kMaxIdleConnectionsPerThread = 4;

// Larger than libcurl's 16 KiB default, so big objects move in fewer calls.
constexpr long kTransferBufferSize = 256 * 1024;

std::atomic<std::uint64_t> g_connections_opened{0};

// Process-wide state. Never destroyed: thread-local handles of threads that
// outlive main() must still find it.
struct Global {
  std::mutex mu;               // guards everything below
  int init_count = 0;          // GlobalInit calls not yet matched by GlobalCleanup
  bool curl_initialized = false;
  CURLSH* share = nullptr;
  std::uint64_t generation = 1;  // bumped when the share handle is released
  std::unordered_set<CURL*> handles;  // every live easy handle (attached to share)

  // One lock per kind of shared data, as libcurl asks for.
  std::mutex data_locks[CURL_LOCK_DATA_LAST];
};

Global& G() {
  static Global* g = new Global;
  return *g;
}

void LockShared(CURL*, curl_lock_data data, curl_lock_access, void*) {
  G().data_locks[data].lock();
}

void UnlockShared(CURL*, curl_lock_data data, void*) {
  G().data_locks[data].unlock();
}

// Caller holds G().mu.
void EnsureShareLocked(Global& g) {
  if (!g.curl_initialized) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    g.curl_initialized = true;
  }
  if (g.share == nullptr) {
    g.share = curl_share_init();
    curl_share_setopt(g.share, CURLSHOPT_LOCKFUNC, LockShared);
    curl_share_setopt(g.share, CURLSHOPT_UNLOCKFUNC, UnlockShared);
    // Never CURL_LOCK_DATA_CONNECT: a connection cache shared by handles
    // running in several threads at once is not supported by libcurl.
    curl_share_setopt(g.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(g.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

// Caller holds G().mu. Releases every easy handle (and with it every kept
// connection) and the share handle.
void ReleaseAllLocked(Global& g) {
  for (CURL* h : g.handles) curl_easy_cleanup(h);
  g.handles.clear();
  if (g.share != nullptr) {
    curl_share_cleanup(g.share);
    g.share = nullptr;
  }
  ++g.generation;
}

// The calling thread's easy handle. It is reused across requests, so libcurl
// keeps its buffers and this thread's idle connections in it.
struct ThreadHandle {
  CURL* handle = nullptr;
  std::uint64_t generation = 0;

  ~ThreadHandle() {
    Global& g = G();
    std::lock_guard<std::mutex> lock(g.mu);
    if (handle != nullptr && generation == g.generation && g.handles.erase(handle) > 0) {
      curl_easy_cleanup(handle);
    }
  }
};

// Returns the thread's handle, attached to the current share handle.
// *share receives that share handle.
CURL* AcquireHandle(CURLSH** share) {
  thread_local ThreadHandle local;
  Global& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  EnsureShareLocked(g);
  if (local.handle == nullptr || local.generation != g.generation) {
    local.handle = curl_easy_init();
    local.generation = g.generation;
    if (local.handle != nullptr) g.handles.insert(local.handle);
  }
  *share = g.share;
  return local.handle;
}

// State of one Perform, seen by the libcurl callbacks. libcurl may make more
// than one attempt on the wire inside one Perform (it resends on a fresh
// connection when a kept-alive one turns out dead); every attempt starts the
// body over.
struct Transfer {
  CURL* handle = nullptr;
  const Request* request = nullptr;
  Response* response = nullptr;
  std::int64_t body_size = 0;
  std::int64_t body_sent = 0;     // bytes handed to libcurl in this attempt
  bool body_failed = false;       // the body source failed, ended early or could not restart
  bool sink_failed = false;       // the sink refused data
  bool in_headers = false;
  // The rate floor, fed from libcurl's progress counts (cumulative per
  // attempt on the wire, so only their growth is counted).
  ProgressWatch* watch = nullptr;
  std::int64_t last_moved = 0;
  bool body_handed_over = false;  // the watch was told the body's last byte went out
  bool stalled = false;
};

// The status libcurl read from the status line. libcurl's reading of the
// line is the one that counts: it accepts lines a split at single spaces
// misreads ("HTTP/1.1  200 OK", "http/1.1 200"), and the status decides
// where the body goes.
long CurlStatus(Transfer* t) {
  long code = 0;
  if (curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return 0;
  return code;
}

size_t HeaderCallback(char* data, size_t size, size_t nitems, void* user) {
  Transfer* t = static_cast<Transfer*>(user);
  const size_t n = size * nitems;
  std::string line(data, n);
  if (line.size() >= 5 && EqualsIgnoreCase(line.substr(0, 5), "HTTP/")) {
    // A new status line (an interim 1xx reply may come first): start over.
    t->response->headers.clear();
    t->response->status = CurlStatus(t);
    // The reason phrase: what follows the version and the code.
    std::size_t at = line.find_first_of(" \t");
    at = line.find_first_not_of(" \t", at == std::string::npos ? line.size() : at);
    at = line.find_first_not_of("0123456789", at == std::string::npos ? line.size() : at);
    t->response->reason = at == std::string::npos ? std::string() : TrimBlanks(line.substr(at));
    t->in_headers = true;
    return n;
  }
  if (t->in_headers && TrimBlanks(line).empty()) {
    // The end of the head: the body, if any, comes next.
    t->response->status = CurlStatus(t);
    return n;
  }
  if (t->in_headers) AddHeaderLine(line, &t->response->headers);
  return n;
}

size_t WriteCallback(char* data, size_t size, size_t nmemb, void* user) {
  Transfer* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  if (!t->request->sink->Write(data, n)) {
    t->sink_failed = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  return n;
}

size_t ReadCallback(char* buffer, size_t size, size_t nitems, void* user) {
  Transfer* t = static_cast<Transfer*>(user);
  BodySource* body = t->request->body;
  std::int64_t remaining = t->body_size - t->body_sent;
  if (body == nullptr || remaining <= 0) return 0;
  size_t want = static_cast<size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(size * nitems), remaining));
  size_t got = body->Read(buffer, want);
  if (body->Failed() || got == 0 || got > want) {
    // A failed read, or a source shorter than the size it announced: abort
    // rather than send a request whose body does not match Content-Length.
    t->body_failed = true;
    return CURL_READFUNC_ABORT;
  }
  t->body_sent += static_cast<std::int64_t>(got);
  return got;
}

// Starts the body over from its first byte. False when it cannot.
bool RewindBody(Transfer* t) {
  if (!t->request->body->Rewind()) {
    t->body_failed = true;
    return false;
  }
  t->body_sent = 0;
  t->body_failed = false;
  t->body_handed_over = false;
  return true;
}

// Called by libcurl right before each attempt's request goes out, on a new
// or a reused connection. libcurl's own resend after a dead kept-alive
// connection does not always rewind the body first (it only does when it
// counted body bytes as sent, yet the first bytes may already have been read
// into its buffer); without this the resend would carry the headers and no
// body, and stall until the rate floor ends the attempt.
int PrereqCallback(void* user, char*, char*, int, int) {
  Transfer* t = static_cast<Transfer*>(user);
  if (t->request->body == nullptr || (t->body_sent == 0 && !t->body_failed)) return CURL_PREREQFUNC_OK;
  return RewindBody(t) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// libcurl's own rewind (a resend after an authentication or redirect step).
int SeekCallback(void* user, curl_off_t offset, int origin) {
  Transfer* t = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset != 0 || t->request->body == nullptr) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  return RewindBody(t) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

// Called by libcurl about once a second, and whenever data moves.
int ProgressCallback(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  Transfer* t = static_cast<Transfer*>(user);
  const std::int64_t moved = static_cast<std::int64_t>(downloaded + uploaded);
  const std::int64_t grown = moved >= t->last_moved ? moved - t->last_moved : moved;
  t->last_moved = moved;
  const ProgressWatch::Clock::time_point now = ProgressWatch::Clock::now();
  if (!t->body_handed_over && t->body_size > 0 && uploaded >= t->body_size) {
    // libcurl gave the kernel the whole body; it may still be on its way.
    t->body_handed_over = true;
    t->watch->BodyHandedOver(static_cast<std::uint64_t>(t->body_size), now);
  }
  if (t->watch->Moved(static_cast<std::uint64_t>(grown), now)) return 0;
  t->stalled = true;
  return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

curl_socket_t OpenSocketCallback(void*, curlsocktype, struct curl_sockaddr* address) {
  int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  g_connections_opened.fetch_add(1, std::memory_order_relaxed);
  return fd;
}

Failure KindOf(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return Failure::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::kTimeout;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return Failure::kConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
      return Failure::kTls;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return Failure::kCertificate;
    case CURLE_READ_ERROR:
      return Failure::kBodyRead;
    case CURLE_WRITE_ERROR:
      return Failure::kBodyWrite;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return Failure::kBadReply;
    default:
      return Failure::kOther;
  }
}

// Whether a failed transfer broke on a connection kept from an earlier
// request before any reply arrived.
bool DiedOnKeptConnection(CURL* h, CURLcode rc, const Transfer& t) {
  if (rc != CURLE_SEND_ERROR && rc != CURLE_RECV_ERROR && rc != CURLE_GOT_NOTHING) return false;
  if (t.response->status != 0 || t.body_failed || t.sink_failed) return false;
  long new_connections = -1;
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &new_connections);
  return new_connections == 0;
}

class CurlTransport : public Transport {
 public:
  bool Perform(const Request& request, Response* response, TransportError* error) override;
};

bool CurlTransport::Perform(const Request& request, Response* response, TransportError* error) {
  *error = TransportError();

  CURLSH* share = nullptr;
  CURL* h = AcquireHandle(&share);
  if (h == nullptr) {
    error->kind = Failure::kOther;
    error->code = CURLE_FAILED_INIT;
    error->message = "could not create an HTTP handle";
    return false;
  }
  curl_easy_reset(h);

  Transfer t;
  t.handle = h;
  t.request = &request;
  t.response = response;
  t.body_size = request.body != nullptr ? request.body->Size() : 0;

  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';

  curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kMaxIdleConnectionsPerThread);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // The path goes out exactly as given (and as signed): no "." or ".."
  // segments squashed.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  ProgressWatch watch(request.stall_timeout_s, request.min_bytes_per_second, ProgressWatch::Clock::now());
  t.watch = &watch;
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kTransferBufferSize);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kTransferBufferSize);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenSocketCallback);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, HeaderCallback);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteCallback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, PrereqCallback);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);

  const std::string& method = request.method;
  const bool sends_body = request.body != nullptr || method == "PUT" || method == "POST";
  if (sends_body) {
    // Always an exact Content-Length (0 included); never chunked.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.body_size));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadCallback);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, SeekCallback);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
    if (method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  struct curl_slist* headers = nullptr;
  for (const auto& kv : request.headers) {
    if (EqualsIgnoreCase(kv.first, "Content-Length")) continue;  // set from the body
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = kv.second.empty() ? kv.first + ";" : kv.first + ": " + kv.second;
    headers = curl_slist_append(headers, line.c_str());
  }
  // No "Expect: 100-continue": it costs a round trip (or a 1 s wait) per upload.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl_easy_perform(h);
  if (DiedOnKeptConnection(h, rc, t)) {
    // The connection kept from an earlier request was dead (closed or reset
    // by the server) and libcurl did not resend by itself, as it does not
    // when the connection dies part way through the body. Nothing of a reply
    // came, so the request was not answered: send it once more, on a new
    // connection. The body starts over (PrereqCallback).
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    rc = curl_easy_perform(h);
  }
  curl_slist_free_all(headers);
  // Detach the error buffer and our callbacks' state before they go out of scope.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);

  if (rc == CURLE_OK) {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    if (code != 0) response->status = code;
    if (response->status != 0) return true;
  }

  error->code = static_cast<int>(rc);
  error->kind = KindOf(rc);
  if (t.stalled) {
    // Worded and numbered as libcurl's own low-speed timeout.
    error->kind = Failure::kTimeout;
    error->code = CURLE_OPERATION_TIMEDOUT;
    error->message = "Operation too slow: less than " + std::to_string(request.min_bytes_per_second) +
                     " bytes/sec transferred over the last " + std::to_string(request.stall_timeout_s) +
                     " seconds";
  } else if (t.body_failed) {
    error->kind = Failure::kBodyRead;
    error->message = "reading the request body failed";
  } else if (t.sink_failed) {
    error->kind = Failure::kBodyWrite;
    error->message = "writing the response body failed";
  } else if (rc == CURLE_OK) {
    error->kind = Failure::kBadReply;
    error->message = "no HTTP status in the reply";
  } else {
    // The error buffer holds the detailed text ("Failed to connect to ...").
    error->message = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
  }
  return false;
}

}  // namespace

Transport& PlatformTransport() {
  static CurlTransport* transport = new CurlTransport;
  return *transport;
}

std::string DescribeFailure(const TransportError& error) {
  return "curlCode: " + std::to_string(error.code) + ", " +
         (error.message.empty() ? std::string("no reply from the server") : error.message);
}

void GlobalInit() {
  Global& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  ++g.init_count;
  EnsureShareLocked(g);
}

void GlobalCleanup() {
  Global& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  if (g.init_count == 0) return;
  if (--g.init_count > 0) return;
  ReleaseAllLocked(g);
  if (g.curl_initialized) {
    curl_global_cleanup();
    g.curl_initialized = false;
  }
}

std::uint64_t ConnectionsOpened() { return g_connections_opened.load(std::memory_order_relaxed); }

}  // namespace http
}  // namespace cloud
