#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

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

#ifdef _WIN32
// Ctrl-C and Ctrl-Break end the run at once with status 130, as SIGINT ends
// the Linux program: a script that checks the status never takes an
// interrupted upload for a finished one. The process ends without running
// destructors or exit handlers, which could wait for locks that the upload
// threads hold; every line was flushed as it was written. An object in
// flight is cut off before its last byte and the store keeps none of it.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    TerminateProcess(GetCurrentProcess(), 130);
    return TRUE;
  }
  return FALSE;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#endif
  return RunUpload(argc, argv, CreateStorageProvider);
}
