// The HTTP transport shared by the S3 and Blob clients.
//
// Contract:
// - Perform() fails (returns false) only when no usable HTTP reply arrived:
//   connection refused, DNS failure, timeout, TLS failure, a body cut off or
//   longer than declared, a reply that declares no length, a kept body past
//   its cap. An HTTP error status is a normal reply and is returned as a value.
// - A reply body is complete only when it is as long as the reply declared:
//   Content-Length, or the end of a chunked body. For a 2xx the bytes
//   counted are those that reached the caller (its sink, or Response::body),
//   so a body read under another status never passes for a whole one. A
//   reply with a body that declares neither is refused (kBadReply), so a
//   connection closed early can never pass for a whole object.
// - Bodies kept in memory are bounded: a 2xx body without a sink past
//   Request::max_memory_body fails the call (kTooLarge, not retryable); a
//   non-2xx body is kept up to kMaxErrorBody bytes and the rest is dropped
//   (Response::body_truncated), the reply staying a value.
// - Every attempt is bounded in time: the connection must be made within
//   connect_timeout_ms, and once the attempt is stall_timeout_s old the bytes
//   moved (sent and received) in the trailing stall_timeout_s seconds must
//   reach min_bytes_per_second for each of those seconds, or the attempt ends
//   with kTimeout (ProgressWatch in platform.h, the same on every platform).
//   A server that never answers fails stall_timeout_s after the last byte
//   moved; one that trickles a byte now and then, or sends a burst every so
//   often, fails as soon as one window falls short; a large transfer on a
//   slow but honest link goes on. A server that keeps just above the floor
//   is not cut off: an 8 MiB listing could then take over two hours.
// - A request body counts as moved when it is handed to the kernel (or to
//   WinHTTP), long before a slow link has carried it: the send queue, and a
//   proxy on the way, may take a whole body at once. So once the last body
//   byte of B bytes was handed over, the attempt is not cut for
//   B / min_bytes_per_second + stall_timeout_s seconds (B rounded up to
//   whole seconds at the floor), and those seconds count as moving at the
//   floor when later windows are judged: an upload that could still be
//   draining at the floor is never cut, however much is buffered on the
//   way. A server that takes the body and never answers fails at most a
//   second or two after that credit ends: for a body of 1 MiB at the default
//   floor, 1,024 + 30 s after the hand-over. A server that stops reading a
//   body larger than the buffers on the way stops the hand-over, and fails
//   stall_timeout_s after the last byte moved. An upload attempt of B bytes
//   whose server reads at no more than the floor and never answers thus
//   ends within about 2 * B / min_bytes_per_second + 2 * stall_timeout_s.
// - A request body is sent whole, from its first byte, on every attempt on
//   the wire (the platform may resend on a fresh connection by itself when a
//   kept-alive one turned out dead); a body that cannot restart fails the
//   attempt rather than be sent short.
// - The path of the URL is sent exactly as given: no dot segments are
//   removed, so the path signed is the path sent.
// - Connections are kept alive per thread: each thread reuses its own
//   connections across requests (a client built per request still reuses
//   its thread's connection). DNS answers and TLS sessions may be shared
//   process-wide where the platform allows it.
// - HTTPS always verifies the peer certificate and host name, against the
//   system CA store or the CA file the caller names.
// - Thread-safety: Perform() may be called from any number of threads at once.
//
// The platform's own HTTP client sits below this (libcurl on Linux, WinHTTP
// on Windows); the build picks one. Everything in this header is the same on
// both.
#ifndef CLOUD_HTTP_HTTP_H_
#define CLOUD_HTTP_HTTP_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace cloud {
namespace http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Looks a header up by name, ignoring ASCII case. Returns nullptr when absent.
const std::string* FindHeader(const Headers& headers, const std::string& name);

// Parses a decimal byte count (Content-Length and the like): 1 to 19 digits
// and nothing else, within the range of int64_t. False for anything else.
bool ParseByteCount(const std::string& text, std::int64_t* out);

// Reads a Content-Range value: "bytes first-last/total" (first <= last <
// total), or "bytes */total" (an unsatisfiable range), which gives first =
// last = -1. A total of "*" is not accepted. False on anything else.
bool ParseContentRange(const std::string& value, std::int64_t* first, std::int64_t* last,
                       std::int64_t* total);

// A request body. Read() is called until it returns 0; Rewind() is called
// before a retry (and before any resend on the wire) so the same body can be
// sent again from its first byte.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::int64_t Size() const = 0;                 // exact byte count
  virtual std::size_t Read(char* buffer, std::size_t n) = 0;  // 0 at the end
  virtual bool Rewind() = 0;                             // false: cannot resend
  // True when Read() failed part way (a file read error): the request is aborted.
  virtual bool Failed() const { return false; }
};

// A body over caller memory; nothing is copied. The memory must outlive the body.
class MemoryBody : public BodySource {
 public:
  MemoryBody(const void* data, std::size_t size)
      : data_(static_cast<const char*>(data)), size_(size) {}
  std::int64_t Size() const override { return static_cast<std::int64_t>(size_); }
  std::size_t Read(char* buffer, std::size_t n) override;
  bool Rewind() override { pos_ = 0; return true; }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A body that streams a byte range of an open file with positioned reads, so
// it never reads the file whole and leaves the stream's own position alone.
// The file stays the caller's (it is not closed here). A file that ends
// before offset + size makes Failed() true.
class FileBody : public BodySource {
 public:
  FileBody(std::FILE* file, std::int64_t offset, std::int64_t size)
      : file_(file), offset_(offset), size_(size) {}
  std::int64_t Size() const override { return size_; }
  std::size_t Read(char* buffer, std::size_t n) override;
  bool Rewind() override;
  bool Failed() const override { return failed_; }

 private:
  std::FILE* file_;
  std::int64_t offset_;
  std::int64_t size_;
  std::int64_t pos_ = 0;
  bool failed_ = false;
};

// Where a successful (2xx) response body goes. Write() returning false aborts
// the transfer (Perform then fails with kBodyWrite).
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual bool Write(const char* data, std::size_t n) = 0;
};

// Error bodies are kept for their code and message; nothing useful is longer.
constexpr std::size_t kMaxErrorBody = 64 * 1024;
// The default cap of a 2xx body kept in memory: far above a listing page of
// a thousand long keys (about 1 MiB).
constexpr std::int64_t kDefaultMaxMemoryBody = 8 * 1024 * 1024;

struct Request {
  std::string method = "GET";
  std::string url;            // absolute, already percent-encoded; sent as is
  // Sent as given, except Content-Length, which the transport sets from the
  // body (0 without one) for PUT and POST. A Host header given here replaces
  // the one derived from the URL. "Expect: 100-continue" is never sent.
  Headers headers;
  BodySource* body = nullptr; // not owned; nullptr: no body
  BodySink* sink = nullptr;   // not owned; nullptr: a 2xx body goes to Response::body
  std::int64_t max_memory_body = kDefaultMaxMemoryBody;  // cap of a 2xx body without sink
  long connect_timeout_ms = 10000;
  long stall_timeout_s = 30;          // see the contract above
  long min_bytes_per_second = 1024;
  std::string ca_file;        // empty: the system CA store
};

struct Response {
  long status = 0;
  std::string reason;  // reason phrase of the status line
  Headers headers;
  std::string body;    // non-2xx bodies (their first kMaxErrorBody bytes),
                       // and 2xx bodies when the request has no sink
  bool body_truncated = false;  // a non-2xx body was longer than kept
};

// Why an attempt got no usable reply.
enum class Failure {
  kNone = 0,
  kConnect,         // no connection: refused, unreachable, name not resolved
  kTimeout,         // no connection in time, or the exchange stalled
  kConnectionLost,  // the connection broke part way; the reply is incomplete
  kTls,             // the TLS handshake failed
  kCertificate,     // the peer certificate was rejected, or the CA file is unusable
  kBodyRead,        // the request body could not be read (or restarted)
  kBodyWrite,       // the response sink refused data
  kTooLarge,        // a body kept in memory passed its cap
  kBadReply,        // not a usable reply: no status, no declared length, wrong length
  kOther,
};

struct TransportError {
  Failure kind = Failure::kNone;
  int code = 0;          // the platform client's own code (a CURLcode on Linux)
  std::string message;   // e.g. "Failed to connect to 127.0.0.1 port 9: Connection refused"
  bool TimedOut() const { return kind == Failure::kTimeout; }
  // Whether another attempt may fare better: not for local failures, a
  // rejected certificate or a body past its cap.
  bool Retryable() const;
};

// The failure as the platform's HTTP client reports it, with its code, e.g.
// "curlCode: 7, Failed to connect to 127.0.0.1 port 9: Connection refused".
std::string DescribeFailure(const TransportError& error);

class Transport {
 public:
  virtual ~Transport() = default;
  virtual bool Perform(const Request& request, Response* response, TransportError* error) = 0;
};

// The process-wide transport over the platform's HTTP client, with the
// checks of the contract above.
Transport& DefaultTransport();

// Process-wide state of the platform client. GlobalInit may be called more
// than once (counted); the last GlobalCleanup releases it and every kept
// connection.
void GlobalInit();
void GlobalCleanup();

// Counts TCP connections the default transport opened (for tests and benchmarks).
std::uint64_t ConnectionsOpened();

}  // namespace http
}  // namespace cloud

#endif  // CLOUD_HTTP_HTTP_H_
