// The S3 client against s3rver behind the signature-checking front (and its
// TLS twin), read back with an independent client where it matters.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/http/http.h"
#include "cloud/s3/s3_client.h"
#include "cloud/s3/sigv4.h"
#include "cloud/s3/tests/string_sink.h"
#include "testing/fault_bounds.h"
#include "testing/support.h"

namespace cloud {
namespace s3 {
namespace {

using zorv_testing::GetPeers;

// Streams into an open file; restart empties it.
class FileSink : public http::BodySink {
 public:
  explicit FileSink(const std::string& path) : file_(std::fopen(path.c_str(), "wb+")) {}
  ~FileSink() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  bool Write(const char* d, std::size_t n) override {
    return file_ != nullptr && std::fwrite(d, 1, n, file_) == n;
  }
  bool Restart() { return file_ != nullptr && std::fflush(file_) == 0 && ftruncate(fileno(file_), 0) == 0 && std::fseek(file_, 0, SEEK_SET) == 0; }
  void Flush() { std::fflush(file_); }

 private:
  std::FILE* file_;
};

class S3ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitAPI(options_); }
  static void TearDownTestSuite() { ShutdownAPI(options_); }
  void TearDown() override { zorv_testing::ClearFaults(); }

  static Credentials Good() {
    return {GetPeers().s3_access_key_id, GetPeers().s3_secret_access_key};
  }
  // A client of the front, addressed as the tools do it: host:port override.
  static S3Client Client(Credentials credentials = Good()) {
    ClientConfiguration config;
    config.region = "us-east-1";
    config.endpoint_override = zorv_testing::HostPort(GetPeers().s3_url);
    config.scheme = Scheme::Http;
    return S3Client(std::move(credentials), config);
  }
  std::string NewBucket(const std::string& base) {
    std::string bucket = zorv_testing::UniqueName(base);
    zorv_testing::CreateBucket(bucket);
    return bucket;
  }
  static Outcome<PutObjectResult> Put(const S3Client& client, const std::string& bucket,
                                      const std::string& key, const std::string& bytes) {
    http::MemoryBody body(bytes.data(), bytes.size());
    return client.PutObject(bucket, key, body);
  }
  static std::vector<std::string> ListAll(const S3Client& client, const std::string& bucket,
                                          const std::string& prefix, int max_keys, int* pages,
                                          std::map<std::string, std::int64_t>* sizes = nullptr) {
    std::vector<std::string> keys;
    ListObjectsV2Request request;
    request.bucket = bucket;
    request.prefix = prefix;
    request.max_keys = max_keys;
    *pages = 0;
    for (int guard = 0; guard < 100; ++guard) {
      auto outcome = client.ListObjectsV2(request);
      EXPECT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
      if (!outcome.IsSuccess()) break;
      ++*pages;
      const auto& page = outcome.GetResult();
      keys.insert(keys.end(), page.keys.begin(), page.keys.end());
      EXPECT_EQ(page.keys.size(), page.sizes.size());
      for (std::size_t i = 0; sizes != nullptr && i < page.keys.size() && i < page.sizes.size(); ++i) {
        (*sizes)[page.keys[i]] = page.sizes[i];
      }
      if (!page.is_truncated) break;
      EXPECT_FALSE(page.next_continuation_token.empty());
      request.continuation_token = page.next_continuation_token;
    }
    return keys;
  }

  // Stores "bytes of <key>" under each key, then reads each one back.
  static void PutAndReadBack(S3Client& client, const std::string& bucket, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      auto put = Put(client, bucket, key, "bytes of " + key);
      ASSERT_TRUE(put.IsSuccess()) << key << ": " << put.GetError().GetMessage();
    }
    for (const std::string& key : keys) {
      StringSink sink;
      auto get = client.GetObject(bucket, key, sink);
      ASSERT_TRUE(get.IsSuccess()) << key << ": " << get.GetError().GetMessage();
      EXPECT_EQ("bytes of " + key, sink.data) << key;
    }
  }

  static SDKOptions options_;
};
SDKOptions S3ClientTest::options_;

TEST_F(S3ClientTest, AwkwardKeysRoundTrip) {
  const std::string bucket = NewBucket("awkward");
  S3Client client = Client();
  const std::vector<std::string> keys = {
      "org@project@entity@file.txt",
      "with space/and+plus",
      "percent%25literal%",
      "caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
      "x=y&z?#[]!$'()*,;:~",
      "dots..in/.hidden/name.",
      "ends/with/",
  };
  ASSERT_NO_FATAL_FAILURE(PutAndReadBack(client, bucket, keys));
  int pages = 0;
  std::map<std::string, std::int64_t> sizes;
  std::vector<std::string> listed = ListAll(client, bucket, "", 0, &pages, &sizes);
  std::vector<std::string> expected = keys;
  std::sort(expected.begin(), expected.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(expected, listed);
  std::map<std::string, std::int64_t> expected_sizes;
  for (const std::string& key : keys) {
    expected_sizes[key] = static_cast<std::int64_t>(("bytes of " + key).size());
  }
  EXPECT_EQ(expected_sizes, sizes);
  // What landed, seen by another client.
  std::vector<std::string> independent = zorv_testing::ListS3Keys(bucket);
  std::sort(independent.begin(), independent.end());
  EXPECT_EQ(expected, independent);
  EXPECT_EQ("bytes of with space/and+plus", zorv_testing::ReadS3Object(bucket, "with space/and+plus"));
  // A prefix with awkward bytes selects exactly its keys.
  listed = ListAll(client, bucket, "caf\xC3\xA9/", 0, &pages);
  EXPECT_EQ(std::vector<std::string>{keys[3]}, listed);

  // Control bytes, which s3rver writes raw into its listing XML.
  std::vector<std::string> control = {"ctl/a\x01" "b", "ctl/cr\rlf\n", "ctl/tab\t\x1f"};
  for (const std::string& key : control) ASSERT_TRUE(Put(client, bucket, key, key).IsSuccess());
  listed = ListAll(client, bucket, "ctl/", 0, &pages);
  std::sort(control.begin(), control.end());
  EXPECT_EQ(control, listed);
  StringSink sink;
  ASSERT_TRUE(client.GetObject(bucket, control[0], sink).IsSuccess());
  EXPECT_EQ(control[0], sink.data);
}

// "." and ".." segments are part of an S3 key: the path goes out exactly as
// signed (nothing folds "a/../b" into "b"), so each key lands under its own
// name and none on the key it would name as a file path, and the front's
// signature check passes.
TEST_F(S3ClientTest, KeysWithDotSegmentsRoundTrip) {
  const std::string bucket = NewBucket("dots");
  S3Client client = Client();
  // "b" and "x" first: a key folded on the way would overwrite them.
  const std::vector<std::string> keys = {"b", "x", "a/../b", "a/./b", "a/..", "./x", "a/.", "a//b"};
  ASSERT_NO_FATAL_FAILURE(PutAndReadBack(client, bucket, keys));
  int pages = 0;
  std::vector<std::string> listed = ListAll(client, bucket, "", 0, &pages);
  std::vector<std::string> expected = keys;
  std::sort(expected.begin(), expected.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(expected, listed);
  // A prefix ending in a dot selects the keys whose segment begins so.
  listed = ListAll(client, bucket, "a/.", 0, &pages);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ((std::vector<std::string>{"a/.", "a/..", "a/../b", "a/./b"}), listed);
  listed = ListAll(client, bucket, "a/./", 0, &pages);
  EXPECT_EQ(std::vector<std::string>{"a/./b"}, listed);
  // The store behind the front keeps one object per key.
  EXPECT_EQ(keys.size(), zorv_testing::ListS3Keys(bucket).size());
  // A missing key with dot segments is reported under its own name.
  StringSink sink;
  auto missing = client.GetObject(bucket, "a/../missing", sink);
  ASSERT_FALSE(missing.IsSuccess());
  EXPECT_EQ("NoSuchKey", missing.GetError().code);
}

TEST_F(S3ClientTest, ZeroByteAndLargeStreamedObjects) {
  const std::string bucket = NewBucket("sizes");
  S3Client client = Client();
  ASSERT_TRUE(Put(client, bucket, "empty", "").IsSuccess());
  StringSink empty;
  auto got_empty = client.GetObject(bucket, "empty", empty);
  ASSERT_TRUE(got_empty.IsSuccess()) << got_empty.GetError().GetMessage();
  EXPECT_EQ(0, got_empty.GetResult().content_length);
  EXPECT_EQ("", empty.data);

  zorv_testing::TempDir dir;
  const std::int64_t size = 50 * 1024 * 1024;
  std::string chunk(1 << 20, '\0');
  const std::string source = dir.path() + "/source";
  {
    std::FILE* f = std::fopen(source.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    for (int i = 0; i < 50; ++i) {
      for (std::size_t j = 0; j < chunk.size(); ++j) chunk[j] = static_cast<char>((i * 131 + j * 7) & 0xFF);
      ASSERT_EQ(chunk.size(), std::fwrite(chunk.data(), 1, chunk.size(), f));
    }
    std::fclose(f);
  }
  std::FILE* in = std::fopen(source.c_str(), "rb");
  ASSERT_NE(nullptr, in);
  http::FileBody body(in, 0, size);
  auto put = client.PutObject(bucket, "big/object.bin", body);
  std::fclose(in);
  ASSERT_TRUE(put.IsSuccess()) << put.GetError().GetMessage();

  // s3rver may answer a PUT before the file is complete on its disk: read
  // back until the size settles (for at most 5 s, times TimeFactor()).
  const std::string target = dir.path() + "/target";
  std::int64_t got_size = -1;
  const int reads = static_cast<int>(20 * zorv_testing::TimeFactor());
  for (int attempt = 0; attempt < reads && got_size != size; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    FileSink sink(target);
    auto get = client.GetObject(bucket, "big/object.bin", sink, [&] { return sink.Restart(); });
    ASSERT_TRUE(get.IsSuccess()) << get.GetError().GetMessage();
    got_size = get.GetResult().content_length;
  }
  ASSERT_EQ(size, got_size);
  EXPECT_TRUE(zorv_testing::ReadFile(source) == zorv_testing::ReadFile(target));
}

TEST_F(S3ClientTest, RefusedRequestsCarryCodeStatusAndNoRetry) {
  const std::string bucket = NewBucket("refused");
  struct Case {
    const char* name;
    Credentials credentials;
    std::string bucket;
    std::string code;
    int status;
  } cases[] = {
      {"wrong key id", {"NOTTHEKEY", Good().secret_access_key}, bucket, "InvalidAccessKeyId", 403},
      {"wrong secret", {Good().access_key_id, "not-the-secret"}, bucket, "SignatureDoesNotMatch", 403},
      {"missing bucket", Good(), zorv_testing::UniqueName("missing"), "NoSuchBucket", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3Client client = Client(c.credentials);
    const int before = zorv_testing::S3FrontRequestCount(c.bucket);
    auto put = Put(client, c.bucket, "k", "data");
    ASSERT_FALSE(put.IsSuccess());
    EXPECT_EQ(c.code, put.GetError().code);
    EXPECT_EQ(c.status, put.GetError().GetResponseCode());
    EXPECT_FALSE(put.GetError().ShouldRetry());
    EXPECT_FALSE(put.GetError().GetMessage().empty());
    EXPECT_EQ(std::string::npos, put.GetError().GetMessage().find("not-the-secret"));
    EXPECT_EQ(1, zorv_testing::S3FrontRequestCount(c.bucket) - before);

    ListObjectsV2Request list;
    list.bucket = c.bucket;
    auto listed = client.ListObjectsV2(list);
    ASSERT_FALSE(listed.IsSuccess());
    EXPECT_EQ(c.code, listed.GetError().code);
    EXPECT_EQ(c.status, listed.GetError().GetResponseCode());
  }
}

TEST_F(S3ClientTest, ConnectionRefusedIsRetryableMinusOneWithinSeconds) {
  const int port = zorv_testing::ClosedLoopbackPort();

  ClientConfiguration config;
  config.endpoint_override = "127.0.0.1:" + std::to_string(port);
  config.scheme = Scheme::Http;
  S3Client client(Good(), config);
  const auto start = std::chrono::steady_clock::now();
  auto put = Put(client, "bkt", "k", "data");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(put.IsSuccess());
  EXPECT_EQ(-1, put.GetError().GetResponseCode());
  EXPECT_TRUE(put.GetError().ShouldRetry());
  EXPECT_EQ(0u, put.GetError().GetMessage().find("curlCode: 7, ")) << put.GetError().GetMessage();
  EXPECT_LT(elapsed, zorv_testing::ScaledSeconds(20));
}

TEST_F(S3ClientTest, SlowDownTwiceThenSuccess) {
  const std::string bucket = NewBucket("slowdown");
  S3Client client = Client();
  zorv_testing::Fault fault;
  fault.match = bucket + "/throttled";
  fault.status = 503;
  fault.code = "SlowDown";
  fault.count = 2;
  zorv_testing::InjectS3Fault(fault);
  auto put = Put(client, bucket, "throttled", "payload after two refusals");
  ASSERT_TRUE(put.IsSuccess()) << put.GetError().GetMessage();
  EXPECT_EQ(3, zorv_testing::S3FrontRequestCount(fault.match));
  EXPECT_EQ("payload after two refusals", zorv_testing::ReadS3Object(bucket, "throttled"));

  // A dropped connection while downloading is retried too.
  fault.kind = "drop";
  fault.count = 1;
  zorv_testing::InjectS3Fault(fault);
  StringSink sink;
  auto get = client.GetObject(bucket, "throttled", sink);
  ASSERT_TRUE(get.IsSuccess()) << get.GetError().GetMessage();
  EXPECT_EQ("payload after two refusals", sink.data);

  // More refusals than attempts: the last error comes back, marked retryable.
  fault.kind = "status";
  fault.count = 10;
  zorv_testing::InjectS3Fault(fault);
  auto refused = Put(client, bucket, "throttled", "x");
  ASSERT_FALSE(refused.IsSuccess());
  EXPECT_EQ("SlowDown", refused.GetError().code);
  EXPECT_EQ(503, refused.GetError().GetResponseCode());
  EXPECT_TRUE(refused.GetError().ShouldRetry());
}

TEST_F(S3ClientTest, ListsTwoThousandFiveHundredKeysByPages) {
  const std::string bucket = NewBucket("paging");
  const int kKeys = 2500;
  const int kThreads = 20;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < kKeys; i += kThreads) {
        // A client per request, as the cell uploader does.
        char key[64];
        std::snprintf(key, sizeof key, "cells/%05d@x.cell", i);
        if (!Put(Client(), bucket, key, std::to_string(i)).IsSuccess()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(0, failures.load());

  int pages = 0;
  // Pages of kListPageSize (500): the service's own 1,000 is never left to it.
  std::vector<std::string> listed = ListAll(Client(), bucket, "cells/", 0, &pages);
  EXPECT_EQ(5, pages);
  ASSERT_EQ(static_cast<std::size_t>(kKeys), listed.size());
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());
  for (int i = 0; i < kKeys; ++i) {
    char key[64];
    std::snprintf(key, sizeof key, "cells/%05d@x.cell", i);
    EXPECT_EQ(key, listed[static_cast<std::size_t>(i)]);
  }
  listed = ListAll(Client(), bucket, "cells/01", 400, &pages);
  EXPECT_EQ(1000u, listed.size());
  EXPECT_EQ(3, pages);
  listed = ListAll(Client(), bucket, "cells/01", 1000, &pages);
  EXPECT_EQ(1000u, listed.size());
  EXPECT_EQ(2, pages);
}

TEST_F(S3ClientTest, ClientsBuiltPerRequestShareConnections) {
  const std::string bucket = NewBucket("reuse");
  ASSERT_TRUE(Put(Client(), bucket, "warm", "x").IsSuccess());
  const std::uint64_t before = http::ConnectionsOpened();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(Put(Client(), bucket, "k" + std::to_string(i), "x").IsSuccess());
  }
  EXPECT_LE(http::ConnectionsOpened() - before, 2u);

  // Twenty threads, each with a client per request, as the cell uploader
  // runs: every thread keeps reusing a connection instead of opening one per
  // request (200 requests; at most a few connections per thread).
  const std::uint64_t before_threads = http::ConnectionsOpened();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 20; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
        if (!Put(Client(), bucket, key, "x").IsSuccess()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_LE(http::ConnectionsOpened() - before_threads, 60u);
}

TEST_F(S3ClientTest, EndpointFromTheEnvironment) {
  const std::string bucket = NewBucket("envurl");
  setenv("AWS_ENDPOINT_URL_S3", GetPeers().s3_url.c_str(), 1);
  ClientConfiguration config;  // no override, virtual addressing on, HTTPS by default
  config.region = "us-east-1";
  S3Client client(Good(), config);
  auto put = Put(client, bucket, "from/env", "env");
  unsetenv("AWS_ENDPOINT_URL_S3");
  ASSERT_TRUE(put.IsSuccess()) << put.GetError().GetMessage();
  EXPECT_EQ("env", zorv_testing::ReadS3Object(bucket, "from/env"));
}

TEST_F(S3ClientTest, HttpsVerifiesTheServerCertificate) {
  const std::string bucket = NewBucket("tls");
  ClientConfiguration config;
  config.endpoint_override = GetPeers().s3_tls_url;  // https://127.0.0.1:P
  config.ca_file = GetPeers().ca_file;
  ASSERT_TRUE(Put(S3Client(Good(), config), bucket, "secure", "over tls").IsSuccess());
  StringSink sink;
  ASSERT_TRUE(S3Client(Good(), config).GetObject(bucket, "secure", sink).IsSuccess());
  EXPECT_EQ("over tls", sink.data);

  // Without the test CA the system store does not trust the certificate.
  config.ca_file.clear();
  auto untrusted = Put(S3Client(Good(), config), bucket, "insecure", "x");
  ASSERT_FALSE(untrusted.IsSuccess());
  EXPECT_EQ(-1, untrusted.GetError().GetResponseCode());
  EXPECT_NE(std::string::npos, untrusted.GetError().GetMessage().find("curlCode: 60"))
      << untrusted.GetError().GetMessage();
}

}  // namespace
}  // namespace s3
}  // namespace cloud
