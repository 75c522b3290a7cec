// CAzureBlobStorageProvider against Azurite; what landed is read back with an
// independent client.
#include "tools/cell_uploader/azure_storage_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testing/support.h"
#include "tools/cell_uploader/tests/provider_run_fixture.h"

namespace {

using provider_testing::Pattern;
using provider_testing::Save;
using std::chrono::milliseconds;

// Builds a plain-HTTP connection string for the peers' account but with the given key and blob
// endpoint, so a test can pair a wrong key or a dead endpoint with a real account name.
std::string ConnectionString(const std::string& key, const std::string& endpoint) {
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  return "DefaultEndpointsProtocol=http;AccountName=" + peers.azure_account + ";AccountKey=" + key +
         ";BlobEndpoint=" + endpoint + ";";
}

// Every test gets its own freshly created, uniquely named container, so blob listings and names
// never see another test's objects.
class AzureProviderPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    container_ = zorv_testing::UniqueName("cells");
    zorv_testing::CreateContainer(container_);
  }

  // Every provider names cells acme@p1@i1@main@<id>.cell; an empty container argument means the
  // fixture's container, and Initialize has already run when this returns.
  std::unique_ptr<CAzureBlobStorageProvider> Make(const std::string& connection_string,
                                                  const std::string& container = "") {
    auto provider = std::make_unique<CAzureBlobStorageProvider>(
        container.empty() ? container_ : container, "acme", "p1", "i1", "main", connection_string);
    // The sleeper hook appends each requested wait to waits_, so tests can count repetitions and
    // check their delays.
    provider->SetTestHooks({nullptr, [this](milliseconds d) { waits_.push_back(d); }});
    provider->Initialize();
    return provider;
  }
  std::unique_ptr<CAzureBlobStorageProvider> Make() {
    return Make(zorv_testing::GetPeers().AzureConnectionString());
  }

  std::string container_;
  std::vector<milliseconds> waits_;
};

TEST_F(AzureProviderPeerTest, SavedCellsReadBackAndLoad) {
  auto provider = Make();
  // The cells cover a one-byte body, larger patterned bodies, the largest id and a body made of
  // NUL, CR and LF bytes that must come back unchanged.
  const std::vector<std::pair<uint64_t, std::string>> cells = {
      {1, "x"}, {42, Pattern(1000, 1)}, {UINT64_MAX, Pattern(4194305, 2)},
      {7, std::string("\0\r\n\0", 4)}};
  for (const auto& c : cells) ASSERT_EQ(Save(*provider, c.first, c.second), 0) << c.first;

  EXPECT_EQ(zorv_testing::ReadBlob(container_, "acme@p1@i1@main@1.cell"), "x");
  // UINT64_MAX read as a signed 64-bit number is -1, hence the "-1" in the blob name.
  EXPECT_TRUE(zorv_testing::ReadBlob(container_, "acme@p1@i1@main@-1.cell") == cells[2].second);
  // One blob per saved cell and no others.
  EXPECT_EQ(zorv_testing::ListBlobs(container_).size(), cells.size());

  for (const auto& c : cells) {
    // The 16 trailing 0xEE bytes reveal any write past the blob's length.
    std::vector<unsigned char> buffer(c.second.size() + 16, 0xEE);
    ASSERT_EQ(provider->LoadCell(c.first, buffer.data()), static_cast<int64_t>(c.second.size()));
    EXPECT_TRUE(std::string(buffer.begin(), buffer.begin() + static_cast<long>(c.second.size())) ==
                c.second)
        << c.first;
    EXPECT_EQ(buffer[c.second.size()], 0xEE) << "nothing written past the blob";
  }
  // A healthy peer needs no repetition, so no wait was requested.
  EXPECT_TRUE(waits_.empty());
}

TEST_F(AzureProviderPeerTest, SetDbNameMovesLaterSavesAndLoads) {
  auto provider = Make();
  // The new dbName applies to both the save and the later load, which finds the 4-byte blob under
  // "archive".
  provider->SetDbName("archive");
  ASSERT_EQ(Save(*provider, 5, "five"), 0);
  EXPECT_EQ(zorv_testing::ReadBlob(container_, "acme@p1@i1@archive@5.cell"), "five");
  unsigned char buffer[8] = {};
  EXPECT_EQ(provider->LoadCell(5, buffer), 4);
}

TEST_F(AzureProviderPeerTest, LoadOfMissingAndEmptyBlobs) {
  auto provider = Make();
  unsigned char buffer[4] = {9, 9, 9, 9};
  // A missing blob loads as the negated HTTP status.
  EXPECT_EQ(provider->LoadCell(404, buffer), -404);
  ASSERT_EQ(provider->SaveCell(0, nullptr, 0), 0);
  EXPECT_EQ(zorv_testing::ReadBlob(container_, "acme@p1@i1@main@0.cell"), "");
  // Saving an empty body succeeds, but loading it returns -1 and leaves the buffer as it was.
  EXPECT_EQ(provider->LoadCell(0, buffer), -1);
  EXPECT_EQ(buffer[0], 9);
}

TEST_F(AzureProviderPeerTest, MissingContainerIs404) {
  // The unique container name is never created, so the save is refused with 404 and prints
  // nothing.
  auto provider = Make(zorv_testing::GetPeers().AzureConnectionString(),
                       zorv_testing::UniqueName("absent"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Save(*provider, 1, "x"), 404);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(AzureProviderPeerTest, WrongAccountKeyIs403) {
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  // A key other than the account's own gets every request refused with 403, which LoadCell reports
  // negated, and nothing lands.
  auto provider = Make(ConnectionString("d3Jvbmcga2V5IHdyb25nIGtleQ==", peers.azure_blob_endpoint));
  EXPECT_EQ(Save(*provider, 1, "x"), 403);
  unsigned char buffer[4];
  EXPECT_EQ(provider->LoadCell(1, buffer), -403);
  EXPECT_TRUE(zorv_testing::ListBlobs(container_).empty());
}

TEST_F(AzureProviderPeerTest, RejectedConnectionStringFailsEverySave) {
  ::testing::internal::CaptureStderr();
  auto provider = Make("AccountName=devstoreaccount1;BlobEndpoint=ftp://127.0.0.1/x");
  const int32_t result = Save(*provider, 1, "x");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, -2);
  EXPECT_EQ(err.rfind("Error initializing Azure: ", 0), 0u) << err;
}

TEST_F(AzureProviderPeerTest, DeadEndpointIsNeverAStoredCell) {
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  auto provider = Make(ConnectionString(
      peers.azure_key, "http://127.0.0.1:" + std::to_string(zorv_testing::ClosedLoopbackPort()) + "/devstoreaccount1"));
  // A closed loopback port gives no reply at all, so the save ends with -1 after five recorded
  // waits.
  EXPECT_EQ(Save(*provider, 1, "x"), -1);
  EXPECT_EQ(waits_.size(), 5u) << "the save policy's retries were spent";
  unsigned char buffer[4];
  ::testing::internal::CaptureStderr();
  // The same dead endpoint makes LoadCell return -2 and print an "Error loading: " line.
  EXPECT_EQ(provider->LoadCell(1, buffer), -2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("Error loading: ", 0), 0u);
}

// The save policy retries a busy service with its own delays, then stores.
TEST_F(AzureProviderPeerTest, BusyServiceIsRetriedWithTheSaveDelays) {
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  // Requests go through the front that injects faults: the first two matching this container's
  // path get 503 ServerBusy, the third stores the cell.
  auto provider = Make(peers.AzureConnectionString(/*through_front=*/true));
  zorv_testing::Fault fault;
  fault.match = container_ + "/";
  fault.status = 503;
  fault.code = "ServerBusy";
  fault.count = 2;
  zorv_testing::InjectAzureFault(fault);
  ASSERT_EQ(Save(*provider, 3, "three"), 0);
  ASSERT_EQ(waits_.size(), 2u);
  // The recorded waits are at least 12 s and then at least 24 s.
  EXPECT_GE(waits_[0], milliseconds(12000));
  EXPECT_GE(waits_[1], milliseconds(24000));
  EXPECT_EQ(zorv_testing::ReadBlob(container_, "acme@p1@i1@main@3.cell"), "three");
}

// One real staged upload just above the threshold (500 MiB + 1 byte). It
// moves half a gigabyte through Azurite, so it runs only when
// ZORV_LARGE_TESTS is set.
TEST_F(AzureProviderPeerTest, StagedUploadAboveTheThresholdReadsBackEqual) {
  if (std::getenv("ZORV_LARGE_TESTS") == nullptr) {
    GTEST_SKIP() << "set ZORV_LARGE_TESTS=1 to send a 500 MiB cell";
  }
  auto provider = Make();
  const std::size_t length = azure_cells::kStagingThreshold + 1;
  std::vector<unsigned char> payload(length);
  // One marked byte every 4096 bytes, plus a distinct last byte, makes a misplaced or missing
  // block show up in the comparison.
  for (std::size_t i = 0; i < length; i += 4096) payload[i] = static_cast<unsigned char>(i / 4096);
  payload[length - 1] = 0x5A;
  ASSERT_EQ(provider->SaveCell(8, payload.data(), length), 0);

  // One guard byte past the cell catches a load that writes too much.
  std::vector<unsigned char> back(length + 1, 0xEE);
  ASSERT_EQ(provider->LoadCell(8, back.data()), static_cast<int64_t>(length));
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), back.begin()));
  EXPECT_EQ(back[length], 0xEE);
}

}  // namespace
