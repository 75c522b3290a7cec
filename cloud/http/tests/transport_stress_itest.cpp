// Twenty threads of uploads against a server that recycles connections
// behind their back: it closes or resets most of them after a reply,
// as load balancers do. Every request must succeed, every body the server
// sees must be whole, and no request may stall.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/http/http.h"
#include "testing/fault_bounds.h"
#include "testing/support.h"

namespace cloud {
namespace http {
namespace {

struct ThreadResult {
  int failures = 0;
  std::string first_failure;
  double slowest_s = 0;
};

class TransportStressTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GlobalInit(); }
  static void TearDownTestSuite() { GlobalCleanup(); }
};

TEST_F(TransportStressTest, TwentyThreadsOnRecycledConnectionsSendEveryBodyWhole) {
  const auto& peers = zorv_testing::GetPeers();
  const std::string tag = zorv_testing::UniqueName("stress");
  constexpr int kThreads = 20;
  constexpr int kRounds = 25;
  constexpr int kPerThreadPerRound = 80;  // 40,000 requests in all
  // The bound on the slowest request, and the stall bound, well above it.
  const double kSlowestS = 10.0 * zorv_testing::TimeFactor();
  const long kStallS = 4 * static_cast<long>(kSlowestS);
  // Small bodies go out with the request head; the larger ones take more
  // than one write, so a connection can die part way through the body.
  const std::size_t kSizes[] = {16, 4096, 16, 70000};

  std::vector<ThreadResult> results(kThreads);
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ThreadResult& r = results[t];
        for (int i = 0; i < kPerThreadPerRound; ++i) {
          const std::string name = tag + "/r" + std::to_string(round) + "-t" + std::to_string(t) + "-" +
                                   std::to_string(i);
          const std::string body = zorv_testing::FaultServerBytes(name, kSizes[i % 4]);
          MemoryBody source(body.data(), body.size());
          Request request;
          request.method = "PUT";
          request.url = peers.fault_url + "/recycle/" + name;
          request.body = &source;
          // Longer than the bound on the slowest request below, so that a
          // body sent short (the server then waits for the rest) shows there.
          request.stall_timeout_s = kStallS;
          Response response;
          TransportError error;
          const auto start = std::chrono::steady_clock::now();
          const bool ok = DefaultTransport().Perform(request, &response, &error);
          const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          r.slowest_s = std::max(r.slowest_s, took);
          if (!ok || response.status != 200) {
            if (r.failures++ == 0) {
              r.first_failure = name + ": " + (ok ? "HTTP " + std::to_string(response.status) : error.message);
            }
          }
        }
      });
    }
    for (auto& th : threads) th.join();
  }

  const int total = kThreads * kRounds * kPerThreadPerRound;
  double slowest = 0;
  for (const ThreadResult& r : results) {
    EXPECT_EQ(0, r.failures) << r.first_failure;
    slowest = std::max(slowest, r.slowest_s);
  }
  auto counters = zorv_testing::FaultServerCounters("recycle", tag);
  EXPECT_EQ(total, counters["good_bodies"]);
  EXPECT_EQ(0, counters["bad_bodies"]);
  // A request head sent without its body leaves the server waiting until the
  // client gives up and closes: that is what this counts.
  EXPECT_EQ(0, counters["incomplete_bodies"]);
  // The server did recycle connections, many times.
  EXPECT_GT(counters["resets"], total / 10);
  EXPECT_GT(counters["closes"], total / 10);
  // Far below the stall bound a body sent short would end at.
  EXPECT_LT(slowest, kSlowestS);
}

}  // namespace
}  // namespace http
}  // namespace cloud
