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

}  // namespace brunvik_e2e

#endif  // TOOLS_BRUNVIK_TESTS_E2E_SUPPORT_H_
