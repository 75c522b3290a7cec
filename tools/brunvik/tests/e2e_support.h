// Helpers for the end-to-end tests that run the brunvik program against the
// loopback peers.
#ifndef TOOLS_BRUNVIK_TESTS_E2E_SUPPORT_H_
#define TOOLS_BRUNVIK_TESTS_E2E_SUPPORT_H_

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support.h"

namespace brunvik_e2e {

namespace fs = std::filesystem;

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
