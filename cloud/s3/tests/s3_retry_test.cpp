// The client's retry loop and request building over a scripted transport that
// records what was sent; the sleeper records waits instead of sleeping.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/http/http.h"
#include "cloud/s3/retry.h"
#include "cloud/s3/s3_client.h"
#include "cloud/s3/tests/string_sink.h"

namespace cloud {
namespace s3 {
namespace {

using std::chrono::milliseconds;

struct Scripted {
  bool replied;
  long status;
  std::string body;
  std::string partial_sink_data;  // written to the sink before a transport failure
};

class FakeTransport : public http::Transport {
 public:
  explicit FakeTransport(std::vector<Scripted> script) : script_(std::move(script)) {}

  bool Perform(const http::Request& request, http::Response* response,
               http::TransportError* error) override {
    Sent sent{request.method, request.url, request.headers, ""};
    if (request.body != nullptr) {
      char buf[7];
      for (std::size_t n; (n = request.body->Read(buf, sizeof(buf))) > 0;) sent.body.append(buf, n);
    }
    sent_.push_back(sent);
    const Scripted& s = script_[std::min(sent_.size(), script_.size()) - 1];
    *response = http::Response();
    *error = http::TransportError();
    if (!s.replied) {
      if (request.sink != nullptr && !s.partial_sink_data.empty()) {
        request.sink->Write(s.partial_sink_data.data(), s.partial_sink_data.size());
      }
      error->kind = http::Failure::kConnectionLost;
      error->code = 56;
      error->message = "Connection reset by peer";
      return false;
    }
    response->status = s.status;
    if (s.status / 100 == 2 && request.sink != nullptr) {
      request.sink->Write(s.body.data(), s.body.size());
    } else {
      response->body = s.body;
    }
    response->headers = {{"ETag", "\"etag1\""}};
    return true;
  }

  struct Sent {
    std::string method;
    std::string url;
    http::Headers headers;
    std::string body;
  };
  std::vector<Sent> sent_;

 private:
  std::vector<Scripted> script_;
};

const std::string kSlowDown =
    "<Error><Code>SlowDown</Code><Message>Please reduce your request rate.</Message></Error>";
const std::string kDenied =
    "<Error><Code>SignatureDoesNotMatch</Code><Message>The request signature we calculated does "
    "not match the signature you provided.</Message></Error>";

class RetryTest : public ::testing::Test {
 protected:
  S3Client Client(FakeTransport* transport) {
    ClientConfiguration config;
    config.region = "us-east-1";
    config.endpoint_override = "127.0.0.1:4568";
    config.scheme = Scheme::Http;
    config.transport = transport;
    config.retry.sleeper = [this](milliseconds d) { sleeps_.push_back(d); };
    return S3Client({"AKIDEXAMPLE", "very-secret-key"}, config);
  }
  std::vector<milliseconds> sleeps_;
};

TEST_F(RetryTest, PutRetriesThrottlingAndResendsTheWholeBody) {
  FakeTransport transport({{true, 503, kSlowDown, ""}, {true, 503, kSlowDown, ""}, {true, 200, "", ""}});
  const std::string payload = "twenty-one bytes here";
  http::MemoryBody body(payload.data(), payload.size());
  auto outcome = Client(&transport).PutObject("bkt", "dir/a@b c+d%.txt", body);
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  EXPECT_EQ("\"etag1\"", outcome.GetResult().etag);
  ASSERT_EQ(3u, transport.sent_.size());
  for (const auto& sent : transport.sent_) EXPECT_EQ(payload, sent.body);
  EXPECT_EQ((std::vector<milliseconds>{milliseconds(25), milliseconds(50)}), sleeps_);
}

TEST_F(RetryTest, PutRequestIsSignedPathStyleWithUnsignedPayload) {
  FakeTransport transport({{true, 200, "", ""}});
  http::MemoryBody body("x", 1);
  ASSERT_TRUE(Client(&transport).PutObject("bkt", "dir/a@b c+d%\xC3\xA9", body).IsSuccess());
  const auto& sent = transport.sent_.at(0);
  EXPECT_EQ("PUT", sent.method);
  EXPECT_EQ("http://127.0.0.1:4568/bkt/dir/a%40b%20c%2Bd%25%C3%A9", sent.url);
  ASSERT_NE(nullptr, http::FindHeader(sent.headers, "x-amz-content-sha256"));
  EXPECT_EQ("UNSIGNED-PAYLOAD", *http::FindHeader(sent.headers, "x-amz-content-sha256"));
  EXPECT_EQ("127.0.0.1:4568", *http::FindHeader(sent.headers, "Host"));
  const std::string* auth = http::FindHeader(sent.headers, "Authorization");
  ASSERT_NE(nullptr, auth);
  EXPECT_EQ(0u, auth->find("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/"));
  EXPECT_NE(std::string::npos,
            auth->find("SignedHeaders=content-length;host;x-amz-content-sha256;x-amz-date, "));
  for (const auto& h : sent.headers) EXPECT_EQ(std::string::npos, h.second.find("very-secret-key"));
}

TEST_F(RetryTest, AuthFailureIsNotRetried) {
  FakeTransport transport({{true, 403, kDenied, ""}, {true, 200, "", ""}});
  http::MemoryBody body("x", 1);
  auto outcome = Client(&transport).PutObject("bkt", "k", body);
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(403, outcome.GetError().GetResponseCode());
  EXPECT_EQ("SignatureDoesNotMatch", outcome.GetError().code);
  EXPECT_FALSE(outcome.GetError().ShouldRetry());
  EXPECT_EQ(1u, transport.sent_.size());
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(RetryTest, ObjectCallsWithAnEmptyKeySendNothing) {
  // A request to the bucket's own path would create or list the bucket.
  FakeTransport transport({{true, 200, "", ""}});
  http::MemoryBody body("x", 1);
  StringSink sink;
  auto put = Client(&transport).PutObject("bkt", "", body);
  auto get = Client(&transport).GetObject("bkt", "", sink);
  for (const Error& e : {put.GetError(), get.GetError()}) {
    EXPECT_EQ(-1, e.GetResponseCode());
    EXPECT_FALSE(e.ShouldRetry());
    EXPECT_NE(std::string::npos, e.GetMessage().find("the object key is empty")) << e.GetMessage();
  }
  EXPECT_FALSE(put.IsSuccess());
  EXPECT_FALSE(get.IsSuccess());
  EXPECT_TRUE(transport.sent_.empty());
}

TEST_F(RetryTest, StopsAtTheAttemptBoundWithTheLastError) {
  FakeTransport transport({{false, 0, "", ""}});
  http::MemoryBody body("x", 1);
  auto outcome = Client(&transport).PutObject("bkt", "k", body);
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(-1, outcome.GetError().GetResponseCode());
  EXPECT_TRUE(outcome.GetError().ShouldRetry());
  // The message of the last failure, as the platform's client words it.
#ifdef _WIN32
  EXPECT_EQ("Encountered network error when sending http request (WinHTTP error 56): Connection reset by peer",
            outcome.GetError().GetMessage());
#else
  EXPECT_EQ("curlCode: 56, Connection reset by peer", outcome.GetError().GetMessage());
#endif
  EXPECT_EQ(3u, transport.sent_.size());
  EXPECT_EQ(2u, sleeps_.size());
}

TEST_F(RetryTest, GetRestartsTheSinkBeforeARetry) {
  FakeTransport transport({{false, 0, "", "partial"}, {true, 200, "whole object", ""}});
  StringSink sink;
  int restarts = 0;
  auto outcome = Client(&transport).GetObject("bkt", "k", sink, [&] {
    ++restarts;
    sink.data.clear();
    return true;
  });
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  EXPECT_EQ("whole object", sink.data);
  EXPECT_EQ(12, outcome.GetResult().content_length);
  EXPECT_EQ(1, restarts);
}

TEST_F(RetryTest, GetWithoutRestartRetriesOnlyWhileNothingWasWritten) {
  {
    FakeTransport transport({{false, 0, "", ""}, {true, 200, "data", ""}});
    StringSink sink;
    auto outcome = Client(&transport).GetObject("bkt", "k", sink);
    ASSERT_TRUE(outcome.IsSuccess());
    EXPECT_EQ("data", sink.data);
  }
  {
    FakeTransport transport({{false, 0, "", "part"}, {true, 200, "data", ""}});
    StringSink sink;
    auto outcome = Client(&transport).GetObject("bkt", "k", sink);
    EXPECT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(1u, transport.sent_.size());
  }
}

TEST_F(RetryTest, ListSendsTheTokenAndParsesThePage) {
  FakeTransport transport(
      {{true, 200,
        "<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken>t2"
        "</NextContinuationToken><Contents><Key>p/a</Key></Contents></ListBucketResult>",
        ""}});
  ListObjectsV2Request request;
  request.bucket = "bkt";
  request.prefix = "p/";
  request.continuation_token = "ab+c/=";
  request.max_keys = 500;
  auto outcome = Client(&transport).ListObjectsV2(request);
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  EXPECT_EQ(std::vector<std::string>{"p/a"}, outcome.GetResult().keys);
  EXPECT_TRUE(outcome.GetResult().is_truncated);
  EXPECT_EQ("t2", outcome.GetResult().next_continuation_token);
  EXPECT_EQ(
      "http://127.0.0.1:4568/bkt?continuation-token=ab%2Bc%2F%3D&encoding-type=url&list-type=2"
      "&max-keys=500&prefix=p%2F",
      transport.sent_.at(0).url);
}

// The largest page an honest server can send for the page size asked for,
// as s3_client.h works it out: keys of 1,024 bytes written escaped at 6
// bytes a byte, every element of a Contents at its longest, long tokens.
std::string WorstListPage(int keys, std::vector<std::string>* names) {
  std::string page =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/"
      "2006-03-01/\"><Name>" + std::string(63, 'b') + "</Name><Prefix>" + std::string(6144, 'p') +
      "</Prefix><ContinuationToken>" + std::string(4096, 't') + "</ContinuationToken><NextContinuationToken>" +
      std::string(4096, 'n') + "</NextContinuationToken><StartAfter>" + std::string(6144, 's') +
      "</StartAfter><KeyCount>" + std::to_string(keys) + "</KeyCount><MaxKeys>" + std::to_string(keys) +
      "</MaxKeys><EncodingType>url</EncodingType><IsTruncated>true</IsTruncated>";
  for (int i = 0; i < keys; ++i) {
    std::string key = std::to_string(100000 + i);
    key += std::string(1024 - key.size(), '"');
    names->push_back(key);
    std::string escaped = key.substr(0, 6);
    for (std::size_t j = 6; j < key.size(); ++j) escaped += "&quot;";
    page += "<Contents><Key>" + escaped +
            "</Key><LastModified>2026-12-16T06:03:30.000Z</LastModified>"
            "<ETag>&quot;0123456789abcdef0123456789abcdef-10000&quot;</ETag><Size>9223372036854775807</Size>"
            "<StorageClass>INTELLIGENT_TIERING</StorageClass><ChecksumAlgorithm>CRC64NVME</ChecksumAlgorithm>"
            "<ChecksumType>FULL_OBJECT</ChecksumType><RestoreStatus><IsRestoreInProgress>false"
            "</IsRestoreInProgress><RestoreExpiryDate>2026-12-16T06:03:30.000Z</RestoreExpiryDate>"
            "</RestoreStatus><Owner><ID>" + std::string(64, 'f') + "</ID><DisplayName>" + std::string(64, 'd') +
            "</DisplayName></Owner></Contents>";
  }
  return page + "</ListBucketResult>";
}

TEST_F(RetryTest, ListAsksForPagesWhoseWorstCaseFitsTheCap) {
  std::vector<std::string> names;
  // EncodingType url with raw keys: what a page of keys without a '%' reads as.
  const std::string worst = WorstListPage(kListPageSize, &names);
  EXPECT_LE(static_cast<std::int64_t>(worst.size()), kListWorstPageBytes);
  EXPECT_LE(static_cast<std::int64_t>(worst.size()), http::kDefaultMaxMemoryBody * 6 / 10);
  FakeTransport transport({{true, 200, worst, ""}});
  const S3Client client = Client(&transport);
  std::vector<std::string> asked;
  for (int max_keys : {0, 3, kListPageSize, kListPageSize + 1, 1000}) {
    ListObjectsV2Request request;
    request.bucket = "bkt";
    request.max_keys = max_keys;
    auto outcome = client.ListObjectsV2(request);
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    EXPECT_EQ(names, outcome.GetResult().keys);
    const std::string& url = transport.sent_.back().url;
    const std::size_t at = url.find("max-keys=");
    asked.push_back(at == std::string::npos ? "(none)" : url.substr(at + 9, url.find('&', at) - at - 9));
  }
  const std::string full = std::to_string(kListPageSize);
  EXPECT_EQ(asked, (std::vector<std::string>{full, "3", full, full, full}));
}

// An endpoint that cannot be sent as signed fails every call before
// anything is sent, not retried, with the resolver's words.
TEST_F(RetryTest, AnUnusableEndpointSendsNothing) {
  FakeTransport transport({{true, 200, "", ""}});
  ClientConfiguration config;
  config.region = "us-east-1";
  config.endpoint_override = "127.0.0.1:4568/path?x=1";
  config.scheme = Scheme::Http;
  config.transport = &transport;
  config.retry.sleeper = [this](milliseconds d) { sleeps_.push_back(d); };
  const S3Client client({"AKIDEXAMPLE", "very-secret-key"}, config);
  http::MemoryBody body("x", 1);
  auto put = client.PutObject("bkt", "k", body);
  ASSERT_FALSE(put.IsSuccess());
  EXPECT_EQ("PutObject: the configured S3 endpoint holds a query (\"?\"): give http[s]://host[:port][/path]",
            put.GetError().GetMessage());
  EXPECT_FALSE(put.GetError().ShouldRetry());
  ListObjectsV2Request list;
  list.bucket = "bkt";
  EXPECT_FALSE(client.ListObjectsV2(list).IsSuccess());
  EXPECT_TRUE(transport.sent_.empty());
  EXPECT_TRUE(sleeps_.empty());
}

TEST(BackoffTest, DoublesUpToTheCap) {
  RetryStrategy s;
  s.base_delay = milliseconds(25);
  s.max_delay = milliseconds(2000);
  const long expected[] = {25, 50, 100, 200, 400, 800, 1600, 2000, 2000};
  for (int retry = 1; retry <= 9; ++retry) {
    EXPECT_EQ(milliseconds(expected[retry - 1]), BackoffDelay(s, retry)) << "retry " << retry;
  }
  EXPECT_EQ(milliseconds(2000), BackoffDelay(s, 60));
}

}  // namespace
}  // namespace s3
}  // namespace cloud
