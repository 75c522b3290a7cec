// The upload run in-process, with a fake provider and the progress loop's
// wait replaced by the test's own.
#include "tools/cell_uploader/upload_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/fault_bounds.h"
#include "testing/support.h"
#include "tools/cell_uploader/tests/cell_fixtures.h"
#include "tools/cell_uploader/tests/fake_provider.h"
#include "tools/cell_uploader/upload_worker.h"

namespace {

using cell_fixtures::Cell;
using cell_fixtures::IndexBytes;
using cell_fixtures::Le64;
using cell_fixtures::PayloadFor;
using cell_fixtures::WriteBytes;
using cell_fixtures::WriteDatabase;

// What one run gave back: RunUpload's status and all it wrote to standard output and standard
// error.
struct RunOutput {
  int status = -1;
  std::string out;
  std::string err;
};

// Captures the run's standard output and lets the held saves of the fake go
// once the first progress line has been flushed, so that the first pass of
// the progress loop sees nothing finished yet.
class ReleaseOnProgress : public std::stringbuf {
 public:
  explicit ReleaseOnProgress(FakeStore* store) : store_(store) {}

 protected:
  // Runs on each flush of the run's output. The first time the text so far holds "progress " right
  // after a newline (so after the banner), the held saves are let go; store_ is then cleared, so
  // later flushes change nothing.
  int sync() override {
    if (store_ != nullptr && str().find("\nprogress ") != std::string::npos) {
      store_->ReleaseSaves();
      store_ = nullptr;
    }
    return std::stringbuf::sync();
  }

 private:
  FakeStore* store_;
};

// Splits on newlines; text ending in a newline yields no empty last entry, so lines.back() is the
// last printed line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class UploadRunTest : public ::testing::Test {
 protected:
  // Each test starts with an AWS configuration and an empty database folder; tests needing Azure
  // or another title rewrite the file.
  UploadRunTest() {
    WriteConfig("AWS");
    std::filesystem::create_directories(DbFolder());
  }

  std::string DbFolder() const { return dir_.path() + "/db"; }
  std::string ConfigPath() const { return dir_.path() + "/config.ini"; }

  // Both the AWS and AZURE sections are always written; storage_provider picks which one the run
  // reads, and title becomes dbTitle, which the progress line shows.
  void WriteConfig(const std::string& provider, const std::string& title = "cells") {
    dir_.Write("config.ini",
               "[Configuration]\n"
               "OutputFolder=" + DbFolder() + "\n"
               "Organization=acme\nProject=p1\nInstance=i1\ndbName=main\n"
               "storage_provider=" + provider + "\n"
               "dbTitle=" + title + "\n"
               "[AWS]\naws_region=eu-west-1\naws_bucket_name=bucket\n"
               "aws_access_key_id=AKID\naws_secret_access_key=SECRET\n"
               "aws_bucket_url=http://127.0.0.1:9\n"
               "[AZURE]\nazure_container_name=box\n"
               "azure_storage_connection_string=UseDevelopmentStorage=true\n");
  }

  // Cells with ids 100, 101, ... and payloads of a few bytes.
  std::vector<uint64_t> WriteCells(int count) {
    std::vector<Cell> cells;
    std::vector<uint64_t> ids;
    for (int i = 0; i < count; ++i) {
      const uint64_t id = 100 + static_cast<uint64_t>(i);
      // Payload length is 1 + i % 50, e.g. cell 150 (i = 50) gets 1 byte, which the first test
      // checks.
      cells.push_back({id, PayloadFor(id, 1 + static_cast<std::size_t>(i) % 50)});
      ids.push_back(id);
    }
    WriteDatabase(DbFolder(), cells);
    return ids;
  }

  // With holdUntilProgress, no cell is stored before the first progress line.
  RunOutput Run(const std::string& swarmIndex, const std::string& swarmSize,
                bool holdUntilProgress = false) {
    // Program name, config path, swarm index and swarm size, passed as text so tests can give
    // values that are not numbers.
    std::vector<std::string> args = {"Quindle", ConfigPath(), swarmIndex, swarmSize};
    std::vector<char*> argv;
    // The char pointers point into args, which outlives the RunUpload call below.
    for (auto& arg : args) argv.push_back(&arg[0]);
    // When holding, this is set before the run starts, so no save can finish ahead of the first
    // progress line.
    store_->holdSaves = holdUntilProgress;
    ReleaseOnProgress outBuffer(holdUntilProgress ? store_.get() : nullptr);
    std::ostream out(&outBuffer);
    std::ostringstream err;
    UploadRunOptions options;
    options.out = &out;
    options.err = &err;
    // Every wait of the progress loop is recorded with what the run had
    // printed by then; onWait_ (or a short sleep) stands for the wait.
    options.sleep = [&](std::chrono::milliseconds period) {
      waits_.push_back({period, outBuffer.str(), err.str()});
      if (onWait_) {
        onWait_(waits_.size() - 1);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    RunOutput result;
    // The factory records which store and settings the run asked for and returns a FakeProvider
    // sharing store_, so the store's record outlives the provider the run deletes.
    result.status = RunUpload(static_cast<int>(argv.size()), argv.data(),
                              [this](StoreKind kind, const std::vector<std::string>& s) {
                                kind_ = kind;
                                settings_ = s;
                                return std::make_unique<FakeProvider>(store_);
                              },
                              options);
    result.out = outBuffer.str();
    result.err = err.str();
    return result;
  }

  // Lists the ids the fake store holds as saved, in the order its saved collection yields them.
  std::vector<uint64_t> SavedIds() const {
    std::vector<uint64_t> ids;
    for (const auto& cell : store_->saved) ids.push_back(cell.first);
    return ids;
  }

  // One wait of the progress loop: the period asked for, and the output and error text printed
  // before it.
  struct Wait {
    std::chrono::milliseconds period;
    std::string outSoFar;
    std::string errSoFar;
  };

  zorv_testing::TempDir dir_;
  std::shared_ptr<FakeStore> store_ = std::make_shared<FakeStore>();
  StoreKind kind_ = StoreKind::kAzure;
  std::vector<std::string> settings_;
  std::vector<Wait> waits_;
  // Given the zero-based index of the wait, so a test can act on a chosen pass of the progress
  // loop.
  std::function<void(std::size_t wait)> onWait_;
};

// Waits (for at most 20 s) until the upload threads have counted `count`
// cells.
void WaitForProcessed(int64_t count) {
  // Polls the shared g_processedCells counter, yielding between reads; a failed ASSERT here
  // returns only from this helper.
  const auto deadline = std::chrono::steady_clock::now() + zorv_testing::ScaledSeconds(20);
  while (g_processedCells.load() < count) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "counter stuck";
    std::this_thread::yield();
  }
}

TEST_F(UploadRunTest, UploadsShareAndWindsDownInOrder) {
  const std::vector<uint64_t> ids = WriteCells(300);
  // Saves are held until the first progress line, so that line must show 0.
  const RunOutput run = Run("0", "1", true);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(SavedIds(), ids);
  EXPECT_EQ(store_->saved.at(150), PayloadFor(150, 1 + 50 % 50));
  EXPECT_EQ(store_->saveOrder.size(), 300u);  // each cell once
  // No save arrived before Initialize or after Shutdown.
  EXPECT_EQ(store_->savesOutsideInitialized, 0);
  EXPECT_EQ(store_->events,
            (std::vector<std::string>{"Initialize", "Shutdown", "Delete"}));
  // Shutdown came only after every save had returned.
  EXPECT_EQ(store_->inFlightAtShutdown, 0);

  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 4u);
  // The banner holds a version and a build date whose day has no leading zero or padding.
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(Quindle, Version: 2\.0\.0\.1 \[[A-Z][a-z]{2} [1-9][0-9]? [0-9]{4}\])")))
      << lines[0];
  EXPECT_EQ(lines[1], "300 cells to process");
  EXPECT_EQ(lines.back(), "Upload completed!");
  int last = -1;
  const std::regex progress(R"(progress ([0-9]+) Committing cells database\.\.\.)");
  // Every line between the cell count and the final line must be a progress line, each percentage
  // higher than the one before and at most 100.
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, progress)) << lines[i];
    const int percentage = std::stoi(match[1]);
    EXPECT_GT(percentage, last);
    EXPECT_LE(percentage, 100);
    last = percentage;
  }
  EXPECT_EQ(lines[2], "progress 0 Committing cells database...")
      << "the first pass comes at once and always prints a line";
  ASSERT_FALSE(waits_.empty());
  // Every wait of the progress loop asks for 1000 ms.
  for (const Wait& wait : waits_) EXPECT_EQ(wait.period.count(), 1000);
}

// The fake store lets cells finish only while the run waits, so every pass
// of the progress loop sees a known count: 4 cells, passes seeing 0, 0, 1, 3
// and then 4, which ends the loop.
TEST_F(UploadRunTest, ProgressLineOnlyWhenThePercentageGrows) {
  WriteCells(4);
  // With a zero budget, no save can finish until a wait's AllowSaves grants more.
  store_->saveBudget = 0;
  // Saves allowed in each wait: the totals after waits 0..3 are 0, 1, 3 and 4, i.e. 0%, 25%, 75%,
  // then all four done.
  const int finishDuringWait[] = {0, 1, 2, 1};
  int64_t finished = 0;
  onWait_ = [&](std::size_t wait) {
    ASSERT_LT(wait, 4u);
    finished += finishDuringWait[wait];
    store_->AllowSaves(finishDuringWait[wait]);
    // Waiting until the threads have counted the allowed saves makes the count the next pass reads
    // exact.
    WaitForProcessed(finished);
  };
  const RunOutput run = Run("0", "1");
  ASSERT_EQ(run.status, 0) << run.err;

  const std::string line0 = "progress 0 Committing cells database...\n";
  const std::string line25 = "progress 25 Committing cells database...\n";
  const std::string line75 = "progress 75 Committing cells database...\n";
  const std::vector<std::string> lines = Lines(run.out);
  // Banner, count, 0, 25, 75 and the final line: the pass that sees all four cells ends the loop
  // without printing a progress 100 line.
  ASSERT_EQ(lines.size(), 6u) << run.out;
  EXPECT_EQ(lines[1], "4 cells to process");
  EXPECT_EQ(lines[2] + "\n", line0);
  EXPECT_EQ(lines[3] + "\n", line25);
  EXPECT_EQ(lines[4] + "\n", line75);  // 25 to 75 in one wait: one line
  EXPECT_EQ(lines[5], "Upload completed!");

  // The first line comes before the first wait; a pass whose percentage has
  // not grown prints nothing.
  ASSERT_EQ(waits_.size(), 4u);
  auto endsWith = [](const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  EXPECT_TRUE(endsWith(waits_[0].outSoFar, line0)) << waits_[0].outSoFar;
  // The pass after the first wait still saw 0%, so nothing was added.
  EXPECT_EQ(waits_[1].outSoFar, waits_[0].outSoFar);
  EXPECT_TRUE(endsWith(waits_[2].outSoFar, line25)) << waits_[2].outSoFar;
  EXPECT_TRUE(endsWith(waits_[3].outSoFar, line75)) << waits_[3].outSoFar;
}

TEST_F(UploadRunTest, ProviderSettingsInConstructorOrder) {
  WriteCells(1);
  ASSERT_EQ(Run("0", "1").status, 0);
  EXPECT_EQ(kind_, StoreKind::kS3);
  // The nine S3 settings, in the order CS3StorageProvider's constructor takes them: region,
  // bucket, the four name parts, key id, secret and bucket URL.
  EXPECT_EQ(settings_, (std::vector<std::string>{
                           "eu-west-1", "bucket", "acme", "p1", "i1", "main",
                           "AKID", "SECRET", "http://127.0.0.1:9"}));

  WriteConfig("AZURE");
  ASSERT_EQ(Run("0", "1").status, 0);
  EXPECT_EQ(kind_, StoreKind::kAzure);
  // Azure gets six settings: container, the four name parts and the connection string.
  EXPECT_EQ(settings_,
            (std::vector<std::string>{"box", "acme", "p1", "i1", "main",
                                      "UseDevelopmentStorage=true"}));
}

TEST_F(UploadRunTest, SwarmShares) {
  struct Case {
    int cells;
    const char* index;
    const char* size;
    std::vector<int> positions;
  };
  // Each member gets n / size cells, starting at index times that; the member with index size - 1
  // runs to the last cell, e.g. 10 in 3 gives 0..2, 3..5, 6..9. An index past the last may still
  // reach the tail, as index 3 gets cell 9. With 2 cells in 5 each share is 0, so only the last
  // member gets both. Index and size are read as the cases show: leading blanks and a sign pass,
  // trailing text is ignored, and text with no digits counts as 0.
  const Case cases[] = {
      {10, "0", "3", {0, 1, 2}},
      {10, "1", "3", {3, 4, 5}},
      {10, "2", "3", {6, 7, 8, 9}},
      {10, "3", "3", {9}},
      {10, "4", "3", {}},
      {10, "0", "1", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {2, "0", "5", {}},
      {2, "3", "5", {}},
      {2, "4", "5", {0, 1}},
      {10, "-1", "3", {}},
      {10, "0", "-3", {}},
      {10, "-2", "-1", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {10, "abc", "2", {0, 1, 2, 3, 4}},
      {10, " +1", "2xyz", {5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.cells) + " cells, index '" +
                              c.index + "', size '" + c.size + "'";
    SCOPED_TRACE(label);
    // A fresh store per case, so saved ids and events belong to this case alone.
    store_ = std::make_shared<FakeStore>();
    const std::vector<uint64_t> ids = WriteCells(c.cells);
    const RunOutput run = Run(c.index, c.size);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<uint64_t> expected;
    for (int p : c.positions) expected.push_back(ids[p]);
    EXPECT_EQ(SavedIds(), expected);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], std::to_string(c.positions.size()) + " cells to process");
    if (c.positions.empty()) {
      // No progress line; the provider is still started and stopped.
      EXPECT_EQ(lines.size(), 3u);
      EXPECT_EQ(store_->events,
                (std::vector<std::string>{"Initialize", "Shutdown", "Delete"}));
    }
    EXPECT_EQ(lines.back(), "Upload completed!");
  }
}

TEST_F(UploadRunTest, ComputeSwarmShareWraps) {
  // The product wraps modulo 2^64; the last member always ends at n.
  const SwarmShare negative = ComputeSwarmShare(10, -1, 3);
  EXPECT_EQ(negative.start, static_cast<uint64_t>(-3));
  EXPECT_EQ(negative.end, 0u);
  // With size -1, index -2 equals size - 1, so this member is the last and covers all ten cells.
  const SwarmShare last = ComputeSwarmShare(10, -2, -1);
  EXPECT_EQ(last.start, 0u);
  EXPECT_EQ(last.end, 10u);
  // swarmSize - 1 of the smallest size is compared without overflow: no
  // 32-bit index equals it, so nobody is the last member.
  const SwarmShare smallest = ComputeSwarmShare(10, INT_MAX, INT_MIN);
  EXPECT_EQ(smallest.start, 0u);
  EXPECT_EQ(smallest.end, 0u);
  // Index INT_MAX - 1 is size - 1, so it is the last member; 10 / INT_MAX is 0, so it covers 0 to
  // 10.
  const SwarmShare largest = ComputeSwarmShare(10, INT_MAX - 1, INT_MAX);
  EXPECT_EQ(largest.start, 0u);
  EXPECT_EQ(largest.end, 10u);
}

TEST_F(UploadRunTest, EmptyTitleGivesTwoBlanks) {
  WriteConfig("AWS", "");
  WriteCells(3);
  const RunOutput run = Run("0", "1", true);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(Lines(run.out).at(2), "progress 0 Committing  database...");
}

TEST_F(UploadRunTest, UploadErrorStopsEveryThread) {
  const std::vector<uint64_t> ids = WriteCells(200);
  // The 51st of the 200 cells fails with 403.
  store_->failWith[ids[50]] = 403;
  const RunOutput run = Run("0", "1");
  EXPECT_EQ(run.status, 1);
  // The failure's code is printed on one line and nothing else goes to standard error.
  EXPECT_EQ(run.err, "Upload error: 403\n");
  // The final line is printed even when the run fails.
  EXPECT_EQ(Lines(run.out).back(), "Upload completed!");
  // The pass that found the error waits too, and is the last one.
  ASSERT_FALSE(waits_.empty());
  EXPECT_EQ(waits_.back().errSoFar, "Upload error: 403\n");
  for (std::size_t i = 0; i + 1 < waits_.size(); ++i) {
    EXPECT_EQ(waits_[i].errSoFar, "") << "wait " << i;
  }
  EXPECT_EQ(store_->saved.count(ids[50]), 0u);
  // Shutdown came only after every running save had returned, as in a clean run.
  EXPECT_EQ(store_->inFlightAtShutdown, 0);
  EXPECT_EQ(store_->events,
            (std::vector<std::string>{"Initialize", "Shutdown", "Delete"}));
}

TEST_F(UploadRunTest, UnreadableCellsAreReportedAndFailTheRun) {
  // Cells 1..6 in the data file; the index points cells 3 and 5 at records
  // holding other ids, and cell 4 has an empty payload.
  std::string data;
  std::vector<cell_fixtures::IndexRecord> index;
  for (uint64_t id = 1; id <= 6; ++id) {
    const std::string payload = id == 4 ? "" : "cell" + std::to_string(id);
    // Cells 3 and 5 get a stored id 100 higher, e.g. 103, so the id in the record does not match
    // the index.
    const uint64_t stored = (id == 3 || id == 5) ? id + 100 : id;
    // The record length counts the 8-byte little-endian id that precedes each payload.
    index.push_back({id, static_cast<int64_t>(data.size()), payload.size() + 8});
    data += Le64(stored) + payload;
  }
  WriteBytes(DbFolder() + "/data.zorv", data);
  WriteBytes(DbFolder() + "/index.zorv", IndexBytes(index));

  const RunOutput run = Run("0", "1");
  EXPECT_EQ(run.status, 1);
  // Cells 3 and 5 are unreadable. Cell 4 is skipped for its empty payload without counting as
  // unreadable, so the message counts 2 and names 3 first.
  EXPECT_EQ(SavedIds(), (std::vector<uint64_t>{1, 2, 6}));
  EXPECT_EQ(run.err, "Cells that could not be read from the database: 2 (first cell id 3)\n");
  EXPECT_EQ(Lines(run.out).back(), "Upload completed!");
}

TEST_F(UploadRunTest, EmptyPayloadsAloneDoNotFailTheRun) {
  WriteDatabase(DbFolder(), {{1, ""}, {2, "two"}, {3, ""}});
  const RunOutput run = Run("0", "1");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // Empty payloads are skipped without a message, and the status stays 0.
  EXPECT_EQ(SavedIds(), (std::vector<uint64_t>{2}));
}

TEST_F(UploadRunTest, FailureToInitializeIsOneLineAndStatus1) {
  WriteCells(5);
  // The fake's Initialize throws, and its message is shown after the run's failure prefix.
  store_->throwOnInitialize = true;
  const RunOutput run = Run("0", "1");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Upload run failed: no store today\n");
  EXPECT_TRUE(store_->saveOrder.empty());
  // Not initialised, so not shut down; deleted all the same.
  EXPECT_EQ(store_->events, (std::vector<std::string>{"Initialize", "Delete"}));
  EXPECT_EQ(Lines(run.out).size(), 1u);  // the banner only
}

TEST_F(UploadRunTest, FailureToCreateProviderIsOneLineAndStatus1) {
  WriteCells(5);
  std::vector<std::string> args = {"Quindle", ConfigPath(), "0", "1"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(&arg[0]);
  std::ostringstream out;
  std::ostringstream err;
  UploadRunOptions options;
  options.out = &out;
  options.err = &err;
  // A factory that throws ends the run before any provider exists; argc 4 matches the size of
  // args.
  const int status = RunUpload(
      4, argv.data(),
      [](StoreKind, const std::vector<std::string>&) -> std::unique_ptr<IStorageProvider> {
        throw std::invalid_argument("bad settings");
      },
      options);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.str(), "Upload run failed: bad settings\n");
}

// The text of an exception that ends the run (a provider's, a store
// layer's) is shown with its control characters escaped, on one line;
// backslashes of Windows paths and UTF-8 are shown as they are.
TEST_F(UploadRunTest, ExceptionTextsAreShownEscapedOnOneLine) {
  WriteCells(5);
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"a title sequence and a clear-screen", "raw\x1b]0;PWNED\x07\x1b[2J", "raw\\x1B]0;PWNED\\x07\\x1B[2J"},
      {"a forged second line", "409 Conflict (Bad\n[ERROR] forged)", "409 Conflict (Bad\\n[ERROR] forged)"},
      {"CR, tab, DEL and the C1 CSI", "a\rb\tc\x7f\xC2\x9B", "a\\rb\\tc\\x7F\\u009B"},
      {"a Windows path in UTF-8", "cannot open 'C:\\cells\\caf\xC3\xA9'", "cannot open 'C:\\cells\\caf\xC3\xA9'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"Quindle", ConfigPath(), "0", "1"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(&arg[0]);
    std::ostringstream out;
    std::ostringstream err;
    UploadRunOptions options;
    options.out = &out;
    options.err = &err;
    const std::string text = c.text;
    const int status = RunUpload(
        4, argv.data(),
        [&text](StoreKind, const std::vector<std::string>&) -> std::unique_ptr<IStorageProvider> {
          throw std::runtime_error(text);
        },
        options);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.str(), "Upload run failed: " + c.shown + "\n");
  }
}

TEST(BuildDateTest, SingleDigitDayIsNotPadded) {
  EXPECT_EQ(BuildDateFromCompilerDate("Nov 25 2025"), "Nov 25 2025");
  // The compiler's date pads a one-digit day with a blank; the function drops that blank, so the
  // banner shows one space.
  EXPECT_EQ(BuildDateFromCompilerDate("Nov  5 2025"), "Nov 5 2025");
}

}  // namespace
