// Quindle end to end against Azurite: the real program uploads a fixture
// database; an independent client reads the container back.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "testing/support.h"
#include "tools/cell_uploader/tests/provider_run_fixture.h"

namespace {

using provider_testing::Cell;

class QuindleAzureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    container_ = zorv_testing::UniqueName("quindle");
    zorv_testing::CreateContainer(container_);
  }

  static std::string AzureSection(const std::string& container,
                                  const std::string& connection_string) {
    return "[AZURE]\n"
           "azure_container_name = " + container + "\n"
           "azure_storage_connection_string = " + connection_string + "\n";
  }

  zorv_testing::RunResult Run(const std::string& config) {
    return provider_testing::RunQuindle(tmp_, config);
  }

  zorv_testing::TempDir tmp_;
  std::string container_;
};

TEST_F(QuindleAzureTest, UploadsEveryCellUnderItsNameWithItsBytes) {
  const std::vector<Cell> cells = provider_testing::MixedCells(300);
  provider_testing::WriteCellDatabase(tmp_, cells);
  const auto result = Run(provider_testing::Config(
      tmp_.path(), "AZURE",
      AzureSection(container_, zorv_testing::GetPeers().AzureConnectionString())));

  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  provider_testing::ExpectRunOutput(result.out, cells.size());
  const auto stored = zorv_testing::ReadAllBlobs(container_);
  provider_testing::ExpectStoredObjects(stored, cells);
}

struct FailedRunCase {
  const char* name;
  enum { kMissingContainer, kWrongKey, kRejectedConnectionString } kind;
  std::string err_first_line_prefix;  // "" when the only line is the upload error
  std::string upload_error;
};

void PrintTo(const FailedRunCase& c, std::ostream* os) { *os << c.name; }

class QuindleAzureFailureTest : public QuindleAzureTest,
                                public ::testing::WithParamInterface<FailedRunCase> {};

TEST_P(QuindleAzureFailureTest, EndsWithTheUploadErrorAndStatus1) {
  const FailedRunCase& c = GetParam();
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  std::string container = container_;
  std::string connection = peers.AzureConnectionString();
  switch (c.kind) {
    case FailedRunCase::kMissingContainer:
      container = zorv_testing::UniqueName("absent");
      break;
    case FailedRunCase::kWrongKey:
      connection = "DefaultEndpointsProtocol=http;AccountName=" + peers.azure_account +
                   ";AccountKey=d3Jvbmcga2V5IHdyb25nIGtleQ==;BlobEndpoint=" +
                   peers.azure_blob_endpoint + ";";
      break;
    case FailedRunCase::kRejectedConnectionString:
      connection = "AccountName=" + peers.azure_account + ";no key here";
      break;
  }
  provider_testing::WriteCellDatabase(tmp_, provider_testing::MixedCells(30));
  const auto result =
      Run(provider_testing::Config(tmp_.path(), "AZURE", AzureSection(container, connection)));

  EXPECT_EQ(result.exit_code, 1) << c.name;
  provider_testing::ExpectRunOutput(result.out, 30);
  const std::vector<std::string> err = provider_testing::Lines(result.err);
  if (c.err_first_line_prefix.empty()) {
    EXPECT_EQ(err, std::vector<std::string>{c.upload_error}) << c.name;
  } else {
    ASSERT_EQ(err.size(), 2u) << result.err;
    EXPECT_EQ(err[0].rfind(c.err_first_line_prefix, 0), 0u) << err[0];
    EXPECT_EQ(err[1], c.upload_error);
    EXPECT_EQ(result.err.find(peers.azure_key), std::string::npos) << "the key is never shown";
  }
  EXPECT_TRUE(zorv_testing::ListBlobs(container_).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, QuindleAzureFailureTest,
    ::testing::Values(
        FailedRunCase{"missing container", FailedRunCase::kMissingContainer, "",
                      "Upload error: 404"},
        FailedRunCase{"wrong account key", FailedRunCase::kWrongKey, "", "Upload error: 403"},
        FailedRunCase{"rejected connection string", FailedRunCase::kRejectedConnectionString,
                      "Error initializing Azure: ", "Upload error: -2"}));

}  // namespace
