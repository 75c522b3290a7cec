// The uploader's storage back end and the name under which a cell is stored.
#ifndef TOOLS_CELL_UPLOADER_STORAGE_PROVIDER_H_
#define TOOLS_CELL_UPLOADER_STORAGE_PROVIDER_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Where cells leave the machine. The upload run creates one provider per run,
// calls Initialize once, lets up to twenty upload threads call SaveCell at the
// same time, calls Shutdown once after the last thread has been joined, and
// deletes the provider through this interface.
//
// Thread safety: SaveCell and LoadCell must be safe to run concurrently on one
// object. Initialize, Shutdown, SetDbName and deletion run while no other call
// is in progress.
class IStorageProvider {
 public:
  // Releases the settings and clients; does not call Shutdown.
  virtual ~IStorageProvider() = default;

  // Makes the provider ready for SaveCell and LoadCell.
  virtual void Initialize() = 0;

  // Counterpart of Initialize, called after the last SaveCell has returned.
  virtual void Shutdown() = 0;

  // Replaces the dbName part of every cell object name formed afterwards.
  virtual void SetDbName(std::string dbName) = 0;

  // Stores `length` bytes at `data` as the object of cell `cellId`, replacing
  // any object of that name. Returns 0 when stored; otherwise the HTTP status
  // of the refused request, -1 for a request without an HTTP response, or -2
  // when the provider is not usable or failed otherwise.
  virtual int32_t SaveCell(uint64_t cellId, const unsigned char* data,
                           uint64_t length) = 0;

  // Reads the object of cell `cellId` into `buffer`, which must be at least
  // as large as the stored object. Returns the number of bytes read or a
  // negative code.
  virtual int64_t LoadCell(uint64_t cellId, unsigned char* buffer) = 0;
};

// The object name of a cell:
//   organization@project@instance@dbName@<id>.cell
// with the 64 bits of the id written as a signed 64-bit decimal (ids from 2^63
// up appear negative: 2^64 - 1 is "-1"). The parts are used as they are:
// nothing is escaped, trimmed or checked (a part ends at a NUL byte, if it
// holds one). Both providers name cells through this function or through
// FormatCellKey, which share one formatting routine.
std::string CellObjectName(const std::string& organization,
                           const std::string& project,
                           const std::string& instance,
                           const std::string& dbName, uint64_t cellId);

// Size of the fixed key buffer of the S3 provider: names of at most
// kCellKeyBufferSize - 1 characters fit.
constexpr std::size_t kCellKeyBufferSize = 260;

// Formats the cell object name, NUL-terminated, straight into `key` without
// allocating (the same text as CellObjectName). Returns false, with `key`
// holding the empty string, when the name is longer than
// kCellKeyBufferSize - 1 characters; nothing is written past the buffer.
bool FormatCellKey(char (&key)[kCellKeyBufferSize],
                   const std::string& organization, const std::string& project,
                   const std::string& instance, const std::string& dbName,
                   uint64_t cellId);

#endif  // TOOLS_CELL_UPLOADER_STORAGE_PROVIDER_H_
