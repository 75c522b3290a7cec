/*
 * Checks the Shared Key signing pieces and the chain they form. StringToSign joins the method,
 * fixed standard-header lines, canonicalized x-ms headers and a resource string.
 * CanonicalizedResource builds that resource from account, path and query. SharedKeySignature
 * signs the result with the decoded key. The vector test runs the whole chain against known
 * string-to-sign and signature pairs, the other tests isolate one rule each, and HttpDate formats
 * the x-ms-date value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/azure/blob_client.h"
#include "cloud/azure/shared_key.h"

namespace cloud {
namespace azure {
namespace {

// Decoded once at static initialisation; every signature in the vectors depends on this key.
const std::vector<std::uint8_t> kKey = Base64Decode(
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==");
const char kDate[] = "Mon, 01 Jan 2024 00:00:00 GMT";

// content_length of -1 means the request has no body.
struct Vector {
  const char* what;
  std::string method;
  http::Headers headers;
  std::int64_t content_length;
  std::string path;
  QueryParams query;
  std::string string_to_sign;
  std::string signature;
};

// Requests that Azurite 3.35.0 accepted with these signatures.
TEST(SharedKeyTest, MatchesTheVerifiedVectors) {
  // The expected resource repeats the account because the path passed in already starts with it
  // and CanonicalizedResource prefixes "/" plus the account again. Query names come out sorted
  // (comp, prefix, restype), and the path stays percent-encoded as given.
  const Vector kVectors[] = {
      {"list blobs", "GET",
       {{"x-ms-date", kDate}, {"x-ms-version", "2025-11-05"}},
       -1, "/devstoreaccount1/testc",
       {{"restype", "container"}, {"comp", "list"}, {"prefix", "dir/"}},
       "GET\n\n\n\n\n\n\n\n\n\n\n\nx-ms-date:Mon, 01 Jan 2024 00:00:00 GMT\nx-ms-version:2025-11-05\n"
       "/devstoreaccount1/devstoreaccount1/testc\ncomp:list\nprefix:dir/\nrestype:container",
       "XUScqnnKkD4+Pk5v5mfOcw2Xn0bJsp+pDtbjk+mWWFY="},
      {"put blob", "PUT",
       {{"Content-Type", "text/plain"}, {"x-ms-blob-type", "BlockBlob"}, {"x-ms-date", kDate},
        {"x-ms-version", "2025-11-05"}},
       22, "/devstoreaccount1/testc/dir/a%40b%20c.txt", {},
       "PUT\n\n\n22\n\ntext/plain\n\n\n\n\n\n\nx-ms-blob-type:BlockBlob\nx-ms-date:Mon, 01 Jan 2024 00:00:00 GMT\n"
       "x-ms-version:2025-11-05\n/devstoreaccount1/devstoreaccount1/testc/dir/a%40b%20c.txt",
       "1fpi+Vt9Ze1uOCrKBzZo4yjcIlqta82cDZ+CGEzx85c="},
      {"ranged get", "GET",
       {{"x-ms-version", "2025-11-05"}, {"x-ms-range", "bytes=0-4"}, {"x-ms-date", kDate}},
       -1, "/devstoreaccount1/testc/dir/a%40b%20c.txt", {},
       "GET\n\n\n\n\n\n\n\n\n\n\n\nx-ms-date:Mon, 01 Jan 2024 00:00:00 GMT\nx-ms-range:bytes=0-4\n"
       "x-ms-version:2025-11-05\n/devstoreaccount1/devstoreaccount1/testc/dir/a%40b%20c.txt",
       "14weC67FIPScku/s2m35pkzZ4MBB7dAIeKZjXAMsZ5k="},
  };
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.what);
    const std::string sts =
        StringToSign(v.method, v.headers, v.content_length, CanonicalizedResource("devstoreaccount1", v.path, v.query));
    EXPECT_EQ(sts, v.string_to_sign);
    EXPECT_EQ(SharedKeySignature(kKey, sts), v.signature);
  }
}

TEST(SharedKeyTest, ZeroLengthBodyGivesAnEmptyContentLengthLine) {
  // A length of 0 yields the same empty Content-Length line as the -1 of the GET vectors, leaving
  // twelve newlines after the method.
  const std::string sts = StringToSign("PUT", {{"x-ms-blob-type", "BlockBlob"}}, 0, "/a/c/b");
  EXPECT_EQ(sts, "PUT\n\n\n\n\n\n\n\n\n\n\n\nx-ms-blob-type:BlockBlob\n/a/c/b");
}

TEST(SharedKeyTest, StandardHeadersFillTheirLinesInOrder) {
  // Input order does not matter. The lines are fixed: Content-Encoding, Content-Language,
  // Content-Length, Content-MD5, Content-Type, an empty Date, If-Modified-Since, If-Match,
  // If-None-Match, If-Unmodified-Since, Range. Names match in any case, and Host is not signed.
  const http::Headers headers = {{"Range", "bytes=1-2"},        {"if-match", "\"0x1\""},
                                 {"Content-MD5", "md5"},         {"Content-Encoding", "gzip"},
                                 {"Content-Language", "en"},     {"If-None-Match", "*"},
                                 {"If-Modified-Since", "d1"},    {"If-Unmodified-Since", "d2"},
                                 {"Content-Type", "text/plain"}, {"Host", "not signed"}};
  EXPECT_EQ(StringToSign("GET", headers, 5, "/r"),
            "GET\ngzip\nen\n5\nmd5\ntext/plain\n\nd1\n\"0x1\"\n*\nd2\nbytes=1-2\n/r");
}

TEST(SharedKeyTest, CanonicalizesMsHeaders) {
  // Only x-ms- headers are kept, with names lower-cased and sorted. Values are trimmed and inner
  // whitespace runs collapse to one space; an empty value still gives "name:", and every line ends
  // in a newline.
  const http::Headers headers = {{"X-MS-Version", "2025-07-05"},
                                 {"x-ms-meta-b", "  two   words \t here "},
                                 {"Content-Type", "ignored"},
                                 {"x-ms-meta-a", ""},
                                 {"x-ms-date", kDate}};
  EXPECT_EQ(CanonicalizedHeaders(headers),
            "x-ms-date:Mon, 01 Jan 2024 00:00:00 GMT\nx-ms-meta-a:\nx-ms-meta-b:two words here\n"
            "x-ms-version:2025-07-05\n");
}

TEST(SharedKeyTest, CanonicalizedResourceSortsLowerCasedQueryNames) {
  // Query names are lower-cased and sorted. A repeated name becomes one line with its values
  // sorted and comma-joined (include b, a → a,b), and with no query only "/account/path" remains.
  EXPECT_EQ(CanonicalizedResource("acct", "/c/b", {{"comp", "block"}, {"blockid", "QQ=="}}),
            "/acct/c/b\nblockid:QQ==\ncomp:block");
  EXPECT_EQ(CanonicalizedResource("acct", "/c", {{"Timeout", "20"}, {"include", "b"}, {"include", "a"}}),
            "/acct/c\ninclude:a,b\ntimeout:20");
  EXPECT_EQ(CanonicalizedResource("acct", "/c", {}), "/acct/c");
}

TEST(SharedKeyTest, HttpDateIsRfc1123InGmt) {
  // Epoch seconds are formatted as an RFC 1123 date in GMT; the second case falls on a leap day.
  EXPECT_EQ(HttpDate(1704067200), "Mon, 01 Jan 2024 00:00:00 GMT");
  EXPECT_EQ(HttpDate(951827696), "Tue, 29 Feb 2000 12:34:56 GMT");
}

}  // namespace
}  // namespace azure
}  // namespace cloud
