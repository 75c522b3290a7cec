// Helpers for the end-to-end tests that run the brunvik program against the
// loopback peers.
#ifndef TOOLS_BRUNVIK_TESTS_E2E_SUPPORT_H_
#define TOOLS_BRUNVIK_TESTS_E2E_SUPPORT_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support.h"

namespace brunvik_e2e {

namespace fs = std::filesystem;

// Names that would drive a terminal (a title sequence ended by BEL, CR, LF,
// DEL, tab, the C1 control CSI in UTF-8) or must pass unchanged (UTF-8), and
// how the program shows them. The fault mode hostile-text lists the same
// names (testing/peers/faults/hostile-text.js).
struct ShownName {
  std::string name;
  std::string shown;
};
inline const std::vector<ShownName>& HostileNames() {
  static const std::vector<ShownName> names{
      {"esc\x1b]0;PWNED\x07title", "esc\\x1B]0;PWNED\\x07title"},
      {"cr\rx", "cr\\rx"},
      {"lf\nx", "lf\\nx"},
      {"del\x7fx", "del\\x7Fx"},
      {"tab\tx", "tab\\tx"},
      {"caf\xC3\xA9 \xE2\x98\x83", "caf\xC3\xA9 \xE2\x98\x83"},
      {"c1\xC2\x9Bx", "c1\\u009Bx"},
  };
  return names;
}

// The lines of a program's output, without their line feeds.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::multiset<std::string> LineSet(const std::string& text) {
  auto lines = Lines(text);
  return std::multiset<std::string>(lines.begin(), lines.end());
}

// Writes an INI file with section "Configuration" holding `keys`.
inline std::string WriteConfig(const zorv_testing::TempDir& dir,
                               const std::map<std::string, std::string>& keys,
                               const std::string& name = "config.ini") {
  std::string text = "[Configuration]\n";
  for (const auto& [key, value] : keys) text += key + " = " + value + "\n";
  return dir.Write(name, text);
}

// Writes files (relative path -> bytes) below `root`, making folders.
inline void WriteTree(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [relative, bytes] : files) {
    const fs::path path = fs::path(root) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
}

// Every regular file below `root` (relative path -> bytes), links not followed;
// folders appear as "name/" with empty bytes.
inline std::map<std::string, std::string> ReadTree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    if (fs::is_directory(it->symlink_status())) {
      out[rel + "/"] = "";
    } else {
      out[rel] = zorv_testing::ReadFile(it->path().string());
    }
  }
  return out;
}

inline zorv_testing::RunResult Brunvik(const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& env = {},
                                       const std::string& cwd = "") {
  std::vector<std::string> argv{zorv_testing::BuiltProgram("brunvik")};
  argv.insert(argv.end(), args.begin(), args.end());
  return zorv_testing::RunProgram(argv, env, cwd);
}

// brunvik started in the background, so that a test can act while it runs
// (send it a signal). Standard output and error go to files in a folder of
// its own; standard input is /dev/null. Signals start at their default
// dispositions, unblocked, but for those named in `ignored`, which the
// program inherits as ignored (as from nohup). `launcher`, when given, is
// the command that runs the program in its place (it ends with exec, so the
// pid stays the program's): e.g. a shell that sets a limit first. Killed at
// destruction if it still runs.
class BackgroundBrunvik {
 public:
  BackgroundBrunvik(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    const std::vector<int>& ignored = {}, const std::vector<std::string>& launcher = {}) {
    std::vector<std::string> argv = launcher;
    argv.push_back(zorv_testing::BuiltProgram("brunvik"));
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> vars;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string entry(*e);
      const auto eq = entry.find('=');
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : env) {
      if (value == "\x01unset") {
        vars.erase(key);
      } else {
        vars[key] = value;
      }
    }
    std::vector<std::string> env_strings;
    for (const auto& [key, value] : vars) env_strings.push_back(key + "=" + value);
    std::vector<char*> argp, envp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    out_path_ = io_.path() + "/out";
    err_path_ = io_.path() + "/err";
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigfillset(&defaults);
    for (int sig : ignored) sigdelset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    // An ignored disposition is inherited through exec: set it in this
    // process for the spawn, and put it back after.
    std::vector<struct sigaction> saved(ignored.size());
    for (std::size_t i = 0; i < ignored.size(); ++i) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigaction(ignored[i], &ignore, &saved[i]);
    }
    const int rc = posix_spawn(&pid_, argp[0], &actions, &attr, argp.data(), envp.data());
    for (std::size_t i = 0; i < ignored.size(); ++i) sigaction(ignored[i], &saved[i], nullptr);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
    }
  }
  ~BackgroundBrunvik() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  BackgroundBrunvik(const BackgroundBrunvik&) = delete;
  BackgroundBrunvik& operator=(const BackgroundBrunvik&) = delete;

  pid_t pid() const { return pid_; }
  bool Running() const {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }
  void Signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }

  // Waits for the end, at most `timeout_s` seconds; a program still running
  // then is killed and the test fails.
  zorv_testing::RunResult Wait(int timeout_s) {
    zorv_testing::RunResult result;
    if (pid_ <= 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      ADD_FAILURE() << "brunvik still ran after " << timeout_s << " s";
    }
    pid_ = -1;
    exited_ = WIFEXITED(status);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = zorv_testing::ReadFile(out_path_);
    result.err = zorv_testing::ReadFile(err_path_);
    return result;
  }

  // After Wait: true when the program ended by exiting (with any status),
  // false when a signal ended it (and may have left a core file).
  bool Exited() const { return exited_; }

 private:
  zorv_testing::TempDir io_;
  bool exited_ = false;
  std::string out_path_;
  std::string err_path_;
  pid_t pid_ = -1;
};

// The launcher (BackgroundBrunvik) that runs brunvik with its file size
// limit (RLIMIT_FSIZE) set to `kib` KiB, as "ulimit -f" in bash sets it.
inline std::vector<std::string> WithFileSizeLimit(int kib) {
  return {"/bin/bash", "-c", "ulimit -f " + std::to_string(kib) + " && exec \"$0\" \"$@\""};
}

// Waits, at most `timeout_s` seconds, until `path` exists and holds at least
// `size` bytes. True when it does.
inline bool WaitForFileSize(const std::string& path, off_t size, int timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && st.st_size >= size) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The permission bits of `path` (links not followed).
inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
  return st.st_mode & 07777;
}

// The mode a new file gets: 0666 less the umask.
inline mode_t DefaultFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A fault of the fronts for the next `count` requests whose path holds `match`.
inline zorv_testing::Fault MakeFault(const std::string& match, const std::string& kind, int status,
                                     const std::string& code, int count) {
  zorv_testing::Fault fault;
  fault.match = match;
  fault.kind = kind;
  fault.status = status;
  fault.code = code;
  fault.count = count;
  return fault;
}

inline std::string Describe(const zorv_testing::RunResult& r) {
  return "exit " + std::to_string(r.exit_code) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

// Adds to `refused` the name of every line of `err`, each of which must be
// "<prefix><name>: <reason>".
inline void CollectRefusedNames(const std::string& err, const std::string& prefix,
                                std::set<std::string>* refused) {
  for (const auto& line : Lines(err)) {
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::string rest = line.substr(prefix.size());
    refused->insert(rest.substr(0, rest.find(": ")));
  }
}

// Runs brunvik with `run` (the configuration's arguments come first) on the
// tree the caller made at `root`/top: files a, .hidden, sub/b and sub/deep/c
// (`binary`), a link to sub/b, a link to `root`/outside (bytes "out"), a
// link to the folder sub and empty folders. Uploads it under r, checking the
// names and bytes `read_all` (name -> bytes of everything stored) finds;
// downloads r to `root`/down/dest, where the name that climbs out is refused
// with a line ("<store> download refused: ") and the download goes on.
template <typename RunFn, typename ReadAllFn>
void ExpectTreeUpAndDown(const RunFn& run, const std::string& root, const std::string& binary,
                         const ReadAllFn& read_all, const std::string& store) {
  const std::string top = root + "/top";
  zorv_testing::RunResult up = run({"-u", top, "r"});
  EXPECT_EQ(up.exit_code, 0) << Describe(up);
  EXPECT_EQ(up.err, "");
  EXPECT_EQ(LineSet(up.out), (std::multiset<std::string>{
                                 "Uploaded: r@a", "Uploaded: r@.hidden", "Uploaded: r@sub@b",
                                 "Uploaded: r@sub@deep@c", "Uploaded: r@sub@b", "Uploaded: r@..@outside"}));
  EXPECT_EQ(read_all(),
            (std::map<std::string, std::string>{{"r@a", "alpha"},
                                                {"r@.hidden", "h"},
                                                {"r@sub@b", "beta"},
                                                {"r@sub@deep@c", binary},
                                                {"r@..@outside", "out"}}));

  const std::string dest = root + "/down/dest";
  zorv_testing::RunResult down = run({"-d", "r", dest});
  EXPECT_EQ(down.exit_code, 1) << Describe(down);
  EXPECT_EQ(Lines(down.out), (std::vector<std::string>{
                                 "Downloaded: " + dest + "/.hidden", "Downloaded: " + dest + "/a",
                                 "Downloaded: " + dest + "/sub/b", "Downloaded: " + dest + "/sub/deep/c"}));
  ASSERT_EQ(Lines(down.err).size(), 1u) << down.err;
  EXPECT_EQ(down.err.rfind(store + " download refused: r@..@outside: ", 0), 0u) << down.err;
  EXPECT_EQ(ReadTree(root + "/down"),
            (std::map<std::string, std::string>{{"dest/", ""},
                                                {"dest/.hidden", "h"},
                                                {"dest/a", "alpha"},
                                                {"dest/sub/", ""},
                                                {"dest/sub/b", "beta"},
                                                {"dest/sub/deep/", ""},
                                                {"dest/sub/deep/c", binary}}));
}

// Runs brunvik with `run` (the configuration's arguments come first): uploads
// the folder `root`/data as entity p1/e1 of org 123456789 and downloads it to
// `root`/out/p1/e1, checking what each prints and what lands.
template <typename RunFn>
void ExpectEntityUpAndDown(const RunFn& run, const std::string& root) {
  WriteTree(root + "/data", {{"a", "a"}, {"s/b", "b"}});
  zorv_testing::RunResult up = run({"-eu", "-project", "p1", "-entity", "e1", "-input", root + "/data"});
  EXPECT_EQ(up.exit_code, 0) << Describe(up);
  const auto up_lines = Lines(up.out);
  ASSERT_EQ(up_lines.size(), 4u) << up.out;
  EXPECT_EQ(up_lines[0], "Uploading entity from: " + root + "/data");
  EXPECT_EQ(up_lines[1], "To: 123456789@p1@e1");
  EXPECT_EQ(std::multiset<std::string>(up_lines.begin() + 2, up_lines.end()),
            (std::multiset<std::string>{"Uploaded: 123456789@p1@e1@a", "Uploaded: 123456789@p1@e1@s@b"}));

  const std::string out = root + "/out";
  zorv_testing::RunResult down = run({"-ed", "-project", "p1", "-entity", "e1", "-output", out});
  EXPECT_EQ(down.exit_code, 0) << Describe(down);
  const std::string dest = (fs::path(out) / "p1" / "e1").string();
  EXPECT_EQ(Lines(down.out), (std::vector<std::string>{"Downloading entity from: 123456789@p1@e1",
                                                       "To: " + dest, "Downloaded: " + dest + "/a",
                                                       "Downloaded: " + dest + "/s/b"}));
  EXPECT_EQ(ReadTree(dest), (std::map<std::string, std::string>{{"a", "a"}, {"s/", ""}, {"s/b", "b"}}));
}

}  // namespace brunvik_e2e

#endif  // TOOLS_BRUNVIK_TESTS_E2E_SUPPORT_H_
