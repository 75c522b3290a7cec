// Store-layer benchmark, S3 side, straight against an S3-compatible server.
//
//   s3_layer_bench put      <endpoint_url> <bucket> <dir> <threads>
//       PUTs every file of <dir> (object name = file name) from <threads>
//       threads, a new client for every request, as the cell uploader does
//   s3_layer_bench upload   <endpoint_url> <bucket> <key> <file>
//   s3_layer_bench download <endpoint_url> <bucket> <key> <file>
//       one object streamed from / to a file (memory stays bounded)
//
// Credentials come from S3_ACCESS_KEY_ID / S3_SECRET_ACCESS_KEY (default
// S3RVER / S3RVER). Prints one result line (see layer_bench_util.h); exits 1
// when any request failed.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <unistd.h>

#include "bench/layer_bench_util.h"
#include "cloud/http/http.h"
#include "cloud/s3/s3_client.h"

namespace {

using cloud::s3::ClientConfiguration;
using cloud::s3::Credentials;
using cloud::s3::S3Client;

// An unset variable and an empty one both give the fallback.
std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

ClientConfiguration Config(const std::string& endpoint_url) {
  ClientConfiguration config;
  config.region = "us-east-1";
  std::string host = endpoint_url;
  config.scheme = cloud::s3::Scheme::Https;
  if (host.rfind("http://", 0) == 0) {
    config.scheme = cloud::s3::Scheme::Http;
    host = host.substr(7);
  } else if (host.rfind("https://", 0) == 0) {
    host = host.substr(8);
  }
  while (!host.empty() && host.back() == '/') host.pop_back();
  // Only host and port remain here, any trailing slashes already stripped.
  config.endpoint_override = host;
  // Path-style requests carry the bucket in the URL path, so the host stays the loopback address
  // that main checked.
  config.use_virtual_addressing = false;
  return config;
}

// Writes a GET body straight into the open file, so memory stays bounded whatever the object's
// size; a short fwrite returns false and refuses the rest of the body.
class FileSink : public cloud::http::BodySink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  bool Write(const char* data, std::size_t n) override {
    return std::fwrite(data, 1, n, file_) == n;
  }
  // Empties and rewinds the file so that a retried GET starts again at byte 0; the flush comes
  // first so that buffered bytes of the failed attempt are not written after the truncation.
  bool Restart() {
    return std::fflush(file_) == 0 && ::ftruncate(::fileno(file_), 0) == 0 &&
           std::fseek(file_, 0, SEEK_SET) == 0;
  }

 private:
  std::FILE* file_;
};

int Put(const std::string& endpoint, const std::string& bucket, const std::string& dir,
        int threads) {
  const auto files = bench::ListDataFiles(dir);
  const Credentials credentials{Env("S3_ACCESS_KEY_ID", "S3RVER"),
                                Env("S3_SECRET_ACCESS_KEY", "S3RVER")};
  const ClientConfiguration config = Config(endpoint);
  std::mutex error_mutex;
  std::string first_error;

  const double cpu0 = bench::CpuSeconds();
  const double t0 = bench::NowSeconds();
  // Each item opens its own FILE and builds its own client, so the threads share only the file
  // list, the credentials and the config, plus first_error under the mutex.
  const auto failed = bench::ParallelFor(files.size(), threads, [&](std::size_t i) {
    const auto& file = files[i];
    std::FILE* stream = std::fopen(file.path.c_str(), "rb");
    if (stream == nullptr) return false;
    // The body covers bytes [0, size) with the size taken from the listing, so the request length
    // is fixed before the send.
    cloud::http::FileBody body(stream, 0, file.size);
    const S3Client client(credentials, config);  // a new client per request
    // The stream stays open until PutObject returns, because the body reads from it.
    const auto outcome = client.PutObject(bucket, file.name, body);
    std::fclose(stream);
    if (!outcome.IsSuccess()) {
      std::lock_guard<std::mutex> lock(error_mutex);
      // Only the first failure is kept, with its HTTP status, error code and message, so stderr
      // gets one line however many requests fail.
      if (first_error.empty()) {
        first_error = file.name + ": " + std::to_string(outcome.GetError().GetResponseCode()) +
                      " " + outcome.GetError().code + " " + outcome.GetError().GetMessage();
      }
      return false;
    }
    return true;
  });
  const double wall = bench::NowSeconds() - t0;
  const double cpu = bench::CpuSeconds() - cpu0;
  // Read after every worker has joined, so the count covers the connections of the whole run.
  bench::PrintResult(files.size(), failed, wall, cpu, cloud::http::ConnectionsOpened());
  if (!first_error.empty()) std::fprintf(stderr, "first failure: %s\n", first_error.c_str());
  return failed == 0 ? 0 : 1;
}

int Transfer(bool upload, const std::string& endpoint, const std::string& bucket,
             const std::string& key, const std::string& path) {
  const Credentials credentials{Env("S3_ACCESS_KEY_ID", "S3RVER"),
                                Env("S3_SECRET_ACCESS_KEY", "S3RVER")};
  // The client and the file are set up before the clock starts, so the printed times cover only
  // the transfer itself.
  const S3Client client(credentials, Config(endpoint));
  std::FILE* stream = std::fopen(path.c_str(), upload ? "rb" : "wb");
  if (stream == nullptr) {
    std::perror(path.c_str());
    return 2;
  }
  const double cpu0 = bench::CpuSeconds();
  const double t0 = bench::NowSeconds();
  bool ok = false;
  std::string error;
  if (upload) {
    // Seeks to the end to learn the size; the body starts at offset 0, so the whole file is sent.
    std::fseek(stream, 0, SEEK_END);
    const long size = std::ftell(stream);
    cloud::http::FileBody body(stream, 0, size);
    const auto outcome = client.PutObject(bucket, key, body);
    ok = outcome.IsSuccess();
    if (!ok) error = outcome.GetError().GetMessage();
  } else {
    FileSink sink(stream);
    // The restart callback lets GetObject start the file over before a retry, so bytes of a failed
    // attempt are not left in front of the retried body.
    const auto outcome = client.GetObject(bucket, key, sink, [&] { return sink.Restart(); });
    ok = outcome.IsSuccess();
    if (!ok) error = outcome.GetError().GetMessage();
  }
  // A failed close, such as a final flush that cannot be written, marks the transfer as failed
  // even after a successful reply.
  if (std::fclose(stream) != 0) ok = false;
  const double wall = bench::NowSeconds() - t0;
  const double cpu = bench::CpuSeconds() - cpu0;
  bench::PrintResult(1, ok ? 0 : 1, wall, cpu, cloud::http::ConnectionsOpened());
  if (!ok) std::fprintf(stderr, "failure: %s\n", error.c_str());
  return ok ? 0 : 1;
}

void Usage() {
  std::fprintf(stderr,
               "usage: s3_layer_bench put <endpoint_url> <bucket> <dir> <threads>\n"
               "       s3_layer_bench upload|download <endpoint_url> <bucket> <key> <file>\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) Usage();
  const std::string command = argv[1];
  // The endpoint is checked before the API is initialised or any client is built, so a
  // non-loopback URL exits with status 2 before any request.
  bench::RequireLoopback(argv[2]);
  cloud::s3::SDKOptions options;
  cloud::s3::InitAPI(options);
  int status = 2;
  if (command == "put") {
    status = Put(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  } else if (command == "upload" || command == "download") {
    status = Transfer(command == "upload", argv[2], argv[3], argv[4], argv[5]);
  } else {
    Usage();
  }
  cloud::s3::ShutdownAPI(options);
  return status;
}
