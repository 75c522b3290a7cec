// Blob service operations: request building, signing and the retry loop
// (Send), uploads in one Put Blob or in blocks, and ranged downloads.
#include "cloud/azure/blob_client.h"

// File transfers work on POSIX descriptors and serve brunvik, a Linux
// program; the Windows build (for Quindle) has the memory transfers only.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cloud/azure/blob_url.h"
#include "cloud/azure/blob_xml.h"
#include "cloud/azure/connection_string.h"
#include "cloud/azure/request_failed.h"
#include "cloud/azure/retry.h"
#include "cloud/azure/shared_key.h"
#include "cloud/azure/transfer_plan.h"

namespace cloud {
namespace azure {
namespace {

// Accepted by the service and by the storage emulator (Azurite 3.35 and later).
const char kApiVersion[] = "2025-07-05";

#ifndef _WIN32
std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }
#endif  // !_WIN32

// A response sink that starts over for every attempt and says why it refused
// a write (not retried). Send points `reply` at the reply being received:
// the transport fills in its status and headers before the first byte of
// the body reaches the sink, so a sink can look at them on its first write.
class AttemptSink : public http::BodySink {
 public:
  virtual void Reset() = 0;
  std::string error;
  const http::Response* reply = nullptr;
};

struct Call {
  const char* method = "GET";
  std::string path;  // encoded, from the origin on
  QueryParams query;
  http::Headers headers;
  http::BodySource* body = nullptr;
  std::string body_error;  // text for a body that failed to read
  AttemptSink* sink = nullptr;
};

bool IsSuccess(long status) { return status >= 200 && status < 300; }

// Sends `call` under the retry policy. Returns the final reply whatever its
// status; throws RequestFailedException (status 0) when no reply came, and
// std::runtime_error for a local failure (body unreadable, sink refused).
http::Response Send(const AccountInfo& account, const BlobClientOptions& options, Call& call) {
  if (account.placeholder) {
    throw std::invalid_argument("Azure client has no connection string: it cannot send requests");
  }
  http::Transport& transport = options.Transport ? *options.Transport : http::DefaultTransport();
  std::string query = BuildQuery(call.query);
  if (account.key.empty() && !account.sas.empty()) query += (query.empty() ? "" : "&") + account.sas;
  const std::string url = account.origin + call.path + (query.empty() ? "" : "?" + query);
  const std::int64_t content_length = call.body ? call.body->Size() : -1;
  const std::string resource =
      account.key.empty() ? std::string() : CanonicalizedResource(account.account_name, call.path, call.query);

  http::Response response;
  http::TransportError error;
  const bool replied = RunWithRetries(
      options.Retry,
      [&](http::Response* r, http::TransportError* e) {
        if (call.body && !call.body->Rewind()) throw std::runtime_error(call.body_error);
        if (call.sink) {
          call.sink->Reset();
          call.sink->reply = r;
        }
        http::Request request;
        request.method = call.method;
        request.url = url;
        request.headers = call.headers;
        request.headers.emplace_back("x-ms-date", HttpDate(std::time(nullptr)));
        request.headers.emplace_back("x-ms-version", kApiVersion);
        if (!account.key.empty()) {
          const std::string sts = StringToSign(request.method, request.headers, content_length, resource);
          request.headers.emplace_back(
              "Authorization", "SharedKey " + account.account_name + ":" + SharedKeySignature(account.key, sts));
        }
        request.body = call.body;
        request.sink = call.sink;
        request.ca_file = options.CaFile;
        request.connect_timeout_ms = static_cast<long>(options.ConnectTimeout.count());
        request.stall_timeout_s = static_cast<long>(options.StallTimeout.count());
        request.min_bytes_per_second = options.MinBytesPerSecond;
        const bool ok = transport.Perform(request, r, e);
        if (!ok && call.sink && !call.sink->error.empty()) throw std::runtime_error(call.sink->error);
        if (!ok && call.body && call.body->Failed()) throw std::runtime_error(call.body_error);
        return ok;
      },
      &response, &error);
  if (!replied) throw RequestFailedNoReply(error, account.origin);
  return response;
}

http::Response SendExpectingSuccess(const AccountInfo& account, const BlobClientOptions& options, Call& call) {
  http::Response response = Send(account, options, call);
  if (!IsSuccess(response.status)) throw RequestFailedFromResponse(response);
  return response;
}

std::string ContainerPath(const AccountInfo& account, const std::string& container) {
  if (container.empty()) throw std::invalid_argument("Azure container name is empty");
  return account.base_path + "/" + EncodeQueryValue(container);
}

// Runs task(index) for every index in [0, count) on `workers`
// threads (on the calling thread alone when there is one), each worker taking
// the next index in turn. After the first exception no new index is taken;
// it is rethrown once every worker has stopped.
void ForEachIndex(int workers, std::int64_t count, const std::function<void(std::int64_t)>& task) {
  if (count <= 0) return;
  workers = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(workers, count)));
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first_error;
  std::mutex error_mu;
  auto run = [&] {
    while (!failed.load()) {
      const std::int64_t index = next.fetch_add(1);
      if (index >= count) return;
      try {
        task(index);
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mu);
        if (!first_error) first_error = std::current_exception();
        failed.store(true);
        return;
      }
    }
  };
  if (workers == 1) {
    run();
  } else {
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (int w = 0; w < workers; ++w) threads.emplace_back(run);
    for (auto& t : threads) t.join();
  }
  if (first_error) std::rethrow_exception(first_error);
}

#ifndef _WIN32
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opened without blocking, so a named pipe or a device is refused at once
// instead of holding the open until a writer appears.
FilePtr OpenForReading(const std::string& path, struct stat* st) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open '" + path + "' for reading: " + ErrnoText(errno));
  if (fstat(fd, st) != 0) {
    const int err = errno;
    close(fd);
    throw std::runtime_error("cannot read '" + path + "': " + ErrnoText(err));
  }
  if (!S_ISREG(st->st_mode)) {
    close(fd);
    if (S_ISDIR(st->st_mode)) throw std::runtime_error("cannot upload '" + path + "': it is a folder");
    throw std::runtime_error("cannot upload '" + path + "': not a regular file");
  }
  FilePtr file(fdopen(fd, "rb"));
  if (!file) {
    const int err = errno;
    close(fd);
    throw std::runtime_error("cannot open '" + path + "' for reading: " + ErrnoText(err));
  }
  return file;
}
#endif  // !_WIN32

// Where downloaded bytes go; Write is called from several threads at once
// for disjoint ranges.
class RangeTarget {
 public:
  virtual ~RangeTarget() = default;
  // Returns an empty string on success, else why the bytes could not be kept.
  virtual std::string Write(std::int64_t offset, const char* data, std::size_t n) = 0;
};

#ifndef _WIN32
class FileTarget : public RangeTarget {
 public:
  FileTarget(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  std::string Write(std::int64_t offset, const char* data, std::size_t n) override {
    while (n > 0) {
      const ssize_t w = pwrite(fd_, data, n, static_cast<off_t>(offset));
      if (w < 0) {
        if (errno == EINTR) continue;
        return "cannot write '" + path_ + "': " + ErrnoText(errno);
      }
      data += w;
      n -= static_cast<std::size_t>(w);
      offset += w;
    }
    return "";
  }

 private:
  int fd_;
  std::string path_;
};
#endif  // !_WIN32

class MemoryTarget : public RangeTarget {
 public:
  MemoryTarget(std::uint8_t* buffer, std::size_t size, std::string blob)
      : buffer_(buffer), size_(size), blob_(std::move(blob)) {}
  std::string Write(std::int64_t offset, const char* data, std::size_t n) override {
    if (offset < 0 || static_cast<std::uint64_t>(offset) > size_ || n > size_ - static_cast<std::size_t>(offset)) {
      return "blob '" + blob_ + "' is larger than the buffer of " + std::to_string(size_) + " bytes";
    }
    std::memcpy(buffer_ + offset, data, n);
    return "";
  }

 private:
  std::uint8_t* buffer_;
  std::size_t size_;
  std::string blob_;
};

std::string RangeHeader(std::int64_t offset, std::int64_t length) {
  return "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1);
}

// The range one request of a download asks for. The first request asks for
// [0, length) and does not know the blob's size yet (total -1); every later
// one asks for its piece of a blob of the size the first reply told.
struct RangeAsked {
  std::int64_t offset = 0;
  std::int64_t length = 0;
  std::int64_t total = -1;
};

// Reads the head of a reply to a ranged GET and says what its body must be:
// *body_length bytes, of a blob of *total bytes. Returns "" when the reply
// is the range asked for, else why not. The first request takes a 206 for a
// range from 0 that ends within the one asked for, or a 200 with a
// Content-Length (the whole blob, from a server that ignores ranges); a
// later request takes only a 206 for exactly its range of a blob of the size
// the first reply told. Every number is checked before it is used.
std::string CheckRangeHead(const http::Response& reply, const RangeAsked& asked, const std::string& blob,
                           std::int64_t* body_length, std::int64_t* total) {
  const std::string about = "reply for blob '" + blob + "'";
  const std::string status = "HTTP " + std::to_string(reply.status);
  const bool first = asked.total < 0;
  if (reply.status == 200 && first) {
    const std::string* length = http::FindHeader(reply.headers, "Content-Length");
    if (length == nullptr) return about + " declares no length (" + status + " without Content-Length)";
    if (!ParseByteCount(*length, total)) return about + " has an unreadable Content-Length";
    *body_length = *total;
  } else if (reply.status == 206) {
    const std::string* range = http::FindHeader(reply.headers, "Content-Range");
    std::int64_t range_first = 0, range_last = 0;
    if (range == nullptr || !http::ParseContentRange(*range, &range_first, &range_last, total)) {
      return about + " has no valid Content-Range (" + status + ")";
    }
    const std::int64_t asked_last = asked.offset + asked.length - 1;
    const bool matches = first ? range_first == 0 && range_last <= asked_last
                               : range_first == asked.offset && range_last == asked_last && *total == asked.total;
    if (!matches) {
      return about + " holds \"" + *range + "\", not the range asked for (" + RangeHeader(asked.offset, asked.length) +
             (first ? "" : " of " + std::to_string(asked.total)) + ")";
    }
    *body_length = range_last - range_first + 1;
  } else {
    return about + " is " + status + ", not the range asked for";
  }
  if (*total > kMaxBlobSize) {
    return about + " claims a blob of " + std::to_string(*total) + " bytes, more than a blob can hold (" +
           std::to_string(kMaxBlobSize) + ")";
  }
  return "";
}

// Writes the body of one reply to a ranged GET at its place in the target,
// once its head (looked at on the first byte) says it is the range asked
// for, and never more bytes than that head declared.
class RangeSink : public AttemptSink {
 public:
  RangeSink(RangeTarget* target, RangeAsked asked, std::string blob)
      : target_(target), asked_(asked), blob_(std::move(blob)) {}
  void Reset() override {
    received_ = 0;
    checked_ = false;
    error.clear();
  }
  bool Write(const char* data, std::size_t n) override {
    if (!checked_) {
      if (reply == nullptr) {
        error = "reply for blob '" + blob_ + "' arrived without its head";
        return false;
      }
      error = CheckRangeHead(*reply, asked_, blob_, &body_length_, &total_);
      if (!error.empty()) return false;
      checked_ = true;
    }
    if (static_cast<std::int64_t>(n) > body_length_ - received_) {
      error = "reply for blob '" + blob_ + "' is longer than it declared (" + std::to_string(body_length_) + " bytes)";
      return false;
    }
    error = target_->Write(asked_.offset + received_, data, n);
    if (!error.empty()) return false;
    received_ += static_cast<std::int64_t>(n);
    return true;
  }
  // Once the reply (a 2xx) is in: checks its head if no byte came, and that
  // the body held every byte the head declared. Throws std::runtime_error.
  void Finish(const http::Response& response) {
    if (!checked_) {
      const std::string why = CheckRangeHead(response, asked_, blob_, &body_length_, &total_);
      if (!why.empty()) throw std::runtime_error(why);
      checked_ = true;
    }
    if (received_ != body_length_) {
      throw std::runtime_error("reply for blob '" + blob_ + "' holds " + std::to_string(received_) +
                               " bytes where it declared " + std::to_string(body_length_) +
                               ": it does not hold the range asked for");
    }
  }
  std::int64_t received() const { return received_; }
  std::int64_t total() const { return total_; }

 private:
  RangeTarget* target_;
  RangeAsked asked_;
  std::string blob_;
  std::int64_t received_ = 0;
  bool checked_ = false;
  std::int64_t body_length_ = 0;
  std::int64_t total_ = -1;
};

#ifndef _WIN32
// A name for a temporary file beside the file `name`, unique enough to be
// created with O_EXCL on the first try.
std::string TemporaryNameFor(const std::string& name) {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::string base = name;
  if (base.size() > 200) base.resize(200);  // room for the suffix within NAME_MAX
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%012llx.part",
                static_cast<unsigned long long>(engine() & 0xFFFFFFFFFFFFULL));
  return "." + base + suffix;
}
#endif  // !_WIN32

}  // namespace

// ---- clients ---------------------------------------------------------------

BlobContainerClient::BlobContainerClient(std::shared_ptr<const AccountInfo> account, BlobClientOptions options,
                                         std::string container)
    : account_(std::move(account)), options_(std::move(options)), container_(std::move(container)) {}

BlobContainerClient BlobContainerClient::CreateFromConnectionString(const std::string& connection_string,
                                                                    const std::string& container_name,
                                                                    const BlobClientOptions& options) {
  return BlobContainerClient(std::make_shared<const AccountInfo>(ParseConnectionString(connection_string)),
                             options, container_name);
}

BlockBlobClient BlobContainerClient::GetBlockBlobClient(const std::string& blob_name) const {
  return BlockBlobClient(account_, options_, container_, blob_name);
}

ListBlobsPagedResponse BlobContainerClient::ListBlobs(const ListBlobsOptions& options) const {
  Call call;
  call.path = ContainerPath(*account_, container_);
  call.query = {{"restype", "container"}, {"comp", "list"}};
  if (!options.Prefix.empty()) call.query.emplace_back("prefix", options.Prefix);
  if (!options.ContinuationToken.empty()) call.query.emplace_back("marker", options.ContinuationToken);
  // Always asked for: the service's own default (5,000) can pass the
  // in-memory cap (see kListPageSize).
  const int page_size =
      options.PageSizeHint > 0 && options.PageSizeHint < kListPageSize ? options.PageSizeHint : kListPageSize;
  call.query.emplace_back("maxresults", std::to_string(page_size));
  const http::Response response = SendExpectingSuccess(*account_, options_, call);
  ListBlobsPagedResponse page;
  if (!ParseListBlobs(response.body, &page)) {
    throw std::runtime_error("the listing of container '" + container_ + "' is not a blob list");
  }
  return page;
}

BlockBlobClient::BlockBlobClient(std::shared_ptr<const AccountInfo> account, BlobClientOptions options,
                                 std::string container, std::string name)
    : account_(std::move(account)),
      options_(std::move(options)),
      container_(std::move(container)),
      name_(std::move(name)) {}

namespace {

std::string BlobPath(const AccountInfo& account, const std::string& container, const std::string& name) {
  if (name.empty()) throw std::invalid_argument("Azure blob name is empty");
  return ContainerPath(account, container) + "/" + EncodeBlobPath(name);
}

void PutBlob(const AccountInfo& account, const BlobClientOptions& options, const std::string& path,
             http::BodySource& body, const std::string& body_error) {
  Call call;
  call.method = "PUT";
  call.path = path;
  call.headers = {{"x-ms-blob-type", "BlockBlob"}};
  call.body = &body;
  call.body_error = body_error;
  SendExpectingSuccess(account, options, call);
}

void PutBlock(const AccountInfo& account, const BlobClientOptions& options, const std::string& path,
              const std::string& block_id, http::BodySource& body, const std::string& body_error) {
  Call call;
  call.method = "PUT";
  call.path = path;
  call.query = {{"comp", "block"}, {"blockid", block_id}};
  call.body = &body;
  call.body_error = body_error;
  SendExpectingSuccess(account, options, call);
}

void PutBlockList(const AccountInfo& account, const BlobClientOptions& options, const std::string& path,
                  const std::vector<std::string>& block_ids) {
  const std::string xml = BlockListXml(block_ids);
  http::MemoryBody body(xml.data(), xml.size());
  Call call;
  call.method = "PUT";
  call.path = path;
  call.query = {{"comp", "blocklist"}};
  call.headers = {{"Content-Type", "application/xml; charset=UTF-8"}};
  call.body = &body;
  call.body_error = "cannot resend the block list";
  SendExpectingSuccess(account, options, call);
}

struct UploadPlan {
  bool single = true;
  std::int64_t chunk = 0;
  std::int64_t blocks = 0;
  int workers = 1;
};

UploadPlan PlanUpload(std::int64_t size, const UploadBlockBlobFromOptions& options) {
  UploadPlan plan;
  const std::int64_t threshold =
      std::min(std::max<std::int64_t>(options.TransferOptions.SingleUploadThreshold, 0), kMaxSingleUploadSize);
  if (size <= threshold) return plan;
  plan.single = false;
  plan.chunk = UploadChunkSize(size, options.TransferOptions.ChunkSize);
  plan.blocks = (size + plan.chunk - 1) / plan.chunk;
  plan.workers = std::max(1, options.TransferOptions.Concurrency);
  return plan;
}

std::vector<std::string> BlockIds(std::int64_t count) {
  std::vector<std::string> ids;
  ids.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) ids.push_back(BlockIdFor(i));
  return ids;
}

}  // namespace

#ifndef _WIN32
void BlockBlobClient::UploadFrom(const std::string& file_path, const UploadBlockBlobFromOptions& options) const {
  const std::string path = BlobPath(*account_, container_, name_);
  struct stat st {};
  FilePtr file = OpenForReading(file_path, &st);
  const std::int64_t size = st.st_size;
  const std::string read_error = "reading '" + file_path + "' failed";
  const UploadPlan plan = PlanUpload(size, options);
  if (plan.single) {
    http::FileBody body(file.get(), 0, size);
    PutBlob(*account_, options_, path, body, read_error);
    return;
  }
  // FileBody reads with pread, so the workers share the one handle.
  const std::vector<std::string> ids = BlockIds(plan.blocks);
  ForEachIndex(plan.workers, plan.blocks, [&](std::int64_t i) {
    const std::int64_t offset = i * plan.chunk;
    http::FileBody body(file.get(), offset, std::min(plan.chunk, size - offset));
    PutBlock(*account_, options_, path, ids[i], body, read_error);
  });
  PutBlockList(*account_, options_, path, ids);
}
#endif  // !_WIN32

void BlockBlobClient::UploadFrom(const std::uint8_t* data, std::size_t size,
                                 const UploadBlockBlobFromOptions& options) const {
  const std::string path = BlobPath(*account_, container_, name_);
  const std::int64_t total = static_cast<std::int64_t>(size);
  const UploadPlan plan = PlanUpload(total, options);
  if (plan.single) {
    http::MemoryBody body(data, size);
    PutBlob(*account_, options_, path, body, "cannot resend the data");
    return;
  }
  const std::vector<std::string> ids = BlockIds(plan.blocks);
  ForEachIndex(plan.workers, plan.blocks, [&](std::int64_t i) {
    const std::int64_t offset = i * plan.chunk;
    http::MemoryBody body(data + offset, static_cast<std::size_t>(std::min(plan.chunk, total - offset)));
    PutBlock(*account_, options_, path, ids[i], body, "cannot resend the data");
  });
  PutBlockList(*account_, options_, path, ids);
}

void BlockBlobClient::StageBlock(const std::string& block_id_base64, http::BodySource& body) const {
  PutBlock(*account_, options_, BlobPath(*account_, container_, name_), block_id_base64, body,
           "reading the block's data failed");
}

void BlockBlobClient::CommitBlockList(const std::vector<std::string>& block_ids_base64) const {
  PutBlockList(*account_, options_, BlobPath(*account_, container_, name_), block_ids_base64);
}

BlobProperties BlockBlobClient::GetProperties() const {
  Call call;
  call.method = "HEAD";
  call.path = BlobPath(*account_, container_, name_);
  const http::Response response = SendExpectingSuccess(*account_, options_, call);
  const std::string* length = http::FindHeader(response.headers, "Content-Length");
  BlobProperties properties;
  if (!length || !ParseByteCount(*length, &properties.BlobSize)) {
    throw std::runtime_error("the properties of blob '" + name_ + "' carry no valid Content-Length");
  }
  if (properties.BlobSize > kMaxBlobSize) {
    throw std::runtime_error("the properties of blob '" + name_ + "' claim " + std::to_string(properties.BlobSize) +
                             " bytes, more than a blob can hold (" + std::to_string(kMaxBlobSize) + ")");
  }
  return properties;
}

namespace {

// Downloads a whole blob into `target`: a first ranged request of up to
// `first_length` bytes tells the size and the ETag; the rest follows in
// ranges of ChunkSize, Concurrency at a time, each bound to that ETag so a
// blob that changes meanwhile fails the download. capacity >= 0 refuses
// blobs larger than that. Returns the blob's size.
std::int64_t DownloadInto(const AccountInfo& account, const BlobClientOptions& client_options,
                          const std::string& path, const std::string& blob, RangeTarget* target,
                          std::int64_t capacity, const DownloadBlobToOptions& options) {
  std::int64_t first_length = options.TransferOptions.InitialChunkSize > 0
                                  ? options.TransferOptions.InitialChunkSize
                                  : DownloadBlobToOptions().TransferOptions.InitialChunkSize;
  if (capacity >= 0) first_length = std::min(first_length, std::max<std::int64_t>(capacity, 1));
  const std::int64_t chunk = options.TransferOptions.ChunkSize > 0 ? options.TransferOptions.ChunkSize
                                                                   : DownloadBlobToOptions().TransferOptions.ChunkSize;

  RangeSink first_sink(target, RangeAsked{0, first_length, -1}, blob);
  Call first;
  first.path = path;
  first.headers = {{"x-ms-range", RangeHeader(0, first_length)}};
  first.sink = &first_sink;
  const http::Response response = Send(account, client_options, first);
  if (response.status == 416) {
    // A range of an empty blob cannot be satisfied: that is the whole blob.
    const std::string* content_range = http::FindHeader(response.headers, "Content-Range");
    std::int64_t range_first = 0, range_last = 0, empty_total = -1;
    if (content_range && http::ParseContentRange(*content_range, &range_first, &range_last, &empty_total) &&
        empty_total == 0) {
      return 0;
    }
    throw RequestFailedFromResponse(response);
  }
  if (!IsSuccess(response.status)) throw RequestFailedFromResponse(response);
  first_sink.Finish(response);
  const std::int64_t total = first_sink.total();
  if (capacity >= 0 && total > capacity) {
    throw std::runtime_error("blob '" + blob + "' holds " + std::to_string(total) +
                             " bytes, more than the buffer of " + std::to_string(capacity) + " bytes");
  }
  const std::int64_t done = first_sink.received();
  if (done >= total) return total;

  // 0 < total - done <= kMaxBlobSize and chunk >= 1: no step can overflow.
  const std::string* etag = http::FindHeader(response.headers, "ETag");
  const std::int64_t remaining = total - done;
  const std::int64_t chunks = (remaining - 1) / chunk + 1;
  ForEachIndex(options.TransferOptions.Concurrency, chunks, [&](std::int64_t i) {
    const std::int64_t offset = done + i * chunk;
    const std::int64_t length = std::min(chunk, total - offset);
    RangeSink sink(target, RangeAsked{offset, length, total}, blob);
    Call call;
    call.path = path;
    call.headers = {{"x-ms-range", RangeHeader(offset, length)}};
    if (etag) call.headers.emplace_back("If-Match", *etag);
    call.sink = &sink;
    sink.Finish(SendExpectingSuccess(account, client_options, call));
  });
  return total;
}

}  // namespace

#ifndef _WIN32
void BlockBlobClient::DownloadTo(const std::string& file_path, const DownloadBlobToOptions& options) const {
  BlobPath(*account_, container_, name_);  // an empty blob name is refused first
  if (file_path.empty()) throw std::invalid_argument("no file to download blob '" + name_ + "' to");
  struct stat st {};
  if ((stat(file_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) || file_path.back() == '/') {
    throw std::runtime_error("cannot write '" + file_path + "': it is a folder");
  }
  const std::size_t slash = file_path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : slash == 0 ? "/" : file_path.substr(0, slash);
  const std::string file_name = slash == std::string::npos ? file_path : file_path.substr(slash + 1);
  if (file_name == "." || file_name == "..") {
    throw std::runtime_error("cannot write '" + file_path + "': it is a folder");
  }
  const int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) throw std::runtime_error("cannot create '" + file_path + "': " + ErrnoText(errno));
  try {
    DownloadTo(dir_fd, file_name, options, file_path);
  } catch (...) {
    close(dir_fd);
    throw;
  }
  close(dir_fd);
}

void BlockBlobClient::DownloadTo(int dir_fd, const std::string& file_name, const DownloadBlobToOptions& options,
                                 const std::string& shown_path) const {
  const std::string path = BlobPath(*account_, container_, name_);
  if (file_name.empty() || file_name == "." || file_name == ".." || file_name.find('/') != std::string::npos) {
    throw std::invalid_argument("cannot download blob '" + name_ + "' to '" + file_name +
                                "': not a single file name");
  }
  const std::string& shown = shown_path.empty() ? file_name : shown_path;
  struct stat st {};
  if (fstatat(dir_fd, file_name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) {
    throw std::runtime_error("cannot write '" + shown + "': it is a folder");
  }
  std::string temp;
  int fd = -1;
  for (int tries = 0; fd < 0; ++tries) {
    temp = TemporaryNameFor(file_name);
    fd = openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || tries >= 100)) {
      throw std::runtime_error("cannot create '" + shown + "': " + ErrnoText(errno));
    }
  }
  try {
    FileTarget target(fd, shown);
    DownloadInto(*account_, options_, path, name_, &target, -1, options);
    const int fd_to_close = fd;
    fd = -1;
    if (close(fd_to_close) != 0) throw std::runtime_error("cannot write '" + shown + "': " + ErrnoText(errno));
    if (renameat(dir_fd, temp.c_str(), dir_fd, file_name.c_str()) != 0) {
      throw std::runtime_error("cannot replace '" + shown + "': " + ErrnoText(errno));
    }
  } catch (...) {
    if (fd >= 0) close(fd);
    unlinkat(dir_fd, temp.c_str(), 0);
    throw;
  }
}

std::int64_t BlockBlobClient::DownloadToOpenFile(int fd, const DownloadBlobToOptions& options,
                                                 const std::string& shown_path) const {
  const std::string path = BlobPath(*account_, container_, name_);
  if (fd < 0) throw std::invalid_argument("no open file to download blob '" + name_ + "' to");
  FileTarget target(fd, shown_path.empty() ? name_ : shown_path);
  return DownloadInto(*account_, options_, path, name_, &target, -1, options);
}
#endif  // !_WIN32

std::int64_t BlockBlobClient::DownloadTo(std::uint8_t* buffer, std::size_t size,
                                         const DownloadBlobToOptions& options) const {
  const std::string path = BlobPath(*account_, container_, name_);
  if (size == 0) {
    // Nothing fits; an empty blob is the only one that may be read.
    const std::int64_t blob_size = GetProperties().BlobSize;
    if (blob_size > 0) {
      throw std::runtime_error("blob '" + name_ + "' holds " + std::to_string(blob_size) +
                               " bytes, more than the buffer of 0 bytes");
    }
    return 0;
  }
  MemoryTarget target(buffer, size, name_);
  return DownloadInto(*account_, options_, path, name_, &target, static_cast<std::int64_t>(size), options);
}

}  // namespace azure
}  // namespace cloud
