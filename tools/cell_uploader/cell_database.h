// The read-only cell database: an index file and a data file in one folder
// (format: docs/cell_database.md).
#ifndef TOOLS_CELL_UPLOADER_CELL_DATABASE_H_
#define TOOLS_CELL_UPLOADER_CELL_DATABASE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

// Where one cell lies in the data file.
struct CellIndexEntry {
  int64_t offset;       // of the cell record, from the start of the data file
  uint64_t recordSize;  // the 8-byte stored id plus the payload
};

// Ascending by cell id (unsigned).
using CellIndex = std::map<uint64_t, CellIndexEntry>;

// ReadCell statuses.
enum CellReadStatus : int {
  kCellRead = 0,           // the payload was copied into the buffer
  kCellDbNotOpened = 1,    // no successful Open, or Close was called
  kCellNotInIndex = 2,     // the index holds no entry for the id
  kCellBufferTooSmall = 3, // size now holds the payload length needed
  kCellDataUnreadable = 4, // data file not opened, seek failed or payload short
  kCellBadRecord = 5,      // stored id missing or different, or a record size
                           // too small to hold the stored id
};

// The whole index is loaded by Open and never changes afterwards; the data
// file is opened anew by every ReadCell, and no file stays open between calls.
//
// Thread safety: Open, Close and the index accessors run while no other
// thread uses the object. ReadCell may be called from any number of threads
// at once; the database mutex serialises the calls completely.
class CCellDatabase {
 public:
  static constexpr std::size_t kPathCapacity = 1024;  // with the closing NUL

  CCellDatabase();
  CCellDatabase(const CCellDatabase&) = delete;
  CCellDatabase& operator=(const CCellDatabase&) = delete;

  // Loads folder + "/index.zorv" and remembers folder + "/data.zorv" (plain
  // concatenation; on Windows with "\\" instead, and no separator after a
  // folder that ends with one, and the folder is UTF-8 there). Returns 0 when the index file was opened and read, 1 when
  // it is not a regular file that can be opened or the data-file path is
  // longer than kPathCapacity - 1 characters; after 1 the object is left as
  // it was.
  // A trailing partial record and everything from a read error on are ignored;
  // a later record for an id replaces an earlier one.
  int Open(const char* folder);

  // Copies the payload of cell `cellId` into `buffer`. `size` is the buffer's
  // capacity on entry; on return it is the payload length after status 0, the
  // length needed after status 3, and unchanged otherwise. Status 3 is given
  // before the data file is opened, and only for a record that the data file
  // is long enough to hold (else 4), so a caller may grow its buffer to the
  // size returned. Never writes more than `size` bytes.
  int ReadCell(uint64_t cellId, unsigned char* buffer, uint64_t& size);

  // Every later ReadCell returns 1; the index stays.
  void Close();

  std::size_t CellCount() const { return index_.size(); }
  // The cells in ascending unsigned id order.
  const CellIndex& Index() const { return index_; }

 private:
  // Written by Open and Close only; read without the mutex by ReadCell.
  std::atomic<bool> opened_;
  // Constant after Open.
  CellIndex index_;
  char dataPath_[kPathCapacity];
  // Held by ReadCell from the index lookup until the data file is closed.
  std::mutex mutex_;
};

#endif  // TOOLS_CELL_UPLOADER_CELL_DATABASE_H_
