// The INI reader shared by brunvik and Quindle: one key of one section of one
// file per call. The line rules are documented in docs/ini_format.md.
//
// Every call opens the file, reads it from the first line up to the first
// matching key line and closes it again; nothing is cached, so a change to the
// file between two calls is seen by the second. The functions keep no state of
// their own and may be called from several threads at once.
//
// Failure: a file that cannot be opened or read (missing, unreadable, a
// directory, a pipe nobody writes to) behaves like a file without the key:
// the default comes back and nothing is reported. A read error part-way
// through ends the reading like the end of the file does.
#ifndef TOOLS_BRUNVIK_INI_READER_H_
#define TOOLS_BRUNVIK_INI_READER_H_

#include <string>

namespace zorv {

// The value of the first key line `key` in section `section` of `file_name`,
// trimmed of spaces and tabs, or `default_value` when there is none. A found
// empty value is returned as "" and ends the search. Section and key are
// compared byte for byte, case-sensitively; key lines before the first header
// belong to the section with the empty name. `file_name` is used unchanged as
// a path (relative to the working directory when relative).
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& default_value, const std::string& file_name);

// The same lookup; a found value is passed through ExpandEnvironmentValue.
// The default is returned unchanged, never expanded.
std::string GetPrivateProfileStringEnv(const std::string& section, const std::string& key,
                                       const std::string& default_value,
                                       const std::string& file_name);

// When `value` holds "${", the text after its first "${" up to the next "}"
// (or to the end of the value when no "}" follows) names an environment
// variable. When that variable is set, its value, untrimmed and possibly
// empty, replaces the whole of `value`; otherwise `value` comes back as it
// is. Only the first reference counts, and the variable's value is never
// expanded again. An empty name, or one holding a NUL byte, names no variable.
std::string ExpandEnvironmentValue(const std::string& value);

}  // namespace zorv

#endif  // TOOLS_BRUNVIK_INI_READER_H_
