/*
 * Tests the upload thread body against a fake provider and a cell database written into a
 * temporary directory, running it either on the test's own thread or on real threads. Each fixture
 * resets the process-wide queue and counter, since both outlive every test. A test then opens a
 * database, queues ids, runs the worker and checks three things: the fake store's saves, the
 * processed count, and the worker record's buffer, error and unreadable-cell fields.
 */
#include "tools/cell_uploader/upload_worker.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/support.h"
#include "tools/cell_uploader/tests/cell_fixtures.h"
#include "tools/cell_uploader/tests/fake_provider.h"

namespace {

using cell_fixtures::Cell;
using cell_fixtures::IndexBytes;
using cell_fixtures::Le64;
using cell_fixtures::PayloadFor;
using cell_fixtures::WriteBytes;
using cell_fixtures::WriteDatabase;

class UploadWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Swapping with an empty queue clears whatever an earlier test left in the shared queue.
    std::queue<uint64_t>().swap(g_cellQueue);
    g_processedCells.store(0);
    store_->initialized = true;
  }

  void OpenDatabase(const std::vector<Cell>& cells) {
    WriteDatabase(dir_.path(), cells);
    ASSERT_EQ(db_.Open(dir_.path().c_str()), 0);
  }
  void Queue(const std::vector<uint64_t>& ids) {
    for (uint64_t id : ids) g_cellQueue.push(id);
  }
  std::vector<uint64_t> Remaining() {
    std::vector<uint64_t> ids;
    // Iterating over a copy reads the ids left behind without draining the shared queue; it is
    // only called after every worker has returned.
    for (auto copy = g_cellQueue; !copy.empty(); copy.pop()) {
      ids.push_back(copy.front());
    }
    return ids;
  }
  // Runs one upload thread on the test's thread until it ends.
  void RunWorker() { UploadWorkerThread(worker_.get()); }

  zorv_testing::TempDir dir_;
  CCellDatabase db_;
  std::shared_ptr<FakeStore> store_ = std::make_shared<FakeStore>();
  FakeProvider provider_{store_};
  // The worker keeps raw pointers to provider_ and db_, which are declared before it; db_ is
  // opened later by each test, before any worker runs.
  std::unique_ptr<CUploadWorker> worker_ = MakeUploadWorker(&provider_, &db_);
};

TEST_F(UploadWorkerTest, UploadsAndCountsEveryCellInQueueOrder) {
  OpenDatabase({{5, "five"}, {1, "one"}, {3, "three"}});
  Queue({1, 3, 5});
  RunWorker();
  EXPECT_EQ(store_->saveOrder, (std::vector<uint64_t>{1, 3, 5}));
  EXPECT_EQ(store_->saved.at(3), "three");
  EXPECT_EQ(g_processedCells.load(), 3);
  EXPECT_EQ(worker_->errorCode.load(), 0);
  EXPECT_EQ(worker_->unreadableCells, 0u);
}

TEST_F(UploadWorkerTest, BufferGrowsOnceToPayloadPlus1024AndStays) {
  const std::string exact = PayloadFor(1, 1048576);
  const std::string larger = PayloadFor(2, 1048577);
  const std::string fitsGrown = PayloadFor(3, 1049000);
  OpenDatabase({{1, exact}, {2, larger}, {3, fitsGrown}});
  // A new record starts with kInitialCellBufferSize bytes.
  EXPECT_EQ(worker_->bufferCapacity, 1048576u);

  Queue({1});
  RunWorker();
  // A payload of exactly 1048576 bytes fits the initial buffer, so it does not grow.
  EXPECT_EQ(worker_->bufferCapacity, 1048576u);

  // The old buffer is released before the new one is made, so the new one
  // may well lie at the same address: only the capacity tells.
  Queue({2});
  RunWorker();
  // One byte over triggers growth to payload plus kCellBufferSlack: 1048577 + 1024 = 1049601.
  EXPECT_EQ(worker_->bufferCapacity, 1049601u);
  const unsigned char* grown = worker_->buffer.get();

  Queue({3});
  RunWorker();
  EXPECT_EQ(worker_->bufferCapacity, 1049601u);
  // 1049000 is below 1049601, so the grown buffer is reused without a new allocation.
  EXPECT_EQ(worker_->buffer.get(), grown);

  EXPECT_EQ(store_->saved.at(1), exact);
  EXPECT_EQ(store_->saved.at(2), larger);
  EXPECT_EQ(store_->saved.at(3), fitsGrown);
  EXPECT_EQ(g_processedCells.load(), 3);
}

// A damaged index may claim any record size: a cell that the data file
// cannot hold is skipped as unreadable, and no buffer is grown for it.
TEST_F(UploadWorkerTest, RecordLargerThanTheDataFileGrowsNoBuffer) {
  const std::string big = PayloadFor(3, 1048577);
  // Each record is an 8-byte id followed by its payload; cell 1's record is 9 bytes, so cell 3's
  // starts at offset 9.
  WriteBytes(dir_.path() + "/data.zorv", Le64(1) + "a" + Le64(3) + big);
  WriteBytes(dir_.path() + "/index.zorv",
             IndexBytes({{1, 0, std::numeric_limits<uint64_t>::max()},
                         {2, 0, uint64_t{1} << 40},
                         {3, 9, 8 + big.size()}}));
  ASSERT_EQ(db_.Open(dir_.path().c_str()), 0);
  Queue({1, 2});
  RunWorker();
  EXPECT_EQ(worker_->errorCode.load(), 0);
  // Both skipped cells still count as processed.
  EXPECT_EQ(g_processedCells.load(), 2);
  EXPECT_TRUE(store_->saveOrder.empty());
  EXPECT_EQ(worker_->unreadableCells, 2u);
  EXPECT_EQ(worker_->bufferCapacity, 1048576u);

  // A record that is there whole still grows the buffer.
  Queue({3});
  RunWorker();
  // 1048577 + 1024, the same growth rule as above.
  EXPECT_EQ(worker_->bufferCapacity, big.size() + 1024);
  EXPECT_EQ(store_->saved.at(3), big);
}

TEST_F(UploadWorkerTest, EmptyPayloadIsCountedNotSaved) {
  // Cell 1 reads with size 0, so SaveCell is never called for it.
  OpenDatabase({{1, ""}, {2, "x"}});
  Queue({1, 2});
  RunWorker();
  EXPECT_EQ(store_->saveOrder, (std::vector<uint64_t>{2}));
  EXPECT_EQ(g_processedCells.load(), 2);
  EXPECT_EQ(worker_->unreadableCells, 0u);
}

TEST_F(UploadWorkerTest, UnreadableCellsAreSkippedCountedAndNoted) {
  // Cell 8 lists a record holding id 99; 42 is not in the index; 6 has a
  // record too small for its id.
  std::string data = Le64(4) + "four" + Le64(99) + "xx" + Le64(2) + "two";
  WriteBytes(dir_.path() + "/data.zorv", data);
  WriteBytes(dir_.path() + "/index.zorv",
             IndexBytes({{4, 0, 12}, {8, 12, 10}, {2, 22, 11}, {6, 0, 5}}));
  ASSERT_EQ(db_.Open(dir_.path().c_str()), 0);
  Queue({42, 2, 8, 4, 6});
  RunWorker();
  EXPECT_EQ(store_->saveOrder, (std::vector<uint64_t>{2, 4}));
  EXPECT_EQ(g_processedCells.load(), 5);
  EXPECT_EQ(worker_->errorCode.load(), 0);
  EXPECT_EQ(worker_->unreadableCells, 3u);
  // Of the skipped ids 42, 8 and 6, the lowest is 6.
  EXPECT_EQ(worker_->firstUnreadableCell, 6u);
}

TEST_F(UploadWorkerTest, SaveFailureEndsThreadWithItsCodeUncounted) {
  OpenDatabase({{1, "a"}, {2, "b"}, {3, "c"}});
  store_->failWith[2] = 403;
  Queue({1, 2, 3});
  RunWorker();
  EXPECT_EQ(worker_->errorCode.load(), 403);
  // Cell 1 is counted when the thread takes cell 2; cell 2 fails before the thread returns to the
  // queue, so it is never counted.
  EXPECT_EQ(g_processedCells.load(), 1);
  EXPECT_EQ(store_->saveOrder, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(Remaining(), (std::vector<uint64_t>{3}));
}

TEST_F(UploadWorkerTest, ExceptionFromSaveBecomesMinusOne) {
  OpenDatabase({{1, "a"}, {2, "b"}});
  store_->throwOn.insert(1);
  Queue({1, 2});
  RunWorker();
  EXPECT_EQ(worker_->errorCode.load(), -1);
  // The exception leaves cell 1 in hand and uncounted, so the count stays 0.
  EXPECT_EQ(g_processedCells.load(), 0);
  EXPECT_EQ(Remaining(), (std::vector<uint64_t>{2}));
}

TEST_F(UploadWorkerTest, StopFlagEndsThreadBeforeTakingACell) {
  OpenDatabase({{1, "a"}});
  Queue({1});
  // The flag is checked under the queue lock before any pop, so cell 1 stays queued.
  worker_->stop.store(true);
  RunWorker();
  EXPECT_TRUE(store_->saveOrder.empty());
  EXPECT_EQ(Remaining(), (std::vector<uint64_t>{1}));
  EXPECT_EQ(g_processedCells.load(), 0);
}

TEST_F(UploadWorkerTest, StopDuringSaveFinishesTheUploadUncounted) {
  OpenDatabase({{1, "a"}, {2, "b"}});
  Queue({1, 2});
  store_->holdSaves = true;
  std::thread thread(UploadWorkerThread, worker_.get());
  // This blocks until one save is held inside the fake store, so the stop flag is set mid-upload.
  store_->WaitForHeldSaves(1);
  worker_->stop.store(true);
  store_->ReleaseSaves();
  thread.join();
  EXPECT_EQ(store_->saved.count(1), 1u);
  EXPECT_EQ(g_processedCells.load(), 0);
  // The check after the save sees the flag, so cell 2 is never taken.
  EXPECT_EQ(Remaining(), (std::vector<uint64_t>{2}));
}

TEST_F(UploadWorkerTest, EmptyQueueEndsAtOnce) {
  OpenDatabase({{1, "a"}});
  RunWorker();
  EXPECT_TRUE(store_->saveOrder.empty());
  EXPECT_EQ(g_processedCells.load(), 0);
  EXPECT_EQ(worker_->errorCode.load(), 0);
}

TEST_F(UploadWorkerTest, TwentyThreadsUploadEachCellOnce) {
  std::vector<Cell> cells;
  std::vector<uint64_t> ids;
  for (uint64_t id = 0; id < 1000; ++id) {
    // Payload length is id % 300, so ids 0, 300, 600 and 900 have empty payloads.
    cells.push_back({id, PayloadFor(id, static_cast<std::size_t>(id % 300))});
    ids.push_back(id);
  }
  OpenDatabase(cells);
  Queue(ids);
  std::vector<std::unique_ptr<CUploadWorker>> workers;
  std::vector<std::thread> threads;
  // All twenty workers share the one queue; popping under g_queueMutex hands each id to exactly
  // one thread.
  for (int i = 0; i < 20; ++i) {
    workers.push_back(MakeUploadWorker(&provider_, &db_));
    threads.emplace_back(UploadWorkerThread, workers.back().get());
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(g_processedCells.load(), 1000);
  EXPECT_EQ(store_->saveOrder.size(), 996u);  // 0, 300, 600 and 900 are empty
  EXPECT_EQ(store_->saved.size(), 996u);
  for (const Cell& cell : cells) {
    if (cell.payload.empty()) continue;
    ASSERT_EQ(store_->saved.at(cell.id), cell.payload) << cell.id;
  }
}

}  // namespace
