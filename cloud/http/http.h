// One libcurl-based HTTP transport shared by the S3 and Blob clients.
//
// Contract:
// - Perform() fails (returns false) only when no HTTP reply arrived at all:
//   connection refused, DNS failure, timeout, TLS failure, a cut-off body.
//   An HTTP error status is a normal reply and is returned as a value.
// - Every transport of the process shares one connection cache (a libcurl
//   share handle holding connections, DNS answers and TLS sessions), so a
//   client built per request does not pay a new TCP/TLS handshake each time.
// - HTTPS always verifies the peer certificate and host name, against the
//   system CA store or the CA file the caller names.
// - Thread-safety: Perform() may be called from any number of threads at once.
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

// A request body. Read() is called until it returns 0; Rewind() is called
// before a retry so the same body can be sent again.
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

// A body that streams a byte range of an open file with positioned reads
// (pread), so it never reads the file whole and leaves the stream's own
// position alone. The file stays the caller's (it is not closed here). A file
// that ends before offset + size makes Failed() true.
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
// the transfer (Perform then fails with a local-write error).
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual bool Write(const char* data, std::size_t n) = 0;
};

struct Request {
  std::string method = "GET";
  std::string url;            // absolute, already percent-encoded
  // Sent as given, except Content-Length, which the transport sets from the
  // body (0 without one) for PUT and POST. A Host header given here replaces
  // the one derived from the URL. "Expect: 100-continue" is never sent.
  Headers headers;
  BodySource* body = nullptr; // not owned; nullptr: no body
  BodySink* sink = nullptr;   // not owned; nullptr: a 2xx body goes to Response::body
  long connect_timeout_ms = 10000;
  long low_speed_timeout_s = 60;  // abort when under 1 byte/s for this long
  std::string ca_file;        // empty: the system CA store
};

struct Response {
  long status = 0;
  std::string reason;  // reason phrase of the status line
  Headers headers;
  std::string body;    // non-2xx bodies always land here (their first 1 MiB),
                       // and 2xx bodies when the request has no sink
};

struct TransportError {
  int curl_code = 0;
  std::string message;   // e.g. "Couldn't connect to server: Connection refused"
  bool timed_out = false;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual bool Perform(const Request& request, Response* response, TransportError* error) = 0;
};

// The process-wide libcurl transport with the shared connection cache.
Transport& DefaultTransport();

// Process-wide libcurl state. GlobalInit may be called more than once (counted);
// the last GlobalCleanup releases libcurl and the connection cache.
void GlobalInit();
void GlobalCleanup();

// Counts TCP connections the default transport opened (for benchmarks).
std::uint64_t ConnectionsOpened();

}  // namespace http
}  // namespace cloud

#endif  // CLOUD_HTTP_HTTP_H_
