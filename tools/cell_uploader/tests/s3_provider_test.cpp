// CS3StorageProvider without a network: the object key, the client
// configuration of the bucket URL rules, and the repeat loop, with a fake
// transport standing in for the store.
#include "tools/cell_uploader/s3_storage_provider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tools/cell_uploader/tests/provider_fake_transport.h"

namespace {

using std::chrono::milliseconds;

using provider_testing::FakeTransport;
using provider_testing::PercentDecode;

// Fills a fake reply as a plain 200 success with a quoted ETag header; every stub that lets a PUT
// through uses it.
void Ok(cloud::http::Response* r) {
  r->status = 200;
  r->reason = "OK";
  r->headers = {{"ETag", "\"0\""}};
}

// Builds an error reply in the store's XML error layout, so the error code (SlowDown,
// AccessDenied) travels in the body while status holds the HTTP code that SaveCell is expected to
// hand back.
void S3Error(cloud::http::Response* r, int status, const std::string& code) {
  r->status = status;
  r->reason = "Error";
  r->headers = {{"Content-Type", "application/xml"}};
  r->body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code +
            "</Code><Message>fake</Message><RequestId>1</RequestId></Error>";
}

// The object key of a path-style request to http://127.0.0.1:9/bkt/<key>.
std::string KeyOf(const FakeTransport::Seen& seen) {
  // The prefix is the endpoint and bucket that MakeProvider passes, so every request must be
  // path-style. EXPECT rather than ASSERT lets the key still be compared, and percent-decoding
  // makes '%' and '@' compare as the raw characters of the expected key.
  const std::string prefix = "http://127.0.0.1:9/bkt/";
  EXPECT_EQ(seen.url.compare(0, prefix.size(), prefix), 0) << seen.url;
  return PercentDecode(seen.url.substr(prefix.size()));
}

// Region, bucket, credentials and a local endpoint on port 9 are fixed; only the four name parts
// vary, in the order they take in the object key.
CS3StorageProvider MakeProvider(const std::string& org, const std::string& project,
                                const std::string& instance, const std::string& db) {
  return CS3StorageProvider("us-east-1", "bkt", org, project, instance, db, "AKID", "SECRET",
                            "http://127.0.0.1:9");
}

// ---- object keys -------------------------------------------------------------

struct KeyCase {
  std::string org, project, instance, db;
  // Formatted into the key as a signed 64-bit number, so ids of 2^63 and up appear negative, e.g.
  // UINT64_MAX as -1.
  uint64_t id;
  std::string key;  // empty: refused
};

// Cuts dbName to 16 characters in parameter names so the long cases stay readable.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.org << "/" << c.project << "/" << c.instance << "/" << c.db.substr(0, 16)
      << (c.db.size() > 16 ? "..." : "") << " id " << c.id;
}

class S3KeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(S3KeyTest, SendsTheCellObjectNameOrRefusesIt) {
  const KeyCase& c = GetParam();
  FakeTransport store([](const FakeTransport::Seen&, cloud::http::Response* r) {
    Ok(r);
    return true;
  });
  CS3StorageProvider provider = MakeProvider(c.org, c.project, c.instance, c.db);
  std::vector<milliseconds> waits;
  // The transport takes every request and the wait hook records each pause between repeats, so the
  // test can see how many sends and waits happened.
  provider.SetTestHooks({&store, [&](milliseconds d) { waits.push_back(d); }});

  // The zero byte in the middle checks that the body is sent by its length, not as a C string.
  const unsigned char payload[] = {'x', 0, 'y'};
  const int32_t result = provider.SaveCell(c.id, payload, sizeof payload);

  const auto seen = store.seen();
  // A refused key returns kKeyTooLong before any request is built, so the store sees nothing.
  if (c.key.empty()) {
    EXPECT_EQ(result, s3_cells::kKeyTooLong);
    EXPECT_TRUE(seen.empty()) << "a refused cell must send nothing";
  } else {
    EXPECT_EQ(result, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(KeyOf(seen[0]), c.key);
    EXPECT_EQ(seen[0].body, std::string("x\0y", 3));
  }
  // Holds in both branches: a stored cell succeeds at the first send, and a refused one never
  // sends.
  EXPECT_TRUE(waits.empty());
}

// "a@b@c@" is 6 characters and "@0.cell" 7, so a dbName of n characters and
// id 0 give a key of n + 13 characters.
const std::string kDb246(246, 'd');  // key of 259 characters: fits
const std::string kDb247(247, 'd');  // key of 260 characters: refused

// Covers both ends of the id range and 2^63, an empty instance kept as an empty slot, '%' and '@'
// in the parts passed through literally, and the 259/260-character boundary; the 5000-character
// dbName is refused whatever the id.
INSTANTIATE_TEST_SUITE_P(
    Keys, S3KeyTest,
    ::testing::Values(KeyCase{"acme", "p1", "i1", "main", 42, "acme@p1@i1@main@42.cell"},
                      KeyCase{"acme", "p1", "i1", "main", 0, "acme@p1@i1@main@0.cell"},
                      KeyCase{"acme", "p1", "i1", "main", UINT64_MAX, "acme@p1@i1@main@-1.cell"},
                      KeyCase{"acme", "p1", "i1", "main", 1ULL << 63,
                              "acme@p1@i1@main@-9223372036854775808.cell"},
                      KeyCase{"acme", "p1", "", "main", 7, "acme@p1@@main@7.cell"},
                      KeyCase{"100%", "%s", "%n%d", "a@b", 3, "100%@%s@%n%d@a@b@3.cell"},
                      KeyCase{"a", "b", "c", kDb246, 0, "a@b@c@" + kDb246 + "@0.cell"},
                      KeyCase{"a", "b", "c", kDb247, 0, ""},
                      KeyCase{"a", "b", "c", std::string(5000, 'x'), UINT64_MAX, ""}));

TEST(S3ProviderTest, SetDbNameChangesTheNextKey) {
  FakeTransport store([](const FakeTransport::Seen&, cloud::http::Response* r) {
    Ok(r);
    return true;
  });
  CS3StorageProvider provider = MakeProvider("acme", "p1", "i1", "main");
  // No wait hook is needed, since an OK store never makes the provider repeat.
  provider.SetTestHooks({&store, {}});
  const unsigned char byte = 1;
  ASSERT_EQ(provider.SaveCell(5, &byte, 1), 0);
  // Only the following save takes the new name; the key already sent stays as it was.
  provider.SetDbName("archive");
  ASSERT_EQ(provider.SaveCell(5, &byte, 1), 0);
  const auto seen = store.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(KeyOf(seen[0]), "acme@p1@i1@main@5.cell");
  EXPECT_EQ(KeyOf(seen[1]), "acme@p1@i1@archive@5.cell");
}

// One provider serves twenty upload threads at once: every cell is sent once,
// under its own key, with its own bytes.
TEST(S3ProviderTest, TwentyThreadsShareOneProvider) {
  FakeTransport store([](const FakeTransport::Seen&, cloud::http::Response* r) {
    Ok(r);
    return true;
  });
  CS3StorageProvider provider = MakeProvider("acme", "p1", "i1", "main");
  provider.SetTestHooks({&store, {}});
  constexpr uint64_t kThreads = 20;
  constexpr uint64_t kCellsPerThread = 10;
  // Atomic because all twenty threads may count a failure at once.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < kThreads; ++t) {
    // Thread t owns ids t*10 to t*10+9, e.g. thread 3 sends 30..39, so the threads' ids never
    // overlap and together cover 0..199.
    threads.emplace_back([&, t] {
      for (uint64_t id = t * kCellsPerThread; id < (t + 1) * kCellsPerThread; ++id) {
        const std::string payload = "payload of cell " + std::to_string(id);
        if (provider.SaveCell(id, reinterpret_cast<const unsigned char*>(payload.data()),
                              payload.size()) != 0) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  std::map<std::string, std::string> sent;
  for (const auto& s : store.seen()) {
    // emplace fails on a key already present, which marks a cell sent twice.
    EXPECT_TRUE(sent.emplace(KeyOf(s), s.body).second) << "sent twice: " << s.url;
  }
  // With no duplicates, exactly 200 distinct keys also means no cell was lost.
  ASSERT_EQ(sent.size(), kThreads * kCellsPerThread);
  for (uint64_t id = 0; id < kThreads * kCellsPerThread; ++id) {
    // A missing key would be inserted by operator[] with an empty body and so fail the comparison.
    EXPECT_EQ(sent["acme@p1@i1@main@" + std::to_string(id) + ".cell"],
              "payload of cell " + std::to_string(id));
  }
}

// ---- bucket URL rules ------------------------------------------------------------

struct UrlCase {
  std::string bucket_url;
  // Expected to be true only in the case where the URL is empty.
  bool virtual_addressing;
  // Host, port and any path of the URL with its scheme removed; empty when the URL is not taken as
  // an endpoint.
  std::string endpoint_override;
  cloud::s3::Scheme scheme;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << "\"" << c.bucket_url << "\""; }

class BucketUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(BucketUrlTest, ConfigurationFollowsTheRules) {
  const UrlCase& c = GetParam();
  // A default-constructed configuration supplies the layer's defaults to compare against.
  const cloud::s3::ClientConfiguration defaults;
  const cloud::s3::ClientConfiguration config =
      s3_cells::MakeClientConfiguration("eu-west-3", c.bucket_url);
  EXPECT_EQ(config.region, "eu-west-3");
  EXPECT_EQ(config.use_virtual_addressing, c.virtual_addressing);
  EXPECT_EQ(config.endpoint_override, c.endpoint_override);
  EXPECT_EQ(config.scheme, c.scheme);
  // Everything else stays at the layer's defaults.
  EXPECT_EQ(config.retry.max_attempts, defaults.retry.max_attempts);
  EXPECT_EQ(config.retry.base_delay, defaults.retry.base_delay);
  EXPECT_EQ(config.retry.max_delay, defaults.retry.max_delay);
  EXPECT_EQ(config.connect_timeout_ms, defaults.connect_timeout_ms);
  EXPECT_EQ(config.ca_file, "");
  EXPECT_EQ(config.transport, nullptr);
}

// The scheme a default configuration carries, expected wherever the URL gives no usable scheme.
const cloud::s3::Scheme kDefaultScheme = cloud::s3::ClientConfiguration().scheme;

INSTANTIATE_TEST_SUITE_P(
    Rules, BucketUrlTest,
    ::testing::Values(
        UrlCase{"", true, "", kDefaultScheme},
        UrlCase{"http://127.0.0.1:4568", false, "127.0.0.1:4568", cloud::s3::Scheme::Http},
        UrlCase{"https://127.0.0.1:4569", false, "127.0.0.1:4569", cloud::s3::Scheme::Https},
        UrlCase{"http://store.example:81/base", false, "store.example:81/base",
                cloud::s3::Scheme::Http},
        UrlCase{"127.0.0.1:4568", false, "", kDefaultScheme},
        UrlCase{"HTTP://127.0.0.1:4568", false, "", kDefaultScheme},
        UrlCase{"Https://127.0.0.1:4568", false, "", kDefaultScheme},
        UrlCase{" http://127.0.0.1:4568", false, "", kDefaultScheme}));

TEST(BucketUrlTest, EmptyRegionIsPassedOnUnchanged) {
  // No default region is filled in for an empty one.
  EXPECT_EQ(s3_cells::MakeClientConfiguration("", "").region, "");
}

// ---- the repeat loop ------------------------------------------------------------

cloud::s3::Error Failure(int code, bool retryable) {
  // Sets only the two fields these cases vary: the HTTP code and whether the error is marked
  // retryable.
  cloud::s3::Error e;
  e.response_code = code;
  e.retryable = retryable;
  return e;
}

struct RepeatCase {
  const char* name;
  std::vector<cloud::s3::Error> failures;  // returned in turn before a success
  bool then_success;                       // false: the last failure repeats forever
  // The code PutWithRepeats should return: 0 on success, otherwise the last failure's code, or -1
  // for a failure whose code is 0.
  int result;
  int calls;
};

void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

class RepeatTest : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatTest, RepeatsRetryableFailuresOnly) {
  const RepeatCase& c = GetParam();
  int calls = 0;
  std::vector<milliseconds> waits;
  // The send lambda plays the store: call i returns failures[i], and later calls return success
  // or, without then_success, the last failure again.
  const int result = s3_cells::PutWithRepeats(
      [&]() -> cloud::s3::Outcome<cloud::s3::PutObjectResult> {
        // Post-increment, so the first call reads failures[0].
        const std::size_t i = static_cast<std::size_t>(calls++);
        if (i < c.failures.size()) return c.failures[i];
        if (c.then_success) return cloud::s3::PutObjectResult{};
        return c.failures.back();
      },
      s3_cells::RepeatPolicy{}, [&](milliseconds d) { waits.push_back(d); });
  EXPECT_EQ(result, c.result) << c.name;
  // Three sends, for instance, must give exactly two waits of 1000 ms each, with no growth between
  // them.
  EXPECT_EQ(calls, c.calls) << c.name;
  // One fixed wait before every repetition.
  EXPECT_EQ(waits, std::vector<milliseconds>(static_cast<std::size_t>(c.calls - 1), milliseconds(1000)))
      << c.name;
}

// A retryable code is sent again, and a non-retryable one is returned at once, even after a
// retryable one. A failure that never ends stops after 11 sends with the default policy: the first
// send plus ten repeats. A failure carrying code 0 gives -1, so it cannot read as success.
INSTANTIATE_TEST_SUITE_P(
    Loop, RepeatTest,
    ::testing::Values(
        RepeatCase{"success", {}, true, 0, 1},
        RepeatCase{"two throttles then success", {Failure(503, true), Failure(503, true)}, true, 0, 3},
        RepeatCase{"403 is not repeated", {Failure(403, false)}, true, 403, 1},
        RepeatCase{"retryable then 404", {Failure(500, true), Failure(404, false)}, true, 404, 2},
        RepeatCase{"dead endpoint stops at the bound", {Failure(-1, true)}, false, -1, 11},
        RepeatCase{"a failure without a code is not success", {Failure(0, false)}, true, -1, 1}));

TEST(RepeatTest, TimeBudgetEndsTheRepeats) {
  // Every send takes 6 s and each wait 1 s: sends start at 0, 7 and 14 s;
  // the third ends at 20 s, when no repetition may start any more.
  auto now = std::chrono::steady_clock::time_point{};
  int calls = 0;
  std::vector<milliseconds> waits;
  // now is a fake steady clock starting at its zero point and moved only by the send and wait
  // lambdas; the fourth argument lets PutWithRepeats read it, so the budget check sees simulated
  // time.
  const int result = s3_cells::PutWithRepeats(
      [&]() -> cloud::s3::Outcome<cloud::s3::PutObjectResult> {
        ++calls;
        now += std::chrono::seconds(6);
        return Failure(503, true);
      },
      s3_cells::RepeatPolicy{},
      [&](milliseconds d) {
        waits.push_back(d);
        now += d;
      },
      [&] { return now; });
  // When the budget ends the repeats, the last failure's code is returned, just as at the bound.
  EXPECT_EQ(result, 503);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(waits.size(), 2u);
}

// ---- SaveCell's repeats through the layer ------------------------------------------

TEST(S3ProviderTest, ThrottledTwiceThenStoredWaitsTwiceAndResendsTheSameBody) {
  std::vector<milliseconds> waits;
  // The store throttles until the provider has waited twice.
  FakeTransport store([&](const FakeTransport::Seen&, cloud::http::Response* r) {
    // Throttling is keyed on the recorded waits, so exactly two waits come before the first stored
    // send.
    if (waits.size() < 2) {
      S3Error(r, 503, "SlowDown");
    } else {
      Ok(r);
    }
    return true;
  });
  CS3StorageProvider provider = MakeProvider("acme", "p1", "i1", "main");
  provider.SetTestHooks({&store, [&](milliseconds d) { waits.push_back(d); }});

  std::string payload(100000, '\0');
  // Multiplying by 7 and truncating to char gives a non-uniform 100000-byte body with many zero
  // bytes, so each resend can be compared byte for byte.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  std::vector<unsigned char> buffer(payload.begin(), payload.end());
  EXPECT_EQ(provider.SaveCell(42, buffer.data(), buffer.size()), 0);
  EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(1000), milliseconds(1000)}));
  const auto seen = store.seen();
  // At least three sends: two throttled and the one stored.
  ASSERT_GE(seen.size(), 3u);
  for (const auto& s : seen) {
    EXPECT_EQ(KeyOf(s), "acme@p1@i1@main@42.cell");
    EXPECT_TRUE(s.body == payload) << "every send carries the whole payload";
  }
}

TEST(S3ProviderTest, RefusedRequestReturnsItsStatusAfterOneSend) {
  FakeTransport store([](const FakeTransport::Seen&, cloud::http::Response* r) {
    // The provider takes this reply as final: no wait is recorded, and its HTTP code becomes
    // SaveCell's result.
    S3Error(r, 403, "AccessDenied");
    return true;
  });
  CS3StorageProvider provider = MakeProvider("acme", "p1", "i1", "main");
  std::vector<milliseconds> waits;
  provider.SetTestHooks({&store, [&](milliseconds d) { waits.push_back(d); }});
  const unsigned char byte = 1;
  EXPECT_EQ(provider.SaveCell(1, &byte, 1), 403);
  EXPECT_EQ(store.seen().size(), 1u);
  EXPECT_TRUE(waits.empty());
}

TEST(S3ProviderTest, NoReplyEndsWithMinusOneAtTheBound) {
  // Returning false means the transport gives no reply at all, which SaveCell reports as -1 once
  // the repeat bound is used up.
  FakeTransport store([](const FakeTransport::Seen&, cloud::http::Response*) { return false; });
  CS3StorageProvider provider = MakeProvider("acme", "p1", "i1", "main");
  std::vector<milliseconds> waits;
  provider.SetTestHooks({&store, [&](milliseconds d) { waits.push_back(d); }});
  const unsigned char byte = 1;
  EXPECT_EQ(provider.SaveCell(1, &byte, 1), -1);
  // There is one wait before each repetition, so the count of waits equals the policy's
  // max_repetitions.
  EXPECT_EQ(waits.size(), static_cast<std::size_t>(s3_cells::RepeatPolicy{}.max_repetitions));
}

TEST(S3ProviderTest, EmptyPayloadIsStoredAsAnEmptyObject) {
  FakeTransport store([](const FakeTransport::Seen&, cloud::http::Response* r) {
    Ok(r);
    return true;
  });
  CS3StorageProvider provider = MakeProvider("acme", "p1", "i1", "main");
  provider.SetTestHooks({&store, {}});
  // A null pointer with zero length is accepted and becomes a PUT with an empty body.
  EXPECT_EQ(provider.SaveCell(3, nullptr, 0), 0);
  const auto seen = store.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "");
}

// ---- the rest of the interface ---------------------------------------------------

TEST(S3ProviderTest, LoadCellReturnsZeroAndLeavesTheBufferAlone) {
  CS3StorageProvider provider = MakeProvider("acme", "p1", "i1", "main");
  unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // LoadCell fetches nothing: it returns 0, and the eight bytes keep their values.
  EXPECT_EQ(provider.LoadCell(42, buffer), 0);
  EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 8),
            (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(S3ProviderTest, InitializeInstallsTheSilentLogSystemAndShutdownRemovesIt) {
  CS3StorageProvider provider = MakeProvider("acme", "p1", "i1", "main");
  // Initialize and Shutdown are checked in order, with the current log system read between them;
  // after Shutdown none is left installed.
  provider.Initialize();
  const auto log = cloud::s3::CurrentLogSystem();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->GetLogLevel(), cloud::s3::LogLevel::Off);
  provider.Shutdown();
  EXPECT_EQ(cloud::s3::CurrentLogSystem(), nullptr);
}

}  // namespace
