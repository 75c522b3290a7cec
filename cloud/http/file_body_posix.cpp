// FileBody's positioned reads on POSIX.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "cloud/http/http.h"

namespace cloud {
namespace http {

std::size_t FileBody::Read(char* buffer, std::size_t n) {
  if (failed_ || pos_ >= size_) return 0;
  std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), size_ - pos_));
  const int fd = fileno(file_);
  for (;;) {
    ssize_t got = pread(fd, buffer, want, static_cast<off_t>(offset_ + pos_));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      failed_ = true;  // a read error, or the file is shorter than announced
      return 0;
    }
    pos_ += got;
    return static_cast<std::size_t>(got);
  }
}

}  // namespace http
}  // namespace cloud
