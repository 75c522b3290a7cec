/*
 * Resolves settings by building the profile path from HOME or the password entry, reading one
 * section of the profile file, and looking a key up in the configuration file before the profile.
 * LoadProfile reads the file twice through one LineFile: the first pass finds the default line,
 * then Rewind restarts it for the section pass.
 */
#include "tools/brunvik/config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tools/brunvik/ini_reader.h"
#include "tools/brunvik/line_file.h"

namespace brunvik {

using zorv::internal::kKeyBlanks;
using zorv::internal::kLineBlanks;
using zorv::internal::LineFile;
using zorv::internal::SectionName;
using zorv::internal::Trim;

namespace {

constexpr char kProfileFileSuffix[] = "/.zorv/profiles";
constexpr char kDefaultLine[] = "default=";
// sizeof counts the terminating NUL, so this is 8, the length of "default=".
constexpr size_t kDefaultLineLength = sizeof(kDefaultLine) - 1;
constexpr char kDefaultSection[] = "default";
constexpr char kConfigurationSection[] = "Configuration";

bool IsIgnored(const std::string& line) { return line.empty() || line[0] == ';' || line[0] == '#'; }

bool IsDefaultLine(const std::string& line) {
  // A line shorter than the prefix compares unequal, so a bare "default" or "default = x" is not a
  // default line.
  return line.compare(0, kDefaultLineLength, kDefaultLine) == 0;
}

}  // namespace

std::string GetDefaultProfilePath() {
  std::string home;
  // A HOME set to "" still wins, so the password entry is not consulted and the path comes out
  // empty.
  if (const char* env = std::getenv("HOME")) {
    home = env;
  } else if (const struct passwd* entry = ::getpwuid(::getuid())) {
    if (entry->pw_dir != nullptr) home = entry->pw_dir;
  }
  if (home.empty()) return std::string();
  return home + kProfileFileSuffix;
}

ProfileMap LoadProfile(const std::string& profile_name) {
  const std::string path = GetDefaultProfilePath();
  if (path.empty()) return {};
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return {};  // follows links
  LineFile file(path);
  if (!file.is_open()) return {};

  // First pass: the first default line names the default section.
  std::string default_name;
  std::string raw;
  while (file.Next(&raw)) {
    std::string line = Trim(raw, kLineBlanks);
    if (IsIgnored(line)) continue;
    if (IsDefaultLine(line)) {
      // "default=  work " selects "work"; only the first such line counts.
      default_name = Trim(line.substr(kDefaultLineLength), kKeyBlanks);
      break;
    }
  }
  // A directory, or a read error, yields no profile at all.
  if (file.failed()) return {};

  std::string selected = profile_name;
  if (selected.empty()) selected = default_name;
  if (selected.empty()) selected = kDefaultSection;

  // A file that cannot seek, such as a pipe, gives no profile.
  if (!file.Rewind()) return {};

  // Second pass: every block of the selected section, in file order.
  ProfileMap profile;
  bool in_section = false;
  while (file.Next(&raw)) {
    std::string line = Trim(raw, kLineBlanks);
    // Default lines are skipped here too, so they never become keys inside the selected section.
    if (IsIgnored(line) || IsDefaultLine(line)) continue;
    if (line[0] == '[') {
      // Each header decides anew, so a section that appears twice contributes both blocks, and a
      // later key overwrites an earlier one.
      in_section = SectionName(line) == selected;
      continue;
    }
    if (!in_section) continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    // " region = eu " stores "region" → "eu"; "=x" stores the empty key.
    profile[Trim(line.substr(0, equals), kKeyBlanks)] = Trim(line.substr(equals + 1), kKeyBlanks);
  }
  if (file.failed()) return {};  // never a partly read section
  return profile;
}

std::string GetConfigValue(const std::string& key, const std::string& config_file,
                           const ProfileMap& profile, const std::string& default_value) {
  if (!config_file.empty()) {
    std::string value = zorv::GetPrivateProfileString(kConfigurationSection, key, "", config_file);
    if (!value.empty()) return value;
    // Reached only when the key is missing or empty in Configuration.
    std::string provider =
        zorv::GetPrivateProfileString(kConfigurationSection, "storage_provider", "", config_file);
    if (!provider.empty()) {
      value = zorv::GetPrivateProfileString(provider, key, "", config_file);
      if (!value.empty()) return value;
    }
  }
  auto it = profile.find(key);
  // An empty profile value falls through to the default.
  if (it != profile.end() && !it->second.empty()) return it->second;
  return default_value;
}

}  // namespace brunvik
