// Quindle where the platforms differ, run on both programs (the Linux one,
// and the Windows one under Wine when it is built): an interrupted run, an
// untrusted certificate, and the forms of file names a user may give.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/support.h"
#include "tools/cell_uploader/tests/provider_run_fixture.h"

namespace {

using provider_testing::Cell;
using provider_testing::Launcher;
using Clock = std::chrono::steady_clock;

// A program started in the background, its standard output read as it
// comes, so that a test can act once a given line was printed.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& argv, const std::string& cwd) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      setpgid(0, 0);
      const int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  ~BackgroundProgram() {
    if (pid_ > 0 && !reaped_) {
      kill(-pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
  }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  pid_t pid() const { return pid_; }

  // Reads both outputs until standard output holds `text`, or the program
  // closed it, or `timeout_s` passed. True when the text was seen.
  bool WaitForOutput(const std::string& text, int timeout_s) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(timeout_s);
    while (out_.find(text) == std::string::npos && out_fd_ >= 0 && Clock::now() < end) Pump(100);
    return out_.find(text) != std::string::npos;
  }

  // Waits up to `timeout_s` for the program to end, reading its outputs to
  // their end; kills its process group when it outlives that bound.
  zorv_testing::RunResult Finish(int timeout_s) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(timeout_s);
    zorv_testing::RunResult result;
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (Clock::now() >= end) {
        ADD_FAILURE() << "the program still ran after " << timeout_s << " s";
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      Pump(100);
    }
    reaped_ = true;
    // The outputs to their end (a child of the program may hold them open
    // for a moment longer).
    const Clock::time_point drain_end = Clock::now() + std::chrono::seconds(10);
    while ((out_fd_ >= 0 || err_fd_ >= 0) && Clock::now() < drain_end) Pump(100);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = out_;
    result.err = err_;
    return result;
  }

 private:
  void Pump(int timeout_ms) {
    pollfd fds[2];
    int n = 0;
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    if (n == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
      return;
    }
    if (poll(fds, static_cast<nfds_t>(n), timeout_ms) <= 0) return;
    for (int i = 0; i < n; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
      std::string& sink = fds[i].fd == out_fd_ ? out_ : err_;
      char buffer[4096];
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) {
        sink.append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fd);
        fd = -1;
      }
    }
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

std::string AwsSection(const std::string& bucket, const std::string& url) {
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  return "[AWS]\n"
         "aws_region = us-east-1\n"
         "aws_bucket_name = " + bucket + "\n"
         "aws_access_key_id = " + peers.s3_access_key_id + "\n"
         "aws_secret_access_key = " + peers.s3_secret_access_key + "\n"
         "aws_bucket_url = " + url + "\n";
}

std::string AzureSection(const std::string& container, const std::string& connection_string) {
  return "[AZURE]\n"
         "azure_container_name = " + container + "\n"
         "azure_storage_connection_string = " + connection_string + "\n";
}

// Cells of a few KiB each, with bytes of their own.
std::vector<Cell> SmallCells(std::size_t count) {
  std::vector<Cell> cells;
  for (std::size_t i = 0; i < count; ++i) {
    cells.push_back({100 + i, provider_testing::Pattern(2000 + (i * 37) % 3000, static_cast<unsigned>(i))});
  }
  return cells;
}

class QuindlePlatformTest : public ::testing::TestWithParam<Launcher> {
 protected:
  void TearDown() override { zorv_testing::ClearFaults(); }

  std::map<std::string, std::string> S3Env() const {
    // Only the bucket URL names the endpoint.
    return {{"AWS_ENDPOINT_URL_S3", "\x01unset"}, {"AWS_ENDPOINT_URL", "\x01unset"}, {"AWS_CA_BUNDLE", "\x01unset"}};
  }

  zorv_testing::TempDir tmp_;
};

// Ctrl-C in a console, SIGINT on Linux: the run ends with status 130 and
// without "Upload completed!", and what reached the store is whole. Under
// Wine, SIGINT to the program's process is a console Ctrl-C event. The
// signal goes out once the run has queued its cells; every upload is slowed
// by the front so that the run is still going then.
TEST_P(QuindlePlatformTest, CtrlCEndsTheRunWithStatus130) {
  const std::string bucket = zorv_testing::UniqueName("ctrlc");
  zorv_testing::CreateBucket(bucket);
  zorv_testing::Fault slow;
  slow.match = "/" + bucket + "/";
  slow.kind = "delay";
  slow.delay_ms = 300;
  slow.count = 100000;
  zorv_testing::InjectS3Fault(slow);

  const std::vector<Cell> cells = SmallCells(600);
  provider_testing::WriteCellDatabase(tmp_, cells);
  const std::string ini = tmp_.Write(
      "quindle.ini",
      provider_testing::Config(tmp_.path(), "AWS", AwsSection(bucket, zorv_testing::GetPeers().s3_url)));
  std::vector<std::string> argv = provider_testing::QuindleCommand(GetParam(), {ini, "0", "1"});

  BackgroundProgram program(argv, tmp_.path());
  ASSERT_TRUE(program.WaitForOutput("600 cells to process", 120)) << "the run never queued its cells";
  ASSERT_EQ(kill(program.pid(), SIGINT), 0);
  const zorv_testing::RunResult run = program.Finish(60);
  const std::string out = provider_testing::LinuxLines(GetParam(), run.out);
  EXPECT_EQ(run.exit_code, 130) << out << run.err;
  EXPECT_EQ(out.find("Upload completed!"), std::string::npos) << out;

  zorv_testing::ClearFaults();
  const auto stored = zorv_testing::ReadAllS3Objects(bucket);
  const auto expected = provider_testing::ExpectedObjects(cells);
  for (const auto& object : stored) {
    const auto it = expected.find(object.first);
    ASSERT_NE(it, expected.end()) << "unexpected object " << object.first;
    EXPECT_TRUE(object.second == it->second) << "object " << object.first << " is not whole";
  }
}

int TlsFrontPort() {
  const std::string host_port = zorv_testing::HostPort(zorv_testing::GetPeers().s3_tls_url);
  return std::stoi(host_port.substr(host_port.rfind(':') + 1));
}

// An HTTPS endpoint whose certificate no CA of the system signed: the one
// cell is refused at the handshake, once, with no second attempt, on either
// store, and the run ends with the upload error. The relay before the TLS
// front is a fresh address (no kept connection to it) and counts the
// connections the program opened.
TEST_P(QuindlePlatformTest, AnUntrustedCertificateIsRefusedWithoutARetry) {
  struct Case {
    const char* store;
    std::string (*section)(int port);
    std::string err;  // what the error output holds
  };
  const Case cases[] = {
      {"AWS",
       [](int port) { return AwsSection("untrusted", "https://127.0.0.1:" + std::to_string(port)); },
       "Upload error: -1\n"},
      {"AZURE",
       [](int port) {
         const zorv_testing::Peers& peers = zorv_testing::GetPeers();
         return AzureSection("untrusted", "DefaultEndpointsProtocol=https;AccountName=" + peers.azure_account +
                                              ";AccountKey=" + peers.azure_key + ";BlobEndpoint=https://127.0.0.1:" +
                                              std::to_string(port) + "/" + peers.azure_account + ";");
       },
       "Upload error: -1\n"},
  };
  const std::vector<Cell> cells = {{7, "never stored"}};
  provider_testing::WriteCellDatabase(tmp_, cells);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    zorv_testing::LoopbackRelay relay(TlsFrontPort());
    const zorv_testing::RunResult run = provider_testing::RunQuindle(
        GetParam(), tmp_, provider_testing::Config(tmp_.path(), c.store, c.section(relay.port())), S3Env(), 0, 1);
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(relay.Connections(), 1) << run.err;
  }
}

// How a name case hands the database folder to the program.
enum class FolderGiven {
  kConfig,       // OutputFolder = the folder, in a UTF-8 configuration
  kEnvironment,  // OutputFolder = ${ZORV_CELL_DB}, the folder in the environment
  kLongPrefix,   // OutputFolder = \\?\ and the folder's full Windows name (Windows only)
  kAnsiConfig,   // a configuration saved in code page 1252 (Windows only)
};

// The folder as the program is told it: a Windows name ("Z:\..." under
// Wine) for the Windows program, the path itself for the Linux one.
std::string ShownFolder(const Launcher& launcher, const std::string& path) {
  if (launcher.kind == Launcher::kLinux) return path;
  std::string shown = "Z:" + path;
  for (char& c : shown) c = c == '/' ? '\\' : c;
  return shown;
}

// Forms of names a user may give, beyond ASCII, each checked by what lands
// in the store. Where the name has a "best fit" in the ANSI code page
// (ā -> a, Ł -> L, ź -> z), a decoy of that name sits beside it, with other
// cells and, for a configuration, another bucket: a program that read the
// name through the code page would upload the decoy's cells, or into the
// decoy's bucket, and still end with status 0.
TEST_P(QuindlePlatformTest, NamesBeyondAsciiNameWhatTheySay) {
  struct NameCase {
    const char* name;
    const char* config;        // the configuration's file name
    const char* decoy_config;  // a configuration beside it, of the decoy bucket; nullptr: none
    const char* folder;        // the database folder in the temporary folder
    const char* decoy_folder;  // a folder of other cells beside it; nullptr: none
    FolderGiven given;
  };
  const NameCase cases[] = {
      {"a best-fit letter in the configuration's name", "cfg-\u0101.ini", "cfg-a.ini", "db", nullptr,
       FolderGiven::kConfig},
      {"Polish letters in OutputFolder", "q.ini", nullptr, "\u0141\u00f3d\u017a", "L\u00f3dz", FolderGiven::kConfig},
      {"Polish letters in the variable OutputFolder names", "q.ini", nullptr, "\u0141\u00f3d\u017a", "L\u00f3dz",
       FolderGiven::kEnvironment},
      {"letters at 0x80-0x9F of code page 1252 in OutputFolder", "q.ini", nullptr,
       "Prix\u20ac \u0152uvre \u0160\u017d\u2018\u2019\u201c\u201d\u2013\u2014\u2026\u2122", nullptr,
       FolderGiven::kConfig},
      {"letters at 0x80-0x9F of code page 1252 in the variable", "q.ini", nullptr,
       "Prix\u20ac \u0152uvre \u2122", nullptr, FolderGiven::kEnvironment},
      {"a \\\\?\\ folder past 260 characters", "q.ini", nullptr,
       "deep/0123456789012345678901234567890123456789012345678901234567890123456789/"
       "0123456789012345678901234567890123456789012345678901234567890123456789/"
       "0123456789012345678901234567890123456789012345678901234567890123456789/"
       "0123456789012345678901234567890123456789012345678901234567890123456789",
       nullptr, FolderGiven::kLongPrefix},
      {"a configuration saved in code page 1252", "q.ini", nullptr, "Prix\u20ac \u0152uvre", nullptr,
       FolderGiven::kAnsiConfig},
  };
  const Launcher& launcher = GetParam();
  const std::string s3_url = zorv_testing::GetPeers().s3_url;
  std::uint64_t next_id = 1;
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool windows_only = c.given == FolderGiven::kLongPrefix || c.given == FolderGiven::kAnsiConfig;
    if (windows_only && launcher.kind != Launcher::kWindows) continue;
    zorv_testing::TempDir dir;
    const std::string bucket = zorv_testing::UniqueName("names");
    zorv_testing::CreateBucket(bucket);

    const std::string folder = dir.path() + "/" + c.folder;
    std::filesystem::create_directories(folder);
    std::vector<Cell> cells;
    for (int i = 0; i < 3; ++i) cells.push_back({next_id++, provider_testing::Pattern(100 + i, i)});
    {
      std::string index;
      std::string data;
      for (const Cell& cell : cells) {
        provider_testing::PutLe64(&index, cell.id);
        provider_testing::PutLe64(&index, data.size());
        provider_testing::PutLe64(&index, 8 + cell.payload.size());
        provider_testing::PutLe64(&data, cell.id);
        data += cell.payload;
      }
      dir.Write(std::string(c.folder) + "/index.zorv", index);
      dir.Write(std::string(c.folder) + "/data.zorv", data);
    }
    if (c.decoy_folder != nullptr) {
      std::filesystem::create_directories(dir.path() + "/" + c.decoy_folder);
      std::string index;
      std::string data;
      provider_testing::PutLe64(&index, 999999);
      provider_testing::PutLe64(&index, 0);
      provider_testing::PutLe64(&index, 8 + 5);
      provider_testing::PutLe64(&data, 999999);
      data += "decoy";
      dir.Write(std::string(c.decoy_folder) + "/index.zorv", index);
      dir.Write(std::string(c.decoy_folder) + "/data.zorv", data);
    }
    std::string decoy_bucket;
    if (c.decoy_config != nullptr) {
      decoy_bucket = zorv_testing::UniqueName("decoy");
      zorv_testing::CreateBucket(decoy_bucket);
      dir.Write(c.decoy_config, provider_testing::Config(ShownFolder(launcher, folder), "AWS",
                                                         AwsSection(decoy_bucket, s3_url)));
    }

    std::map<std::string, std::string> env = S3Env();
    // Wine takes its ANSI code page (1252 here) and the charset of Unix file
    // names (UTF-8) from the locale.
    env["LC_ALL"] = "C.UTF-8";
    std::string output_folder = ShownFolder(launcher, folder);
    if (c.given == FolderGiven::kEnvironment) {
      env["ZORV_CELL_DB"] = output_folder;
      output_folder = "${ZORV_CELL_DB}";
    } else if (c.given == FolderGiven::kLongPrefix) {
      output_folder = "\\\\?\\" + output_folder;
    }
    std::string config = provider_testing::Config(output_folder, "AWS", AwsSection(bucket, s3_url));
    if (c.given == FolderGiven::kAnsiConfig) {
      // The folder's two letters beyond ASCII as code page 1252 writes them.
      const std::string utf8_euro = "\u20ac";
      const std::string utf8_oe = "\u0152";
      config.replace(config.find(utf8_euro), utf8_euro.size(), "\x80");
      config.replace(config.find(utf8_oe), utf8_oe.size(), "\x8c");
    }
    const std::string ini = dir.Write(c.config, config);
    const zorv_testing::RunResult run =
        provider_testing::RunQuindleWith(launcher, {ini, "0", "1"}, env, dir.path(), 180);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    provider_testing::ExpectStoredObjects(zorv_testing::ReadAllS3Objects(bucket), cells);
    if (!decoy_bucket.empty()) {
      EXPECT_TRUE(zorv_testing::ListS3Keys(decoy_bucket).empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, QuindlePlatformTest, ::testing::ValuesIn(provider_testing::Launchers()),
                         provider_testing::LauncherName);

}  // namespace
