#include "tools/cell_uploader/s3_storage_provider.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "cloud/s3/endpoint.h"

namespace s3_cells {

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

cloud::s3::ClientConfiguration MakeClientConfiguration(const std::string& region,
                                                       const std::string& bucket_url) {
  static const std::string kHttp = "http://";
  static const std::string kHttps = "https://";

  cloud::s3::ClientConfiguration config;
  config.region = region;  // passed on unchanged, even when empty
  if (bucket_url.empty()) {
    config.use_virtual_addressing = true;
    return config;
  }
  config.use_virtual_addressing = false;
  if (StartsWith(bucket_url, kHttp)) {
    config.endpoint_override = bucket_url.substr(kHttp.size());
    config.scheme = cloud::s3::Scheme::Http;
  } else if (StartsWith(bucket_url, kHttps)) {
    config.endpoint_override = bucket_url.substr(kHttps.size());
    config.scheme = cloud::s3::Scheme::Https;
  }
  return config;
}

int PutWithRepeats(const std::function<cloud::s3::Outcome<cloud::s3::PutObjectResult>()>& put,
                   const RepeatPolicy& policy, const Sleeper& sleeper, const Clock& now) {
  const Clock clock = now ? now : [] { return std::chrono::steady_clock::now(); };
  const auto start = clock();
  for (int repetitions = 0;; ++repetitions) {
    const auto outcome = put();
    if (outcome.IsSuccess()) return 0;
    const cloud::s3::Error& error = outcome.GetError();
    const bool may_repeat = error.ShouldRetry() && repetitions < policy.max_repetitions &&
                            clock() - start < policy.budget;
    if (!may_repeat) {
      // A failure must never read as a stored cell.
      return error.GetResponseCode() != 0 ? error.GetResponseCode() : -1;
    }
    if (sleeper) {
      sleeper(policy.wait);
    } else {
      std::this_thread::sleep_for(policy.wait);
    }
  }
}

}  // namespace s3_cells

CS3StorageProvider::CS3StorageProvider(const std::string& region, const std::string& bucketName,
                                       const std::string& organization,
                                       const std::string& project, const std::string& instance,
                                       const std::string& dbName,
                                       const std::string& accessKeyId,
                                       const std::string& secretAccessKey,
                                       const std::string& bucketUrl)
    : region_(region),
      bucketName_(bucketName),
      organization_(organization),
      project_(project),
      instance_(instance),
      dbName_(dbName),
      accessKeyId_(accessKeyId),
      secretAccessKey_(secretAccessKey),
      bucketUrl_(bucketUrl) {}

CS3StorageProvider::~CS3StorageProvider() = default;

void CS3StorageProvider::Initialize() {
  // An endpoint that cannot be sent as signed ends the run before any
  // upload starts, in one line, rather than failing every cell.
  const std::string endpoint_error =
      cloud::s3::EndpointError(s3_cells::MakeClientConfiguration(region_, bucketUrl_));
  if (!endpoint_error.empty()) throw std::invalid_argument(endpoint_error);
  cloud::s3::InitializeLogging(
      std::make_shared<cloud::s3::DefaultLogSystem>(cloud::s3::LogLevel::Off, "zorv_"));
  cloud::s3::InitAPI(options_);
}

void CS3StorageProvider::Shutdown() {
  cloud::s3::ShutdownAPI(options_);
  cloud::s3::ShutdownLogging();
}

void CS3StorageProvider::SetDbName(std::string dbName) { dbName_ = std::move(dbName); }

int32_t CS3StorageProvider::SaveCell(uint64_t cellId, const unsigned char* data,
                                     uint64_t length) {
  // The key is formatted into a fixed buffer on this call's stack, the
  // prefix organization@project@instance@dbName followed by "@<id>.cell".
  // The key is formatted into a fixed buffer; a key that does not fit is
  // refused before anything is sent.
  char key[kCellKeyBufferSize];
  if (!FormatCellKey(key, organization_, project_, instance_, dbName_, cellId)) {
    return s3_cells::kKeyTooLong;
  }
  const std::string objectKey(key);

  // The body owns a copy of the payload, so the request can be sent again
  // unchanged and the caller's buffer is free once this call returns.
  std::string payload;
  if (length > 0) payload.assign(reinterpret_cast<const char*>(data), length);
  cloud::http::MemoryBody body(payload.data(), payload.size());

  cloud::s3::ClientConfiguration config = s3_cells::MakeClientConfiguration(region_, bucketUrl_);
  if (hooks_.transport != nullptr) config.transport = hooks_.transport;
  const cloud::s3::S3Client client(cloud::s3::Credentials{accessKeyId_, secretAccessKey_},
                                   std::move(config));

  return s3_cells::PutWithRepeats(
      [&] {
        body.Rewind();
        return client.PutObject(bucketName_, objectKey, body);
      },
      s3_cells::RepeatPolicy{}, hooks_.sleeper);
}

int64_t CS3StorageProvider::LoadCell(uint64_t /*cellId*/, unsigned char* /*buffer*/) {
  return 0;
}
