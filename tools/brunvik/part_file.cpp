#include "tools/brunvik/part_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace brunvik {
namespace {

// What the signal handler removes: the open folder and the part file's name
// in it. Two slots, so a new registration is written completely into the slot
// the handler cannot be reading before it is published with one atomic store.
struct InFlight {
  int folder = -1;
  char name[64] = {};
};
InFlight g_slots[2];
std::atomic<InFlight*> g_in_flight{nullptr};
static_assert(std::atomic<InFlight*>::is_always_lock_free,
              "the signal handler may only read a lock-free atomic");

void Register(int folder, const std::string& name) {
  InFlight* slot = g_in_flight.load() == &g_slots[0] ? &g_slots[1] : &g_slots[0];
  slot->folder = folder;
  const std::size_t n = name.size() < sizeof slot->name - 1 ? name.size() : sizeof slot->name - 1;
  std::memcpy(slot->name, name.data(), n);
  slot->name[n] = '\0';
  g_in_flight.store(slot);
}

void Unregister() { g_in_flight.store(nullptr); }

// The signals that end a run and remove its part file: the interrupts from
// the terminal (Ctrl-C, Ctrl-\), the requests to stop, the hang-up, and the
// file size limit (RLIMIT_FSIZE, "ulimit -f"): a write past it raises
// SIGXFSZ, which would otherwise end the process and leave the part file.
constexpr int kHandledSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGXFSZ};

// Only async-signal-safe calls: unlinkat and _exit. Ending with _exit, not
// by raising the signal again at its default action, also means a SIGQUIT
// leaves no core file.
void OnInterrupt(int signal_number) {
  const InFlight* in_flight = g_in_flight.load();
  if (in_flight != nullptr) ::unlinkat(in_flight->folder, in_flight->name, 0);
  ::_exit(128 + signal_number);
}

}  // namespace

void InstallInterruptHandlers() {
  for (int signal_number : kHandledSignals) {
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    ::sigemptyset(&action.sa_mask);
    for (int blocked : kHandledSignals) ::sigaddset(&action.sa_mask, blocked);
    ::sigaction(signal_number, &action, nullptr);
  }
}

PartFile::~PartFile() { Discard(); }

PartFile::Status PartFile::Create(const std::string& file_name) {
  Discard();
  target_ = file_name;
  error_ = 0;
  mode_t mode = 0666;
  struct stat st {};
  if (::fstatat(folder_, file_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::kTargetIsFolder;
    if (S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
  }
  static unsigned counter = 0;
  const std::string stem = ".brunvik-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = stem + std::to_string(counter++) + ".part";
    // Registered before it exists, so a signal from here on finds it. Should
    // the name be taken (EEXIST), that file is a part file left by an earlier
    // process with this same pid, which removing does no harm.
    Register(folder_, name);
    const int fd =
        ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      name_ = name;
      fd_ = fd;
      return Status::kCreated;
    }
    error_ = errno;
    Unregister();
    if (error_ != EEXIST) break;
  }
  return Status::kFailed;
}

bool PartFile::Restart() {
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

bool PartFile::Commit() {
  struct stat st {};
  if (::fstatat(folder_, target_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      ::fchmod(fd_, st.st_mode & 0777) != 0) {
    error_ = errno;
    Discard();
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 || ::renameat(folder_, name_.c_str(), folder_, target_.c_str()) != 0) {
    error_ = errno;
    Discard();
    return false;
  }
  name_.clear();
  Unregister();
  return true;
}

void PartFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  name_.clear();
  Unregister();
}

}  // namespace brunvik
