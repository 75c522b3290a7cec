// FileBody's positioned reads, on every platform's implementation (pread on
// POSIX, reads at an offset on Windows): ranges of one open file read by
// several bodies at once, each from its first byte again after a rewind,
// and the stream's own position left where it was.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/http/http.h"
#include "testing/support.h"

namespace cloud {
namespace http {
namespace {

std::string ReadAll(FileBody& body, std::size_t chunk) {
  std::string got;
  std::vector<char> buf(chunk);
  for (std::size_t n; (n = body.Read(buf.data(), buf.size())) > 0;) got.append(buf.data(), n);
  return got;
}

std::string Bytes(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + 7) >> 3);
  return s;
}

TEST(FileBodyTest, RangesOfOneFileReadAtOnceLeaveTheStreamAlone) {
  zorv_testing::TempDir dir;
  const std::string content = Bytes(1 << 20);
  std::FILE* file = std::fopen(dir.Write("data", content).c_str(), "rb");
  ASSERT_NE(nullptr, file);
  char first[4];
  ASSERT_EQ(4u, std::fread(first, 1, sizeof first, file));  // the stream is at 4

  constexpr int kBodies = 8;
  constexpr std::int64_t kRange = (1 << 20) / kBodies;
  std::vector<std::string> got(kBodies);
  std::vector<std::thread> threads;
  for (int i = 0; i < kBodies; ++i) {
    threads.emplace_back([&, i] {
      FileBody body(file, i * kRange, kRange);
      got[i] = ReadAll(body, 1000 + 100 * i);
      if (body.Failed() || !body.Rewind()) got[i] = "failed";
      else if (ReadAll(body, 65536) != got[i]) got[i] = "differs after the rewind";
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kBodies; ++i) {
    SCOPED_TRACE("body " + std::to_string(i));
    EXPECT_TRUE(got[i] == content.substr(static_cast<std::size_t>(i * kRange), kRange)) << got[i].substr(0, 40);
  }
  EXPECT_EQ(4L, std::ftell(file));
  char next[4];
  ASSERT_EQ(4u, std::fread(next, 1, sizeof next, file));
  EXPECT_EQ(content.substr(4, 4), std::string(next, 4));
  std::fclose(file);
}

TEST(FileBodyTest, AFileShorterThanTheRangeFails) {
  zorv_testing::TempDir dir;
  std::FILE* file = std::fopen(dir.Write("ten", "0123456789").c_str(), "rb");
  ASSERT_NE(nullptr, file);
  struct Case {
    const char* name;
    std::int64_t offset, size;
    std::string read;
    bool failed;
  };
  const Case cases[] = {
      {"inside", 2, 5, "23456", false},
      {"to the end exactly", 6, 4, "6789", false},
      {"two bytes left", 8, 5, "89", true},
      {"past the end", 12, 3, "", true},
      {"empty range", 3, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileBody body(file, c.offset, c.size);
    EXPECT_EQ(c.size, body.Size());
    EXPECT_EQ(c.read, ReadAll(body, 3));
    EXPECT_EQ(c.failed, body.Failed());
  }
  std::fclose(file);
}

}  // namespace
}  // namespace http
}  // namespace cloud
