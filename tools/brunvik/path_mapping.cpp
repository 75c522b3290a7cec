#include "tools/brunvik/path_mapping.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace brunvik {

std::string ConvertPathToRemote(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\' || c == '/') c = '@';
  }
  return out;
}

std::string ConvertPathToLocal(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c == '@') c = '/';
  }
  return out;
}

bool IsFolderUpload(const std::string& local) {
  // The throwing form reports every failure but absence.
  return fs::is_directory(fs::status(fs::path(local)));
}

void WalkFolder(const std::string& folder, const std::string& remote,
                const std::function<void(const UploadItem&)>& visit) {
  const fs::path base(folder);
  // Both sides canonical as far as they exist, so a link names its target.
  const fs::path canonical_base = fs::weakly_canonical(fs::absolute(base));
  // Default options: links to folders are not entered, and a folder that
  // cannot be opened raises an error instead of being skipped.
  for (fs::recursive_directory_iterator it(base), end; it != end; ++it) {
    const fs::path& entry = it->path();
    if (!fs::is_regular_file(fs::status(entry))) continue;
    const fs::path relative =
        fs::weakly_canonical(fs::absolute(entry)).lexically_relative(canonical_base);
    visit(UploadItem{entry.string(), remote + "@" + ConvertPathToRemote(relative.generic_string())});
  }
}

namespace {

// Splits on "/", keeping empty components (they are skipped later).
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    auto slash = path.find('/', start);
    if (slash == std::string::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

// The components of a contained relative path after "", "." and ".." are
// resolved lexically. The caller has checked that it never climbs out.
std::vector<std::string> Normalized(const std::string& relative) {
  std::vector<std::string> out;
  for (const auto& part : Components(relative)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  return out;
}

}  // namespace

DownloadTarget MapDownload(const std::string& object_name, const std::string& remote_prefix,
                           const std::string& destination) {
  if (object_name.size() < remote_prefix.size()) {
    throw std::runtime_error("listed name " + object_name + " is shorter than the prefix " +
                             remote_prefix);
  }
  std::string remainder = object_name.substr(remote_prefix.size());
  if (!remainder.empty() && remainder[0] == '@') remainder.erase(0, 1);

  DownloadTarget target;
  target.relative = ConvertPathToLocal(remainder);
  const std::string& rel = target.relative;

  // A NUL ends the path the system sees, so what is checked here would not be
  // what is opened ("..\0x" would check as one name and open as "..").
  if (rel.find('\0') != std::string::npos) {
    target.refused = true;
    target.reason = "the name holds a NUL byte";
    return target;
  }
  if (!rel.empty() && rel[0] == '/') {
    target.refused = true;
    target.reason = "its local path " + rel + " is absolute";
    return target;
  }
  int depth = 0;
  const std::vector<std::string> parts = Components(rel);
  for (const auto& part : parts) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) {
        target.refused = true;
        target.reason = "its local path " + rel + " climbs out of the destination folder";
        return target;
      }
      continue;
    }
    ++depth;
  }

  const std::string& last = parts.back();
  target.names_folder = last.empty() || last == "." || last == "..";
  if (destination.empty()) {
    target.local_path = rel;
  } else if (destination.back() == '/') {
    target.local_path = destination + rel;
  } else {
    target.local_path = destination + "/" + rel;
  }
  return target;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

namespace {

[[noreturn]] void ThrowFolderError(const std::string& what, const std::string& path, int err) {
  throw fs::filesystem_error(what, fs::path(path), std::error_code(err, std::generic_category()));
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

TargetFolder OpenTargetFolder(const std::string& destination, const DownloadTarget& target) {
  if (target.refused) throw std::invalid_argument("no local path for a refused name: " + target.reason);
  std::vector<std::string> folders = Normalized(target.relative);
  TargetFolder result;
  if (!target.names_folder) {
    result.file_name = folders.back();
    folders.pop_back();
  }

  // First pass, nothing created: every component that already exists must be
  // a real folder. Symbolic links are refused here, before any folder is made.
  const std::string top = destination.empty() ? "." : destination;
  std::string shown = destination;
  {
    UniqueFd at(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> check = folders;
    if (!result.file_name.empty()) check.push_back(result.file_name);
    for (std::size_t i = 0; at.get() >= 0 && i < check.size(); ++i) {
      shown = Join(shown, check[i]);
      struct stat st;
      if (::fstatat(at.get(), check[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
      if (S_ISLNK(st.st_mode)) {
        // The file itself may be a link: the rename replaces the link, not its target.
        if (i + 1 == check.size() && !result.file_name.empty()) break;
        result.through_link = shown;
        return result;
      }
      if (!S_ISDIR(st.st_mode)) break;
      at = UniqueFd(::openat(at.get(), check[i].c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
  }

  std::error_code ec;
  fs::create_directories(fs::path(top), ec);
  if (ec) ThrowFolderError("cannot create folder", top, ec.value());
  UniqueFd at(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) ThrowFolderError("cannot open folder", top, errno);

  shown = destination;
  for (const auto& name : folders) {
    shown = Join(shown, name);
    if (::mkdirat(at.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      ThrowFolderError("cannot create folder", shown, errno);
    }
    // O_NOFOLLOW: a link put in place since the first pass is not followed.
    int next = ::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      int err = errno;
      struct stat st;
      // Linux answers ENOTDIR (or ELOOP) for a link opened with O_NOFOLLOW.
      if (err == ELOOP ||
          (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))) {
        result.through_link = shown;
        return result;
      }
      ThrowFolderError("cannot create folder", shown, err);
    }
    at = UniqueFd(next);
  }
  result.folder = std::move(at);
  result.checked_path = result.file_name.empty() ? shown : Join(shown, result.file_name);
  return result;
}

}  // namespace brunvik
