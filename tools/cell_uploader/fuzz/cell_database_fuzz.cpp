// Fuzzes CCellDatabase::Open and ReadCell over a pair of files made from the
// input, and checks every result against a model computed from the raw bytes.
//
// Input: byte 0 holds flags (bit 0: no data file), bytes 1-2 the length of the
// index file (little-endian, reduced modulo what is left), then the index
// file's bytes, then the data file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tools/cell_uploader/cell_database.h"

namespace {

namespace fs = std::filesystem;

// A folder of this process's own, removed when the process exits normally.
class WorkFolderHolder {
 public:
  WorkFolderHolder() {
    std::random_device random;
    path_ = fs::temp_directory_path() /
            ("cell_database_fuzz_" + std::to_string(random()) +
             std::to_string(random()));
    fs::create_directories(path_);
  }
  ~WorkFolderHolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const fs::path& WorkFolder() {
  static const WorkFolderHolder holder;
  return holder.path();
}

void WriteFile(const fs::path& path, const uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data),
            static_cast<std::streamsize>(size));
}

uint64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

// What ReadCell must answer for one entry and capacity, from the raw bytes.
// Returns the status; for a status that depends on whether the system lets a
// seek go past the end of the file, `alternative` is the other allowed one.
int ExpectedStatus(uint64_t id, const CellIndexEntry& entry, uint64_t capacity,
                   const uint8_t* data, std::size_t dataSize, bool haveData,
                   int& alternative) {
  alternative = -1;
  if (entry.recordSize < 8) return 5;
  const uint64_t needed = entry.recordSize - 8;
  const uint64_t offset = static_cast<uint64_t>(entry.offset);
  if (needed > capacity) {
    // Too small only for a record that the data file holds whole.
    const bool whole = haveData && entry.offset >= 0 && offset <= dataSize &&
                       entry.recordSize <= dataSize - offset;
    return whole ? 3 : 4;
  }
  if (!haveData || entry.offset < 0) return 4;
  if (offset > dataSize || dataSize - offset < 8) {
    alternative = 4;  // a seek far past the end may fail instead
    return 5;
  }
  if (Le64(data + offset) != id) return 5;
  if (dataSize - offset - 8 < needed) return 4;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, std::size_t size) {
  if (size < 3) return 0;
  const bool haveData = (input[0] & 1) == 0;
  const std::size_t rest = size - 3;
  const std::size_t indexSize =
      (static_cast<std::size_t>(input[1]) | (static_cast<std::size_t>(input[2]) << 8)) %
      (rest + 1);
  const uint8_t* index = input + 3;
  const uint8_t* data = index + indexSize;
  const std::size_t dataSize = rest - indexSize;

  const fs::path& folder = WorkFolder();
  WriteFile(folder / "index.zorv", index, indexSize);
  std::error_code ignored;
  fs::remove(folder / "data.zorv", ignored);
  if (haveData) WriteFile(folder / "data.zorv", data, dataSize);

  // The model: whole records only, a later id replaces an earlier one.
  std::map<uint64_t, CellIndexEntry> model;
  for (std::size_t at = 0; at + 24 <= indexSize; at += 24) {
    model[Le64(index + at)] = CellIndexEntry{
        static_cast<int64_t>(Le64(index + at + 8)), Le64(index + at + 16)};
  }

  CCellDatabase db;
  std::vector<unsigned char> probe(16);
  uint64_t probeSize = probe.size();
  Check(db.ReadCell(0, probe.data(), probeSize) == 1, "status 1 before Open");

  Check(db.Open(folder.string().c_str()) == 0, "Open of an existing index");
  Check(db.CellCount() == model.size(), "cell count");
  auto expected = model.begin();
  for (const auto& cell : db.Index()) {
    Check(cell.first == expected->first, "id order");
    Check(cell.second.offset == expected->second.offset, "offset");
    Check(cell.second.recordSize == expected->second.recordSize, "record size");
    ++expected;
  }

  int cells = 0;
  for (const auto& cell : model) {
    if (++cells > 64) break;
    const uint64_t id = cell.first;
    // A first try with a small capacity, then one with what was asked for.
    uint64_t capacity = id % 48;
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::vector<unsigned char> buffer(static_cast<std::size_t>(capacity) + 1);
      unsigned char* const target = buffer.data() + 1;  // guard byte before
      buffer[0] = 0xA5;
      uint64_t inOut = capacity;
      int alternative = -1;
      const int want = ExpectedStatus(id, cell.second, capacity, data, dataSize,
                                      haveData, alternative);
      const int got = db.ReadCell(id, target, inOut);
      Check(got == want || got == alternative, "status");
      Check(buffer[0] == 0xA5, "guard byte");
      if (got == 0) {
        const uint64_t needed = cell.second.recordSize - 8;
        Check(inOut == needed, "size after status 0");
        const std::size_t from = static_cast<std::size_t>(cell.second.offset) + 8;
        Check(needed == 0 || std::memcmp(target, data + from, needed) == 0,
              "payload bytes");
      } else if (got == 3) {
        Check(inOut == cell.second.recordSize - 8, "size after status 3");
      } else {
        Check(inOut == capacity, "size unchanged");
      }
      if (got != 3 || inOut > (1u << 16)) break;
      capacity = inOut;
    }
  }

  uint64_t absent = 0;
  while (model.count(absent) != 0) ++absent;
  probeSize = probe.size();
  Check(db.ReadCell(absent, probe.data(), probeSize) == 2, "status 2");
  Check(probeSize == probe.size(), "size unchanged after status 2");

  db.Close();
  if (!model.empty()) {
    probeSize = probe.size();
    Check(db.ReadCell(model.begin()->first, probe.data(), probeSize) == 1,
          "status 1 after Close");
  }
  return 0;
}
