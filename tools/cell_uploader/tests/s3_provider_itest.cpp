// CS3StorageProvider against s3rver behind the signature-checking front (and
// its TLS twin); what landed is read back with an independent client.
#include "tools/cell_uploader/s3_storage_provider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/fault_bounds.h"
#include "testing/support.h"
#include "tools/cell_uploader/tests/provider_run_fixture.h"

namespace {

using provider_testing::Pattern;
using provider_testing::Save;
using std::chrono::milliseconds;

// Each test gets a fresh bucket and makes its providers through Make, which initializes them and
// keeps them until TearDown.
class S3ProviderPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A unique bucket name keeps one test's objects out of another test's listing.
    bucket_ = zorv_testing::UniqueName("cells");
    zorv_testing::CreateBucket(bucket_);
    // Nothing but the bucket URL may choose the endpoint.
    unsetenv("AWS_ENDPOINT_URL_S3");
    unsetenv("AWS_ENDPOINT_URL");
  }

  // The fixture owns the providers and shuts them down after the test.
  CS3StorageProvider* Make(const std::string& bucket_url, const std::string& secret = "") {
    const zorv_testing::Peers& peers = zorv_testing::GetPeers();
    // An empty secret means the peers' real one; organization acme, project p1, instance i1 and
    // database main give the key prefix "acme@p1@i1@main@" that the tests read back.
    auto provider = std::make_unique<CS3StorageProvider>(
        "us-east-1", bucket_, "acme", "p1", "i1", "main", peers.s3_access_key_id,
        secret.empty() ? peers.s3_secret_access_key : secret, bucket_url);
    provider->Initialize();
    // Holding the unique_ptr in providers_ keeps the returned raw pointer valid until TearDown.
    providers_.push_back(std::move(provider));
    return providers_.back().get();
  }

  void TearDown() override {
    for (auto& p : providers_) p->Shutdown();
  }

  std::string bucket_;
  std::vector<std::unique_ptr<CS3StorageProvider>> providers_;
};

TEST_F(S3ProviderPeerTest, StoresCellsUnderTheirNamesWithTheirBytes) {
  auto provider = Make(zorv_testing::GetPeers().s3_url);
  // Ids reach UINT64_MAX, whose key shows it as -1; payloads include a single byte, one over 1.5
  // MiB, and one holding NULs, CR and LF.
  const std::vector<std::pair<uint64_t, std::string>> cells = {
      {1, "x"}, {42, Pattern(1000, 1)}, {UINT64_MAX, Pattern(1536 * 1024 + 7, 2)},
      {7, std::string("\0\r\n\0", 4)}};
  for (const auto& c : cells) ASSERT_EQ(Save(*provider, c.first, c.second), 0) << c.first;

  const std::map<std::string, std::string> expected = {
      {"acme@p1@i1@main@1.cell", cells[0].second},
      {"acme@p1@i1@main@42.cell", cells[1].second},
      {"acme@p1@i1@main@-1.cell", cells[2].second},
      {"acme@p1@i1@main@7.cell", cells[3].second}};
  // Comparing the whole map also proves that nothing else was stored in the bucket.
  EXPECT_TRUE(zorv_testing::ReadAllS3Objects(bucket_) == expected);
}

TEST_F(S3ProviderPeerTest, SavingAgainReplacesTheObject) {
  auto provider = Make(zorv_testing::GetPeers().s3_url);
  ASSERT_EQ(Save(*provider, 3, "first version"), 0);
  ASSERT_EQ(Save(*provider, 3, "second"), 0);
  EXPECT_EQ(zorv_testing::ReadS3Object(bucket_, "acme@p1@i1@main@3.cell"), "second");
}

TEST_F(S3ProviderPeerTest, WrongSecretIsRefusedWith403AfterOneRequest) {
  auto provider = Make(zorv_testing::GetPeers().s3_url, "not-the-secret");
  std::vector<milliseconds> waits;
  // The second hook records each retry wait, so an empty list means the 403 was not retried.
  provider->SetTestHooks({nullptr, [&](milliseconds d) { waits.push_back(d); }});
  EXPECT_EQ(Save(*provider, 9, "payload"), 403);
  EXPECT_TRUE(waits.empty());
  // The front must have counted exactly one request for this key.
  EXPECT_EQ(zorv_testing::S3FrontRequestCount(bucket_ + "/acme@p1@i1@main@9.cell"), 1);
  EXPECT_TRUE(zorv_testing::ListS3Keys(bucket_).empty());
}

TEST_F(S3ProviderPeerTest, ThrottledTwiceThenStored) {
  auto provider = Make(zorv_testing::GetPeers().s3_url);
  std::vector<milliseconds> waits;
  provider->SetTestHooks({nullptr, [&](milliseconds d) { waits.push_back(d); }});
  // Each PutObject makes the layer's own attempts; enough faults for two of
  // them to fail as a whole.
  zorv_testing::Fault fault;
  fault.match = bucket_ + "/";
  fault.status = 503;
  fault.code = "SlowDown";
  // Enough faults for two whole PutObject calls to fail after using all of the layer's attempts;
  // the provider waits 1000 ms before each of its two retries, and the third call stores the
  // object.
  fault.count = 2 * cloud::s3::RetryStrategy{}.max_attempts;
  zorv_testing::InjectS3Fault(fault);

  EXPECT_EQ(Save(*provider, 11, "after the storm"), 0);
  EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(1000), milliseconds(1000)}));
  EXPECT_EQ(zorv_testing::ReadS3Object(bucket_, "acme@p1@i1@main@11.cell"), "after the storm");
}

TEST_F(S3ProviderPeerTest, DeadEndpointGivesUpWithinTheBound) {
  auto provider = Make("http://127.0.0.1:" + std::to_string(zorv_testing::ClosedLoopbackPort()));
  const auto start = std::chrono::steady_clock::now();
  // With a closed loopback port the save gives -1, and it must do so within 40 scaled seconds.
  EXPECT_EQ(Save(*provider, 1, "lost"), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, zorv_testing::ScaledSeconds(40));
}

TEST_F(S3ProviderPeerTest, HttpsBucketUrlUsesTheCaBundle) {
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  ASSERT_EQ(peers.s3_tls_url.rfind("https://", 0), 0u) << peers.s3_tls_url;
  // The CA bundle is set before the provider is made and cleared only after the save, so both
  // happen while it is in place.
  setenv("AWS_CA_BUNDLE", peers.ca_file.c_str(), 1);
  auto provider = Make(peers.s3_tls_url);
  const int32_t result = Save(*provider, 5, "over tls");
  unsetenv("AWS_CA_BUNDLE");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(zorv_testing::ReadS3Object(bucket_, "acme@p1@i1@main@5.cell"), "over tls");
}

TEST_F(S3ProviderPeerTest, HttpsWithoutTheTestCaIsNotTrusted) {
  // Cleared so that a bundle left over in the environment cannot make the test CA trusted; the
  // wait hook does nothing with each wait.
  unsetenv("AWS_CA_BUNDLE");
  auto provider = Make(zorv_testing::GetPeers().s3_tls_url);
  provider->SetTestHooks({nullptr, [](milliseconds) {}});
  // The save gives -1 and the bucket stays empty.
  EXPECT_EQ(Save(*provider, 6, "never"), -1);
  EXPECT_TRUE(zorv_testing::ListS3Keys(bucket_).empty());
}

}  // namespace
