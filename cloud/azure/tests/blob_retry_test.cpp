/*
 * Tests the retry policy at two levels. The first is the pure functions IsRetryableStatus,
 * RetryDelayFor and RandomJitter. The second is real BlockBlobClient calls over FakeBlobService,
 * whose Intercept hook fails the next requests. The fixture routes the client's transport to the
 * fake and swaps the sleeper so waits are recorded, not slept. Attempts are counted through
 * service_.Requests() and delays read from delays_. Each Blob() call builds a fresh client from
 * the current options_, so a test must change options_ before calling Blob().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cloud/azure/blob_client.h"
#include "cloud/azure/retry.h"
#include "cloud/azure/tests/fake_blob_service.h"

namespace cloud {
namespace azure {
namespace {

using std::chrono::milliseconds;
using testing::FakeBlobService;
using testing::SeenRequest;

TEST(RetryTest, RetriesOnlyTheSdkDefaultStatuses) {
  // Only 408 and these four 5xx codes are retried; 429, 501 and 505 are not.
  for (long status : {408L, 500L, 502L, 503L, 504L}) EXPECT_TRUE(IsRetryableStatus(status)) << status;
  for (long status : {200L, 201L, 206L, 400L, 403L, 404L, 409L, 412L, 416L, 429L, 501L, 505L}) {
    EXPECT_FALSE(IsRetryableStatus(status)) << status;
  }
}

// retry counts from 1, jitter multiplies the exponential delay, and has_reply decides whether a
// reply carrying the headers is passed at all.
struct DelayCase {
  int retry;
  double jitter;
  http::Headers headers;
  bool has_reply;
  long long expected_ms;
};

TEST(RetryTest, DelayIsExponentialWithJitterOrWhatTheReplyAsks) {
  RetryOptions options;  // 800 ms, capped at 60 s
  // The computed delay is 800 ms × 2^(retry−1) × jitter, capped at 60000. Retry 3 with jitter 1.3
  // gives 800·4·1.3 = 4160; retry 7 gives 51200; retry 8 would give 102400 and is capped to 60000.
  // A reply's retry-after-ms or x-ms-retry-after-ms (milliseconds) or Retry-After (seconds)
  // replaces it, also capped. A date form or a negative value falls back to the computed delay:
  // retry 2 → 1600.
  const DelayCase kCases[] = {
      {1, 0.8, {}, false, 640},   {1, 1.3, {}, false, 1040},  {2, 0.8, {}, false, 1280},
      {2, 1.3, {}, false, 2080},  {3, 1.0, {}, false, 3200},  {3, 1.3, {}, false, 4160},
      {7, 1.0, {}, false, 51200}, {8, 1.0, {}, false, 60000}, {500, 1.3, {}, false, 60000},
      {1, 1.0, {{"retry-after-ms", "250"}}, true, 250},
      {1, 1.0, {{"x-ms-retry-after-ms", "30"}}, true, 30},
      {1, 1.0, {{"Retry-After", "2"}}, true, 2000},
      {1, 1.0, {{"Retry-After", "3600"}}, true, 60000},                         // capped
      {2, 1.0, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, true, 1600},  // date form ignored
      {2, 1.0, {{"retry-after-ms", "-5"}}, true, 1600},
  };
  for (const DelayCase& c : kCases) {
    http::Response reply;
    reply.status = 503;
    reply.headers = c.headers;
    EXPECT_EQ(RetryDelayFor(options, c.retry, c.jitter, c.has_reply ? &reply : nullptr).count(), c.expected_ms)
        << "retry " << c.retry << " jitter " << c.jitter
        << (c.headers.empty() ? "" : " " + c.headers[0].first + ": " + c.headers[0].second);
  }
  // RandomJitter must stay within [0.8, 1.3]; ASSERT stops at the first sample outside it.
  for (int i = 0; i < 1000; ++i) {
    const double j = RandomJitter();
    ASSERT_GE(j, 0.8);
    ASSERT_LE(j, 1.3);
  }
}

// A client over the fake service whose sleeps are recorded.
class RetryingClientTest : public ::testing::Test {
 protected:
  RetryingClientTest() {
    // service_ is declared before options_, so the fake outlives the options that point at it.
    options_.Transport = &service_;
    options_.Retry.Sleeper = [this](milliseconds d) { delays_.push_back(d); };
  }
  BlockBlobClient Blob(const std::string& name = "b") {
    return BlobContainerClient::CreateFromConnectionString(testing::kFakeConnectionString, "c", options_)
        .GetBlockBlobClient(name);
  }
  // The next `n` requests get `status` (0: no reply at all).
  void FailNext(int n, long status, http::Headers headers = {}) {
    // The count sits behind a shared_ptr so decrements persist across calls, whatever copies of
    // the lambda the fake keeps. Once it reaches zero the hook returns false and the fake serves
    // the request itself.
    auto left = std::make_shared<int>(n);
    service_.Intercept([=](const SeenRequest&, http::Response* r, bool* replied) {
      if (*left == 0) return false;
      --*left;
      *replied = status != 0;
      r->status = status;
      r->reason = "Busy";
      r->headers = headers;
      return true;
    });
  }

  FakeBlobService service_;
  BlobClientOptions options_;
  std::vector<milliseconds> delays_;
};

// Two 503s then success gives three HEADs, each with its own x-ms-date and SharedKey
// Authorization. The two delays fall in the jitter bands for retries 1 (640–1040) and 2
// (1280–2080).
TEST_F(RetryingClientTest, RetriesAServerErrorThenSucceedsWithFreshSignatures) {
  service_.PutBlobData("b", "12345");
  FailNext(2, 503);
  EXPECT_EQ(Blob().GetProperties().BlobSize, 5);
  const std::vector<SeenRequest> seen = service_.Requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const SeenRequest& r : seen) {
    EXPECT_EQ(r.method, "HEAD");
    EXPECT_NE(r.Header("x-ms-date"), "");
    EXPECT_EQ(r.Header("Authorization").rfind("SharedKey devstoreaccount1:", 0), 0u);
  }
  ASSERT_EQ(delays_.size(), 2u);
  EXPECT_GE(delays_[0].count(), 640);
  EXPECT_LE(delays_[0].count(), 1040);
  EXPECT_GE(delays_[1].count(), 1280);
  EXPECT_LE(delays_[1].count(), 2080);
}

TEST_F(RetryingClientTest, GivesUpAfterMaxRetriesWithTheLastStatus) {
  // Two retries means three requests and two waits. The second wait would be 10·2·jitter = 16–26
  // ms, so staying at or under 15 shows MaxRetryDelay caps it.
  options_.Retry.MaxRetries = 2;
  options_.Retry.RetryDelay = milliseconds(10);
  options_.Retry.MaxRetryDelay = milliseconds(15);
  FailNext(100, 500);
  try {
    Blob().GetProperties();
    FAIL() << "no exception";
  } catch (const RequestFailedException& e) {
    EXPECT_EQ(e.StatusCode, 500);
  }
  EXPECT_EQ(service_.Requests().size(), 3u);
  ASSERT_EQ(delays_.size(), 2u);
  EXPECT_LE(delays_[1].count(), 15);
}

TEST_F(RetryingClientTest, NoReplyIsRetriedAndEndsWithStatusZero) {
  // The default of three retries gives four requests and three waits. The final text names the
  // cause and the endpoint from the fake connection string.
  FailNext(100, 0);
  try {
    Blob().GetProperties();
    FAIL() << "no exception";
  } catch (const RequestFailedException& e) {
    EXPECT_EQ(e.StatusCode, 0);
    EXPECT_NE(std::string(e.what()).find("Connection refused"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("http://127.0.0.1:10000"), std::string::npos) << e.what();
  }
  EXPECT_EQ(service_.Requests().size(), 4u);
  EXPECT_EQ(delays_.size(), 3u);
}

TEST_F(RetryingClientTest, OtherStatusesAreNotRetried) {
  for (long status : {404L, 403L, 429L, 409L}) {
    // Requests are cleared per status so the count is per status; delays_ is never cleared, so its
    // emptiness at the end covers all four statuses.
    service_.ClearRequests();
    FailNext(1, status);
    try {
      Blob().GetProperties();
      ADD_FAILURE() << "no exception for " << status;
    } catch (const RequestFailedException& e) {
      EXPECT_EQ(e.StatusCode, status);
    }
    EXPECT_EQ(service_.Requests().size(), 1u) << status;
  }
  EXPECT_TRUE(delays_.empty());
}

TEST_F(RetryingClientTest, HonoursTheDelayTheReplyAsksFor) {
  service_.PutBlobData("b", "x");
  // A delay asked for by the reply is used exactly, with no jitter.
  FailNext(1, 503, {{"x-ms-retry-after-ms", "7"}});
  Blob().GetProperties();
  ASSERT_EQ(delays_.size(), 1u);
  EXPECT_EQ(delays_[0].count(), 7);
}

TEST_F(RetryingClientTest, ZeroRetriesMeansOneAttempt) {
  options_.Retry.MaxRetries = 0;
  FailNext(1, 503);
  EXPECT_THROW(Blob().GetProperties(), RequestFailedException);
  EXPECT_EQ(service_.Requests().size(), 1u);
  EXPECT_TRUE(delays_.empty());
}

// The upload body must be sent again in full on the retry, and the stored blob must equal it.
TEST_F(RetryingClientTest, ResendsTheWholeBodyOnRetry) {
  const std::string data = "some bytes to send twice";
  FailNext(1, 502);
  Blob().UploadFrom(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  const std::vector<SeenRequest> seen = service_.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, data);
  EXPECT_EQ(seen[1].body, data);
  EXPECT_EQ(service_.Data("b"), data);
}

}  // namespace
}  // namespace azure
}  // namespace cloud
