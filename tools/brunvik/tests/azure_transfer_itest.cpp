// brunvik against Azure Blob Storage end to end: the real program against
// Azurite (directly, or through the fault front), read back with
// @azure/storage-blob.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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
using brunvik_e2e::BackgroundBrunvik;
using brunvik_e2e::Brunvik;
using brunvik_e2e::DefaultFileMode;
using brunvik_e2e::Describe;
using brunvik_e2e::Lines;
using brunvik_e2e::LineSet;
using brunvik_e2e::ModeOf;
using brunvik_e2e::ReadTree;
using brunvik_e2e::WaitForFileSize;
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

// More blobs than the service's largest page (5,000; the client asks for
// pages of 200): the real program must download them all. Creating and fetching 5,100 blobs takes minutes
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

// Runs brunvik against a mode of the misbehaving server: BlobEndpoint
// <server>/<mode>, the test's tag as the container.
class AzureFaultModeTest : public AzureTransferTest {
 protected:
  std::string ModeConfig(const std::string& mode, const std::string& tag) {
    const auto& peers = zorv_testing::GetPeers();
    return Config("DefaultEndpointsProtocol=http;AccountName=" + peers.azure_account + ";AccountKey=" +
                      peers.azure_key + ";BlobEndpoint=" + peers.fault_url + "/" + mode + ";",
                  tag, tag + ".ini");
  }
  RunResult RunMode(const std::string& mode, const std::string& tag, const std::vector<std::string>& args) {
    return Run(args, ModeConfig(mode, tag));
  }
};

// An empty blob name is refused before anything is sent, with the layer's
// wording; a missing container is not created, an existing one is left as it
// was. An entity cannot have an empty name, since its parts must not be empty.
TEST_F(AzureTransferTest, AnEmptyBlobNameIsRefusedBeforeAnythingIsSent) {
  const std::string file = dir_.Write("somefile", "s");
  const std::string missing = zorv_testing::UniqueName("bv-az-none");
  const auto& peers = zorv_testing::GetPeers();
  struct Case {
    const char* name;
    bool container_exists;
    std::vector<std::string> args;
    std::string err;  // all of standard error
  } cases[] = {
      {"single file, existing container", true, {"-u", file, ""},
       "Azure upload error: Azure blob name is empty\nAzure error: Azure blob name is empty\n"},
      {"single file, missing container", false, {"-u", file, ""},
       "Azure upload error: Azure blob name is empty\nAzure error: Azure blob name is empty\n"},
      {"entity with an empty project", false, {"-eu", "-project", "", "-entity", "e", "-input", file},
       "Error: -project and -entity are required for -eu operation.\n"},
      {"entity with an empty entity", false, {"-eu", "-project", "p", "-entity", "", "-input", file},
       "Error: -project and -entity are required for -eu operation.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string container = c.container_exists ? container_ : missing;
    const int before = zorv_testing::AzureFrontRequestCount(container);
    RunResult r = Run(c.args, Config(peers.AzureConnectionString(true), container, "empty.ini"));
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.find("Uploaded: "), std::string::npos) << r.out;
    EXPECT_EQ(zorv_testing::AzureFrontRequestCount(container), before);
    if (c.container_exists) {
      EXPECT_TRUE(zorv_testing::ListBlobs(container).empty());
    } else {
      try {
        zorv_testing::ListBlobs(container);
        ADD_FAILURE() << "the container " << container << " exists";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("ContainerNotFound"), std::string::npos) << e.what();
      }
    }
  }
}

// A named pipe nobody writes to, a device or a socket given as the single
// file is refused at once, without waiting on its open; nothing is sent.
TEST_F(AzureTransferTest, ASingleFileThatIsNotARegularFileIsRefusedAtOnce) {
  const std::string fifo = dir_.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string sock = dir_.path() + "/sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(sock.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, sock.c_str(), sock.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string text;  // the error text, reported twice
  } cases[] = {
      {"named pipe", {"-u", fifo, "x"}, "cannot upload '" + fifo + "': not a regular file"},
      {"named pipe as an entity", {"-eu", "-project", "p", "-entity", "e", "-input", fifo},
       "cannot upload '" + fifo + "': not a regular file"},
      {"device", {"-u", "/dev/null", "x"}, "cannot upload '/dev/null': not a regular file"},
      {"socket", {"-u", sock, "x"}, "cannot open '" + sock + "' for reading: No such device or address"},
  };
  const std::string front = FrontConfig();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{zorv_testing::BuiltProgram("brunvik"), front};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = zorv_testing::RunProgram(argv, {{"HOME", dir_.path()}}, "", 30);
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_EQ(TwiceReported(r.err, "Azure upload error: "), c.text) << r.err;
    EXPECT_EQ(r.out.find("Uploaded: "), std::string::npos) << r.out;
  }
  ::close(listener);
  EXPECT_EQ(zorv_testing::AzureFrontRequestCount(container_), 0);
  EXPECT_TRUE(zorv_testing::ListBlobs(container_).empty());

  // The walk of a folder passes over them without a word.
  const std::string top = dir_.path() + "/top";
  WriteTree(top, {{"a", "a"}});
  ASSERT_EQ(::mkfifo((top + "/fifo").c_str(), 0600), 0);
  RunResult walk = Run({"-u", top, "r"});
  EXPECT_EQ(walk.exit_code, 0) << Describe(walk);
  EXPECT_EQ(walk.out, "Uploaded: r@a\n");
  EXPECT_EQ(walk.err, "");
}

// A download that replaces an existing regular file gives the new file the
// old one's permission bits; a new file gets the default mode. The part file
// is named like the S3 download's.
TEST_F(AzureTransferTest, ReplacedFilesKeepTheirPermissions) {
  const std::string dest = dir_.path() + "/d";
  struct Case {
    const char* name;
    mode_t old_mode;  // 0: no file before
  } cases[] = {{"p600", 0600}, {"p640", 0640}, {"p755", 0755}, {"p400", 0400}, {"new", 0}};
  for (const Case& c : cases) {
    Put(std::string("r@") + c.name, std::string("fresh ") + c.name);
    if (c.old_mode != 0) {
      const std::string path = dir_.Write(std::string("d/") + c.name, "old");
      ASSERT_EQ(::chmod(path.c_str(), c.old_mode), 0);
    }
  }
  RunResult r = Run({"-d", "r", dest});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dest + "/" + c.name;
    EXPECT_EQ(zorv_testing::ReadFile(path), std::string("fresh ") + c.name);
    EXPECT_EQ(ModeOf(path), c.old_mode != 0 ? c.old_mode : DefaultFileMode());
  }
  EXPECT_EQ(ReadTree(dest).size(), 5u);  // no part file left beside them
}

// Stopped by a signal while a large blob is still arriving (the server
// sends its first MiB and waits): the part file goes, and the run ends with
// 128 + the signal number, by exiting (so SIGQUIT leaves no core file).
TEST_F(AzureFaultModeTest, AnInterruptedDownloadLeavesNoPartFile) {
  const struct {
    const char* name;
    int signal;
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = zorv_testing::UniqueName("bv-stall");
    const std::string dest = dir_.path() + "/" + tag;
    BackgroundBrunvik run({ModeConfig("bv-stall-body", tag), "-d", "", dest}, {{"HOME", dir_.path()}});
    const std::string part = dest + "/.brunvik-" + std::to_string(run.pid()) + "-0.part";
    ASSERT_TRUE(WaitForFileSize(part, 1024 * 1024, 60)) << "no part file of 1 MiB at " << part;
    run.Signal(c.signal);
    RunResult r = run.Wait(30);
    EXPECT_EQ(r.exit_code, 128 + c.signal) << Describe(r);
    EXPECT_TRUE(run.Exited());
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(ReadTree(dest).empty());
    EXPECT_EQ(zorv_testing::FaultServerCounters("bv-stall-body", tag)["partial_bodies"], 1);
  }
}

// Under a file size limit of 512 KiB ("ulimit -f 512") the first MiB of a
// large blob passes it: the write past the limit raises SIGXFSZ, and the run
// removes the part file and ends with 128 + SIGXFSZ. Inherited as ignored,
// SIGXFSZ stays ignored: the write fails instead, which fails the download
// and removes the part file too.
TEST_F(AzureFaultModeTest, AFileSizeLimitLeavesNoPartFile) {
  const struct {
    const char* name;
    std::vector<int> ignored;
    int exit_code;
    const char* err_start;
  } cases[] = {{"caught", {}, 128 + SIGXFSZ, ""},
               {"ignored", {SIGXFSZ}, 1, "Azure download error: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = zorv_testing::UniqueName("bv-stall");
    const std::string dest = dir_.path() + "/" + tag;
    BackgroundBrunvik run({ModeConfig("bv-stall-body", tag), "-d", "", dest}, {{"HOME", dir_.path()}},
                          c.ignored, brunvik_e2e::WithFileSizeLimit(512));
    RunResult r = run.Wait(60);
    EXPECT_EQ(r.exit_code, c.exit_code) << Describe(r);
    EXPECT_TRUE(run.Exited());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    if (std::string(c.err_start).empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(TwiceReported(r.err, c.err_start), "") << r.err;
    }
    EXPECT_TRUE(ReadTree(dest).empty());
  }
}

// The same limit turns no honest download away: a blob of exactly the
// limit, 524,288 bytes, arrives whole beside a small one.
TEST_F(AzureTransferTest, ABlobOfTheFileSizeLimitArrivesWhole) {
  std::string big(512 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  Put("lim@big", big);
  Put("lim@small", "small");
  const std::string dest = dir_.path() + "/dest";
  BackgroundBrunvik run({config_, "-d", "lim", dest}, {{"HOME", dir_.path()}}, {},
                        brunvik_e2e::WithFileSizeLimit(512));
  RunResult r = run.Wait(60);
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadTree(dest), (std::map<std::string, std::string>{{"big", big}, {"small", "small"}}));
}

// Continuation markers that go round (t1, t2, t1, ...): the pages before the
// repeat are downloaded once, then the run ends with a listing error; no blob
// is fetched twice.
TEST_F(AzureFaultModeTest, AMarkerThatComesBackEndsTheDownload) {
  const std::string tag = zorv_testing::UniqueName("bv-list");
  const std::string dest = dir_.path() + "/" + tag;
  RunResult r = RunMode("bv-token-cycle", tag, {"-d", "", dest});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(TwiceReported(r.err, "Azure download error: "),
            "the listing of container '" + tag + "' returned a continuation marker it had already returned")
      << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"Downloaded: " + dest + "/a", "Downloaded: " + dest + "/b"}));
  EXPECT_EQ(ReadTree(dest), (std::map<std::string, std::string>{{"a", "a|a|a|a|"}, {"b", "b|b|b|b|"}}));
  auto counters = zorv_testing::FaultServerCounters("bv-token-cycle", tag);
  EXPECT_EQ(counters["list_requests"], 3);
  EXPECT_EQ(counters["get_requests"], 2);
}

// A download is complete only when as many bytes arrived as the listing
// gave: a body shorter or longer than listed, or cut off before its declared
// end, fails the download and leaves no file.
TEST_F(AzureFaultModeTest, ABodyThatDoesNotMatchTheListedSizeLeavesNoFile) {
  const struct {
    const char* name;
    std::string text;  // the error text, reported twice; empty: the blob arrives
  } cases[] = {
      {"exact", ""},
      {"short", "blob 'short/file': 600 bytes arrived of the 1000 bytes listed"},
      {"long", "blob 'long/file': 10 bytes arrived of the 5 bytes listed"},
      {"cut", "0 No reply from "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = zorv_testing::UniqueName("bv-size");
    const std::string dest = dir_.path() + "/" + tag;
    RunResult r = RunMode("bv-size-mismatch", tag, {"-d", std::string(c.name) + "/", dest});
    if (c.text.empty()) {
      EXPECT_EQ(r.exit_code, 0) << Describe(r);
      EXPECT_EQ(r.out, "Downloaded: " + dest + "/file\n");
      EXPECT_EQ(ReadTree(dest), (std::map<std::string, std::string>{{"file", "file"}}));
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(TwiceReported(r.err, "Azure download error: ").rfind(c.text, 0), 0u) << r.err;
    EXPECT_TRUE(ReadTree(dest).empty());
  }
}

// Local file names with control characters go up as they are, and every
// line that shows one shows it escaped, one line per file; UTF-8 is shown
// unchanged. A local path in an error is escaped too. (Azurite cannot list
// such names back; the fault mode hostile-text lists them for the download.)
TEST_F(AzureTransferTest, NamesWithControlCharactersAreShownEscaped) {
  const std::string up = dir_.path() + "/up";
  std::multiset<std::string> uploaded;
  for (const auto& n : brunvik_e2e::HostileNames()) {
    WriteTree(up, {{n.name, "bytes of " + n.name}});
    uploaded.insert("Uploaded: r@" + n.shown);
  }
  RunResult r = Run({"-u", up, "r"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(LineSet(r.out), uploaded);
  for (const auto& n : brunvik_e2e::HostileNames()) {
    EXPECT_EQ(zorv_testing::ReadBlob(container_, "r@" + n.name), "bytes of " + n.name) << n.shown;
  }

  r = Run({"-u", dir_.path() + "/missing\x1b[2J\n", "x"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(r.out, "");
  const std::string text = TwiceReported(r.err, "Azure upload error: ");
  EXPECT_EQ(text, "cannot open '" + dir_.path() + "/missing\\x1B[2J\\n' for reading: " +
                      std::strerror(ENOENT))
      << r.err;
}

// Texts of a hostile store: blob names with control characters, a reason
// phrase that retitles the terminal and clears it with an error code holding
// ESC, an error code with a line feed that would forge a second line. Each
// is shown escaped, on one line.
TEST_F(AzureFaultModeTest, StoreTextsAreShownEscaped) {
  const struct {
    const char* name;
    std::string text;  // the error text, reported twice; empty: the blobs arrive
  } cases[] = {
      {"names", ""},
      {"reason", "403 raw\\x1B]0;PWNED\\x07\\x1B[2J (Code\\x1B[5m)"},
      {"message", "409 Conflict (Bad\\n[ERROR] forged): two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = zorv_testing::UniqueName("bv-text");
    const std::string dest = dir_.path() + "/" + tag;
    RunResult r = RunMode("hostile-text", tag, {"-d", std::string(c.name) + "/", dest});
    if (!c.text.empty()) {
      EXPECT_EQ(r.exit_code, 1) << Describe(r);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(TwiceReported(r.err, "Azure download error: "), c.text) << r.err;
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    std::map<std::string, std::string> files;
    for (const auto& n : brunvik_e2e::HostileNames()) {
      lines.push_back("Downloaded: " + dest + "/" + n.shown);
      files[n.name] = n.name + "|";
    }
    EXPECT_EQ(Lines(r.out), lines);
    EXPECT_EQ(ReadTree(dest), files);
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
