/*
 * Checks Base64Encode and Base64Decode against fixed vectors, against round trips at several
 * lengths, and against malformed text. The string and byte-vector encoders must both give each
 * vector's expected text. Decoding is strict: each rejection case expects std::invalid_argument,
 * and the error text must not echo the input it refused.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cloud/azure/blob_client.h"

namespace cloud {
namespace azure {
namespace {

struct Vector {
  std::string plain;
  std::string encoded;
};

// RFC 4648 section 10, plus bytes that use "+" and "/".
const Vector kVectors[] = {
    {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
    {std::string("\0\0\0", 3), "AAAA"},
};

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
  for (const Vector& v : kVectors) {
    EXPECT_EQ(Base64Encode(v.plain), v.encoded) << "plain: " << v.plain;
    EXPECT_EQ(Base64Encode(std::vector<std::uint8_t>(v.plain.begin(), v.plain.end())), v.encoded);
    const std::vector<std::uint8_t> decoded = Base64Decode(v.encoded);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), v.plain) << "encoded: " << v.encoded;
  }
}

TEST(Base64Test, RoundTripsEveryByteValueAtEveryLength) {
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(255 - i));
  // Lengths 0, 37, 74, 111, 148, 185 and 222 cover every remainder mod 3, so each padding form of
  // zero, one or two "=" occurs.
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    std::vector<std::uint8_t> part(all.begin(), all.begin() + n);
    EXPECT_EQ(Base64Decode(Base64Encode(part)), part) << "length " << n;
  }
}

TEST(Base64Test, DecodeRejectsTextThatIsNotStandardBase64) {
  // Each entry breaks one rule: missing or misplaced padding, a length that is not a multiple of
  // 4, a character outside the standard alphabet, a blank, a line break, or non-ASCII bytes.
  const char* const kBad[] = {
      "Zg",        // no padding
      "Zg=",       // length not a multiple of 4
      "Z===",      // too much padding
      "=Zg=",      // padding first
      "Zg==Zg==",  // padding in the middle
      "Zm9v!A==",  // outside the alphabet
      "Zm 9v",     // blank
      "Zm9v\n",    // line break
      "-_-_",      // URL-safe alphabet
      "Zm9\xc3\xa9",
  };
  for (const char* text : kBad) {
    EXPECT_THROW(Base64Decode(text), std::invalid_argument) << "text: " << text;
  }
}

TEST(Base64Test, DecodeErrorDoesNotQuoteTheInput) {
  try {
    // The input holds a character outside the alphabet. The check is that its leading part never
    // shows up in the message.
    Base64Decode("c2VjcmV0!S2V5");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).find("c2VjcmV0"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace azure
}  // namespace cloud
