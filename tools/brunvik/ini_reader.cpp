#include "tools/brunvik/ini_reader.h"

#include <cstdlib>

#include "tools/brunvik/line_file.h"
#ifdef _WIN32
#include "tools/brunvik/wide_names.h"
#endif

namespace zorv {

using internal::kKeyBlanks;
using internal::kLineBlanks;
using internal::LineFile;
using internal::SectionName;
using internal::Trim;

namespace {

// Reads `file_name` up to the first key line `key` of section `section`.
// True with the trimmed value when one is found; the file is closed on return.
bool FindValue(const std::string& section, const std::string& key, const std::string& file_name,
               std::string* value) {
  LineFile file(file_name);
  std::string current_section;  // key lines before the first header: ""
  std::string raw;
  while (file.Next(&raw)) {
    std::string line = Trim(raw, kLineBlanks);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      current_section = SectionName(line);
      continue;
    }
    if (current_section != section) continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (Trim(line.substr(0, equals), kKeyBlanks) != key) continue;
    *value = Trim(line.substr(equals + 1), kKeyBlanks);
    return true;
  }
  return false;
}

}  // namespace

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& default_value,
                                    const std::string& file_name) {
  std::string value;
  if (FindValue(section, key, file_name, &value)) return value;
  return default_value;
}

std::string GetPrivateProfileStringEnv(const std::string& section, const std::string& key,
                                       const std::string& default_value,
                                       const std::string& file_name) {
  std::string value;
  if (FindValue(section, key, file_name, &value)) return ExpandEnvironmentValue(value);
  return default_value;
}

std::string ExpandEnvironmentValue(const std::string& value) {
  size_t open = value.find("${");
  if (open == std::string::npos) return value;
  size_t name_start = open + 2;
  size_t close = value.find('}', name_start);
  std::string name = close == std::string::npos ? value.substr(name_start)
                                                : value.substr(name_start, close - name_start);
  // No environment variable has an empty name or a NUL byte in its name;
  // getenv would see a shorter name than the file holds.
  if (name.empty() || name.find('\0') != std::string::npos) return value;
#ifdef _WIN32
  std::string variable;
  if (!GetEnvironmentUtf8(name, &variable)) return value;
  return variable;
#else
  const char* variable = std::getenv(name.c_str());
  if (variable == nullptr) return value;
  return variable;
#endif
}

}  // namespace zorv
