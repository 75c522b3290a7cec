/*
 * Checks how a failed request becomes a RequestFailedException. RequestFailedFromResponse turns an
 * HTTP reply into a status, reason, error code, message and what() text. RequestFailedNoReply
 * turns a transport error into status 0 plus the endpoint and the cause. The table test feeds
 * hand-built replies through the converter and compares every field. The other tests pin the cap
 * on texts taken from a reply, the "No reply" versus "Unusable reply" wording chosen by failure
 * kind, and that the exception can be caught as std::runtime_error.
 */
#include <gtest/gtest.h>

#include <string>

#include "cloud/azure/request_failed.h"

namespace cloud {
namespace azure {
namespace {

// One reply with the error code and what() text it must yield; code stays empty when neither the
// body nor the x-ms-error-code header gives one.
struct Case {
  const char* what;
  http::Response response;
  std::string code;
  std::string text;
};

// Headers default to none, so rows without x-ms-error-code test what the body alone yields.
http::Response Reply(long status, std::string reason, std::string body, http::Headers headers = {}) {
  http::Response r;
  r.status = status;
  r.reason = std::move(reason);
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// The Message spans three lines, so the tests can show it is kept whole, newlines included, while
// what() in the table never carries it.
const char kNotFound[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Error><Code>ContainerNotFound</Code>"
    "<Message>The specified container does not exist.\nRequestId:1\nTime:2026</Message></Error>";

TEST(RequestFailedTest, MapsRepliesToStatusCodeAndText) {
  // The expected texts show the rules. The code comes from the body's Code element, else from
  // x-ms-error-code matched in any case, and the body wins when both exist. An empty reason is
  // filled from the message's first line, or with no usable body from the status's standard phrase
  // (503 gives "Service Unavailable"). Status 599 has no standard phrase and gets "Unexpected
  // Status". A non-XML body gives no code.
  const Case kCases[] = {
      {"error body", Reply(404, "The specified container does not exist.", kNotFound,
                           {{"x-ms-error-code", "ContainerNotFound"}}),
       "ContainerNotFound", "404 The specified container does not exist. (ContainerNotFound)"},
      {"HEAD: code only in the header",
       Reply(404, "The specified blob does not exist.", "", {{"X-MS-Error-Code", "BlobNotFound"}}), "BlobNotFound",
       "404 The specified blob does not exist. (BlobNotFound)"},
      {"body wins over header",
       Reply(403, "Server failed to authenticate the request.",
             "<Error><Code>AuthorizationFailure</Code><Message>This request is not authorized.</Message></Error>",
             {{"x-ms-error-code", "Other"}}),
       "AuthorizationFailure",
       "403 Server failed to authenticate the request. (AuthorizationFailure): This request is not authorized."},
      {"no reason phrase (HTTP/2)", Reply(404, "", kNotFound), "ContainerNotFound",
       "404 The specified container does not exist. (ContainerNotFound)"},
      {"no reason, no body", Reply(503, "", ""), "", "503 Service Unavailable"},
      {"garbage body", Reply(502, "Bad Gateway", "<html><body>proxy</body></html>"), "", "502 Bad Gateway"},
      {"unknown status", Reply(599, "", "x"), "", "599 Unexpected Status"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const RequestFailedException e = RequestFailedFromResponse(c.response);
    EXPECT_EQ(e.StatusCode, c.response.status);
    // ReasonPhrase must stay the reply's own, empty in the HTTP/2 row, even where what() shows a
    // substituted phrase.
    EXPECT_EQ(e.ReasonPhrase, c.response.reason);
    EXPECT_EQ(e.ErrorCode, c.code);
    EXPECT_EQ(std::string(e.what()), c.text);
  }
  const RequestFailedException e = RequestFailedFromResponse(Reply(404, "x", kNotFound));
  EXPECT_EQ(e.Message, "The specified container does not exist.\nRequestId:1\nTime:2026");
}

TEST(RequestFailedTest, TextsFromTheBodyAreBounded) {
  // 300 KiB is 307200 bytes: each cut text keeps its first 4096 bytes and appends a marker naming
  // the full length. The same cap applies to the Message, to a Code from the body and to a code
  // from the header.
  const std::string huge(300 * 1024, 'm');
  const std::string cut = std::string(4096, 'm') + " [... cut: 307200 bytes in all]";
  const RequestFailedException e = RequestFailedFromResponse(
      Reply(403, "", "<Error><Code>AuthenticationFailed</Code><Message>" + huge + "</Message></Error>"));
  EXPECT_EQ(e.ErrorCode, "AuthenticationFailed");
  EXPECT_EQ(e.Message, cut);
  // The reason is empty here, so the cut message stands in as the phrase in what().
  EXPECT_EQ(std::string(e.what()), "403 " + cut + " (AuthenticationFailed)");

  const RequestFailedException long_code =
      RequestFailedFromResponse(Reply(400, "Bad Request", "<Error><Code>" + huge + "</Code></Error>"));
  EXPECT_EQ(long_code.ErrorCode, cut);
  const RequestFailedException long_header =
      RequestFailedFromResponse(Reply(404, "Not Found", "", {{"x-ms-error-code", huge}}));
  EXPECT_EQ(long_header.ErrorCode, cut);

  // Short texts and multi-line messages are kept whole.
  const RequestFailedException whole = RequestFailedFromResponse(Reply(404, "x", kNotFound));
  EXPECT_EQ(whole.Message, "The specified container does not exist.\nRequestId:1\nTime:2026");
}

// With no reply, what() reads "0 No reply from <endpoint>: <message>", and a kTimeout kind appends
// "(timed out)".
TEST(RequestFailedTest, NoReplyCarriesStatusZeroAndWhy) {
  http::TransportError refused;
  refused.message = "Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused";
  RequestFailedException e = RequestFailedNoReply(refused, "http://127.0.0.1:9");
  EXPECT_EQ(e.StatusCode, 0);
  EXPECT_EQ(e.ErrorCode, "");
  EXPECT_EQ(std::string(e.what()),
            "0 No reply from http://127.0.0.1:9: Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused");

  http::TransportError slow;
  slow.message = "Operation too slow";
  slow.kind = http::Failure::kTimeout;
  EXPECT_EQ(std::string(RequestFailedNoReply(slow, "https://a.blob.core.windows.net").what()),
            "0 No reply from https://a.blob.core.windows.net: Operation too slow (timed out)");
}

// The failure kind picks the wording. A lost connection still means no reply, while kTooLarge and
// kBadReply mean a reply arrived but was refused, giving "Unusable reply".
TEST(RequestFailedTest, ARefusedReplyIsUnusableNotMissing) {
  struct Case {
    const char* name;
    http::Failure kind;
    const char* why;
    const char* text;
  } cases[] = {
      {"connection reset", http::Failure::kConnectionLost, "Recv failure: Connection reset by peer",
       "0 No reply from http://127.0.0.1:9: Recv failure: Connection reset by peer"},
      {"body past its cap", http::Failure::kTooLarge, "the reply body is larger than the 8388608 bytes kept in memory",
       "0 Unusable reply from http://127.0.0.1:9: the reply body is larger than the 8388608 bytes kept in memory"},
      {"no declared length", http::Failure::kBadReply, "the reply declares no length (no Content-Length, not chunked)",
       "0 Unusable reply from http://127.0.0.1:9: the reply declares no length (no Content-Length, not chunked)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::TransportError error;
    error.kind = c.kind;
    error.message = c.why;
    const RequestFailedException e = RequestFailedNoReply(error, "http://127.0.0.1:9");
    EXPECT_EQ(e.StatusCode, 0);
    EXPECT_EQ(std::string(e.what()), c.text);
  }
}

TEST(RequestFailedTest, IsARuntimeError) {
  try {
    // Arguments are status, reason, code and message; the empty message leaves no ": message"
    // suffix on what().
    throw RequestFailedException(409, "Conflict", "BlobAlreadyExists", "");
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "409 Conflict (BlobAlreadyExists)");
  }
}

}  // namespace
}  // namespace azure
}  // namespace cloud
