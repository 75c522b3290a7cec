// Quindle end to end against s3rver behind the signature-checking front: the
// real program (the Linux one, and the Windows one under Wine when it is
// built) uploads a fixture database; an independent client reads back.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/fault_bounds.h"
#include "testing/support.h"
#include "tools/cell_uploader/tests/provider_run_fixture.h"

namespace {

using provider_testing::Cell;
using provider_testing::Launcher;

// Each test gets its own bucket and a temporary folder, tmp_, that holds the cell database and the
// configuration.
class QuindleS3Test : public ::testing::TestWithParam<Launcher> {
 protected:
  void SetUp() override {
    bucket_ = zorv_testing::UniqueName("quindle");
    zorv_testing::CreateBucket(bucket_);
  }

  // Bucket, secret and URL change from test to test and may be ${NAME} placeholders; the access
  // key id is always the peers' one.
  std::string AwsSection(const std::string& bucket, const std::string& secret,
                         const std::string& url) const {
    return "[AWS]\n"
           "aws_region = us-east-1\n"
           "aws_bucket_name = " + bucket + "\n"
           "aws_access_key_id = " + zorv_testing::GetPeers().s3_access_key_id + "\n"
           "aws_secret_access_key = " + secret + "\n"
           "aws_bucket_url = " + url + "\n";
  }

  // emplace keeps any key the caller already gave, so a test's own AWS_ENDPOINT_URL_S3 wins over
  // the default; with index 0 and size 1, a single run handles every cell.
  zorv_testing::RunResult Run(const std::string& config,
                              std::map<std::string, std::string> env = {}, int index = 0,
                              int size = 1) {
    // Only the bucket URL names the endpoint; keep the environment from
    // pointing anywhere else.
    env.emplace("AWS_ENDPOINT_URL_S3", zorv_testing::GetPeers().s3_url);
    env.emplace("AWS_ENDPOINT_URL", "\x01unset");
    return provider_testing::RunQuindle(GetParam(), tmp_, config, env, index, size);
  }

  zorv_testing::TempDir tmp_;
  std::string bucket_;
};

TEST_P(QuindleS3Test, UploadsEveryCellUnderItsNameWithItsBytes) {
  const std::vector<Cell> cells = provider_testing::MixedCells(300);
  provider_testing::WriteCellDatabase(tmp_, cells);
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  provider_testing::HoldRunOpen(true, bucket_ + "/");
  const auto result = Run(provider_testing::Config(
      tmp_.path(), "AWS", AwsSection(bucket_, peers.s3_secret_access_key, peers.s3_url)));

  // A clean run ends with status 0, nothing on stderr, and a progress count of all 300 cells.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  provider_testing::ExpectRunOutput(result.out, cells.size(), provider_testing::Progress::kCertain);
  const auto stored = zorv_testing::ReadAllS3Objects(bucket_);
  provider_testing::ExpectStoredObjects(stored, cells);
}

// A title with control characters is shown escaped in every progress line,
// each one line.
TEST_P(QuindleS3Test, AHostileTitleIsShownEscaped) {
  // The title comes from the environment that HostileTitleEnv gives, and every progress line must
  // show it as kHostileTitleShown.
  const std::vector<Cell> cells = provider_testing::MixedCells(100);
  provider_testing::WriteCellDatabase(tmp_, cells);
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  provider_testing::HoldRunOpen(true, bucket_ + "/");
  const auto result = Run(provider_testing::WithTitleFromEnvironment(provider_testing::Config(
                              tmp_.path(), "AWS", AwsSection(bucket_, peers.s3_secret_access_key, peers.s3_url))),
                          provider_testing::HostileTitleEnv());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  provider_testing::ExpectRunOutput(result.out, cells.size(), provider_testing::Progress::kCertain,
                                    provider_testing::kHostileTitleShown);
  provider_testing::ExpectStoredObjects(zorv_testing::ReadAllS3Objects(bucket_), cells);
}

TEST_P(QuindleS3Test, WrongCredentialsEndWithUploadError403) {
  // With a wrong secret the run still prints its progress for 40 cells, then ends with status 1,
  // and the bucket stays empty.
  provider_testing::WriteCellDatabase(tmp_, provider_testing::MixedCells(40));
  const auto result = Run(provider_testing::Config(
      tmp_.path(), "AWS", AwsSection(bucket_, "wrong-secret", zorv_testing::GetPeers().s3_url)));

  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Upload error: 403\n");
  provider_testing::ExpectRunOutput(result.out, 40, provider_testing::Progress::kCertain);
  EXPECT_TRUE(zorv_testing::ListS3Keys(bucket_).empty());
}

// An endpoint that cannot be sent as it is signed (a query, a user part)
// ends the run before any cell is sent, with one line naming the setting.
TEST_P(QuindleS3Test, AnUnusableEndpointEndsTheRunInOneLine) {
  provider_testing::WriteCellDatabase(tmp_, provider_testing::MixedCells(5));
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  // In the first case the endpoint is a bucket URL holding a query; in the second the bucket URL
  // is empty, so the endpoint comes from AWS_ENDPOINT_URL_S3, which Run does not overwrite.
  const struct {
    const char* name;
    std::string bucket_url;
    std::map<std::string, std::string> env;
    std::string err;
  } cases[] = {
      {"a query in aws_bucket_url", peers.s3_url + "/base?x=1", {},
       "Upload run failed: the configured S3 endpoint holds a query (\"?\"): give http[s]://host[:port][/path]\n"},
      {"a user part in AWS_ENDPOINT_URL_S3", "",
       {{"AWS_ENDPOINT_URL_S3", "http://user:pw@" + zorv_testing::HostPort(peers.s3_url)}},
       "Upload run failed: the S3 endpoint AWS_ENDPOINT_URL_S3 holds a user part (\"@\"): give "
       "http[s]://host[:port][/path]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Run(provider_testing::Config(tmp_.path(), "AWS",
                                                     AwsSection(bucket_, peers.s3_secret_access_key, c.bucket_url)),
                            c.env);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, c.err);
    // Without "cells to process" on stdout, the run stopped before it counted any cells.
    EXPECT_EQ(result.out.find("cells to process"), std::string::npos) << result.out;
  }
  // The front saw no request for the bucket in either case.
  EXPECT_EQ(zorv_testing::S3FrontRequestCount(bucket_), 0);
}

TEST_P(QuindleS3Test, SettingsComeFromTheEnvironment) {
  const std::vector<Cell> cells = provider_testing::MixedCells(25);
  provider_testing::WriteCellDatabase(tmp_, cells);
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  // The folder, bucket, secret and URL are all placeholders filled from the environment passed
  // next, so the run succeeds only if each one is substituted.
  const auto result = Run(
      provider_testing::Config("${ZORV_T_FOLDER}", "AWS",
                               AwsSection("${ZORV_T_BUCKET}", "${ZORV_T_SECRET}", "${ZORV_T_URL}")),
      {{"ZORV_T_FOLDER", tmp_.path()},
       {"ZORV_T_BUCKET", bucket_},
       {"ZORV_T_SECRET", peers.s3_secret_access_key},
       {"ZORV_T_URL", peers.s3_url}});

  EXPECT_EQ(result.exit_code, 0) << result.err;
  provider_testing::ExpectRunOutput(result.out, cells.size(), provider_testing::Progress::kMayBeNone);
  EXPECT_EQ(zorv_testing::ReadAllS3Objects(bucket_), provider_testing::ExpectedObjects(cells));
}

TEST_P(QuindleS3Test, DeadEndpointEndsTheRunWithAnError) {
  provider_testing::WriteCellDatabase(tmp_, provider_testing::MixedCells(5));
  // A closed loopback port, so every send fails and the run reports -1.
  const std::string url = "http://127.0.0.1:" + std::to_string(zorv_testing::ClosedLoopbackPort());
  const auto start = std::chrono::steady_clock::now();
  const auto result = Run(provider_testing::Config(
      tmp_.path(), "AWS", AwsSection(bucket_, zorv_testing::GetPeers().s3_secret_access_key, url)));

  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Upload error: -1\n");
  provider_testing::ExpectRunOutput(result.out, 5, provider_testing::Progress::kCertain);
  // The whole run, retries included, must end within 60 scaled seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, zorv_testing::ScaledSeconds(60));
}

TEST_P(QuindleS3Test, ThreeRunsOfASwarmShareTenCellsBetweenThem) {
  const std::vector<Cell> cells = provider_testing::MixedCells(10);
  provider_testing::WriteCellDatabase(tmp_, cells);
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  const std::string config = provider_testing::Config(
      tmp_.path(), "AWS", AwsSection(bucket_, peers.s3_secret_access_key, peers.s3_url));
  // Cells in ascending id order; the last member takes the remainder.
  const std::size_t expected_counts[] = {3, 3, 4};
  // Holds every key stored by the earlier runs of the swarm.
  std::set<std::string> seen;
  // Offset in cells of the current member's share: index 0 takes cells 0 to 2, index 1 takes 3 to
  // 5, and index 2 takes 6 to 9, so 3 + 3 + 4 = 10.
  std::size_t first = 0;
  for (int index = 0; index < 3; ++index) {
    SCOPED_TRACE("swarm index " + std::to_string(index));
    // A copy taken before this run, so that added holds only the keys this run stored.
    const std::set<std::string> before(seen);
    const auto result = Run(config, {}, index, 3);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    provider_testing::ExpectRunOutput(result.out, expected_counts[index], provider_testing::Progress::kMayBeNone);
    const std::vector<std::string> keys = zorv_testing::ListS3Keys(bucket_);
    std::set<std::string> added;
    for (const std::string& key : keys) {
      if (before.count(key) == 0) added.insert(key);
    }
    std::set<std::string> share;
    for (std::size_t i = first; i < first + expected_counts[index]; ++i) {
      // Cells with an empty payload are left out of the share, because the test expects no key for
      // them.
      if (!cells[i].payload.empty()) share.insert(provider_testing::CellName(cells[i].id));
    }
    EXPECT_EQ(added, share);
    seen.insert(keys.begin(), keys.end());
    first += expected_counts[index];
  }
  // After all three runs the bucket must match ExpectedObjects for all ten cells, as if a single
  // run had uploaded them.
  EXPECT_EQ(zorv_testing::ReadAllS3Objects(bucket_), provider_testing::ExpectedObjects(cells));
}

// Each test runs once for every launcher, named by LauncherName.
INSTANTIATE_TEST_SUITE_P(Programs, QuindleS3Test, ::testing::ValuesIn(provider_testing::Launchers()),
                         provider_testing::LauncherName);

}  // namespace
