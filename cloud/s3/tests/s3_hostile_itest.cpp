// The S3 client against servers that misbehave on purpose: the peers' fault
// server (one mode per fault, testing/peers/faults/) and the TLS front
// without its CA. Every fault must end in a failure with the right error,
// retried or not as the row says, within a time bound computed from the
// attempt bounds set here, and without taking memory a reply asks for.
// None may pass for a success.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/http/http.h"
#include "cloud/s3/s3_client.h"
#include "cloud/s3/tests/string_sink.h"
#include "testing/fault_bounds.h"
#include "testing/support.h"

namespace cloud {
namespace s3 {
namespace {

using zorv_testing::BoundSeconds;
using zorv_testing::Ends;
using zorv_testing::HonestBoundSeconds;
using zorv_testing::kFaultConnectTimeoutMs;
using zorv_testing::kFaultHandshakeTimeoutMs;
using zorv_testing::kFaultMaxGrowthKiB;
using zorv_testing::kFaultStallS;
// Attempt bound for every client here: a retryable fault must use exactly this many attempts and
// reach the fault server this many times, a final one just once.
constexpr int kAttempts = 3;

enum class Op { kGet, kPut, kList };

// One fault scenario and the outcome it must end in.
struct Row {
  const char* name;
  const char* mode;    // fault-server mode, the bucket; "tls-no-ca", "ca-unreadable": the TLS front
  Op op;
  const char* object;  // key (after "<tag>/"), or the listing prefix after "<tag>/"
  bool succeeds;       // only the honest controls
  // -1 where no reply arrived, 206 for the range rows, 500 for the endless error body; the
  // controls' 0 is never checked.
  int response_code;   // expected when it fails
  // A substring the error message must contain; the "curlCode: N" values assume the curl
  // transport's wording.
  const char* message_part;
  bool retryable;
  // Picks the time bound that BoundSeconds or HonestBoundSeconds computes together with the number
  // of attempts.
  Ends ends;
};

class S3HostileTest : public ::testing::Test {
 protected:
  // The API is started once for all rows and stopped after the last, with the one shared options_.
  static void SetUpTestSuite() { InitAPI(options_); }
  static void TearDownTestSuite() { ShutdownAPI(options_); }

  // Builds a plain-HTTP client configuration with the fault bounds; the retry sleeper only records
  // each wait it is handed, so waits.size() is the number of retries made.
  static ClientConfiguration Config(const std::string& endpoint, std::vector<std::chrono::milliseconds>* waits) {
    ClientConfiguration config;
    config.region = "us-east-1";
    config.endpoint_override = endpoint;
    config.scheme = Scheme::Http;
    config.connect_timeout_ms = kFaultConnectTimeoutMs;
    config.stall_timeout_s = kFaultStallS;
    // The trickle mode's byte every 0.8 s lies far below this 1024 bytes/s floor, while the
    // control at 4096 bytes/s stays above it.
    config.min_bytes_per_second = 1024;
    config.retry.max_attempts = kAttempts;
    config.retry.sleeper = [waits](std::chrono::milliseconds d) { waits->push_back(d); };
    return config;
  }

  static SDKOptions options_;
};
SDKOptions S3HostileTest::options_;

TEST_F(S3HostileTest, EveryFaultFailsWithinItsBounds) {
  const auto& peers = zorv_testing::GetPeers();
  const Row rows[] = {
      {"silent server, download", "silent", Op::kGet, "object.bin", false, -1, "curlCode: 28", true, Ends::kStall},
      {"silent server, upload", "silent", Op::kPut, "object.bin", false, -1, "curlCode: 28", true,
       Ends::kUploadStall},
      {"silent server, listing", "silent", Op::kList, "", false, -1, "curlCode: 28", true, Ends::kStall},
      {"a byte every 0.8 s, download", "trickle", Op::kGet, "object.bin", false, -1, "curlCode: 28", true,
       Ends::kStall},
      {"a byte every 0.8 s, listing", "trickle", Op::kList, "", false, -1, "curlCode: 28", true, Ends::kStall},
      {"no length, not chunked, download", "no-length", Op::kGet, "object.bin", false, -1,
       "declares no length", true, Ends::kQuick},
      {"no length, not chunked, listing", "no-length", Op::kList, "listing", false, -1, "declares no length",
       true, Ends::kQuick},
      {"chunked body cut before its last chunk", "short-chunked", Op::kGet, "cut.bin", false, -1,
       "curlCode: 18", true, Ends::kQuick},
      {"half of the Content-Length, then closed", "cl-mismatch", Op::kGet, "object.bin", false, -1,
       "curlCode: 18", true, Ends::kQuick},
      {"206 whose Content-Range claims more than arrived", "range-mismatch", Op::kGet, "object.bin", false, 206,
       "does not match the 2048 bytes that arrived", true, Ends::kQuick},
      {"206 with half of the object", "range-mismatch", Op::kGet, "partial.bin", false, 206,
       "holds bytes 0-2047 of 4096, not the whole object", true, Ends::kQuick},
      {"206 with a total of 2^63-1", "range-overflow", Op::kGet, "object.bin", false, 206,
       "holds bytes 0-2 of 9223372036854775807, not the whole object", true, Ends::kQuick},
      {"endless listing", "endless-body", Op::kList, "", false, -1,
       "larger than the 8388608 bytes kept in memory", false, Ends::kQuick},
      {"endless upload reply", "endless-body", Op::kPut, "object.bin", false, -1,
       "larger than the 8388608 bytes kept in memory", false, Ends::kQuick},
      {"endless error body", "endless-body", Op::kGet, "error.bin", false, 500,
       "Unreadable error response (HTTP 500", true, Ends::kQuick},
      {"600 MiB listing with its Content-Length", "huge-listing", Op::kList, "", false, -1,
       "larger than the 8388608 bytes kept in memory", false, Ends::kQuick},
      {"600 MiB listing, chunked", "huge-listing", Op::kList, "chunked", false, -1,
       "larger than the 8388608 bytes kept in memory", false, Ends::kQuick},
      {"certificate not trusted", "tls-no-ca", Op::kPut, "object.bin", false, -1, "curlCode: 60", false,
       Ends::kQuick},
      {"CA file unreadable", "ca-unreadable", Op::kPut, "object.bin", false, -1, "curlCode: 77", false,
       Ends::kQuick},
      // Honest controls: a server that ignores ranges, and a slow link that
      // keeps above the floor for longer than two stall bounds.
      {"whole object in a 200 (control)", "range-mismatch", Op::kGet, "whole-200.bin", true, 0, "", false,
       Ends::kQuick},
      {"slow but honest link (control)", "trickle", Op::kGet, "rate-4096-size-20480.bin", true, 0, "", false,
       Ends::kStall},
  };
  // Each row gets its own tag, client, waits and sink, so the attempt counts, server counters and
  // memory figures belong to that row alone.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string mode = row.mode;
    // The two TLS modes go to the TLS front, where the bucket is the fresh tag; everywhere else
    // the mode names the bucket on the fault server.
    const bool tls = mode == "tls-no-ca" || mode == "ca-unreadable";
    const std::string tag = zorv_testing::UniqueName("h");
    const std::string bucket = tls ? tag : mode;
    // Prefixing the key with the tag lets FaultServerCounters(mode, tag) count only this row's
    // requests.
    const std::string key = tag + "/" + row.object;
    std::vector<std::chrono::milliseconds> waits;
    ClientConfiguration config = Config(zorv_testing::HostPort(tls ? peers.s3_tls_url : peers.fault_url), &waits);
    if (tls) {
      config.scheme = Scheme::Https;
      // The handshake counts towards the connect timeout; what these rows
      // test is the certificate check, not that timeout.
      config.connect_timeout_ms = kFaultHandshakeTimeoutMs;
    }
    // A path that does not exist makes the CA file unreadable, which the row expects to end in
    // curlCode 77 without a retry.
    if (mode == "ca-unreadable") config.ca_file = "/nonexistent/zorv-test-ca.pem";
    const S3Client client({peers.s3_access_key_id, peers.s3_secret_access_key}, config);

    StringSink sink;
    Error error;
    bool ok = false;
    // Peak RSS is reset and a baseline taken just before the call, so the growth measured
    // afterwards belongs to this row only.
    zorv_testing::ResetPeakRss();
    const long rss_before_kib = zorv_testing::CurrentRssKiB();
    const auto start = std::chrono::steady_clock::now();
    if (row.op == Op::kGet) {
      // The callback empties the sink and returns true, so whenever the client calls it, the bytes
      // gathered so far are dropped and a later comparison sees only the data of one attempt.
      auto outcome = client.GetObject(bucket, key, sink, [&sink] {
        sink.data.clear();
        return true;
      });
      ok = outcome.IsSuccess();
      if (!ok) error = outcome.GetError();
    } else if (row.op == Op::kPut) {
      const std::string bytes(100, 'u');
      http::MemoryBody body(bytes.data(), bytes.size());
      auto outcome = client.PutObject(bucket, key, body);
      ok = outcome.IsSuccess();
      if (!ok) error = outcome.GetError();
    } else {
      ListObjectsV2Request request;
      request.bucket = bucket;
      // An empty object lists everything under the tag; otherwise the prefix is the full key, tag
      // followed by "/" and the object, such as "listing" or "chunked".
      request.prefix = std::string(row.object).empty() ? tag : key;
      auto outcome = client.ListObjectsV2(request);
      ok = outcome.IsSuccess();
      if (!ok) error = outcome.GetError();
    }
    // Wall-clock time over all attempts, including any recorded waits.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // One attempt more than the recorded waits: two waits mean three attempts, equal to kAttempts.
    const int attempts = static_cast<int>(waits.size()) + 1;

    if (row.succeeds) {
      EXPECT_TRUE(ok) << error.GetMessage();
      // The expected length comes from the object name: 20480 when it contains "size-20480", 4096
      // otherwise; FaultServerBytes produces the expected content from the key.
      const std::size_t size = std::string(row.object).find("size-20480") != std::string::npos ? 20480 : 4096;
      EXPECT_TRUE(sink.data == zorv_testing::FaultServerBytes(key, size)) << sink.data.size() << " bytes";
      // A control must succeed on its first attempt, with no retry.
      EXPECT_EQ(1, attempts);
      if (row.ends == Ends::kStall) {
        // 20 KiB at 4 KiB/s: the transfer outlives two stall bounds and goes on.
        EXPECT_GT(elapsed, 2.0 * kFaultStallS);
      }
    } else {
      EXPECT_FALSE(ok) << "a fault passed for a success";
      EXPECT_EQ(row.response_code, error.GetResponseCode()) << error.GetMessage();
      EXPECT_NE(std::string::npos, error.GetMessage().find(row.message_part)) << error.GetMessage();
      EXPECT_EQ(row.retryable, error.ShouldRetry()) << error.GetMessage();
      // Retryable faults must use all kAttempts and final ones exactly one, checked on the
      // client's side here and on the fault server's side below.
      EXPECT_EQ(row.retryable ? kAttempts : 1, attempts);
      // The TLS rows never reach the fault server, so it has no counters for them.
      if (!tls) {
        EXPECT_EQ(row.retryable ? kAttempts : 1, zorv_testing::FaultServerCounters(mode, tag)["requests"]);
      }
    }
    // The allowed time grows with the attempts made; a retryable stall row at three attempts gets
    // the stall bound for three.
    const double bound = row.succeeds ? HonestBoundSeconds(row.ends, attempts) : BoundSeconds(row.ends, attempts);
    EXPECT_LT(elapsed, bound) << "took " << elapsed << " s";
    // Peak minus baseline in KiB; staying under kFaultMaxGrowthKiB shows that the 600 MiB and
    // endless rows were stopped before their bodies were kept.
    const long growth = zorv_testing::PeakRssKiB() - rss_before_kib;
    EXPECT_LT(growth, kFaultMaxGrowthKiB) << "peak memory grew by " << growth << " KiB";
    // Prints one summary line per row to stdout, whatever the outcome.
    std::printf("%-50s %6.2f s of %5.1f, %d attempt(s), peak +%ld KiB\n", row.name, elapsed, bound, attempts,
                growth);
  }
}

}  // namespace
}  // namespace s3
}  // namespace cloud
