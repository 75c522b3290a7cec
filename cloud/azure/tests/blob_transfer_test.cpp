/*
 * Tests block blob transfers end to end against an in-process fake service. It covers the transfer
 * plan's chunk sizes and block ids, and uploads that go either as one Put Blob or as staged blocks
 * followed by a commit. It also covers ranged downloads into a path, an open folder, an open file
 * and caller memory. Every client built by the fixture sends through FakeBlobService, which
 * records each request and stores blob data; tests inspect both, and Intercept lets a test answer
 * or fail chosen requests. File-system effects are checked in a temporary directory by listing it,
 * so a leftover partial or temporary file shows up as an extra name.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cloud/azure/blob_client.h"
#include "cloud/azure/tests/fake_blob_service.h"
#include "cloud/azure/transfer_plan.h"
#include "testing/fault_bounds.h"
#include "testing/support.h"

namespace cloud {
namespace azure {
namespace {

using testing::FakeBlobService;
using testing::SeenRequest;

// Deterministic pseudo-random content: the same seed always gives the same bytes, so a failing
// size reproduces. Each byte is the low eight bits of one mt19937 draw.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Lists a directory by running ls and cutting its output at each newline into one name per line.
// The -A flag includes dot-files and leaves out "." and "..", so hidden temporaries would be
// caught by the exact-list comparisons below.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  zorv_testing::RunResult r = zorv_testing::RunProgram({"/bin/ls", "-A", dir});
  std::size_t pos = 0;
  while (pos < r.out.size()) {
    std::size_t nl = r.out.find('\n', pos);
    names.push_back(r.out.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return names;
}

// The expected default is the smallest whole MiB that keeps the blob within 50,000 blocks, never
// below 4 MiB. For example, 1 TiB divided by 50,000 is about 20.97 MiB, which rounds up to 21 MiB.
TEST(TransferPlanTest, ChunkSizeFollowsTheSdkRule) {
  struct Case {
    std::int64_t size, requested, expected;
  };
  const Case kCases[] = {
      {1, 0, 4 * kMiB},
      {200000 * kMiB, 0, 4 * kMiB},          // exactly 50,000 blocks of 4 MiB
      {200000 * kMiB + 1, 0, 5 * kMiB},      // one more byte needs bigger blocks
      {1024LL * 1024 * kMiB, 0, 21 * kMiB},  // 1 TiB: ceil(20.97 MiB)
      {10 * kMiB, 256 * 1024, 256 * 1024},   // a requested size is used as given
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(UploadChunkSize(c.size, c.requested), c.expected) << c.size << " / " << c.requested;
  }
  // Refused: a negative request, a chunk above 4000 MiB, and a chunk so small the blob needs over
  // 50,000 blocks. At 1 byte per block, 50,001 bytes is one block too many, while 50,000 bytes
  // sits exactly on the limit and passes.
  EXPECT_THROW(UploadChunkSize(10, -1), std::invalid_argument);
  EXPECT_THROW(UploadChunkSize(10 * kMiB, 4001 * kMiB), std::invalid_argument);
  EXPECT_THROW(UploadChunkSize(50001, 1), std::invalid_argument);
  EXPECT_EQ(UploadChunkSize(50000, 1), 1);
}

// The id for index 0 is 21 repeats of one 4-character group plus a final group, 88 characters in
// all. Ids for 0, 1 and 49999 differ only in their last groups, so every index yields the same
// length.
TEST(TransferPlanTest, BlockIdsArePaddedDecimalsOfOneLength) {
  std::string zero;
  for (int i = 0; i < 21; ++i) zero += "MDAw";
  EXPECT_EQ(BlockIdFor(0), zero + "MA==");
  EXPECT_EQ(BlockIdFor(1), zero + "MQ==");
  // The last 12 of the 88 characters, where the digits of 49999 differ from those of 0.
  EXPECT_EQ(BlockIdFor(49999).substr(76), "MDA0OTk5OQ==");
  EXPECT_EQ(BlockIdFor(49999).size(), 88u);
}

// Each test gets a fresh fake service, fresh client options and its own temporary directory, so
// recorded requests and stored blobs never carry over between tests.
class TransferTest : public ::testing::Test {
 protected:
  TransferTest() {
    // Every client built from options_ sends its requests to service_ rather than a network, which
    // is what makes them visible to Requests().
    options_.Transport = &service_;
    // Retries run back to back with no delay, so tests that make requests fail repeatedly finish
    // quickly.
    options_.Retry.Sleeper = [](std::chrono::milliseconds) {};
  }
  // Each call builds a new client for blob name in container "c". All such clients share options_
  // and therefore the same fake service and its stored blobs.
  BlockBlobClient Blob(const std::string& name = "b") {
    return BlobContainerClient::CreateFromConnectionString(testing::kFakeConnectionString, "c", options_)
        .GetBlockBlobClient(name);
  }
  // Keeps recorded requests matching the method and the comp query value. An empty comp selects
  // only requests without that parameter, so Requests("PUT") means plain Put Blob, not block or
  // blocklist puts.
  std::vector<SeenRequest> Requests(const std::string& method, const std::string& comp = "") {
    std::vector<SeenRequest> out;
    for (const SeenRequest& r : service_.Requests()) {
      const std::string c = r.query.count("comp") ? r.query.at("comp") : "";
      if (r.method == method && c == comp) out.push_back(r);
    }
    return out;
  }
  // Upload settings as the tests below use them: a source of up to threshold bytes goes in one
  // request, while a larger one goes in chunk-sized blocks with up to concurrency in flight.
  static UploadBlockBlobFromOptions Blocks(std::int64_t threshold, std::int64_t chunk, int concurrency) {
    UploadBlockBlobFromOptions o;
    o.TransferOptions.SingleUploadThreshold = threshold;
    o.TransferOptions.ChunkSize = chunk;
    o.TransferOptions.Concurrency = concurrency;
    return o;
  }
  // Download settings: the first GET asks for bytes 0 to initial-1, and every later range is chunk
  // bytes long.
  static DownloadBlobToOptions Ranges(std::int64_t initial, std::int64_t chunk, int concurrency) {
    DownloadBlobToOptions o;
    o.TransferOptions.InitialChunkSize = initial;
    o.TransferOptions.ChunkSize = chunk;
    o.TransferOptions.Concurrency = concurrency;
    return o;
  }

  FakeBlobService service_;
  BlobClientOptions options_;
  zorv_testing::TempDir dir_;
};

// A 1000-byte source with a threshold of 1000 goes as one PUT, showing that the threshold itself
// still counts as a single upload.
TEST_F(TransferTest, UpToTheThresholdIsOnePutBlob) {
  const std::string data = RandomBytes(1000, 1);
  const std::string file = dir_.Write("f", data);
  Blob().UploadFrom(file, Blocks(1000, 100, 5));
  EXPECT_EQ(Requests("PUT").size(), 1u);
  EXPECT_EQ(Requests("PUT")[0].Header("x-ms-blob-type"), "BlockBlob");
  EXPECT_EQ(service_.Data("b"), data);

  Blob("m").UploadFrom(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), Blocks(1000, 100, 5));
  EXPECT_EQ(service_.Data("m"), data);
  EXPECT_TRUE(Requests("PUT", "block").empty());
}

TEST_F(TransferTest, AboveTheThresholdStagesBlocksAndCommitsThemInOrder) {
  const std::string data = RandomBytes(1000 * 1000 + 123, 2);
  const std::string file = dir_.Write("f", data);
  // Run both serially and with five workers; ClearRequests at the top makes each round's counts
  // its own.
  for (int concurrency : {1, 5}) {
    SCOPED_TRACE(concurrency);
    service_.ClearRequests();
    Blob("from-file").UploadFrom(file, Blocks(999, 64 * 1024, concurrency));
    EXPECT_EQ(service_.Data("from-file"), data);
    Blob("from-memory").UploadFrom(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                   Blocks(999, 64 * 1024, concurrency));
    EXPECT_EQ(service_.Data("from-memory"), data);

    const std::vector<SeenRequest> blocks = Requests("PUT", "block");
    ASSERT_EQ(blocks.size(), 2u * 16);  // ceil(1000123 / 65536) per upload
    std::set<std::string> ids;
    for (const SeenRequest& r : blocks) {
      EXPECT_EQ(r.query.at("blockid").size(), 88u);
      EXPECT_LE(r.body.size(), 64u * 1024);
      ids.insert(r.query.at("blockid"));
    }
    // Both uploads use the same ids for indices 0 to 15, so their 32 stage requests carry only 16
    // distinct ids.
    EXPECT_EQ(ids.size(), 16u);
    const std::vector<SeenRequest> commits = Requests("PUT", "blocklist");
    ASSERT_EQ(commits.size(), 2u);
    // Even with concurrent staging, the commit lists block 0 before block 1, following index order
    // rather than completion order.
    EXPECT_NE(commits[0].body.find("<Latest>" + BlockIdFor(0) + "</Latest><Latest>" + BlockIdFor(1)),
              std::string::npos);
  }
}

TEST_F(TransferTest, AFailedBlockStopsTheUploadWithoutCommitting) {
  // Block 3 alone is answered with 403 and a service error code; all other requests reach the fake
  // service normally.
  service_.Intercept([](const SeenRequest& r, http::Response* response, bool*) {
    if (r.query.count("blockid") && r.query.at("blockid") == BlockIdFor(3)) {
      response->status = 403;
      response->headers = {{"x-ms-error-code", "AuthorizationFailure"}};
      return true;
    }
    return false;
  });
  const std::string data = RandomBytes(100000, 3);
  const std::string file = dir_.Write("f", data);
  try {
    // A threshold of 1 forces blocks: 100,000 bytes in 1000-byte blocks is 100 blocks, staged
    // three at a time.
    Blob().UploadFrom(file, Blocks(1, 1000, 3));
    FAIL() << "no exception";
  } catch (const RequestFailedException& e) {
    EXPECT_EQ(e.StatusCode, 403);
    EXPECT_EQ(e.ErrorCode, "AuthorizationFailure");
  }
  // No commit is sent after the failure, so the blob never comes into existence.
  EXPECT_TRUE(Requests("PUT", "blocklist").empty());
  EXPECT_FALSE(service_.Has("b"));
}

TEST_F(TransferTest, UploadOfAMissingFileOrAFolderThrowsBeforeAnyRequest) {
  EXPECT_THROW(Blob().UploadFrom(dir_.path() + "/missing"), std::runtime_error);
  EXPECT_THROW(Blob().UploadFrom(dir_.path()), std::runtime_error);
  try {
    Blob().UploadFrom(dir_.path() + "/missing");
  } catch (const std::runtime_error& e) {
    // The message names the path and carries the system error text for a missing file.
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(service_.Requests().empty());
}

// A named pipe nobody writes to, or a device, is refused at once: the open
// must not wait for a writer. Should it wait, the test opens the pipe for
// writing itself so that the call returns, and fails.
TEST_F(TransferTest, UploadOfAPipeOrADeviceIsRefusedWithoutWaiting) {
  // Nothing opens this pipe for writing, so an open that waits for a writer would block forever.
  const std::string fifo = dir_.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    auto call = std::async(std::launch::async, [&] {
      try {
        Blob().UploadFrom(path);
      } catch (const std::runtime_error& e) {
        return std::string(e.what());
      }
      return std::string("no exception");
    });
    // If the call is still running after the scaled 20 seconds, it is taken to be stuck in open.
    if (call.wait_for(zorv_testing::ScaledSeconds(20)) != std::future_status::ready) {
      // A non-blocking open of the write end releases a reader stuck in open, so call.wait() and
      // the future's destructor can return instead of hanging the whole test run.
      const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      call.wait();
      if (writer >= 0) close(writer);
      ADD_FAILURE() << "the upload waited for a writer";
      continue;
    }
    EXPECT_EQ(call.get(), "cannot upload '" + path + "': not a regular file");
  }
  EXPECT_TRUE(service_.Requests().empty());
}

// Blocks are staged one at a time from 1000-byte slices of caller memory. Each id is the base64 of
// an equal-length string, and nothing is visible as a blob until CommitBlockList.
TEST_F(TransferTest, StageAndCommitFromCallerMemory) {
  const std::string data = RandomBytes(3000, 4);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(Base64Encode("block00000" + std::to_string(i)));
    http::MemoryBody body(data.data() + i * 1000, 1000);
    Blob().StageBlock(ids.back(), body);
  }
  EXPECT_FALSE(service_.Has("b"));
  Blob().CommitBlockList(ids);
  EXPECT_EQ(service_.Data("b"), data);
  EXPECT_EQ(Requests("PUT", "blocklist")[0].Header("Content-Type"), "application/xml; charset=UTF-8");
}

TEST_F(TransferTest, DownloadsToAFileInRangesAtTheirOffsets) {
  // Sizes around the first range boundary of 1000, plus zero and one size whose last range is
  // partial.
  for (std::size_t size : {0, 1, 999, 1000, 1001, 25 * 1000 + 7}) {
    SCOPED_TRACE(size);
    const std::string data = RandomBytes(size, static_cast<unsigned>(size));
    service_.PutBlobData("b", data);
    service_.ClearRequests();
    const std::string target = dir_.path() + "/out";
    Blob().DownloadTo(target, Ranges(1000, 700, 4));
    EXPECT_EQ(zorv_testing::ReadFile(target), data);
    const std::vector<SeenRequest> gets = Requests("GET");
    ASSERT_FALSE(gets.empty());
    // The first request always asks for the initial range, even for an empty blob.
    EXPECT_EQ(gets[0].Header("x-ms-range"), "bytes=0-999");
    // Ranges after the first 1000 bytes, rounded up. For example, 25,007 bytes leave 24,007;
    // (24,007 + 699) / 700 gives 35 ranges, so 36 GETs in all.
    const std::size_t rest = size > 1000 ? (size - 1000 + 699) / 700 : 0;
    EXPECT_EQ(gets.size(), 1 + rest);
    // Every request after the first must carry an If-Match, tying it to the version the first
    // reply described.
    for (std::size_t i = 1; i < gets.size(); ++i) EXPECT_NE(gets[i].Header("If-Match"), "");
    // Only the target is left, with no temporary or partial file beside it.
    EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>{"out"});
  }
}

// A 5000-byte file with mode 0600 is replaced by a 3-byte download. The final mode is 0666 minus
// the umask, so the old file's restricted mode is not kept.
TEST_F(TransferTest, DownloadedFileReplacesAnOldOneWithNormalPermissions) {
  const std::string target = dir_.Write("old", std::string(5000, 'x'));
  chmod(target.c_str(), 0600);
  service_.PutBlobData("b", "new");
  Blob().DownloadTo(target);
  EXPECT_EQ(zorv_testing::ReadFile(target), "new");
  // umask can only be read by setting it, so it is set to 0 and the old mask is put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(TransferTest, FailedDownloadLeavesNoFile) {
  const std::string data = RandomBytes(5000, 5);
  service_.PutBlobData("b", data);
  // With 1000-byte ranges, bytes 3000-3999 are the fourth range, and it fails on every attempt,
  // including retries.
  service_.Intercept([](const SeenRequest& r, http::Response* response, bool*) {
    if (r.Header("x-ms-range") == "bytes=3000-3999") {
      response->status = 500;
      return true;
    }
    return false;
  });
  const std::string target = dir_.path() + "/out";
  EXPECT_THROW(Blob().DownloadTo(target, Ranges(1000, 1000, 2)), RequestFailedException);
  // Neither the target nor any partial file remains after the failure.
  EXPECT_TRUE(FilesIn(dir_.path()).empty());

  // A missing blob: nothing is created, an old file stays as it was.
  const std::string old = dir_.Write("old", "keep");
  try {
    Blob("missing").DownloadTo(old);
    FAIL() << "no exception";
  } catch (const RequestFailedException& e) {
    EXPECT_EQ(e.StatusCode, 404);
    EXPECT_EQ(e.ErrorCode, "BlobNotFound");
  }
  EXPECT_EQ(zorv_testing::ReadFile(old), "keep");
  EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>{"old"});
}

TEST_F(TransferTest, DownloadRefusesAFolderAndAMissingParent) {
  service_.PutBlobData("b", "x");
  // A folder as the target, or a path whose parent does not exist, is refused before any file is
  // created.
  EXPECT_THROW(Blob().DownloadTo(dir_.path()), std::runtime_error);
  EXPECT_THROW(Blob().DownloadTo(dir_.path() + "/no/such/dir/f"), std::runtime_error);
  EXPECT_TRUE(FilesIn(dir_.path()).empty());
}

// Into an open folder: a name that is not one component is refused, the file
// lands in the folder the descriptor holds even when that folder's path is
// swapped for a link afterwards, and a failed download leaves no file.
TEST_F(TransferTest, DownloadIntoAnOpenFolder) {
  const std::string data = RandomBytes(2500, 9);
  service_.PutBlobData("b", data);
  const std::string held = dir_.path() + "/held";
  const std::string moved = dir_.path() + "/moved";
  const std::string elsewhere = dir_.path() + "/elsewhere";
  ASSERT_EQ(mkdir(held.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0777), 0);
  // The descriptor keeps pointing at this folder through the later rename.
  const int fd = open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Each name is empty, a dot entry, or contains a slash, so none is a single path component; all
  // are refused before any request.
  for (const char* bad : {"", ".", "..", "a/b", "/f", "f/"}) {
    EXPECT_THROW(Blob().DownloadTo(fd, bad), std::invalid_argument) << "'" << bad << "'";
  }
  EXPECT_TRUE(service_.Requests().empty());

  // After this, the old path is a link to another folder; a download resolved by path would land
  // there instead.
  ASSERT_EQ(rename(held.c_str(), moved.c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), held.c_str()), 0);
  // Ranges here are 1000, 700, 700 and 100 bytes.
  Blob().DownloadTo(fd, "f", Ranges(1000, 700, 3));
  EXPECT_EQ(zorv_testing::ReadFile(moved + "/f"), data);
  EXPECT_EQ(FilesIn(moved), std::vector<std::string>{"f"});
  EXPECT_TRUE(FilesIn(elsewhere).empty());

  service_.Intercept([](const SeenRequest& r, http::Response* response, bool*) {
    // With an initial range of 1000 and chunks of 700, bytes 1700-2399 are the third range.
    if (r.Header("x-ms-range") == "bytes=1700-2399") {
      response->status = 500;
      return true;
    }
    return false;
  });
  // A failed download over the existing name leaves the old f intact, and one under the new name g
  // leaves no file.
  EXPECT_THROW(Blob().DownloadTo(fd, "f", Ranges(1000, 700, 1)), RequestFailedException);
  EXPECT_THROW(Blob().DownloadTo(fd, "g", Ranges(1000, 700, 1)), RequestFailedException);
  EXPECT_EQ(zorv_testing::ReadFile(moved + "/f"), data);
  EXPECT_EQ(FilesIn(moved), std::vector<std::string>{"f"});
  close(fd);
}

// Into the caller's open file: the bytes land at their offsets, the size is
// returned, and no other file is made, renamed or removed, even on failure.
TEST_F(TransferTest, DownloadIntoAnOpenFile) {
  const std::string data = RandomBytes(2500, 11);
  service_.PutBlobData("b", data);
  const std::string mine = dir_.path() + "/mine";
  const int fd = open(mine.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // The return value is the blob size in bytes, 2500 here.
  EXPECT_EQ(Blob().DownloadToOpenFile(fd, Ranges(1000, 700, 3)), 2500);
  EXPECT_EQ(zorv_testing::ReadFile(mine), data);
  EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>{"mine"});
  EXPECT_EQ(Requests("GET").size(), 4u);  // 1000, then 700, 700 and 100

  service_.PutBlobData("empty", "");
  // Truncating first means an empty download shows up as an empty file rather than the old 2500
  // bytes.
  ASSERT_EQ(ftruncate(fd, 0), 0);
  EXPECT_EQ(Blob("empty").DownloadToOpenFile(fd), 0);
  EXPECT_EQ(zorv_testing::ReadFile(mine), "");

  service_.Intercept([](const SeenRequest& r, http::Response* response, bool*) {
    if (r.Header("x-ms-range") == "bytes=1700-2399") {
      response->status = 500;
      return true;
    }
    return false;
  });
  try {
    Blob().DownloadToOpenFile(fd, Ranges(1000, 700, 1), "shown/name");
    FAIL() << "no exception";
  } catch (const RequestFailedException& e) {
    EXPECT_EQ(e.StatusCode, 500);
  }
  EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>{"mine"});
  close(fd);
  // A negative descriptor is refused before any request is sent.
  EXPECT_THROW(Blob().DownloadToOpenFile(-1), std::invalid_argument);
}

// The head of the first reply decides what a download takes: every number
// is checked before it is used, and a reply that is not the range asked for
// fails the download (not retried) with no file left.
TEST_F(TransferTest, FirstReplyHeadsThatAreNotTheRangeAskedFor) {
  // Largest size the client accepts; the first two cases sit just above it and at the int64
  // maximum.
  const std::int64_t max = kMaxBlobSize;
  struct Case {
    const char* name;
    long status;
    http::Headers headers;
    const char* error;  // "" for the one head that is a whole (empty) blob
  } cases[] = {
      {"a total one byte past the largest blob", 206,
       {{"Content-Range", "bytes 0-2/" + std::to_string(max + 1)}},
       "claims a blob of 209715200000001 bytes, more than a blob can hold"},
      {"a total of 2^63-1", 206, {{"Content-Range", "bytes 0-2/9223372036854775807"}}, "more than a blob can hold"},
      {"a total past 2^63", 206, {{"Content-Range", "bytes 0-2/9223372036854775808"}}, "has no valid Content-Range"},
      {"a range that does not start at 0", 206, {{"Content-Range", "bytes 1-3/10"}},
       "holds \"bytes 1-3/10\", not the range asked for (bytes=0-99)"},
      {"a range longer than asked for", 206, {{"Content-Range", "bytes 0-100/200"}},
       "holds \"bytes 0-100/200\", not the range asked for (bytes=0-99)"},
      {"a range past its own total", 206, {{"Content-Range", "bytes 0-9/5"}}, "has no valid Content-Range"},
      {"no Content-Range", 206, {}, "has no valid Content-Range (HTTP 206)"},
      {"a 200 without Content-Length", 200, {}, "declares no length (HTTP 200 without Content-Length)"},
      {"a 200 with a negative Content-Length", 200, {{"Content-Length", "-1"}}, "has an unreadable Content-Length"},
      {"another 2xx", 204, {}, "is HTTP 204, not the range asked for"},
      {"a 206 that declares bytes but holds none", 206, {{"Content-Range", "bytes 0-2/3"}},
       "holds 0 bytes where it declared 3"},
      {"a 200 of an empty blob", 200, {{"Content-Length", "0"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every request gets the case's status and headers with no body, so only the head of the first
    // reply decides the outcome.
    service_.Intercept([&c](const SeenRequest&, http::Response* response, bool*) {
      response->status = c.status;
      response->headers = c.headers;
      return true;
    });
    const std::string out = dir_.path() + "/out";
    service_.ClearRequests();
    // The one accepted head: an empty blob must come out as an empty file, which is then removed
    // for the next case.
    if (std::string(c.error).empty()) {
      Blob().DownloadTo(out, Ranges(100, 100, 1));
      EXPECT_EQ(zorv_testing::ReadFile(out), "");
      std::remove(out.c_str());
      continue;
    }
    try {
      Blob().DownloadTo(out, Ranges(100, 100, 1));
      ADD_FAILURE() << "the download succeeded";
    } catch (const RequestFailedException& e) {
      // RequestFailedException is caught first, so reaching this branch means the head was treated
      // as a failed request rather than refused.
      ADD_FAILURE() << "retried as a failed request: " << e.what();
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    // A single recorded request shows the bad head was not retried.
    EXPECT_EQ(service_.Requests().size(), 1u);
    EXPECT_TRUE(FilesIn(dir_.path()).empty());
  }
}

// A blob's size from its properties is checked like a download's: one the
// service cannot hold is an error, not a number to allocate or loop by.
TEST_F(TransferTest, PropertiesClaimingAnImpossibleSizeAreRefused) {
  struct Case {
    const char* length;
    const char* error;  // "" when the size is taken
  } cases[] = {
      {"209715200000000", ""},
      {"209715200000001", "claim 209715200000001 bytes, more than a blob can hold"},
      {"9223372036854775807", "claim 9223372036854775807 bytes, more than a blob can hold"},
      {"9223372036854775808", "carry no valid Content-Length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    service_.Intercept([&c](const SeenRequest&, http::Response* response, bool*) {
      response->status = 200;
      response->headers = {{"Content-Length", c.length}};
      return true;
    });
    // Exactly kMaxBlobSize is taken; one byte more is refused.
    if (std::string(c.error).empty()) {
      EXPECT_EQ(Blob().GetProperties().BlobSize, kMaxBlobSize);
      continue;
    }
    try {
      Blob().GetProperties();
      ADD_FAILURE() << "the size was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

// The blob is replaced just as the second range is requested. That request carries the first
// reply's If-Match, so the download must fail with 412 and leave no file.
TEST_F(TransferTest, ABlobChangedMidDownloadFails) {
  service_.PutBlobData("b", RandomBytes(3000, 6));
  bool changed = false;
  service_.Intercept([&](const SeenRequest& r, http::Response*, bool*) {
    // The flag makes the swap happen only once, so retries see the same, already-changed blob.
    if (!changed && r.Header("x-ms-range") == "bytes=1000-1999") {
      changed = true;
      service_.PutBlobData("b", RandomBytes(3000, 7));
    }
    return false;
  });
  try {
    Blob().DownloadTo(dir_.path() + "/out", Ranges(1000, 1000, 1));
    FAIL() << "no exception";
  } catch (const RequestFailedException& e) {
    EXPECT_EQ(e.StatusCode, 412);
  }
  EXPECT_TRUE(FilesIn(dir_.path()).empty());
}

TEST_F(TransferTest, DownloadsToMemoryAndRefusesABlobLargerThanTheBuffer) {
  const std::string data = RandomBytes(4321, 8);
  service_.PutBlobData("b", data);
  std::vector<std::uint8_t> buffer(5000, 0);
  // 4321 bytes fetched as 1000 bytes, then twelve ranges of up to 300 (eleven full and one of 21),
  // into a buffer exactly the blob's size.
  EXPECT_EQ(Blob().DownloadTo(buffer.data(), data.size(), Ranges(1000, 300, 3)), 4321);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4321), data);
  EXPECT_EQ(Blob().DownloadTo(buffer.data(), buffer.size()), 4321);  // default sizes: one request

  // A buffer one byte short, or of zero size, is refused for a non-empty blob; an empty blob fits
  // any buffer, zero-sized included.
  EXPECT_THROW(Blob().DownloadTo(buffer.data(), 4320, Ranges(1000, 300, 3)), std::runtime_error);
  EXPECT_THROW(Blob().DownloadTo(buffer.data(), 0), std::runtime_error);
  service_.PutBlobData("empty", "");
  EXPECT_EQ(Blob("empty").DownloadTo(buffer.data(), buffer.size()), 0);
  EXPECT_EQ(Blob("empty").DownloadTo(buffer.data(), 0), 0);
}

TEST_F(TransferTest, AwkwardNamesAreEncodedInThePath) {
  // The name mixes '@', a space, '+', '%', a two-byte UTF-8 character and a slash.
  const std::string name = "org@p r+j@100%@caf\xc3\xa9/x";
  const std::uint8_t byte = 'z';
  Blob(name).UploadFrom(&byte, 1);
  EXPECT_EQ(service_.Data(name), "z");
  // The slash stays as a path separator, while every other special byte is percent-encoded.
  EXPECT_EQ(service_.Requests()[0].path, "/devstoreaccount1/c/org%40p%20r%2Bj%40100%25%40caf%C3%A9/x");
  EXPECT_THROW(Blob("").UploadFrom(&byte, 1), std::invalid_argument);
}

// A connection string carrying a shared access signature in place of an account key.
TEST_F(TransferTest, SasIsAppendedToEveryUrlAndNothingIsSigned) {
  const std::string connection =
      "BlobEndpoint=http://127.0.0.1:10000/devstoreaccount1;SharedAccessSignature=?sv=2025-07-05&sp=rw&sig=a%2Bb%3D";
  BlockBlobClient blob =
      BlobContainerClient::CreateFromConnectionString(connection, "c", options_).GetBlockBlobClient("b");
  const std::string data(3000, 'd');
  // 3000 bytes over a threshold of 1000 go as three 1000-byte blocks and one commit.
  blob.UploadFrom(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), Blocks(1000, 1000, 1));
  const std::vector<SeenRequest> seen = service_.Requests();
  ASSERT_EQ(seen.size(), 4u);  // three blocks and the commit
  for (const SeenRequest& r : seen) {
    // Recorded query values are decoded, so the signature written with %2B and %3D reads back as
    // a+b=.
    EXPECT_EQ(r.query.at("sig"), "a+b=");
    EXPECT_EQ(r.query.at("sv"), "2025-07-05");
    // No Authorization header is present and x-ms-version is still sent on every request.
    EXPECT_EQ(r.Header("Authorization"), "");
    EXPECT_NE(r.Header("x-ms-version"), "");
  }
  EXPECT_EQ(seen[0].query.at("comp"), "block");
  EXPECT_EQ(service_.Data("b"), data);
}

}  // namespace
}  // namespace azure
}  // namespace cloud
