#include "tools/cell_uploader/storage_provider.h"

#include <cstdio>
#include <stdexcept>

namespace {

// The one place that gives a cell object name its shape: the four name parts
// joined by "@", then "@", the id's 64 bits read as a signed number in
// decimal, and ".cell". Writes at most `capacity` bytes, NUL included, and
// returns the length of the whole name, as snprintf does.
int FormatCellName(char* out, std::size_t capacity,
                   const std::string& organization, const std::string& project,
                   const std::string& instance, const std::string& dbName,
                   uint64_t cellId) {
  // The conversion to a signed number is modulo 2^64.
  const long long signedId = static_cast<int64_t>(cellId);
  return std::snprintf(out, capacity, "%s@%s@%s@%s@%lld.cell",
                       organization.c_str(), project.c_str(), instance.c_str(),
                       dbName.c_str(), signedId);
}

}  // namespace

std::string CellObjectName(const std::string& organization,
                           const std::string& project,
                           const std::string& instance,
                           const std::string& dbName, uint64_t cellId) {
  char key[kCellKeyBufferSize];
  const int length = FormatCellName(key, sizeof key, organization, project,
                                    instance, dbName, cellId);
  if (length < 0) throw std::length_error("cell object name too long");
  if (static_cast<std::size_t>(length) < sizeof key) {
    return std::string(key, static_cast<std::size_t>(length));
  }
  // Longer than the key buffer: format again into a string of the right size
  // (its terminating NUL takes snprintf's).
  std::string name(static_cast<std::size_t>(length), '\0');
  FormatCellName(&name[0], name.size() + 1, organization, project, instance,
                 dbName, cellId);
  return name;
}

bool FormatCellKey(char (&key)[kCellKeyBufferSize],
                   const std::string& organization, const std::string& project,
                   const std::string& instance, const std::string& dbName,
                   uint64_t cellId) {
  const int length = FormatCellName(key, kCellKeyBufferSize, organization,
                                    project, instance, dbName, cellId);
  if (length < 0 || static_cast<std::size_t>(length) >= kCellKeyBufferSize) {
    key[0] = '\0';
    return false;
  }
  return true;
}
