// The test support the Windows test executables use, beside
// support_common.cpp: temporary folders, a closed loopback port and the
// misbehaving server's counters. Running programs, the fronts' faults and
// the read-back clients stay with the Linux tests, which drive the Windows
// programs under Wine.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "cloud/http/http.h"
#include "testing/support.h"

namespace zorv_testing {

namespace fs = std::filesystem;

// ---- TempDir --------------------------------------------------------------

TempDir::TempDir() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) throw std::runtime_error("no temporary folder: " + ec.message());
  std::random_device seed;
  std::mt19937_64 engine(seed());
  for (int tries = 0; tries < 100; ++tries) {
    char name[40];
    std::snprintf(name, sizeof name, "zorv-test-%012llx",
                  static_cast<unsigned long long>(engine() & 0xFFFFFFFFFFFFULL));
    // The path is kept with '/' separators, as the tests join names with '/'.
    const fs::path candidate = base / name;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate.generic_string();
      return;
    }
    if (ec) throw std::runtime_error("cannot make a temporary folder under " + base.string() + ": " + ec.message());
  }
  throw std::runtime_error("cannot make a temporary folder under " + base.string());
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// ---- the network ------------------------------------------------------------

namespace {

// Winsock is started once and kept for the life of the test process.
void StartWinsock() {
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) throw std::runtime_error("WSAStartup failed: " + std::to_string(started));
}

}  // namespace

int ClosedLoopbackPort() {
  StartWinsock();
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket: " + std::to_string(WSAGetLastError()));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int error = WSAGetLastError();
    closesocket(s);
    throw std::runtime_error("cannot bind a loopback port: " + std::to_string(error));
  }
  closesocket(s);  // nothing listens there now
  return ntohs(addr.sin_port);
}

std::map<std::string, long long> FaultServerCounters(const std::string& mode, const std::string& tag) {
  // Asked with the transport itself: there is no curl here. The reply is one
  // flat JSON object of integers: {"requests":3,"good_bodies":3}.
  cloud::http::Request request;
  request.url = GetPeers().fault_url + "/__fault/stats/" + mode + "/" + tag;
  cloud::http::Response response;
  cloud::http::TransportError error;
  if (!cloud::http::DefaultTransport().Perform(request, &response, &error) || response.status != 200) {
    throw std::runtime_error("cannot read the fault server's counters: " +
                             (response.status != 0 ? "HTTP " + std::to_string(response.status)
                                                   : cloud::http::DescribeFailure(error)));
  }
  return ParseFaultCounters(response.body);
}

long PeakRssKiB() {
  // The peak working set, the nearest Windows has to a peak resident size.
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
    throw std::runtime_error("GetProcessMemoryInfo failed: error " + std::to_string(GetLastError()));
  }
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

}  // namespace zorv_testing
