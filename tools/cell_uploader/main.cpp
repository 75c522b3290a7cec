#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <cwchar>

#include "tools/brunvik/wide_names.h"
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

#ifdef _WIN32
// The command line in UTF-16, as Windows keeps it, passed on as UTF-8: the
// ANSI argv would have every character outside the code page turned into
// another one ("best fit"), and so name another file.
int wmain(int argc, wchar_t** wargv) {
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(zorv::Utf8FromWide(wargv[i], std::wcslen(wargv[i])));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  return RunUpload(argc, argv.data(), CreateStorageProvider);
}
#else
int main(int argc, char** argv) { return RunUpload(argc, argv, CreateStorageProvider); }
#endif
