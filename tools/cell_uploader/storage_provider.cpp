#include "tools/cell_uploader/storage_provider.h"

#include <cstring>

std::string CellObjectName(const std::string& organization,
                           const std::string& project,
                           const std::string& instance,
                           const std::string& dbName, uint64_t cellId) {
  // The id's bits read as a signed number; conversion is modulo 2^64.
  const int64_t signedId = static_cast<int64_t>(cellId);
  std::string name;
  name.reserve(organization.size() + project.size() + instance.size() +
               dbName.size() + 30);
  name += organization;
  name += '@';
  name += project;
  name += '@';
  name += instance;
  name += '@';
  name += dbName;
  name += '@';
  name += std::to_string(signedId);
  name += ".cell";
  return name;
}

bool FormatCellKey(char (&key)[kCellKeyBufferSize],
                   const std::string& organization, const std::string& project,
                   const std::string& instance, const std::string& dbName,
                   uint64_t cellId) {
  const std::string name =
      CellObjectName(organization, project, instance, dbName, cellId);
  if (name.size() >= kCellKeyBufferSize) {
    key[0] = '\0';
    return false;
  }
  std::memcpy(key, name.c_str(), name.size() + 1);
  return true;
}
