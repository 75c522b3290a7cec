// The parts of the test support that need no peers: running programs,
// unique names, temporary folders.
#include <sys/stat.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "testing/support.h"

namespace zorv_testing {
namespace {

TEST(RunProgram, CapturesBothStreamsAndTheExitStatus) {
  // Megabytes on both pipes at once: a runner reading one pipe at a time deadlocks.
  RunResult r = RunProgram({"/bin/sh", "-c", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; exit 7"});
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.out.size(), 3000000u);
  EXPECT_EQ(r.err.size(), 2000000u);

  // The shell kills itself with SIGTERM, so the result reports 128 plus the signal number: 128 +
  // 15 = 143.
  RunResult killed = RunProgram({"/bin/sh", "-c", "kill -TERM $$"});
  EXPECT_EQ(killed.exit_code, 128 + 15);

  // printf turns \000 into a zero byte, so the captured output must keep the bytes after it: "a",
  // NUL, "b", three bytes in all.
  RunResult binary = RunProgram({"printf", "a\\000b"});
  EXPECT_EQ(binary.out, std::string("a\0b", 3));
}

TEST(RunProgram, AppliesEnvironmentAndFolder) {
  // The variable is set in this process first, so the "\x01unset" entry is seen to remove it from
  // the child; ${VAR-unset} prints "unset" only when VAR is absent.
  setenv("ZORV_SUPPORT_TEST_GONE", "present", 1);
  TempDir dir;
  RunResult r = RunProgram({"/bin/sh", "-c", "echo \"$NEW|${ZORV_SUPPORT_TEST_GONE-unset}|$(pwd)\"; read x; echo \"$?\""},
                           {{"NEW", "v a l"}, {"ZORV_SUPPORT_TEST_GONE", "\x01unset"}}, dir.path());
  // Removed right after the run so later tests never inherit it.
  unsetenv("ZORV_SUPPORT_TEST_GONE");
  // Standard input is empty: read fails at once.
  EXPECT_EQ(r.out, "v a l|unset|" + dir.path() + "\n1\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(RunProgram, FailsTheTestAndKillsOnTimeout) {
  RunResult r;
  // The last argument sets the timeout; the background sleep keeps a second process alive, and the
  // 128 + 9 below is the SIGKILL status.
  EXPECT_NONFATAL_FAILURE(r = RunProgram({"/bin/sh", "-c", "sleep 30 & sleep 30"}, {}, "", 1), "was killed");
  EXPECT_EQ(r.exit_code, 128 + 9);
}

TEST(RunProgram, ThrowsWhenTheProgramCannotStart) {
  EXPECT_THROW(RunProgram({"/nonexistent/program"}), std::runtime_error);
  EXPECT_THROW(RunProgram({"zorv-no-such-program-on-path"}), std::runtime_error);
  EXPECT_THROW(RunProgram({"/bin/true"}, {}, "/nonexistent/folder"), std::runtime_error);
}

TEST(UniqueName, IsAValidBucketAndContainerNameAndUnique) {
  // A name must start and end with a lowercase letter or digit; the lookahead forbids two hyphens
  // in a row.
  const std::regex valid("^[a-z0-9](?:[a-z0-9]|-(?!-))*[a-z0-9]$");
  std::set<std::string> seen;
  // The bases cover a space, an empty base, outer and doubled hyphens, underscores, capitals and
  // dots, 200 characters, and a non-ASCII letter.
  const std::vector<std::string> bases = {"Upload Test", "", "--x--", "a__b", "UPPER.dots", std::string(200, 'q'), "\xC3\xA9"};
  for (const std::string& base : bases) {
    const std::string name = UniqueName(base);
    SCOPED_TRACE("base '" + base + "' -> '" + name + "'");
    EXPECT_GE(name.size(), 3u);
    EXPECT_LE(name.size(), 63u);
    EXPECT_TRUE(std::regex_match(name, valid));
    EXPECT_TRUE(seen.insert(name).second);
  }
  EXPECT_EQ(UniqueName("Upload Test").rfind("upload-test-", 0), 0u);
}

TEST(TempDir, WritesFilesAndRemovesEverything) {
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    const std::string file = dir.Write("a/b/c.bin", std::string("x\0y", 3));
    EXPECT_EQ(ReadFile(file), std::string("x\0y", 3));
    const std::string locked = path + "/a/b";
    // With no write permission left inside a/b, c.bin cannot simply be deleted; the stat after the
    // scope checks that the whole folder is gone anyway.
    ASSERT_EQ(chmod(locked.c_str(), 0500), 0);  // no write permission inside
  }
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0) << path << " was left behind";
}

TEST(Peers, MissingSettingsSayHowToStartThem) {
  const char* old = std::getenv("ZORV_PEERS_FILE");
  // The old value is copied here and restored at the end, whether or not GetPeers throws.
  const std::string saved = old ? old : "";
  setenv("ZORV_PEERS_FILE", "/nonexistent/peers.env", 1);
  try {
    GetPeers();
    ADD_FAILURE() << "GetPeers did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("testing/peers.sh start"), std::string::npos) << e.what();
  }
  if (old) setenv("ZORV_PEERS_FILE", saved.c_str(), 1);
  else unsetenv("ZORV_PEERS_FILE");
}

}  // namespace
}  // namespace zorv_testing
