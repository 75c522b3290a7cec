// The test harness against its own peers: the S3 front accepts a correct
// Signature V4 and rejects what S3 rejects, faults fire on the requests they
// match and nowhere else, and the read-back clients see exactly the bytes
// and names that were stored.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support.h"

namespace zorv_testing {
namespace {

struct Reply {
  int curl_exit = -1;
  std::string status;  // HTTP status, "000" when none arrived
  std::string body;
};

class PeersTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearFaults(); }

  // A request signed by curl's own Signature V4 code. `extra` holds more
  // curl arguments (a body, headers).
  Reply Curl(const std::string& url, const std::string& user, std::vector<std::string> extra = {},
             const std::string& payload_hash = "UNSIGNED-PAYLOAD") {
    std::vector<std::string> argv = {"curl", "-sS", "--noproxy", "*", "--max-time", "60",
                                     "-o", tmp_.path() + "/reply", "-w", "%{http_code}"};
    if (!user.empty()) {
      argv.insert(argv.end(), {"--aws-sigv4", "aws:amz:us-east-1:s3", "--user", user,
                               "-H", "x-amz-content-sha256: " + payload_hash});
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    RunResult r = RunProgram(argv, {{"http_proxy", "\x01unset"}, {"https_proxy", "\x01unset"}});
    Reply reply;
    reply.curl_exit = r.exit_code;
    reply.status = r.out;
    try {
      reply.body = ReadFile(tmp_.path() + "/reply");
    } catch (const std::runtime_error&) {
    }
    std::remove((tmp_.path() + "/reply").c_str());
    return reply;
  }

  std::string Good() const { return GetPeers().s3_access_key_id + ":" + GetPeers().s3_secret_access_key; }

  TempDir tmp_;
};

TEST_F(PeersTest, FrontAcceptsCorrectSignaturesOnAwkwardKeys) {
  const std::string bucket = UniqueName("front-ok");
  CreateBucket(bucket);
  const std::vector<std::string> keys = {"plain.txt", "dir/a@b c+d.txt", "100%/x", "caf\xC3\xA9/\xE2\x82\xAC.bin",
                                         "sp ace/", "q?x=1&y=#", "~!$&'()*,;=:"};
  const std::string url = GetPeers().s3_url + "/" + bucket + "/";
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const std::string file = tmp_.Write("body", "bytes of " + key);
    Reply put = Curl(url + EncodeKey(key), Good(), {"-X", "PUT", "--data-binary", "@" + file});
    EXPECT_EQ(put.status, "200") << put.body;
    Reply get = Curl(url + EncodeKey(key), Good());
    EXPECT_EQ(get.status, "200") << get.body;
    EXPECT_EQ(get.body, "bytes of " + key);
  }
  Reply list = Curl(GetPeers().s3_url + "/" + bucket + "?list-type=2&prefix=dir%2F", Good());
  EXPECT_EQ(list.status, "200") << list.body;
  EXPECT_NE(list.body.find("<Key>dir/a@b c+d.txt</Key>"), std::string::npos) << list.body;

  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(ListS3Keys(bucket), sorted);

  // Keys s3rver would file under another name ("a/../b" as "b") are kept as
  // their own keys, through the front, and listed under their real names.
  const std::vector<std::string> dotted = {"a//b", "a/./b", "a/../b", "/lead"};
  for (const std::string& key : dotted) {
    SCOPED_TRACE(key);
    const std::string file = tmp_.Write("body", "bytes of " + key);
    Reply put = Curl(url + EncodeKey(key), Good(), {"-X", "PUT", "--data-binary", "@" + file, "--path-as-is"});
    EXPECT_EQ(put.status, "200") << put.body;
  }
  for (const std::string& key : dotted) {
    SCOPED_TRACE(key);
    Reply get = Curl(url + EncodeKey(key), Good(), {"--path-as-is"});
    EXPECT_EQ(get.status, "200") << get.body;
    EXPECT_EQ(get.body, "bytes of " + key);
  }
  Reply aliased = Curl(url + "b", Good());
  EXPECT_EQ(aliased.status, "404") << aliased.body;
  EXPECT_NE(aliased.body.find("<Key>b</Key>"), std::string::npos) << aliased.body;
  Reply missing = Curl(url + "a/../missing", Good(), {"--path-as-is"});
  EXPECT_EQ(missing.status, "404") << missing.body;
  EXPECT_NE(missing.body.find("<Key>a/../missing</Key>"), std::string::npos) << missing.body;
  Reply dots = Curl(GetPeers().s3_url + "/" + bucket + "?list-type=2&prefix=a%2F", Good());
  EXPECT_EQ(dots.status, "200") << dots.body;
  for (const char* key : {"a//b", "a/./b", "a/../b"}) {
    EXPECT_NE(dots.body.find(std::string("<Key>") + key + "</Key>"), std::string::npos) << key << " in " << dots.body;
  }
  EXPECT_EQ(ListS3Keys(bucket).size(), keys.size() + dotted.size());

  // A key that holds one of the front's stand-ins is refused, not aliased.
  Reply reserved = Curl(url + "a/~zorv-empty~/b", Good(), {"-X", "PUT", "--data-binary", "x"});
  EXPECT_EQ(reserved.status, "400") << reserved.body;
  EXPECT_NE(reserved.body.find("KeyNotStorableByTestPeer"), std::string::npos) << reserved.body;
  EXPECT_EQ(ListS3Keys(bucket).size(), keys.size() + dotted.size());
}

TEST_F(PeersTest, FrontRejectsWhatS3Rejects) {
  const std::string bucket = UniqueName("front-bad");
  CreateBucket(bucket);
  const std::string url = GetPeers().s3_url + "/" + bucket + "/";
  const std::string file = tmp_.Write("body", "twelve bytes");
  const std::string other_hash = std::string(64, 'a');  // not the body's SHA-256
  struct Case {
    const char* name;
    std::string user;
    std::string hash;
    std::string status;
    std::string code;
  } cases[] = {
      {"wrong secret", GetPeers().s3_access_key_id + ":wrong", "UNSIGNED-PAYLOAD", "403", "SignatureDoesNotMatch"},
      {"unknown key id", "NOSUCHKEY:" + GetPeers().s3_secret_access_key, "UNSIGNED-PAYLOAD", "403",
       "InvalidAccessKeyId"},
      {"payload hash of other bytes", Good(), other_hash, "400", "XAmzContentSHA256Mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = std::string("k-") + c.name;
    Reply put = Curl(url + EncodeKey(key), c.user, {"-T", file}, c.hash);
    EXPECT_EQ(put.status, c.status) << put.body;
    EXPECT_NE(put.body.find("<Code>" + c.code + "</Code>"), std::string::npos) << put.body;
  }
  EXPECT_TRUE(ListS3Keys(bucket).empty()) << "a rejected PUT stored its object";

  // The body's own SHA-256 passes.
  Reply put = Curl(url + "hashed", Good(), {"-T", file},
                   "d4ce2c527afe674c7a086bd74e256019e3d5dcdb31eeb6eaadef5ada8c4383b9");
  EXPECT_EQ(put.status, "200") << put.body;
  EXPECT_EQ(ReadS3Object(bucket, "hashed"), "twelve bytes");
}

// Sends `head` and `body` to 127.0.0.1:port on a connection of its own.
// With `cut`, closes the connection at once and returns ""; else returns
// what came back until the server closed (the reads give up after 60 s).
std::string SendRaw(int port, const std::string& head, const std::string& body, bool cut) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string all = head + body;
    std::size_t sent = 0;
    while (sent < all.size()) {
      const ssize_t n = send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char buf[4096];
    for (ssize_t n; !cut && (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return reply;
}

// The S3 front's request log line about the request "<method> <path> ...", once it
// has one; "" when none came within 30 s.
std::string FrontOutcome(const std::string& request) {
  for (int i = 0; i < 300; ++i) {
    const std::string log = ReadFile(GetPeers().dir + "/s3_front.requests.log");
    const std::size_t at = log.find(" " + request + " ");
    if (at != std::string::npos) return log.substr(at + 1, log.find('\n', at) - at - 1);
    usleep(100 * 1000);
  }
  return "";
}

// An upload whose connection ends before the body it announced is stored
// nowhere, as S3 keeps nothing of it: the front drops it and forwards
// nothing. Beside it the same upload sent whole, and one of 50 MiB, which
// are stored byte for byte.
TEST_F(PeersTest, TheFrontStoresNoUploadCutShort) {
  const std::string bucket = UniqueName("front-cut");
  CreateBucket(bucket);
  const std::string url = GetPeers().s3_url;
  const int port = std::atoi(url.substr(url.rfind(':') + 1).c_str());
  auto head = [&](const std::string& key, std::size_t length) {
    return "PUT /" + bucket + "/" + key + " HTTP/1.1\r\nHost: " + HostPort(url) +
           "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
  };
  const std::string bytes(1000, 'b');
  struct Case {
    const char* name;
    std::string key;
    std::size_t sent;  // of the 1,000 bytes announced
  } cases[] = {{"half of it", "half", 500}, {"all but one byte", "all-but-one", 999}, {"one byte", "one", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendRaw(port, head(c.key, bytes.size()), bytes.substr(0, c.sent), true);
    const std::string outcome = FrontOutcome("PUT /" + bucket + "/" + c.key);
    EXPECT_NE(outcome.find("rejected 400 IncompleteBody"), std::string::npos) << outcome;
  }
  const std::string whole = SendRaw(port, head("whole", bytes.size()), bytes, false);
  EXPECT_EQ(whole.rfind("HTTP/1.1 200", 0), 0u) << whole;
  std::string large(50 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
  const std::string large_reply = SendRaw(port, head("large", large.size()), large, false);
  EXPECT_EQ(large_reply.rfind("HTTP/1.1 200", 0), 0u) << large_reply.substr(0, 300);

  EXPECT_EQ(ListS3Keys(bucket), (std::vector<std::string>{"large", "whole"}));
  EXPECT_EQ(ReadS3Object(bucket, "whole"), bytes);
  EXPECT_TRUE(ReadS3Object(bucket, "large") == large);
}

TEST_F(PeersTest, TlsFrontServesWithTheTestCa) {
  const std::string bucket = UniqueName("front-tls");
  CreateBucket(bucket);
  const std::string url = GetPeers().s3_tls_url + "/" + bucket + "/k";
  Reply put = Curl(url, Good(), {"--cacert", GetPeers().ca_file, "-T", tmp_.Write("b", "tls")});
  EXPECT_EQ(put.status, "200") << put.body;
  EXPECT_EQ(ReadS3Object(bucket, "k"), "tls");
  // Without the test CA the certificate is not trusted (curl exit 60).
  Reply untrusted = Curl(url, Good(), {"--cacert", "/dev/null"});
  EXPECT_NE(untrusted.curl_exit, 0);
  EXPECT_EQ(untrusted.status, "000");
}

TEST_F(PeersTest, S3FaultsHitOnlyMatchingRequests) {
  const std::string bucket = UniqueName("faults");
  CreateBucket(bucket);
  WriteS3Object(bucket, "target", "t");
  WriteS3Object(bucket, "other", "o");
  const std::string url = GetPeers().s3_url + "/" + bucket + "/";

  Fault f;
  f.match = bucket + "/target";
  f.count = 2;
  InjectS3Fault(f);
  EXPECT_EQ(Curl(url + "other", Good()).status, "200");
  Reply first = Curl(url + "target", Good());
  EXPECT_EQ(first.status, "503");
  EXPECT_NE(first.body.find("<Code>SlowDown</Code>"), std::string::npos) << first.body;
  EXPECT_EQ(Curl(url + "target", Good()).status, "503");
  EXPECT_EQ(Curl(url + "target", Good()).body, "t");

  f.kind = "drop";
  f.count = 1;
  InjectS3Fault(f);
  Reply dropped = Curl(url + "target", Good());
  EXPECT_EQ(dropped.status, "000");
  EXPECT_EQ(dropped.curl_exit, 52) << "expected curl's 'empty reply from server'";

  // Counted: three answered GETs of target and the dropped one; "other" once.
  EXPECT_EQ(S3FrontRequestCount(bucket + "/target"), 4);
  EXPECT_EQ(S3FrontRequestCount(bucket + "/other"), 1);

  // ClearFaults removes this process's faults.
  f.kind = "status";
  f.count = 5;
  InjectS3Fault(f);
  ClearFaults();
  EXPECT_EQ(Curl(url + "target", Good()).status, "200");
}

TEST_F(PeersTest, AzureFrontPassesSharedKeyAndInjectsFaults) {
  const std::string container = UniqueName("az-front");
  CreateContainer(container);
  WriteBlob(container, "b", "blob");

  // Azurite checks the Shared Key signature of requests that came through the front.
  const std::string tool = std::string(std::getenv("ZORV_SOURCE_DIR") ? std::getenv("ZORV_SOURCE_DIR") : "") +
                           "/testing/peers/blob_tool.js";
  RunResult listed = RunProgram({"node", tool, "list", container, ""},
                                {{"AZURE_STORAGE_CONNECTION_STRING", GetPeers().AzureConnectionString(true)}});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, "[\"b\"]");
  EXPECT_GE(AzureFrontRequestCount(container), 1);

  Fault f;
  f.match = container + "/b";
  f.code = "ServerBusy";
  InjectAzureFault(f);
  RunResult r = RunProgram({"curl", "-sS", "-i", "--noproxy", "*", GetPeers().azure_front_endpoint + "/" + container + "/b"});
  EXPECT_NE(r.out.find("HTTP/1.1 503"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("x-ms-error-code: ServerBusy"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("<Code>ServerBusy</Code>"), std::string::npos) << r.out;
}

TEST_F(PeersTest, ReadBackIsExactForBytesAndNames) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  std::map<std::string, std::string> objects = {
      {"empty", ""}, {"bin/all-bytes", binary}, {"dir/", "marker"}, {"dir/x y+z@%", "awkward"},
      {"\xC3\xA9t\xC3\xA9", "utf8"}, {"a", "file beside a folder"}, {"a/b", "in a folder"}};

  const std::string bucket = UniqueName("readback");
  CreateBucket(bucket);
  for (const auto& [key, bytes] : objects) WriteS3Object(bucket, key, bytes);
  EXPECT_EQ(ReadS3Object(bucket, "bin/all-bytes"), binary);
  EXPECT_EQ(ReadAllS3Objects(bucket), objects);
  EXPECT_EQ(ListS3Keys(bucket, "dir/"), (std::vector<std::string>{"dir/", "dir/x y+z@%"}));

  objects["a//b"] = "double slash";  // a name s3rver cannot keep, Azurite can
  const std::string container = UniqueName("readback");
  CreateContainer(container);
  for (const auto& [name, bytes] : objects) WriteBlob(container, name, bytes);
  EXPECT_EQ(ReadBlob(container, "bin/all-bytes"), binary);
  EXPECT_EQ(ReadAllBlobs(container), objects);
  EXPECT_EQ(ListBlobs(container, "dir/"), (std::vector<std::string>{"dir/", "dir/x y+z@%"}));

  EXPECT_THROW(ReadS3Object(bucket, "missing"), std::runtime_error);
  EXPECT_THROW(ReadBlob(container, "missing"), std::runtime_error);
}

}  // namespace
}  // namespace zorv_testing
