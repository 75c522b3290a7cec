// The platform transport on Windows: WinHTTP, synchronous, one session for
// the process.
//
// WinHTTP keeps the connections of a session in its own pool and hands an
// idle one to the next request for the same server, from whichever thread;
// the pool is safe to use from many threads at once. Certificates are
// checked against the system's store by WinHTTP itself; a CA file named by
// the caller is read once per process and checked here, and every request
// looks at the certificate of its connection once more, where one that
// passed before passes at once (see VerifyServer). TLS 1.2 or later only.
// Requests go straight to the server: no proxy is used.
//
// Time bounds: the connect timeout bounds name resolution and the TCP
// connect; the send and receive timeouts bound a single blocking write or
// read, and the wait for the reply head, at stall_timeout_s; and the shared
// ProgressWatch (platform.h) judges the rate across reads and writes, since
// a server that trickles a byte now and then never trips WinHTTP's own
// per-read timeout.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cloud/base/wide_text.h"
#include "cloud/http/http.h"
#include "cloud/http/platform.h"

namespace cloud {
namespace http {

namespace {

constexpr DWORD kBufferSize = 256 * 1024;

// Resends of a request that died on kept connections before any reply (see
// Perform); far above the idle connections a pool holds for one server.
constexpr int kMaxResends = 64;

std::atomic<std::uint64_t> g_connections_opened{0};

std::wstring Widen(const std::string& text) { return cloud::base::WideFromUtf8(text); }

std::string Narrow(const wchar_t* text, std::size_t length) { return cloud::base::Utf8FromWide(text, length); }

struct HandleCloser {
  void operator()(HINTERNET h) const {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The parts of an absolute http or https URL, taken apart by hand so that the
// path and query go out byte for byte as given.
struct Target {
  bool https = false;
  std::string host;  // without brackets for an IPv6 literal
  INTERNET_PORT port = 0;
  std::string path_and_query;  // from the first '/' on ("/" when there is none)
};

bool ParseUrl(const std::string& url, Target* target) {
  std::size_t rest = 0;
  if (url.compare(0, 7, "http://") == 0) {
    rest = 7;
  } else if (url.compare(0, 8, "https://") == 0) {
    target->https = true;
    rest = 8;
  } else {
    return false;
  }
  const std::size_t end = url.find_first_of("/?", rest);
  std::string authority = url.substr(rest, end == std::string::npos ? std::string::npos : end - rest);
  target->path_and_query = end == std::string::npos ? "/" : url.substr(end);
  if (!target->path_and_query.empty() && target->path_and_query[0] == '?') {
    target->path_and_query = "/" + target->path_and_query;
  }
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    target->host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port = authority.substr(close + 2);
    }
  } else {
    const std::size_t colon = authority.rfind(':');
    target->host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (target->host.empty()) return false;
  if (port.empty()) {
    target->port = target->https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    return true;
  }
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const long value = std::strtol(port.c_str(), nullptr, 10);
  if (value <= 0 || value > 65535) return false;
  target->port = static_cast<INTERNET_PORT>(value);
  return true;
}

struct CaFile;

// What the status callback learns about one attempt.
struct AttemptEvents {
  bool connected = false;        // a new connection was made for it
  DWORD secure_failure = 0;      // WINHTTP_CALLBACK_STATUS_FLAG_* of a TLS failure
  bool https = false;
  const CaFile* ca_file = nullptr;  // the CA file named, if any
  std::string host;              // the name the certificate must carry
  bool cert_checked = false;
  bool cert_rejected = false;    // the check failed and the request was cancelled
  std::string cert_problem;
  // The TLS handshake of a new connection was refused without a reason
  // WinHTTP tells (see RunAttempt); as final as a rejected certificate.
  bool handshake_refused = false;
};

// ---- the caller's CA file --------------------------------------------------

struct StoreCloser {
  void operator()(HCERTSTORE s) const {
    if (s != nullptr) CertCloseStore(s, 0);
  }
};
using Store = std::unique_ptr<void, StoreCloser>;

// Loads every certificate of a PEM file into a memory store. Empty string on
// success, else why it cannot be used.
std::string LoadPemFile(const std::string& path, Store* store) {
  // By its wide name: the path is UTF-8.
  std::FILE* f = _wfopen(Widen(path).c_str(), L"rb");
  if (f == nullptr) return "cannot read the CA file " + path;
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
  std::fclose(f);
  store->reset(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!*store) return "cannot make a certificate store";
  static const char kBegin[] = "-----BEGIN CERTIFICATE-----";
  static const char kEnd[] = "-----END CERTIFICATE-----";
  int added = 0;
  for (std::size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
    const std::size_t end = text.find(kEnd, at);
    if (end == std::string::npos) break;
    const std::string pem = text.substr(at, end + sizeof(kEnd) - 1 - at);
    at = end;
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr)) {
      continue;
    }
    if (CertAddEncodedCertificateToStore(store->get(), X509_ASN_ENCODING, der.data(), size,
                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      ++added;
    }
  }
  if (added == 0) return "the CA file " + path + " holds no certificate";
  return "";
}

// A DNS name of the certificate against the host: exact, or "*." standing
// for exactly one left-most label.
bool DnsNameMatches(const std::string& pattern, const std::string& host) {
  if (pattern.size() > 2 && pattern[0] == '*' && pattern[1] == '.') {
    const std::size_t dot = host.find('.');
    return dot != std::string::npos && dot > 0 && EqualsIgnoreCase(pattern.substr(1), host.substr(dot));
  }
  return EqualsIgnoreCase(pattern, host);
}

// The host's address bytes when it is an IPv4 or IPv6 literal.
bool HostAddress(const std::string& host, std::vector<BYTE>* bytes) {
  sockaddr_storage storage{};
  INT length = sizeof storage;
  std::wstring wide = Widen(host);
  if (WSAStringToAddressW(&wide[0], AF_INET, nullptr, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    const BYTE* b = reinterpret_cast<const BYTE*>(&in->sin_addr);
    bytes->assign(b, b + 4);
    return true;
  }
  length = sizeof storage;
  if (WSAStringToAddressW(&wide[0], AF_INET6, nullptr, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    const BYTE* b = reinterpret_cast<const BYTE*>(&in6->sin6_addr);
    bytes->assign(b, b + 16);
    return true;
  }
  return false;
}

// Whether the certificate names the host in its subject alternative names
// (DNS names, or IP addresses for an address literal).
bool CertificateNamesHost(PCCERT_CONTEXT cert, const std::string& host) {
  PCERT_EXTENSION extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                                cert->pCertInfo->rgExtension);
  if (extension == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
    return false;
  }
  std::vector<BYTE> address;
  const bool literal = HostAddress(host, &address);
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    if (literal && entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
      found = entry.IPAddress.cbData == address.size() &&
              std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0;
    } else if (!literal && entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && entry.pwszDNSName != nullptr) {
      found = DnsNameMatches(Narrow(entry.pwszDNSName, std::wcslen(entry.pwszDNSName)), host);
    }
  }
  LocalFree(names);
  return found;
}

// A CA file named by a caller: its certificates, or why it cannot be used.
struct CaFile {
  std::string path;
  Store roots;
  std::string problem;  // empty when usable
};

// The CA file `path`, read at its first use in the process; every later
// request shares what was read then. A bundle of a hundred CAs costs tens of
// milliseconds to read and parse, far more than the request it is read for.
const CaFile& CaFileNamed(const std::string& path) {
  static std::mutex* mu = new std::mutex;
  static auto* files = new std::map<std::string, std::unique_ptr<CaFile>>;
  std::lock_guard<std::mutex> lock(*mu);
  std::unique_ptr<CaFile>& slot = (*files)[path];
  if (!slot) {
    slot.reset(new CaFile);
    slot->path = path;
    slot->problem = LoadPemFile(path, &slot->roots);
  }
  return *slot;
}

// Server certificates that passed VerifyServer, by CA file, host and the
// certificate's bytes: a kept connection, or a new one to the same server,
// is not checked again. Only passes are kept; a failure is checked anew.
class VerifiedCertificates {
 public:
  static std::string Key(const CaFile* ca, const std::string& host, PCCERT_CONTEXT cert) {
    std::string key = ca != nullptr ? ca->path : std::string();
    key += '\0';
    key += host;
    key += '\0';
    key.append(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
    return key;
  }
  bool Has(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    return keys_.count(key) != 0;
  }
  void Add(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    // Bounded: a process talks to a handful of servers.
    if (keys_.size() >= 256) keys_.clear();
    keys_.insert(key);
  }

 private:
  std::mutex mu_;
  std::set<std::string> keys_;
};

VerifiedCertificates& Verified() {
  static VerifiedCertificates* verified = new VerifiedCertificates;
  return *verified;
}

// Checks the server's certificate of the request's connection: its chain
// must end at a root of the system's store, or, when a CA file is named, at
// a certificate of that file; and it must name the host. Empty string when
// it passes, else why not.
std::string VerifyServer(HINTERNET request, const CaFile* ca, const std::string& host) {
  PCCERT_CONTEXT server = nullptr;
  DWORD size = sizeof server;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || server == nullptr) {
    return "the server's certificate cannot be read";
  }
  const std::string key = VerifiedCertificates::Key(ca, host, server);
  if (Verified().Has(key)) {
    CertFreeCertificateContext(server);
    return "";
  }
  const std::string* ca_file = ca != nullptr ? &ca->path : nullptr;
  HCERTSTORE roots = ca != nullptr ? ca->roots.get() : nullptr;
  std::string problem = ca != nullptr ? ca->problem : std::string();
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (problem.empty()) {
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    if (!CertGetCertificateChain(nullptr, server, nullptr, roots, &para, 0, nullptr, &chain)) {
      problem = "the server's certificate chain cannot be built";
    }
  }
  if (problem.empty() && ca_file != nullptr) {
    // The chain's last certificate must be one of the file's.
    const CERT_SIMPLE_CHAIN* simple = chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
    PCCERT_CONTEXT top = simple != nullptr && simple->cElement > 0
                             ? simple->rgpElement[simple->cElement - 1]->pCertContext
                             : nullptr;
    PCCERT_CONTEXT match =
        top == nullptr ? nullptr
                       : CertFindCertificateInStore(roots, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, top, nullptr);
    if (match == nullptr) {
      problem = "the server's certificate is not signed by a CA of " + *ca_file;
    } else {
      CertFreeCertificateContext(match);
      // Everything but the root's own trust (it is trusted through the file).
      const DWORD errors = chain->TrustStatus.dwErrorStatus & ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
      if (errors != CERT_TRUST_NO_ERROR) problem = "the server's certificate chain is not valid";
    }
  } else if (problem.empty() && chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR) {
    problem = (chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0
                  ? "the server's certificate is not signed by a trusted CA"
                  : "the server's certificate chain is not valid";
  }
  if (problem.empty() && !CertificateNamesHost(server, host)) {
    problem = "the server's certificate is not valid for " + host;
  }
  if (problem.empty()) Verified().Add(key);
  if (chain != nullptr) CertFreeCertificateChain(chain);
  CertFreeCertificateContext(server);
  return problem;
}

void CALLBACK StatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD info_length) {
  AttemptEvents* events = reinterpret_cast<AttemptEvents*>(context);
  if (events == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      events->connected = true;
      g_connections_opened.fetch_add(1, std::memory_order_relaxed);
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr && info_length >= sizeof(DWORD)) events->secure_failure = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      // The TLS handshake is done. Every request checks the certificate of
      // the connection it goes out on, a kept one too: WinHTTP may hand a
      // request a connection that another request opened under other
      // settings. Closing the handle cancels the request; Wine's WinHTTP
      // still sends the request head (never the body) after this.
      if (events->https && !events->cert_checked) {
        events->cert_checked = true;
        events->cert_problem = VerifyServer(handle, events->ca_file, events->host);
        if (!events->cert_problem.empty()) {
          events->cert_rejected = true;
          WinHttpCloseHandle(handle);
        }
      }
      break;
    default:
      break;
  }
}

// ---- the session -------------------------------------------------------------

HINTERNET OpenSession() {
  // Winsock for the address checks of certificates (WSAStringToAddress);
  // started once, kept for the life of the process.
  static const bool winsock_started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  static_cast<void>(winsock_started);
  HINTERNET session = WinHttpOpen(L"zorv", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return nullptr;
  DWORD max_conns = 256;
  // TLS 1.2, and 1.3 where the system has it: the stores refuse older
  // versions, and WinHTTP of Windows 7 does not offer 1.2 unless asked.
  // A system without 1.3 refuses the pair; 1.2 alone is then asked for.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  DWORD protocols_12 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
  if (!WinHttpSetOption(session, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &max_conns, sizeof max_conns) ||
      (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols) &&
       !WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols_12, sizeof protocols_12))) {
    const DWORD error = GetLastError();
    WinHttpCloseHandle(session);
    SetLastError(error);
    return nullptr;
  }
  return session;
}

// Process-wide state; never destroyed.
struct Global {
  std::mutex mu;           // guards everything below
  int init_count = 0;
  HINTERNET session = nullptr;  // opened on first use, closed by the last GlobalCleanup
  // Requests that hold the session. GlobalCleanup waits for none to run.
  int in_flight = 0;
};

Global& G() {
  static Global* g = new Global;
  return *g;
}

// Holds the session for one Perform.
class SessionRef {
 public:
  SessionRef() {
    Global& g = G();
    std::lock_guard<std::mutex> lock(g.mu);
    if (g.session == nullptr) g.session = OpenSession();
    session_ = g.session;
    if (session_ != nullptr) ++g.in_flight;
  }
  ~SessionRef() {
    if (session_ == nullptr) return;
    Global& g = G();
    std::lock_guard<std::mutex> lock(g.mu);
    --g.in_flight;
  }
  HINTERNET get() const { return session_; }

 private:
  HINTERNET session_ = nullptr;
};

// ---- one request --------------------------------------------------------------

// Some WinHTTP builds (Wine's among them) pass a socket's error through
// unchanged instead of their own code for it.
bool IsConnectionLost(DWORD code) {
  return code == ERROR_WINHTTP_CONNECTION_ERROR || code == WSAECONNRESET || code == WSAECONNABORTED ||
         code == WSAESHUTDOWN || code == WSAENOTCONN;
}

Failure KindOf(DWORD code, DWORD secure_failure) {
  if (IsConnectionLost(code)) return Failure::kConnectionLost;
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case WSAECONNREFUSED:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
      return Failure::kConnect;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return Failure::kTimeout;
    case ERROR_WINHTTP_SECURE_FAILURE:
      return secure_failure == WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR || secure_failure == 0
                 ? Failure::kTls
                 : Failure::kCertificate;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      // Some builds (Wine's) report a rejected certificate this way.
      return secure_failure != 0 && secure_failure != WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR
                 ? Failure::kCertificate
                 : Failure::kTls;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return Failure::kCertificate;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_HEADER_NOT_FOUND:
      return Failure::kBadReply;
    default:
      return Failure::kOther;
  }
}

std::string Where(const Target& t) { return t.host + " port " + std::to_string(t.port); }

std::string TextOf(DWORD code, const Target& t) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT: return "Failed to connect to " + Where(t);
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "Could not resolve host: " + t.host;
    case ERROR_WINHTTP_TIMEOUT: return "The operation timed out";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAESHUTDOWN:
    case WSAENOTCONN:
      return "The connection to " + Where(t) + " was reset or closed";
    case WSAECONNREFUSED: return "Failed to connect to " + Where(t) + ": Connection refused";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server's reply could not be read";
    case ERROR_WINHTTP_SECURE_FAILURE: return "The server's certificate or the TLS handshake was rejected";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "The TLS handshake with " + Where(t) + " failed";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "The server's certificate is not signed by a trusted CA";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "The server's certificate is not valid for " + t.host;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "The server's certificate has expired or is not yet valid";
    default: return "WinHTTP failed with error " + std::to_string(code);
  }
}

struct Attempt {
  const Request* request = nullptr;
  Response* response = nullptr;
  TransportError* error = nullptr;
  Target target;
  AttemptEvents events;
  bool body_failed = false;
  bool sink_failed = false;
  bool got_headers = false;
};

bool FailWith(Attempt& a, DWORD code) {
  a.error->code = static_cast<int>(code);
  if (a.events.cert_rejected) {
    a.error->kind = Failure::kCertificate;
    a.error->message = a.events.cert_problem;
    return false;
  }
  if (a.events.handshake_refused) {
    a.error->kind = Failure::kCertificate;
    a.error->message = "The TLS handshake with " + Where(a.target) +
                       " was refused: the server's certificate is not trusted here, or the server offers no TLS "
                       "version this system accepts";
    return false;
  }
  a.error->kind = KindOf(code, a.events.secure_failure);
  a.error->message = TextOf(code, a.target);
  return false;
}

// WinHTTP refused a setting of the request (GetLastError tells why).
bool FailSetting(Attempt& a, const char* setting) {
  const DWORD code = GetLastError();
  a.error->code = static_cast<int>(code);
  a.error->kind = Failure::kOther;
  a.error->message = std::string("WinHTTP refused ") + setting + " of the request";
  return false;
}

bool FailLocal(Attempt& a, Failure kind, const char* message) {
  a.error->code = 0;
  a.error->kind = kind;
  a.error->message = message;
  return false;
}

std::string QueryHeaderText(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::string();
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, buffer.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::string();
  }
  return Narrow(buffer.data(), size / sizeof(wchar_t));
}

// The reply head: status, reason phrase and headers in the order sent.
bool ReadHead(HINTERNET request, Response* response) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return false;
  }
  response->status = static_cast<long>(status);
  response->reason = TrimBlanks(QueryHeaderText(request, WINHTTP_QUERY_STATUS_TEXT));
  const std::string raw = QueryHeaderText(request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
  response->headers.clear();
  std::size_t at = raw.find("\r\n");  // the status line comes first
  while (at != std::string::npos) {
    at += 2;
    const std::size_t end = raw.find("\r\n", at);
    const std::string line = raw.substr(at, end == std::string::npos ? std::string::npos : end - at);
    AddHeaderLine(line, &response->headers);
    at = end;
  }
  return true;
}

// One exchange on the wire. True with a complete reply; false with *error set.
bool RunAttempt(HINTERNET session, Attempt& a, std::vector<char>& buffer) {
  const Request& request = *a.request;
  Response* response = a.response;
  *response = Response();
  *a.error = TransportError();

  Handle connect(WinHttpConnect(session, Widen(a.target.host).c_str(), a.target.port, 0));
  if (!connect) return FailWith(a, GetLastError());
  const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                      (a.target.https ? WINHTTP_FLAG_SECURE : 0);
  Handle req(WinHttpOpenRequest(connect.get(), Widen(request.method).c_str(),
                                Widen(a.target.path_and_query).c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!req) return FailWith(a, GetLastError());
  // Tells whether the attempt made a new connection, and checks a CA file.
  if (WinHttpSetStatusCallback(req.get(), StatusCallback,
                               WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                                   WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return FailWith(a, GetLastError());
  }

  // A setting WinHTTP refuses fails the request: it never goes out with
  // WinHTTP's defaults (redirects followed, no bound on a stall).
  DWORD disable = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
  if (!WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable)) {
    return FailSetting(a, "the features to disable");
  }
  const long stall_ms = request.stall_timeout_s > 0 ? request.stall_timeout_s * 1000 : 0;
  const int connect_ms = static_cast<int>(std::max(request.connect_timeout_ms, 1L));
  if (!WinHttpSetTimeouts(req.get(), connect_ms, connect_ms, static_cast<int>(stall_ms),
                          static_cast<int>(stall_ms))) {
    return FailSetting(a, "the timeouts");
  }
  // The wait for the reply head has a bound of its own (90 s unless set).
  DWORD response_ms = static_cast<DWORD>(stall_ms);
  if (!WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms, sizeof response_ms)) {
    return FailSetting(a, "the reply timeout");
  }
  a.events.https = a.target.https;
  a.events.host = a.target.host;
  if (a.target.https && !request.ca_file.empty()) {
    // WinHTTP knows only the system's store: it lets an unknown CA (and the
    // name, which some builds cannot match against an address) pass, and the
    // callback checks both against the file before anything is sent.
    DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    if (!WinHttpSetOption(req.get(), WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security)) {
      return FailSetting(a, "the certificate checks");
    }
    a.events.ca_file = &CaFileNamed(request.ca_file);
  }

  std::wstring headers;
  for (const auto& kv : request.headers) {
    if (EqualsIgnoreCase(kv.first, "content-length")) continue;  // set from the body
    headers += Widen(kv.first) + L": " + Widen(kv.second) + L"\r\n";
  }
  if (!headers.empty() &&
      !WinHttpAddRequestHeaders(req.get(), headers.c_str(), static_cast<DWORD>(-1L),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return FailWith(a, GetLastError());
  }

  const std::int64_t body_size = request.body != nullptr ? request.body->Size() : 0;
  if (body_size > 0xFFFFFFFFLL) return FailLocal(a, Failure::kBodyRead, "the request body is larger than 4 GiB");
  ProgressWatch watch(request.stall_timeout_s, request.min_bytes_per_second, ProgressWatch::Clock::now());
  if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                          static_cast<DWORD>(body_size), reinterpret_cast<DWORD_PTR>(&a.events))) {
    const DWORD code = GetLastError();
    if (a.events.cert_rejected) {
      req.release();  // the callback closed it
    } else if (a.target.https && (code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR || code == ERROR_WINHTTP_SECURE_FAILURE)) {
      // Some builds (Wine's) report a certificate they refused as a failed
      // handshake: look at the certificate to tell the two apart.
      const std::string problem = VerifyServer(req.get(), a.events.ca_file, a.target.host);
      if (!problem.empty() && problem != "the server's certificate cannot be read") {
        a.events.cert_rejected = true;
        a.events.cert_problem = problem;
      } else if (!problem.empty()) {
        // Wine's WinHTTP refuses an untrusted certificate this way too, with
        // neither a security-failure callback nor a certificate to read. A
        // refused handshake fails again the same way: another attempt would
        // only repeat it.
        a.events.handshake_refused = true;
      }
    }
    return FailWith(a, code);
  }
  if (a.events.cert_rejected) {
    req.release();
    return FailWith(a, ERROR_WINHTTP_OPERATION_CANCELLED);
  }

  std::int64_t sent = 0;
  while (sent < body_size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(body_size - sent, kBufferSize));
    const std::size_t got = request.body->Read(buffer.data(), want);
    if (request.body->Failed() || got == 0 || got > want) {
      // Never a request whose body is shorter than its Content-Length.
      a.body_failed = true;
      return FailLocal(a, Failure::kBodyRead, "reading the request body failed");
    }
    DWORD written = 0;
    if (!WinHttpWriteData(req.get(), buffer.data(), static_cast<DWORD>(got), &written) || written != got) {
      return FailWith(a, GetLastError());
    }
    sent += static_cast<std::int64_t>(got);
    if (!watch.Moved(got, ProgressWatch::Clock::now())) return FailWith(a, ERROR_WINHTTP_TIMEOUT);
  }
  if (body_size > 0) {
    // The body may still be on its way to the server (ProgressWatch): the
    // wait for the reply head lasts as long as the body's credit.
    const ProgressWatch::Clock::time_point now = ProgressWatch::Clock::now();
    watch.BodyHandedOver(static_cast<std::uint64_t>(body_size), now);
    DWORD wait_ms = static_cast<DWORD>(
        std::min<long long>(std::max<long long>(watch.CreditLeft(now).count(), stall_ms), 0x7FFFFFFF));
    WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait_ms, sizeof wait_ms);
  }

  if (!WinHttpReceiveResponse(req.get(), nullptr)) return FailWith(a, GetLastError());
  if (!ReadHead(req.get(), response)) return FailWith(a, GetLastError());
  a.got_headers = true;
  if (!ReplyHasBody(request, response->status)) return true;

  const std::string* length_text = FindHeader(response->headers, "Content-Length");
  std::int64_t declared = -1;
  if (length_text != nullptr && !ParseByteCount(*length_text, &declared)) declared = -1;
  std::int64_t received = 0;
  for (;;) {
    // Waits for some bytes (bounded by the receive timeout) and reads only
    // those: a read of a whole buffer could wait for it to fill, byte by byte.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(req.get(), &available)) return FailWith(a, GetLastError());
    DWORD got = 0;
    // At the end too: the read that finds the end is what hands the
    // connection back to the pool (Wine's WinHTTP closes it otherwise, after
    // an empty body).
    if (!WinHttpReadData(req.get(), buffer.data(), std::max<DWORD>(std::min(available, kBufferSize), 1), &got)) {
      return FailWith(a, GetLastError());
    }
    if (got == 0) break;
    received += got;
    if (!request.sink->Write(buffer.data(), got)) {
      a.sink_failed = true;
      return FailLocal(a, Failure::kBodyWrite, "writing the response body failed");
    }
    if (!watch.Moved(got, ProgressWatch::Clock::now())) return FailWith(a, ERROR_WINHTTP_TIMEOUT);
  }
  if (declared >= 0 && received < declared) {
    a.error->code = 0;
    a.error->kind = Failure::kConnectionLost;
    a.error->message = "the connection closed after " + std::to_string(received) + " of " +
                       std::to_string(declared) + " body bytes";
    return false;
  }
  return true;
}

// Whether the attempt broke on a connection kept from an earlier request
// before anything of a reply arrived.
bool DiedOnKeptConnection(const Attempt& a) {
  if (a.got_headers || a.body_failed || a.sink_failed || a.events.connected || a.events.cert_rejected) return false;
  const DWORD code = static_cast<DWORD>(a.error->code);
  return IsConnectionLost(code) || code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
}

class WinHttpTransport : public Transport {
 public:
  bool Perform(const Request& request, Response* response, TransportError* error) override;
};

bool WinHttpTransport::Perform(const Request& request, Response* response, TransportError* error) {
  *error = TransportError();
  Attempt a;
  a.request = &request;
  a.response = response;
  a.error = error;
  if (!ParseUrl(request.url, &a.target)) {
    return FailLocal(a, Failure::kOther, "the URL is not an absolute http or https URL");
  }
  if (a.target.https && !request.ca_file.empty()) {
    // A CA file that cannot be used fails the request before it connects:
    // nothing of it reaches the server.
    const CaFile& ca = CaFileNamed(request.ca_file);
    if (!ca.problem.empty()) {
      error->code = 0;
      error->kind = Failure::kCertificate;
      error->message = ca.problem;
      return false;
    }
  }
  SessionRef session;
  if (session.get() == nullptr) {
    a.error->code = static_cast<int>(GetLastError());
    a.error->kind = Failure::kOther;
    a.error->message = "WinHTTP's session cannot be opened with TLS 1.2 or later and its connection limit";
    return false;
  }
  std::vector<char> buffer(kBufferSize);
  // A connection kept from an earlier request may have been closed or reset
  // by the server meanwhile. When an attempt dies on one before anything of
  // a reply came, the request was not answered: it is sent again, from the
  // body's first byte. WinHTTP hands out its idle connections itself and
  // cannot be told to open a new one (Wine keeps one pool for the whole
  // process), so the next attempt may land on another dead one; each dead
  // connection leaves the pool as it fails, and the resends end at the
  // first attempt that made a connection of its own.
  for (int resends = 0;; ++resends) {
    Attempt attempt;
    attempt.request = &request;
    attempt.response = response;
    attempt.error = error;
    attempt.target = a.target;
    if (RunAttempt(session.get(), attempt, buffer)) return true;
    if (!DiedOnKeptConnection(attempt) || resends >= kMaxResends) return false;
    if (request.body != nullptr && !request.body->Rewind()) {
      return FailLocal(attempt, Failure::kBodyRead, "the request body cannot be sent again");
    }
  }
}

}  // namespace

Transport& PlatformTransport() {
  static WinHttpTransport* transport = new WinHttpTransport;
  return *transport;
}

std::string DescribeFailure(const TransportError& error) {
  // The words of the AWS SDK's Windows HTTP client, with WinHTTP's error number.
  return "Encountered network error when sending http request (WinHTTP error " + std::to_string(error.code) +
         "): " + (error.message.empty() ? std::string("no reply from the server") : error.message);
}

void GlobalInit() {
  Global& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  ++g.init_count;
}

void GlobalCleanup() {
  Global& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  if (g.init_count == 0) return;
  if (--g.init_count > 0) return;
  // Closing the session drops its idle connections. A request still running
  // keeps the session; the next Perform opens a new one.
  if (g.session != nullptr && g.in_flight == 0) {
    WinHttpCloseHandle(g.session);
    g.session = nullptr;
  }
}

std::uint64_t ConnectionsOpened() { return g_connections_opened.load(std::memory_order_relaxed); }

}  // namespace http
}  // namespace cloud
