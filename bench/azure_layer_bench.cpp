// Store-layer benchmark, Azure side, straight against a Blob service.
//
//   azure_layer_bench put      <container> <dir> <threads>
//       uploads every file of <dir> (blob name = file name) from <threads>
//       threads, a new container client for every upload, as the cell
//       uploader does
//   azure_layer_bench upload   <container> <blob> <file>
//   azure_layer_bench download <container> <blob> <file>
//       one blob from / to a file with the default transfer options
//
// The connection string comes from BENCH_AZURE_CONNECTION_STRING (kept out of
// the command line, as it holds the account key); its BlobEndpoint must be a
// loopback address. Prints one result line (see layer_bench_util.h); exits 1
// when any request failed.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include "bench/layer_bench_util.h"
#include "cloud/azure/blob_client.h"
#include "cloud/http/http.h"

namespace {

using cloud::azure::BlobContainerClient;

std::string ConnectionString() {
  const char* value = std::getenv("BENCH_AZURE_CONNECTION_STRING");
  if (value == nullptr || *value == '\0') {
    std::fprintf(stderr, "BENCH_AZURE_CONNECTION_STRING is not set\n");
    std::exit(2);
  }
  const std::string text = value;
  const auto at = text.find("BlobEndpoint=");
  if (at == std::string::npos) {
    std::fprintf(stderr, "the connection string needs a BlobEndpoint on loopback\n");
    std::exit(2);
  }
  const auto end = text.find(';', at);
  bench::RequireLoopback(text.substr(at + 13, end == std::string::npos ? end : end - at - 13));
  return text;
}

int Put(const std::string& container, const std::string& dir, int threads) {
  const std::string connection_string = ConnectionString();
  const auto files = bench::ListDataFiles(dir);
  std::mutex error_mutex;
  std::string first_error;

  const double cpu0 = bench::CpuSeconds();
  const double t0 = bench::NowSeconds();
  const auto failed = bench::ParallelFor(files.size(), threads, [&](std::size_t i) {
    const auto& file = files[i];
    try {
      const auto client =
          BlobContainerClient::CreateFromConnectionString(connection_string, container);
      client.GetBlockBlobClient(file.name).UploadFrom(file.path);
      return true;
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(error_mutex);
      if (first_error.empty()) first_error = file.name + ": " + e.what();
      return false;
    }
  });
  const double wall = bench::NowSeconds() - t0;
  const double cpu = bench::CpuSeconds() - cpu0;
  bench::PrintResult(files.size(), failed, wall, cpu, cloud::http::ConnectionsOpened());
  if (!first_error.empty()) std::fprintf(stderr, "first failure: %s\n", first_error.c_str());
  return failed == 0 ? 0 : 1;
}

int Transfer(bool upload, const std::string& container, const std::string& blob,
             const std::string& path) {
  const std::string connection_string = ConnectionString();
  const double cpu0 = bench::CpuSeconds();
  const double t0 = bench::NowSeconds();
  std::string error;
  try {
    const auto client = BlobContainerClient::CreateFromConnectionString(connection_string, container)
                            .GetBlockBlobClient(blob);
    if (upload) {
      client.UploadFrom(path);
    } else {
      client.DownloadTo(path);
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  const double wall = bench::NowSeconds() - t0;
  const double cpu = bench::CpuSeconds() - cpu0;
  bench::PrintResult(1, error.empty() ? 0 : 1, wall, cpu, cloud::http::ConnectionsOpened());
  if (!error.empty()) std::fprintf(stderr, "failure: %s\n", error.c_str());
  return error.empty() ? 0 : 1;
}

void Usage() {
  std::fprintf(stderr,
               "usage: azure_layer_bench put <container> <dir> <threads>\n"
               "       azure_layer_bench upload|download <container> <blob> <file>\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) Usage();
  const std::string command = argv[1];
  cloud::http::GlobalInit();
  int status = 2;
  if (command == "put") {
    status = Put(argv[2], argv[3], std::atoi(argv[4]));
  } else if (command == "upload" || command == "download") {
    status = Transfer(command == "upload", argv[2], argv[3], argv[4]);
  } else {
    Usage();
  }
  cloud::http::GlobalCleanup();
  return status;
}
