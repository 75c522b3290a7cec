// The S3 storage provider: stores each cell as one object of an S3 bucket
// (or of an S3-compatible service named by the bucket URL).
//
// Contract:
// - Construction copies the settings and does no input or output.
// - Initialize() installs the store layer's log system (level off, file
//   prefix "zorv_") and starts the layer; Shutdown() stops the layer, then
//   removes the log system. Both are called once per run by the run's thread.
// - SaveCell() builds its own key, body, credentials, configuration and
//   client for every call and returns 0 or a non-zero code (below).
// - LoadCell() is not supported: it returns 0 and leaves the buffer alone.
//
// Thread-safety: SaveCell() only reads the provider's fields, so any number
// of threads may call it at once. SetDbName(), Initialize() and Shutdown()
// must not overlap with a SaveCell().
#ifndef TOOLS_CELL_UPLOADER_S3_STORAGE_PROVIDER_H_
#define TOOLS_CELL_UPLOADER_S3_STORAGE_PROVIDER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "cloud/http/http.h"
#include "cloud/s3/s3_client.h"
#include "tools/cell_uploader/storage_provider.h"

namespace s3_cells {

// SaveCell's result when the cell object name does not fit the key buffer
// (more than kCellKeyBufferSize - 1 characters). Nothing is sent for such a cell.
constexpr int kKeyTooLong = -2;

// The client configuration of one SaveCell: the region, then the bucket URL
// rules, compared case-sensitively at the start of bucket_url:
//   ""            virtual-host addressing, the region's endpoint, default scheme
//   "http://X"    path style, endpoint override X, HTTP
//   "https://X"   path style, endpoint override X, HTTPS
//   anything else path style, no endpoint override, default scheme
// Everything else keeps the store layer's defaults.
cloud::s3::ClientConfiguration MakeClientConfiguration(const std::string& region,
                                                       const std::string& bucket_url);

// How SaveCell repeats a PutObject that failed in a retryable way: after a
// fixed wait, as long as neither bound is reached. The last repetition can
// start up to budget + wait after the first, and one PutObject is bounded as
// cloud/s3/s3_client.h states (about 111 s with the layer's defaults), so
// SaveCell ends with its last failure's code within 20 s + 1 s + 111 s,
// about 2 min 12 s: an endpoint that refuses connections within about 11 s,
// one that cannot be reached within about 27 s, one that accepts and never
// answers within about 96 s (its first PutObject).
struct RepeatPolicy {
  std::chrono::milliseconds wait{1000};
  int max_repetitions = 10;          // sends after the first one
  std::chrono::seconds budget{20};   // no repetition starts after this much time
};

using Sleeper = std::function<void(std::chrono::milliseconds)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Calls put until it succeeds (0), fails in a way that is not retryable (its
// response code), or a bound of policy is reached (the last response code).
// sleeper and now default to the real ones when empty.
int PutWithRepeats(const std::function<cloud::s3::Outcome<cloud::s3::PutObjectResult>()>& put,
                   const RepeatPolicy& policy, const Sleeper& sleeper = {},
                   const Clock& now = {});

}  // namespace s3_cells

class CS3StorageProvider : public IStorageProvider {
 public:
  CS3StorageProvider(const std::string& region, const std::string& bucketName,
                     const std::string& organization, const std::string& project,
                     const std::string& instance, const std::string& dbName,
                     const std::string& accessKeyId, const std::string& secretAccessKey,
                     const std::string& bucketUrl);
  // Releases the settings; does not stop the store layer.
  ~CS3StorageProvider() override;

  void Initialize() override;
  void Shutdown() override;
  void SetDbName(std::string dbName) override;

  // Stores length bytes at data as the cell's object (the body holds a copy,
  // so data is free again once the call returns). Returns 0 when stored; the
  // HTTP status of a refused request; -1 when no reply arrived; the last
  // failure's code when a retryable failure outlasts the repeat bounds;
  // s3_cells::kKeyTooLong when the object name exceeds 259 characters.
  int32_t SaveCell(uint64_t cellId, const unsigned char* data, uint64_t length) override;
  // Not supported by this provider: returns 0, the buffer is untouched.
  int64_t LoadCell(uint64_t cellId, unsigned char* buffer) override;

  // Seams for tests: a transport for the clients SaveCell builds (nullptr:
  // the default one) and a sleeper for the wait between repetitions (empty:
  // a real sleep). Must be set before the first SaveCell.
  struct TestHooks {
    cloud::http::Transport* transport = nullptr;
    s3_cells::Sleeper sleeper;
  };
  void SetTestHooks(TestHooks hooks) { hooks_ = std::move(hooks); }

 private:
  // Constant after construction (dbName_ aside, see SetDbName).
  cloud::s3::SDKOptions options_;
  std::string region_;
  std::string bucketName_;
  std::string organization_;
  std::string project_;
  std::string instance_;
  std::string dbName_;
  std::string accessKeyId_;
  std::string secretAccessKey_;
  std::string bucketUrl_;
  TestHooks hooks_;
};

#endif  // TOOLS_CELL_UPLOADER_S3_STORAGE_PROVIDER_H_
