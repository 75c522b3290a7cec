// The Blob client against Azurite (which checks every Shared Key signature),
// with what landed read back through @azure/storage-blob.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud/azure/blob_client.h"
#include "testing/fault_bounds.h"
#include "testing/support.h"

namespace cloud {
namespace azure {
namespace {

using std::chrono::milliseconds;

// A fixed seed gives the same bytes on every run, so a failure repeats. Each value is cut to a
// char, so NUL and high bytes occur.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

class BlobClientITest : public ::testing::Test {
 protected:
  // Each test gets a freshly named container, so no test sees another test's blobs.
  void SetUp() override {
    container_ = zorv_testing::UniqueName("azc");
    zorv_testing::CreateContainer(container_);
  }
  // through_front picks the connection string for the front that InjectAzureFault affects and
  // AzureFrontRequestCount counts. The fault tests use it.
  BlobContainerClient Container(const BlobClientOptions& options = {}, bool through_front = false) {
    return BlobContainerClient::CreateFromConnectionString(
        zorv_testing::GetPeers().AzureConnectionString(through_front), container_, options);
  }
  BlockBlobClient Blob(const std::string& name, const BlobClientOptions& options = {}) {
    return Container(options).GetBlockBlobClient(name);
  }
  // Allows three attempts at most. The waits are 16 to 26 ms and then 32 to 52 ms, both under the
  // 100 ms cap, which keeps the fault and refused-connection tests quick.
  static BlobClientOptions ShortRetries() {
    BlobClientOptions options;
    options.Retry.MaxRetries = 2;
    options.Retry.RetryDelay = milliseconds(20);
    options.Retry.MaxRetryDelay = milliseconds(100);
    return options;
  }

  std::string container_;
  zorv_testing::TempDir dir_;
};

TEST_F(BlobClientITest, ZeroByteBlob) {
  const std::string empty_file = dir_.Write("empty", "");
  Blob("from-file").UploadFrom(empty_file);
  // A null pointer with length 0 must be accepted as an empty body.
  Blob("from-memory").UploadFrom(nullptr, 0);
  for (const char* name : {"from-file", "from-memory"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(zorv_testing::ReadBlob(container_, name), "");
    EXPECT_EQ(Blob(name).GetProperties().BlobSize, 0);
    const std::string out = dir_.path() + "/out-" + name;
    Blob(name).DownloadTo(out);
    EXPECT_EQ(zorv_testing::ReadFile(out), "");
    std::uint8_t buffer[4];
    // The return value is the blob's size (0 here), not the buffer size of 4.
    EXPECT_EQ(Blob(name).DownloadTo(buffer, sizeof buffer), 0);
  }
}

TEST_F(BlobClientITest, BlockUploadAboveTheThresholdReadsBackByteEqual) {
  // This is above the 1 MiB SingleUploadThreshold set below, so it goes up as staged blocks: five
  // full blocks of 262144 bytes plus a last block of 52429.
  const std::string data = RandomBytes(1363149, 11);  // ~1.3 MiB: 6 blocks of 256 KiB
  const std::string file = dir_.Write("big", data);
  UploadBlockBlobFromOptions options;
  options.TransferOptions.SingleUploadThreshold = 1024 * 1024;
  options.TransferOptions.ChunkSize = 256 * 1024;
  Blob("blocks-file").UploadFrom(file, options);
  EXPECT_EQ(zorv_testing::ReadBlob(container_, "blocks-file"), data);

  // The second upload repeats the block path with Concurrency 1, through the memory overload.
  options.TransferOptions.Concurrency = 1;
  Blob("blocks-memory").UploadFrom(Bytes(data), data.size(), options);
  EXPECT_EQ(zorv_testing::ReadBlob(container_, "blocks-memory"), data);
  EXPECT_EQ(Blob("blocks-memory").GetProperties().BlobSize, static_cast<std::int64_t>(data.size()));

  // Replacing a blob with a smaller one leaves only the new bytes.
  Blob("blocks-file").UploadFrom(Bytes(std::string("short")), 5);
  EXPECT_EQ(zorv_testing::ReadBlob(container_, "blocks-file"), "short");
}

TEST_F(BlobClientITest, StagedBlocksWithCallerIdsCommitInOrder) {
  // 300017 bytes in four blocks: three of 100000 and a fourth holding the last 17, taken by the
  // min() below.
  const std::string data = RandomBytes(3 * 100000 + 17, 12);
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "block%06d", i);
    // Ids are Base64 of fixed-width text such as "block000000", so every id of this blob has the
    // same length.
    ids.push_back(Base64Encode(std::string(text)));
    const std::size_t offset = static_cast<std::size_t>(i) * 100000;
    http::MemoryBody body(data.data() + offset, std::min<std::size_t>(100000, data.size() - offset));
    Blob("staged").StageBlock(ids.back(), body);
  }
  // The commit order follows the ids vector, so the read-back must equal data exactly.
  Blob("staged").CommitBlockList(ids);
  EXPECT_EQ(zorv_testing::ReadBlob(container_, "staged"), data);
}

TEST_F(BlobClientITest, AwkwardNamesRoundTrip) {
  // These cover URL hazards inside names: "%" and "%25" must stay separate blobs, "+" must not
  // turn into a space, "?", "#", "&", ";" and "," must stay in the path, and non-ASCII UTF-8 and a
  // tab must survive.
  const std::vector<std::string> names = {
      "org@proj@ent@file.txt", "with space", "100%", "100%25", "a+b", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
      "dir/sub/x", "q?x&y=z#w;v,u", "~!$'()*:[]", "tab\there",
  };
  for (const std::string& name : names) Blob(name).UploadFrom(Bytes(name), name.size());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(zorv_testing::ReadBlob(container_, name), name);
    std::vector<std::uint8_t> buffer(100);
    // The 100-byte buffer is larger than any name, so the return value checks the blob's true
    // size.
    ASSERT_EQ(Blob(name).DownloadTo(buffer.data(), buffer.size()), static_cast<std::int64_t>(name.size()));
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + name.size()), name);
  }
  // The independent listing proves each name landed as exactly that blob; the client's own listing
  // below must agree.
  const std::vector<std::string> independent = zorv_testing::ListBlobs(container_);
  EXPECT_EQ(std::set<std::string>(independent.begin(), independent.end()),
            std::set<std::string>(names.begin(), names.end()));
  std::set<std::string> listed;
  for (const BlobItem& item : Container().ListBlobs().Blobs) listed.insert(item.Name);
  EXPECT_EQ(listed, std::set<std::string>(names.begin(), names.end()));

  // Written by the other client, read by this one.
  const std::string other = "other@c\xc3\xb6ntent + %41";
  zorv_testing::WriteBlob(container_, other, "independent");
  const std::string out = dir_.path() + "/other";
  Blob(other).DownloadTo(out);
  EXPECT_EQ(zorv_testing::ReadFile(out), "independent");
}

// "." and ".." segments of a blob name go out encoded, so no HTTP layer
// folds them: each name is its own blob, uploaded, listed and downloaded
// whole.
TEST_F(BlobClientITest, NamesWithDotSegmentsRoundTrip) {
  // "b" and "x" first: a name folded on the way would overwrite them.
  const std::vector<std::string> names = {"b", "x", "a/../b", "a/./b", "a/..", "./x", "a/."};
  // 9 is the length of "bytes of ", so each body is distinct and its size follows from the name.
  for (const std::string& name : names) Blob(name).UploadFrom(Bytes("bytes of " + name), 9 + name.size());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Read back with this client only: the independent one folds the dot
    // segments of a URL itself (it would read "b" for "a/../b").
    std::vector<std::uint8_t> buffer(64);
    ASSERT_EQ(Blob(name).DownloadTo(buffer.data(), buffer.size()), static_cast<std::int64_t>(9 + name.size()));
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 9 + name.size()), "bytes of " + name);
    const std::string out = dir_.path() + "/out";
    Blob(name).DownloadTo(out);
    EXPECT_EQ(zorv_testing::ReadFile(out), "bytes of " + name);
  }
  std::set<std::string> listed;
  for (const BlobItem& item : Container().ListBlobs().Blobs) listed.insert(item.Name);
  EXPECT_EQ(listed, std::set<std::string>(names.begin(), names.end()));
  // The independent listing sees one blob per name.
  const std::vector<std::string> independent = zorv_testing::ListBlobs(container_);
  EXPECT_EQ(std::set<std::string>(independent.begin(), independent.end()),
            std::set<std::string>(names.begin(), names.end()));
}

TEST_F(BlobClientITest, ListsTwoAndAHalfThousandBlobsByPages) {
  const int kBlobs = 2500;
  // Zero padding makes lexical order match index order, which the expected vector relies on.
  auto name_of = [](int i) {
    char name[16];
    std::snprintf(name, sizeof name, "n%04d", i);
    return std::string(name);
  };
  std::vector<std::thread> threads;
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  BlobContainerClient container = Container();
  // Sixteen threads share one container client and take indices from an atomic counter, so each
  // name is uploaded once. Failures are counted and checked after the join.
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < kBlobs;) {
        try {
          const std::string name = name_of(i);
          container.GetBlockBlobClient(name).UploadFrom(Bytes(name), name.size());
        } catch (const std::exception&) {
          failures.fetch_add(1);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(failures.load(), 0);

  auto list_all = [&](const std::string& prefix, int page_size, int* pages) {
    std::vector<std::string> names;
    ListBlobsOptions options;
    options.Prefix = prefix;
    options.PageSizeHint = page_size;
    *pages = 0;
    do {
      ListBlobsPagedResponse page = container.ListBlobs(options);
      ++*pages;
      // A page may hold fewer than asked but never more. When no size is asked, the bound is
      // kListPageSize.
      EXPECT_LE(page.Blobs.size(), static_cast<std::size_t>(page_size > 0 ? page_size : kListPageSize));
      for (const BlobItem& item : page.Blobs) {
        EXPECT_EQ(item.BlobSize, 5) << item.Name;
        names.push_back(item.Name);
      }
      options.ContinuationToken = page.NextPageToken;
    } while (!options.ContinuationToken.empty() && *pages < 1000);
    return names;
  };
  std::vector<std::string> expected;
  for (int i = 0; i < kBlobs; ++i) expected.push_back(name_of(i));

  // Pages of kListPageSize (200) when no smaller page is asked for: the
  // service's own 5,000 is never left to it.
  int pages = 0;
  EXPECT_EQ(list_all("", 150, &pages), expected);
  // 2500 names at 150 per page need 17 pages.
  EXPECT_EQ(pages, 17);
  EXPECT_EQ(list_all("", 1000, &pages), expected);
  // 1000 is above kListPageSize, yet 13 pages means 200 per page: 2500 / 200 rounded up.
  EXPECT_EQ(pages, 13);
  EXPECT_EQ(list_all("", 0, &pages), expected);
  EXPECT_EQ(pages, 13);
  // The prefix "n01" matches n0100 to n0199, which are indices 100 to 199. 100 names at 7 per page
  // need 15 pages.
  EXPECT_EQ(list_all("n01", 7, &pages), std::vector<std::string>(expected.begin() + 100, expected.begin() + 200));
  EXPECT_EQ(pages, 15);
  // A prefix that matches nothing gives one empty page and no token.
  EXPECT_TRUE(list_all("x", 0, &pages).empty());
}

TEST_F(BlobClientITest, WrongAccountKeyIs403WithoutShowingTheKey) {
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  // A well-formed key that is the wrong one, so the request is signed and sent, and the service
  // refuses it.
  const std::string wrong_key = Base64Encode(std::string(64, 'k'));
  const std::string connection = "DefaultEndpointsProtocol=http;AccountName=" + peers.azure_account +
                                 ";AccountKey=" + wrong_key + ";BlobEndpoint=" + peers.azure_blob_endpoint;
  BlobContainerClient container = BlobContainerClient::CreateFromConnectionString(connection, container_);
  try {
    container.GetBlockBlobClient("x").UploadFrom(Bytes(std::string("x")), 1);
    FAIL() << "no exception";
  } catch (const RequestFailedException& e) {
    EXPECT_EQ(e.StatusCode, 403);
    EXPECT_EQ(e.ErrorCode, "AuthorizationFailure");  // the service says AuthenticationFailed
    EXPECT_EQ(std::string(e.what()).rfind("403 ", 0), 0u) << e.what();
    // The first 12 characters of the key must not appear anywhere in the message.
    EXPECT_EQ(std::string(e.what()).find(wrong_key.substr(0, 12)), std::string::npos) << e.what();
  }
  // Listing with the same wrong key fails as well.
  EXPECT_THROW(container.ListBlobs(), RequestFailedException);
}

TEST_F(BlobClientITest, MissingContainerAndMissingBlobAre404) {
  BlobContainerClient missing = BlobContainerClient::CreateFromConnectionString(
      zorv_testing::GetPeers().AzureConnectionString(), zorv_testing::UniqueName("nosuch"));
  try {
    missing.GetBlockBlobClient("x").UploadFrom(Bytes(std::string("x")), 1);
    FAIL() << "no exception";
  } catch (const RequestFailedException& e) {
    EXPECT_EQ(e.StatusCode, 404);
    EXPECT_EQ(e.ErrorCode, "ContainerNotFound");
    EXPECT_EQ(std::string(e.what()).rfind("404 The specified container does not exist.", 0), 0u) << e.what();
  }
  try {
    missing.ListBlobs();
    FAIL() << "no exception";
  } catch (const RequestFailedException& e) {
    EXPECT_EQ(e.StatusCode, 404);
    EXPECT_EQ(e.ErrorCode, "ContainerNotFound");
  }

  try {
    Blob("no-such-blob").GetProperties();
    FAIL() << "no exception";
  } catch (const RequestFailedException& e) {
    EXPECT_EQ(e.StatusCode, 404);
    EXPECT_EQ(e.ErrorCode, "BlobNotFound");
    EXPECT_EQ(std::string(e.what()).rfind("404 The specified blob does not exist.", 0), 0u) << e.what();
  }
  const std::string out = dir_.path() + "/out";
  try {
    Blob("no-such-blob").DownloadTo(out);
    FAIL() << "no exception";
  } catch (const RequestFailedException& e) {
    EXPECT_EQ(e.StatusCode, 404);
    EXPECT_EQ(e.ErrorCode, "BlobNotFound");
  }
  // The temp directory stays empty, so a download that fails creates no file.
  EXPECT_EQ(zorv_testing::RunProgram({"/bin/ls", "-A", dir_.path()}).out, "");
}

TEST_F(BlobClientITest, ConnectionRefusedIsStatusZeroAfterTheRetries) {
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  // Nothing listens on this port, so every attempt gets no reply and is retried until the retries
  // run out.
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(zorv_testing::ClosedLoopbackPort()) + "/devstoreaccount1";
  const std::string connection = "DefaultEndpointsProtocol=http;AccountName=" + peers.azure_account +
                                 ";AccountKey=" + peers.azure_key + ";BlobEndpoint=" + endpoint;
  const auto start = std::chrono::steady_clock::now();
  try {
    BlobContainerClient::CreateFromConnectionString(connection, container_, ShortRetries())
        .GetBlockBlobClient("x")
        .UploadFrom(Bytes(std::string("x")), 1);
    FAIL() << "no exception";
  } catch (const RequestFailedException& e) {
    EXPECT_EQ(e.StatusCode, 0);
    // "onnect" matches both "Connect" and "connect".
    EXPECT_NE(std::string(e.what()).find("onnect"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find(peers.azure_key.substr(0, 12)), std::string::npos);
  }
  // Three attempts with short waits must finish well inside this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, zorv_testing::ScaledSeconds(20));
}

TEST_F(BlobClientITest, InjectedServerBusyIsRetriedThenSucceeds) {
  zorv_testing::Fault fault;
  fault.match = container_ + "/busy";
  fault.status = 503;
  fault.code = "ServerBusy";
  // Two 503s, then the front lets the request through: three requests and two waits.
  fault.count = 2;
  zorv_testing::InjectAzureFault(fault);
  BlobClientOptions options = ShortRetries();
  std::vector<milliseconds> delays;
  // The Sleeper records each wait instead of sleeping, so the test counts the waits without
  // spending the time.
  options.Retry.Sleeper = [&](milliseconds d) { delays.push_back(d); };
  Container(options, /*through_front=*/true).GetBlockBlobClient("busy").UploadFrom(Bytes(std::string("ok")), 2);
  EXPECT_EQ(delays.size(), 2u);
  EXPECT_EQ(zorv_testing::AzureFrontRequestCount(fault.match), 3);
  EXPECT_EQ(zorv_testing::ReadBlob(container_, "busy"), "ok");

  // More faults than retries: the last 503 is thrown.
  fault.match = container_ + "/always-busy";
  // Ten faults outlast three attempts. The front count of 3 below shows the client stops at 1 +
  // MaxRetries.
  fault.count = 10;
  zorv_testing::InjectAzureFault(fault);
  try {
    Container(ShortRetries(), true).GetBlockBlobClient("always-busy").GetProperties();
    FAIL() << "no exception";
  } catch (const RequestFailedException& e) {
    EXPECT_EQ(e.StatusCode, 503);
    EXPECT_EQ(e.ErrorCode, "ServerBusy");
  }
  EXPECT_EQ(zorv_testing::AzureFrontRequestCount(fault.match), 3);
}

TEST_F(BlobClientITest, DownloadToFileInManyRangesIsByteEqual) {
  const std::string data = RandomBytes(300000 + 11, 13);
  zorv_testing::WriteBlob(container_, "ranges", data);
  DownloadBlobToOptions options;
  // 300011 bytes are read as a first range of 65536, then 234475 bytes in chunks of 50000: four
  // full chunks and one of 34475, six ranges in all.
  options.TransferOptions.InitialChunkSize = 64 * 1024;
  options.TransferOptions.ChunkSize = 50000;
  options.TransferOptions.Concurrency = 3;
  // The file already has content, so this checks the download replaces it rather than writing into
  // it.
  const std::string out = dir_.Write("ranges.bin", "old content to be replaced");
  Blob("ranges").DownloadTo(out, options);
  EXPECT_EQ(zorv_testing::ReadFile(out), data);

  std::string buffer(data.size(), '\0');
  EXPECT_EQ(Blob("ranges").DownloadTo(reinterpret_cast<std::uint8_t*>(&buffer[0]), buffer.size(), options),
            static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(buffer, data);
  // A buffer one byte short of the blob must throw rather than return a partial count.
  EXPECT_THROW(Blob("ranges").DownloadTo(reinterpret_cast<std::uint8_t*>(&buffer[0]), buffer.size() - 1, options),
               std::runtime_error);
}

TEST_F(BlobClientITest, FailedDownloadLeavesNoFile) {
  zorv_testing::WriteBlob(container_, "flaky", RandomBytes(200000, 14));
  zorv_testing::Fault fault;
  fault.match = container_ + "/flaky";
  fault.status = 500;
  fault.code = "InternalError";
  // 100 faults cover every attempt, so the download fails.
  fault.count = 100;
  zorv_testing::InjectAzureFault(fault);
  const std::string out = dir_.path() + "/flaky";
  EXPECT_THROW(Container(ShortRetries(), true).GetBlockBlobClient("flaky").DownloadTo(out), RequestFailedException);
  EXPECT_EQ(zorv_testing::RunProgram({"/bin/ls", "-A", dir_.path()}).out, "");
  // Clears any injected faults still pending.
  zorv_testing::ClearFaults();
}

TEST_F(BlobClientITest, SasFromTheConnectionStringAuthorizesWithoutAKey) {
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  const char* source = std::getenv("ZORV_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  // The independent library builds a container SAS with read, add, create, write and list
  // permissions, valid for one hour.
  const std::string script =
      "const b = require('@azure/storage-blob');"
      "const cred = new b.StorageSharedKeyCredential(process.env.ACCT, process.env.KEY);"
      "process.stdout.write(b.generateBlobSASQueryParameters({containerName: process.env.CONTAINER,"
      " permissions: b.ContainerSASPermissions.parse('racwl'), version: '2025-07-05',"
      " expiresOn: new Date(Date.now() + 3600e3)}, cred).toString());";
  const zorv_testing::RunResult sas = zorv_testing::RunProgram(
      {"/usr/bin/env", "node", "-e", script},
      {{"NODE_PATH", std::string(source) + "/testing/peers/node_modules"},
       {"ACCT", peers.azure_account},
       {"KEY", peers.azure_key},
       {"CONTAINER", container_}});
  ASSERT_EQ(sas.exit_code, 0) << sas.err;
  // No AccountName and no key: the endpoint and the SAS, given with a leading "?", are all the
  // client gets.
  const std::string connection = "BlobEndpoint=" + peers.azure_blob_endpoint + ";SharedAccessSignature=?" + sas.out;
  BlobContainerClient container = BlobContainerClient::CreateFromConnectionString(connection, container_);
  const std::string data = RandomBytes(5000, 15);
  container.GetBlockBlobClient("sas@blob").UploadFrom(Bytes(data), data.size());
  EXPECT_EQ(zorv_testing::ReadBlob(container_, "sas@blob"), data);
  // The SAS also authorizes listing, and only the one blob is in the container.
  EXPECT_EQ(container.ListBlobs().Blobs.size(), 1u);
}

}  // namespace
}  // namespace azure
}  // namespace cloud
