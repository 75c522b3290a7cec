// Fuzz target for the INI reader and the profile reader. Each input becomes a
// configuration file and a profile file; the readers' answers are checked
// against a plain in-memory model of the same line rules, so a fault in how a
// file is read (odd bytes, long lines, a last line without LF) shows up as a
// mismatch, and the sanitizers catch any memory fault.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/brunvik/config.h"
#include "tools/brunvik/ini_reader.h"

namespace {

// Set once by LLVMFuzzerInitialize; every input overwrites both files at the same paths.
std::string g_dir;
std::string g_config;
std::string g_profile;

void RemoveDir() {
  std::error_code ignored;
  // Takes an error_code so a failed removal at exit does not throw.
  std::filesystem::remove_all(g_dir, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Aborting on a short write keeps a truncated file from being reported as a reader mismatch.
  if (!out) abort();
}

// --- The model: the whole file in memory, split at LF. ---

std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A final LF adds no empty line: "a\n\nb\n" gives "a", "", "b".
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool IsBlank(char c, bool line_blanks) {
  // With line_blanks the set matches kLineBlanks; without it, kKeyBlanks.
  return c == ' ' || c == '\t' || (line_blanks && (c == '\r' || c == '\n'));
}

std::string Strip(const std::string& s, bool line_blanks) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsBlank(s[b], line_blanks)) ++b;
  while (e > b && IsBlank(s[e - 1], line_blanks)) --e;
  return s.substr(b, e - b);
}

// Mirrors SectionName: everything up to the first ']', or to the end of the line, with no
// trimming.
std::string HeaderName(const std::string& line) {
  std::string name;
  for (size_t i = 1; i < line.size() && line[i] != ']'; ++i) name += line[i];
  return name;
}

bool ModelLookup(const std::string& bytes, const std::string& section, const std::string& key,
                 std::string* value) {
  std::string current;
  for (const std::string& raw : Lines(bytes)) {
    std::string line = Strip(raw, true);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      current = HeaderName(line);
    } else if (current == section) {
      size_t eq = line.find('=');
      // The first matching key line ends the search even when its value is empty, as FindValue
      // does.
      if (eq != std::string::npos && Strip(line.substr(0, eq), false) == key) {
        *value = Strip(line.substr(eq + 1), false);
        return true;
      }
    }
  }
  return false;
}

brunvik::ProfileMap ModelProfile(const std::string& bytes, const std::string& name) {
  std::vector<std::string> lines;
  for (const std::string& raw : Lines(bytes)) lines.push_back(Strip(raw, true));
  // rfind at position 0 is a prefix test.
  auto is_default = [](const std::string& l) { return l.rfind("default=", 0) == 0; };
  std::string selected = name;
  if (selected.empty()) {
    for (const std::string& l : lines) {
      if (!l.empty() && l[0] != '#' && l[0] != ';' && is_default(l)) {
        // 8 is the length of "default="; the line is already stripped at both ends.
        selected = Strip(l.substr(8), false);
        break;
      }
    }
  }
  if (selected.empty()) selected = "default";
  brunvik::ProfileMap map;
  bool in = false;
  for (const std::string& l : lines) {
    if (l.empty() || l[0] == '#' || l[0] == ';' || is_default(l)) continue;
    if (l[0] == '[') {
      in = HeaderName(l) == selected;
    } else if (in) {
      size_t eq = l.find('=');
      if (eq != std::string::npos)
        map[Strip(l.substr(0, eq), false)] = Strip(l.substr(eq + 1), false);
    }
  }
  return map;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "mismatch: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // mkdtemp fills in the X characters of the array in place, so the buffer must be writable.
  char pattern[] = "/tmp/zorv-ini-fuzz-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) abort();
  g_dir = dir;
  std::filesystem::create_directories(g_dir + "/.zorv");
  g_config = g_dir + "/config.ini";
  g_profile = g_dir + "/.zorv/profiles";
  // GetDefaultProfilePath reads HOME, so LoadProfile opens g_profile.
  setenv("HOME", g_dir.c_str(), 1);
  // Gives an input holding "${ZORV_FUZZ_VAR}" a set variable to expand, not only unset ones.
  setenv("ZORV_FUZZ_VAR", "value of the variable", 1);
  atexit(RemoveDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string section = input.ConsumeRandomLengthString(24);
  const std::string key = input.ConsumeRandomLengthString(24);
  const std::string profile_name = input.ConsumeRandomLengthString(24);
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  // Both readers get the same bytes, so one model checks both.
  WriteFile(g_config, bytes);
  WriteFile(g_profile, bytes);

  // The literal is split because the hex escape would otherwise absorb the following hex letters
  // "defa".
  const std::string kDefault =
      "\x01"
      "default";
  std::string expected;
  bool found = ModelLookup(bytes, section, key, &expected);
  std::string value = zorv::GetPrivateProfileString(section, key, kDefault, g_config);
  // The reader must return exactly the model's value when a key line exists, and the default
  // otherwise.
  Check(value == (found ? expected : kDefault), "GetPrivateProfileString");
  std::string expanded = zorv::GetPrivateProfileStringEnv(section, key, kDefault, g_config);
  Check(expanded == (found ? zorv::ExpandEnvironmentValue(expected) : kDefault),
        "GetPrivateProfileStringEnv");
  // The result is discarded; this runs the expansion on arbitrary bytes so the sanitizers can see
  // any memory fault.
  zorv::ExpandEnvironmentValue(bytes);

  // An empty profile_name exercises the selection through the default line.
  brunvik::ProfileMap profile = brunvik::LoadProfile(profile_name);
  Check(profile == ModelProfile(bytes, profile_name), "LoadProfile");

  // The lookup order over the same file: Configuration, the provider's
  // section, the profile, the default.
  std::string direct;
  std::string provider;
  std::string from_provider;
  std::string want;
  // Each step treats an empty value as unset and falls through, matching GetConfigValue's order.
  if (ModelLookup(bytes, "Configuration", key, &direct) && !direct.empty()) {
    want = direct;
  } else if (ModelLookup(bytes, "Configuration", "storage_provider", &provider) &&
             !provider.empty() && ModelLookup(bytes, provider, key, &from_provider) &&
             !from_provider.empty()) {
    want = from_provider;
  } else if (profile.count(key) && !profile[key].empty()) {
    want = profile[key];
  } else {
    want = kDefault;
  }
  Check(brunvik::GetConfigValue(key, g_config, profile, kDefault) == want, "GetConfigValue");
  return 0;
}
