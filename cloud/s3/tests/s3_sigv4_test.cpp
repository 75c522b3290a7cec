// Signature Version 4 against AWS's published S3 examples and vectors
// recomputed with an independent signer, plus the S3 URI encoding rules.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/s3/sigv4.h"

namespace cloud {
namespace s3 {
namespace sigv4 {
namespace {

const char kExampleKeyId[] = "AKIAIOSFODNN7EXAMPLE";
const char kExampleSecret[] = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
const char kExampleHost[] = "examplebucket.s3.amazonaws.com";

struct Vector {
  const char* name;
  std::string secret;
  SigningInput input;
  std::string canonical_request_sha256;
  std::string signature;
};

SigningInput Input(const char* method, const char* uri, Params query,
                   std::vector<std::pair<std::string, std::string>> headers,
                   const char* payload_hash, const char* date) {
  SigningInput in;
  in.method = method;
  in.canonical_uri = uri;
  in.query = std::move(query);
  in.headers = std::move(headers);
  in.payload_hash = payload_hash;
  in.amz_date = date;
  in.region = "us-east-1";
  return in;
}

std::vector<Vector> Vectors() {
  const char* t = "20130524T000000Z";
  return {
      {"GET object with range", kExampleSecret,
       Input("GET", "/test.txt", {},
             {{"Host", kExampleHost}, {"Range", "bytes=0-9"},
              {"x-amz-content-sha256", kEmptyPayloadHash}, {"x-amz-date", t}},
             kEmptyPayloadHash, t),
       "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT object", kExampleSecret,
       Input("PUT", "/test%24file.text", {},
             {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"Host", kExampleHost},
              {"x-amz-date", t}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
              {"x-amz-content-sha256",
               "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"}},
             "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072", t),
       "9e0e90d9c76de8fa5b200d8c849cd5b8dc7a3be3951ddb7f6a76b4158342019d",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET bucket lifecycle", kExampleSecret,
       Input("GET", "/", {{"lifecycle", ""}},
             {{"host", kExampleHost}, {"x-amz-content-sha256", kEmptyPayloadHash},
              {"x-amz-date", t}},
             kEmptyPayloadHash, t),
       "9766c798316ff2757b517bc739a67f6213b4ab36dd5da2f94eaebf79c77395ca",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"GET bucket list objects", kExampleSecret,
       Input("GET", "/", {{"prefix", "J"}, {"max-keys", "2"}},
             {{"host", kExampleHost}, {"x-amz-content-sha256", kEmptyPayloadHash},
              {"x-amz-date", t}},
             kEmptyPayloadHash, t),
       "df57d21db20da04d7fa30298dd4488ba3a2b47ca3a489c74750e0f1e7df1b9b7",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
      {"GET object with range, unsigned payload", kExampleSecret,
       Input("GET", "/test.txt", {},
             {{"host", kExampleHost}, {"range", "bytes=0-9"},
              {"x-amz-content-sha256", kUnsignedPayload}, {"x-amz-date", t}},
             kUnsignedPayload, t),
       "", "edacce68e5445863e1f916719fac26d3be9c1581fccd7878ade0879597fc0dc1"},
      {"path-style PUT of an awkward key", "S3RVER",
       Input("PUT", "/bkt/dir/a%40b%20c%2Bd.txt", {},
             {{"host", "127.0.0.1:4568"}, {"content-length", "11"},
              {"x-amz-content-sha256", kUnsignedPayload}, {"x-amz-date", "20240101T000000Z"}},
             kUnsignedPayload, "20240101T000000Z"),
       "829abbaa2e184a6585c8384783102f7dbcc5bd4947ec121dc6afa03e7a98b1e4",
       "ecd4b9f748ea74331f4339d2c2cc776e151d930a9abdffa0569b4dbd13e58155"},
      {"ListObjectsV2 with a token to encode", "S3RVER",
       Input("GET", "/bkt",
             {{"list-type", "2"}, {"prefix", "dir/a b"}, {"continuation-token", "ab+c/="}},
             {{"host", "127.0.0.1:4568"}, {"x-amz-content-sha256", kEmptyPayloadHash},
              {"x-amz-date", "20240101T000000Z"}},
             kEmptyPayloadHash, "20240101T000000Z"),
       "89071564902330f27237263ef9dde96194a058b5ffbd8cb2bd2fb38191ce9245",
       "200415a0de53f2d2b25634823cba90f9cac224b3b0e0583ae4e82e24a9318dc9"},
  };
}

TEST(SigV4Test, PublishedAndIndependentVectors) {
  for (const Vector& v : Vectors()) {
    SCOPED_TRACE(v.name);
    if (!v.canonical_request_sha256.empty()) {
      EXPECT_EQ(v.canonical_request_sha256, Sha256Hex(CanonicalRequest(v.input)))
          << CanonicalRequest(v.input);
    }
    EXPECT_EQ(v.signature, Signature(v.secret, v.input));
  }
}

TEST(SigV4Test, CanonicalRequestLayoutAndAuthorizationHeader) {
  Vector v = Vectors()[0];
  EXPECT_EQ(
      "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
      "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
      "x-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
      CanonicalRequest(v.input));
  EXPECT_EQ("dbb893acc010964918f1fd433add87c70e8b0db6be30c1fbeafefa5ec6ba8378",
            HexEncode(SigningKey(kExampleSecret, "20130524", "us-east-1", "s3")));
  EXPECT_EQ(
      "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
      "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
      "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41",
      AuthorizationHeader(kExampleKeyId, kExampleSecret, v.input));
}

TEST(SigV4Test, HeaderValuesAreTrimmedCollapsedAndMerged) {
  SigningInput in;
  in.method = "GET";
  in.canonical_uri = "/";
  in.headers = {{"X-Amz-Meta-A", "  two   words  "}, {"x-amz-meta-a", "second"}, {"Host", "h"}};
  in.payload_hash = kEmptyPayloadHash;
  EXPECT_EQ("GET\n/\n\nhost:h\nx-amz-meta-a:two words,second\n\nhost;x-amz-meta-a\n" +
                std::string(kEmptyPayloadHash),
            CanonicalRequest(in));
}

TEST(UriEncodeTest, S3Rules) {
  struct Case {
    std::string in;
    bool keep_slash;
    std::string out;
  } cases[] = {
      {"AZaz09-._~", true, "AZaz09-._~"},
      {"dir/a@b c+d.txt", true, "dir/a%40b%20c%2Bd.txt"},
      {"dir/a@b c+d.txt", false, "dir%2Fa%40b%20c%2Bd.txt"},
      {"100%", true, "100%25"},
      {"%2F", true, "%252F"},  // encoded once: an existing escape is just bytes
      {"test$file.text", true, "test%24file.text"},
      {"!\"#$&'()*,:;=?[]", true, "%21%22%23%24%26%27%28%29%2A%2C%3A%3B%3D%3F%5B%5D"},
      {"\xC3\xA9t\xC3\xA9", true, "%C3%A9t%C3%A9"},
      {std::string("a\0b\x01\x7F\xFF", 6), true, "a%00b%01%7F%FF"},
      {"a//b/./../c", true, "a//b/./../c"},  // never normalised
      {"", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, UriEncode(c.in, c.keep_slash)) << "input: " << c.in;
    EXPECT_EQ(c.in, UriDecode(c.out, false)) << "input: " << c.in;
  }
}

TEST(UriEncodeTest, DecodeHandlesPlusAndMalformedEscapes) {
  EXPECT_EQ("a b+c", UriDecode("a+b%2Bc", true));
  EXPECT_EQ("a+b", UriDecode("a+b", false));
  EXPECT_EQ("%zz%4", UriDecode("%zz%4", true));
  EXPECT_EQ("%", UriDecode("%", true));
}

TEST(CanonicalQueryTest, EncodesSortsAndKeepsEmptyValues) {
  EXPECT_EQ("continuation-token=ab%2Bc%2F%3D&list-type=2&prefix=dir%2Fa%20b",
            CanonicalQueryString({{"list-type", "2"}, {"prefix", "dir/a b"},
                                  {"continuation-token", "ab+c/="}}));
  EXPECT_EQ("a=1&a=2&uploads=", CanonicalQueryString({{"uploads", ""}, {"a", "2"}, {"a", "1"}}));
  EXPECT_EQ("", CanonicalQueryString({}));
}

TEST(AmzDateTest, FormatsUtc) {
  EXPECT_EQ("20130524T000000Z", AmzDate(1369353600));
  EXPECT_EQ("19700101T000001Z", AmzDate(1));
}

}  // namespace
}  // namespace sigv4
}  // namespace s3
}  // namespace cloud
