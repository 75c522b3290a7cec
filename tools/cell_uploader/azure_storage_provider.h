// The Azure storage provider: stores each cell as a block blob of one Azure
// Blob Storage container.
//
// Contract:
// - Construction copies the settings, builds a placeholder container client
//   and sends no request; the provider starts not initialised.
// - Initialize() builds the container client from the connection string. On
//   failure it writes "Error initializing Azure: " + the reason to standard
//   error and stays not initialised, so every later SaveCell returns -2.
// - Shutdown() only marks the provider not initialised.
// - SaveCell() and LoadCell() build their own clients per call (with retry
//   settings of their own) and never use the container client field.
//
// Thread-safety: SaveCell() and LoadCell() only read the provider's fields,
// so any number of threads may call them at once. Initialize(), Shutdown()
// and SetDbName() write the provider and must not overlap with them.
#ifndef TOOLS_CELL_UPLOADER_AZURE_STORAGE_PROVIDER_H_
#define TOOLS_CELL_UPLOADER_AZURE_STORAGE_PROVIDER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/azure/blob_client.h"
#include "tools/cell_uploader/storage_provider.h"

namespace azure_cells {

// Payloads up to this size go out in one upload from memory.
constexpr std::uint64_t kStagingThreshold = 524288000;  // 500 MiB
// Block size of the staged upload, and chunk size of a large one-shot upload.
constexpr std::uint64_t kBlockSize = 4194304;  // 4 MiB

// The blocks of a staged upload of length bytes: block i covers the bytes
// from i * kBlockSize on, kBlockSize of them except for the last block, which
// holds the remainder (1..kBlockSize bytes, never empty). Block i is named by
// the Base64 of the text "block%06zu" of i.
struct StagedPlan {
  std::vector<std::string> ids;  // in index order; empty for a length of 0
  std::uint64_t last_length = 0;

  std::uint64_t Offset(std::size_t i) const { return i * kBlockSize; }
  std::uint64_t Length(std::size_t i) const {
    return i + 1 == ids.size() ? last_length : kBlockSize;
  }
};
StagedPlan PlanStagedBlocks(std::uint64_t length);

// Retry settings of the clients of one save (5, 15000 ms, 60000 ms) and of
// one load (3, 5000 ms, 20000 ms). With the layer's attempt bounds
// (cloud/azure/blob_client.h: 10 s to connect, 30 s of stall, up to 5 s past
// it) one request of a save ends within 6 * 45 s plus waits of at most
// 19.5 + 39 + 60 + 60 + 60 s, about 8 min 29 s (a server that accepts and
// never answers: about 7 min 5 s; one that asks for the longest waits:
// 6 * 45 s + 5 * 60 s = 9 min 30 s); one request of a load within
// 4 * 45 s + 6.5 + 13 + 20 s, about 3 min 40 s. A save is one request up to
// 256 MiB, else one per block, one at a time, and the first that fails ends
// it; a load is a properties request and the download's ranges.
cloud::azure::BlobClientOptions SaveClientOptions();
cloud::azure::BlobClientOptions LoadClientOptions();

// Options of the one-shot upload: concurrency 1, and a chunk size of
// kBlockSize when length exceeds kBlockSize (else left to the client).
cloud::azure::UploadBlockBlobFromOptions OneShotUploadOptions(std::uint64_t length);

}  // namespace azure_cells

class CAzureBlobStorageProvider : public IStorageProvider {
 public:
  CAzureBlobStorageProvider(const std::string& containerName, const std::string& organization,
                            const std::string& project, const std::string& instance,
                            const std::string& dbName, const std::string& connectionString);
  // Releases the clients and settings; sends no request.
  ~CAzureBlobStorageProvider() override;

  void Initialize() override;
  void Shutdown() override;
  void SetDbName(std::string dbName) override;

  // Returns 0 when the blob is stored; the HTTP status of a refused request;
  // -1 when no reply arrived once the retries were spent; -2 when the provider
  // is not initialised, or on any other failure (with a line "Error saving: ").
  int32_t SaveCell(uint64_t cellId, const unsigned char* data, uint64_t length) override;

  // Reads the cell's blob into buffer. The caller must supply a buffer at
  // least as large as the stored blob: its whole content is written there.
  // Returns the blob's size; -1 for an empty blob (nothing read); minus the
  // HTTP status of a refused request; -2 when the provider is not initialised,
  // no reply arrived, or on any other failure (with a line "Error loading: ").
  int64_t LoadCell(uint64_t cellId, unsigned char* buffer) override;

  // Seams for tests: a transport for the clients that saves and loads build
  // (nullptr: the default one) and a sleeper for the waits between their
  // retries (empty: real waits). The retry counts and delays stay as above.
  // Must be set before the first SaveCell or LoadCell.
  struct TestHooks {
    cloud::http::Transport* transport = nullptr;
    std::function<void(std::chrono::milliseconds)> sleeper;
  };
  void SetTestHooks(TestHooks hooks) { hooks_ = std::move(hooks); }

 private:
  std::string CellName(uint64_t cellId) const;
  cloud::azure::BlockBlobClient MakeBlobClient(cloud::azure::BlobClientOptions options,
                                               const std::string& name) const;

  bool initialized_ = false;
  std::string organization_;
  std::string project_;
  std::string instance_;
  std::string dbName_;
  std::string containerName_;
  std::string connectionString_;
  cloud::azure::BlobContainerClient containerClient_;
  TestHooks hooks_;
};

#endif  // TOOLS_CELL_UPLOADER_AZURE_STORAGE_PROVIDER_H_
