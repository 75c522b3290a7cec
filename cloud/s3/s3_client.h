// S3 client over the shared HTTP transport: PutObject, GetObject and
// ListObjectsV2, signed with Signature Version 4 (payload never signed).
//
// Contract:
// - Every call returns an Outcome: a result, or an Error carrying the
//   service's code and message, the HTTP status (-1 when no reply arrived)
//   and whether the failure is retryable.
// - Each call retries retryable failures itself: RetryStrategy::max_attempts
//   attempts in all, waiting base_delay * 2^(n-1) (at most max_delay) before
//   retry n. Which failures retry is s3_error.h's table; never retried are a
//   certificate that fails verification, an unusable CA file, a body past
//   its cap and local read or write failures.
// - Time: every attempt is bounded (cloud/http/http.h): it must connect
//   within connect_timeout_ms, and it fails as a timeout (retryable) once the
//   exchange moves less than min_bytes_per_second for stall_timeout_s, which
//   ends a server that never answers as well as one that trickles. The rate
//   is averaged over up to five seconds, so an attempt may run that much
//   past its bound. A call to an endpoint that accepts and then stalls ends
//   within
//     max_attempts * (connect_timeout_ms + stall_timeout_s + 5 s) + waits,
//   with the defaults 3 * (2 s + 30 s + 5 s) + 25 ms + 50 ms, about 111 s (a
//   server that sends nothing at all: about 96 s). A refused connection
//   fails at once, an unreachable endpoint within about 6 s. A reply that
//   keeps above the floor is never cut off, so large objects on slow but
//   honest links go on: a body of n bytes may take n / min_bytes_per_second
//   seconds. An upload's body counts as still draining at the floor once it
//   was handed over (http.h), so a PutObject of n bytes to a server that
//   takes the body and never answers ends within
//     max_attempts * (connect_timeout_ms + 2 * n / min_bytes_per_second
//                     + 2 * stall_timeout_s + 2 s) + waits
//   (the first n / min_bytes_per_second + stall_timeout_s for a server that
//   reads the body at the floor); 1 MiB with the defaults: about 3 * 18 min
//   when the kernel takes the body at once, at most 3 * 36 min.
// - Memory: a body kept in memory (a listing) past 8 MiB fails the call with
//   "the reply body is larger than the 8388608 bytes kept in memory", not
//   retried; of an error body only the first 64 KiB are read.
// - GetObject succeeds only with the whole object: a 200 whose body is as
//   long as its Content-Length or is a complete chunked body, or a 206 whose
//   Content-Range covers every byte and matches what arrived. A reply that
//   declares no length, one cut short, a partial 206 or another 2xx fails
//   the attempt (retryable; the message says why). A well-formed chunked
//   body that simply holds fewer bytes than the object cannot be told apart
//   here: a caller that knows the size (from a listing) compares it with
//   GetObjectResult::content_length.
// - PutObject and GetObject with an empty key fail (not retryable) before
//   anything is sent: the bucket's own path would create or list the bucket.
// - Clients are cheap to build and safe to use from several threads at once.
// - Secrets never appear in an error text or a log line.
#ifndef CLOUD_S3_S3_CLIENT_H_
#define CLOUD_S3_S3_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud/http/http.h"

namespace cloud {
namespace s3 {

// ---- process-wide start and stop, and the log system -----------------------

struct SDKOptions {};
void InitAPI(const SDKOptions& options);
void ShutdownAPI(const SDKOptions& options);

enum class LogLevel { Off = 0, Fatal, Error, Warn, Info, Debug, Trace };

class LogSystem {
 public:
  virtual ~LogSystem() = default;
  virtual LogLevel GetLogLevel() const = 0;
  virtual void Log(LogLevel level, const std::string& tag, const std::string& message) = 0;
};

// Appends to "<prefix>YYYY-MM-DD.log" (UTC date) in the working directory,
// opened when the first line is written: at level Off it writes nothing and
// creates no file. Each message is one line whatever it holds: control
// characters in the tag and message are escaped (EscapeForLogLine in
// cloud/s3/logging.h). Safe to call from several threads.
class DefaultLogSystem : public LogSystem {
 public:
  DefaultLogSystem(LogLevel level, std::string file_prefix);
  ~DefaultLogSystem() override;
  LogLevel GetLogLevel() const override { return level_; }
  void Log(LogLevel level, const std::string& tag, const std::string& message) override;

 private:
  LogLevel level_;
  std::string prefix_;
  struct State;
  std::unique_ptr<State> state_;
};

void InitializeLogging(std::shared_ptr<LogSystem> log_system);
void ShutdownLogging();
// The installed log system, or nullptr.
std::shared_ptr<LogSystem> CurrentLogSystem();

// ---- configuration ---------------------------------------------------------

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
};

enum class Scheme { Http, Https };

// How many attempts, how long to wait, and which failures retry are kept apart.
struct RetryStrategy {
  int max_attempts = 3;  // total attempts, the first included
  std::chrono::milliseconds base_delay{25};
  std::chrono::milliseconds max_delay{2000};
  // Injected so tests record delays instead of sleeping.
  std::function<void(std::chrono::milliseconds)> sleeper;
};

struct ClientConfiguration {
  std::string region = "us-east-1";
  // host[:port]; empty: AWS_ENDPOINT_URL_S3, then AWS_ENDPOINT_URL, then the
  // region's S3 endpoint. An environment URL also sets the scheme.
  std::string endpoint_override;
  Scheme scheme = Scheme::Https;
  bool use_virtual_addressing = true;  // falls back to path style where S3 needs it
  RetryStrategy retry;
  long connect_timeout_ms = 2000;
  // Each attempt: see cloud/http/http.h for what these bound.
  long stall_timeout_s = 30;
  long min_bytes_per_second = 1024;
  std::string ca_file;  // empty: AWS_CA_BUNDLE, else the system CA store
  http::Transport* transport = nullptr;  // nullptr: http::DefaultTransport()
};

// ---- outcomes --------------------------------------------------------------

struct Error {
  std::string code;      // e.g. "NoSuchBucket"; "" when none was given
  std::string message;   // service message, or a sensible text
  int response_code = -1;  // HTTP status; -1 when no reply arrived
  bool retryable = false;
  bool ShouldRetry() const { return retryable; }
  int GetResponseCode() const { return response_code; }
  const std::string& GetMessage() const { return message; }
};

template <typename T>
class Outcome {
 public:
  Outcome(T result) : ok_(true), result_(std::move(result)) {}  // NOLINT
  Outcome(Error error) : ok_(false), error_(std::move(error)) {}  // NOLINT
  bool IsSuccess() const { return ok_; }
  const T& GetResult() const { return result_; }
  const Error& GetError() const { return error_; }

 private:
  bool ok_;
  T result_{};
  Error error_{};
};

struct PutObjectResult {
  std::string etag;
};

struct GetObjectResult {
  std::int64_t content_length = -1;  // the bytes that reached the sink
};

// ---- listing pages ---------------------------------------------------------
//
// A ListObjectsV2 page is kept in memory whole (http::kDefaultMaxMemoryBody,
// 8 MiB), so every page asks for at most kListPageSize keys (max-keys), few
// enough that the largest page an honest service can send fits with room.
// The worst key of a page, in bytes of the reply:
// - the key: at most 1,024 bytes. With encoding-type=url each byte is at
//   most 3 ("%XX"); a server that ignores it (s3rver) writes the key
//   escaped, at most 6 bytes a byte ("&quot;", "&#x1F;"); so 6,144 bytes,
//   and 11 for <Key></Key>;
// - <Contents></Contents>: 21 bytes;
// - the other elements of a Contents: LastModified, ETag (quoted and
//   escaped, of a multipart upload), Size, StorageClass, ChecksumAlgorithm,
//   ChecksumType, RestoreStatus and an Owner (not asked for): 1,024 bytes.
// And once per page: Name, Prefix and StartAfter (each at most a key,
// escaped), the two continuation tokens, MaxKeys, KeyCount, IsTruncated,
// EncodingType: 32,768 bytes. At the service's default of 1,000 keys the
// worst page is 7.2 MB (86 % of the cap: s3rver sends 5.3 MB for keys of
// 1,024 bytes of "&<\""), so the page asked for is half of it.
constexpr std::int64_t kListWorstKeyBytes = 11 + 6144 + 21 + 1024;  // 7,200
constexpr std::int64_t kListWorstEnvelopeBytes = 32768;
constexpr int kListPageSize = 500;
// 500 * 7,200 + 32,768 = 3,632,768 bytes: 43 % of the 8 MiB cap.
constexpr std::int64_t kListWorstPageBytes = kListPageSize * kListWorstKeyBytes + kListWorstEnvelopeBytes;
static_assert(kListWorstPageBytes * 10 <= http::kDefaultMaxMemoryBody * 6,
              "the worst listing page must fit the in-memory cap with room");

struct ListObjectsV2Request {
  std::string bucket;
  std::string prefix;
  std::string continuation_token;  // empty: the first page
  // 1..kListPageSize: at most that many keys a page; 0 or more than
  // kListPageSize: kListPageSize.
  int max_keys = 0;
};

struct ListObjectsV2Result {
  std::vector<std::string> keys;
  // Parallel to keys: the Size the listing gives for each, or -1 where it
  // gives none or one that is not a byte count.
  std::vector<std::int64_t> sizes;
  bool is_truncated = false;
  std::string next_continuation_token;
};

// ---- the client ------------------------------------------------------------

class S3Client {
 public:
  S3Client(Credentials credentials, ClientConfiguration config);

  // Streams `body` (rewound before each retry). Content-Length is body.Size().
  Outcome<PutObjectResult> PutObject(const std::string& bucket, const std::string& key,
                                     http::BodySource& body) const;
  // Streams the whole object into `sink`. A retried attempt starts the sink
  // over only through `restart` (called before each retry; may be empty when
  // nothing was written yet).
  Outcome<GetObjectResult> GetObject(const std::string& bucket, const std::string& key,
                                     http::BodySink& sink,
                                     const std::function<bool()>& restart = {}) const;
  Outcome<ListObjectsV2Result> ListObjectsV2(const ListObjectsV2Request& request) const;

 private:
  Credentials credentials_;
  ClientConfiguration config_;
};

}  // namespace s3
}  // namespace cloud

#endif  // CLOUD_S3_S3_CLIENT_H_
