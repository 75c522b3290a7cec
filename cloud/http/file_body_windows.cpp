// FileBody's positioned reads on Windows: ReadFile at an explicit offset, so
// several bodies over one file read their own ranges at once. A read at an
// offset still moves the file pointer of the handle it is made on, which the
// stream shares: each read is made on a handle of its own to the same file
// (ReOpenFile), so the stream's position stays where it was.
#include <windows.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "cloud/http/http.h"

namespace cloud {
namespace http {

std::size_t FileBody::Read(char* buffer, std::size_t n) {
  if (failed_ || pos_ >= size_) return 0;
  const std::int64_t left = size_ - pos_;
  // ReadFile takes at most a DWORD's worth of bytes a call.
  const std::int64_t cap = std::min<std::int64_t>(left, 0x40000000);
  const DWORD want = static_cast<DWORD>(std::min<std::int64_t>(static_cast<std::int64_t>(n), cap));
  const intptr_t os_handle = _get_osfhandle(_fileno(file_));
  if (os_handle == -1) {
    failed_ = true;
    return 0;
  }
  HANDLE own = ReOpenFile(reinterpret_cast<HANDLE>(os_handle), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (own == INVALID_HANDLE_VALUE) {
    failed_ = true;
    return 0;
  }
  const std::uint64_t at = static_cast<std::uint64_t>(offset_ + pos_);
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  DWORD got = 0;
  const BOOL read = ReadFile(own, buffer, want, &got, &where);
  CloseHandle(own);
  if (!read || got == 0) {
    failed_ = true;  // a read error, or the file is shorter than announced
    return 0;
  }
  pos_ += got;
  return static_cast<std::size_t>(got);
}

}  // namespace http
}  // namespace cloud
