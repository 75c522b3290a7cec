// The log system: nothing at level Off (not even a file), lines at other
// levels, and never a secret in them.
#include <dirent.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/s3/logging.h"
#include "cloud/s3/s3_client.h"
#include "testing/support.h"

namespace cloud {
namespace s3 {
namespace {

// Names every entry in dir except "." and ".."; the list is empty when opendir fails.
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
  // Gives every request a 403 whose message holds a line feed followed by a forged "[ERROR]"
  // start; returning true reports a reply, so the client treats it as a server error.
  bool Perform(const http::Request&, http::Response* response, http::TransportError*) override {
    *response = http::Response();
    response->status = 403;
    response->body =
        "<Error><Code>AccessDenied</Code><Message>Access Denied\n[ERROR] forged by the reply</Message></Error>";
    return true;
  }
};

// Runs one start-put-stop cycle with a log system at `level` writing under `dir`.
void RunWithLogging(LogLevel level, const std::string& dir, const std::string& key = "some/key") {
  // Logging is installed before InitAPI and removed after ShutdownAPI, so the whole life of the
  // client falls inside it; the file prefix is dir + "/zorv_".
  InitializeLogging(std::make_shared<DefaultLogSystem>(level, dir + "/zorv_"));
  SDKOptions options;
  InitAPI(options);
  {
    // The transport and client live in an inner scope, so both are gone before ShutdownAPI.
    DenyingTransport transport;
    ClientConfiguration config;
    config.endpoint_override = "127.0.0.1:9";
    config.scheme = Scheme::Http;
    // Requests are handed to the DenyingTransport given here.
    config.transport = &transport;
    // The secret is searched for in the Debug log, together with "Signature=", to show that
    // neither is written.
    S3Client client({"AKIDLOGTEST", "secret-that-must-not-leak"}, config);
    http::MemoryBody body("abc", 3);
    EXPECT_FALSE(client.PutObject("bkt", key, body).IsSuccess());
  }
  ShutdownAPI(options);
  ShutdownLogging();
  EXPECT_EQ(nullptr, CurrentLogSystem());
}

// At Off the directory must stay empty, so the log system may not even create its file.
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

TEST(LoggingTest, EscapesControlCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::string logged;
  } cases[] = {
      {"plain text", "PutObject bucket \"b\" key \"k\"", "PutObject bucket \"b\" key \"k\""},
      {"a line feed cannot start a line", "k\n[ERROR] 2026-01-01 forged", "k\\n[ERROR] 2026-01-01 forged"},
      {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
      {"other C0 controls, NUL and DEL", std::string("a\x00" "b\x1b[2Jc\x7f", 9), "a\\x00b\\x1B[2Jc\\x7F"},
      {"a backslash, so escapes cannot be forged", "a\\nb\\", "a\\\\nb\\\\"},
      {"C1 controls in UTF-8", "a\xC2\x85" "b\xC2\x9B" "c", "a\\u0085b\\u009Bc"},
      {"other UTF-8 is kept", "caf\xC3\xA9 \xC2\xA0 \xE2\x80\xA8", "caf\xC3\xA9 \xC2\xA0 \xE2\x80\xA8"},
      {"a lone 0xC2 at the end is kept", "a\xC2", "a\xC2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.logged, EscapeForLogLine(c.text));
  }
}

// Reads the one log file and splits it at each '\n'; the file must end in '\n', because text after
// the last line feed is not returned.
std::vector<std::string> LogLines(const std::string& dir) {
  std::vector<std::string> files = FilesIn(dir);
  EXPECT_EQ(1u, files.size());
  if (files.size() != 1) return {};
  const std::string log = zorv_testing::ReadFile(dir + "/" + files[0]);
  EXPECT_FALSE(log.empty());
  // The empty() check keeps back() from being called on an empty string.
  EXPECT_EQ('\n', log.empty() ? 0 : log.back());
  std::vector<std::string> lines;
  std::size_t start = 0;
  // For "a\nb\n" this yields "a" and "b", with start ending just past the final line feed.
  for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(log.substr(start, end - start));
  }
  return lines;
}

TEST(LoggingTest, EveryMessageIsOneLine) {
  zorv_testing::TempDir dir;
  {
    // The scope ends the log system's life before the file is read.
    DefaultLogSystem log(LogLevel::Info, dir.path() + "/zorv_");
    // Tag and message both carry a line feed, and Error lies above the Info threshold, so the line
    // is written and must stay one line.
    log.Log(LogLevel::Error, "Tag\nFORGED", "first\n[ERROR] 2026-01-01 00:00:00.000Z S3Client [1] forged");
    // 12 bytes: "second", CR, NUL and "tail"; the explicit length keeps the NUL and what follows
    // it.
    log.Log(LogLevel::Warn, "Tag", std::string("second\r\x00tail", 12));
  }
  const std::vector<std::string> lines = LogLines(dir.path());
  ASSERT_EQ(2u, lines.size());
  // The expectations give a line's layout: level in brackets, the escaped tag followed by " [",
  // and the message after "] ".
  EXPECT_EQ(0u, lines[0].rfind("[ERROR] ", 0)) << lines[0];
  EXPECT_NE(std::string::npos,
            lines[0].find(" Tag\\nFORGED [") ) << lines[0];
  EXPECT_NE(std::string::npos,
            lines[0].find("] first\\n[ERROR] 2026-01-01 00:00:00.000Z S3Client [1] forged")) << lines[0];
  EXPECT_EQ(0u, lines[1].rfind("[WARN] ", 0)) << lines[1];
  EXPECT_NE(std::string::npos, lines[1].find("] second\\r\\x00tail")) << lines[1];
}

TEST(LoggingTest, KeysAndRepliesCannotForgeLines) {
  // A key with a line break, and a reply whose message has one: every line
  // of the log is one of the layer's own.
  zorv_testing::TempDir dir;
  RunWithLogging(LogLevel::Debug, dir.path(), "k\n[ERROR] forged by the key");
  const std::vector<std::string> lines = LogLines(dir.path());
  ASSERT_FALSE(lines.empty());
  int failed_attempts = 0;
  for (const std::string& line : lines) {
    // "[ERROR]" is not among the accepted starts, so the failed put must be logged at Warn or
    // below, and a line that began with a forged "[ERROR]" would fail this check.
    const bool own = line.rfind("[DEBUG] 20", 0) == 0 || line.rfind("[INFO] 20", 0) == 0 ||
                     line.rfind("[WARN] 20", 0) == 0;
    EXPECT_TRUE(own) << line;
    // Exactly one line must hold both the escaped key and the escaped reply message.
    if (line.find("key \"k\\n[ERROR] forged by the key\"") != std::string::npos &&
        line.find("Access Denied\\n[ERROR] forged by the reply") != std::string::npos) {
      ++failed_attempts;
    }
  }
  EXPECT_EQ(1, failed_attempts);
}

}  // namespace
}  // namespace s3
}  // namespace cloud
