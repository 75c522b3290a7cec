/*
 * Tests CCellDatabase, which reads a folder's index.zorv into an id-ordered index and serves cell
 * payloads from its data.zorv. Index records are 24 bytes each (id, offset, record size); Open
 * keeps only whole records, lets a later record for an id replace an earlier one, and succeeds
 * even without data.zorv. ReadCell works only after a successful Open: it looks the id up, checks
 * that the stored record begins with that 8-byte id, and copies the payload after it into the
 * caller's buffer, returning a status and updating the size. Each test writes its files into a
 * fresh temporary folder with the cell_fixtures helpers.
 */
#include "tools/cell_uploader/cell_database.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>  // mkfifo
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/support.h"
#include "tools/cell_uploader/tests/cell_fixtures.h"

namespace {

using cell_fixtures::Cell;
using cell_fixtures::IndexBytes;
using cell_fixtures::IndexRecord;
using cell_fixtures::Le64;
using cell_fixtures::PayloadFor;
using cell_fixtures::WriteBytes;
using cell_fixtures::WriteDatabase;

// The largest id, used to show ids are ordered as unsigned values.
constexpr uint64_t kMaxId = std::numeric_limits<uint64_t>::max();

// Collects ids in the order Index() iterates them.
std::vector<uint64_t> WalkIds(const CCellDatabase& db) {
  std::vector<uint64_t> ids;
  for (const auto& cell : db.Index()) ids.push_back(cell.first);
  return ids;
}

// Reads a cell with the given capacity; returns the status, and the payload
// in `payload` after status 0.
int Read(CCellDatabase& db, uint64_t id, uint64_t capacity, uint64_t& size,
         std::string& payload) {
  // One byte beyond capacity so that capacity 0 still gets a non-empty vector; size carries the
  // capacity in and the reported length out.
  std::vector<unsigned char> buffer(static_cast<std::size_t>(capacity) + 1);
  size = capacity;
  const int status = db.ReadCell(id, buffer.data(), size);
  if (status == 0) {
    payload.assign(reinterpret_cast<const char*>(buffer.data()),
                   static_cast<std::size_t>(size));
  }
  return status;
}

class CellDatabaseTest : public ::testing::Test {
 protected:
  std::string Folder() const { return dir_.path(); }
  void WriteIndex(const std::string& bytes) const {
    WriteBytes(Folder() + "/index.zorv", bytes);
  }
  void WriteData(const std::string& bytes) const {
    WriteBytes(Folder() + "/data.zorv", bytes);
  }
  zorv_testing::TempDir dir_;
};

TEST_F(CellDatabaseTest, IndexSizesAndTrailingBytes) {
  // Two 24-byte records make 48 bytes.
  const std::string twoRecords =
      IndexBytes({{1, 0, 8}, {2, 8, 8}});
  struct Case {
    const char* name;
    std::string index;
    std::size_t cells;
  };
  // Only whole 24-byte records count: 23 bytes give none, and anything after the last whole record
  // (2, 8 or 23 bytes) is ignored; Open still returns 0 for an empty index.
  const Case cases[] = {
      {"0 bytes", "", 0},
      {"23 bytes", twoRecords.substr(0, 23), 0},
      {"48 bytes", twoRecords, 2},
      {"50 bytes", twoRecords + "xy", 2},
      {"56 bytes: two records and a lone id", twoRecords + Le64(3), 2},
      {"71 bytes", twoRecords + std::string(23, 'z'), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteIndex(c.index);
    CCellDatabase db;
    EXPECT_EQ(db.Open(Folder().c_str()), 0);
    EXPECT_EQ(db.CellCount(), c.cells);
  }
}

TEST_F(CellDatabaseTest, LaterRecordForAnIdReplacesTheEarlierOne) {
  // Two data records for id 7; zeros pad the first up to offset 100, where the second starts.
  std::string data = Le64(7) + "first";
  data.resize(100, '\0');
  data += Le64(7) + "second";
  WriteData(data);
  // Record size counts the 8-byte id: 8 + 5 for "first", 8 + 6 for "second".
  WriteIndex(IndexBytes({{7, 0, 8 + 5}, {7, 100, 8 + 6}}));

  CCellDatabase db;
  ASSERT_EQ(db.Open(Folder().c_str()), 0);
  ASSERT_EQ(db.CellCount(), 1u);
  // The later index record wins, so the index points at offset 100 and the read returns "second".
  EXPECT_EQ(db.Index().at(7).offset, 100);
  uint64_t size = 0;
  std::string payload;
  EXPECT_EQ(Read(db, 7, 64, size, payload), 0);
  EXPECT_EQ(payload, "second");
}

TEST_F(CellDatabaseTest, WalkIsAscendingByUnsignedId) {
  // 1 << 63 and kMaxId would sort first if ids were compared as signed values.
  WriteIndex(IndexBytes({{9, 0, 8},
                         {kMaxId, 0, 8},
                         {3, 0, 8},
                         {uint64_t{1} << 63, 0, 8},
                         {5, 0, 8}}));
  CCellDatabase db;
  ASSERT_EQ(db.Open(Folder().c_str()), 0);
  EXPECT_EQ(WalkIds(db),
            (std::vector<uint64_t>{3, 5, 9, uint64_t{1} << 63, kMaxId}));
}

// Enough records to span several reads of the index file, in random order
// with repeated ids, checked against a model of the format.
TEST_F(CellDatabaseTest, LargeShuffledIndexMatchesModel) {
  // A fixed seed gives the same records on every run.
  std::mt19937_64 random(20251116);
  std::vector<IndexRecord> records;
  std::map<uint64_t, CellIndexEntry> model;
  for (int i = 0; i < 20000; ++i) {
    const uint64_t id = random() % 15000;  // some ids come twice or more
    const IndexRecord r{id, static_cast<int64_t>(random()), random()};
    records.push_back(r);
    // The model keeps the last record for each id, as the index must.
    model[id] = CellIndexEntry{r.offset, r.recordSize};
  }
  // "partial" adds 7 trailing bytes, less than one record, which Open ignores.
  WriteIndex(IndexBytes(records) + "partial");

  CCellDatabase db;
  ASSERT_EQ(db.Open(Folder().c_str()), 0);
  ASSERT_EQ(db.CellCount(), model.size());
  auto expected = model.begin();
  // Walks index and model in step; both run in ascending id order.
  for (const auto& cell : db.Index()) {
    ASSERT_EQ(cell.first, expected->first);
    ASSERT_EQ(cell.second.offset, expected->second.offset) << cell.first;
    ASSERT_EQ(cell.second.recordSize, expected->second.recordSize) << cell.first;
    ++expected;
  }
}

TEST_F(CellDatabaseTest, ReadCellStatusesAndSizes) {
  // data.zorv: cell 1 ("hello") at 0, cell 2 (empty) at 13, a record
  // claiming id 99 at 21, cell 4 (1000 bytes) at 29.
  const std::string big = PayloadFor(4, 1000);
  // Offsets follow from the lengths: 8 + 5 = 13 for cell 2, 13 + 8 = 21 for the id-99 record, 21 +
  // 8 = 29 for cell 4, whose record is 8 + 1000 = 1008 bytes.
  const std::string data =
      Le64(1) + "hello" + Le64(2) + Le64(99) + Le64(4) + big;
  WriteData(data);
  // end is the data file's length: 13 + 8 + 8 + 8 + 1000 = 1037.
  const int64_t end = static_cast<int64_t>(data.size());
  WriteIndex(IndexBytes({
      {1, 0, 13},
      {2, 13, 8},
      {3, 21, 10},               // the record there holds id 99
      {4, 29, 1008},
      {5, -8, 16},               // negative offset
      {6, end, 8},               // offset at the end: no stored id
      {7, end + 4096, 8},        // offset past the end
      {8, 0, 7},                 // record size too small for the id
      {9, 0, 0},
      {1000, 29, 16},            // stored id 4 differs
      {11, 0, 1 << 20},          // payload runs past the end (needs id 11)
      {12, 0, kMaxId},           // record size near 2^64
      {13, std::numeric_limits<int64_t>::max(), 16},
  }));
  // Cell 11's record must begin with its id for the short-payload case.
  std::string data11 = data;
  // Only the first 8 bytes change, so the record at offset 0 now carries id 11.
  data11.replace(0, 8, Le64(11));

  struct Case {
    uint64_t id;
    uint64_t capacity;
    int status;
    uint64_t size;  // after the call
    std::string payload;
  };
  // Status 0 is a read, 2 an unknown id, 3 a buffer smaller than the payload, 4 a record that
  // cannot be read from the file, 5 a record present but invalid (wrong stored id, too short for
  // the id, or no bytes at the offset). After 3, size holds the payload length, 5 for cell 1 with
  // capacity 4; after any other failure it keeps the capacity.
  const Case cases[] = {
      {1, 5, 0, 5, "hello"},
      {1, 100, 0, 5, "hello"},
      {1, 4, 3, 5, ""},
      {2, 0, 0, 0, ""},
      {2, 16, 0, 0, ""},
      {3, 16, 5, 16, ""},
      {3, 1, 3, 2, ""},  // too small: reported before the stored id is read
      {4, 1000, 0, 1000, big},
      {4, 999, 3, 1000, ""},
      {5, 16, 4, 16, ""},
      {6, 16, 5, 16, ""},
      {7, 16, 5, 16, ""},
      {8, 16, 5, 16, ""},
      {9, 16, 5, 16, ""},
      {1000, 16, 5, 16, ""},
      // Longer than the data file: unreadable, not "too small", so that no
      // caller grows a buffer for it.
      {12, 1 << 20, 4, 1 << 20, ""},
      {11, 16, 4, 16, ""},
      {42, 16, 2, 16, ""},
  };
  CCellDatabase db;
  ASSERT_EQ(db.Open(Folder().c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE("cell " + std::to_string(c.id) + " capacity " +
                 std::to_string(c.capacity));
    uint64_t size = 0;
    std::string payload;
    EXPECT_EQ(Read(db, c.id, c.capacity, size, payload), c.status);
    EXPECT_EQ(size, c.size);
    if (c.status == 0) {
      EXPECT_EQ(payload, c.payload);
    }
  }

  // An offset far past the end fails either at the seek or at the id.
  uint64_t size = 0;
  std::string payload;
  const int farStatus = Read(db, 13, 16, size, payload);
  // For the largest int64 offset either failure is accepted: the seek fails with 4 or no id is
  // found with 5.
  EXPECT_TRUE(farStatus == 4 || farStatus == 5) << farStatus;

  // With id 11 now stored at offset 0, its 1 MiB record still runs past the 1037-byte file; a
  // capacity that fits it gives 4, with size left at 1 << 20.
  WriteData(data11);
  EXPECT_EQ(Read(db, 11, 1 << 20, size, payload), 4);
  EXPECT_EQ(size, uint64_t{1} << 20);
}

TEST_F(CellDatabaseTest, FailedReadLeavesBufferAlone) {
  // The record at 0 stores id 99 but the index calls it 3, so the read fails with 5.
  WriteData(Le64(99) + "payload");
  WriteIndex(IndexBytes({{3, 0, 15}}));
  CCellDatabase db;
  ASSERT_EQ(db.Open(Folder().c_str()), 0);
  std::vector<unsigned char> buffer(32, 0xEE);
  uint64_t size = buffer.size();
  EXPECT_EQ(db.ReadCell(3, buffer.data(), size), 5);
  // Both size and every buffer byte stay as they were before the call.
  EXPECT_EQ(size, 32u);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(),
                          [](unsigned char b) { return b == 0xEE; }));
}

TEST_F(CellDatabaseTest, MissingDataFile) {
  // Only the index is written; Open succeeds without data.zorv, and every read reports 4.
  WriteIndex(IndexBytes({{1, 0, 1008}, {2, 1008, 16}, {3, 1024, 8}}));
  CCellDatabase db;
  ASSERT_EQ(db.Open(Folder().c_str()), 0);
  EXPECT_EQ(db.CellCount(), 3u);
  for (uint64_t id : {1, 2, 3}) {
    uint64_t size = 0;
    std::string payload;
    EXPECT_EQ(Read(db, id, 1000, size, payload), 4) << id;
  }
  // Also with a buffer too small for the payload.
  uint64_t size = 0;
  std::string payload;
  // 4 is reported before 3: the too-small buffer goes unmentioned, and size keeps the capacity.
  EXPECT_EQ(Read(db, 1, 999, size, payload), 4);
  EXPECT_EQ(size, 999u);
}

#ifndef _WIN32
// Only regular files are read: a pipe would block the reader.
TEST_F(CellDatabaseTest, FilesThatAreNotRegularFiles) {
  namespace fs = std::filesystem;
  // A directory named index.zorv is not a regular file, so Open fails with 1.
  fs::create_directories(Folder() + "/dir/index.zorv");
  CCellDatabase folderIndex;
  EXPECT_EQ(folderIndex.Open((Folder() + "/dir").c_str()), 1);

  WriteIndex(IndexBytes({{1, 0, 9}}));
  // A FIFO as data.zorv: Open still succeeds, but the read is refused with 4 instead of blocking.
  ASSERT_EQ(mkfifo((Folder() + "/data.zorv").c_str(), 0600), 0);
  CCellDatabase pipeData;
  ASSERT_EQ(pipeData.Open(Folder().c_str()), 0);
  uint64_t size = 0;
  std::string payload;
  EXPECT_EQ(Read(pipeData, 1, 16, size, payload), 4);

  fs::remove(Folder() + "/index.zorv");
  // A FIFO as index.zorv makes Open fail with 1.
  ASSERT_EQ(mkfifo((Folder() + "/index.zorv").c_str(), 0600), 0);
  CCellDatabase pipeIndex;
  EXPECT_EQ(pipeIndex.Open(Folder().c_str()), 1);
}
#endif

TEST_F(CellDatabaseTest, NotOpenedBeforeOpenAfterFailedOpenAndAfterClose) {
  WriteDatabase(Folder(), {{1, "a"}});
  std::vector<unsigned char> buffer(8);
  uint64_t size = buffer.size();

  CCellDatabase fresh;
  EXPECT_EQ(fresh.ReadCell(1, buffer.data(), size), 1);

  CCellDatabase failed;
  // A missing folder fails Open with 1 and leaves no index behind.
  EXPECT_EQ(failed.Open((Folder() + "/missing").c_str()), 1);
  EXPECT_EQ(failed.CellCount(), 0u);
  EXPECT_EQ(failed.ReadCell(1, buffer.data(), size), 1);

  CCellDatabase closed;
  ASSERT_EQ(closed.Open(Folder().c_str()), 0);
  ASSERT_EQ(closed.ReadCell(1, buffer.data(), size), 0);
  closed.Close();
  // Reset, since the successful read above set size to the payload length 1.
  size = buffer.size();
  EXPECT_EQ(closed.ReadCell(1, buffer.data(), size), 1);
  EXPECT_EQ(size, buffer.size());
  // Close stops reads but leaves the index in place.
  EXPECT_EQ(closed.CellCount(), 1u);  // the index stays
}

TEST_F(CellDatabaseTest, FolderTextIsConcatenatedAsIs) {
  namespace fs = std::filesystem;
  // A trailing separator gets a second one; a backslash is part of the name.
  const std::string slash = Folder() + "/";
  const std::string backslash = Folder() + "/db\\";
  fs::create_directories(backslash);
  WriteDatabase(Folder(), {{1, "plain"}});
  WriteDatabase(backslash, {{2, "backslash"}});

  // Each folder text is used as typed: the trailing-slash form opens the same files through a
  // doubled separator, while the backslash form names its own directory holding cell 2.
  for (const std::string& folder : {Folder(), slash, backslash}) {
    SCOPED_TRACE(folder);
    CCellDatabase db;
    ASSERT_EQ(db.Open(folder.c_str()), 0);
    ASSERT_EQ(db.CellCount(), 1u);
    const uint64_t id = db.Index().begin()->first;
    EXPECT_EQ(id, folder == backslash ? 2u : 1u);
    uint64_t size = 0;
    std::string payload;
    EXPECT_EQ(Read(db, id, 64, size, payload), 0);
  }
}

// The data-file path field holds 1023 characters: folder + "/data.zorv".
TEST_F(CellDatabaseTest, DataPathLongerThanTheFieldIsRefused) {
  namespace fs = std::filesystem;
  // Builds a folder path of exactly length characters from 200-character components plus one final
  // padding component, then writes a one-cell database in it.
  auto folderOfLength = [&](std::size_t length) {
    std::string folder = Folder();
    while (folder.size() + 201 < length) folder += "/" + std::string(200, 'd');
    folder += "/" + std::string(length - folder.size() - 1, 'e');
    EXPECT_EQ(folder.size(), length);
    fs::create_directories(folder);
    WriteDatabase(folder, {{1, "x"}});
    return folder;
  };
  // 1013 + 10 characters of "/data.zorv" = 1023, which just fits; 1014 + 10 = 1024 does not, so
  // that Open fails with 1 and indexes nothing.
  const std::string fits = folderOfLength(1023 - 10);
  const std::string tooLong = folderOfLength(1024 - 10);

  CCellDatabase ok;
  EXPECT_EQ(ok.Open(fits.c_str()), 0);
  uint64_t size = 0;
  std::string payload;
  EXPECT_EQ(Read(ok, 1, 8, size, payload), 0);
  EXPECT_EQ(payload, "x");

  CCellDatabase refused;
  EXPECT_EQ(refused.Open(tooLong.c_str()), 1);
  EXPECT_EQ(refused.CellCount(), 0u);
  EXPECT_EQ(Read(refused, 1, 8, size, payload), 1);
}

TEST_F(CellDatabaseTest, ConcurrentReadsReturnEachCellsBytes) {
  std::vector<Cell> cells;
  for (uint64_t id = 0; id < 400; ++id) {
    // 400 cells with ids 1, 4, 7 and so on, payload lengths (i * 37) % 5000 for index i, all below
    // 5000 so one 5000-byte buffer holds any of them.
    cells.push_back({id * 3 + 1, PayloadFor(id, (id * 37) % 5000)});
  }
  WriteDatabase(Folder(), cells);
  CCellDatabase db;
  ASSERT_EQ(db.Open(Folder().c_str()), 0);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // 20 threads read every cell from one shared database, each in its own order with its own
  // buffer; mismatches are counted atomically and must stay 0.
  for (int t = 0; t < 20; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::size_t> order(cells.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      // Seeding with the thread number gives each thread a different but repeatable order.
      std::shuffle(order.begin(), order.end(), std::mt19937(t));
      std::vector<unsigned char> buffer(5000);
      for (std::size_t i : order) {
        uint64_t size = buffer.size();
        const int status = db.ReadCell(cells[i].id, buffer.data(), size);
        if (status != 0 || size != cells[i].payload.size() ||
            std::string(reinterpret_cast<const char*>(buffer.data()),
                        static_cast<std::size_t>(size)) != cells[i].payload) {
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
