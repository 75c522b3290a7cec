// The Quindle program's exit statuses and messages where no store is reached,
// for the Linux program and the Windows one under Wine when it is built.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testing/support.h"
#include "tools/cell_uploader/tests/cell_fixtures.h"
#include "tools/cell_uploader/tests/provider_run_fixture.h"

namespace {

using provider_testing::Launcher;
using zorv_testing::RunResult;

// regex_match must cover the whole of stdout, so each check also proves the banner is the only
// thing printed there; the bracket takes a capitalised three-letter month, a day of 1 to 99 with
// no leading zero, and a four-digit year.
const char kBannerPattern[] =
    R"(Quindle, Version: 2\.0\.0\.1 \[[A-Z][a-z]{2} [1-9][0-9]? [0-9]{4}\]\n)";

// Each test runs once for every launcher that Launchers() yields, and every file it writes goes
// under dir_.
class QuindleProgramTest : public ::testing::TestWithParam<Launcher> {
 protected:
  // An empty provider leaves the storage_provider line out entirely, which is how the "no
  // provider" case gets an empty name in its message; numbering each file from configs_ gives
  // every call its own file, since a test can build several configurations before running any.
  std::string Config(const std::string& folder, const std::string& provider) {
    std::string text = "[Configuration]\nOutputFolder=" + folder +
                       "\nOrganization=acme\nProject=p1\nInstance=i1\n"
                       "dbName=main\ndbTitle=t\n";
    if (!provider.empty()) text += "storage_provider=" + provider + "\n";
    return dir_.Write("config" + std::to_string(++configs_) + ".ini", text);
  }
  std::string DatabaseWithCells() {
    const std::string folder = dir_.path() + "/db";
    std::filesystem::create_directories(folder);
    // Two cells, ids 1 and 2, so a run on this database gets past the database checks and stops at
    // the provider check.
    cell_fixtures::WriteDatabase(folder, {{1, "one"}, {2, "two"}});
    return folder;
  }
  std::string EmptyDatabase() {
    const std::string folder = dir_.path() + "/empty";
    std::filesystem::create_directories(folder);
    // The "empty database" case expects status 33 from this zero-byte index.
    cell_fixtures::WriteBytes(folder + "/index.zorv", "");
    return folder;
  }
  RunResult Quindle(const std::vector<std::string>& args) {
    return provider_testing::RunQuindleWith(GetParam(), args, {}, "", 60);
  }

  zorv_testing::TempDir dir_;
  int configs_ = 0;
};

// Only two arguments; the database is valid and the provider unknown, so status 1 rather than 3
// shows that the argument count is checked before the configuration.
TEST_P(QuindleProgramTest, FewerThanThreeArgumentsPrintsUsage) {
  const std::string config = Config(DatabaseWithCells(), "nope");
  const RunResult run = Quindle({config, "0"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(std::regex_match(run.out, std::regex(kBannerPattern))) << run.out;
  EXPECT_EQ(run.err, "Usage: " + provider_testing::ShownQuindlePath(GetParam()) +
                         " <config.ini> <swarmIndex> <swarmSize>\n");
}

TEST_P(QuindleProgramTest, StatusesAndTheirPrecedence) {
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> extra;
    int status;
    std::string err;
  };
  const std::string cells = DatabaseWithCells();
  const std::string empty = EmptyDatabase();
  const std::string missing = dir_.path() + "/missing";
  // Statuses 2 and 33 win over the unknown-provider status 3, so a case that pairs a database
  // fault with a bad provider proves the database is checked first; all five configuration files
  // are written before the first run, and none.ini is never written.
  const Case cases[] = {
      {"bad folder, bad provider", Config(missing, "S3"), {}, 2,
       "Error initializing database...\n"},
      {"no configuration file", dir_.path() + "/none.ini", {}, 2,
       "Error initializing database...\n"},
      {"empty database, bad provider", Config(empty, "S3"), {}, 33,
       "Empty database...\n"},
      {"lower-case provider", Config(cells, "aws"), {}, 3,
       "Unknown or unsupported storage provider: aws\n"},
      {"no provider", Config(cells, ""), {}, 3,
       "Unknown or unsupported storage provider: \n"},
      {"arguments after the third are ignored", Config(cells, "Azure"),
       {"extra", "more"}, 3, "Unknown or unsupported storage provider: Azure\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Index 0 and size 1 pass the swarm check, so each failure comes from the configuration.
    std::vector<std::string> args = {c.config, "0", "1"};
    // Only the last case adds arguments past the third.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult run = Quindle(args);
    EXPECT_EQ(run.exit_code, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(std::regex_match(run.out, std::regex(kBannerPattern))) << run.out;
  }
}

// A configuration value shown in a message, from the file or from the
// environment (${NAME}), is shown with its control characters escaped, on
// one line; backslashes and UTF-8 are shown as they are.
TEST_P(QuindleProgramTest, ValuesWithControlCharactersAreShownEscaped) {
  const std::string cells = DatabaseWithCells();
  const struct {
    const char* name;
    std::string value;                 // written to the file
    std::map<std::string, std::string> env;
    std::string shown;
  } cases[] = {
      {"a title sequence, DEL and the C1 CSI in the file", "x\x1b]0;PWNED\x07\x7f\xC2\x9B", {},
       "x\\x1B]0;PWNED\\x07\\x7F\\u009B"},
      {"a backslash and UTF-8 in the file", "C:\\caf\xC3\xA9", {}, "C:\\caf\xC3\xA9"},
      {"CR, LF and a clear-screen from the environment", "${ZORV_TEST_PROVIDER}",
       {{"ZORV_TEST_PROVIDER", "a\rb\nc\x1b[2J"}}, "a\\rb\\nc\\x1B[2J"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // RunQuindleWith is called directly because each case needs its own environment for the
    // ${NAME} substitution.
    const RunResult run =
        provider_testing::RunQuindleWith(GetParam(), {Config(cells, c.value), "0", "1"}, c.env, "", 60);
    // None of the values names a provider, so every case ends with status 3 and shows the value in
    // that message.
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.err, "Unknown or unsupported storage provider: " + c.shown + "\n");
    EXPECT_TRUE(std::regex_match(run.out, std::regex(kBannerPattern))) << run.out;
  }
}

// Refused before the configuration is read: the unknown provider would
// otherwise give status 3.
TEST_P(QuindleProgramTest, SwarmSizeZeroIsRefused) {
  const std::string config = Config(DatabaseWithCells(), "nope");
  // A non-number and an empty argument must get the same message as "0".
  for (const char* size : {"0", "zero", ""}) {
    SCOPED_TRACE(size);
    const RunResult run = Quindle({config, "0", size});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "The swarm size must be at least 1\n");
    EXPECT_TRUE(std::regex_match(run.out, std::regex(kBannerPattern))) << run.out;
  }
}

// Test names come from LauncherName.
INSTANTIATE_TEST_SUITE_P(Programs, QuindleProgramTest, ::testing::ValuesIn(provider_testing::Launchers()),
                         provider_testing::LauncherName);

}  // namespace
