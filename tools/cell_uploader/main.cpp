#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/cell_uploader/azure_storage_provider.h"
#include "tools/cell_uploader/s3_storage_provider.h"
#include "tools/cell_uploader/upload_run.h"

namespace {

// The real providers, from their settings in constructor order.
std::unique_ptr<IStorageProvider> CreateStorageProvider(
    StoreKind kind, const std::vector<std::string>& s) {
  if (kind == StoreKind::kS3 && s.size() == 9) {
    return std::make_unique<CS3StorageProvider>(s[0], s[1], s[2], s[3], s[4],
                                                s[5], s[6], s[7], s[8]);
  }
  if (kind == StoreKind::kAzure && s.size() == 6) {
    return std::make_unique<CAzureBlobStorageProvider>(s[0], s[1], s[2], s[3],
                                                       s[4], s[5]);
  }
  throw std::invalid_argument("wrong number of storage provider settings");
}

}  // namespace

int main(int argc, char** argv) {
  return RunUpload(argc, argv, CreateStorageProvider);
}
