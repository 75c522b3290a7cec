// Quindle end to end against Azurite: the real program (the Linux one, and
// the Windows one under Wine when it is built) uploads a fixture database; an
// independent client reads the container back.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "testing/support.h"
#include "tools/cell_uploader/tests/provider_run_fixture.h"

namespace {

using provider_testing::Cell;
using provider_testing::Launcher;

// Shared base for both suites: each test gets its own temporary folder for the fixture database
// and configuration, and its own fresh container in the emulator, created before the program runs.
class QuindleAzureRun {
 protected:
  void MakeContainer() {
    // A unique name keeps tests, and repeated runs of them, from seeing each other's blobs in the
    // shared emulator.
    container_ = zorv_testing::UniqueName("quindle");
    zorv_testing::CreateContainer(container_);
  }

  // Builds the AZURE section of the program's configuration; container and connection string are
  // inserted as given, so a test can pass a broken value on purpose.
  static std::string AzureSection(const std::string& container,
                                  const std::string& connection_string) {
    return "[AZURE]\n"
           "azure_container_name = " + container + "\n"
           "azure_storage_connection_string = " + connection_string + "\n";
  }

  // Runs the program once with no extra environment; index and size place the run in a swarm, and
  // the defaults 0 of 1 make it the only member, responsible for every cell.
  zorv_testing::RunResult RunOn(const Launcher& launcher, const std::string& config, int index = 0,
                              int size = 1) {
    return provider_testing::RunQuindle(launcher, tmp_, config, {}, index, size);
  }

  zorv_testing::TempDir tmp_;
  std::string container_;
};

class QuindleAzureTest : public QuindleAzureRun, public ::testing::TestWithParam<Launcher> {
 protected:
  void SetUp() override { MakeContainer(); }
};

TEST_P(QuindleAzureTest, UploadsEveryCellUnderItsNameWithItsBytes) {
  // 300 cells give the run enough work for progress lines, which ExpectRunOutput checks against
  // the cell count.
  const std::vector<Cell> cells = provider_testing::MixedCells(300);
  provider_testing::WriteCellDatabase(tmp_, cells);
  provider_testing::HoldRunOpen(false, container_ + "/");
  const auto result = RunOn(GetParam(), provider_testing::Config(
      tmp_.path(), "AZURE",
      AzureSection(container_, zorv_testing::GetPeers().AzureConnectionString(/*through_front=*/true))));

  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  provider_testing::ExpectRunOutput(result.out, cells.size(), provider_testing::Progress::kCertain);
  // Reads the container back with a separate client, so the check covers blob names and bytes as
  // stored, not what the program reports.
  const auto stored = zorv_testing::ReadAllBlobs(container_);
  provider_testing::ExpectStoredObjects(stored, cells);
}

// A title with control characters is shown escaped in every progress line,
// each one line.
TEST_P(QuindleAzureTest, AHostileTitleIsShownEscaped) {
  const std::vector<Cell> cells = provider_testing::MixedCells(100);
  provider_testing::WriteCellDatabase(tmp_, cells);
  provider_testing::HoldRunOpen(false, container_ + "/");
  // Same run as above, but the configuration takes its title from the environment, and
  // HostileTitleEnv supplies a title holding control characters.
  const auto result = provider_testing::RunQuindle(
      GetParam(), tmp_,
      provider_testing::WithTitleFromEnvironment(provider_testing::Config(
          tmp_.path(), "AZURE",
          AzureSection(container_, zorv_testing::GetPeers().AzureConnectionString(/*through_front=*/true)))),
      provider_testing::HostileTitleEnv());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // kHostileTitleShown is the escaped form that must appear in place of the raw title.
  provider_testing::ExpectRunOutput(result.out, cells.size(), provider_testing::Progress::kCertain,
                                    provider_testing::kHostileTitleShown);
  provider_testing::ExpectStoredObjects(zorv_testing::ReadAllBlobs(container_), cells);
}

// One way of breaking the Azure settings, with what stderr must then hold.
struct FailedRunCase {
  const char* name;
  // kind chooses whether the test replaces the container name or the connection string, and how.
  enum { kMissingContainer, kWrongKey, kRejectedConnectionString } kind;
  std::string err_first_line_prefix;  // "" when the only line is the upload error
  std::string upload_error;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const FailedRunCase& c, std::ostream* os) { *os << c.name; }

TEST_P(QuindleAzureTest, ThreeRunsOfASwarmShareTenCellsBetweenThem) {
  const std::vector<Cell> cells = provider_testing::MixedCells(10);
  provider_testing::WriteCellDatabase(tmp_, cells);
  const std::string config = provider_testing::Config(
      tmp_.path(), "AZURE", AzureSection(container_, zorv_testing::GetPeers().AzureConnectionString()));
  // Cells in ascending id order; the last member takes the remainder.
  const std::size_t expected_counts[] = {3, 3, 4};
  // seen accumulates every blob name listed so far, so after each run the names inserted for the
  // first time are exactly what that run uploaded.
  std::set<std::string> seen;
  std::size_t first = 0;
  for (int index = 0; index < 3; ++index) {
    SCOPED_TRACE("swarm index " + std::to_string(index));
    const auto result = RunOn(GetParam(), config, index, 3);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Progress lines are not required for these short runs; only the count of this member's share
    // is checked.
    provider_testing::ExpectRunOutput(result.out, expected_counts[index], provider_testing::Progress::kMayBeNone);
    std::set<std::string> added;
    for (const std::string& name : zorv_testing::ListBlobs(container_)) {
      if (seen.insert(name).second) added.insert(name);
    }
    std::set<std::string> share;
    // first is the index of this member's first cell; cells with an empty payload are left out of
    // share, since the test expects no blob for them.
    for (std::size_t i = first; i < first + expected_counts[index]; ++i) {
      if (!cells[i].payload.empty()) share.insert(provider_testing::CellName(cells[i].id));
    }
    EXPECT_EQ(added, share);
    first += expected_counts[index];
  }
  // After all three runs the container must hold exactly the union of the shares, name for name
  // and byte for byte.
  EXPECT_EQ(zorv_testing::ReadAllBlobs(container_), provider_testing::ExpectedObjects(cells));
}

// One instance per program launcher; LauncherName gives each instance a readable name.
INSTANTIATE_TEST_SUITE_P(Programs, QuindleAzureTest, ::testing::ValuesIn(provider_testing::Launchers()),
                         provider_testing::LauncherName);

class QuindleAzureFailureTest
    : public QuindleAzureRun,
      public ::testing::TestWithParam<std::tuple<Launcher, FailedRunCase>> {
 protected:
  void SetUp() override { MakeContainer(); }
};

TEST_P(QuindleAzureFailureTest, EndsWithTheUploadErrorAndStatus1) {
  const Launcher& launcher = std::get<0>(GetParam());
  const FailedRunCase& c = std::get<1>(GetParam());
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  // Start from working settings and break just one of them below.
  std::string container = container_;
  std::string connection = peers.AzureConnectionString();
  switch (c.kind) {
    case FailedRunCase::kMissingContainer:
      // A fresh unique name that was never created, so the upload target does not exist.
      container = zorv_testing::UniqueName("absent");
      break;
    case FailedRunCase::kWrongKey:
      // Keeps the real account and endpoint but uses a different key, so requests reach the
      // service and are refused there.
      connection = "DefaultEndpointsProtocol=http;AccountName=" + peers.azure_account +
                   ";AccountKey=d3Jvbmcga2V5IHdyb25nIGtleQ==;BlobEndpoint=" +
                   peers.azure_blob_endpoint + ";";
      break;
    case FailedRunCase::kRejectedConnectionString:
      // Carries an account but no key, so the program fails while setting Azure up, before any
      // upload.
      connection = "AccountName=" + peers.azure_account + ";no key here";
      break;
  }
  provider_testing::WriteCellDatabase(tmp_, provider_testing::MixedCells(30));
  const auto result =
      RunOn(launcher, provider_testing::Config(tmp_.path(), "AZURE", AzureSection(container, connection)));

  EXPECT_EQ(result.exit_code, 1) << c.name;
  // The progress output still accounts for all 30 cells even though every upload fails.
  provider_testing::ExpectRunOutput(result.out, 30, provider_testing::Progress::kCertain);
  const std::vector<std::string> err = provider_testing::Lines(result.err);
  if (c.err_first_line_prefix.empty()) {
    EXPECT_EQ(err, std::vector<std::string>{c.upload_error}) << c.name;
  } else {
    // With a prefix, stderr must hold exactly two lines: the setup error first, then the upload
    // error.
    ASSERT_EQ(err.size(), 2u) << result.err;
    // rfind from position 0 returns 0 only when err[0] starts with the prefix.
    EXPECT_EQ(err[0].rfind(c.err_first_line_prefix, 0), 0u) << err[0];
    EXPECT_EQ(err[1], c.upload_error);
    EXPECT_EQ(result.err.find(peers.azure_key), std::string::npos) << "the key is never shown";
  }
  // container_ is the container made in SetUp; in every case nothing may have been written there.
  EXPECT_TRUE(zorv_testing::ListBlobs(container_).empty());
}

// Each launcher is crossed with each of the three broken settings; the expected upload errors
// carry 404, 403 and -2 respectively.
INSTANTIATE_TEST_SUITE_P(
    Runs, QuindleAzureFailureTest,
    ::testing::Combine(
        ::testing::ValuesIn(provider_testing::Launchers()),
        ::testing::Values(
            FailedRunCase{"missing_container", FailedRunCase::kMissingContainer, "",
                          "Upload error: 404"},
            FailedRunCase{"wrong_account_key", FailedRunCase::kWrongKey, "", "Upload error: 403"},
            FailedRunCase{"rejected_connection_string", FailedRunCase::kRejectedConnectionString,
                          "Error initializing Azure: ", "Upload error: -2"})),
    [](const ::testing::TestParamInfo<std::tuple<Launcher, FailedRunCase>>& info) {
      // Names each instance as the launcher's name, an underscore, then the case's name, such as
      // ending in _missing_container.
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
