// A read-only file read line by line, shared by the INI reader and the
// profile reader. Lines may be of any length and hold any byte, NUL included.
//
// Opening never waits: the file is opened without blocking, so a named pipe
// that nobody writes to opens at once and reads as empty instead of holding
// the program forever; the descriptor is then switched back to blocking reads
// so that a pipe with a writer is read to its end. A directory opens but its
// first read fails, which ends the reading like the end of a file.
//
// The cell uploader links this reader too and must stay buildable on Windows,
// so there the file is read through a standard stream instead, opened by its
// wide name (the path is UTF-8, see wide_names.h).
#ifndef TOOLS_BRUNVIK_LINE_FILE_H_
#define TOOLS_BRUNVIK_LINE_FILE_H_

#ifndef _WIN32
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>
#else
#include <filesystem>
#include <fstream>

#include "tools/brunvik/wide_names.h"
#endif

#include <string>

namespace zorv {
namespace internal {

#ifdef _WIN32
class LineFile {
 public:
  explicit LineFile(const std::string& path) {
    if (path.find('\0') != std::string::npos) return;  // names no file
    stream_.open(std::filesystem::path(WideFromUtf8(path)), std::ios::in | std::ios::binary);
  }
  bool is_open() const { return stream_.is_open(); }
  bool Next(std::string* line) {
    if (!stream_.is_open() || !std::getline(stream_, *line)) return false;
    if (!stream_.eof()) line->push_back('\n');
    return true;
  }
  bool failed() const { return !stream_.is_open() || stream_.bad(); }
  bool Rewind() {
    if (!stream_.is_open()) return false;
    stream_.clear();
    stream_.seekg(0);
    return static_cast<bool>(stream_);
  }

 private:
  std::ifstream stream_;
};
#else
class LineFile {
 public:
  explicit LineFile(const std::string& path) {
    if (path.find('\0') != std::string::npos) return;  // names no file
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file_ = ::fdopen(fd, "r");
    if (file_ == nullptr) ::close(fd);
  }
  ~LineFile() {
    if (file_ != nullptr) ::fclose(file_);
    ::free(buffer_);
  }
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;

  bool is_open() const { return file_ != nullptr; }

  // The next line with its line feed, if any. False at the end of the file
  // and on a read error (see failed()).
  bool Next(std::string* line) {
    if (file_ == nullptr) return false;
    ssize_t n = ::getline(&buffer_, &capacity_, file_);
    if (n < 0) return false;
    line->assign(buffer_, static_cast<size_t>(n));
    return true;
  }

  // True when a read failed (a directory, an I/O error, no memory for a line).
  bool failed() const { return file_ == nullptr || ::ferror(file_) != 0; }

  // Clears the end-of-file and error state and goes back to the first byte.
  // False when the file cannot seek (a pipe).
  bool Rewind() {
    if (file_ == nullptr) return false;
    ::clearerr(file_);
    return ::fseeko(file_, 0, SEEK_SET) == 0;
  }

 private:
  FILE* file_ = nullptr;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
};
#endif  // _WIN32

// Removes every leading and trailing byte that is one of `set`.
inline std::string Trim(const std::string& text, const char* set) {
  size_t first = text.find_first_not_of(set);
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

// The name of a section header line (first character "["): the text up to
// the first "]", or the rest of the line when there is none; not trimmed.
inline std::string SectionName(const std::string& header) {
  size_t close = header.find(']', 1);
  if (close == std::string::npos) return header.substr(1);
  return header.substr(1, close - 1);
}

constexpr const char kLineBlanks[] = " \t\r\n";  // trimmed off every line
constexpr const char kKeyBlanks[] = " \t";       // trimmed off keys and values

}  // namespace internal
}  // namespace zorv

#endif  // TOOLS_BRUNVIK_LINE_FILE_H_
