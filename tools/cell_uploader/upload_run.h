// One run of Quindle: uploads this run's swarm share of a cell database, one
// object per cell, with twenty upload threads.
#ifndef TOOLS_CELL_UPLOADER_UPLOAD_RUN_H_
#define TOOLS_CELL_UPLOADER_UPLOAD_RUN_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tools/cell_uploader/storage_provider.h"

// Which store `storage_provider` selected.
enum class StoreKind { kS3, kAzure };

// Creates the provider of a run from the settings in constructor order:
//   kS3:    aws_region, aws_bucket_name, Organization, Project, Instance,
//           dbName, aws_access_key_id, aws_secret_access_key, aws_bucket_url
//   kAzure: azure_container_name, Organization, Project, Instance, dbName,
//           azure_storage_connection_string
// Creating a provider performs no input or output. The program passes the
// factory of the real providers; tests pass their own.
using ProviderFactory = std::function<std::unique_ptr<IStorageProvider>(
    StoreKind kind, const std::vector<std::string>& settings)>;

struct UploadRunOptions {
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
  // The wait after each pass of the progress loop.
  std::chrono::milliseconds progressPeriod{1000};
  // How the progress loop waits for progressPeriod; empty means
  // std::this_thread::sleep_for. Tests step the loop pass by pass with it.
  std::function<void(std::chrono::milliseconds)> sleep;
};

constexpr int kUploadThreadCount = 20;

// Exit statuses of a run.
enum UploadRunStatus : int {
  kRunDone = 0,
  kRunFailed = 1,         // usage, swarm size 0, upload error, unreadable
                          // cells, or a failure of the run itself
  kRunDbNotOpened = 2,
  kRunUnknownProvider = 3,
  kRunEmptyDatabase = 33,
};

// The banner's build date, "Nov 25 2025" (a single-digit day is not padded:
// "Nov 5 2025"), from the compiler's __DATE__ text "Nov  5 2025".
std::string BuildDateFromCompilerDate(const char* compilerDate);

// The positions [start, end) of the index, in ascending id order, that member
// swarmIndex of a swarm of swarmSize runs uploads out of cellCount cells.
// Computed on unsigned 64-bit values with wrapping; the last member
// (swarmIndex == swarmSize - 1) takes the remainder. swarmSize must not be 0.
struct SwarmShare {
  uint64_t start;
  uint64_t end;
};
SwarmShare ComputeSwarmShare(uint64_t cellCount, int32_t swarmIndex,
                             int32_t swarmSize);

// The whole run, `main` of Quindle: argv[1] is the configuration file,
// argv[2] the swarm index, argv[3] the swarm size. Returns the exit status.
int RunUpload(int argc, char** argv, const ProviderFactory& makeProvider,
              const UploadRunOptions& options = UploadRunOptions());

#endif  // TOOLS_CELL_UPLOADER_UPLOAD_RUN_H_
