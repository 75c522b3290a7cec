// Shared pieces of the store-layer benchmarks: the loopback guard, the file
// list of a data folder, a parallel loop over it, and the one result line.
#ifndef BENCH_LAYER_BENCH_UTIL_H_
#define BENCH_LAYER_BENCH_UTIL_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct DataFile {
  std::string name;  // file name, used as the object name
  std::string path;
  std::int64_t size = 0;
};

// Exits with a message unless `url` names a loopback host (127.0.0.0/8,
// localhost or [::1]): the benchmarks never talk to anything else.
void RequireLoopback(const std::string& url);

// The regular files directly inside `dir`, sorted by name. Exits on error.
std::vector<DataFile> ListDataFiles(const std::string& dir);

// User + system CPU seconds of this process so far.
double CpuSeconds();
// Peak resident set of this process, in KiB.
long PeakRssKiB();
double NowSeconds();

// Runs `work(i)` for i in [0, count) on `threads` threads, each taking the
// next index; work returns false for a failed item. Returns the failures.
template <typename Work>
std::uint64_t ParallelFor(std::size_t count, int threads, Work work);

// The one line the driver reads, e.g.
// "requests=10000 failed=0 wall_s=9.81 cpu_s=3.02 connections=20 peak_rss_kib=21000"
void PrintResult(std::uint64_t requests, std::uint64_t failed, double wall_s, double cpu_s,
                 std::uint64_t connections);

}  // namespace bench

#include <thread>

template <typename Work>
std::uint64_t bench::ParallelFor(std::size_t count, int threads, Work work) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> failed{0};
  std::vector<std::thread> pool;
  if (threads < 1) threads = 1;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= count) return;
        if (!work(i)) failed.fetch_add(1);
      }
    });
  }
  for (auto& thread : pool) thread.join();
  return failed.load();
}

#endif  // BENCH_LAYER_BENCH_UTIL_H_
