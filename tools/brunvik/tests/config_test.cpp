/*
 * Tests the brunvik configuration code directly, without running the program.
 * GetDefaultProfilePath builds the profile path from HOME, or from the password entry when HOME is
 * unset. LoadProfile reads that file and returns the key lines of one chosen section as a
 * ProfileMap. GetConfigValue looks a key up in a configuration file, then in the profile map it is
 * handed, then falls back to a default. Tests that touch the profile change HOME for the whole
 * process through ScopedHome and put it back afterwards, and each case table is run in order
 * against one file that every case overwrites.
 */
#include "tools/brunvik/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "testing/fault_bounds.h"
#include "testing/support.h"

namespace {

using brunvik::GetConfigValue;
using brunvik::GetDefaultProfilePath;
using brunvik::LoadProfile;
using brunvik::ProfileMap;
using zorv_testing::TempDir;

using namespace std::string_literals;

// Sets HOME (or unsets it, for nullopt) and puts the old value back.
class ScopedHome {
 public:
  // Reads the old value before changing it, so the destructor can put back exactly what was there,
  // including its absence.
  explicit ScopedHome(const std::optional<std::string>& home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (home) {
      ::setenv("HOME", home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  // Restoring in the destructor also covers an early return from a failing ASSERT inside the
  // block.
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  // nullopt means HOME was unset when the guard was made.
  std::optional<std::string> old_;
};

// The path is HOME plus "/.zorv/profiles" with no cleaning, so a trailing slash gives a double
// slash; an empty HOME gives an empty path rather than the password entry, and loading the default
// profile then yields an empty map.
TEST(ProfilePathTest, HomeVariable) {
  {
    ScopedHome home("/some/home");
    EXPECT_EQ(GetDefaultProfilePath(), "/some/home/.zorv/profiles");
  }
  {
    ScopedHome home("/some/home/");
    EXPECT_EQ(GetDefaultProfilePath(), "/some/home//.zorv/profiles");
  }
  {
    ScopedHome home("");
    EXPECT_EQ(GetDefaultProfilePath(), "");
    EXPECT_TRUE(LoadProfile("").empty());
  }
}

// Reads the password entry before unsetting HOME; an empty home field there gives an empty path,
// as an empty HOME does.
TEST(ProfilePathTest, UnsetHomeUsesThePasswordEntry) {
  const struct passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  std::string dir = entry->pw_dir;
  ScopedHome home(std::nullopt);
  EXPECT_EQ(GetDefaultProfilePath(), dir.empty() ? "" : dir + "/.zorv/profiles");
}

// A temporary home directory whose profile file the test writes.
class ProfileTest : public ::testing::Test {
 protected:
  // home_ points HOME at the temporary folder, so LoadProfile reads .zorv/profiles inside it.
  ProfileTest() : home_(dir_.path()) {
    std::filesystem::create_directories(dir_.path() + "/.zorv");
  }
  std::string ProfilePath() const { return dir_.path() + "/.zorv/profiles"; }
  void WriteProfile(const std::string& bytes) { dir_.Write(".zorv/profiles", bytes); }

  // Declared before home_: the folder exists when home_ sets HOME to it, and home_ restores HOME
  // before the folder goes away.
  TempDir dir_;
  ScopedHome home_;
};

// profile_name is passed to LoadProfile; empty means no name was given.
struct ProfileCase {
  const char* name;
  std::string file;
  std::string profile_name;
  ProfileMap expected;
};

// Selection rules these cases pin: a given name wins; otherwise the first line reading
// default=<name>, anywhere in the file and never kept as a key, picks the section by its trimmed
// value, an empty or blank value meaning [default]; otherwise [default] is used. "default =x" and
// "Default=" are ordinary key lines. A name that picks a missing section gives an empty map even
// when [default] exists, and names must match case, inner blanks and NUL bytes exactly.
const ProfileCase kProfileCases[] = {
    {"section default", "[default]\nk=v\n", "", {{"k", "v"}}},
    {"named profile", "[default]\nk=d\n[prod]\nk=p\n", "prod", {{"k", "p"}}},
    {"default line with blanks",
     "default=  prod \t\n[prod]\nk=p\n[default]\nk=d\n",
     "",
     {{"k", "p"}}},
    {"profile name beats default line", "default=prod\n[prod]\nk=p\n[x]\nk=x\n", "x", {{"k", "x"}}},
    {"blank before = : no default line",
     "default =x\n[default]\nk=v\ndefault =y\n[x]\nk=x\n",
     "",
     {{"k", "v"}, {"default", "y"}}},
    {"capital Default is a key line",
     "Default=prod\n[prod]\nk=p\n[default]\nk=d\nDefault=z\n",
     "",
     {{"k", "d"}, {"Default", "z"}}},
    {"first default line counts, inside a section",
     "[a]\ndefault=b\n[b]\nk=b\ndefault=a\n[a]\nk=a\n",
     "",
     {{"k", "b"}}},
    {"default line is never a key line", "[default]\ndefault=default\nk=v\n", "", {{"k", "v"}}},
    {"empty default line", "default=\n[default]\nk=v\n", "", {{"k", "v"}}},
    {"default line of blanks", "default= \t \n[default]\nk=v\n", "", {{"k", "v"}}},
    {"no default section", "[prod]\nk=p\n", "", {}},
    {"default line names a missing section", "default=missing\n[default]\nk=v\n", "", {}},
    {"profile name names a missing section", "[default]\nk=v\n", "missing", {}},
    {"profile name is not trimmed", "[prod]\nk=p\n", " prod", {}},
    {"blanks inside brackets differ", "[ prod ]\nk=v\n", "prod", {}},
    {"blanks inside brackets match", "[ prod ]\nk=v\n", " prod ", {{"k", "v"}}},
    {"text after ] ignored", "[prod] # note\nk=v\n", "prod", {{"k", "v"}}},
    {"header without ]", "[prod\nk=v\n", "prod", {{"k", "v"}}},
    {"section case differs", "[Prod]\nk=v\n", "prod", {}},
    {"key lines before the first header", "k=top\nj=top\n[default]\nj=1\n", "", {{"j", "1"}}},
    {"only key lines before any header", "k=top\n", "", {}},
    {"value text kept",
     "[default]\nk=a=b\nq=\"x y\"\nh=v # note\ns=; x\n",
     "",
     {{"k", "a=b"}, {"q", "\"x y\""}, {"h", "v # note"}, {"s", "; x"}}},
    {"lines without = and with empty key",
     "[default]\nno equals\n=empty key\n",
     "",
     {{"", "empty key"}}},
    {"later duplicate wins", "[default]\nk=1\nk=2\n", "", {{"k", "2"}}},
    {"later block wins",
     "[default]\nk=1\n[other]\nk=o\n[default]\nk=2\nj=3\n",
     "",
     {{"k", "2"}, {"j", "3"}}},
    {"CR LF and blanks", "  [default] \r\n\tk = v \t\r\n", "", {{"k", "v"}}},
    {"CR kept at the ends of keys and values", "[default]\nk\r=\rv\n", "", {{"k\r", "\rv"}}},
    {"empty value", "[default]\nk=\n", "", {{"k", ""}}},
    {"comments", "[default]\n; k=c\n # j=c\n;[other]\nn=1\n", "", {{"n", "1"}}},
    {"section without key lines", "[default]\n# nothing\n", "", {}},
    {"BOM hides a first header", "\xEF\xBB\xBF[default]\nk=v\n", "", {}},
    {"BOM hides a first default line",
     "\xEF\xBB\xBF"
     "default=p\n[p]\nk=p\n[default]\nk=d\n",
     "",
     {{"k", "d"}}},
    {"CR-only file is one line", "[default]\rk=v\r", "", {}},
    {"NUL bytes", "\0garbage\n[d\0x]\nk\0=\0v\n"s, "d\0x"s, {{"k\0"s, "\0v"s}}},
    {"last line without LF", "[default]\nk=v", "", {{"k", "v"}}},
};

// Format rules the table pins: lines end at LF only; a line loses surrounding blanks and a
// trailing CR, but keys and values lose only spaces and tabs; everything after the first '=' is
// the value and an empty key is kept; lines starting with ; or #, lines without '=' and key lines
// before the first header are dropped; a header needs no closing bracket and text after ] is
// ignored; later keys and later blocks of one section win; a leading BOM stays as text, hiding the
// header or default line it precedes.
TEST_F(ProfileTest, FormatAndSelection) {
  for (const ProfileCase& c : kProfileCases) {
    SCOPED_TRACE(c.name);
    WriteProfile(c.file);
    EXPECT_EQ(LoadProfile(c.profile_name), c.expected);
  }
}

// 3 << 20 is 3,145,728 bytes and 2 << 20 is 2,097,152: the junk lines hold no '=' and are dropped,
// while the value must come back whole, so no line length limit may cut it.
TEST_F(ProfileTest, MegabyteLines) {
  const std::string junk(3 << 20, 'j');
  const std::string value(2 << 20, 'v');
  WriteProfile(junk + "\n[default]\n" + junk + "\nk=" + value + "\n");
  EXPECT_EQ(LoadProfile(""), (ProfileMap{{"k", value}}));
}

// The profile path may be a link to the real file; once the target is removed, the loader gives
// the empty map rather than an error.
TEST_F(ProfileTest, FollowsLinks) {
  std::string target = dir_.Write("real", "[default]\nk=v\n");
  std::filesystem::create_symlink(target, ProfilePath());
  EXPECT_EQ(LoadProfile(""), (ProfileMap{{"k", "v"}}));
  std::filesystem::remove(target);  // now dangling
  EXPECT_TRUE(LoadProfile("").empty());
}

// Each unreadable form, whether absent, a folder, a link to itself or a path through a regular
// file named .zorv, gives the empty map and lets no exception escape.
TEST_F(ProfileTest, NothingReadableGivesTheEmptyMap) {
  EXPECT_TRUE(LoadProfile("").empty());  // no file
  std::filesystem::create_directory(ProfilePath());
  EXPECT_TRUE(LoadProfile("").empty());  // a directory
  std::filesystem::remove(ProfilePath());
  std::filesystem::create_symlink(ProfilePath(), ProfilePath());
  EXPECT_TRUE(LoadProfile("").empty());  // a loop of links
  std::filesystem::remove(ProfilePath());
  std::filesystem::remove(dir_.path() + "/.zorv");
  dir_.Write(".zorv", "[default]\nk=v\n");
  EXPECT_TRUE(LoadProfile("").empty());  // .zorv is a file
}

TEST_F(ProfileTest, UnreadableFileGivesTheEmptyMap) {
  // chmod 0 does not keep root out, so the check would fail there.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  WriteProfile("[default]\nk=v\n");
  ASSERT_EQ(::chmod(ProfilePath().c_str(), 0), 0);
  EXPECT_TRUE(LoadProfile("").empty());
}

TEST_F(ProfileTest, PipeWithoutWriterDoesNotBlock) {
  ASSERT_EQ(::mkfifo(ProfilePath().c_str(), 0600), 0);
  // A FIFO with no writer would block a plain open for reading, so LoadProfile runs on its own
  // thread where a hang can be noticed.
  auto load = std::async(std::launch::async, [] { return LoadProfile(""); });
  if (load.wait_for(zorv_testing::ScaledSeconds(20)) != std::future_status::ready) {
    // Opening the write end without blocking lets a reader stuck in open go on, so the future can
    // finish; its destructor would otherwise wait forever.
    int fd = ::open(ProfilePath().c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "the profile reader waited for a writer";
  }
  EXPECT_TRUE(load.get().empty());
}

struct LookupCase {
  const char* name;
  std::optional<std::string> config;  // nullopt: no configuration file named
  ProfileMap profile;
  std::string key;
  std::string default_value;
  std::string expected;
};

// One file serves several cases: region is empty in [Configuration] but set in [AWS],
// access_key_id is empty in both, and the lower-case [aws] is a separate section. Blanks around
// '=' after storage_provider are dropped.
const std::string kProviderFile =
    "[Configuration]\nstorage_provider = AWS\nregion=\nbucket_name=top\n"
    "[AWS]\nregion=eu-north-1\nbucket_name=aws\naccess_key_id=\n"
    "[aws]\nregion=lower\n";

// Order these cases pin: a non-empty value in [Configuration], then in the section named exactly
// by storage_provider from [Configuration], then in the profile map, then the default, with an
// empty value counting as unset at each step. storage_provider itself is read from [Configuration]
// only, and a provider found only in the profile names no section. E.g. the first case finds
// bucket_name=top in [Configuration] and never reaches bucket_name=aws.
const LookupCase kLookupCases[] = {
    {"Configuration first", kProviderFile, {}, "bucket_name", "", "top"},
    {"empty in Configuration, set in provider section",
     kProviderFile,
     {{"region", "profile"}},
     "region",
     "",
     "eu-north-1"},
    {"empty everywhere gives the default", kProviderFile, {}, "access_key_id", "dflt", "dflt"},
    {"file beats profile", kProviderFile, {{"bucket_name", "profile"}}, "bucket_name", "", "top"},
    {"empty in file, set in profile",
     kProviderFile,
     {{"access_key_id", "AK"}},
     "access_key_id",
     "",
     "AK"},
    {"provider value names the section exactly",
     "[Configuration]\nstorage_provider=aws\n[AWS]\nregion=upper\n[aws]\nregion=lower\n",
     {},
     "region",
     "",
     "lower"},
    {"provider only in a provider section",
     "[AWS]\nstorage_provider=AWS\nregion=r\n",
     {},
     "storage_provider",
     "",
     ""},
    {"no provider: no provider section",
     "[AWS]\nstorage_provider=AWS\nregion=r\n",
     {},
     "region",
     "d",
     "d"},
    {"provider section of any name",
     "[Configuration]\nstorage_provider=S3\n[S3]\nregion=s3\n",
     {},
     "region",
     "",
     "s3"},
    {"profile provider names no section",
     "[AWS]\nregion=r\n",
     {{"storage_provider", "AWS"}},
     "region",
     "",
     ""},
    {"no configuration file: profile",
     std::nullopt,
     {{"org", "123456789"}},
     "org",
     "100000001",
     "123456789"},
    {"empty profile value is unset", std::nullopt, {{"org", ""}}, "org", "100000001", "100000001"},
    {"missing key gives the default", std::nullopt, {{"k", "v"}}, "org", "100000001", "100000001"},
    {"empty default stays empty", std::nullopt, {}, "org", "", ""},
};

TEST(ConfigLookupTest, Order) {
  TempDir dir;
  for (const LookupCase& c : kLookupCases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites config.ini in the same folder; a nullopt case passes an empty path, so a
    // file left by an earlier case is not read.
    std::string path = c.config ? dir.Write("config.ini", *c.config) : "";
    EXPECT_EQ(GetConfigValue(c.key, path, c.profile, c.default_value), c.expected);
  }
}

// A missing file and a folder path both read as a file with every key unset: the default comes
// back, and a profile value still wins over it.
TEST(ConfigLookupTest, MissingOrUnreadableConfigurationHasEveryKeyUnset) {
  TempDir dir;
  const ProfileMap profile{{"k", "from profile"}};
  EXPECT_EQ(GetConfigValue("k", dir.path() + "/missing.ini", {}, "d"), "d");
  EXPECT_EQ(GetConfigValue("k", dir.path(), {}, "d"), "d");  // a directory
  EXPECT_EQ(GetConfigValue("k", dir.path() + "/missing.ini", profile, "d"), "from profile");
}

// Nothing is cached between calls: after the rewrite the provider is AZURE, so [AWS] is no longer
// searched and region falls back to "none".
TEST(ConfigLookupTest, EveryLookupReadsTheFileAnew) {
  TempDir dir;
  std::string path =
      dir.Write("config.ini", "[Configuration]\nstorage_provider=AWS\n[AWS]\nregion=a\n");
  EXPECT_EQ(GetConfigValue("region", path, {}, ""), "a");
  dir.Write("config.ini", "[Configuration]\nstorage_provider=AZURE\n[AWS]\nregion=a\n");
  EXPECT_EQ(GetConfigValue("region", path, {}, "none"), "none");
}

}  // namespace
