/*
 * Stores and fetches cells as block blobs in Azure Blob Storage and maps each outcome to an
 * integer code. Initialize builds the provider's container client and sets the flag that SaveCell
 * and LoadCell check. Each of those calls, though, builds its own block blob client through
 * MakeBlobClient, with its own retry options and any test hooks. SaveCell sends a payload of up to
 * kStagingThreshold bytes in one upload, and a larger one as blocks planned by PlanStagedBlocks
 * and committed at the end. LoadCell asks for the blob's size before downloading it.
 */
#include "tools/cell_uploader/azure_storage_provider.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <utility>

#include "cloud/base/terminal_text.h"

namespace azure_cells {

StagedPlan PlanStagedBlocks(std::uint64_t length) {
  StagedPlan plan;
  if (length == 0) return plan;
  // This is a ceiling division. For example, 10485760 bytes (10 MiB) give 3 blocks and last_length
  // 10485760 - 2 * 4194304 = 2097152, while 8388608 bytes give 2 blocks whose last one holds a
  // full 4194304, so the last block is never empty.
  const std::uint64_t count = (length + kBlockSize - 1) / kBlockSize;
  plan.last_length = length - (count - 1) * kBlockSize;
  plan.ids.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char text[32];
    // The six-digit padding keeps every id the same length for indices below 1000000.
    const int n = std::snprintf(text, sizeof text, "block%06zu", i);
    plan.ids.push_back(cloud::azure::Base64Encode(std::string(text, static_cast<std::size_t>(n))));
  }
  return plan;
}

cloud::azure::BlobClientOptions SaveClientOptions() {
  cloud::azure::BlobClientOptions options;
  options.Retry.MaxRetries = 5;
  options.Retry.RetryDelay = std::chrono::milliseconds(15000);
  options.Retry.MaxRetryDelay = std::chrono::milliseconds(60000);
  return options;
}

cloud::azure::BlobClientOptions LoadClientOptions() {
  cloud::azure::BlobClientOptions options;
  options.Retry.MaxRetries = 3;
  options.Retry.RetryDelay = std::chrono::milliseconds(5000);
  options.Retry.MaxRetryDelay = std::chrono::milliseconds(20000);
  return options;
}

cloud::azure::UploadBlockBlobFromOptions OneShotUploadOptions(std::uint64_t length) {
  cloud::azure::UploadBlockBlobFromOptions options;
  options.TransferOptions.Concurrency = 1;
  if (length > kBlockSize) options.TransferOptions.ChunkSize = static_cast<std::int64_t>(kBlockSize);
  return options;
}

}  // namespace azure_cells

namespace {

void WriteErrorLine(const char* prefix, const std::exception& error) {
  cloud::base::WriteEscapedLine(std::cerr, std::string(prefix) + error.what());
}

}  // namespace

CAzureBlobStorageProvider::CAzureBlobStorageProvider(const std::string& containerName,
                                                     const std::string& organization,
                                                     const std::string& project,
                                                     const std::string& instance,
                                                     const std::string& dbName,
                                                     const std::string& connectionString)
    : organization_(organization),
      project_(project),
      instance_(instance),
      dbName_(dbName),
      containerName_(containerName),
      connectionString_(connectionString),
      // A placeholder until Initialize builds the real one; it sends nothing.
      containerClient_(cloud::azure::BlobContainerClient::CreateFromConnectionString("", "")) {}

CAzureBlobStorageProvider::~CAzureBlobStorageProvider() = default;

// If the client cannot be built, the exception skips the assignment, so containerClient_ keeps its
// previous value and initialized_ goes false.
void CAzureBlobStorageProvider::Initialize() {
  try {
    containerClient_ =
        cloud::azure::BlobContainerClient::CreateFromConnectionString(connectionString_,
                                                                      containerName_);
    initialized_ = true;
  } catch (const std::exception& e) {
    WriteErrorLine("Error initializing Azure: ", e);
    initialized_ = false;
  }
}

// Leaves containerClient_ as it is and only clears the flag, so later saves and loads return -2
// before sending anything.
void CAzureBlobStorageProvider::Shutdown() { initialized_ = false; }

void CAzureBlobStorageProvider::SetDbName(std::string dbName) { dbName_ = std::move(dbName); }

std::string CAzureBlobStorageProvider::CellName(uint64_t cellId) const {
  return CellObjectName(organization_, project_, instance_, dbName_, cellId);
}

// A container client of the call's own, never the one held by the provider.
cloud::azure::BlockBlobClient CAzureBlobStorageProvider::MakeBlobClient(
    cloud::azure::BlobClientOptions options, const std::string& name) const {
  // options arrives by value, so setting the hooks here changes only this call's copy.
  if (hooks_.transport != nullptr) options.Transport = hooks_.transport;
  if (hooks_.sleeper) options.Retry.Sleeper = hooks_.sleeper;
  const auto container = cloud::azure::BlobContainerClient::CreateFromConnectionString(
      connectionString_, containerName_, options);
  return container.GetBlockBlobClient(name);
}

int32_t CAzureBlobStorageProvider::SaveCell(uint64_t cellId, const unsigned char* data,
                                            uint64_t length) {
  if (!initialized_) return -2;
  const std::string name = CellName(cellId);
  try {
    const cloud::azure::BlockBlobClient blob =
        MakeBlobClient(azure_cells::SaveClientOptions(), name);

    // A payload of exactly kStagingThreshold bytes still goes in one upload.
    if (length <= azure_cells::kStagingThreshold) {
      blob.UploadFrom(data, static_cast<std::size_t>(length),
                      azure_cells::OneShotUploadOptions(length));
      return 0;
    }

    // Staged upload: one block at a time, each read in place from the
    // caller's payload, then one commit of every id in index order.
    const azure_cells::StagedPlan plan = azure_cells::PlanStagedBlocks(length);
    for (std::size_t i = 0; i < plan.ids.size(); ++i) {
      // The body points into the caller's data. For example, block 2 of a 10 MiB payload starts at
      // offset 8388608 and is 2097152 bytes long.
      cloud::http::MemoryBody body(data + plan.Offset(i), static_cast<std::size_t>(plan.Length(i)));
      // A failing StageBlock throws, which skips the remaining blocks and the commit.
      blob.StageBlock(plan.ids[i], body);
    }
    blob.CommitBlockList(plan.ids);
    return 0;
  } catch (const cloud::azure::RequestFailedException& e) {
    // Status 0: no reply arrived at all, which must not read as a stored cell.
    return e.StatusCode != 0 ? e.StatusCode : -1;
  } catch (const std::exception& e) {
    WriteErrorLine("Error saving: ", e);
    return -2;
  }
}

int64_t CAzureBlobStorageProvider::LoadCell(uint64_t cellId, unsigned char* buffer) {
  if (!initialized_) return -2;
  const std::string name = CellName(cellId);
  try {
    const cloud::azure::BlockBlobClient blob =
        MakeBlobClient(azure_cells::LoadClientOptions(), name);

    const std::int64_t size = blob.GetProperties().BlobSize;
    // An empty or negative size returns -1 before any download request is sent.
    if (size <= 0) return -1;
    blob.DownloadTo(buffer, static_cast<std::size_t>(size));
    return size;
  } catch (const cloud::azure::RequestFailedException& e) {
    // A refused request comes back negated, so 404 becomes -404. Status 0, meaning no reply, is
    // reported with a line and -2, where SaveCell returns -1 instead.
    if (e.StatusCode != 0) return -static_cast<int64_t>(e.StatusCode);
    WriteErrorLine("Error loading: ", e);
    return -2;
  } catch (const std::exception& e) {
    WriteErrorLine("Error loading: ", e);
    return -2;
  }
}
