// The log system: nothing at level Off (not even a file), lines at other
// levels, and never a secret in them.
#include <dirent.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/s3/s3_client.h"
#include "testing/support.h"

namespace cloud {
namespace s3 {
namespace {

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

// Answers every request with a 403 so that the client logs a failure.
class DenyingTransport : public http::Transport {
 public:
  bool Perform(const http::Request&, http::Response* response, http::TransportError*) override {
    *response = http::Response();
    response->status = 403;
    response->body = "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>";
    return true;
  }
};

// Runs one start-put-stop cycle with a log system at `level` writing under `dir`.
void RunWithLogging(LogLevel level, const std::string& dir) {
  InitializeLogging(std::make_shared<DefaultLogSystem>(level, dir + "/zorv_"));
  SDKOptions options;
  InitAPI(options);
  {
    DenyingTransport transport;
    ClientConfiguration config;
    config.endpoint_override = "127.0.0.1:9";
    config.scheme = Scheme::Http;
    config.transport = &transport;
    S3Client client({"AKIDLOGTEST", "secret-that-must-not-leak"}, config);
    http::MemoryBody body("abc", 3);
    EXPECT_FALSE(client.PutObject("bkt", "some/key", body).IsSuccess());
  }
  ShutdownAPI(options);
  ShutdownLogging();
  EXPECT_EQ(nullptr, CurrentLogSystem());
}

TEST(LoggingTest, OffWritesNothingAndCreatesNoFile) {
  zorv_testing::TempDir dir;
  RunWithLogging(LogLevel::Off, dir.path());
  EXPECT_TRUE(FilesIn(dir.path()).empty());
}

TEST(LoggingTest, DebugWritesTheRequestsButNoSecret) {
  zorv_testing::TempDir dir;
  RunWithLogging(LogLevel::Debug, dir.path());
  std::vector<std::string> files = FilesIn(dir.path());
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(0u, files[0].find("zorv_"));
  std::string log = zorv_testing::ReadFile(dir.path() + "/" + files[0]);
  EXPECT_NE(std::string::npos, log.find("PutObject bucket \"bkt\" key \"some/key\""));
  EXPECT_NE(std::string::npos, log.find("AccessDenied"));
  EXPECT_EQ(std::string::npos, log.find("secret-that-must-not-leak"));
  EXPECT_EQ(std::string::npos, log.find("Signature="));
}

}  // namespace
}  // namespace s3
}  // namespace cloud
