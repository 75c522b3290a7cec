#include "tools/cell_uploader/cell_database.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#ifdef _WIN32
#include "tools/brunvik/wide_names.h"
#endif

namespace {

// A name of the file system from its UTF-8 text. On Windows the wide name:
// converted through the ANSI code page, a name with characters outside it
// would name another file or none.
std::filesystem::path FsPath(const char* path) {
#ifdef _WIN32
  return std::filesystem::path(zorv::WideFromUtf8(path));
#else
  return std::filesystem::path(path);
#endif
}

// The platform's separator between the folder and a file name: "\\?\"
// folders on Windows take no other. None is added after a folder that ends
// with one.
std::string InFolder(const std::string& folder, const char* name) {
#ifdef _WIN32
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder + name;
  return folder + "\\" + name;
#else
  return folder + "/" + name;
#endif
}

constexpr std::size_t kIndexRecordSize = 24;
constexpr std::size_t kStoredIdSize = 8;
// Index records parsed per read of the index file.
constexpr std::size_t kRecordsPerChunk = 2730;

// The files are little-endian whatever the host.
uint64_t LoadLittleEndian64(const unsigned char* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// Only regular files are read: opening a pipe or a device could block for
// ever, and a folder holds no records.
bool IsRegularFile(const char* path) {
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::status(FsPath(path), error);
  return !error && std::filesystem::is_regular_file(status);
}

// Whether the data file, looked at without opening it, is long enough to hold
// the whole record that `entry` names.
bool DataFileHoldsRecord(const char* dataPath, const CellIndexEntry& entry) {
  if (entry.offset < 0 || !IsRegularFile(dataPath)) return false;
  std::error_code error;
  const std::uintmax_t fileSize = std::filesystem::file_size(FsPath(dataPath), error);
  if (error) return false;
  const uint64_t offset = static_cast<uint64_t>(entry.offset);
  return offset <= fileSize && entry.recordSize <= fileSize - offset;
}

}  // namespace

CCellDatabase::CCellDatabase() : opened_(false) { dataPath_[0] = '\0'; }

int CCellDatabase::Open(const char* folder) {
  const std::string folderText = folder != nullptr ? folder : "";
  const std::string indexPath = InFolder(folderText, "index.zorv");
  const std::string dataPath = InFolder(folderText, "data.zorv");
  if (dataPath.size() >= kPathCapacity) return 1;

  // Standard file streams open for reading without denying other processes
  // read or write access.
  if (!IsRegularFile(indexPath.c_str())) return 1;
  std::ifstream index(FsPath(indexPath.c_str()), std::ios::in | std::ios::binary);
  if (!index.is_open()) return 1;

  std::vector<unsigned char> chunk(kIndexRecordSize * kRecordsPerChunk);
  std::size_t pending = 0;  // bytes of a record split across two reads
  for (;;) {
    index.read(reinterpret_cast<char*>(chunk.data() + pending),
               static_cast<std::streamsize>(chunk.size() - pending));
    const std::size_t got = static_cast<std::size_t>(index.gcount());
    const std::size_t available = pending + got;
    const std::size_t whole = available / kIndexRecordSize;
    for (std::size_t r = 0; r < whole; ++r) {
      const unsigned char* record = chunk.data() + r * kIndexRecordSize;
      const uint64_t id = LoadLittleEndian64(record);
      const CellIndexEntry entry{
          static_cast<int64_t>(LoadLittleEndian64(record + 8)),
          LoadLittleEndian64(record + 16)};
      // Ids usually come in ascending order: append at the end in that case.
      if (index_.empty() || index_.rbegin()->first < id) {
        index_.emplace_hint(index_.end(), id, entry);
      } else {
        index_.insert_or_assign(id, entry);
      }
    }
    pending = available - whole * kIndexRecordSize;
    if (pending > 0) {
      std::memmove(chunk.data(), chunk.data() + whole * kIndexRecordSize,
                   pending);
    }
    // End of file or a read error: a partial record left over is ignored.
    if (!index) break;
  }
  index.close();

  std::memcpy(dataPath_, dataPath.c_str(), dataPath.size() + 1);
  opened_.store(true);
  return 0;
}

int CCellDatabase::ReadCell(uint64_t cellId, unsigned char* buffer,
                            uint64_t& size) {
  if (!opened_.load()) return kCellDbNotOpened;
  std::lock_guard<std::mutex> lock(mutex_);

  const auto found = index_.find(cellId);
  if (found == index_.end()) return kCellNotInIndex;
  const CellIndexEntry& entry = found->second;
  // Too small to hold the stored id: the record can never be read.
  if (entry.recordSize < kStoredIdSize) return kCellBadRecord;
  const uint64_t needed = entry.recordSize - kStoredIdSize;
  if (needed > size) {
    // A record that the data file cannot hold whole is unreadable whatever
    // the buffer: reporting it as too large would have the caller allocate
    // whatever a damaged index claims (up to 2^64 bytes).
    if (!DataFileHoldsRecord(dataPath_, entry)) return kCellDataUnreadable;
    size = needed;
    return kCellBufferTooSmall;
  }
  if (entry.offset < 0) return kCellDataUnreadable;
  if (needed >
      static_cast<uint64_t>(std::numeric_limits<std::streamsize>::max())) {
    return kCellDataUnreadable;
  }

  if (!IsRegularFile(dataPath_)) return kCellDataUnreadable;
  std::ifstream data(FsPath(dataPath_), std::ios::in | std::ios::binary);
  if (!data.is_open()) return kCellDataUnreadable;
  data.seekg(static_cast<std::streamoff>(entry.offset), std::ios::beg);
  if (!data) return kCellDataUnreadable;

  unsigned char storedId[kStoredIdSize];
  data.read(reinterpret_cast<char*>(storedId), kStoredIdSize);
  if (data.gcount() != static_cast<std::streamsize>(kStoredIdSize) ||
      LoadLittleEndian64(storedId) != cellId) {
    return kCellBadRecord;
  }
  if (needed > 0) {
    data.read(reinterpret_cast<char*>(buffer),
              static_cast<std::streamsize>(needed));
    if (data.gcount() != static_cast<std::streamsize>(needed)) {
      return kCellDataUnreadable;
    }
  }
  data.close();
  size = needed;
  return kCellRead;
}

void CCellDatabase::Close() { opened_.store(false); }
