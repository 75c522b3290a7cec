/*
 * Tests the INI reader in zorv. GetPrivateProfileString looks up a key in a section of a file and
 * returns the given default when the key is absent or the file cannot be read, while
 * GetPrivateProfileStringEnv also passes a found value through ExpandEnvironmentValue. Line rules
 * are table driven: each LineCase is written to one config.ini in a temporary folder and looked up
 * there. Expansion cases depend on environment variables that the suite sets once, before its
 * first test. Further tests cover multi-megabyte lines, missing, unreadable and FIFO paths, and a
 * file changing between two lookups.
 */
#include "tools/brunvik/ini_reader.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "testing/fault_bounds.h"
#include "testing/support.h"

namespace {

using zorv::ExpandEnvironmentValue;
using zorv::GetPrivateProfileString;
using zorv::GetPrivateProfileStringEnv;
using zorv_testing::TempDir;

using namespace std::string_literals;

// No table file holds this text, so a case expecting it asserts that the key was not found, not
// that it held this value.
const std::string kDefault = "DEFAULT";

// ASSERT_EQ in a void helper returns only from the helper, so after a failed set the calling test
// carries on and fails later at its own checks.
void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  ASSERT_EQ(_putenv_s(name, value), 0) << name;
#else
  ASSERT_EQ(::setenv(name, value, 1), 0) << name;
#endif
}

void UnsetEnv(const char* name) {
#ifdef _WIN32
  ASSERT_EQ(_putenv_s(name, ""), 0) << name;  // an empty value removes it
#else
  ASSERT_EQ(::unsetenv(name), 0) << name;
#endif
}

// The file, section, key and expected fields are std::string so that literals with the s suffix
// keep their embedded NUL bytes and full length.
struct LineCase {
  const char* name;
  std::string file;
  std::string section;
  std::string key;
  std::string expected;
};

// Traced examples: in "[S]\nk=\nk=later\n" the first k is found with an empty value, so "later" is
// never reached; "[S]x]" names the section "S" because the name ends at the first ], so "S]x"
// gives the default; a leading BOM makes "[S]" an ordinary line, so k stays in the empty section.
const LineCase kLineCases[] = {
    {"provider in Configuration", "[Configuration]\nstorage_provider=AWS\n", "Configuration",
     "storage_provider", "AWS"},
    {"provider asked in another section", "[Configuration]\nstorage_provider=AWS\n", "AWS",
     "storage_provider", kDefault},
    {"blanks, tabs and CR LF vanish", "  [S]\r\n\t key \t=\t value  \r\n", "S", "key", "value"},
    {"inner blanks stay", "[S]\nk= a \t b \n", "S", "k", "a \t b"},
    {"further = stay", "[S]\nk=a=b==c\n", "S", "k", "a=b==c"},
    {"; and # after the value stay", "[S]\nk=v ; not a comment # nor this\n", "S", "k",
     "v ; not a comment # nor this"},
    {"quotes stay", "[S]\nk=\"quoted value\"\n", "S", "k", "\"quoted value\""},
    {"empty value ends the search", "[S]\nk=\nk=later\n", "S", "k", ""},
    {"empty value with blanks", "[S]\nk = \t \n", "S", "k", ""},
    {"first of two wins", "[S]\nk=first\nk=second\n", "S", "k", "first"},
    {"second block of a section", "[S]\na=1\n[T]\nk=t\n[S]\nk=second block\n", "S", "k",
     "second block"},
    {"key of another section not found", "[T]\nk=t\n[S]\nj=1\n", "S", "k", kDefault},
    {"section case differs", "[s]\nk=v\n", "S", "k", kDefault},
    {"blanks inside brackets differ", "[ S ]\nk=v\n", "S", "k", kDefault},
    {"blanks inside brackets match", "[ S ]\nk=v\n", " S ", "k", "v"},
    {"header without ]", "[S\nk=v\n", "S", "k", "v"},
    {"text after ] ignored", "[S] trailing [x]\nk=v\n", "S", "k", "v"},
    {"header name up to first ]", "[S]x]\nk=v\n", "S]x", "k", kDefault},
    {"key case differs", "[S]\nK=v\n", "S", "k", kDefault},
    {"inner blank in key differs", "[S]\nk x=v\n", "S", "kx", kDefault},
    {"inner blank in key matches", "[S]\nk x=v\n", "S", "k x", "v"},
    {"before first header: empty section", "k=top\n[S]\n", "", "k", "top"},
    {"before first header: not in S", "k=top\n[S]\n", "S", "k", kDefault},
    {"empty brackets: empty section", "[S]\n[]\nk=v\n", "", "k", "v"},
    {"lone [: empty section", "[S]\n[\nk=v\n", "", "k", "v"},
    {"line without = skipped", "[S]\nno equals here\nk=v\n", "S", "k", "v"},
    {"line starting with = : empty key", "[S]\n=empty key\n", "S", "", "empty key"},
    {"empty key does not match k", "[S]\n=empty key\n", "S", "k", kDefault},
    {"indented comments with =", "[S]\n  # k=hash\n\t; k=semicolon\nk=v\n", "S", "k", "v"},
    {"# comment holds no key", "[S]\n  #k=hash\n", "S", "#k", kDefault},
    {"; comment holds no key", "[S]\n\t;k=semicolon\n", "S", ";k", kDefault},
    {"commented header", "[S]\n#[T]\nk=v\n", "S", "k", "v"},
    {"last line without LF", "[S]\nk=last line", "S", "k", "last line"},
    {"last line ends in CR only", "[S]\nk=v\r", "S", "k", "v"},
    {"CR-only file is one line", "[S]\rk=v\r", "S", "k", kDefault},
    {"CR inside a value stays", "[S]\nk=a\rb\n", "S", "k", "a\rb"},
    {"CR at the end of a key stays", "[S]\nk\r=v\n", "S", "k", kDefault},
    {"CR at the start of a value stays", "[S]\nk=\rv\n", "S", "k", "\rv"},
    {"BOM hides the first header", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", kDefault},
    {"BOM: keys stay in empty section", "\xEF\xBB\xBF[S]\nk=v\n", "", "k", "v"},
    {"BOM before a first key line", "\xEF\xBB\xBFk=v\n", "", "k", kDefault},
    {"BOM is part of the first key", "\xEF\xBB\xBFk=v\n", "", "\xEF\xBB\xBFk", "v"},
    {"NUL bytes in a value", "[S]\nk=a\0b\n"s, "S", "k", "a\0b"s},
    {"NUL bytes in names", "[S\0x]\nk\0y=v\n"s, "S\0x"s, "k\0y"s, "v"},
    {"NUL bytes elsewhere", "\0\0\0\n[S]\n\0=\0\nk=v\n"s, "S", "k", "v"},
    {"expansion is off", "[S]\nk=${HOME}\n", "S", "k", "${HOME}"},
};

class IniFileTest : public ::testing::Test {
 protected:
  // Every call overwrites the same config.ini, so each case reads only its own bytes, and
  // EveryLookupReadsTheFileAnew can change the file in place.
  std::string Write(const std::string& bytes) { return dir_.Write("config.ini", bytes); }
  TempDir dir_;
};

TEST_F(IniFileTest, LineRules) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.name);
    std::string path = Write(c.file);
    EXPECT_EQ(GetPrivateProfileString(c.section, c.key, kDefault, path), c.expected);
  }
}

TEST_F(IniFileTest, MegabyteLines) {
  // 3 << 20 is 3 MiB and 2 << 20 is 2 MiB: a 3 MiB line without "=" is skipped, a 3 MiB key does
  // not match k, and the 2 MiB value must come back whole.
  const std::string junk(3 << 20, 'x');
  const std::string value(2 << 20, 'v');
  std::string path = Write("[S]\n" + junk + "\n" + junk + "=" + junk + "\nk = " + value + "\n");
  EXPECT_EQ(GetPrivateProfileString("S", "k", kDefault, path), value);
  EXPECT_EQ(GetPrivateProfileString("S", "missing", kDefault, path), kDefault);
}

TEST_F(IniFileTest, UnopenableFilesGiveTheDefault) {
  EXPECT_EQ(GetPrivateProfileString("S", "k", kDefault, dir_.path() + "/missing.ini"), kDefault);
  EXPECT_EQ(GetPrivateProfileString("S", "k", kDefault, ""), kDefault);
  EXPECT_EQ(GetPrivateProfileString("S", "k", kDefault, dir_.path()), kDefault);  // a directory
  // A name with a NUL byte names no file, not the file before the NUL.
  std::string path = Write("[S]\nk=v\n");
  // The s suffix keeps the NUL and ".other" in the path; a plain literal would stop at the NUL and
  // name the file just written.
  EXPECT_EQ(GetPrivateProfileString("S", "k", kDefault, path + "\0.other"s), kDefault);
}

// Permission bits and named pipes are POSIX.
#ifndef _WIN32
TEST_F(IniFileTest, UnreadableFileGivesTheDefault) {
  // Root ignores permission bits, so mode 0 would not stop the read and the default could not be
  // checked.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string path = Write("[S]\nk=v\n");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  EXPECT_EQ(GetPrivateProfileString("S", "k", kDefault, path), kDefault);
}

TEST_F(IniFileTest, PipeWithoutWriterDoesNotBlock) {
  std::string path = dir_.path() + "/fifo.ini";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The lookup runs on its own thread so that this thread can stop waiting; opening a FIFO for
  // reading blocks until a writer appears unless the reader opens it non-blocking.
  auto lookup = std::async(std::launch::async,
                           [&] { return GetPrivateProfileString("S", "k", kDefault, path); });
  if (lookup.wait_for(zorv_testing::ScaledSeconds(20)) != std::future_status::ready) {
    // Release the blocked reader so that the test ends.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "the lookup waited for a writer";
  }
  EXPECT_EQ(lookup.get(), kDefault);
}
#endif  // !_WIN32

TEST_F(IniFileTest, EveryLookupReadsTheFileAnew) {
  std::string path = Write("[S]\nk=before\n");
  EXPECT_EQ(GetPrivateProfileString("S", "k", kDefault, path), "before");
  Write("[S]\nk=after\n");
  EXPECT_EQ(GetPrivateProfileString("S", "k", kDefault, path), "after");
  // Once the file is removed the same path gives the default, so no earlier content is held
  // between calls.
  std::filesystem::remove(path);
  EXPECT_EQ(GetPrivateProfileString("S", "k", kDefault, path), kDefault);
}

// Environment expansion. The variables are set for the whole test binary.
class ExpansionTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test; the variables stay set for the rest of the process,
  // so later suites see them too.
  static void SetUpTestSuite() {
    SetEnv("ZORV_T_SET", "expanded");
#ifndef _WIN32
    SetEnv("ZORV_T_EMPTY", "");
#endif
    SetEnv("ZORV_T_NESTED", "${ZORV_T_SET}");
    SetEnv("ZORV_T_PADDED", "  padded\t");
    // Names with inner or outer blanks show that the text between "${" and "}" is used as the name
    // with its blanks intact.
    SetEnv("ZORV T SPACED", "spaced");
    SetEnv(" ZORV_T_SET ", "blanks are part of the name");
    // Removes the variable in case the process inherited it, since several cases expect its
    // reference to stay unexpanded.
    UnsetEnv("ZORV_T_UNSET");
  }
};

struct ExpansionCase {
  std::string value;
  std::string expected;
};

// Traced examples: "pre ${ZORV_T_SET} post" becomes "expanded", so a set variable replaces the
// whole value; "${ZORV_T_UNSET}${ZORV_T_SET}" stays as it is while "${ZORV_T_SET}${ZORV_T_UNSET}"
// expands, so the first reference decides; "${ZORV_T_NESTED}" gives "${ZORV_T_SET}", so the result
// is not expanded a second time.
const ExpansionCase kExpansionCases[] = {
    {"${ZORV_T_SET}", "expanded"},
    {"pre ${ZORV_T_SET} post", "expanded"},
    {"pre ${ZORV_T_UNSET} post", "pre ${ZORV_T_UNSET} post"},
#ifndef _WIN32
    // Windows' C runtime cannot set a variable to the empty value: setting
    // one removes it.
    {"${ZORV_T_EMPTY}", ""},
#endif
    {"${ZORV_T_UNSET}", "${ZORV_T_UNSET}"},
    {"${ZORV_T_SET", "expanded"},
    {"x${ZORV_T_SET tail", "x${ZORV_T_SET tail"},
    {"${}", "${}"},
    {"a${}b${ZORV_T_SET}", "a${}b${ZORV_T_SET}"},
    {"abc${", "abc${"},
    {"${ZORV_T_UNSET}${ZORV_T_SET}", "${ZORV_T_UNSET}${ZORV_T_SET}"},
    {"${ZORV_T_SET}${ZORV_T_UNSET}", "expanded"},
    {"$ZORV_T_SET", "$ZORV_T_SET"},
    {"{ZORV_T_SET}", "{ZORV_T_SET}"},
    {"$ {ZORV_T_SET}", "$ {ZORV_T_SET}"},
    {"$${ZORV_T_SET}", "expanded"},
    {"${ZORV T SPACED}", "spaced"},
    {"${ ZORV_T_SET }", "blanks are part of the name"},
    {"${ZORV_T_NESTED}", "${ZORV_T_SET}"},
    {"${ZORV_T_PADDED}", "  padded\t"},
    {"${ZORV_T_SET}}", "expanded"},
    {"${ZORV_T_SET\0x}"s, "${ZORV_T_SET\0x}"s},
    {"plain", "plain"},
    {"", ""},
};

TEST_F(ExpansionTest, Rules) {
  for (const ExpansionCase& c : kExpansionCases) {
    // The value is named in the trace because the cases have no name field.
    SCOPED_TRACE("value: " + c.value);
    EXPECT_EQ(ExpandEnvironmentValue(c.value), c.expected);
  }
}

TEST_F(ExpansionTest, OnlyTheEnvEntryPointExpandsFoundValues) {
  TempDir dir;
  // The blanks and tab around k's value are trimmed before expansion, and "a$b" holds no "${", so
  // it comes back unchanged.
  std::string path = dir.Write("c.ini", "[S]\nk =  \t${ZORV_T_SET}  \nempty=\nplain=a$b\n");
  EXPECT_EQ(GetPrivateProfileStringEnv("S", "k", kDefault, path), "expanded");
  EXPECT_EQ(GetPrivateProfileString("S", "k", kDefault, path), "${ZORV_T_SET}");
  EXPECT_EQ(GetPrivateProfileStringEnv("S", "empty", kDefault, path), "");
  EXPECT_EQ(GetPrivateProfileStringEnv("S", "plain", kDefault, path), "a$b");
  // The default is never expanded.
  EXPECT_EQ(GetPrivateProfileStringEnv("S", "missing", "${ZORV_T_SET}", path), "${ZORV_T_SET}");
  EXPECT_EQ(GetPrivateProfileStringEnv("S", "k", "${ZORV_T_SET}", dir.path() + "/none.ini"),
            "${ZORV_T_SET}");
}

}  // namespace
