#include "tools/brunvik/s3_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

#include "cloud/http/http.h"
#include "tools/brunvik/path_mapping.h"

namespace brunvik {
namespace {

// One PutObject with the file streamed as its body. Returns true when stored.
bool UploadFile(const cloud::s3::S3Client& client, const std::string& bucket,
                const std::string& path, const std::string& key) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    int err = errno;
    std::cerr << "S3 upload failed: " << std::strerror(err) << ": " << path << std::endl;
    return false;
  }
  struct stat st;
  if (::fstat(::fileno(file), &st) != 0) {
    int err = errno;
    std::fclose(file);
    std::cerr << "S3 upload failed: " << std::strerror(err) << ": " << path << std::endl;
    return false;
  }
  cloud::http::FileBody body(file, 0, static_cast<std::int64_t>(st.st_size));
  auto outcome = client.PutObject(bucket, key, body);
  std::fclose(file);
  if (!outcome.IsSuccess()) {
    std::cerr << "S3 upload failed: " << outcome.GetError().GetMessage() << std::endl;
    return false;
  }
  std::cout << "Uploaded: " << key << std::endl;
  return true;
}

// A body written to a temporary file in the target's folder, renamed over the
// target only once it is complete, so no reader ever sees a partial file.
class TempFileSink : public cloud::http::BodySink {
 public:
  explicit TempFileSink(int folder) : folder_(folder) {}
  ~TempFileSink() override { Discard(); }

  // Creates the temporary file. False (errno set) when it cannot be made.
  bool Open() {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      name_ = ".brunvik-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".part";
      int fd = ::openat(folder_, name_.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_ = UniqueFd(fd);
        return true;
      }
      if (errno != EEXIST) break;
    }
    name_.clear();
    return false;
  }

  bool Write(const char* data, std::size_t n) override {
    while (n > 0) {
      ssize_t done = ::write(fd_.get(), data, n);
      if (done < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      data += done;
      n -= static_cast<std::size_t>(done);
    }
    return true;
  }

  // Starts the body over for a retried request.
  bool Restart() {
    if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) {
      error_ = errno;
      return false;
    }
    return true;
  }

  // Closes the file and renames it to `final_name`. False (error() set) on failure.
  bool Commit(const std::string& final_name) {
    if (::close(fd_.release()) != 0) {
      error_ = errno;
      return false;
    }
    if (::renameat(folder_, name_.c_str(), folder_, final_name.c_str()) != 0) {
      error_ = errno;
      return false;
    }
    name_.clear();
    return true;
  }

  void Discard() {
    fd_ = UniqueFd();
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
    name_.clear();
  }

  int error() const { return error_; }

 private:
  int folder_;
  UniqueFd fd_;
  std::string name_;
  int error_ = 0;
};

void ReportUnwritable(const std::string& local_path, const std::string& why) {
  std::cerr << "S3 download failed: cannot write " << local_path << ": " << why << std::endl;
}

// Downloads one listed object. Returns true when its file was written.
bool DownloadObject(const cloud::s3::S3Client& client, const std::string& bucket,
                    const std::string& name, const std::string& remote_prefix,
                    const std::string& destination) {
  const DownloadTarget target = MapDownload(name, remote_prefix, destination);
  if (target.refused) {
    std::cerr << "S3 download refused: " << name << ": " << target.reason << std::endl;
    return false;
  }
  TargetFolder folder = OpenTargetFolder(destination, target);
  if (!folder.through_link.empty()) {
    std::cerr << "S3 download refused: " << name << ": its local path passes through the link "
              << folder.through_link << std::endl;
    return false;
  }
  if (target.names_folder) {
    ReportUnwritable(target.local_path, "the name maps to a folder, not a file");
    return false;
  }

  TempFileSink sink(folder.folder.get());
  if (!sink.Open()) {
    ReportUnwritable(target.local_path, std::strerror(errno));
    return false;
  }
  auto outcome = client.GetObject(bucket, name, sink, [&sink] { return sink.Restart(); });
  if (!outcome.IsSuccess()) {
    if (sink.error() != 0) {
      ReportUnwritable(target.local_path, std::strerror(sink.error()));
    } else {
      std::cerr << "S3 download failed: " << outcome.GetError().GetMessage() << std::endl;
    }
    return false;
  }
  if (!sink.Commit(folder.file_name)) {
    ReportUnwritable(target.local_path, std::strerror(sink.error()));
    return false;
  }
  std::cout << "Downloaded: " << target.local_path << std::endl;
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
    std::cerr << "S3 upload error: " << e.what() << std::endl;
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
    // Page by page to the end of the listing; each page is downloaded before
    // the next is asked for, so memory holds one page of names.
    while (true) {
      auto listing = client.ListObjectsV2(request);
      if (!listing.IsSuccess()) {
        std::cerr << "S3 list failed: " << listing.GetError().GetMessage() << std::endl;
        return failed + 1;
      }
      const auto& page = listing.GetResult();
      for (const auto& name : page.keys) {
        if (!DownloadObject(client, bucket, name, remote_prefix, destination)) ++failed;
      }
      if (!page.is_truncated) break;
      if (page.next_continuation_token.empty()) {
        std::cerr << "S3 list failed: the listing is truncated but gives no continuation token"
                  << std::endl;
        return failed + 1;
      }
      request.continuation_token = page.next_continuation_token;
    }
    return failed;
  } catch (const std::exception& e) {
    std::cerr << "S3 download error: " << e.what() << std::endl;
    throw;
  }
}

}  // namespace brunvik
