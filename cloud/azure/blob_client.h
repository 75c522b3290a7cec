// Azure Blob Storage client over the shared HTTP transport, authorized with
// Shared Key (or a SAS token from the connection string).
//
// Contract:
// - Creating a client sends no request. A connection string that cannot be
//   used throws std::invalid_argument whose text never shows the key.
// - A request that still fails once the retry policy is spent throws
//   RequestFailedException (a std::runtime_error) carrying the HTTP status,
//   reason phrase, the service's error code and message; its text starts with
//   the status and the reason. With no reply at all, the status is 0 and the
//   text says why (connection refused, timeout).
// - Clients are cheap to copy and safe to use from several threads at once.
// - Secrets never appear in an exception text or a log line.
#ifndef CLOUD_AZURE_BLOB_CLIENT_H_
#define CLOUD_AZURE_BLOB_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cloud/http/http.h"

namespace cloud {
namespace azure {

class RequestFailedException : public std::runtime_error {
 public:
  RequestFailedException(int status, std::string reason, std::string error_code,
                         std::string message);
  int StatusCode;            // 0 when no reply arrived
  std::string ReasonPhrase;
  std::string ErrorCode;     // e.g. "ContainerNotFound"
  std::string Message;       // the service's message, or why no reply came
};

std::string Base64Encode(const std::vector<std::uint8_t>& data);
std::string Base64Encode(const std::string& data);
// Throws std::invalid_argument on text that is not standard Base64.
std::vector<std::uint8_t> Base64Decode(const std::string& text);

// ---- options ---------------------------------------------------------------

struct RetryOptions {
  int MaxRetries = 3;
  std::chrono::milliseconds RetryDelay{800};
  std::chrono::milliseconds MaxRetryDelay{60000};
  // Injected so tests record delays instead of sleeping.
  std::function<void(std::chrono::milliseconds)> Sleeper;
};

struct BlobClientOptions {
  RetryOptions Retry;
  http::Transport* Transport = nullptr;  // nullptr: http::DefaultTransport()
  std::string CaFile;                    // empty: the system CA store
};

struct UploadBlockBlobFromOptions {
  struct {
    std::int64_t SingleUploadThreshold = 256LL * 1024 * 1024;
    std::int64_t ChunkSize = 0;  // 0: chosen by the client (4 MiB, larger for huge files)
    int Concurrency = 5;
  } TransferOptions;
};

struct DownloadBlobToOptions {
  struct {
    std::int64_t InitialChunkSize = 256LL * 1024 * 1024;
    std::int64_t ChunkSize = 4LL * 1024 * 1024;
    int Concurrency = 5;
  } TransferOptions;
};

struct ListBlobsOptions {
  std::string Prefix;
  std::string ContinuationToken;  // empty: the first page
  int PageSizeHint = 0;           // 0: the service default (5000)
};

struct BlobItem {
  std::string Name;
  std::int64_t BlobSize = 0;
};

struct ListBlobsPagedResponse {
  std::vector<BlobItem> Blobs;
  std::string NextPageToken;  // empty: no further page
};

struct BlobProperties {
  std::int64_t BlobSize = 0;
};

// ---- clients ---------------------------------------------------------------

struct AccountInfo;  // parsed connection string; defined in the implementation

class BlockBlobClient {
 public:
  void UploadFrom(const std::string& file_path,
                  const UploadBlockBlobFromOptions& options = {}) const;
  void UploadFrom(const std::uint8_t* data, std::size_t size,
                  const UploadBlockBlobFromOptions& options = {}) const;
  // body is read in place; nothing is copied.
  void StageBlock(const std::string& block_id_base64, http::BodySource& body) const;
  void CommitBlockList(const std::vector<std::string>& block_ids_base64) const;
  // Writes to a temporary file beside file_path and renames it into place
  // once every byte arrived; a failed download leaves no file behind.
  void DownloadTo(const std::string& file_path, const DownloadBlobToOptions& options = {}) const;
  // Returns the number of bytes written; throws when the blob exceeds size.
  std::int64_t DownloadTo(std::uint8_t* buffer, std::size_t size,
                          const DownloadBlobToOptions& options = {}) const;
  BlobProperties GetProperties() const;

  const std::string& Name() const { return name_; }

 private:
  friend class BlobContainerClient;
  BlockBlobClient(std::shared_ptr<const AccountInfo> account, BlobClientOptions options,
                  std::string container, std::string name);
  std::shared_ptr<const AccountInfo> account_;
  BlobClientOptions options_;
  std::string container_;
  std::string name_;
};

class BlobContainerClient {
 public:
  static BlobContainerClient CreateFromConnectionString(const std::string& connection_string,
                                                        const std::string& container_name,
                                                        const BlobClientOptions& options = {});
  BlockBlobClient GetBlockBlobClient(const std::string& blob_name) const;
  ListBlobsPagedResponse ListBlobs(const ListBlobsOptions& options = {}) const;

  const std::string& ContainerName() const { return container_; }

 private:
  BlobContainerClient(std::shared_ptr<const AccountInfo> account, BlobClientOptions options,
                      std::string container);
  std::shared_ptr<const AccountInfo> account_;
  BlobClientOptions options_;
  std::string container_;
};

}  // namespace azure
}  // namespace cloud

#endif  // CLOUD_AZURE_BLOB_CLIENT_H_
