// Small cell databases written by the tests themselves.
#ifndef TOOLS_CELL_UPLOADER_TESTS_CELL_FIXTURES_H_
#define TOOLS_CELL_UPLOADER_TESTS_CELL_FIXTURES_H_

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace cell_fixtures {

inline std::string Le64(uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  }
  return bytes;
}

// One record of index.zorv, as it stands in the file.
struct IndexRecord {
  uint64_t id;
  int64_t offset;
  uint64_t recordSize;
};

inline std::string IndexBytes(const std::vector<IndexRecord>& records) {
  std::string bytes;
  for (const IndexRecord& r : records) {
    bytes += Le64(r.id) + Le64(static_cast<uint64_t>(r.offset)) +
             Le64(r.recordSize);
  }
  return bytes;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Cell {
  uint64_t id;
  std::string payload;
};

// A consistent database in `folder`: the cell records stored one after the
// other in the order given, and an index listing them in the same order.
inline void WriteDatabase(const std::string& folder,
                          const std::vector<Cell>& cells) {
  std::string data;
  std::vector<IndexRecord> index;
  for (const Cell& cell : cells) {
    index.push_back({cell.id, static_cast<int64_t>(data.size()),
                     cell.payload.size() + 8});
    data += Le64(cell.id) + cell.payload;
  }
  WriteBytes(folder + "/index.zorv", IndexBytes(index));
  WriteBytes(folder + "/data.zorv", data);
}

// A payload of `size` bytes that differs from cell to cell.
inline std::string PayloadFor(uint64_t id, std::size_t size) {
  std::string payload(size, '\0');
  uint64_t state = id * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    payload[i] = static_cast<char>(state & 0xff);
  }
  return payload;
}

}  // namespace cell_fixtures

#endif  // TOOLS_CELL_UPLOADER_TESTS_CELL_FIXTURES_H_
