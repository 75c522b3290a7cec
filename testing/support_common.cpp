// The part of the test support that is the same on every platform: the
// peers' settings, unique names, temporary folders' files, reading files and
// key encoding. support.cpp (POSIX) and support_windows.cpp hold the rest.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "testing/support.h"

namespace zorv_testing {
namespace {

namespace fs = std::filesystem;

// Returns an empty string both when the variable is unset and when it is set to nothing, so
// callers treat the two cases alike.
std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// ---- the peers' settings -------------------------------------------------

Peers LoadPeers() {
  // Reads the KEY=VALUE file that the peers script writes, and fails with a hint on how to start
  // the peers when the file is not named or cannot be opened.
  const std::string file = Getenv("ZORV_PEERS_FILE");
  if (file.empty()) {
    throw std::runtime_error(
        "ZORV_PEERS_FILE is not set: run this test through ctest (it starts the peers), or start "
        "them with 'testing/peers.sh start DIR' and set ZORV_PEERS_FILE=DIR/peers.env");
  }
  std::ifstream in(file);
  if (!in) {
    throw std::runtime_error("the test peers are not running: " + file +
                             " is missing (start them with 'testing/peers.sh start DIR')");
  }
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines, '#' comments and lines without '=' are skipped. The split is at the first '=',
    // so a value may itself hold '='. A key that appears twice keeps its last value.
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // A key that is absent or has an empty value throws, so every Peers field that comes back is
  // non-empty.
  auto get = [&](const char* key) {
    auto it = values.find(key);
    if (it == values.end() || it->second.empty()) {
      throw std::runtime_error(file + " has no " + key + "; restart the peers with testing/peers.sh");
    }
    return it->second;
  };
  Peers p;
  p.s3_url = get("S3_URL");
  p.s3_direct_url = get("S3_DIRECT_URL");
  p.s3_tls_url = get("S3_TLS_URL");
  p.ca_file = get("CA_FILE");
  p.s3_access_key_id = get("S3_ACCESS_KEY_ID");
  p.s3_secret_access_key = get("S3_SECRET_ACCESS_KEY");
  p.azure_blob_endpoint = get("AZURE_BLOB_ENDPOINT");
  p.azure_front_endpoint = get("AZURE_FRONT_ENDPOINT");
  p.azure_account = get("AZURE_ACCOUNT");
  p.azure_key = get("AZURE_KEY");
  p.s3_region = get("S3_REGION");
  p.s3_control_url = get("S3_CONTROL_URL");
  p.azure_control_url = get("AZURE_CONTROL_URL");
  p.fault_url = get("FAULT_URL");
  p.paced_s3_url = get("PACED_S3_URL");
  p.paced_azure_endpoint = get("PACED_AZURE_ENDPOINT");
  p.paced_fault_url = get("PACED_FAULT_URL");
  p.dir = get("PEERS_DIR");
  return p;
}

void WriteFileOrThrow(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The stream is checked after close(), so a failure to open, write or flush is all reported
  // here.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// ---- Peers ----------------------------------------------------------------

std::string Peers::AzureConnectionString(bool through_front) const {
  // Example: through_front=false gives
  // "...;AccountName=devstoreaccount1;AccountKey=<key>;BlobEndpoint=<azure_blob_endpoint>;". With
  // true, the endpoint is the fault front instead.
  return "DefaultEndpointsProtocol=http;AccountName=" + azure_account + ";AccountKey=" + azure_key +
         ";BlobEndpoint=" + (through_front ? azure_front_endpoint : azure_blob_endpoint) + ";";
}

const Peers& GetPeers() {
  // The peers are loaded once under the mutex. If LoadPeers throws, peers stays null, so each
  // later call tries again and throws again.
  static std::mutex mu;
  static std::unique_ptr<Peers> peers;
  std::lock_guard<std::mutex> lock(mu);
  if (!peers) peers = std::make_unique<Peers>(LoadPeers());
  return *peers;
}

std::string UniqueName(const std::string& base) {
  static std::atomic<unsigned> counter{0};
  // Sixteen random bits for each process, so names stay distinct when a process id comes back in a
  // later run against the same peers.
  static const unsigned salt = std::random_device{}() & 0xFFFF;
  std::string clean;
  // Upper case is folded to lower case. Any other character becomes one '-', and only after a kept
  // character, so the name has no "--" and no leading '-'.
  for (char c : base) {
    char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const bool ok = (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9');
    if (ok) {
      clean += l;
    } else if (!clean.empty() && clean.back() != '-') {
      clean += '-';  // Azure forbids "--" and a leading '-'
    }
  }
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, "%d-%u-%04x", ProcessId(), counter.fetch_add(1), salt);
  // The room left for the base is 63 minus the suffix minus the joining '-'. Example: pid 12345,
  // counter 0 and salt 0x00ab give "12345-0-00ab" (12 characters), which leaves 50.
  const size_t room = 63 - std::strlen(suffix) - 1;
  if (clean.size() > room) clean.resize(room);
  while (!clean.empty() && clean.back() == '-') clean.pop_back();
  if (clean.empty()) clean = "t";
  return clean + "-" + suffix;
}

std::string TempDir::Write(const std::string& relative, const std::string& bytes) const {
  const fs::path full = fs::path(path_) / relative;
  std::error_code ec;
  // Creates any subfolders named in `relative` before writing, so "a/b/c.txt" works in a fresh
  // TempDir.
  fs::create_directories(full.parent_path(), ec);
  if (ec) throw std::runtime_error("cannot make folder " + full.parent_path().string() + ": " + ec.message());
  WriteFileOrThrow(full.string(), bytes);
  return full.string();
}

std::string BuiltProgram(const std::string& name) {
  std::string dir = Getenv("ZORV_BUILD_DIR");
#ifdef ZORV_DEFAULT_BUILD_DIR
  // A build directory fixed at compile time is used only when the environment does not name one.
  if (dir.empty()) dir = ZORV_DEFAULT_BUILD_DIR;
#endif
  if (dir.empty()) throw std::runtime_error("ZORV_BUILD_DIR is not set");
  return dir + "/bin/" + name;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw std::runtime_error("error reading " + path);
  return ss.str();
}

// Example: name "ab" and length 5 give "ab|ab". The unit always holds at least the '|', so the
// modulo never divides by zero.
std::string FaultServerBytes(const std::string& name, std::size_t length) {
  const std::string unit = name + "|";
  std::string out(length, '\0');
  for (std::size_t i = 0; i < length; ++i) out[i] = unit[i % unit.size()];
  return out;
}

std::string EncodeKey(const std::string& key) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // The byte is read as unsigned, so high bytes give two hex digits: a space becomes %20 and the
  // UTF-8 bytes of 'é' become %C3%A9.
  for (unsigned char c : key) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::map<std::string, long long> ParseFaultCounters(const std::string& reply) {
  std::map<std::string, long long> out;
  std::size_t at = 0;
  // Each quoted key is paired with the number after the next ':'; std::stoll skips leading spaces
  // and stops at the first non-digit. Example: {"requests":3,"good_bodies":3} gives requests=3 and
  // good_bodies=3.
  while ((at = reply.find('"', at)) != std::string::npos) {
    const std::size_t end = reply.find('"', at + 1);
    const std::size_t colon = reply.find(':', end);
    if (end == std::string::npos || colon == std::string::npos) break;
    out[reply.substr(at + 1, end - at - 1)] = std::stoll(reply.substr(colon + 1));
    // The scan resumes at the next ',' or '}'. When neither is found, at becomes npos and the next
    // find ends the loop.
    at = reply.find_first_of(",}", colon);
  }
  return out;
}

std::string HostPort(const std::string& url) {
  const std::size_t p = url.find("://");
  return p == std::string::npos ? url : url.substr(p + 3);
}

}  // namespace zorv_testing
