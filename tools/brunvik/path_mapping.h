// Mapping between local folder trees and flat object names joined with "@".
//
// Upload: a single file is stored under the remote name unchanged; a folder
// is walked depth first and each regular file (or link to one) is stored
// under remote name + "@" + its relative path with every "/" and "\" turned
// into "@".
//
// Download: the remote prefix is taken off each listed name, one leading "@"
// is dropped, every other "@" becomes "/", and the result is placed below the
// destination folder. A result that is absolute, that climbs above the
// destination folder, that holds a NUL byte, or that would pass through a
// symbolic link already inside the destination folder is refused: nothing is
// created, written or touched for it.
//
// Names and paths are byte strings; only "\", "/" and "@" are looked at.
// Every function here is reentrant and keeps no state between calls.
#ifndef TOOLS_BRUNVIK_PATH_MAPPING_H_
#define TOOLS_BRUNVIK_PATH_MAPPING_H_

#include <functional>
#include <string>

namespace brunvik {

// Every "\" and "/" replaced by "@"; same length.
std::string ConvertPathToRemote(const std::string& path);

// Every "@" replaced by "/"; same length.
std::string ConvertPathToLocal(const std::string& name);

// ---- upload side -----------------------------------------------------------

// True when `local` is a folder or a link to one (it is walked); false for
// anything else, including a path that does not exist (a single file).
// Throws std::filesystem::filesystem_error when the type cannot be read for a
// reason other than absence (a folder on the way that may not be searched,
// a loop of links).
bool IsFolderUpload(const std::string& local);

struct UploadItem {
  std::string path;         // the entry as the walk yields it: folder + names below it
  std::string object_name;  // remote + "@" + flattened relative path
};

// Walks `folder` depth first in directory order and calls `visit` for every
// entry whose type, links followed, is a regular file. Links to folders are
// neither entered nor uploaded; dangling links and other kinds are passed
// over. The relative path comes from the canonical paths, so a link to a file
// gives its target's path (with ".." parts when it lies outside the folder).
// Throws std::filesystem::filesystem_error when a folder cannot be opened or
// an entry's type cannot be read; items visited before stay visited.
void WalkFolder(const std::string& folder, const std::string& remote,
                const std::function<void(const UploadItem&)>& visit);

// ---- download side ---------------------------------------------------------

struct DownloadTarget {
  bool refused = false;
  std::string reason;      // why it was refused
  std::string relative;    // the converted remainder (the path below the destination)
  std::string local_path;  // destination joined with `relative`; what is created and printed
  bool names_folder = false;  // the local path names a folder: no file can be written there
};

// Maps one listed object name. Throws std::runtime_error when the name is
// shorter than the prefix (the store never lists such a name).
DownloadTarget MapDownload(const std::string& object_name, const std::string& remote_prefix,
                           const std::string& destination);

// A file descriptor closed at destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

struct TargetFolder {
  UniqueFd folder;          // the open folder the file goes into
  std::string file_name;    // the file's name in it; empty when the target names a folder
  std::string through_link; // non-empty: refused, this existing path below the destination is a link
  // The destination joined with the target's components once "", "." and
  // ".." are resolved: the path that was checked, and the one to open by name.
  // The local path itself must not be opened: the system resolves "a/.." in
  // it through a link a, which may point anywhere.
  std::string checked_path;
};

// Creates the destination folder and every missing folder on the way to a
// target's file, one component at a time relative to the folder opened last,
// never following a symbolic link below the destination folder (such a
// target is refused before anything is created). The destination folder
// itself may be a link. Throws std::filesystem::filesystem_error when a
// folder cannot be created or opened (for example a file stands in the way),
// std::invalid_argument for a target that MapDownload refused.
TargetFolder OpenTargetFolder(const std::string& destination, const DownloadTarget& target);

}  // namespace brunvik

#endif  // TOOLS_BRUNVIK_PATH_MAPPING_H_
