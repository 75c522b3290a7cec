// Azure Blob Storage client over the shared HTTP transport, authorized with
// Shared Key (or a SAS token from the connection string).
//
// Contract:
// - Creating a client sends no request. A connection string that cannot be
//   used throws std::invalid_argument whose text never shows the key (the
//   accepted keys are listed in connection_string.h). An entirely empty
//   connection string is accepted and gives a placeholder client whose every
//   request throws std::invalid_argument; so does a request with an empty
//   container or blob name.
// - Requests carry x-ms-version 2025-07-05 and a fresh x-ms-date and
//   signature on every attempt. With an AccountKey they are signed with
//   Shared Key; without one the connection string's SAS is appended to the URL.
// - A request that still fails once the retry policy is spent throws
//   RequestFailedException (a std::runtime_error) carrying the HTTP status,
//   reason phrase, the service's error code and message. Its text is one line:
//     "<status> <reason>[ (<ErrorCode>)][: <first line of Message>]"
//   e.g. "404 The specified container does not exist. (ContainerNotFound)";
//   the Message part only when it differs from the reason. With no reply at
//   all the status is 0 and the text is
//     "0 No reply from <scheme://host:port>: <why>"
//   (connection refused, timeout, ...), and "0 Unusable reply from ..." for
//   a reply the transport refused. See request_failed.h.
// - Retried: statuses 408, 500, 502, 503, 504 and requests that got no reply
//   (but for a certificate that fails verification, an unusable CA file or
//   a reply too large to keep), up to RetryOptions::MaxRetries times,
//   waiting as retry.h describes.
// - Time: every attempt is bounded by BlobClientOptions::ConnectTimeout,
//   StallTimeout and MinBytesPerSecond (cloud/http/http.h): a server that
//   accepts and never answers, or trickles below the floor, fails the
//   attempt as a timeout, which is retried. The rate is averaged over up to
//   five seconds, so an attempt may run that much past its bound. One
//   request therefore ends within
//     (1 + MaxRetries) * (ConnectTimeout + StallTimeout + 5 s) + waits,
//   the waits being at most 1.3 * RetryDelay * (2^MaxRetries - 1) (each at
//   most MaxRetryDelay), or MaxRetries * MaxRetryDelay when the server asks
//   for long waits. With the defaults: 4 * (10 s + 30 s + 5 s) + 7.3 s, about
//   3 min 7 s (a server that sends nothing at all: about 2 min 11 s), and at
//   most 4 * 45 s + 3 * 60 s = 6 min when it asks to wait. A download's first
//   failed range stops it (no further range starts), so a download that
//   stalls ends within two such bounds after its last honest byte. A reply
//   that keeps above the floor is never cut off, so large blobs on slow but
//   honest links go on. An upload's body counts as still draining at the
//   floor once it was handed over (http.h), so an upload request of n bytes
//   (a Put Blob, or one Put Block) to a server that takes the body and never
//   answers ends within
//     (1 + MaxRetries) * (ConnectTimeout + 2 * n / MinBytesPerSecond
//                         + 2 * StallTimeout + 2 s) + waits
//   (the first n / MinBytesPerSecond + StallTimeout for a server that reads
//   the body at the floor); 1 MiB with the defaults: about 4 * 18 min when
//   the kernel takes the body at once, at most 4 * 36 min.
// - Memory: a body kept in memory (a listing, an upload's reply) past 8 MiB
//   fails the request with status 0, "0 Unusable reply from ...: the reply
//   body is larger than the 8388608 bytes kept in memory", not retried; of an
//   error body only the first 64 KiB are read.
// - A download is complete only with every byte: each reply must be the
//   range asked for (a 206 whose Content-Range matches it, or for the first
//   request a 200 with a Content-Length, from a server that ignores ranges),
//   hold exactly as many bytes as it declared, and claim a blob no larger
//   than a blob can be (kMaxBlobSize, transfer_plan.h). Anything else throws
//   std::runtime_error "reply for blob '<name>' ..." (not retried), and the
//   download leaves no file behind (DownloadTo) or says it failed.
//   GetProperties refuses a size above kMaxBlobSize the same way.
// - Local failures (a file that cannot be read or written, a blob larger than
//   the caller's buffer) throw std::runtime_error naming the file or blob;
//   they are not retried.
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
  // The bounds of every attempt (cloud/http/http.h), the transport's own
  // defaults: connect within ConnectTimeout, then keep moving at least
  // MinBytesPerSecond or fail as a timeout after StallTimeout.
  std::chrono::milliseconds ConnectTimeout{10000};
  std::chrono::seconds StallTimeout{30};
  long MinBytesPerSecond = 1024;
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

// ---- listing pages ---------------------------------------------------------
//
// A List Blobs page is kept in memory whole (http::kDefaultMaxMemoryBody,
// 8 MiB), so every page asks for at most kListPageSize blobs (maxresults),
// few enough that the largest page an honest service can send for it fits
// with room. Without maxresults the service sends up to 5,000 blobs a page,
// which passes 8 MiB as soon as names average about 1 KB.
//
// The worst blob of a page, in bytes of the reply (no metadata, tags, copy,
// snapshot or version data is asked for, so none is listed):
// - its name: at most 1,024 characters. Escaped at worst it is 9 bytes a
//   character: a 3-byte UTF-8 character percent-encoded in an
//   Encoded="true" name is 9 bytes, as a character reference at most 8,
//   "&quot;" 6; so 9,216 bytes, and 28 for <Name Encoded="true"></Name>;
// - <Blob></Blob> and <Properties></Properties>: 38 bytes;
// - the properties the service writes itself, each at most 100 bytes with
//   its tags (dates, Etag, Content-Length, Content-MD5, Content-CRC64, blob
//   type, tiers and their times, lease state, encryption, sequence number,
//   retention, immutability and legal hold, tag count, sealing, owner,
//   group and permissions): about 35 of them, 4,096 bytes;
// - the five set by whoever wrote the blob (Content-Type, Content-Encoding,
//   Content-Language, Content-Disposition, Cache-Control): 8,192 bytes in
//   all after escaping, far beyond what uploads set (brunvik and Quindle set
//   none of them).
// And once per page: the root's attributes, Prefix and Marker (each at most
// a name, escaped), MaxResults and NextMarker: 65,536 bytes.
constexpr std::int64_t kListWorstBlobBytes = 28 + 9216 + 38 + 4096 + 8192;  // 21,570
constexpr std::int64_t kListWorstEnvelopeBytes = 65536;
constexpr int kListPageSize = 200;
// 200 * 21,570 + 65,536 = 4,379,536 bytes: 52 % of the 8 MiB cap.
constexpr std::int64_t kListWorstPageBytes = kListPageSize * kListWorstBlobBytes + kListWorstEnvelopeBytes;
static_assert(kListWorstPageBytes * 10 <= http::kDefaultMaxMemoryBody * 6,
              "the worst listing page must fit the in-memory cap with room");

struct ListBlobsOptions {
  std::string Prefix;
  std::string ContinuationToken;  // empty: the first page
  // 1..kListPageSize: at most that many blobs a page; 0 or more than
  // kListPageSize: kListPageSize.
  int PageSizeHint = 0;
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
  // Up to SingleUploadThreshold (at most 5000 MiB): one Put Blob. Above it:
  // Put Block of ChunkSize pieces by up to Concurrency threads, then one Put
  // Block List; on the first failure no further block is sent and nothing is
  // committed. Files are streamed, never read whole; memory is sent in place.
  // A file that cannot be opened, or is not a regular file, throws
  // std::runtime_error before any request. (The file transfers are POSIX
  // only: the Windows build has the memory transfers.)
#ifndef _WIN32
  void UploadFrom(const std::string& file_path,
                  const UploadBlockBlobFromOptions& options = {}) const;
#endif
  void UploadFrom(const std::uint8_t* data, std::size_t size,
                  const UploadBlockBlobFromOptions& options = {}) const;
  // body is read in place; nothing is copied.
  void StageBlock(const std::string& block_id_base64, http::BodySource& body) const;
  void CommitBlockList(const std::vector<std::string>& block_ids_base64) const;
  // A first ranged request of InitialChunkSize, then ChunkSize ranges, up to
  // Concurrency at a time, each written at its offset as it arrives (never
  // the whole blob in memory) and bound to the first reply's ETag, so a blob
  // that changes meanwhile fails with 412. The bytes go to a temporary file
  // beside file_path, created like any new file (0666 less the umask), which
  // is renamed into place once every byte arrived: an existing file (or a
  // symbolic link) of that name is replaced only then, and a failed download
  // leaves no file behind. A file_path that is a folder throws before any
  // request. The parent folder is opened once by name and the rest works
  // inside it, as the overload below does.
#ifndef _WIN32
  void DownloadTo(const std::string& file_path, const DownloadBlobToOptions& options = {}) const;
  // The same download into the file file_name of the open folder dir_fd
  // (POSIX): the temporary file is created in that folder with O_EXCL and
  // O_NOFOLLOW and renamed over file_name with renameat, so nothing is
  // resolved by path and a folder swapped for a link after dir_fd was opened
  // cannot redirect the write. file_name must be one component (not empty,
  // no '/', not "." or ".."), else std::invalid_argument before any request.
  // A file_name that names a folder (or a link to one) throws
  // std::runtime_error before any request; on failure the temporary file is
  // removed. dir_fd stays open and owned by the caller. Error texts name
  // shown_path when it is not empty, file_name otherwise.
  void DownloadTo(int dir_fd, const std::string& file_name, const DownloadBlobToOptions& options = {},
                  const std::string& shown_path = std::string()) const;
  // The same ranged download into the caller's open file fd (POSIX), each
  // range written with pwrite at its offset. Naming, creating, renaming and
  // removing the file are the caller's: give it an empty file, and on a
  // failure (an exception) discard it, since it then holds part of the blob.
  // Returns the blob's size, the number of bytes written. fd stays open and
  // owned by the caller. Error texts name shown_path when it is not empty,
  // the blob otherwise.
  std::int64_t DownloadToOpenFile(int fd, const DownloadBlobToOptions& options = {},
                                  const std::string& shown_path = std::string()) const;
#endif
  // Returns the number of bytes written; throws std::runtime_error when the
  // blob holds more than size bytes.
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
