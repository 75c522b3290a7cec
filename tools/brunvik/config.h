// Where brunvik's settings come from: the configuration file named on the
// command line, else one section of the profile file ~/.zorv/profiles, then a
// default given by the caller. Formats and lookup order: docs/ini_format.md.
//
// Nothing here writes a file or prints anything, and nothing is kept between
// calls: every lookup reads the configuration file anew.
#ifndef TOOLS_BRUNVIK_CONFIG_H_
#define TOOLS_BRUNVIK_CONFIG_H_

#include <map>
#include <string>

namespace brunvik {

// Key to value pairs of the selected section of the profile file.
using ProfileMap = std::map<std::string, std::string>;

// $HOME + "/.zorv/profiles", joined as plain text. When HOME is unset, the
// home directory of the real user's password entry is used; an empty home
// directory (HOME set to "", no entry) gives "".
std::string GetDefaultProfilePath();

// The key = value pairs of one section of the profile file: `profile_name`
// when it is not empty (used exactly as given), else the section named by the
// file's first "default=" line, else "default". A later duplicate key wins.
// Empty on every failure: no home directory, no file, a file that cannot be
// opened or read through, no such section, a section without key lines.
ProfileMap LoadProfile(const std::string& profile_name);

// The value of `key`: from section "Configuration" of `config_file`, then from
// the section named by that file's own "Configuration" storage_provider,
// then from `profile`, else `default_value`. An empty value counts as unset at
// every step. When `config_file` is empty no file is opened; a configuration
// file that is missing or unreadable has every key unset.
std::string GetConfigValue(const std::string& key, const std::string& config_file,
                           const ProfileMap& profile, const std::string& default_value);

}  // namespace brunvik

#endif  // TOOLS_BRUNVIK_CONFIG_H_
