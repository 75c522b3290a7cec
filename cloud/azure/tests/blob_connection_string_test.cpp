/*
 * Tests ParseConnectionString and clients made from connection strings. Each accepted string is
 * checked field by field against the AccountInfo it should give: account name, origin, base path,
 * whether a key is present and decodes to the same bytes, and the SAS text. Each refused string
 * must throw std::invalid_argument whose text starts with "Azure connection string", names the
 * problem, and does not contain the key. An empty string gives a placeholder: creating clients
 * from it works, and each request then throws.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cloud/azure/blob_client.h"
#include "cloud/azure/connection_string.h"

namespace cloud {
namespace azure {
namespace {

// A well-formed 88-character Base64 key decoding to 64 bytes. The refusal cases cut it or corrupt
// one character.
const std::string kKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

// origin is scheme, host and port with no path. base_path is the endpoint's path without a
// trailing "/", and is empty when there is none.
struct Good {
  std::string input;
  std::string account;
  std::string origin;
  std::string base_path;
  bool has_key;
  std::string sas;
};

TEST(ConnectionStringTest, ParsesTheFormsTheServiceIssues) {
  const Good kCases[] = {
      {"DefaultEndpointsProtocol=https;AccountName=myacct;AccountKey=" + kKey + ";EndpointSuffix=core.windows.net",
       "myacct", "https://myacct.blob.core.windows.net", "", true, ""},
      {"AccountName=myacct;AccountKey=" + kKey, "myacct", "https://myacct.blob.core.windows.net", "", true, ""},
      {"DefaultEndpointsProtocol=http;AccountName=a1;AccountKey=" + kKey + ";EndpointSuffix=core.chinacloudapi.cn;",
       "a1", "http://a1.blob.core.chinacloudapi.cn", "", true, ""},
      {"DefaultEndpointsProtocol=http;AccountName=devstoreaccount1;AccountKey=" + kKey +
           ";BlobEndpoint=http://127.0.0.1:10000/devstoreaccount1;",
       "devstoreaccount1", "http://127.0.0.1:10000", "/devstoreaccount1", true, ""},
      // BlobEndpoint wins over the derived endpoint; a trailing "/" is dropped.
      {"AccountName=x;AccountKey=" + kKey + ";BlobEndpoint=https://127.0.0.1:8443/acct/", "x",
       "https://127.0.0.1:8443", "/acct", true, ""},
      // SAS only, with and without "?"; the account name is not needed with an endpoint.
      {"BlobEndpoint=https://myacct.blob.core.windows.net;SharedAccessSignature=?sv=2022-11-02&sig=a%2Bb%3D", "",
       "https://myacct.blob.core.windows.net", "", false, "sv=2022-11-02&sig=a%2Bb%3D"},
      {"AccountName=myacct;SharedAccessSignature=sv=1&sig=x", "myacct", "https://myacct.blob.core.windows.net", "",
       false, "sv=1&sig=x"},
      // Key names ignore case, blanks around parts go, empty parts and other services are ignored.
      {" accountname = myacct ;; ACCOUNTKEY=" + kKey + " ;QueueEndpoint=http://127.0.0.1:1/q;\n", "myacct",
       "https://myacct.blob.core.windows.net", "", true, ""},
      // A key and a SAS: Shared Key signs, the SAS is left out.
      {"AccountName=myacct;AccountKey=" + kKey + ";SharedAccessSignature=sv=1&sig=x", "myacct",
       "https://myacct.blob.core.windows.net", "", true, ""},
      {"AccountName=a;AccountKey=" + kKey + ";BlobEndpoint=http://[::1]:10000/devstoreaccount1", "a",
       "http://[::1]:10000", "/devstoreaccount1", true, ""},
  };
  for (const Good& c : kCases) {
    SCOPED_TRACE(c.input);
    const AccountInfo info = ParseConnectionString(c.input);
    // No non-empty string here gives a placeholder.
    EXPECT_FALSE(info.placeholder);
    EXPECT_EQ(info.account_name, c.account);
    EXPECT_EQ(info.origin, c.origin);
    EXPECT_EQ(info.base_path, c.base_path);
    EXPECT_EQ(!info.key.empty(), c.has_key);
    if (c.has_key) {
      // The stored key holds the decoded bytes, not the Base64 text.
      EXPECT_EQ(info.key, Base64Decode(kKey));
    }
    // The SAS is kept without its leading "?".
    EXPECT_EQ(info.sas, c.sas);
  }
}

struct Bad {
  std::string input;
  std::string says;  // part of the error text
};

TEST(ConnectionStringTest, RefusesStringsItCannotUseWithoutShowingTheKey) {
  const Bad kCases[] = {
      {"garbage", "Key=Value"},
      {";;;", "no settings"},
      {"AccountName=myacct", "no AccountKey and no SharedAccessSignature"},
      {"AccountName=myacct;AccountKey=", "no AccountKey and no SharedAccessSignature"},
      {"AccountKey=" + kKey, "no AccountName"},
      {"AccountName=myacct;AccountKey=" + kKey.substr(0, 20) + "!" + kKey.substr(21), "not valid Base64"},
      {"AccountName=myacct;AccountKey=" + kKey.substr(0, 87), "not valid Base64"},
      {"DefaultEndpointsProtocol=ftp;AccountName=a;AccountKey=" + kKey, "DefaultEndpointsProtocol"},
      {"AccountName=a;AccountKey=" + kKey + ";BlobEndpoint=ftp://host/x", "BlobEndpoint"},
      {"AccountName=a;AccountKey=" + kKey + ";BlobEndpoint=127.0.0.1:10000", "BlobEndpoint"},
      {"AccountName=a;AccountKey=" + kKey + ";BlobEndpoint=http://127.0.0.1:99999/a", "port"},
      {"AccountName=a;AccountKey=" + kKey + ";BlobEndpoint=http://127.0.0.1:1x/a", "port"},
      {"AccountName=a;AccountKey=" + kKey + ";BlobEndpoint=http://user@127.0.0.1/a", "BlobEndpoint holds a user part"},
      {"AccountName=a;AccountKey=" + kKey + ";BlobEndpoint=http://u:pw@127.0.0.1", "BlobEndpoint holds a user part"},
      {"AccountName=a;AccountKey=" + kKey + ";BlobEndpoint=http://h?x=1", "BlobEndpoint holds a query"},
      {"AccountName=a;AccountKey=" + kKey + ";BlobEndpoint=http://h/a#f", "BlobEndpoint holds a fragment"},
      {"AccountName=a;AccountKey=" + kKey + ";BlobEndpoint=http://h#f", "BlobEndpoint holds a fragment"},
      {"AccountName=a;AccountKey=" + kKey + ";BlobEndpoint=http://h/a b", "BlobEndpoint holds a blank"},
      {"AccountName=a;AccountKey=" + kKey + ";BlobEndpoint=http://h :1/a", "BlobEndpoint holds a blank"},
      {"AccountName=a;AccountKey=" + kKey + ";BlobEndpoint=http://h/a\tb", "BlobEndpoint holds a blank"},
      {"AccountName=a;AccountKey=" + kKey + ";BlobEndpoint=http:///a", "host"},
      {"AccountName=a;AccountKey=" + kKey + ";BlobEndpoint=http://h/a?sv=1", "BlobEndpoint holds a query"},
      {"AccountName=my/acct;AccountKey=" + kKey, "AccountName"},
      {"AccountName=a;AccountKey=" + kKey + ";EndpointSuffix=evil.com/x", "EndpointSuffix"},
      {"SharedAccessSignature=sv=1&sig=x", "neither BlobEndpoint nor AccountName"},
      {"UseDevelopmentStorage=true", "UseDevelopmentStorage"},
      {"=" + kKey, "Key=Value"},
  };
  for (const Bad& c : kCases) {
    SCOPED_TRACE(c.input);
    try {
      ParseConnectionString(c.input);
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
      // The key's leading characters must never be echoed in the message.
      EXPECT_EQ(text.find("Eby8vd"), std::string::npos) << text;
      EXPECT_EQ(text.rfind("Azure connection string", 0), 0u) << text;
    }
  }
}

TEST(ConnectionStringTest, EmptyStringGivesAPlaceholderWhoseRequestsFail) {
  EXPECT_TRUE(ParseConnectionString("").placeholder);
  // Creating a client from an empty string, even with an empty container name, does not throw;
  // only the requests below do.
  BlobContainerClient container = BlobContainerClient::CreateFromConnectionString("", "");
  EXPECT_THROW(container.ListBlobs(), std::invalid_argument);
  BlockBlobClient blob = container.GetBlockBlobClient("a");
  EXPECT_THROW(blob.GetProperties(), std::invalid_argument);
  const std::uint8_t byte = 1;
  EXPECT_THROW(blob.UploadFrom(&byte, 1), std::invalid_argument);
  // A real container name does not change this: the client is still a placeholder.
  BlockBlobClient named = BlobContainerClient::CreateFromConnectionString("", "c").GetBlockBlobClient("a");
  EXPECT_THROW(named.UploadFrom(&byte, 1), std::invalid_argument);
}

}  // namespace
}  // namespace azure
}  // namespace cloud
