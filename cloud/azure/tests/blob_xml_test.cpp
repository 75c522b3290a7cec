/*
 * Tests XML handling for Blob service bodies: parsing listing pages and error bodies, and writing
 * block lists. It covers escaped and encoded names, the three line-end styles, and refusal of
 * malformed input and DTDs. A constructed worst-case listing page checks that the page size the
 * client asks for keeps any reply within its size cap.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cloud/azure/blob_client.h"
#include "cloud/azure/blob_url.h"
#include "cloud/azure/blob_xml.h"
#include "cloud/azure/tests/fake_blob_service.h"
#include "testing/support.h"

namespace cloud {
namespace azure {
namespace {

// Names here use XML escapes, a character reference and an Encoded="true" form; the BlobPrefix
// entry is a virtual folder, not a blob.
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
  // Three blobs, because the BlobPrefix entry is not counted.
  ASSERT_EQ(page.Blobs.size(), 3u);
  EXPECT_EQ(page.Blobs[0].Name, "dir/a@b c.txt");
  EXPECT_EQ(page.Blobs[0].BlobSize, 22);
  EXPECT_EQ(page.Blobs[1].Name, "dir/<&> caf\xc3\xa9");
  EXPECT_EQ(page.Blobs[1].BlobSize, 0);
  EXPECT_EQ(page.Blobs[2].Name, "dir/\xef\xbf\xbe\x01");
  // The size needs more than 32 bits.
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
    // A token left from an earlier page must be cleared when the new page has no marker.
    page.NextPageToken = "stale";
    ASSERT_TRUE(ParseListBlobs(body, &page)) << body;
    EXPECT_TRUE(page.Blobs.empty()) << body;
    EXPECT_EQ(page.NextPageToken, "") << body;
  }
}

TEST(BlobXmlTest, GarbageIsRefusedWithoutCrashing) {
  // Cases in order: empty, not XML, cut off, another root element, a nameless blob, negative and
  // overflowing lengths, an entity DTD, an external DTD, an embedded NUL and deep nesting.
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

  // A refused body also leaves code and message empty, not half-filled.
  for (const char* body : {"", "<html>503</html>", "<Error><Code>x</Code>", "{\"error\":1}"}) {
    EXPECT_FALSE(ParseErrorBody(body, &code, &message)) << body;
    EXPECT_EQ(code, "");
    EXPECT_EQ(message, "");
  }
}

// Each body as written with LF, CRLF and CR line ends.
std::vector<std::pair<std::string, std::string>> LineEndTwins(const std::string& lf_body) {
  // Replaces each LF with the chosen line end and labels the result by its first two characters.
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

// XML turns literal CR and CRLF in text into LF, so the message reads the same in all three forms.
// Only CRs given as references or percent-encoding stay.
TEST(BlobXmlTest, LineEndsReadAsXmlSays) {
  // Names are put in after the line ends are chosen: their bytes stay.
  struct Case {
    const char* name;
    std::string name_xml;  // the Name element as written
    std::string blob;      // the name it gives
  } cases[] = {
      {"a plain name", "<Name>dir/a.txt</Name>", "dir/a.txt"},
      {"control bytes, percent-encoded", "<Name Encoded=\"true\">a%0Db%0D%0Ac%01</Name>", "a\rb\r\nc\x01"},
      {"a carriage return as a reference", "<Name>a&#13;b&#xD;&#10;</Name>", "a\rb\r\n"},
  };
  const std::string lf_body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<EnumerationResults\n ServiceEndpoint=\"http://127.0.0.1/devstoreaccount1\" ContainerName=\"c\">\n"
      "  <Blobs>\n    <Blob>NAME<Properties>\n      <Content-Length>7</Content-Length>\n"
      "    </Properties></Blob>\n  </Blobs>\n  <NextMarker>next</NextMarker>\n</EnumerationResults>\n";
  for (const Case& c : cases) {
    for (const auto& twin : LineEndTwins(lf_body)) {
      SCOPED_TRACE(std::string(c.name) + ", " + twin.first);
      std::string body = twin.second;
      // The name goes in after conversion, so its own bytes are never rewritten.
      body.replace(body.find("NAME"), 4, c.name_xml);
      ListBlobsPagedResponse page;
      ASSERT_TRUE(ParseListBlobs(body, &page));
      ASSERT_EQ(page.Blobs.size(), 1u);
      EXPECT_EQ(page.Blobs[0].Name, c.blob);
      EXPECT_EQ(page.Blobs[0].BlobSize, 7);
      EXPECT_EQ(page.NextPageToken, "next");
    }
  }
  const std::string lf_error =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Error>\n  <Code>ServerBusy</Code>\n"
      "  <Message>The server is busy.\nRequestId:1\nTime:2026</Message>\n</Error>\n";
  for (const auto& twin : LineEndTwins(lf_error)) {
    SCOPED_TRACE(twin.first);
    std::string code, message;
    ASSERT_TRUE(ParseErrorBody(twin.second, &code, &message));
    EXPECT_EQ(code, "ServerBusy");
    EXPECT_EQ(message, "The server is busy.\nRequestId:1\nTime:2026");
  }
}

TEST(BlobXmlTest, DtdWithEntitiesIsRefusedQuicklyAndSmall) {
  // One entity of 100,000 bytes referenced 1,500 times: 100 KB on the wire,
  // 150 MB if expanded.
  std::string dtd = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY e0 \"" + std::string(100000, 'x') +
                    "\">\n<!ENTITY e1 \"";
  for (int i = 0; i < 15; ++i) dtd += "&e0;";
  dtd += "\">\n]>\n";
  std::string refs;
  for (int i = 0; i < 100; ++i) refs += "&e1;";
  const std::string listing =
      dtd + "<EnumerationResults><Blobs><Blob><Name>" + refs + "</Name></Blob></Blobs></EnumerationResults>";
  const std::string error = dtd + "<Error><Code>AuthenticationFailed</Code><Message>" + refs + "</Message></Error>";
  // Peak resident memory may grow by less than 32 MiB over five refusals, far below the roughly
  // 150 MB a full expansion would need.
  const long before = zorv_testing::PeakRssKiB();
  for (int i = 0; i < 5; ++i) {
    ListBlobsPagedResponse page;
    EXPECT_FALSE(ParseListBlobs(listing, &page));
    std::string code, message;
    EXPECT_FALSE(ParseErrorBody(error, &code, &message));
    // No expanded text leaks into the message.
    EXPECT_EQ(message, "");
  }
  EXPECT_LT(zorv_testing::PeakRssKiB() - before, 32 * 1024);
}

TEST(BlobXmlTest, WritesTheBlockListInOrder) {
  // Ids are written in the order given, with '<' and '&' escaped.
  EXPECT_EQ(BlockListXml({"QQ==", "Qg=="}),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList><Latest>QQ==</Latest><Latest>Qg==</Latest>"
            "</BlockList>");
  EXPECT_EQ(BlockListXml({"a<&"}),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList><Latest>a&lt;&amp;</Latest></BlockList>");
}

// The largest page an honest service can send for the page size the client
// asks for, as blob_client.h works it out: every blob's name 1,024
// characters of 3 bytes, percent-encoded in an Encoded="true" name; every
// property the service writes at its longest; the content headers a writer
// sets filling their budget with escaped text; and the page's own elements.
// Every byte as %XX.
std::string EveryBytePercentEncoded(const std::string& text) {
  // Each byte becomes three characters, tripling the text's size.
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) encoded += {'%', kHex[c >> 4], kHex[c & 15]};
  return encoded;
}

// Builds a listing page of the given number of blobs at its largest. The decoded names go into
// names so the parsed page can be checked against them.
std::string WorstListBlobsPage(int blobs, std::vector<std::string>* names) {
  std::string euros;
  // 1,024 three-byte characters, 3,072 bytes.
  for (int i = 0; i < 1024; ++i) euros += "\xE2\x82\xAC";
  const std::string date = "Wed, 16 Dec 2026 06:03:30 GMT";
  const std::string long_date_props =
      "<Creation-Time>" + date + "</Creation-Time><Last-Modified>" + date + "</Last-Modified>" +
      "<LastAccessTime>" + date + "</LastAccessTime><AccessTierChangeTime>" + date +
      "</AccessTierChangeTime><Expiry-Time>" + date + "</Expiry-Time><DeletedTime>" + date +
      "</DeletedTime><ImmutabilityPolicyUntilDate>" + date + "</ImmutabilityPolicyUntilDate>";
  const std::string service_props =
      long_date_props +
      "<Etag>&quot;0x8DD1DD2A4B5C6D7&quot;</Etag><Content-Length>9223372036854775807</Content-Length>"
      "<Content-MD5>1B2M2Y8AsgTpgAmY7PhCfg==</Content-MD5><Content-CRC64>AAAAAAAAAAA=</Content-CRC64>"
      "<x-ms-blob-sequence-number>9223372036854775807</x-ms-blob-sequence-number>"
      "<BlobType>AppendBlob</BlobType><AccessTier>Archive</AccessTier>"
      "<AccessTierInferred>false</AccessTierInferred><ArchiveStatus>rehydrate-pending-to-cold</ArchiveStatus>"
      "<RehydratePriority>Standard</RehydratePriority><LeaseStatus>unlocked</LeaseStatus>"
      "<LeaseState>breaking</LeaseState><LeaseDuration>infinite</LeaseDuration>"
      "<ServerEncrypted>true</ServerEncrypted><IncrementalCopy>false</IncrementalCopy>"
      "<CustomerProvidedKeySha256>47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=</CustomerProvidedKeySha256>"
      "<EncryptionScope>" + std::string(63, 's') + "</EncryptionScope><TagCount>10</TagCount>"
      "<Sealed>false</Sealed><RemainingRetentionDays>365</RemainingRetentionDays>"
      "<ImmutabilityPolicyMode>unlocked</ImmutabilityPolicyMode><LegalHold>false</LegalHold>"
      "<ResourceType>file</ResourceType><Owner>" + std::string(36, 'o') + "</Owner><Group>" +
      std::string(36, 'g') + "</Group><Permissions>rwxrwxrwx+</Permissions>";
  // 8,192 bytes of the five headers' element text, all of it escaped.
  std::string header_props;
  const char* const kHeaders[] = {"Content-Type", "Content-Encoding", "Content-Language", "Content-Disposition",
                                  "Cache-Control"};
  // Each of the five headers gets a fifth of the budget, 1,638 bytes including its tags, filled
  // with 6-byte &quot; escapes.
  std::size_t budget = 8192;
  for (const char* h : kHeaders) {
    const std::string open = std::string("<") + h + ">", close = std::string("</") + h + ">";
    std::string value;
    while (open.size() + value.size() + 6 + close.size() <= budget / 5) value += "&quot;";
    header_props += open + value + close;
  }
  EXPECT_LE(header_props.size(), budget);
  EXPECT_LE(service_props.size(), 4096u);

  // Page framing at its longest: endpoint, container name, a fully encoded prefix and a 4,500-byte
  // marker.
  std::string page = "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults ServiceEndpoint=\"https://" +
                     std::string(24, 'a') + ".blob.core.windows.net/\" ContainerName=\"" + std::string(63, 'c') +
                     "\"><Prefix>" + EveryBytePercentEncoded(euros) + "</Prefix><Marker>" +
                     std::string(4500, 'm') + "</Marker><MaxResults>" + std::to_string(kListPageSize) +
                     "</MaxResults><Blobs>";
  for (int i = 0; i < blobs; ++i) {
    std::string name = std::to_string(100000 + i);
    // A six-digit number keeps each name distinct; for example, 3,072 - 18 bytes leave 1,018
    // three-byte characters, 1,024 characters in all.
    name += euros.substr(0, euros.size() - 3 * name.size());  // 1,024 characters
    names->push_back(name);
    page += "<Blob><Name Encoded=\"true\">" + EveryBytePercentEncoded(name) + "</Name><Properties>" + service_props + header_props +
            "</Properties></Blob>";
  }
  return page + "</Blobs><NextMarker>" + std::string(4500, 'n') + "</NextMarker></EnumerationResults>";
}

TEST(ListBlobsPageTest, AsksForPagesWhoseWorstCaseFitsTheCap) {
  std::vector<std::string> names;
  const std::string worst = WorstListBlobsPage(kListPageSize, &names);
  // The worst page must stay within the named bound and within 60% of the default in-memory body
  // cap.
  EXPECT_LE(static_cast<std::int64_t>(worst.size()), kListWorstPageBytes);
  EXPECT_LE(static_cast<std::int64_t>(worst.size()), http::kDefaultMaxMemoryBody * 6 / 10);

  testing::FakeBlobService service;
  std::vector<std::string> asked;
  // Every listing request gets the worst page, and the maxresults value each one sent is recorded.
  service.Intercept([&](const testing::SeenRequest& request, http::Response* r, bool* replied) {
    asked.push_back(request.query.count("maxresults") ? request.query.at("maxresults") : "(none)");
    r->status = 200;
    r->body = worst;
    *replied = true;
    return true;
  });
  BlobClientOptions options;
  options.Transport = &service;
  const auto container =
      BlobContainerClient::CreateFromConnectionString(testing::kFakeConnectionString, "c", options);
  // The hint is taken below the page size, and never above it.
  for (int hint : {0, 3, kListPageSize, kListPageSize + 1, 5000}) {
    ListBlobsOptions list;
    list.PageSizeHint = hint;
    const ListBlobsPagedResponse page = container.ListBlobs(list);
    ASSERT_EQ(page.Blobs.size(), names.size());
    EXPECT_EQ(page.Blobs.front().Name, names.front());
    EXPECT_EQ(page.Blobs.back().Name, names.back());
  }
  const std::string full = std::to_string(kListPageSize);
  // A hint of 0, or any hint above kListPageSize, asks for kListPageSize; a smaller positive hint
  // is sent as given.
  EXPECT_EQ(asked, (std::vector<std::string>{full, "3", full, full, full}));
}

}  // namespace
}  // namespace azure
}  // namespace cloud
