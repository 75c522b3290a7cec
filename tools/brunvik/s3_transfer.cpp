#include "tools/brunvik/s3_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>
#include <string>

#include "cloud/http/http.h"
#include "tools/brunvik/messages.h"
#include "tools/brunvik/part_file.h"
#include "tools/brunvik/path_mapping.h"

namespace brunvik {
namespace {

void ReportUploadFailure(const std::string& why, const std::string& path) {
  PrintError("S3 upload failed: " + why + ": " + path);
}

// One PutObject with the file streamed as its body. Returns true when stored.
// The file is opened without blocking and must be a regular file, so a named
// pipe or a device is refused at once instead of holding the open (or the
// upload) forever.
bool UploadFile(const cloud::s3::S3Client& client, const std::string& bucket,
                const std::string& path, const std::string& key) {
  // An empty key would make the request one on the bucket itself, which S3
  // takes as CreateBucket.
  if (key.empty()) {
    ReportUploadFailure("the object name is empty", path);
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat st;
    // A socket cannot be opened at all (ENXIO).
    if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      ReportUploadFailure("not a regular file", path);
    } else {
      ReportUploadFailure(std::strerror(err), path);
    }
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    ReportUploadFailure(std::strerror(err), path);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    ReportUploadFailure("not a regular file", path);
    return false;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int err = errno;
    ::close(fd);
    ReportUploadFailure(std::strerror(err), path);
    return false;
  }
  cloud::http::FileBody body(file, 0, static_cast<std::int64_t>(st.st_size));
  auto outcome = client.PutObject(bucket, key, body);
  std::fclose(file);
  if (!outcome.IsSuccess()) {
    PrintError("S3 upload failed: " + outcome.GetError().GetMessage());
    return false;
  }
  PrintLine("Uploaded: " + key);
  return true;
}

// Writes a response body into a part file, refusing to go past the size the
// listing gave (a negative size: no limit).
class PartFileSink : public cloud::http::BodySink {
 public:
  PartFileSink(PartFile* part, std::int64_t limit) : part_(part), limit_(limit) {}

  bool Write(const char* data, std::size_t n) override {
    if (limit_ >= 0 && static_cast<std::int64_t>(n) > limit_ - written_) {
      too_long_ = true;
      return false;
    }
    while (n > 0) {
      ssize_t done = ::write(part_->fd(), data, n);
      if (done < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      data += done;
      n -= static_cast<std::size_t>(done);
      written_ += done;
    }
    return true;
  }

  // Starts the body over for a retried request.
  bool Restart() {
    too_long_ = false;
    written_ = 0;
    if (!part_->Restart()) {
      error_ = part_->error();
      return false;
    }
    return true;
  }

  std::int64_t written() const { return written_; }
  bool too_long() const { return too_long_; }
  int error() const { return error_; }

 private:
  PartFile* part_;
  std::int64_t limit_;
  std::int64_t written_ = 0;
  bool too_long_ = false;
  int error_ = 0;
};

void ReportUnwritable(const std::string& local_path, const std::string& why) {
  PrintError("S3 download failed: cannot write " + local_path + ": " + why);
}

// Downloads one listed object of `size` bytes (negative: the listing gave
// none). Returns true when its file was written.
bool DownloadObject(const cloud::s3::S3Client& client, const std::string& bucket,
                    const std::string& name, std::int64_t size, const std::string& remote_prefix,
                    const std::string& destination) {
  const DownloadTarget target = MapDownload(name, remote_prefix, destination);
  if (target.refused) {
    PrintError("S3 download refused: " + name + ": " + target.reason);
    return false;
  }
  TargetFolder folder = OpenTargetFolder(destination, target);
  if (!folder.through_link.empty()) {
    PrintError("S3 download refused: " + name + ": its local path passes through the link " + folder.through_link);
    return false;
  }
  if (target.names_folder) {
    ReportUnwritable(target.local_path, "the name maps to a folder, not a file");
    return false;
  }

  // Checked before anything is requested: a folder at the file's name.
  PartFile part(folder.folder.get());
  switch (part.Create(folder.file_name)) {
    case PartFile::Status::kCreated:
      break;
    case PartFile::Status::kTargetIsFolder:
      ReportUnwritable(target.local_path, std::strerror(EISDIR));
      return false;
    case PartFile::Status::kFailed:
      ReportUnwritable(target.local_path, std::strerror(part.error()));
      return false;
  }
  PartFileSink sink(&part, size);
  auto outcome = client.GetObject(bucket, name, sink, [&sink] { return sink.Restart(); });
  if (!outcome.IsSuccess()) {
    if (sink.too_long()) {
      PrintError("S3 download failed: " + name + ": the reply holds more than the " + std::to_string(size) +
                 " bytes listed");
    } else if (sink.error() != 0) {
      ReportUnwritable(target.local_path, std::strerror(sink.error()));
    } else {
      PrintError("S3 download failed: " + outcome.GetError().GetMessage());
    }
    return false;
  }
  if (size >= 0 && sink.written() != size) {
    PrintError("S3 download failed: " + name + ": " + std::to_string(sink.written()) + " bytes arrived of the " +
               std::to_string(size) + " bytes listed");
    return false;
  }
  if (!part.Commit()) {
    ReportUnwritable(target.local_path, std::strerror(part.error()));
    return false;
  }
  PrintLine("Downloaded: " + target.local_path);
  return true;
}

}  // namespace

int uploadToS3(const cloud::s3::S3Client& client, const std::string& bucket,
               const std::string& local, const std::string& remote) {
  try {
    if (!IsFolderUpload(local)) return UploadFile(client, bucket, local, remote) ? 0 : 1;
    int failed = 0;
    WalkFolder(local, remote, [&](const UploadItem& item) {
      if (!UploadFile(client, bucket, item.path, item.object_name)) ++failed;
    });
    return failed;
  } catch (const std::exception& e) {
    PrintError(std::string("S3 upload error: ") + e.what());
    throw;
  }
}

int downloadFromS3(const cloud::s3::S3Client& client, const std::string& bucket,
                   const std::string& remote_prefix, const std::string& destination) {
  try {
    int failed = 0;
    cloud::s3::ListObjectsV2Request request;
    request.bucket = bucket;
    request.prefix = remote_prefix;
    std::set<std::string> tokens_seen;
    // Page by page to the end of the listing; each page is downloaded before
    // the next is asked for, so memory holds one page of names.
    while (true) {
      auto listing = client.ListObjectsV2(request);
      if (!listing.IsSuccess()) {
        PrintError("S3 list failed: " + listing.GetError().GetMessage());
        return failed + 1;
      }
      const auto& page = listing.GetResult();
      // A token returned before would lead back to pages already seen, round
      // and round; this page is one of them, so nothing of it is fetched.
      if (page.is_truncated && !page.next_continuation_token.empty() &&
          !tokens_seen.insert(page.next_continuation_token).second) {
        PrintError("S3 list failed: the listing returned a continuation token it had already returned");
        return failed + 1;
      }
      for (std::size_t i = 0; i < page.keys.size(); ++i) {
        const std::int64_t size = i < page.sizes.size() ? page.sizes[i] : -1;
        if (!DownloadObject(client, bucket, page.keys[i], size, remote_prefix, destination)) ++failed;
      }
      if (!page.is_truncated) break;
      if (page.next_continuation_token.empty()) {
        PrintError("S3 list failed: the listing is truncated but gives no continuation token");
        return failed + 1;
      }
      request.continuation_token = page.next_continuation_token;
    }
    return failed;
  } catch (const std::exception& e) {
    PrintError(std::string("S3 download error: ") + e.what());
    throw;
  }
}

}  // namespace brunvik
