/*
 * Checks percent-encoding of blob names for URL paths and of values for query strings. It also
 * checks that PercentDecode exactly inverts the path encoding and leaves malformed escapes as they
 * are.
 */
#include <gtest/gtest.h>

#include <string>

#include "cloud/azure/blob_url.h"

namespace cloud {
namespace azure {
namespace {

// One input and its expected encoded form.
struct Case {
  std::string name;
  std::string encoded;
};

// Slashes survive in paths, but a segment that is exactly "." or ".." has its dots escaped; ".c"
// and "..d" stay as written.
TEST(BlobUrlTest, EncodesBlobNamesForThePath) {
  const Case kCases[] = {
      {"plain-name_1.txt~", "plain-name_1.txt~"},
      {"org@proj@ent@a b.txt", "org%40proj%40ent%40a%20b.txt"},
      {"dir/a@b c.txt", "dir/a%40b%20c.txt"},
      {"100%+1", "100%25%2B1"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf%C3%A9%20%E2%82%AC"},
      {"q?x#y&z=1;a,b", "q%3Fx%23y%26z%3D1%3Ba%2Cb"},
      {"back\\slash", "back%5Cslash"},
      {"./a/../b/.c/..d", "%2E/a/%2E%2E/b/.c/..d"},
      {"trailing/", "trailing/"},
      {"/lead", "/lead"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(EncodeBlobPath(c.name), c.encoded) << "name: " << c.name;
    EXPECT_EQ(PercentDecode(c.encoded), c.name) << "name: " << c.name;
  }
}

// Unlike paths, query values escape '/' and the '=' of base64 padding.
TEST(BlobUrlTest, EncodesQueryValuesIncludingSlashAndPadding) {
  const Case kCases[] = {
      {"MDAwMA==", "MDAwMA%3D%3D"},
      {"dir/", "dir%2F"},
      {"a+b c", "a%2Bb%20c"},
      {"x@y", "x%40y"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(EncodeQueryValue(c.name), c.encoded) << "value: " << c.name;
  }
  EXPECT_EQ(BuildQuery({{"comp", "block"}, {"blockid", "QQ=="}}), "comp=block&blockid=QQ%3D%3D");
  EXPECT_EQ(BuildQuery({}), "");
}

// A truncated or non-hex escape is copied unchanged, and lowercase hex digits decode like
// uppercase ones.
TEST(BlobUrlTest, DecodeLeavesBrokenEscapesAlone) {
  EXPECT_EQ(PercentDecode("%"), "%");
  EXPECT_EQ(PercentDecode("a%2"), "a%2");
  EXPECT_EQ(PercentDecode("%zz%41"), "%zzA");
  EXPECT_EQ(PercentDecode("%e2%82%ac"), "\xe2\x82\xac");
}

}  // namespace
}  // namespace azure
}  // namespace cloud
