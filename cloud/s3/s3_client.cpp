/*
 * Implements S3Client's object and list calls on one shared request path. Each public method fills
 * a Call; Execute refuses an empty bucket, an empty object key or an unusable endpoint. Otherwise
 * RunWithRetries sends the Call through SendOnce, which builds the target, signs it with SigV4 and
 * performs it on the configured or default transport. A 2xx reply is the result unless the Call's
 * check_success refuses it; any other reply goes through MapError. GetObject wraps the caller's
 * sink in a CountingSink, so that retries and the whole-object check know how many bytes arrived.
 */
#include "cloud/s3/s3_client.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "cloud/s3/endpoint.h"
#include "cloud/s3/logging.h"
#include "cloud/s3/retry.h"
#include "cloud/s3/s3_error.h"
#include "cloud/s3/s3_xml.h"
#include "cloud/s3/sigv4.h"

namespace cloud {
namespace s3 {

void InitAPI(const SDKOptions&) {
  http::GlobalInit();
  LogLine(LogLevel::Info, "InitAPI", "S3 layer started");
}

void ShutdownAPI(const SDKOptions&) {
  LogLine(LogLevel::Info, "InitAPI", "S3 layer stopped");
  http::GlobalCleanup();
}

namespace {

constexpr char kTag[] = "S3Client";

// One S3 request, as every attempt sends it.
struct Call {
  const char* operation;  // for messages: "PutObject"
  const char* method;
  std::string bucket;
  std::string key;
  // Left false for bucket-level calls such as ListObjectsV2, whose path names the bucket.
  bool needs_key = false;  // an object operation: an empty key is refused
  sigv4::Params query;
  http::BodySource* body = nullptr;
  http::BodySink* sink = nullptr;
  // Defaults to the empty-body hash; PutObject replaces it with kUnsignedPayload.
  const char* payload_hash = sigv4::kEmptyPayloadHash;
  // Checks a 2xx reply before it counts as a success: returns why it does
  // not ("" when it does). Such a reply fails the attempt, retryably.
  std::function<std::string(const http::Response&)> check_success;
};

struct Reply {
  http::Response response;
};

std::string Describe(const Call& call) {
  std::string text = std::string(call.operation) + " bucket \"" + call.bucket + "\"";
  if (!call.key.empty()) text += " key \"" + call.key + "\"";
  return text;
}

// Sends one attempt. A 2xx reply is a success; anything else is an Error.
Outcome<Reply> SendOnce(const Credentials& credentials, const ClientConfiguration& config,
                        const ResolvedEndpoint& endpoint, const Call& call, int attempt) {
  RequestTarget target =
      BuildTarget(endpoint, config.use_virtual_addressing, call.bucket, call.key, call.query);

  sigv4::SigningInput signing;
  signing.method = call.method;
  signing.canonical_uri = target.path;
  signing.query = call.query;
  signing.payload_hash = call.payload_hash;
  // The date is taken anew at each attempt, so every retry carries a fresh signature rather than
  // an old one.
  signing.amz_date = sigv4::AmzDate(std::time(nullptr));
  signing.region = endpoint.signing_region;
  signing.headers = {{"host", target.host},
                     {"x-amz-content-sha256", signing.payload_hash},
                     {"x-amz-date", signing.amz_date}};
  // content-length is among the signed headers only when a body is attached.
  if (call.body != nullptr) {
    signing.headers.emplace_back("content-length", std::to_string(call.body->Size()));
  }

  http::Request request;
  request.method = call.method;
  request.url = target.url;
  // Host and the two x-amz headers carry exactly the values that were signed; Authorization is
  // computed from the credentials and the signing input.
  request.headers = {{"Host", target.host},
                     {"x-amz-content-sha256", signing.payload_hash},
                     {"x-amz-date", signing.amz_date},
                     {"Authorization", sigv4::AuthorizationHeader(credentials.access_key_id,
                                                                  credentials.secret_access_key,
                                                                  signing)}};
  request.body = call.body;
  request.sink = call.sink;
  request.connect_timeout_ms = config.connect_timeout_ms;
  request.stall_timeout_s = config.stall_timeout_s;
  request.min_bytes_per_second = config.min_bytes_per_second;
  request.ca_file = endpoint.ca_file;

  http::Transport& transport =
      config.transport != nullptr ? *config.transport : http::DefaultTransport();
  Reply reply;
  http::TransportError transport_error;
  const bool replied = transport.Perform(request, &reply.response, &transport_error);
  const long status = reply.response.status;
  // check_success runs only on a 2xx reply that actually arrived. Its refusal becomes a retryable
  // Error that carries the 2xx status, so a partial GetObject reply is tried again.
  const std::string refused =
      replied && status >= 200 && status < 300 && call.check_success ? call.check_success(reply.response) : "";
  if (!refused.empty()) {
    Error error;
    error.response_code = static_cast<int>(status);
    error.message = Describe(call) + ": " + refused;
    error.retryable = true;
    if (LogEnabled(LogLevel::Warn)) {
      LogLine(LogLevel::Warn, kTag,
              Describe(call) + " attempt " + std::to_string(attempt) + " failed: " + refused +
                  " (retryable)");
    }
    return error;
  }
  if (replied && status >= 200 && status < 300) {
    if (LogEnabled(LogLevel::Debug)) {
      LogLine(LogLevel::Debug, kTag,
              Describe(call) + " attempt " + std::to_string(attempt) + ": HTTP " +
                  std::to_string(status));
    }
    return reply;
  }
  // Transport failures and non-2xx replies are classified by MapError, which sets the code, the
  // message and whether a retry is allowed.
  FailedReply failed;
  failed.replied = replied;
  failed.status = status;
  failed.reason = reply.response.reason;
  failed.body = reply.response.body;
  failed.transport = transport_error;
  Error error = MapError(failed);
  if (LogEnabled(LogLevel::Warn)) {
    LogLine(LogLevel::Warn, kTag,
            Describe(call) + " attempt " + std::to_string(attempt) + " failed: HTTP " +
                std::to_string(error.response_code) + (error.code.empty() ? "" : " " + error.code) +
                ": " + error.message + (error.retryable ? " (retryable)" : ""));
  }
  return error;
}

Outcome<Reply> Execute(const Credentials& credentials, const ClientConfiguration& config,
                       const Call& call, const std::function<bool()>& prepare_retry) {
  // These checks, and the endpoint check below, return before any attempt is made.
  if (call.bucket.empty()) {
    Error error;
    error.message = std::string(call.operation) + ": the bucket name is empty";
    return error;
  }
  // Without a key the path names the bucket itself: a PUT there creates the
  // bucket, a GET lists it. An object call never sends that.
  if (call.needs_key && call.key.empty()) {
    Error error;
    error.message = std::string(call.operation) + ": the object key is empty";
    return error;
  }
  // Resolved once per call, reading the environment each time; the same endpoint then serves every
  // attempt.
  const ResolvedEndpoint endpoint = ResolveEndpoint(config);
  if (!endpoint.error.empty()) {
    Error error;
    error.message = std::string(call.operation) + ": " + endpoint.error;
    return error;
  }
  return RunWithRetries<Reply>(
      config.retry,
      [&](int attempt) { return SendOnce(credentials, config, endpoint, call, attempt); },
      prepare_retry);
}

// Counts what reaches the caller's sink, so a retry knows whether the sink
// has to start over.
class CountingSink : public http::BodySink {
 public:
  explicit CountingSink(http::BodySink& inner) : inner_(inner) {}
  bool Write(const char* data, std::size_t n) override {
    // Bytes are counted only after the inner sink accepts them; a refused write adds nothing and
    // is passed on as false.
    if (!inner_.Write(data, n)) return false;
    bytes_ += static_cast<std::int64_t>(n);
    return true;
  }
  std::int64_t bytes() const { return bytes_; }
  void Reset() { bytes_ = 0; }

 private:
  http::BodySink& inner_;
  std::int64_t bytes_ = 0;
};

// Whether the reply to a GetObject (which asks for no range) holds the whole
// object: 200, or 206 whose Content-Range covers every byte of the object
// and agrees with the `received` bytes that arrived. "" when it does.
std::string CheckWholeObject(const http::Response& response, std::int64_t received) {
  // Example: a 206 reply with Content-Range "bytes 0-99/100" and 100 bytes received passes. "bytes
  // 0-49/100" is a partial object, and "bytes 0-99/100" with only 80 bytes received is a mismatch.
  if (response.status == 200) return "";
  const std::string status = "HTTP " + std::to_string(response.status);
  if (response.status != 206) return "unexpected reply " + status + " to a request for the object";
  const std::string* range = http::FindHeader(response.headers, "Content-Range");
  std::int64_t first = 0, last = 0, total = 0;
  if (range == nullptr || !http::ParseContentRange(*range, &first, &last, &total) || first < 0) {
    return status + " without a valid Content-Range";
  }
  if (first != 0 || last + 1 != total) {
    return "the reply holds bytes " + std::to_string(first) + "-" + std::to_string(last) + " of " +
           std::to_string(total) + ", not the whole object";
  }
  if (received != total) {
    return "the reply's Content-Range (" + *range + ") does not match the " + std::to_string(received) +
           " bytes that arrived";
  }
  return "";
}

}  // namespace

S3Client::S3Client(Credentials credentials, ClientConfiguration config)
    : credentials_(std::move(credentials)), config_(std::move(config)) {}

Outcome<PutObjectResult> S3Client::PutObject(const std::string& bucket, const std::string& key,
                                             http::BodySource& body) const {
  Call call;
  call.operation = "PutObject";
  call.method = "PUT";
  call.needs_key = true;
  call.bucket = bucket;
  call.key = key;
  call.body = &body;
  call.payload_hash = sigv4::kUnsignedPayload;
  // Each retry first rewinds the body; if the rewind fails, the last failed outcome is returned
  // and nothing more is sent.
  Outcome<Reply> outcome = Execute(credentials_, config_, call, [&body] { return body.Rewind(); });
  if (!outcome.IsSuccess()) return outcome.GetError();
  PutObjectResult result;
  // The ETag stays empty when the reply has none.
  if (const std::string* etag = http::FindHeader(outcome.GetResult().response.headers, "ETag")) {
    result.etag = *etag;
  }
  return result;
}

Outcome<GetObjectResult> S3Client::GetObject(const std::string& bucket, const std::string& key,
                                             http::BodySink& sink,
                                             const std::function<bool()>& restart) const {
  CountingSink counting(sink);
  Call call;
  call.operation = "GetObject";
  call.method = "GET";
  call.needs_key = true;
  call.bucket = bucket;
  call.key = key;
  call.sink = &counting;
  // The lambdas hold references to counting, which lives in this frame and so outlives Execute.
  call.check_success = [&counting](const http::Response& response) {
    return CheckWholeObject(response, counting.bytes());
  };
  // With restart, the caller decides whether its sink can start over; without it, a retry is
  // allowed only while no byte has reached the sink. Either way the count starts again at zero, so
  // content_length below is what the final attempt delivered.
  auto prepare_retry = [&]() {
    if (restart) {
      if (!restart()) return false;
    } else if (counting.bytes() > 0) {
      return false;  // part of the body is out and cannot be taken back
    }
    counting.Reset();
    return true;
  };
  Outcome<Reply> outcome = Execute(credentials_, config_, call, prepare_retry);
  if (!outcome.IsSuccess()) return outcome.GetError();
  GetObjectResult result;
  result.content_length = counting.bytes();
  return result;
}

Outcome<ListObjectsV2Result> S3Client::ListObjectsV2(const ListObjectsV2Request& request) const {
  Call call;
  call.operation = "ListObjectsV2";
  call.method = "GET";
  call.bucket = request.bucket;
  // Keys come back percent-encoded where the service supports it, so that
  // every byte of a key survives the XML.
  call.query = {{"list-type", "2"}, {"encoding-type", "url"}};
  // An empty prefix or continuation token is left out of the query instead of being sent empty.
  if (!request.prefix.empty()) call.query.emplace_back("prefix", request.prefix);
  if (!request.continuation_token.empty()) {
    call.query.emplace_back("continuation-token", request.continuation_token);
  }
  // Always asked for: the service's own default (1,000) can come near the
  // in-memory cap (see kListPageSize).
  const int max_keys =
      request.max_keys > 0 && request.max_keys < kListPageSize ? request.max_keys : kListPageSize;
  // Example: max_keys 50 is sent as 50, while 0, a negative value or anything at or above
  // kListPageSize is sent as kListPageSize.
  call.query.emplace_back("max-keys", std::to_string(max_keys));
  // No prepare_retry: a list request has no body or sink to reset, so retries go ahead without
  // one.
  Outcome<Reply> outcome = Execute(credentials_, config_, call, {});
  if (!outcome.IsSuccess()) return outcome.GetError();
  ListObjectsV2Result result;
  std::string why;
  // A 2xx reply whose body cannot be parsed fails with that status and the parser's reason.
  if (!ParseListObjectsV2(outcome.GetResult().response.body, &result, &why)) {
    Error error;
    error.response_code = static_cast<int>(outcome.GetResult().response.status);
    error.message = "Unreadable ListObjectsV2 response: " + why;
    return error;
  }
  return result;
}

}  // namespace s3
}  // namespace cloud
