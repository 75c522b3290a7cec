/*
 * Checks the key builders that providers share. CellObjectName joins organization, project,
 * instance, dbName and the cell id with '@', appends ".cell", and sets no length limit.
 * FormatCellKey writes that key into a kCellKeyBufferSize array and reports whether it fit. The
 * loop tries totals around 259 characters and checks the written text, the emptied buffer on
 * refusal, and the untouched bytes after the buffer.
 */
#include "tools/cell_uploader/storage_provider.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

struct NameCase {
  const char* organization;
  const char* project;
  const char* instance;
  const char* dbName;
  uint64_t cellId;
  const char* expected;
};

TEST(CellObjectNameTest, Table) {
  const NameCase cases[] = {
      {"acme", "p1", "i1", "main", 42, "acme@p1@i1@main@42.cell"},
      {"acme", "p1", "i1", "main", 0, "acme@p1@i1@main@0.cell"},
      {"acme", "p1", "i1", "main", uint64_t{1} << 63,
       "acme@p1@i1@main@-9223372036854775808.cell"},
      {"acme", "p1", "i1", "main", std::numeric_limits<uint64_t>::max(),
       "acme@p1@i1@main@-1.cell"},
      {"acme", "p1", "i1", "main", (uint64_t{1} << 63) - 1,
       "acme@p1@i1@main@9223372036854775807.cell"},
      {"acme", "p1", "", "main", 7, "acme@p1@@main@7.cell"},
      {"", "", "", "", 7, "@@@@7.cell"},
      // A new dbName (as SetDbName gives) takes the fourth place.
      {"acme", "p1", "i1", "archive", 42, "acme@p1@i1@archive@42.cell"},
      // Parts are used as they are.
      {"a@b", " p ", "i/1", "m\\n", 1, "a@b@ p @i/1@m\\n@1.cell"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(CellObjectName(c.organization, c.project, c.instance, c.dbName,
                             c.cellId),
              c.expected)
        << c.expected;
  }
  // No length limit of its own.
  const std::string longDb(300, 'd');
  EXPECT_EQ(CellObjectName("acme", "p1", "i1", longDb, 42),
            "acme@p1@i1@" + longDb + "@42.cell");
}

TEST(FormatCellKeyTest, NamesUpTo259CharactersFit) {
  // "o@p@i@" + dbName + "@1.cell" is 13 characters plus the dbName.
  for (std::size_t total : {std::size_t{13}, std::size_t{258}, std::size_t{259},
                            std::size_t{260}, std::size_t{400}}) {
    SCOPED_TRACE(total);
    const std::string dbName(total - 13, 'd');
    char key[kCellKeyBufferSize + 8];
    std::memset(key, 'Z', sizeof key);
    // Views the start of the larger array as the fixed-size array reference FormatCellKey takes,
    // leaving eight 'Z' guard bytes after it; a 259-character key plus its terminator must fit.
    char(&buffer)[kCellKeyBufferSize] =
        *reinterpret_cast<char(*)[kCellKeyBufferSize]>(key);
    const bool fits = FormatCellKey(buffer, "o", "p", "i", dbName, 1);
    EXPECT_EQ(fits, total <= 259);
    if (fits) {
      EXPECT_EQ(std::string(key), "o@p@i@" + dbName + "@1.cell");
    } else {
      // A refused key leaves an empty string, not a partial key.
      EXPECT_EQ(key[0], '\0');
    }
    for (std::size_t i = kCellKeyBufferSize; i < sizeof key; ++i) {
      EXPECT_EQ(key[i], 'Z') << "written past the buffer at " << i;
    }
  }
}

}  // namespace
