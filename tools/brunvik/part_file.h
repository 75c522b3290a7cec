// The temporary file a download writes before it becomes the object's local
// file, for both stores, and the signal handlers that remove it when the run
// is interrupted.
//
// A part file is named ".brunvik-<pid>-<n>.part" and created in the already
// open folder of the target, relative to that folder's descriptor, with
// O_EXCL and O_NOFOLLOW: no path is resolved again, and no existing file or
// link is ever opened in its place. Only once every byte has arrived is it
// renamed over the target in the same folder, so a reader never sees a
// partial file under the target's name; a failed download removes it.
//
// Permissions: when the target is an existing regular file, the part file
// is created with that file's permission bits (rwx for user, group and
// others; never set-user-ID, set-group-ID or sticky) and given exactly those
// bits before the rename, so a replaced 0600 file stays 0600. A new file gets
// the default mode, 0666 less the umask.
//
// Interruption: while a part file exists it is registered for the handlers
// that InstallInterruptHandlers sets up. On SIGINT, SIGQUIT, SIGTERM, SIGHUP
// or SIGXFSZ (a write past the file size limit, RLIMIT_FSIZE) the handler
// removes the registered part file (unlinkat, async-signal-safe) and ends the
// process with _exit(128 + the signal number), so SIGQUIT dumps no core. A
// SIGKILL or a power loss gives no chance to clean up and can leave a part
// file behind.
//
// One part file exists at a time; the program downloads one object at a
// time. Not for use from several threads at once (the store layer's own
// worker threads only write through fd()).
#ifndef TOOLS_BRUNVIK_PART_FILE_H_
#define TOOLS_BRUNVIK_PART_FILE_H_

#include <sys/types.h>

#include <string>

namespace brunvik {

// Installs the handlers for SIGINT, SIGQUIT, SIGTERM, SIGHUP and SIGXFSZ; a
// signal that the process inherited as ignored (as nohup leaves SIGHUP)
// stays ignored. An ignored SIGXFSZ makes a write past the limit fail with
// EFBIG instead, which fails that object and removes its part file.
// Called once by the program's entry point.
void InstallInterruptHandlers();

class PartFile {
 public:
  enum class Status {
    kCreated,
    kTargetIsFolder,  // a folder stands at the target's name: nothing was created
    kFailed,          // error() holds the errno
  };

  // `folder` is the open folder of the target and stays the caller's; it
  // must stay open as long as this object lives.
  explicit PartFile(int folder) : folder_(folder) {}
  ~PartFile();  // discards a part file not committed
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Creates the part file for the target `file_name` (one name in the folder).
  Status Create(const std::string& file_name);

  // The open part file, write-only, at offset 0 after Create.
  int fd() const { return fd_; }

  // Empties the part file for a new attempt. False (error() set) on failure.
  bool Restart();

  // Gives the part file the target's permission bits when the target is (by
  // now) an existing regular file, closes it and renames it over the target.
  // False (error() set) on failure; the part file is then removed.
  bool Commit();

  // Closes and removes the part file, if there is one.
  void Discard();

  int error() const { return error_; }

 private:
  int folder_;
  std::string target_;
  std::string name_;  // empty when no part file exists
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace brunvik

#endif  // TOOLS_BRUNVIK_PART_FILE_H_
