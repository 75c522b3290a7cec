// Quindle end to end against s3rver behind the signature-checking front: the
// real program uploads a fixture database; an independent client reads back.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "testing/support.h"
#include "tools/cell_uploader/tests/provider_run_fixture.h"

namespace {

using provider_testing::Cell;

class QuindleS3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    bucket_ = zorv_testing::UniqueName("quindle");
    zorv_testing::CreateBucket(bucket_);
  }

  std::string AwsSection(const std::string& bucket, const std::string& secret,
                         const std::string& url) const {
    return "[AWS]\n"
           "aws_region = us-east-1\n"
           "aws_bucket_name = " + bucket + "\n"
           "aws_access_key_id = " + zorv_testing::GetPeers().s3_access_key_id + "\n"
           "aws_secret_access_key = " + secret + "\n"
           "aws_bucket_url = " + url + "\n";
  }

  zorv_testing::RunResult Run(const std::string& config,
                              std::map<std::string, std::string> env = {}) {
    // Only the bucket URL names the endpoint; keep the environment from
    // pointing anywhere else.
    env.emplace("AWS_ENDPOINT_URL_S3", zorv_testing::GetPeers().s3_url);
    env.emplace("AWS_ENDPOINT_URL", "\x01unset");
    return provider_testing::RunQuindle(tmp_, config, env);
  }

  zorv_testing::TempDir tmp_;
  std::string bucket_;
};

TEST_F(QuindleS3Test, UploadsEveryCellUnderItsNameWithItsBytes) {
  const std::vector<Cell> cells = provider_testing::MixedCells(300);
  provider_testing::WriteCellDatabase(tmp_, cells);
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  const auto result = Run(provider_testing::Config(
      tmp_.path(), "AWS", AwsSection(bucket_, peers.s3_secret_access_key, peers.s3_url)));

  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  provider_testing::ExpectRunOutput(result.out, cells.size());
  const auto stored = zorv_testing::ReadAllS3Objects(bucket_);
  provider_testing::ExpectStoredObjects(stored, cells);
}

TEST_F(QuindleS3Test, WrongCredentialsEndWithUploadError403) {
  provider_testing::WriteCellDatabase(tmp_, provider_testing::MixedCells(40));
  const auto result = Run(provider_testing::Config(
      tmp_.path(), "AWS", AwsSection(bucket_, "wrong-secret", zorv_testing::GetPeers().s3_url)));

  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Upload error: 403\n");
  provider_testing::ExpectRunOutput(result.out, 40);
  EXPECT_TRUE(zorv_testing::ListS3Keys(bucket_).empty());
}

TEST_F(QuindleS3Test, SettingsComeFromTheEnvironment) {
  const std::vector<Cell> cells = provider_testing::MixedCells(25);
  provider_testing::WriteCellDatabase(tmp_, cells);
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  const auto result = Run(
      provider_testing::Config("${ZORV_T_FOLDER}", "AWS",
                               AwsSection("${ZORV_T_BUCKET}", "${ZORV_T_SECRET}", "${ZORV_T_URL}")),
      {{"ZORV_T_FOLDER", tmp_.path()},
       {"ZORV_T_BUCKET", bucket_},
       {"ZORV_T_SECRET", peers.s3_secret_access_key},
       {"ZORV_T_URL", peers.s3_url}});

  EXPECT_EQ(result.exit_code, 0) << result.err;
  provider_testing::ExpectRunOutput(result.out, cells.size());
  EXPECT_EQ(zorv_testing::ReadAllS3Objects(bucket_), provider_testing::ExpectedObjects(cells));
}

TEST_F(QuindleS3Test, DeadEndpointEndsTheRunWithAnError) {
  provider_testing::WriteCellDatabase(tmp_, provider_testing::MixedCells(5));
  const std::string url = "http://127.0.0.1:" + std::to_string(zorv_testing::ClosedLoopbackPort());
  const auto start = std::chrono::steady_clock::now();
  const auto result = Run(provider_testing::Config(
      tmp_.path(), "AWS", AwsSection(bucket_, zorv_testing::GetPeers().s3_secret_access_key, url)));

  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Upload error: -1\n");
  provider_testing::ExpectRunOutput(result.out, 5);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
