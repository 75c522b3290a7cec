/*
 * Holds the shared helpers of the store-layer benchmarks. RequireLoopback pulls the host out of an
 * endpoint and exits with status 2 unless it is loopback. ListDataFiles gathers one folder's
 * regular files in name order. The clock and getrusage readers give the wall and CPU figures that
 * callers subtract around their work, and PrintResult writes them on one line with the peak
 * resident size.
 */
#include "bench/layer_bench_util.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace bench {

void RequireLoopback(const std::string& url) {
  std::string rest = url;
  const auto scheme = rest.find("://");
  if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
  std::string host;
  if (!rest.empty() && rest[0] == '[') {
    // A bracketed IPv6 host keeps its brackets, so "[::1]:8080" yields "[::1]", the form compared
    // below.
    host = rest.substr(0, rest.find(']') + 1);
  } else {
    // The host ends at the first port colon or path slash; with neither, the whole rest is the
    // host.
    host = rest.substr(0, rest.find_first_of(":/"));
  }
  const bool loopback = host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
  if (!loopback) {
    std::fprintf(stderr, "refusing a non-loopback endpoint: %s\n", url.c_str());
    std::exit(2);
  }
}

std::vector<DataFile> ListDataFiles(const std::string& dir) {
  std::vector<DataFile> files;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    std::fprintf(stderr, "cannot read %s: %s\n", dir.c_str(), std::strerror(errno));
    std::exit(2);
  }
  while (const dirent* entry = ::readdir(d)) {
    DataFile file;
    file.name = entry->d_name;
    file.path = dir + "/" + file.name;
    struct stat st;
    // stat follows links, so a link to a regular file is listed, while ".", "..", folders and
    // entries that fail stat are skipped.
    if (::stat(file.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    file.size = st.st_size;
    files.push_back(std::move(file));
  }
  ::closedir(d);
  std::sort(files.begin(), files.end(),
            [](const DataFile& a, const DataFile& b) { return a.name < b.name; });
  return files;
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

long PeakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void PrintResult(std::uint64_t requests, std::uint64_t failed, double wall_s, double cpu_s,
                 std::uint64_t connections) {
  std::printf("requests=%llu failed=%llu wall_s=%.3f cpu_s=%.3f connections=%llu peak_rss_kib=%ld\n",
              static_cast<unsigned long long>(requests), static_cast<unsigned long long>(failed),
              wall_s, cpu_s, static_cast<unsigned long long>(connections), PeakRssKiB());
  std::fflush(stdout);
}

}  // namespace bench
