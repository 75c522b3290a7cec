/*
 * Keeps the process-wide log system behind one mutex and provides DefaultLogSystem, which appends
 * one escaped line per message to a file. LogLine and LogEnabled take a shared_ptr copy under the
 * lock and call the system outside it. This lets InitializeLogging or ShutdownLogging swap the
 * system while another thread is still logging through the old one.
 */
#include "cloud/s3/logging.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "cloud/base/utc_time.h"

namespace cloud {
namespace s3 {

namespace {

std::mutex g_log_mu;
std::shared_ptr<LogSystem> g_log_system;  // guarded by g_log_mu

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Fatal: return "FATAL";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Off: break;
  }
  return "OFF";
}

// Off is checked on both sides first because the numeric comparison alone says nothing about Off;
// otherwise a level is on when its number is at most the configured one.
bool Enabled(LogLevel configured, LogLevel level) {
  return configured != LogLevel::Off && level != LogLevel::Off &&
         static_cast<int>(level) <= static_cast<int>(configured);
}

}  // namespace

struct DefaultLogSystem::State {
  std::mutex mu;
  std::FILE* file = nullptr;  // guarded by mu; opened at the first line written
  bool open_failed = false;   // guarded by mu
};

DefaultLogSystem::DefaultLogSystem(LogLevel level, std::string file_prefix)
    : level_(level), prefix_(std::move(file_prefix)), state_(new State) {}

DefaultLogSystem::~DefaultLogSystem() {
  if (state_->file != nullptr) std::fclose(state_->file);
}

void DefaultLogSystem::Log(LogLevel level, const std::string& tag, const std::string& message) {
  if (!Enabled(level_, level)) return;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  // The fraction of a second, as 0..999, is padded later: 7 becomes "1007", and dropping the first
  // character leaves "007".
  const long milliseconds = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - whole_seconds).count());
  // The stamp and the thread id are built before the lock is taken; only the file work below is
  // serialized.
  const std::tm tm = base::UtcCalendar(static_cast<std::time_t>(whole_seconds.count()));
  char stamp[40];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &tm);
  std::ostringstream thread_id;
  thread_id << std::this_thread::get_id();

  std::lock_guard<std::mutex> lock(state_->mu);
  // The file is opened at the first enabled line, named prefix plus that line's UTC date plus
  // ".log", and kept for the life of the object. A failed open is remembered, so every later line
  // is dropped without another attempt.
  if (state_->file == nullptr) {
    if (state_->open_failed) return;
    char date[16];
    std::strftime(date, sizeof(date), "%Y-%m-%d", &tm);
    std::string name = prefix_ + date + ".log";
    state_->file = std::fopen(name.c_str(), "a");
    if (state_->file == nullptr) {
      state_->open_failed = true;  // logging must never stop a transfer
      return;
    }
  }
  // One line per message, whatever bytes a key or a reply put into it.
  const std::string line = std::string("[") + LevelName(level) + "] " + stamp + "." +
                           std::to_string(1000 + milliseconds).substr(1) + "Z " + EscapeForLogLine(tag) + " [" +
                           thread_id.str() + "] " + EscapeForLogLine(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), state_->file);
  // Flushed after each line, so everything written so far is in the file even if the process ends
  // abruptly.
  std::fflush(state_->file);
}

void InitializeLogging(std::shared_ptr<LogSystem> log_system) {
  std::lock_guard<std::mutex> lock(g_log_mu);
  g_log_system = std::move(log_system);
}

void ShutdownLogging() {
  std::shared_ptr<LogSystem> old;
  {
    std::lock_guard<std::mutex> lock(g_log_mu);
    old.swap(g_log_system);
  }
  // `old` is released outside the lock.
}

// Returns a copy, so the caller keeps the system alive while it uses it without holding g_log_mu.
std::shared_ptr<LogSystem> CurrentLogSystem() {
  std::lock_guard<std::mutex> lock(g_log_mu);
  return g_log_system;
}

bool LogEnabled(LogLevel level) {
  std::shared_ptr<LogSystem> system = CurrentLogSystem();
  return system != nullptr && Enabled(system->GetLogLevel(), level);
}

void LogLine(LogLevel level, const std::string& tag, const std::string& message) {
  std::shared_ptr<LogSystem> system = CurrentLogSystem();
  if (system != nullptr && Enabled(system->GetLogLevel(), level)) system->Log(level, tag, message);
}

}  // namespace s3
}  // namespace cloud
