#include <gtest/gtest.h>

#include <string>

#include "cloud/azure/blob_xml.h"

namespace cloud {
namespace azure {
namespace {

const char kListing[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<EnumerationResults ServiceEndpoint="http://127.0.0.1:10000/devstoreaccount1" ContainerName="testc">
  <Prefix>dir/</Prefix><Marker/><MaxResults>2</MaxResults>
  <Blobs>
    <Blob><Name>dir/a@b c.txt</Name><Properties>
      <Creation-Time>Wed, 16 Dec 2026 06:03:30 GMT</Creation-Time>
      <Etag>0x2798054D4625DE0</Etag><Content-Length>22</Content-Length><Content-Type>text/plain</Content-Type>
      <BlobType>BlockBlob</BlobType></Properties></Blob>
    <Blob><Name>dir/&lt;&amp;&gt; caf&#233;</Name><Properties><Content-Length>0</Content-Length></Properties></Blob>
    <Blob><Name Encoded="true">dir/%EF%BF%BE%01</Name><Properties><Content-Length>5368709120</Content-Length></Properties></Blob>
    <BlobPrefix><Name>dir/sub/</Name></BlobPrefix>
  </Blobs>
  <NextMarker>big.bin</NextMarker>
</EnumerationResults>)";

TEST(BlobXmlTest, ReadsNamesSizesAndTheNextMarker) {
  ListBlobsPagedResponse page;
  ASSERT_TRUE(ParseListBlobs(kListing, &page));
  ASSERT_EQ(page.Blobs.size(), 3u);
  EXPECT_EQ(page.Blobs[0].Name, "dir/a@b c.txt");
  EXPECT_EQ(page.Blobs[0].BlobSize, 22);
  EXPECT_EQ(page.Blobs[1].Name, "dir/<&> caf\xc3\xa9");
  EXPECT_EQ(page.Blobs[1].BlobSize, 0);
  EXPECT_EQ(page.Blobs[2].Name, "dir/\xef\xbf\xbe\x01");
  EXPECT_EQ(page.Blobs[2].BlobSize, 5368709120LL);
  EXPECT_EQ(page.NextPageToken, "big.bin");
}

TEST(BlobXmlTest, LastPageHasNoMarker) {
  const char* const kLastPages[] = {
      "<EnumerationResults><Blobs/><NextMarker/></EnumerationResults>",
      "<EnumerationResults><Blobs></Blobs></EnumerationResults>",
      "<EnumerationResults/>",
  };
  for (const char* body : kLastPages) {
    ListBlobsPagedResponse page;
    page.NextPageToken = "stale";
    ASSERT_TRUE(ParseListBlobs(body, &page)) << body;
    EXPECT_TRUE(page.Blobs.empty()) << body;
    EXPECT_EQ(page.NextPageToken, "") << body;
  }
}

TEST(BlobXmlTest, GarbageIsRefusedWithoutCrashing) {
  const std::string kGarbage[] = {
      "",
      "not xml at all",
      "<EnumerationResults><Blobs><Blob><Name>a</Name>",  // cut off
      "<Error><Code>x</Code></Error>",                     // another document
      "<EnumerationResults><Blobs><Blob><Properties/></Blob></Blobs></EnumerationResults>",  // no name
      "<EnumerationResults><Blobs><Blob><Name>a</Name><Properties><Content-Length>-1</Content-Length>"
      "</Properties></Blob></Blobs></EnumerationResults>",
      "<EnumerationResults><Blobs><Blob><Name>a</Name><Properties><Content-Length>99999999999999999999"
      "</Content-Length></Properties></Blob></Blobs></EnumerationResults>",
      "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
      "<EnumerationResults><Blobs><Blob><Name>&b;</Name></Blob></Blobs></EnumerationResults>",
      "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><EnumerationResults/>",
      std::string("<EnumerationResults>\0</EnumerationResults>", 41),
      std::string(100000, '<'),
  };
  for (const std::string& body : kGarbage) {
    ListBlobsPagedResponse page;
    EXPECT_FALSE(ParseListBlobs(body, &page)) << body.substr(0, 120);
  }
}

TEST(BlobXmlTest, ReadsErrorBodies) {
  std::string code, message;
  ASSERT_TRUE(ParseErrorBody(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Error><Code>BlobNotFound</Code>"
      "<Message>The specified blob does not exist.\nRequestId:b9d236e9\nTime:2026-12-16T06:03:30.943Z</Message></Error>",
      &code, &message));
  EXPECT_EQ(code, "BlobNotFound");
  EXPECT_EQ(message, "The specified blob does not exist.\nRequestId:b9d236e9\nTime:2026-12-16T06:03:30.943Z");

  for (const char* body : {"", "<html>503</html>", "<Error><Code>x</Code>", "{\"error\":1}"}) {
    EXPECT_FALSE(ParseErrorBody(body, &code, &message)) << body;
    EXPECT_EQ(code, "");
    EXPECT_EQ(message, "");
  }
}

TEST(BlobXmlTest, WritesTheBlockListInOrder) {
  EXPECT_EQ(BlockListXml({"QQ==", "Qg=="}),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList><Latest>QQ==</Latest><Latest>Qg==</Latest>"
            "</BlockList>");
  EXPECT_EQ(BlockListXml({"a<&"}),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList><Latest>a&lt;&amp;</Latest></BlockList>");
}

}  // namespace
}  // namespace azure
}  // namespace cloud
