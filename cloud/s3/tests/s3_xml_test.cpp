// Parsing of ListObjectsV2 results and error bodies, including what s3rver
// and S3 really send, and garbage.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/s3/s3_xml.h"
#include "testing/support.h"

namespace cloud {
namespace s3 {
namespace {

using Keys = std::vector<std::string>;
using Sizes = std::vector<std::int64_t>;

TEST(ListObjectsV2XmlTest, PagesFromS3AndS3rver) {
  struct Case {
    const char* name;
    std::string xml;
    Keys keys;
    Sizes sizes;
    bool truncated;
    std::string token;
  } cases[] = {
      {"S3, truncated, url-encoded keys",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>bkt</Name>"
       "<Prefix>dir%2F</Prefix><MaxKeys>2</MaxKeys><EncodingType>url</EncodingType>"
       "<KeyCount>2</KeyCount><IsTruncated>true</IsTruncated>"
       "<NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>"
       "<Contents><Key>dir/a+b%2Bc%40d%25e</Key><LastModified>2024-01-01T00:00:00.000Z</LastModified>"
       "<ETag>&quot;abc&quot;</ETag><Size>11</Size><StorageClass>STANDARD</StorageClass></Contents>"
       "<Contents><Key>dir/%C3%A9%01x</Key><Size>0</Size></Contents></ListBucketResult>",
       {"dir/a b+c@d%e", "dir/\xC3\xA9\x01x"}, {11, 0}, true,
       "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM="},
      {"s3rver, raw keys in its own namespace, last page",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
       "<ListBucketResult xmlns=\"http://doc.s3.amazonaws.com/2006-03-01/\"><IsTruncated>false"
       "</IsTruncated><Contents><Key>a@b c+d%25 &amp; &lt;x&gt; \xC3\xA9</Key></Contents>"
       "<Contents><Key>plain</Key></Contents><Name>bkt</Name></ListBucketResult>",
       {"a@b c+d%25 & <x> \xC3\xA9", "plain"}, {-1, -1}, false, ""},
      {"raw control bytes, which XML 1.0 cannot carry",
       std::string("<ListBucketResult><Contents><Key>a\x01" "b\rc\td\ne\x1f</Key></Contents>"
                   "</ListBucketResult>"),
       {"a\x01" "b\rc\td\ne\x1f"}, {-1}, false, ""},
      {"control characters as references",
       "<ListBucketResult><Contents><Key>a&#x1;b&#13;c&#9;</Key></Contents></ListBucketResult>",
       {"a\x01" "b\rc\t"}, {-1}, false, ""},
      {"a key of its own in the private-use range is left alone",
       "<ListBucketResult><Contents><Key>\xEE\x80\x81</Key></Contents></ListBucketResult>",
       {"\xEE\x80\x81"}, {-1}, false, ""},
      {"empty bucket", "<ListBucketResult><KeyCount>0</KeyCount></ListBucketResult>", {}, {}, false,
       ""},
      {"sizes: large, missing, and ones that are not byte counts",
       "<ListBucketResult><Contents><Key>big</Key><Size>5368709120</Size></Contents>"
       "<Contents><Key>none</Key></Contents>"
       "<Contents><Key>negative</Key><Size>-1</Size></Contents>"
       "<Contents><Key>word</Key><Size>ten</Size></Contents>"
       "<Contents><Key>spaced</Key><Size> 7</Size></Contents>"
       "<Contents><Key>overflow</Key><Size>99999999999999999999</Size></Contents>"
       "<Contents><Size>3</Size></Contents>"
       "<Contents><Size>4</Size><Key>size first</Key></Contents></ListBucketResult>",
       {"big", "none", "negative", "word", "spaced", "overflow", "size first"},
       {5368709120LL, -1, -1, -1, -1, -1, 4}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListObjectsV2Result result;
    ASSERT_TRUE(ParseListObjectsV2(c.xml, &result));
    EXPECT_EQ(c.keys, result.keys);
    EXPECT_EQ(c.sizes, result.sizes);
    EXPECT_EQ(c.truncated, result.is_truncated);
    EXPECT_EQ(c.token, result.next_continuation_token);
  }
}

TEST(ListObjectsV2XmlTest, GarbageIsRefused) {
  const std::string garbage[] = {
      "",
      "not xml at all",
      "<ListBucketResult><Contents><Key>unclosed",
      "<Error><Code>NoSuchBucket</Code></Error>",
      std::string("\0\0\0\0", 4),
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
      "<Other>&e;</Other>",
      std::string(100000, '<'),
  };
  for (const std::string& xml : garbage) {
    ListObjectsV2Result result;
    EXPECT_FALSE(ParseListObjectsV2(xml, &result)) << xml.substr(0, 80);
  }
}

TEST(ListObjectsV2XmlTest, ExternalEntitiesAreNotLoaded) {
  ListObjectsV2Result result;
  std::string xml =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>"
      "<ListBucketResult><Contents><Key>k&e;</Key></Contents></ListBucketResult>";
  if (ParseListObjectsV2(xml, &result)) {
    ASSERT_EQ(1u, result.keys.size());
    EXPECT_EQ("k", result.keys[0]);
  }
}

// Each body as written with LF, CRLF and CR line ends.
std::vector<std::pair<std::string, std::string>> LineEndTwins(const std::string& lf_body) {
  std::vector<std::pair<std::string, std::string>> twins;
  for (const char* line_end : {"\n", "\r\n", "\r"}) {
    std::string body;
    for (char c : lf_body) {
      if (c == '\n') {
        body += line_end;
      } else {
        body.push_back(c);
      }
    }
    twins.emplace_back(line_end[0] == '\n' ? "LF" : line_end[1] == '\n' ? "CRLF" : "CR", body);
  }
  return twins;
}

TEST(ListObjectsV2XmlTest, LineEndsReadAsXmlSays) {
  // Keys are put in after the line ends are chosen: their bytes stay.
  struct Case {
    const char* name;
    std::string key_xml;  // the Key element's text as written
    std::string key;      // the key it names
  } cases[] = {
      {"a plain key", "dir/a.txt", "dir/a.txt"},
      {"a key with a carriage return inside it", "a\rb", "a\rb"},
      {"a key with CR LF inside it", "a\r\nb", "a\r\nb"},
      {"a key ending in a carriage return", "k\r", "k\r"},
      {"a key that is one carriage return", "\r", "\r"},
      {"a key with other control bytes", "a\x01\x1f\tb\n", "a\x01\x1f\tb\n"},
      {"a key with a CR as a reference", "a&#13;b&#x1;", "a\rb\x01"},
  };
  const std::string lf_body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListBucketResult\n    xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">\n"
      "  <Name>bkt</Name>\n  <Prefix></Prefix>\n  <KeyCount>2</KeyCount>\n"
      "  <IsTruncated>true</IsTruncated>\n"
      "  <NextContinuationToken>tok/en=</NextContinuationToken>\n"
      "  <Contents>\n    <Key>KEY</Key>\n    <Size>11</Size>\n"
      "    <ETag>&quot;e&quot;</ETag>\n  </Contents>\n"
      "  <!-- a comment\n  over two lines -->\n"
      "  <Contents>\n    <Key>second</Key>\n    <Size>0</Size>\n  </Contents>\n"
      "</ListBucketResult>\n";
  for (const Case& c : cases) {
    for (const auto& twin : LineEndTwins(lf_body)) {
      SCOPED_TRACE(std::string(c.name) + ", " + twin.first);
      std::string body = twin.second;
      body.replace(body.find("KEY"), 3, c.key_xml);
      ListObjectsV2Result result;
      std::string why;
      ASSERT_TRUE(ParseListObjectsV2(body, &result, &why)) << why;
      EXPECT_EQ((Keys{c.key, "second"}), result.keys);
      EXPECT_EQ((Sizes{11, 0}), result.sizes);
      EXPECT_TRUE(result.is_truncated);
      EXPECT_EQ("tok/en=", result.next_continuation_token);
    }
  }
}

// Every key reads back exactly, whatever mix the body holds of raw control
// bytes, characters of the private-use range U+E000..U+E020 (which the
// parser carries control bytes in) written raw, as references or in CDATA,
// and carriage returns. Each key stands between a key of a raw control byte
// and a key of a raw U+E001, in bodies with LF, CRLF and CR line ends.
TEST(ListObjectsV2XmlTest, KeysNearTheCarriersRoundTrip) {
  const std::string e000 = "\xEE\x80\x80", e001 = "\xEE\x80\x81", e01f = "\xEE\x80\x9F";
  const std::string e020 = "\xEE\x80\xA0", e021 = "\xEE\x80\xA1", e03f = "\xEE\x80\xBF";
  struct Case {
    const char* name;
    std::string key_xml;  // the Key element's content as written
    std::string key;      // the key it names
  } cases[] = {
      {"a reference to U+E001", "&#xE001;", e001},
      {"a decimal reference to U+E001", "k&#57345;", "k" + e001},
      {"a raw U+E001", e001, e001},
      {"a raw control byte", "\x01", "\x01"},
      {"a reference to a control byte", "&#1;", "\x01"},
      {"U+E000, U+E01F and U+E020, raw and as references",
       e000 + e01f + e020 + "&#xE000;&#xE01F;&#xE020;", e000 + e01f + e020 + e000 + e01f + e020},
      {"the escape before a carrier", e020 + e001 + "&#xE020;&#1;", e020 + e001 + e020 + "\x01"},
      {"characters just past the range", e021 + e03f + "&#xE021;", e021 + e03f + e021},
      {"a control byte in CDATA", "<![CDATA[\x01]]>", "\x01"},
      {"U+E001 in CDATA", "<![CDATA[" + e001 + "]]>", e001},
      {"a reference in CDATA is text", "<![CDATA[&#xE001;&#1;]]>", "&#xE001;&#1;"},
      {"a carriage return", "a\rb", "a\rb"},
      {"a carriage return in CDATA", "<![CDATA[a\r\nb]]>", "a\r\nb"},
      {"everything at once",
       "\x01" + e001 + "&#xE001;&#1;\r<![CDATA[\x02" + e001 + "\r]]>&#13;" + e020,
       "\x01" + e001 + e001 + "\x01\r\x02" + e001 + "\r\r" + e020},
      {"text on both sides of a comment", "a\x01<!--c\n-->\rb", "a\x01\rb"},
  };
  const std::string lf_body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult>\n"
      "  <Contents><Key>\x01raw</Key><Size>1</Size></Contents>\n"
      "  <Contents>\n    <Key>KEY</Key>\n    <Size>2</Size>\n  </Contents>\n"
      "  <Contents><Key>" + e001 + "</Key><Size>3</Size></Contents>\n"
      "  <IsTruncated>false</IsTruncated>\n</ListBucketResult>\n";
  for (const Case& c : cases) {
    for (const auto& twin : LineEndTwins(lf_body)) {
      SCOPED_TRACE(std::string(c.name) + ", " + twin.first);
      std::string body = twin.second;
      body.replace(body.find("KEY"), 3, c.key_xml);
      ListObjectsV2Result result;
      std::string why;
      ASSERT_TRUE(ParseListObjectsV2(body, &result, &why)) << why;
      EXPECT_EQ((Keys{"\x01raw", c.key, e001}), result.keys);
      EXPECT_EQ((Sizes{1, 2, 3}), result.sizes);
    }
  }
  // The same in an error body's message.
  ErrorBody error;
  ASSERT_TRUE(ParseErrorBody("<Error><Code>C</Code><Message>&#xE001;\x01" + e001 + "\r\n</Message></Error>",
                             &error));
  EXPECT_EQ(e001 + "\x01" + e001 + "\n", error.message);
}

TEST(ErrorXmlTest, LineEndsReadAsXmlSays) {
  struct Case {
    const char* name;
    std::string lf_body;
    std::string code;
    std::string message;
  } cases[] = {
      {"a throttling reply",
       "<?xml version=\"1.0\"?>\n<Error><Code>SlowDown</Code><Message>Please reduce your request rate."
       "</Message><RequestId>1</RequestId></Error>\n",
       "SlowDown", "Please reduce your request rate."},
      {"indented, with a message over two lines",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n  <Code>NoSuchKey</Code>\n"
       "  <Message>The resource\nyou requested does not exist</Message>\n  <Key>a\x01k</Key>\n</Error>\n",
       "NoSuchKey", "The resource\nyou requested does not exist"},
  };
  for (const Case& c : cases) {
    for (const auto& twin : LineEndTwins(c.lf_body)) {
      SCOPED_TRACE(std::string(c.name) + ", " + twin.first);
      ErrorBody body;
      ASSERT_TRUE(ParseErrorBody(twin.second, &body));
      EXPECT_EQ(c.code, body.code);
      EXPECT_EQ(c.message, body.message);
    }
  }
}

// A DTD whose entity e1 holds fifteen times e0, 100,000 bytes: about 100 KB
// on the wire, where `content` puts a hundred references to e1 in place of
// "&&", which would expand to 150 MB.
std::string EntityBomb(const std::string& root, const std::string& content) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE " + root + " [\n<!ENTITY e0 \"" +
                    std::string(100000, 'x') + "\">\n<!ENTITY e1 \"";
  for (int i = 0; i < 15; ++i) doc += "&e0;";
  doc += "\">\n]>\n";
  std::string refs;
  for (int i = 0; i < 100; ++i) refs += "&e1;";
  std::string body = content;
  body.replace(body.find("&&"), 2, refs);
  return doc + "<" + root + ">" + body + "</" + root + ">";
}

TEST(S3XmlTest, DtdWithEntitiesIsRefusedQuicklyAndSmall) {
  const std::string listing = EntityBomb("ListBucketResult", "<Contents><Key>&&</Key></Contents>");
  const std::string error = EntityBomb("Error", "<Code>AccessDenied</Code><Message>&&</Message>");
  const long before = zorv_testing::PeakRssKiB();
  for (int i = 0; i < 5; ++i) {
    ListObjectsV2Result result;
    std::string why;
    EXPECT_FALSE(ParseListObjectsV2(listing, &result, &why));
    EXPECT_EQ("the document has a DTD", why);
    ErrorBody body;
    EXPECT_FALSE(ParseErrorBody(error, &body));
  }
  EXPECT_LT(zorv_testing::PeakRssKiB() - before, 32 * 1024);
}

TEST(ErrorXmlTest, CodeAndMessage) {
  ErrorBody body;
  ASSERT_TRUE(ParseErrorBody(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>NoSuchKey</Code>"
      "<Message>The resource you requested does not exist</Message><Resource>/b/k</Resource>"
      "<RequestId>4442587FB7D0A2F9</RequestId></Error>",
      &body));
  EXPECT_EQ("NoSuchKey", body.code);
  EXPECT_EQ("The resource you requested does not exist", body.message);
  EXPECT_FALSE(ParseErrorBody("<html><body>Bad Gateway</body></html>", &body));
  EXPECT_FALSE(ParseErrorBody("<Error><Code>x", &body));
}

}  // namespace
}  // namespace s3
}  // namespace cloud
