// Runs the real brunvik binary and checks what it prints and its exit status.
// No test here reaches a store: every run stops on an argument or settings
// error first, and the endpoints point at a closed loopback port regardless.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/support.h"

namespace {

namespace fs = std::filesystem;
using zorv_testing::BuiltProgram;
using zorv_testing::RunProgram;
using zorv_testing::RunResult;
using zorv_testing::TempDir;

// The exact usage text, printed on standard output with exit status 1 whenever the program gives
// up on its arguments; rows compare whole output against it, so any change to the program's help
// text needs the same change here.
const char kUsage[] =
    "Usage: brunvik [config.ini] <operation> [options]\n"
    "\n"
    "Operations:\n"
    "  -u  <local_path> <remote_path>    Upload file or folder\n"
    "  -d  <remote_path> <local_path>    Download file or folder\n"
    "  -ed -project <id> -entity <id> [-output <path>]  Download entity\n"
    "  -eu -project <id> -entity <id> -input <path>     Upload entity\n"
    "\n"
    "Examples:\n"
    "  brunvik config.ini -u ./local/file.txt remote/path/file.txt\n"
    "  brunvik config.ini -d remote/folder ./local/folder\n"
    "  brunvik -ed -project proj123 -entity ent456\n"
    "  brunvik -ed -project proj123 -entity ent456 -output ./downloads\n"
    "  brunvik -eu -project proj123 -entity ent456 -input ./data\n"
    "\n"
    "Note: If no config.ini is provided, uses default profile from ~/.zorv/profiles\n";

// Settings errors go to standard error alone: rows that expect these messages expect nothing on
// standard output, unlike argument errors, which also print the usage.
const char kNoProfile[] = "Error: No config file provided and no default profile found.\n";
const char kNoProvider[] = "Error: storage_provider not specified.\n";
// One message covers both missing Azure settings, so a row cannot tell from it which of the two
// was absent.
const char kNoAzure[] = "Error: Missing Azure configuration (connection_string, container_name).\n";
const char kNoAws[] = "Error: Missing AWS configuration (region, bucket_name).\n";

// One run: its arguments and everything it must print and return.
struct Row {
  // Label handed to SCOPED_TRACE, so a failing check names its row.
  const char* name;
  // Words after the program path; Run puts the built program in front of them.
  std::vector<std::string> args;
  // Expected standard output, compared byte for byte; empty means nothing may be printed.
  std::string out;
  std::string err;
  // Expected exit status; every row in this file expects 1.
  int status;
};

// Every run gets a fresh home (no profile file unless a test writes one) and
// a working folder of its own, and S3 endpoints that lead nowhere.
class CliTest : public ::testing::Test {
 protected:
  // Makes home/.zorv but not the profiles file inside it, so a run gets the no-profile error until
  // the test calls WriteProfile.
  CliTest() {
    fs::create_directories(Home() + "/.zorv");
    fs::create_directories(Work());
  }
  // Home and Work are siblings below dir_; relative paths in the arguments resolve against Work
  // because Run starts the program there.
  std::string Home() const { return dir_.path() + "/home"; }
  std::string Work() const { return dir_.path() + "/work"; }

  // Writes the file that the default profile path names under this HOME: Home()/.zorv/profiles.
  void WriteProfile(const std::string& bytes) { dir_.Write("home/.zorv/profiles", bytes); }
  // Returns the full path, but tests pass the bare name config.ini, which finds the file because
  // the program runs in Work.
  std::string WriteConfig(const std::string& bytes) { return dir_.Write("work/config.ini", bytes); }

  // HOME points at the test's own home, so the default profile path the program builds lies inside
  // it and no profile outside the test is read.
  RunResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{BuiltProgram("brunvik")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv,
                      {{"HOME", Home()},
                       {"AWS_ENDPOINT_URL_S3", "http://127.0.0.1:9"},
                       {"AWS_ENDPOINT_URL", "http://127.0.0.1:9"}},
                      Work(), 60);
  }

  // Rows run one after another in the same home and work folders, so a profile or file written
  // before the call applies to every row.
  void ExpectRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      RunResult r = Run(row.args);
      EXPECT_EQ(r.err, row.err);
      EXPECT_EQ(r.out, row.out);
      EXPECT_EQ(r.exit_code, row.status);
    }
  }

  // Root of both folders; Home and Work derive their paths from it.
  TempDir dir_;
};

// The usage as a std::string, the expected standard output of the argument-error rows.
const std::string kUsageText = kUsage;
// A default section that names AZURE and holds no Azure settings: it gets a run past the profile
// check, so a run that also passes the argument checks stops on kNoAzure.
const std::string kAzureProfile = "[default]\nstorage_provider=AZURE\n";

// No profile is written here. Without a configuration file the profile is loaded before the
// operation is checked, so an invalid operation, missing paths or a missing entity all give the
// profile error. A run with fewer than two words prints only the usage, and an empty first word
// counts as no configuration file: with "-u a b" after it, the profile is still required.
TEST_F(CliTest, UsageAndProfileErrors) {
  ExpectRows({
      {"no argument", {}, kUsageText, "", 1},
      {"only a configuration file name", {"config.ini"}, kUsageText, "", 1},
      {"only an empty first argument", {""}, kUsageText, "", 1},
      {"no profile", {"-u", "a", "b"}, "", kNoProfile, 1},
      {"no profile wins over an invalid operation", {"-x"}, "", kNoProfile, 1},
      {"no profile wins over missing paths", {"-d"}, "", kNoProfile, 1},
      {"no profile wins over missing entity", {"-ed"}, "", kNoProfile, 1},
      {"empty first argument reads the profile", {"", "-u", "a", "b"}, "", kNoProfile, 1},
  });
}

// With a default profile present, the argument checks are reached; each failure prints the usage
// on standard output and the reason on standard error. The rows show that a named file that does
// not exist (cfg.ini) does not stop these checks, that an option with no following word is
// missing, that the word after -project is taken as its value even when it is -entity, that an
// empty value counts as missing, that -project and -entity are checked before -input, that -output
// does not stand in for -input, and that a first word starting with "-" is read as the operation.
TEST_F(CliTest, ArgumentErrors) {
  WriteProfile(kAzureProfile);
  const std::string usage = kUsageText;
  ExpectRows({
      {"empty first argument, then -u", {"", "-u", "a", "b"}, "", kNoAzure, 1},
      {"-u with one path", {"-u", "a"}, usage, "Error: Missing paths for -u operation.\n", 1},
      {"-d with no path", {"cfg.ini", "-d"}, usage, "Error: Missing paths for -d operation.\n", 1},
      {"-ed without entity",
       {"-ed", "-project", "p"},
       usage,
       "Error: -project and -entity are required for -ed operation.\n",
       1},
      {"-ed whose last word is -entity",
       {"-ed", "-project", "p", "-entity"},
       usage,
       "Error: -project and -entity are required for -ed operation.\n",
       1},
      {"-entity taken as the project",
       {"-ed", "-project", "-entity", "e"},
       usage,
       "Error: -project and -entity are required for -ed operation.\n",
       1},
      {"explicitly empty project",
       {"-eu", "-project", "", "-entity", "e", "-input", "x"},
       usage,
       "Error: -project and -entity are required for -eu operation.\n",
       1},
      {"project checked before input",
       {"-eu", "-entity", "e"},
       usage,
       "Error: -project and -entity are required for -eu operation.\n",
       1},
      {"-eu without input",
       {"-eu", "-project", "p", "-entity", "e", "-output", "o"},
       usage,
       "Error: -input is required for -eu operation.\n",
       1},
      {"invalid operation", {"cfg.ini", "-x", "a", "b"}, usage, "Error: Invalid operation.\n", 1},
      {"operation case matters", {"-U", "a", "b"}, usage, "Error: Invalid operation.\n", 1},
      {"configuration name beginning with -",
       {"-cfg.ini", "-u", "a", "b"},
       usage,
       "Error: Invalid operation.\n",
       1},
  });
}

// Input path errors come after the argument checks and before the Azure settings check, and print
// no usage. A dangling link counts as missing, so existence is tested through links. In the echoed
// name, ESC, BEL and DEL appear as \x with two upper-case hex digits and LF as \n, so the message
// stays on one line.
TEST_F(CliTest, InputPathMustExist) {
  WriteProfile(kAzureProfile);
  // The target is never created, so the link resolves to nothing.
  fs::create_symlink(Work() + "/gone", Work() + "/dangling");
  // A link naming itself: resolving it fails with too many levels of links rather than not found,
  // and this gets its own message carrying the system's reason.
  fs::create_symlink(Work() + "/loop", Work() + "/loop");
  ExpectRows({
      {"missing input",
       {"-eu", "-project", "p", "-entity", "e", "-input", "nothing/here"},
       "",
       "Error: Input path does not exist: nothing/here\n",
       1},
      {"dangling link",
       {"-eu", "-project", "p", "-entity", "e", "-input", "dangling"},
       "",
       "Error: Input path does not exist: dangling\n",
       1},
      {"status cannot be read",
       {"-eu", "-project", "p", "-entity", "e", "-input", "loop"},
       "",
       "Error: Cannot read the status of loop: Too many levels of symbolic links\n",
       1},
      {"a name with control characters is shown escaped, on one line",
       {"-eu", "-project", "p", "-entity", "e", "-input", "nothing/\x1b]0;PWNED\x07\n\x7f"},
       "",
       "Error: Input path does not exist: nothing/\\x1B]0;PWNED\\x07\\n\\x7F\n",
       1},
  });
}

// No profile is written: naming a configuration file skips the profile, so every setting here
// comes from the file. Each case runs with -u and with -d and must give the same error with
// nothing on standard output. The cases show that storage_provider is read from [Configuration]
// only, that an empty value counts as unset, that surrounding blanks are dropped (" S3 " is
// reported as S3), that provider names match case-sensitively, and that region and bucket are
// checked before the access key and secret.
TEST_F(CliTest, ProviderAndSettingsErrors) {
  // The upload source must exist, so -u gets past the input check and on to the settings.
  const std::string data = dir_.Write("work/data.txt", "payload");
  struct Config {
    const char* name;
    std::string file;
    std::string err;
    int status;
  };
  const Config configs[] = {
      {"no configuration file there", "", kNoProvider, 1},
      {"provider only in a provider section", "[AWS]\nstorage_provider=AWS\n", kNoProvider, 1},
      {"empty provider", "[Configuration]\nstorage_provider=\n", kNoProvider, 1},
      {"lower-case aws", "[Configuration]\nstorage_provider=aws\n",
       "Error: Unknown or unsupported storage provider: aws\n", 1},
      {"S3", "[Configuration]\nstorage_provider= S3 \n",
       "Error: Unknown or unsupported storage provider: S3\n", 1},
      {"Azure without connection string",
       "[Configuration]\nstorage_provider=AZURE\ncontainer_name=c\n", kNoAzure, 1},
      {"Azure without container",
       "[Configuration]\nstorage_provider=AZURE\n[AZURE]\n"
       "storage_connection_string=BlobEndpoint=http://127.0.0.1:9/"
       "a;AccountName=a;AccountKey=YQ==\n",
       kNoAzure, 1},
      {"AWS without region",
       "[Configuration]\nstorage_provider=AWS\nbucket_name=b\naccess_key_id=k\nsecret_access_key="
       "s\n",
       kNoAws, 1},
      {"AWS without bucket", "[Configuration]\nstorage_provider=AWS\n[AWS]\nstorage_region=r\n",
       kNoAws, 1},
      {"AWS without access key id",
       "[Configuration]\nstorage_provider=AWS\nregion=us-east-1\nbucket_name=b\nsecret_access_key="
       "s\n",
       "Error: AWS credentials not found in configuration.\n"
       "Please configure them using 'zorv-setup' tool.\n",
       1},
      {"AWS without secret",
       "[Configuration]\nstorage_provider=AWS\n[AWS]\nstorage_region=us-east-1\n"
       "storage_bucket_name=b\nstorage_access_key_id=k\nsecret_access_key=\n",
       "Error: AWS credentials not found in configuration.\n"
       "Please configure them using 'zorv-setup' tool.\n",
       1},
  };
  for (const Config& c : configs) {
    SCOPED_TRACE(c.name);
    std::string config = Work() + "/config.ini";
    // A file left by the previous case would otherwise feed this one; the first case relies on
    // there being no file.
    fs::remove(config);
    // An empty file text means the case runs with no configuration file at all.
    if (!c.file.empty()) WriteConfig(c.file);
    // A third path is ignored; -d names the remote prefix first.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"config.ini", "-u", data, "remote/name", "ignored"},
             {"config.ini", "-d", "remote/prefix", "downloads"}}) {
      // Names the operation in failures, since both runs share one case.
      SCOPED_TRACE(args[1]);
      RunResult r = Run(args);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.exit_code, c.status);
    }
  }
  // Neither -d run made its local folder: unlike -ed, a plain download creates nothing before the
  // settings are checked.
  EXPECT_FALSE(fs::exists(Work() + "/downloads"));
}

// All settings are present, so the run reaches the Azure client; a malformed connection string is
// reported on one line starting "Azure error: ", and the text after that prefix is not checked.
// The upload source is config.ini itself, an existing file.
TEST_F(CliTest, AzureConnectionStringRejected) {
  WriteConfig(
      "[Configuration]\nstorage_provider=AZURE\nconnection_string=not a connection string\n"
      "container_name=c\n");
  RunResult r = Run({"config.ini", "-u", "config.ini", "name"});
  EXPECT_EQ(r.err.rfind("Azure error: ", 0), 0u) << r.err;
  // The only line feed is the last byte, so the reason holds no line breaks of its own.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_code, 1);
}

// The empty storage_container_name also falls back to container_name=c; otherwise the run would
// stop on kNoAzure instead of reaching the Azure client.
TEST_F(CliTest, LongKeyBeatsShortKey) {
  // The short connection string is valid, the long one is not: the run must
  // fail on the long one.
  WriteConfig(
      "[Configuration]\nstorage_provider=AZURE\n"
      "connection_string=BlobEndpoint=http://127.0.0.1:9/a;AccountName=a;AccountKey=YQ==\n"
      "storage_connection_string=not a connection string\n"
      "storage_container_name=\ncontainer_name=c\n");
  RunResult r = Run({"config.ini", "-d", "prefix", "out"});
  EXPECT_EQ(r.err.rfind("Azure error: ", 0), 0u) << r.err;
  EXPECT_EQ(r.exit_code, 1);
}

// The profile has no storage_provider, yet -ed prints where it goes and makes the folder first.
// The second -project wins, and -input and the stray last word are ignored by -ed. With no org in
// the profile the organisation is 100000001, and without -output the destination is the working
// folder plus project and entity, printed as an absolute path.
TEST_F(CliTest, EntityDownloadCreatesItsFolderBeforeTheProviderCheck) {
  WriteProfile("[default]\nk=v\n");
  RunResult r =
      Run({"-ed", "-project", "p", "-project", "proj", "-entity", "ent", "-input", "x", "stray"});
  // The expected path uses the canonical working folder, the form the program prints.
  const std::string destination = fs::canonical(Work()).string() + "/proj/ent";
  EXPECT_EQ(r.out, "Downloading entity from: 100000001@proj@ent\nTo: " + destination + "\n");
  EXPECT_EQ(r.err, kNoProvider);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(fs::is_directory(destination));
}

// The top-level default=team line picks section team, whose org gives 123456789; a relative
// -output is printed as given (dl/p/e), not made absolute, and the folder is created under the
// working folder.
TEST_F(CliTest, EntityOptionsAndOrganisation) {
  WriteProfile(
      "default=team\n[team]\norg=123456789\n[other]\norg=987654321\nstorage_provider=S3\n");
  RunResult r = Run({"-ed", "-project", "p", "-entity", "e", "-output", "dl"});
  EXPECT_EQ(r.out, "Downloading entity from: 123456789@p@e\nTo: dl/p/e\n");
  EXPECT_EQ(r.err, kNoProvider);
  EXPECT_TRUE(fs::is_directory(Work() + "/dl/p/e"));

  // -profile selects the section; -output has no effect on -eu.
  r = Run({"-eu", "-profile", "other", "-project", "p", "-entity", "e", "-input", "dl", "-output",
           "elsewhere"});
  EXPECT_EQ(r.out, "Uploading entity from: dl\nTo: 987654321@p@e\n");
  // S3 from section other reaches the provider check, which accepts no S3.
  EXPECT_EQ(r.err, "Error: Unknown or unsupported storage provider: S3\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(fs::exists(Work() + "/elsewhere"));

  // A profile that yields no entries is the profile error.
  r = Run({"-ed", "-profile", "missing", "-project", "p", "-entity", "e"});
  // Nothing is printed first, so the profile is checked before the entity lines are written.
  EXPECT_EQ(r.err, kNoProfile);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(CliTest, ConfigurationFileBeatsProfile) {
  // With a configuration file named, the profile file is not read, also not
  // for -profile; the missing file leaves every setting unset.
  WriteProfile("[default]\nstorage_provider=AWS\n[p]\nstorage_provider=AWS\n");
  RunResult r =
      Run({"missing.ini", "-eu", "-profile", "p", "-project", "p", "-entity", "e", "-input", "."});
  // With no profile read there is no org, so the organisation falls back to 100000001; -input .
  // passes the existence check.
  EXPECT_EQ(r.out, "Uploading entity from: .\nTo: 100000001@p@e\n");
  EXPECT_EQ(r.err, kNoProvider);
  EXPECT_EQ(r.exit_code, 1);
}

// A regular file named blocker stands where the folder should go, so creating blocker/p/e fails;
// standard output stays empty, so the folder is made before the "Downloading entity" lines are
// printed.
TEST_F(CliTest, EntityFolderThatCannotBeCreated) {
  WriteProfile(kAzureProfile);
  dir_.Write("work/blocker", "a file in the way");
  RunResult r = Run({"-ed", "-project", "p", "-entity", "e", "-output", "blocker"});
  const std::string prefix = "Error: Cannot create folder blocker/p/e: ";
  EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  // Longer than the prefix plus the line feed: at least one character of reason follows the
  // prefix.
  EXPECT_GT(r.err.size(), prefix.size() + 1) << "no reason given";
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_code, 1);
}

}  // namespace
