// brunvik against S3 end to end: the real program against s3rver behind the
// signature-checking front, read back with the aws command-line client.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support.h"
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

class S3TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& peers = zorv_testing::GetPeers();
    bucket_ = zorv_testing::UniqueName("bv-s3");
    zorv_testing::CreateBucket(bucket_);
    config_ = Config(peers.s3_access_key_id, peers.s3_secret_access_key);
    env_ = {{"AWS_ENDPOINT_URL_S3", peers.s3_url},
            {"AWS_ENDPOINT_URL", "\x01unset"},
            {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "\x01unset"},
            {"HOME", dir_.path()}};
  }

  std::string Config(const std::string& key_id, const std::string& secret,
                     const std::string& name = "config.ini") {
    std::map<std::string, std::string> keys{{"storage_provider", "AWS"},
                                            {"region", "us-east-1"},
                                            {"bucket_name", bucket_},
                                            {"org", "123456789"}};
    if (!key_id.empty()) keys["access_key_id"] = key_id;
    if (!secret.empty()) keys["secret_access_key"] = secret;
    return WriteConfig(dir_, keys, name);
  }

  RunResult Run(const std::vector<std::string>& args, const std::string& config = "") {
    std::vector<std::string> all{config.empty() ? config_ : config};
    all.insert(all.end(), args.begin(), args.end());
    return Brunvik(all, env_);
  }

  // Stores an object with curl straight into s3rver (which takes unsigned
  // requests): independent of the program and quicker than the aws client.
  void Put(const std::string& key, const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : key) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        encoded += static_cast<char>(c);
      } else {
        encoded += {'%', kHex[c >> 4], kHex[c & 15]};
      }
    }
    zorv_testing::TempDir tmp;
    const std::string body = tmp.Write("body", bytes);
    RunResult r = zorv_testing::RunProgram(
        {"curl", "-sSf", "--noproxy", "*", "--max-time", "30", "-X", "PUT", "--data-binary", "@" + body,
         zorv_testing::GetPeers().s3_direct_url + "/" + bucket_ + "/" + encoded});
    ASSERT_EQ(r.exit_code, 0) << key << ": " << r.err;
  }

  zorv_testing::TempDir dir_;
  std::string bucket_;
  std::string config_;
  std::map<std::string, std::string> env_;
};

// A nested folder with a hidden file and every kind of link goes up with the
// names its canonical paths give; coming back, the name that climbs out
// (a link to a file outside the folder) is refused and nothing lands outside.
TEST_F(S3TransferTest, FolderTreeUpAndDown) {
  const std::string top = dir_.path() + "/top";
  const std::string binary("\0\r\n\xff\x01 bytes", 10);
  WriteTree(top, {{"a", "alpha"}, {".hidden", "h"}, {"sub/b", "beta"}, {"sub/deep/c", binary}});
  fs::create_directories(top + "/empty/nested");
  dir_.Write("outside", "out");
  fs::create_symlink("sub/b", top + "/link-in");
  fs::create_symlink(dir_.path() + "/outside", top + "/link-out");
  fs::create_directory_symlink("sub", top + "/link-dir");
  fs::create_symlink("missing", top + "/dangling");

  ASSERT_NO_FATAL_FAILURE(brunvik_e2e::ExpectTreeUpAndDown(
      [this](const std::vector<std::string>& args) { return Run(args); }, dir_.path(), binary,
      [this] { return zorv_testing::ReadAllS3Objects(bucket_); }, "S3"));
}

TEST_F(S3TransferTest, SingleFileKeepsTheRemoteName) {
  const std::string file = dir_.Write("notes.txt", "n");
  RunResult up = Run({"-u", file, "docs/notes"});
  EXPECT_EQ(up.exit_code, 0) << Describe(up);
  EXPECT_EQ(up.out, "Uploaded: docs/notes\n");
  EXPECT_EQ(zorv_testing::ListS3Keys(bucket_), std::vector<std::string>{"docs/notes"});

  // The prefix docs leaves the absolute remainder /notes: refused.
  RunResult refused = Run({"-d", "docs", dir_.path() + "/d1"});
  EXPECT_EQ(refused.exit_code, 1) << Describe(refused);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err.rfind("S3 download refused: docs/notes: ", 0), 0u) << refused.err;
  EXPECT_FALSE(fs::exists(dir_.path() + "/d1"));

  RunResult down = Run({"-d", "docs/", dir_.path() + "/d2"});
  EXPECT_EQ(down.exit_code, 0) << Describe(down);
  EXPECT_EQ(down.out, "Downloaded: " + dir_.path() + "/d2/notes\n");
  EXPECT_EQ(zorv_testing::ReadFile(dir_.path() + "/d2/notes"), "n");

  // A prefix that lists nothing prints nothing and creates nothing.
  RunResult none = Run({"-d", "none", dir_.path() + "/d3"});
  EXPECT_EQ(none.exit_code, 0) << Describe(none);
  EXPECT_EQ(none.out + none.err, "");
  EXPECT_FALSE(fs::exists(dir_.path() + "/d3"));
}

// An endpoint that cannot be sent as it is signed ends the run before
// anything is sent, with one line naming the setting, not the value.
TEST_F(S3TransferTest, AnUnusableEndpointIsRefusedBeforeAnyRequest) {
  const std::string file = dir_.Write("notes.txt", "n");
  const std::string host = zorv_testing::HostPort(zorv_testing::GetPeers().s3_url);
  const struct {
    const char* variable;
    std::string value;
    std::string why;
  } cases[] = {
      {"AWS_ENDPOINT_URL_S3", "http://" + host + "/base?x=1", "holds a query (\"?\")"},
      {"AWS_ENDPOINT_URL_S3", "http://" + host + "#top", "holds a fragment (\"#\")"},
      {"AWS_ENDPOINT_URL_S3", "http://user:secret@" + host, "holds a user part (\"@\")"},
      {"AWS_ENDPOINT_URL", "http://" + host + "/a b", "holds a blank, a control or a non-ASCII character"},
  };
  const int before = zorv_testing::S3FrontRequestCount(bucket_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::map<std::string, std::string> env = env_;
    env["AWS_ENDPOINT_URL_S3"] = "\x01unset";
    env[c.variable] = c.value;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{config_, "-u", file, "r"}, std::vector<std::string>{config_, "-d", "r", dir_.path()}}) {
      RunResult r = Brunvik(args, env);
      EXPECT_EQ(r.exit_code, 1) << Describe(r);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: the S3 endpoint " + std::string(c.variable) + " " + c.why +
                           ": give http[s]://host[:port][/path]\n");
    }
  }
  EXPECT_EQ(zorv_testing::S3FrontRequestCount(bucket_), before);
  EXPECT_TRUE(zorv_testing::ListS3Keys(bucket_).empty());
}

TEST_F(S3TransferTest, AFileThatCannotBeOpenedIsReportedAndNotSent) {
  const std::string missing = dir_.path() + "/missing.txt";
  const int before = zorv_testing::S3FrontRequestCount(bucket_);
  RunResult r = Run({"-u", missing, "r"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "S3 upload failed: No such file or directory: " + missing + "\n");
  EXPECT_EQ(zorv_testing::S3FrontRequestCount(bucket_), before);
  EXPECT_TRUE(zorv_testing::ListS3Keys(bucket_).empty());
}

// Root opens any folder, so the program runs as an unprivileged user there.
TEST_F(S3TransferTest, ASubFolderThatCannotBeOpenedEndsTheUpload) {
  const std::string top = dir_.path() + "/top";
  WriteTree(top, {{"a", "a"}, {"locked/x", "x"}});
  fs::permissions(top + "/locked", fs::perms::none);
  std::vector<std::string> args{config_, "-u", top, "r"};
  std::vector<std::string> argv;
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root";
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    fs::permissions(dir_.path(), fs::perms::all);
  }
  argv.push_back(zorv_testing::BuiltProgram("brunvik"));
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = zorv_testing::RunProgram(argv, env_);
  fs::permissions(top + "/locked", fs::perms::owner_all);
  if (r.exit_code == 126 || r.exit_code == 127) {
    GTEST_SKIP() << "the program cannot run as the unprivileged user here: " << r.err;
  }
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  const auto err = Lines(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_EQ(err[0].rfind("S3 upload error: ", 0), 0u) << r.err;
  EXPECT_NE(err[0].find("Permission denied"), std::string::npos) << r.err;
  // Whatever came before the locked folder in directory order was sent.
  std::vector<std::string> expected;
  for (const auto& line : Lines(r.out)) {
    EXPECT_EQ(line, "Uploaded: r@a");
    expected.push_back("r@a");
  }
  EXPECT_EQ(zorv_testing::ListS3Keys(bucket_), expected);
}

// More objects than one listing page: all of them arrive, in listing order.
TEST_F(S3TransferTest, DownloadsEveryPageOfTheListing) {
  const std::string top = dir_.path() + "/many";
  std::map<std::string, std::string> files;
  for (int i = 0; i < 1050; ++i) {
    files["f" + std::to_string(i % 3) + "/" + std::to_string(i)] = "object " + std::to_string(i);
  }
  WriteTree(top, files);
  RunResult up = Run({"-u", top, "m"});
  ASSERT_EQ(up.exit_code, 0) << up.err;
  ASSERT_EQ(zorv_testing::ListS3Keys(bucket_).size(), 1050u);

  const std::string dest = dir_.path() + "/back";
  RunResult down = Run({"-d", "m", dest});
  EXPECT_EQ(down.exit_code, 0) << down.err;
  EXPECT_EQ(down.err, "");
  const auto lines = Lines(down.out);
  EXPECT_EQ(lines.size(), 1050u);
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end())) << "listing order is byte order";
  std::map<std::string, std::string> got;
  for (const auto& [rel, bytes] : ReadTree(dest)) {
    if (rel.back() != '/') got[rel] = bytes;
  }
  EXPECT_EQ(got, files);
}

TEST_F(S3TransferTest, RefusedCredentialsFailTheListing) {
  const auto& peers = zorv_testing::GetPeers();
  Put("r@a", "a");
  const std::string wrong = Config(peers.s3_access_key_id, "not-the-secret", "wrong.ini");
  RunResult r = Run({"-d", "r", dir_.path() + "/d"}, wrong);
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("S3 list failed: ", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(dir_.path() + "/d"));

  // The upload goes on past every refused file.
  WriteTree(dir_.path() + "/up", {{"x", "x"}, {"y", "y"}});
  RunResult up = Run({"-u", dir_.path() + "/up", "r"}, wrong);
  EXPECT_EQ(up.exit_code, 1) << Describe(up);
  EXPECT_EQ(up.out, "");
  const auto err = Lines(up.err);
  ASSERT_EQ(err.size(), 2u) << up.err;
  for (const auto& line : err) EXPECT_EQ(line.rfind("S3 upload failed: ", 0), 0u) << line;
}

TEST_F(S3TransferTest, MissingCredentials) {
  RunResult r = Run({"-d", "r", dir_.path() + "/d"}, Config("", "", "nokeys.ini"));
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: AWS credentials not found in configuration.\n"
            "Please configure them using 'zorv-setup' tool.\n");
}

// One object the store refuses, one cut off with no reply: both are reported,
// the others arrive, an existing file under a failed object keeps its bytes,
// and no partial or temporary file is left.
TEST_F(S3TransferTest, FailedObjectsAreReportedAndTheRestArrive) {
  Put("ra", "a");
  Put("rbad", "bad");
  Put("rcut", "cut");
  Put("rz", "");
  const std::string dest = dir_.path() + "/d";
  WriteTree(dest, {{"cut", "old bytes"}});
  zorv_testing::InjectS3Fault(
      brunvik_e2e::MakeFault(bucket_ + "/rbad", "status", 403, "AccessDenied", 10));
  zorv_testing::InjectS3Fault(
      brunvik_e2e::MakeFault(bucket_ + "/rcut", "drop", 503, "", 10));

  RunResult r = Run({"-d", "r", dest});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"Downloaded: " + dest + "/a",
                                                    "Downloaded: " + dest + "/z"}));
  const auto err = Lines(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  for (const auto& line : err) EXPECT_EQ(line.rfind("S3 download failed: ", 0), 0u) << line;
  EXPECT_EQ(ReadTree(dest), (std::map<std::string, std::string>{
                                {"a", "a"}, {"cut", "old bytes"}, {"z", ""}}));
}

// An existing file is replaced, not appended to; of two names that map to one
// path the later in the listing wins, and both are reported.
TEST_F(S3TransferTest, ExistingFilesAreReplacedAndTheLaterNameWins) {
  Put("r@a/b", "first");
  Put("r@a@b", "second");
  Put("r@c", "new");
  const std::string dest = dir_.path() + "/d";
  WriteTree(dest, {{"c", "old and longer content"}});
  RunResult r = Run({"-d", "r", dest});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"Downloaded: " + dest + "/a/b",
                                                    "Downloaded: " + dest + "/a/b",
                                                    "Downloaded: " + dest + "/c"}));
  EXPECT_EQ(ReadTree(dest), (std::map<std::string, std::string>{
                                {"a/", ""}, {"a/b", "second"}, {"c", "new"}}));
}

// Names that would land outside the destination are refused one by one, the
// others arrive, and nothing appears outside the destination folder.
TEST_F(S3TransferTest, HostileNamesAreRefused) {
  const std::vector<std::string> hostile{"r@..@x", "r@@x", "r@..@..@etc@x", "r/x", "r@a@..@..@x",
                                         "r@.@..@x"};
  for (const auto& name : hostile) Put(name, "evil");
  Put("r@ok", "ok");
  Put("r@sub\\..\\..\\y", "backslash");
  const std::string dest = dir_.path() + "/in/dest";
  RunResult r = Run({"-d", "r", dest});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(LineSet(r.out), (std::multiset<std::string>{"Downloaded: " + dest + "/ok",
                                                        "Downloaded: " + dest + "/sub\\..\\..\\y"}));
  std::set<std::string> refused;
  ASSERT_NO_FATAL_FAILURE(brunvik_e2e::CollectRefusedNames(r.err, "S3 download refused: ", &refused));
  EXPECT_EQ(refused, std::set<std::string>(hostile.begin(), hostile.end()));
  EXPECT_EQ(ReadTree(dir_.path() + "/in"),
            (std::map<std::string, std::string>{
                {"dest/", ""}, {"dest/ok", "ok"}, {"dest/sub\\..\\..\\y", "backslash"}}));
  EXPECT_FALSE(fs::exists(dir_.path() + "/x"));
}

// Links already inside the destination: one on the way to a file is not
// followed (refused), and a file that is a link is replaced, not written through.
TEST_F(S3TransferTest, LinksInsideTheDestinationAreNotFollowed) {
  const std::string dest = dir_.path() + "/d";
  const std::string elsewhere = dir_.path() + "/elsewhere";
  fs::create_directories(dest);
  fs::create_directories(elsewhere);
  const std::string target = dir_.Write("target", "keep");
  fs::create_directory_symlink(elsewhere, dest + "/out");
  fs::create_symlink(target, dest + "/f");
  Put("r@out@x", "evil");
  Put("r@f", "fresh");
  // Lexically inside (out/.. cancels out), but the system would resolve out/..
  // through the link to the folder above elsewhere.
  Put("r@out@..@y", "lexical");
  RunResult r = Run({"-d", "r", dest});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"Downloaded: " + dest + "/f",
                                                    "Downloaded: " + dest + "/out/../y"}));
  EXPECT_EQ(r.err.rfind("S3 download refused: r@out@x: ", 0), 0u) << r.err;
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::exists(dir_.path() + "/y"));
  EXPECT_EQ(zorv_testing::ReadFile(target), "keep");
  EXPECT_FALSE(fs::is_symlink(dest + "/f"));
  EXPECT_EQ(zorv_testing::ReadFile(dest + "/f"), "fresh");
  EXPECT_EQ(zorv_testing::ReadFile(dest + "/y"), "lexical");
}

// An object named like the prefix maps to the destination folder itself, and
// an object whose path is an existing folder cannot be written: both are
// reported without a "Downloaded: " line and without being requested, and
// the rest arrives.
TEST_F(S3TransferTest, PathsThatNameFoldersAreNotWritten) {
  Put("r", "prefix itself");
  Put("r@dir", "where a folder is");
  Put("r@z", "");
  const std::string dest = dir_.path() + "/d";
  fs::create_directories(dest + "/dir");
  RunResult r = Run({"-d", "r", dest});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(r.out, "Downloaded: " + dest + "/z\n");
  // The folder in the way is found before the object is requested.
  EXPECT_EQ(zorv_testing::S3FrontRequestCount(bucket_ + "/r@dir"), 0);
  EXPECT_EQ(zorv_testing::S3FrontRequestCount(bucket_ + "/r@z"), 1);
  const auto err = Lines(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  EXPECT_EQ(err[0].rfind("S3 download failed: cannot write " + dest + "/: ", 0), 0u) << err[0];
  EXPECT_EQ(err[1].rfind("S3 download failed: cannot write " + dest + "/dir: ", 0), 0u) << err[1];
  EXPECT_EQ(ReadTree(dest), (std::map<std::string, std::string>{{"dir/", ""}, {"z", ""}}));
}

// A file where a folder must go ends the download with its error line.
TEST_F(S3TransferTest, AFolderThatCannotBeCreatedEndsTheDownload) {
  Put("r@d", "file");
  Put("r@d@y", "below");
  Put("r@e", "not reached");
  const std::string dest = dir_.path() + "/d";
  RunResult r = Run({"-d", "r", dest});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(r.out, "Downloaded: " + dest + "/d\n");
  ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("S3 download error: ", 0), 0u) << r.err;
  EXPECT_EQ(ReadTree(dest), (std::map<std::string, std::string>{{"d", "file"}}));
}

// Runs brunvik against a mode of the misbehaving server: bucket <mode>, path
// style, the server's endpoint.
class S3FaultModeTest : public S3TransferTest {
 protected:
  std::string ModeConfig(const std::string& mode) {
    const auto& peers = zorv_testing::GetPeers();
    return WriteConfig(dir_,
                       {{"storage_provider", "AWS"},
                        {"region", "us-east-1"},
                        {"bucket_name", mode},
                        {"access_key_id", peers.s3_access_key_id},
                        {"secret_access_key", peers.s3_secret_access_key}},
                       mode + ".ini");
  }
  std::map<std::string, std::string> ModeEnv() {
    std::map<std::string, std::string> env = env_;
    env["AWS_ENDPOINT_URL_S3"] = zorv_testing::GetPeers().fault_url;
    return env;
  }
  RunResult RunMode(const std::string& mode, const std::vector<std::string>& args) {
    std::vector<std::string> all{ModeConfig(mode)};
    all.insert(all.end(), args.begin(), args.end());
    return Brunvik(all, ModeEnv());
  }
};

// An empty object name would make the request one on the bucket itself,
// which S3 takes as CreateBucket. It is refused before anything is sent: the
// bucket is not created, or an existing one is left as it was. An entity
// cannot have an empty name, since its parts must not be empty.
TEST_F(S3TransferTest, AnEmptyObjectNameIsRefusedBeforeAnythingIsSent) {
  const std::string file = dir_.Write("somefile", "s");
  const std::string missing = zorv_testing::UniqueName("bv-s3-none");
  struct Case {
    const char* name;
    bool bucket_exists;
    std::vector<std::string> args;
    std::string err;  // the first line of standard error
  } cases[] = {
      {"single file, existing bucket", true, {"-u", file, ""},
       "S3 upload failed: the object name is empty: " + file},
      {"single file, missing bucket", false, {"-u", file, ""},
       "S3 upload failed: the object name is empty: " + file},
      {"entity with an empty project", false, {"-eu", "-project", "", "-entity", "e", "-input", file},
       "Error: -project and -entity are required for -eu operation."},
      {"entity with an empty entity", false, {"-eu", "-project", "p", "-entity", "", "-input", file},
       "Error: -project and -entity are required for -eu operation."},
  };
  const auto& peers = zorv_testing::GetPeers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bucket = c.bucket_exists ? bucket_ : missing;
    const std::string config = WriteConfig(dir_,
                                           {{"storage_provider", "AWS"},
                                            {"region", "us-east-1"},
                                            {"bucket_name", bucket},
                                            {"access_key_id", peers.s3_access_key_id},
                                            {"secret_access_key", peers.s3_secret_access_key}},
                                           "empty.ini");
    const int before = zorv_testing::S3FrontRequestCount(bucket);
    RunResult r = Run(c.args, config);
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    ASSERT_FALSE(Lines(r.err).empty()) << Describe(r);
    EXPECT_EQ(Lines(r.err)[0], c.err);
    EXPECT_EQ(r.out.find("Uploaded: "), std::string::npos) << r.out;
    EXPECT_EQ(zorv_testing::S3FrontRequestCount(bucket), before);
    if (c.bucket_exists) {
      EXPECT_TRUE(zorv_testing::ListS3Keys(bucket).empty());
    } else {
      try {
        zorv_testing::ListS3Keys(bucket);
        ADD_FAILURE() << "the bucket " << bucket << " exists";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("NoSuchBucket"), std::string::npos) << e.what();
      }
    }
  }
}

// A named pipe nobody writes to, a device or a socket given as the single
// file is refused at once, without waiting on its open; nothing is sent.
TEST_F(S3TransferTest, ASingleFileThatIsNotARegularFileIsRefusedAtOnce) {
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
    std::string path;
  } cases[] = {
      {"named pipe", {"-u", fifo, "x"}, fifo},
      {"named pipe as an entity", {"-eu", "-project", "p", "-entity", "e", "-input", fifo}, fifo},
      {"device", {"-u", "/dev/null", "x"}, "/dev/null"},
      {"socket", {"-u", sock, "x"}, sock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{zorv_testing::BuiltProgram("brunvik"), config_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = zorv_testing::RunProgram(argv, env_, "", 30);
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_EQ(r.err, "S3 upload failed: not a regular file: " + c.path + "\n");
    EXPECT_EQ(r.out.find("Uploaded: "), std::string::npos) << r.out;
  }
  ::close(listener);
  EXPECT_EQ(zorv_testing::S3FrontRequestCount(bucket_ + "/"), 0);
  EXPECT_TRUE(zorv_testing::ListS3Keys(bucket_).empty());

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
// old one's permission bits; a new file gets the default mode.
TEST_F(S3TransferTest, ReplacedFilesKeepTheirPermissions) {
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

// Stopped by a signal while a large object is still arriving (the server
// sends its first MiB and waits): the part file goes, and the run ends with
// 128 + the signal number, by exiting (so SIGQUIT leaves no core file).
TEST_F(S3FaultModeTest, AnInterruptedDownloadLeavesNoPartFile) {
  const struct {
    const char* name;
    int signal;
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};
  const std::string config = ModeConfig("bv-stall-body");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = zorv_testing::UniqueName("bv-stall");
    const std::string dest = dir_.path() + "/" + tag;
    BackgroundBrunvik run({config, "-d", tag + "/", dest}, ModeEnv());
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
// large object passes it: the write past the limit raises SIGXFSZ, and the
// run removes the part file and ends with 128 + SIGXFSZ. Inherited as
// ignored, SIGXFSZ stays ignored: the write fails instead, which fails the
// object and removes its part file too.
TEST_F(S3FaultModeTest, AFileSizeLimitLeavesNoPartFile) {
  const struct {
    const char* name;
    std::vector<int> ignored;
    int exit_code;
    const char* err_start;
  } cases[] = {{"caught", {}, 128 + SIGXFSZ, ""},
               {"ignored", {SIGXFSZ}, 1, "S3 download failed: cannot write "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = zorv_testing::UniqueName("bv-stall");
    const std::string dest = dir_.path() + "/" + tag;
    BackgroundBrunvik run({ModeConfig("bv-stall-body"), "-d", tag + "/", dest}, ModeEnv(), c.ignored,
                          brunvik_e2e::WithFileSizeLimit(512));
    RunResult r = run.Wait(60);
    EXPECT_EQ(r.exit_code, c.exit_code) << Describe(r);
    EXPECT_TRUE(run.Exited());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    EXPECT_EQ(Lines(r.err).size(), std::string(c.err_start).empty() ? 0u : 1u) << r.err;
    EXPECT_TRUE(ReadTree(dest).empty());
  }
}

// The same limit turns no honest download away: an object of exactly the
// limit, 524,288 bytes, arrives whole beside a small one.
TEST_F(S3TransferTest, AnObjectOfTheFileSizeLimitArrivesWhole) {
  std::string big(512 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  Put("lim@big", big);
  Put("lim@small", "small");
  const std::string dest = dir_.path() + "/dest";
  BackgroundBrunvik run({config_, "-d", "lim", dest}, env_, {}, brunvik_e2e::WithFileSizeLimit(512));
  RunResult r = run.Wait(60);
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadTree(dest), (std::map<std::string, std::string>{{"big", big}, {"small", "small"}}));
}

// A SIGHUP the program inherited as ignored (as nohup leaves it) stays
// ignored: the download goes on until SIGTERM.
TEST_F(S3FaultModeTest, AnIgnoredHangupStaysIgnored) {
  const std::string tag = zorv_testing::UniqueName("bv-stall");
  const std::string dest = dir_.path() + "/" + tag;
  BackgroundBrunvik run({ModeConfig("bv-stall-body"), "-d", tag + "/", dest}, ModeEnv(), {SIGHUP});
  const std::string part = dest + "/.brunvik-" + std::to_string(run.pid()) + "-0.part";
  ASSERT_TRUE(WaitForFileSize(part, 1024 * 1024, 60)) << "no part file of 1 MiB at " << part;
  run.Signal(SIGHUP);
  run.Signal(SIGTERM);
  RunResult r = run.Wait(30);
  EXPECT_EQ(r.exit_code, 128 + SIGTERM) << Describe(r);
  EXPECT_TRUE(ReadTree(dest).empty());
}

// Listings that cannot be followed: tokens that go round (t1, t2, t1, ...)
// and a truncated page without a token. Each ends the run with a listing
// error after the pages before it were downloaded once; nothing is fetched
// twice and the listing is never started over.
TEST_F(S3FaultModeTest, ListingsThatCannotBeFollowedEndWithAListingError) {
  const struct {
    const char* mode;
    std::vector<std::string> downloaded;
    std::string err;
    long long list_requests;
  } cases[] = {
      {"bv-token-cycle", {"a", "b"},
       "S3 list failed: the listing returned a continuation token it had already returned\n", 3},
      {"bv-truncated-no-token", {"a"},
       "S3 list failed: the listing is truncated but gives no continuation token\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string tag = zorv_testing::UniqueName("bv-list");
    const std::string dest = dir_.path() + "/" + tag;
    RunResult r = RunMode(c.mode, {"-d", tag + "/", dest});
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_EQ(r.err, c.err);
    std::vector<std::string> lines;
    std::map<std::string, std::string> files;
    for (const auto& name : c.downloaded) {
      lines.push_back("Downloaded: " + dest + "/" + name);
      files[name] = (name + "|" + name + "|" + name + "|" + name + "|");
    }
    EXPECT_EQ(Lines(r.out), lines);
    EXPECT_EQ(ReadTree(dest), files);
    auto counters = zorv_testing::FaultServerCounters(c.mode, tag);
    EXPECT_EQ(counters["list_requests"], c.list_requests);
    EXPECT_EQ(counters["get_requests"], static_cast<long long>(c.downloaded.size()));
    EXPECT_EQ(counters["token_requests"], 0);
  }
}

// Texts of a hostile store: object names with control characters, a reason
// phrase that retitles the terminal and clears it, an error message with a
// line feed and a C1 control. Each is shown escaped, on one line.
TEST_F(S3FaultModeTest, StoreTextsAreShownEscaped) {
  const struct {
    const char* name;
    int exit_code;
    std::string err;
  } cases[] = {
      {"names", 0, ""},
      {"reason", 1, "S3 download failed: Unreadable error response (HTTP 403 raw\\x1B]0;PWNED\\x07\\x1B[2J)\n"},
      {"message", 1, "S3 download failed: two\\nlines \\u009B2J\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = zorv_testing::UniqueName("bv-text");
    const std::string dest = dir_.path() + "/" + tag;
    RunResult r = RunMode("hostile-text", {"-d", tag + "/" + c.name + "/", dest});
    EXPECT_EQ(r.exit_code, c.exit_code) << Describe(r);
    EXPECT_EQ(r.err, c.err);
    if (c.exit_code != 0) {
      EXPECT_EQ(r.out, "");
      continue;
    }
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

// A download is complete only when as many bytes arrived as the listing
// gave: a body shorter or longer than listed, or cut off before its declared
// end, fails the object and leaves no file.
TEST_F(S3FaultModeTest, ABodyThatDoesNotMatchTheListedSizeLeavesNoFile) {
  const struct {
    const char* name;
    bool arrives;
  } cases[] = {{"exact", true}, {"short", false}, {"long", false}, {"cut", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = zorv_testing::UniqueName("bv-size");
    const std::string dest = dir_.path() + "/" + tag;
    RunResult r = RunMode("bv-size-mismatch", {"-d", tag + "/" + c.name + "/", dest});
    if (c.arrives) {
      EXPECT_EQ(r.exit_code, 0) << Describe(r);
      EXPECT_EQ(r.out, "Downloaded: " + dest + "/file\n");
      EXPECT_EQ(ReadTree(dest), (std::map<std::string, std::string>{{"file", "file"}}));
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("S3 download failed: ", 0), 0u) << r.err;
    EXPECT_TRUE(ReadTree(dest).empty());
  }
}

// Local file names and object names with control characters go up and come
// back as they are, and every line that shows one shows it escaped, one line
// per file; UTF-8 is shown unchanged. A local path in an error is escaped too.
TEST_F(S3TransferTest, NamesWithControlCharactersAreShownEscaped) {
  const std::string up = dir_.path() + "/up";
  std::multiset<std::string> uploaded, downloaded;
  std::map<std::string, std::string> landed;
  const std::string dest = dir_.path() + "/dest";
  for (const auto& n : brunvik_e2e::HostileNames()) {
    WriteTree(up, {{n.name, "bytes of " + n.name}});
    uploaded.insert("Uploaded: r@" + n.shown);
    downloaded.insert("Downloaded: " + dest + "/" + n.shown);
    landed[n.name] = "bytes of " + n.name;
  }
  RunResult r = Run({"-u", up, "r"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(LineSet(r.out), uploaded);
  // One object at a time: the aws client cannot read s3rver's listing of
  // these names, which s3rver writes raw.
  for (const auto& n : brunvik_e2e::HostileNames()) {
    EXPECT_EQ(zorv_testing::ReadS3Object(bucket_, "r@" + n.name), "bytes of " + n.name) << n.shown;
  }

  r = Run({"-d", "r", dest});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(LineSet(r.out), downloaded);
  EXPECT_EQ(ReadTree(dest), landed);

  r = Run({"-u", dir_.path() + "/missing\x1b[2J\n", "x"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "S3 upload failed: " + std::string(std::strerror(ENOENT)) + ": " + dir_.path() +
                       "/missing\\x1B[2J\\n\n");
}

TEST_F(S3TransferTest, EntityUpAndDown) {
  ASSERT_NO_FATAL_FAILURE(brunvik_e2e::ExpectEntityUpAndDown(
      [this](const std::vector<std::string>& args) { return Run(args); }, dir_.path()));
}

}  // namespace
