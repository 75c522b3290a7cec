// The Blob client against servers that misbehave on purpose: the peers'
// fault server (one mode per fault, testing/peers/faults/) and the TLS front
// without its CA. Every fault must end in an exception with the right status
// and text, retried or not as the row says, within a time bound computed
// from the attempt bounds set here, without taking the memory a reply asks
// for, and with no file left behind by a failed download. None may pass for
// a success.
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/azure/blob_client.h"
#include "testing/fault_bounds.h"
#include "testing/support.h"

namespace cloud {
namespace azure {
namespace {

using zorv_testing::BoundSeconds;
using zorv_testing::Ends;
using zorv_testing::HonestBoundSeconds;
using zorv_testing::kFaultConnectTimeoutMs;
using zorv_testing::kFaultHandshakeTimeoutMs;
using zorv_testing::kFaultMaxGrowthKiB;
using zorv_testing::kFaultStallS;

// The retries keep their default count; their waits are recorded, not slept.
constexpr int kMaxRetries = 3;

// The names in a folder, "." and ".." aside.
std::vector<std::string> FolderEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

enum class Op { kDownload, kUpload, kList };

enum class Thrown {
  kNothing,        // the honest controls
  kRequestFailed,  // RequestFailedException with `status`
  kRuntimeError,   // a reply the client refused: std::runtime_error, not retried
};

struct Row {
  const char* name;
  const char* mode;  // fault-server mode; "tls-no-ca", "ca-unreadable": the TLS front
  Op op;
  const char* object;  // blob name, or the listing's prefix after "<tag>"
  bool small_ranges;   // download in 1 KiB ranges, one at a time
  Thrown thrown;
  int status;  // of a RequestFailedException
  const char* text_part;
  bool retried;
  int requests;  // the fault server saw; 0: one per attempt
  Ends ends;
};

class BlobHostileTest : public ::testing::Test {
 protected:
};

TEST_F(BlobHostileTest, EveryFaultFailsWithinItsBounds) {
  const auto& peers = zorv_testing::GetPeers();
  const Row rows[] = {
      {"silent server, download", "silent", Op::kDownload, "object.bin", false, Thrown::kRequestFailed, 0,
       "too slow", true, 0, Ends::kStall},
      {"silent server, upload", "silent", Op::kUpload, "object.bin", false, Thrown::kRequestFailed, 0, "too slow",
       true, 0, Ends::kUploadStall},
      {"silent server, listing", "silent", Op::kList, "", false, Thrown::kRequestFailed, 0, "too slow", true, 0,
       Ends::kStall},
      {"a byte every 0.8 s, download", "trickle", Op::kDownload, "object.bin", false, Thrown::kRequestFailed, 0,
       "too slow", true, 0, Ends::kStall},
      {"a byte every 0.8 s, listing", "trickle", Op::kList, "", false, Thrown::kRequestFailed, 0, "too slow", true,
       0, Ends::kStall},
      {"no length, not chunked, download", "no-length", Op::kDownload, "object.bin", false,
       Thrown::kRequestFailed, 0, "Unusable reply from http://127.0.0.1:", true, 0, Ends::kQuick},
      {"no length, not chunked, listing", "no-length", Op::kList, "/listing", false, Thrown::kRequestFailed, 0,
       "declares no length", true, 0, Ends::kQuick},
      {"chunked 206 that ends at half its range", "short-chunked", Op::kDownload, "object.bin", false,
       Thrown::kRuntimeError, 0, "holds 2048 bytes where it declared 4096", false, 0, Ends::kQuick},
      {"chunked 200 to a range request", "short-chunked", Op::kDownload, "status-200.bin", false,
       Thrown::kRuntimeError, 0, "declares no length (HTTP 200 without Content-Length)", false, 0, Ends::kQuick},
      {"chunked body cut before its last chunk", "short-chunked", Op::kDownload, "cut.bin", false,
       Thrown::kRequestFailed, 0, "transfer closed", true, 0, Ends::kQuick},
      {"half of the Content-Length, then closed", "cl-mismatch", Op::kDownload, "object.bin", false,
       Thrown::kRequestFailed, 0, "transfer closed with 2048 bytes remaining", true, 0, Ends::kQuick},
      {"206 whose Content-Range claims more than arrived", "range-mismatch", Op::kDownload, "object.bin", false,
       Thrown::kRuntimeError, 0, "holds 2048 bytes where it declared 4096", false, 0, Ends::kQuick},
      {"the same first half again for the second range", "range-mismatch", Op::kDownload, "partial.bin", false,
       Thrown::kRuntimeError, 0, "holds \"bytes 0-2047/4096\", not the range asked for (bytes=2048-4095 of 4096)",
       false, 2, Ends::kQuick},
      {"a later range from the wrong offset", "range-mismatch", Op::kDownload, "later.bin", true,
       Thrown::kRuntimeError, 0, "holds \"bytes 0-1023/4096\", not the range asked for (bytes=1024-2047 of 4096)",
       false, 2, Ends::kQuick},
      {"206 with a total of 2^63-1", "range-overflow", Op::kDownload, "object.bin", false, Thrown::kRuntimeError,
       0, "claims a blob of 9223372036854775807 bytes, more than a blob can hold", false, 0, Ends::kQuick},
      {"endless listing", "endless-body", Op::kList, "", false, Thrown::kRequestFailed, 0,
       "0 Unusable reply from http://127.0.0.1:", false, 0, Ends::kQuick},
      {"endless upload reply", "endless-body", Op::kUpload, "object.bin", false, Thrown::kRequestFailed, 0,
       "larger than the 8388608 bytes kept in memory", false, 0, Ends::kQuick},
      {"endless body of a range", "endless-body", Op::kDownload, "object.bin", false, Thrown::kRuntimeError, 0,
       "is longer than it declared (4096 bytes)", false, 0, Ends::kQuick},
      {"endless error body", "endless-body", Op::kDownload, "error.bin", false, Thrown::kRequestFailed, 500,
       "500 Internal Server Error", true, 0, Ends::kQuick},
      {"600 MiB listing with its Content-Length", "huge-listing", Op::kList, "", false, Thrown::kRequestFailed, 0,
       "larger than the 8388608 bytes kept in memory", false, 0, Ends::kQuick},
      {"600 MiB listing, chunked", "huge-listing", Op::kList, "/chunked", false, Thrown::kRequestFailed, 0,
       "larger than the 8388608 bytes kept in memory", false, 0, Ends::kQuick},
      {"certificate not trusted", "tls-no-ca", Op::kList, "", false, Thrown::kRequestFailed, 0, "certificate",
       false, 0, Ends::kQuick},
      {"CA file unreadable", "ca-unreadable", Op::kList, "", false, Thrown::kRequestFailed, 0, "certificate", false,
       0, Ends::kQuick},
      // Honest controls: a server that ignores ranges, and a slow link that
      // keeps above the floor for longer than two stall bounds.
      {"whole blob in a 200 (control)", "range-mismatch", Op::kDownload, "whole-200.bin", false, Thrown::kNothing,
       0, "", false, 0, Ends::kQuick},
      {"slow but honest link (control)", "trickle", Op::kDownload, "rate-4096-size-20480.bin", false,
       Thrown::kNothing, 0, "", false, 0, Ends::kStall},
  };
  const std::string tls_port = peers.s3_tls_url.substr(peers.s3_tls_url.rfind(':') + 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string mode = row.mode;
    const bool tls = mode == "tls-no-ca" || mode == "ca-unreadable";
    const std::string tag = zorv_testing::UniqueName("h");
    const std::string endpoint =
        tls ? "https://127.0.0.1:" + tls_port + "/" + peers.azure_account : peers.fault_url + "/" + mode;
    const std::string connection = "DefaultEndpointsProtocol=http;AccountName=" + peers.azure_account +
                                   ";AccountKey=" + peers.azure_key + ";BlobEndpoint=" + endpoint + ";";
    std::vector<std::chrono::milliseconds> waits;
    BlobClientOptions options;
    // The handshake counts towards the connect timeout; what the TLS rows
    // test is the certificate check, not that timeout.
    options.ConnectTimeout = std::chrono::milliseconds(tls ? kFaultHandshakeTimeoutMs : kFaultConnectTimeoutMs);
    options.StallTimeout = std::chrono::seconds(kFaultStallS);
    options.Retry.MaxRetries = kMaxRetries;
    options.Retry.Sleeper = [&waits](std::chrono::milliseconds d) { waits.push_back(d); };
    if (mode == "ca-unreadable") options.CaFile = "/nonexistent/zorv-test-ca.pem";
    const BlobContainerClient container = BlobContainerClient::CreateFromConnectionString(connection, tag, options);
    zorv_testing::TempDir dir;
    const std::string out = dir.path() + "/out";

    std::string what;
    int status = -1;
    Thrown thrown = Thrown::kNothing;
    zorv_testing::ResetPeakRss();
    const long rss_before_kib = zorv_testing::CurrentRssKiB();
    const auto start = std::chrono::steady_clock::now();
    try {
      if (row.op == Op::kDownload) {
        DownloadBlobToOptions download;
        if (row.small_ranges) {
          download.TransferOptions.InitialChunkSize = 1024;
          download.TransferOptions.ChunkSize = 1024;
          download.TransferOptions.Concurrency = 1;
        }
        container.GetBlockBlobClient(row.object).DownloadTo(out, download);
      } else if (row.op == Op::kUpload) {
        const std::string bytes(100, 'u');
        container.GetBlockBlobClient(row.object)
            .UploadFrom(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      } else {
        ListBlobsOptions list;
        list.Prefix = tag + row.object;
        container.ListBlobs(list);
      }
    } catch (const RequestFailedException& e) {
      thrown = Thrown::kRequestFailed;
      status = e.StatusCode;
      what = e.what();
    } catch (const std::runtime_error& e) {
      thrown = Thrown::kRuntimeError;
      what = e.what();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int attempts = static_cast<int>(waits.size()) + 1;

    EXPECT_EQ(static_cast<int>(row.thrown), static_cast<int>(thrown)) << what;
    if (row.thrown == Thrown::kNothing) {
      if (row.op == Op::kDownload) {
        const std::size_t size = std::string(row.object).find("size-20480") != std::string::npos ? 20480 : 4096;
        EXPECT_TRUE(zorv_testing::ReadFile(out) == zorv_testing::FaultServerBytes(row.object, size));
      }
      if (row.ends == Ends::kStall) {
        // 20 KiB at 4 KiB/s: the transfer outlives two stall bounds and goes on.
        EXPECT_GT(elapsed, 2.0 * kFaultStallS);
      }
    } else {
      if (row.thrown == Thrown::kRequestFailed) {
        EXPECT_EQ(row.status, status) << what;
      }
      EXPECT_NE(std::string::npos, what.find(row.text_part)) << what;
      EXPECT_EQ(row.retried ? 1 + kMaxRetries : 1, attempts) << what;
      if (!tls) {
        const int requests = row.requests > 0 ? row.requests : attempts;
        EXPECT_EQ(requests, zorv_testing::FaultServerCounters(mode, tag)["requests"]);
      }
      // A failed download leaves nothing behind: no file, no temporary file.
      EXPECT_EQ(std::vector<std::string>(), FolderEntries(dir.path()));
    }
    const double bound =
        row.thrown == Thrown::kNothing ? HonestBoundSeconds(row.ends, attempts) : BoundSeconds(row.ends, attempts);
    EXPECT_LT(elapsed, bound) << "took " << elapsed << " s";
    const long growth = zorv_testing::PeakRssKiB() - rss_before_kib;
    EXPECT_LT(growth, kFaultMaxGrowthKiB) << "peak memory grew by " << growth << " KiB";
    std::printf("%-50s %6.2f s of %5.1f, %d attempt(s), peak +%ld KiB\n", row.name, elapsed, bound, attempts,
                growth);
  }
}

}  // namespace
}  // namespace azure
}  // namespace cloud
