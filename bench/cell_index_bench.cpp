// Opens a cell index of many records and walks it: time of each step, memory
// held by the loaded index per cell, and the peak resident size.
//
//   cell_index_bench [records] [shuffled|ascending] [folder]
//
// Defaults: 1000000 records, shuffled ids, a folder under the temporary
// directory (removed afterwards). Memory figures come from /proc/self/status
// and are shown as n/a where it does not exist.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/cell_uploader/cell_database.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A /proc/self/status field in KiB ("VmRSS", "VmHWM"), or -1.
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
  }
  return -1;
}

void PutLe64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const bool shuffled = argc > 2 ? std::strcmp(argv[2], "ascending") != 0 : true;
  const bool ownFolder = argc <= 3;
  const fs::path folder =
      ownFolder ? fs::temp_directory_path() /
                      ("cell_index_bench_" + std::to_string(
                           Clock::now().time_since_epoch().count()))
                : fs::path(argv[3]);
  fs::create_directories(folder);

  {
    // Written in blocks so that the generator holds no copy of the index.
    std::ofstream index(folder / "index.zorv", std::ios::binary | std::ios::trunc);
    std::vector<unsigned char> block(24 * 4096);
    uint64_t written = 0;
    while (written < records) {
      const uint64_t n = std::min<uint64_t>(4096, records - written);
      for (uint64_t r = 0; r < n; ++r) {
        const uint64_t i = written + r;
        // An odd multiplier permutes the 64-bit ids: a shuffled order.
        const uint64_t id = shuffled ? i * 0x9E3779B97F4A7C15ull : i;
        PutLe64(&block[24 * r], id);
        PutLe64(&block[24 * r + 8], i * 64);
        PutLe64(&block[24 * r + 16], 8 + 56);
      }
      index.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(24 * n));
      written += n;
    }
  }

  const long rssBefore = StatusKiB("VmRSS");
  CCellDatabase db;
  const Clock::time_point openStart = Clock::now();
  const int opened = db.Open(folder.string().c_str());
  const Clock::duration openTime = Clock::now() - openStart;
  const long rssAfter = StatusKiB("VmRSS");
  if (opened != 0) {
    std::fprintf(stderr, "Open failed\n");
    return 1;
  }

  const Clock::time_point walkStart = Clock::now();
  uint64_t checksum = 0;
  uint64_t walked = 0;
  uint64_t previous = 0;
  bool ascending = true;
  for (const auto& cell : db.Index()) {
    if (walked > 0 && cell.first <= previous) ascending = false;
    previous = cell.first;
    checksum += cell.first ^ static_cast<uint64_t>(cell.second.offset);
    ++walked;
  }
  const Clock::duration walkTime = Clock::now() - walkStart;

  std::printf("records            %llu (%s ids)\n",
              static_cast<unsigned long long>(records),
              shuffled ? "shuffled" : "ascending");
  std::printf("cells loaded       %llu, walk ascending: %s (checksum %llx)\n",
              static_cast<unsigned long long>(db.CellCount()),
              ascending ? "yes" : "NO",
              static_cast<unsigned long long>(checksum));
  std::printf("open               %.3f s (%.0f ns per record)\n",
              Seconds(openTime), Seconds(openTime) * 1e9 / static_cast<double>(records));
  std::printf("walk               %.3f s (%.1f ns per cell)\n",
              Seconds(walkTime), Seconds(walkTime) * 1e9 / static_cast<double>(walked));
  if (rssBefore >= 0 && rssAfter >= 0) {
    std::printf("index in memory    %.1f MiB, %.1f bytes per cell\n",
                static_cast<double>(rssAfter - rssBefore) / 1024.0,
                static_cast<double>(rssAfter - rssBefore) * 1024.0 /
                    static_cast<double>(records));
    std::printf("peak RSS           %.1f MiB\n",
                static_cast<double>(StatusKiB("VmHWM")) / 1024.0);
  } else {
    std::printf("index in memory    n/a\npeak RSS           n/a\n");
  }

  if (ownFolder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  return walked == records && ascending ? 0 : 1;
}
