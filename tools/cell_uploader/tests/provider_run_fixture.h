// Fixtures for the end-to-end runs of Quindle: a cell database written from
// a list of cells, a configuration file, running the program, and checks of
// what a run printed and stored. Also the payloads and the save call the
// provider tests against the peers share.
#ifndef TOOLS_CELL_UPLOADER_TESTS_PROVIDER_RUN_FIXTURE_H_
#define TOOLS_CELL_UPLOADER_TESTS_PROVIDER_RUN_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/fault_bounds.h"
#include "testing/support.h"
#include "tools/cell_uploader/storage_provider.h"

namespace provider_testing {

struct Cell {
  std::uint64_t id;
  std::string payload;
};

inline void PutLe64(std::string* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Writes index.zorv (24-byte little-endian records: id, offset, record size)
// and data.zorv (each record: the 8-byte little-endian id, then the payload)
// into the temporary folder.
inline void WriteCellDatabase(const zorv_testing::TempDir& tmp, const std::vector<Cell>& cells) {
  std::string index;
  std::string data;
  for (const Cell& c : cells) {
    PutLe64(&index, c.id);
    PutLe64(&index, data.size());
    PutLe64(&index, 8 + c.payload.size());
    PutLe64(&data, c.id);
    data += c.payload;
  }
  tmp.Write("index.zorv", index);
  tmp.Write("data.zorv", data);
}

// Cells of mixed sizes: one empty, one above 1 MiB (larger than an upload
// thread's first buffer), the rest from a few bytes to a few KiB; ids spread
// out and one from the top of the id range.
inline std::vector<Cell> MixedCells(std::size_t count) {
  std::vector<Cell> cells;
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t size = 1 + next() % 6000;
    if (i == 3) size = 0;
    if (i == 17) size = (1 << 20) + 4099;
    std::string payload(size, '\0');
    for (char& b : payload) b = static_cast<char>(next());
    const std::uint64_t id = i + 1 == count ? UINT64_MAX : 1000 + i * 7;
    cells.push_back({id, payload});
  }
  return cells;
}

// `size` bytes of a pattern that `seed` shifts.
inline std::string Pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed) >> 3);
  return s;
}

// Saves `bytes` as cell `id` through the provider; returns what SaveCell returned.
inline std::int32_t Save(IStorageProvider& provider, std::uint64_t id, const std::string& bytes) {
  return provider.SaveCell(id, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

inline std::string CellName(std::uint64_t id) {
  return "acme@p1@i1@main@" + std::to_string(static_cast<std::int64_t>(id)) + ".cell";
}

// Object name -> bytes of every cell that is uploaded (empty ones are not).
inline std::map<std::string, std::string> ExpectedObjects(const std::vector<Cell>& cells) {
  std::map<std::string, std::string> expected;
  for (const Cell& c : cells) {
    if (!c.payload.empty()) expected[CellName(c.id)] = c.payload;
  }
  return expected;
}

// Checks that `stored` (object name -> bytes) holds exactly the objects
// `cells` upload, each with its bytes.
inline void ExpectStoredObjects(const std::map<std::string, std::string>& stored,
                                const std::vector<Cell>& cells) {
  const auto expected = ExpectedObjects(cells);
  EXPECT_EQ(stored.size(), expected.size());
  for (const auto& e : expected) {
    auto it = stored.find(e.first);
    ASSERT_NE(it, stored.end()) << "missing " << e.first;
    EXPECT_TRUE(it->second == e.second) << "bytes differ for " << e.first;
  }
}

// How a test starts Quindle: the Linux program, or the Windows Quindle.exe
// under Wine (built when the Windows build is part of this one, which then
// defines ZORV_TEST_WINDOWS_PROGRAM for the tests that run it).
struct Launcher {
  enum Kind { kLinux, kWindows } kind;
  const char* name;  // a test name part
};

inline std::vector<Launcher> Launchers() {
  std::vector<Launcher> launchers = {{Launcher::kLinux, "Linux"}};
#ifdef ZORV_TEST_WINDOWS_PROGRAM
  launchers.push_back({Launcher::kWindows, "WindowsUnderWine"});
#endif
  return launchers;
}

inline std::string LauncherName(const ::testing::TestParamInfo<Launcher>& info) { return info.param.name; }

inline void PrintTo(const Launcher& launcher, std::ostream* os) { *os << launcher.name; }

inline std::string RequiredEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) + " is not set: run this test through ctest");
  }
  return value;
}

// The program the launcher starts.
inline std::string QuindlePath(const Launcher& launcher) {
  if (launcher.kind == Launcher::kWindows) return RequiredEnv("ZORV_WINDOWS_BUILD_DIR") + "/bin/Quindle.exe";
  return zorv_testing::BuiltProgram("Quindle");
}

// The program's path as the program itself sees it (argv[0], shown in the
// usage line): under Wine the file system's root is drive Z:, and the path
// comes in Windows form.
inline std::string ShownQuindlePath(const Launcher& launcher) {
  std::string path = QuindlePath(launcher);
  if (launcher.kind == Launcher::kWindows) {
    for (char& c : path) c = c == '/' ? '\\' : c;
    path = "Z:" + path;
  }
  return path;
}

// The command line that starts Quindle with `args`.
inline std::vector<std::string> QuindleCommand(const Launcher& launcher, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (launcher.kind == Launcher::kWindows) argv.push_back(RequiredEnv("ZORV_SOURCE_DIR") + "/testing/wine_run.sh");
  argv.push_back(QuindlePath(launcher));
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Output of the program with its line ends as a Linux program writes them.
// A Windows console program ends every line with CR LF: each LF must follow
// a CR there, and no CR may stand anywhere else; the CRs are then dropped.
inline std::string LinuxLines(const Launcher& launcher, const std::string& text) {
  if (launcher.kind == Launcher::kLinux) {
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    return text;
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    EXPECT_NE(text[i], '\r') << "a CR that ends no line at byte " << i << " of:\n" << text;
    EXPECT_FALSE(text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
        << "a line ended without CR at byte " << i << " of:\n" << text;
    out += text[i];
  }
  return out;
}

// Runs Quindle with `args` in `cwd` (the configuration file among them),
// with `env` applied to the environment; its output comes back with Linux
// line ends (see LinuxLines).
inline zorv_testing::RunResult RunQuindleWith(const Launcher& launcher, const std::vector<std::string>& args,
                                              const std::map<std::string, std::string>& env,
                                              const std::string& cwd, int timeout_s = 180) {
  zorv_testing::RunResult result = zorv_testing::RunProgram(QuindleCommand(launcher, args), env, cwd, timeout_s);
  result.out = LinuxLines(launcher, result.out);
  result.err = LinuxLines(launcher, result.err);
  return result;
}

// Runs Quindle on `config` (written to quindle.ini in `tmp`) for swarm index
// `index` of `size`, in `tmp`, with `env` applied to the environment.
inline zorv_testing::RunResult RunQuindle(const Launcher& launcher, const zorv_testing::TempDir& tmp,
                                          const std::string& config,
                                          const std::map<std::string, std::string>& env = {},
                                          int index = 0, int size = 1) {
  const std::string ini = tmp.Write("quindle.ini", config);
  return RunQuindleWith(launcher, {ini, std::to_string(index), std::to_string(size)}, env, tmp.path());
}

// The same with the Linux program.
inline zorv_testing::RunResult RunQuindle(const zorv_testing::TempDir& tmp, const std::string& config,
                                          const std::map<std::string, std::string>& env = {}) {
  return RunQuindle(Launcher{Launcher::kLinux, "Linux"}, tmp, config, env);
}

// A configuration file with section "Configuration" for the database in
// `output_folder` and the given provider section lines.
inline std::string Config(const std::string& output_folder, const std::string& provider,
                          const std::string& provider_section) {
  return "[Configuration]\n"
         "OutputFolder = " + output_folder + "\n"
         "Organization = acme\n"
         "Project = p1\n"
         "Instance = i1\n"
         "dbName = main\n"
         "storage_provider = " + provider + "\n"
         "dbTitle = Cells\n" +
         provider_section;
}

// A database title with control characters (a title sequence ended by BEL,
// CR, LF, DEL, a clear-screen) and a Windows path's backslashes, given to a
// run through the environment as ${ZORV_TEST_TITLE}, and how the progress
// lines show it.
inline const std::map<std::string, std::string>& HostileTitleEnv() {
  static const std::map<std::string, std::string> env{
      {"ZORV_TEST_TITLE", "C:\\cells\x1b]0;PWNED\x07\r\n\x7f\x1b[2J"}};
  return env;
}
inline const char kHostileTitleShown[] = "C:\\cells\\x1B]0;PWNED\\x07\\r\\n\\x7F\\x1B[2J";

// `config` (from Config) with its title taken from ${ZORV_TEST_TITLE}.
inline std::string WithTitleFromEnvironment(std::string config) {
  const std::string line = "dbTitle = Cells\n";
  const std::size_t at = config.find(line);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) config.replace(at, line.size(), "dbTitle = ${ZORV_TEST_TITLE}\n");
  return config;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether a run must print a progress line. The progress loop looks at the
// count of finished cells before its first wait and prints a line unless
// every cell is counted by then. That is certain when the run fails (a cell
// whose upload failed is never counted) and when the test holds the run
// open well past the start of its threads (HoldRunOpen). A short run that
// succeeds may finish every cell before that first look, and then prints
// no progress line at all.
enum class Progress { kMayBeNone, kCertain };

// How long HoldRunOpen keeps a run open: far longer than the program takes
// from starting its threads to its first look at the count.
inline int HoldRunOpenMs() { return static_cast<int>(3000 * zorv_testing::TimeFactor()); }

// Makes the next run hold itself open: the front delays the first cell
// upload whose path holds `match` (the bucket or container, then "/") by
// HoldRunOpenMs(), so the run cannot end before its first progress check.
inline void HoldRunOpen(bool s3, const std::string& match) {
  zorv_testing::Fault fault;
  fault.match = match;
  fault.kind = "delay";
  fault.delay_ms = HoldRunOpenMs();
  if (s3) {
    zorv_testing::InjectS3Fault(fault);
  } else {
    zorv_testing::InjectAzureFault(fault);
  }
}

// Checks the standard output of a run that queued `queued` cells and started
// its threads: the banner, the count line, progress lines whose percentage
// only grows, each well-formed, at least one where `progress` says it is
// certain, and "Upload completed!" last. `title` is the database title as
// the progress lines show it.
inline void ExpectRunOutput(const std::string& out, std::size_t queued, Progress progress,
                            const std::string& title = "Cells") {
  const std::vector<std::string> lines = Lines(out);
  ASSERT_GE(lines.size(), 3u) << out;
  EXPECT_EQ(lines[0].rfind("Quindle, Version: 2.0.0.1 [", 0), 0u) << out;
  EXPECT_EQ(lines[1], std::to_string(queued) + " cells to process") << out;
  EXPECT_EQ(lines.back(), "Upload completed!") << out;
  int last = -1;
  std::size_t lines_of_progress = 0;
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string head = "progress ";
    const std::string tail = " Committing " + title + " database...";
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    ASSERT_GT(line.size(), head.size() + tail.size()) << line;
    ASSERT_EQ(line.compare(line.size() - tail.size(), tail.size(), tail), 0) << line;
    const std::string number = line.substr(head.size(), line.size() - head.size() - tail.size());
    ASSERT_FALSE(number.empty()) << line;
    ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << line;
    const int percent = std::stoi(number);
    EXPECT_GT(percent, last) << line;
    EXPECT_LE(percent, 100) << line;
    last = percent;
    ++lines_of_progress;
  }
  if (queued > 0 && progress == Progress::kCertain) {
    EXPECT_GE(lines_of_progress, 1u) << out;
  }
}

}  // namespace provider_testing

#endif  // TOOLS_CELL_UPLOADER_TESTS_PROVIDER_RUN_FIXTURE_H_
