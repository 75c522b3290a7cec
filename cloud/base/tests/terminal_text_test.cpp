// The one escaping of control characters, in both of its backslash forms:
// what a terminal or a log line receives of a store's text or a file name.
#include <gtest/gtest.h>

#include <string>

#include "cloud/base/terminal_text.h"

namespace cloud {
namespace base {
namespace {

// Each text is checked in both backslash forms; only the Windows path differs between them, since
// nothing else holds a backslash.
TEST(TerminalTextTest, ControlCharactersBecomeVisible) {
  struct Case {
    const char* name;
    std::string text;
    std::string kept;     // Backslash::kKept
    std::string doubled;  // Backslash::kDoubled
  } cases[] = {
      {"plain text", "Uploaded: r@a", "Uploaded: r@a", "Uploaded: r@a"},
      {"a title sequence ended by BEL", "escdl/\x1b]0;PWNED\x07title", "escdl/\\x1B]0;PWNED\\x07title",
       "escdl/\\x1B]0;PWNED\\x07title"},
      {"a line feed cannot start a line", "<Code>\n</Code>", "<Code>\\n</Code>", "<Code>\\n</Code>"},
      {"carriage return and tab", "a\rb\tc", "a\\rb\\tc", "a\\rb\\tc"},
      {"NUL, the other C0 ends and DEL", std::string("\x00\x01\x1f\x7f", 4), "\\x00\\x01\\x1F\\x7F",
       "\\x00\\x01\\x1F\\x7F"},
      {"a Windows path", "C:\\data\\cells", "C:\\data\\cells", "C:\\\\data\\\\cells"},
      {"C1 controls in UTF-8", "a\xC2\x80" "b\xC2\x85" "c\xC2\x9B" "d\xC2\x9F", "a\\u0080b\\u0085c\\u009Bd\\u009F",
       "a\\u0080b\\u0085c\\u009Bd\\u009F"},
      {"UTF-8 beyond the C1 range is kept", "caf\xC3\xA9 \xC2\xA0 \xE2\x80\xA8 \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xC2\xA0 \xE2\x80\xA8 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xC2\xA0 \xE2\x80\xA8 \xF0\x9F\x98\x80"},
      {"bytes that are not UTF-8 are kept", "a\x9B" "b\xFF\xC2", "a\x9B" "b\xFF\xC2", "a\x9B" "b\xFF\xC2"},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeControlCharacters(c.text, Backslash::kKept), c.kept);
    EXPECT_EQ(EscapeControlCharacters(c.text, Backslash::kDoubled), c.doubled);
  }
}

TEST(TerminalTextTest, NoByteOfEveryValueLeavesAControlCharacter) {
  std::string all;
  // This builds 512 bytes: each value 0 to 255 appears, each value 1 to 255 also follows a 0xC2,
  // and the text ends in a lone 0xC2.
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<char>(b));
    all.push_back(static_cast<char>(0xC2));  // also every C2 xx pair
  }
  for (Backslash backslash : {Backslash::kKept, Backslash::kDoubled}) {
    const std::string out = EscapeControlCharacters(all, backslash);
    // The output must hold no C0 byte or DEL, and no 0xC2 before 0x80 to 0x9F; ASSERT stops at the
    // first offending byte and reports its value and position.
    for (std::size_t i = 0; i < out.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(out[i]);
      ASSERT_FALSE(c < 0x20 || c == 0x7F) << "byte " << static_cast<int>(c) << " at " << i;
      if (c == 0xC2 && i + 1 < out.size()) {
        const unsigned char next = static_cast<unsigned char>(out[i + 1]);
        ASSERT_FALSE(next >= 0x80 && next <= 0x9F) << "C1 at " << i;
      }
    }
  }
}

}  // namespace
}  // namespace base
}  // namespace cloud
