// brunvik against Azure Blob Storage end to end: the real program against
// Azurite (directly, or through the fault front), read back with
// @azure/storage-blob.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/azure/blob_client.h"
#include "testing/support.h"
#include "tools/brunvik/azure_transfer.h"
#include "tools/brunvik/tests/e2e_support.h"

namespace fs = std::filesystem;
using brunvik_e2e::Brunvik;
using brunvik_e2e::Describe;
using brunvik_e2e::Lines;
using brunvik_e2e::LineSet;
using brunvik_e2e::ReadTree;
using brunvik_e2e::WriteConfig;
using brunvik_e2e::WriteTree;
using zorv_testing::RunResult;

namespace {

class AzureTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    container_ = zorv_testing::UniqueName("bv-az");
    zorv_testing::CreateContainer(container_);
    config_ = Config(zorv_testing::GetPeers().AzureConnectionString());
  }

  std::string Config(const std::string& connection_string, const std::string& container = "",
                     const std::string& name = "config.ini") {
    return WriteConfig(dir_,
                       {{"storage_provider", "AZURE"},
                        {"connection_string", connection_string},
                        {"container_name", container.empty() ? container_ : container},
                        {"org", "123456789"}},
                       name);
  }
  std::string FrontConfig() {
    return Config(zorv_testing::GetPeers().AzureConnectionString(true), "", "front.ini");
  }

  RunResult Run(const std::vector<std::string>& args, const std::string& config = "") {
    std::vector<std::string> all{config.empty() ? config_ : config};
    all.insert(all.end(), args.begin(), args.end());
    return Brunvik(all, {{"HOME", dir_.path()}});
  }

  void Put(const std::string& name, const std::string& bytes) {
    zorv_testing::WriteBlob(container_, name, bytes);
  }

  zorv_testing::TempDir dir_;
  std::string container_;
  std::string config_;
};

// The error text of a failed transfer, which must appear twice: once after the
// transfer's own prefix, once after the run's "Azure error: ".
std::string TwiceReported(const std::string& err, const std::string& first_prefix) {
  const std::string second = "\nAzure error: ";
  const auto at = err.find(second);
  if (err.rfind(first_prefix, 0) != 0 || at == std::string::npos) return "";
  const std::string text = err.substr(first_prefix.size(), at - first_prefix.size());
  if (err != first_prefix + text + second + text + "\n") return "";
  return text;
}

TEST_F(AzureTransferTest, FolderTreeUpAndDown) {
  const std::string top = dir_.path() + "/top";
  const std::string binary("\0\r\n\xff\x01 bytes", 10);
  WriteTree(top, {{"a", "alpha"}, {".hidden", "h"}, {"sub/b", "beta"}, {"sub/deep/c", binary}});
  fs::create_directories(top + "/empty");
  dir_.Write("outside", "out");
  fs::create_symlink("sub/b", top + "/link-in");
  fs::create_symlink(dir_.path() + "/outside", top + "/link-out");
  fs::create_directory_symlink("sub", top + "/link-dir");

  ASSERT_NO_FATAL_FAILURE(brunvik_e2e::ExpectTreeUpAndDown(
      [this](const std::vector<std::string>& args) { return Run(args); }, dir_.path(), binary,
      [this] { return zorv_testing::ReadAllBlobs(container_); }, "Azure"));
}

TEST_F(AzureTransferTest, SingleFileAndAMissingLocalFile) {
  RunResult up = Run({"-u", dir_.Write("notes.txt", "n"), "docs/notes"});
  EXPECT_EQ(up.exit_code, 0) << Describe(up);
  EXPECT_EQ(up.out, "Uploaded: docs/notes\n");
  EXPECT_EQ(zorv_testing::ReadBlob(container_, "docs/notes"), "n");

  // A prefix that lists nothing prints nothing and creates nothing.
  RunResult none = Run({"-d", "none", dir_.path() + "/d"});
  EXPECT_EQ(none.exit_code, 0) << Describe(none);
  EXPECT_EQ(none.out + none.err, "");
  EXPECT_FALSE(fs::exists(dir_.path() + "/d"));

  RunResult missing = Run({"-u", dir_.path() + "/missing", "x"});
  EXPECT_EQ(missing.exit_code, 1) << Describe(missing);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(TwiceReported(missing.err, "Azure upload error: "), "") << missing.err;
  EXPECT_EQ(zorv_testing::ListBlobs(container_), std::vector<std::string>{"docs/notes"});
}

TEST_F(AzureTransferTest, StoreFailuresEndTheRun) {
  WriteTree(dir_.path() + "/up", {{"a", "a"}, {"b", "b"}});
  const auto& peers = zorv_testing::GetPeers();

  // A container that does not exist: the upload ends at its first file.
  RunResult missing = Run({"-u", dir_.path() + "/up", "r"},
                          Config(peers.AzureConnectionString(), container_ + "-none", "none.ini"));
  EXPECT_EQ(missing.exit_code, 1) << Describe(missing);
  EXPECT_EQ(missing.out, "");
  const std::string text = TwiceReported(missing.err, "Azure upload error: ");
  EXPECT_EQ(text.rfind("404", 0), 0u) << missing.err;

  // A wrong account key: refused with 403, for the listing too.
  std::string wrong_key = peers.AzureConnectionString();
  const auto key_at = wrong_key.find(peers.azure_key);
  ASSERT_NE(key_at, std::string::npos);
  wrong_key.replace(key_at, peers.azure_key.size(), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==");
  const std::string wrong = Config(wrong_key, "", "wrong.ini");
  RunResult up = Run({"-u", dir_.path() + "/up", "r"}, wrong);
  EXPECT_EQ(up.exit_code, 1) << Describe(up);
  EXPECT_EQ(up.out, "");
  EXPECT_EQ(TwiceReported(up.err, "Azure upload error: ").rfind("403", 0), 0u) << up.err;
  RunResult down = Run({"-d", "r", dir_.path() + "/d"}, wrong);
  EXPECT_EQ(down.exit_code, 1) << Describe(down);
  EXPECT_EQ(TwiceReported(down.err, "Azure download error: ").rfind("403", 0), 0u) << down.err;
  EXPECT_FALSE(fs::exists(dir_.path() + "/d"));
  EXPECT_TRUE(zorv_testing::ListBlobs(container_).empty());

  // A connection string the layer cannot use: only the run's line.
  RunResult bad = Run({"-u", dir_.path() + "/up", "r"}, Config("no connection string", "", "bad.ini"));
  EXPECT_EQ(bad.exit_code, 1) << Describe(bad);
  EXPECT_EQ(bad.err.rfind("Azure error: ", 0), 0u) << bad.err;
  EXPECT_EQ(Lines(bad.err).size(), 1u) << bad.err;
}

// The third of five files is refused by the service: the first two are
// stored and printed, the last two are never attempted.
TEST_F(AzureTransferTest, TheFirstFailedFileEndsTheUpload) {
  const std::string top = dir_.path() + "/five";
  WriteTree(top, {{"f1", "1"}, {"f2", "2"}, {"f3", "3"}, {"f4", "4"}, {"f5", "5"}});
  std::vector<std::string> order;  // the walk's order is the directory's
  for (const auto& entry : fs::directory_iterator(top)) order.push_back(entry.path().filename());
  ASSERT_EQ(order.size(), 5u);
  zorv_testing::InjectAzureFault(
      brunvik_e2e::MakeFault(container_ + "/r@" + order[2], "status", 403, "AuthorizationPermissionMismatch", 10));

  RunResult r = Run({"-u", top, "r"}, FrontConfig());
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"Uploaded: r@" + order[0], "Uploaded: r@" + order[1]}));
  EXPECT_EQ(TwiceReported(r.err, "Azure upload error: ").rfind("403", 0), 0u) << r.err;
  const auto stored = zorv_testing::ListBlobs(container_);
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()),
            (std::set<std::string>{"r@" + order[0], "r@" + order[1]}));
}

TEST_F(AzureTransferTest, HostileNamesAreRefusedAndTheDownloadGoesOn) {
  const std::vector<std::string> hostile{"r@..@x", "r@@x", "r@..@..@etc@x", "r/x", "r@a@..@..@x"};
  for (const auto& name : hostile) Put(name, "evil");
  Put("r@ok", "ok");
  const std::string dest = dir_.path() + "/in/dest";
  RunResult r = Run({"-d", "r", dest});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(r.out, "Downloaded: " + dest + "/ok\n");
  std::set<std::string> refused;
  ASSERT_NO_FATAL_FAILURE(brunvik_e2e::CollectRefusedNames(r.err, "Azure download refused: ", &refused));
  EXPECT_EQ(refused, std::set<std::string>(hostile.begin(), hostile.end()));
  EXPECT_EQ(ReadTree(dir_.path() + "/in"),
            (std::map<std::string, std::string>{{"dest/", ""}, {"dest/ok", "ok"}}));
}

TEST_F(AzureTransferTest, LinksInsideTheDestinationAreNotFollowed) {
  const std::string dest = dir_.path() + "/d";
  const std::string elsewhere = dir_.path() + "/elsewhere";
  fs::create_directories(dest);
  fs::create_directories(elsewhere);
  const std::string target = dir_.Write("target", "keep");
  fs::create_directory_symlink(elsewhere, dest + "/out");
  fs::create_symlink(target, dest + "/f");
  Put("r@f", "fresh");
  Put("r@out@x", "evil");
  // Lexically inside (out/.. cancels out), but the system would resolve out/..
  // through the link to the folder above elsewhere.
  Put("r@out@..@y", "lexical");
  RunResult r = Run({"-d", "r", dest});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"Downloaded: " + dest + "/f",
                                                    "Downloaded: " + dest + "/out/../y"}));
  EXPECT_EQ(r.err.rfind("Azure download refused: r@out@x: ", 0), 0u) << r.err;
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::exists(dir_.path() + "/y"));
  EXPECT_EQ(zorv_testing::ReadFile(target), "keep");
  EXPECT_EQ(zorv_testing::ReadFile(dest + "/f"), "fresh");
  EXPECT_EQ(zorv_testing::ReadFile(dest + "/y"), "lexical");
}

// r@d needs d to be a file, r@d@y needs it to be a folder: the second ends
// the download. A blob named like the prefix maps to the destination itself.
TEST_F(AzureTransferTest, ClashesAndTheBlobNamedLikeThePrefix) {
  Put("r@d", "file");
  Put("r@d@y", "below");
  Put("r@e", "not reached");
  const std::string dest = dir_.path() + "/d";
  RunResult r = Run({"-d", "r", dest});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(r.out, "Downloaded: " + dest + "/d\n");
  EXPECT_NE(TwiceReported(r.err, "Azure download error: "), "") << r.err;
  EXPECT_EQ(ReadTree(dest), (std::map<std::string, std::string>{{"d", "file"}}));

  RunResult self = Run({"-d", "r@d", dir_.path() + "/self"});
  EXPECT_EQ(self.exit_code, 1) << Describe(self);
  EXPECT_EQ(self.out, "");
  EXPECT_NE(TwiceReported(self.err, "Azure download error: "), "") << self.err;
}

// A blob whose transfer is cut off leaves the existing file as it was.
TEST_F(AzureTransferTest, AFailedDownloadLeavesNoPartialFile) {
  Put("r@a", "new bytes");
  const std::string dest = dir_.path() + "/d";
  WriteTree(dest, {{"a", "old"}});
  zorv_testing::InjectAzureFault(
      brunvik_e2e::MakeFault(container_ + "/r@a", "drop", 503, "", 10));
  RunResult r = Run({"-d", "r", dest}, FrontConfig());
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(TwiceReported(r.err, "Azure download error: "), "") << r.err;
  EXPECT_EQ(ReadTree(dest), (std::map<std::string, std::string>{{"a", "old"}}));
}

// The listing is followed page by page to its end: run in the process with a
// page of three blobs, so every page boundary is crossed.
TEST_F(AzureTransferTest, FollowsTheContinuationMarker) {
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 7; ++i) expected[std::to_string(i)] = "blob " + std::to_string(i);
  WriteTree(dir_.path() + "/src", expected);
  ASSERT_EQ(Run({"-u", dir_.path() + "/src", "p"}).exit_code, 0);
  ASSERT_EQ(Run({"-u", dir_.Write("other", "not listed"), "q@other"}).exit_code, 0);
  ASSERT_EQ(zorv_testing::ListBlobs(container_).size(), 8u);
  const auto container = cloud::azure::BlobContainerClient::CreateFromConnectionString(
      zorv_testing::GetPeers().AzureConnectionString(), container_);
  const std::string dest = dir_.path() + "/paged";
  testing::internal::CaptureStdout();
  const int refused = brunvik::downloadFromAzure(container, "p", dest, 3);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(Lines(out).size(), 7u) << out;
  EXPECT_EQ(ReadTree(dest), expected);
}

// More blobs than the service returns in one page (5,000): the real program
// must download them all. Creating and fetching 5,100 blobs takes minutes
// against Azurite, so this runs with ZORV_LARGE_TESTS=1 (bench/run does).
TEST_F(AzureTransferTest, DownloadsEveryBlobOfAListingLongerThanOnePage) {
  const char* large = std::getenv("ZORV_LARGE_TESTS");
  if (large == nullptr || std::string(large) != "1") GTEST_SKIP() << "set ZORV_LARGE_TESTS=1";
  constexpr int kBlobs = 5100;
  const auto container = cloud::azure::BlobContainerClient::CreateFromConnectionString(
      zorv_testing::GetPeers().AzureConnectionString(), container_);
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 20; ++t) {
    writers.emplace_back([&] {
      for (int i = next++; i < kBlobs; i = next++) {
        const std::string body = "blob " + std::to_string(i);
        try {
          container.GetBlockBlobClient("many@f" + std::to_string(i))
              .UploadFrom(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
        } catch (const std::exception&) {
          ++failed;
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  ASSERT_EQ(failed.load(), 0);

  const std::string dest = dir_.path() + "/many";
  RunResult down = Run({"-d", "many", dest});
  ASSERT_EQ(down.exit_code, 0) << down.err;
  EXPECT_EQ(Lines(down.out).size(), static_cast<std::size_t>(kBlobs));
  const auto tree = ReadTree(dest);
  ASSERT_EQ(tree.size(), static_cast<std::size_t>(kBlobs));
  for (int i = 0; i < kBlobs; i += 997) {
    EXPECT_EQ(tree.at("f" + std::to_string(i)), "blob " + std::to_string(i));
  }
}

TEST_F(AzureTransferTest, EntityUpAndDown) {
  ASSERT_NO_FATAL_FAILURE(brunvik_e2e::ExpectEntityUpAndDown(
      [this](const std::vector<std::string>& args) { return Run(args); }, dir_.path()));
  const std::string out = dir_.path() + "/out";

  // An entity stored from a single file sits at the entity prefix itself.
  RunResult single = Run({"-eu", "-project", "p2", "-entity", "e2", "-input", dir_.Write("one", "1")});
  EXPECT_EQ(single.exit_code, 0) << Describe(single);
  RunResult back = Run({"-ed", "-project", "p2", "-entity", "e2", "-output", out});
  EXPECT_EQ(back.exit_code, 1) << Describe(back);
  EXPECT_NE(TwiceReported(back.err, "Azure download error: "), "") << back.err;
}

}  // namespace
