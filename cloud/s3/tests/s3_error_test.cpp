// The mapping from what one request brought back to the client's Error.
#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>
#else
#include <curl/curl.h>
#endif

#include <string>

#include <gtest/gtest.h>

#include "cloud/s3/s3_error.h"

namespace cloud {
namespace s3 {
namespace {

// Builds an S3-style XML error document with code and message spliced in as given, unescaped, so a
// row can pass entity text such as "&lt;" and expect MapError to decode it.
std::string ErrorXml(const std::string& code, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" +
         message + "</Message></Error>";
}

// Describes a request the server answered: replied is set and status, reason and body are filled,
// while the transport fields keep their defaults; rows built this way expect GetResponseCode to
// return this status.
FailedReply Replied(long status, const std::string& reason, const std::string& body) {
  FailedReply r;
  r.replied = true;
  r.status = status;
  r.reason = reason;
  r.body = body;
  return r;
}

// The platform client's codes for the failures below, and how the message of
// a failure without a reply reads: as the AWS SDK's client for the platform
// words it, with the code.
#ifdef _WIN32
constexpr int kCouldNotConnect = ERROR_WINHTTP_CANNOT_CONNECT;
constexpr int kTimedOut = ERROR_WINHTTP_TIMEOUT;
constexpr int kCutOff = ERROR_WINHTTP_CONNECTION_ERROR;
constexpr int kCertificateRejected = ERROR_WINHTTP_SECURE_INVALID_CA;
constexpr int kSinkRefused = 0;  // local failures carry no WinHTTP code
constexpr int kBodyUnreadable = 0;
// The expected text for a failure without a reply puts the transport code in decimal before the
// transport message, so each row passes the same code and message to NoReply and to this function
// and MapError must carry both through unchanged.
std::string NoReplyText(int code, const std::string& message) {
  return "Encountered network error when sending http request (WinHTTP error " + std::to_string(code) + "): " +
         message;
}
#else
constexpr int kCouldNotConnect = CURLE_COULDNT_CONNECT;
constexpr int kTimedOut = CURLE_OPERATION_TIMEDOUT;
// libcurl's partial-file code for a body that ends before its declared size; the "body cut off"
// row pairs it with kConnectionLost and expects a retry.
constexpr int kCutOff = CURLE_PARTIAL_FILE;
constexpr int kCertificateRejected = CURLE_PEER_FAILED_VERIFICATION;
constexpr int kSinkRefused = CURLE_WRITE_ERROR;
constexpr int kBodyUnreadable = CURLE_ABORTED_BY_CALLBACK;
// The hostile integration test matches this form, for example "curlCode: 28" for a timeout, so a
// change to the wording here has to be made there as well.
std::string NoReplyText(int code, const std::string& message) {
  return "curlCode: " + std::to_string(code) + ", " + message;
}
#endif

// Describes a request that got no reply: replied keeps its default and only the transport failure
// is filled in. Every such row expects an empty code and response code -1.
FailedReply NoReply(http::Failure kind, int code, const std::string& message) {
  FailedReply r;
  r.transport.kind = kind;
  r.transport.code = code;
  r.transport.message = message;
  return r;
}

// Runs MapError on each row with no network involved and compares the code, message, response code
// and retry decision it produces.
TEST(MapErrorTest, Table) {
  struct Case {
    const char* name;
    FailedReply reply;
    // Expected Error::code: the XML Code when one could be read, otherwise empty.
    std::string code;
    std::string message;
    // -1 for rows without a reply, otherwise the HTTP status.
    int response_code;
    bool retryable;
  } cases[] = {
      {"connection refused",
       NoReply(http::Failure::kConnect, kCouldNotConnect, "Failed to connect to 127.0.0.1 port 1"),
       "", NoReplyText(kCouldNotConnect, "Failed to connect to 127.0.0.1 port 1"), -1, true},
      {"timeout", NoReply(http::Failure::kTimeout, kTimedOut, "Operation timed out"), "",
       NoReplyText(kTimedOut, "Operation timed out"), -1, true},
      {"body cut off", NoReply(http::Failure::kConnectionLost, kCutOff, "transfer closed"), "",
       NoReplyText(kCutOff, "transfer closed"), -1, true},
      {"reply without a length", NoReply(http::Failure::kBadReply, 0, "the reply declares no length"), "",
       NoReplyText(0, "the reply declares no length"), -1, true},
      {"local sink failed",
       NoReply(http::Failure::kBodyWrite, kSinkRefused, "writing the response body failed"), "",
       NoReplyText(kSinkRefused, "writing the response body failed"), -1, false},
      {"local body failed",
       NoReply(http::Failure::kBodyRead, kBodyUnreadable, "reading the request body failed"),
       "", NoReplyText(kBodyUnreadable, "reading the request body failed"), -1, false},
      {"certificate rejected",
       NoReply(http::Failure::kCertificate, kCertificateRejected, "SSL certificate problem"),
       "", NoReplyText(kCertificateRejected, "SSL certificate problem"), -1, false},
      {"listing too large to keep",
       NoReply(http::Failure::kTooLarge, 0, "the reply body is larger than the 8388608 bytes kept in memory"),
       "", NoReplyText(0, "the reply body is larger than the 8388608 bytes kept in memory"), -1, false},
      {"slow down", Replied(503, "Service Unavailable", ErrorXml("SlowDown", "Please reduce")),
       "SlowDown", "Please reduce", 503, true},
      {"internal error", Replied(500, "", ErrorXml("InternalError", "oops")), "InternalError",
       "oops", 500, true},
      {"request timeout is a 400 that retries", Replied(400, "", ErrorXml("RequestTimeout", "idle")),
       "RequestTimeout", "idle", 400, true},
      {"throttling", Replied(400, "", ErrorXml("Throttling", "Rate exceeded")), "Throttling",
       "Rate exceeded", 400, true},
      {"429 without a body", Replied(429, "Too Many Requests", ""), "",
       "No response body (HTTP 429 Too Many Requests)", 429, true},
      {"unknown code on a 5xx", Replied(502, "", ErrorXml("WeirdGateway", "w")), "WeirdGateway",
       "w", 502, true},
      {"html from a proxy", Replied(502, "Bad Gateway", "<html>bad</html>"), "",
       "Unreadable error response (HTTP 502 Bad Gateway)", 502, true},
      {"not implemented", Replied(501, "", ErrorXml("NotImplemented", "no")), "NotImplemented",
       "no", 501, false},
      {"wrong key id", Replied(403, "Forbidden", ErrorXml("InvalidAccessKeyId", "unknown key")),
       "InvalidAccessKeyId", "unknown key", 403, false},
      {"wrong secret", Replied(403, "", ErrorXml("SignatureDoesNotMatch", "mismatch")),
       "SignatureDoesNotMatch", "mismatch", 403, false},
      {"access denied", Replied(403, "", ErrorXml("AccessDenied", "Access Denied")), "AccessDenied",
       "Access Denied", 403, false},
      {"clock skew does not heal by itself", Replied(403, "", ErrorXml("RequestTimeTooSkewed", "s")),
       "RequestTimeTooSkewed", "s", 403, false},
      {"missing bucket", Replied(404, "", ErrorXml("NoSuchBucket", "The specified bucket does not exist")),
       "NoSuchBucket", "The specified bucket does not exist", 404, false},
      {"missing bucket on a 5xx-looking status stays final",
       Replied(503, "", ErrorXml("NoSuchBucket", "gone")), "NoSuchBucket", "gone", 503, false},
      {"404 without a body", Replied(404, "Not Found", ""), "",
       "No response body (HTTP 404 Not Found)", 404, false},
      {"code without message", Replied(400, "", ErrorXml("InvalidArgument", "")), "InvalidArgument",
       "InvalidArgument", 400, false},
      {"escaped message", Replied(400, "", ErrorXml("InvalidArgument", "a &lt;b&gt; &amp; c")),
       "InvalidArgument", "a <b> & c", 400, false},
      {"throttling with CRLF line ends",
       Replied(503, "Slow Down",
               "<?xml version=\"1.0\"?>\r\n<Error>\r\n<Code>SlowDown</Code>\r\n<Message>Please reduce your "
               "request rate.</Message>\r\n</Error>\r\n"),
       "SlowDown", "Please reduce your request rate.", 503, true},
      {"a huge message is cut with a marker",
       Replied(403, "", ErrorXml("AccessDenied", std::string(330 * 1024, 'm'))), "AccessDenied",
       std::string(4096, 'm') + " [... cut: 337920 bytes in all]", 403, false},
      {"a huge code, shown as the message, is cut too",
       Replied(400, "", ErrorXml(std::string(5000, 'C'), "")),
       std::string(4096, 'C') + " [... cut: 5000 bytes in all]",
       std::string(4096, 'C') + " [... cut: 5000 bytes in all]", 400, false},
      {"a DTD with entities is not read",
       Replied(403, "Forbidden",
               "<?xml version=\"1.0\"?><!DOCTYPE Error [<!ENTITY m \"mmmmmmmmmm\">]>"
               "<Error><Code>AccessDenied</Code><Message>&m;&m;</Message></Error>"),
       "", "Unreadable error response (HTTP 403 Forbidden)", 403, false},
  };
  for (const Case& c : cases) {
    // Puts the row name on any failing expectation so that one wrong mapping can be told apart
    // from the others.
    SCOPED_TRACE(c.name);
    Error e = MapError(c.reply);
    EXPECT_EQ(c.code, e.code);
    // Per the rows: an empty XML message falls back to the code; an empty body or one not read as
    // S3 XML (proxy HTML, a DTD with entities) reads as "No response body" or "Unreadable error
    // response" with status and reason; over 4096 bytes the text is cut and the total is added,
    // e.g. 330 * 1024 = 337920 gives " [... cut: 337920 bytes in all]".
    EXPECT_EQ(c.message, e.GetMessage());
    EXPECT_EQ(c.response_code, e.GetResponseCode());
    // Per the rows, the code decides before the status: RequestTimeout and Throttling retry on a
    // 400, NoSuchBucket stays final on a 503, NotImplemented on a 501 does not retry, and an
    // unknown code on a 5xx does; without a reply only connect, timeout, lost-connection and
    // bad-reply failures retry.
    EXPECT_EQ(c.retryable, e.ShouldRetry());
  }
}

}  // namespace
}  // namespace s3
}  // namespace cloud
