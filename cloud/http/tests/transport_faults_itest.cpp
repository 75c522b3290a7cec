// The transport against servers that misbehave (the fault server's modes):
// the same table for the platform's client on every platform (libcurl on
// Linux, WinHTTP on Windows, where this runs under Wine). Each row says how
// the request must end: a reply, or a failure of a given kind, within a
// bound far from the normal time.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "cloud/http/http.h"
#include "testing/fault_bounds.h"
#include "testing/support.h"

namespace cloud {
namespace http {
namespace {

const char* KindName(Failure kind) {
  switch (kind) {
    case Failure::kNone: return "none";
    case Failure::kConnect: return "connect";
    case Failure::kTimeout: return "timeout";
    case Failure::kConnectionLost: return "connection lost";
    case Failure::kTls: return "tls";
    case Failure::kCertificate: return "certificate";
    case Failure::kBodyRead: return "body read";
    case Failure::kBodyWrite: return "body write";
    case Failure::kTooLarge: return "too large";
    case Failure::kBadReply: return "bad reply";
    case Failure::kOther: return "other";
  }
  return "?";
}

class TransportFaultsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GlobalInit(); }
  static void TearDownTestSuite() { GlobalCleanup(); }
};

TEST_F(TransportFaultsTest, EachMisbehaviourEndsTheWayTheContractSays) {
  struct Case {
    const char* name;
    const char* mode;
    const char* object;           // the object name after the tag
    Failure expected;             // kNone: a whole 200 reply with the stored bytes
    std::int64_t max_memory_body;
    double max_seconds;           // far above what the row normally takes, before TimeFactor()
  };
  const Case cases[] = {
      {"an honest slow link goes on", "trickle", "rate-8192-size-20000", Failure::kNone, kDefaultMaxMemoryBody, 30},
      {"a trickle under the minimum rate stalls", "trickle", "crawl", Failure::kTimeout, kDefaultMaxMemoryBody, 20},
      {"a server that never answers stalls", "silent", "nothing", Failure::kTimeout, kDefaultMaxMemoryBody, 20},
      {"a body cut short of its Content-Length", "cl-mismatch", "half", Failure::kConnectionLost,
       kDefaultMaxMemoryBody, 20},
      {"a body without a length is refused", "no-length", "open-ended", Failure::kBadReply, kDefaultMaxMemoryBody,
       20},
#ifndef _WIN32
      // WinHTTP under Wine ends a chunked body whose connection closes
      // between two chunks as if the body were whole: it reports neither the
      // missing last chunk nor the connection's end.
      {"a chunked body cut off", "short-chunked", "cut", Failure::kConnectionLost, kDefaultMaxMemoryBody, 20},
#endif
      {"an endless body past the cap", "endless-body", "forever", Failure::kTooLarge, 1 << 20, 20},
  };
  const std::string tag = zorv_testing::UniqueName("faults");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.url = zorv_testing::GetPeers().fault_url + "/" + c.mode + "/" + tag + "/" + c.object;
    request.stall_timeout_s = 3;
    request.min_bytes_per_second = 1024;
    request.max_memory_body = c.max_memory_body;
    Response response;
    TransportError error;
    const auto start = std::chrono::steady_clock::now();
    const bool replied = DefaultTransport().Perform(request, &response, &error);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, c.max_seconds * zorv_testing::TimeFactor());
    if (c.expected == Failure::kNone) {
      ASSERT_TRUE(replied) << DescribeFailure(error);
      EXPECT_EQ(response.status, 200);
      const std::string name = tag + "/" + c.object;
      EXPECT_TRUE(response.body == zorv_testing::FaultServerBytes(name, 20000)) << "the body differs";
    } else {
      EXPECT_FALSE(replied) << "HTTP " << response.status;
      EXPECT_EQ(KindName(error.kind), std::string(KindName(c.expected))) << DescribeFailure(error);
    }
  }
}

TEST_F(TransportFaultsTest, UploadsWithEmptyRepliesKeepTheirConnection) {
  // The fault server answers uploads honestly in this mode: 200, no body,
  // and the connection kept.
  const std::string tag = zorv_testing::UniqueName("kept");
  const std::uint64_t before = ConnectionsOpened();
  for (int i = 0; i < 30; ++i) {
    const std::string body = "cell " + std::to_string(i);
    MemoryBody source(body.data(), body.size());
    Request request;
    request.method = "PUT";
    request.url = zorv_testing::GetPeers().fault_url + "/cl-mismatch/" + tag + "/cell" + std::to_string(i);
    request.body = &source;
    Response response;
    TransportError error;
    ASSERT_TRUE(DefaultTransport().Perform(request, &response, &error)) << DescribeFailure(error);
    ASSERT_EQ(response.status, 200);
  }
  EXPECT_LE(ConnectionsOpened() - before, 2u);
}

TEST_F(TransportFaultsTest, HttpsVerifiesThePeerAgainstTheCaFileNamed) {
  struct Case {
    const char* name;
    std::string ca_file;
    Failure expected;  // kNone: a reply
  };
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  const Case cases[] = {
      {"the CA that signed the server", peers.ca_file, Failure::kNone},
      {"the system's store, which does not know that CA", "", Failure::kCertificate},
      {"a CA file of other CAs", "/etc/ssl/certs/ca-certificates.crt", Failure::kCertificate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.url = peers.s3_tls_url + "/";
    request.ca_file = c.ca_file;
    // The handshake counts towards the connect timeout, which is not what
    // this tests.
    request.connect_timeout_ms = zorv_testing::kFaultHandshakeTimeoutMs;
    Response response;
    TransportError error;
    const bool replied = DefaultTransport().Perform(request, &response, &error);
    if (c.expected == Failure::kNone) {
      EXPECT_TRUE(replied) << DescribeFailure(error);
      EXPECT_GE(response.status, 200);
    } else {
      EXPECT_FALSE(replied) << "HTTP " << response.status;
      EXPECT_EQ(KindName(error.kind), std::string(KindName(c.expected))) << DescribeFailure(error);
      EXPECT_FALSE(error.Retryable());
    }
  }
}

TEST_F(TransportFaultsTest, ARefusedConnectionIsDescribedWithThePlatformsCode) {
  Request request;
  request.url = "http://127.0.0.1:" + std::to_string(zorv_testing::ClosedLoopbackPort()) + "/bucket/key";
  Response response;
  TransportError error;
  EXPECT_FALSE(DefaultTransport().Perform(request, &response, &error));
  EXPECT_EQ(KindName(error.kind), std::string(KindName(Failure::kConnect)));
  EXPECT_TRUE(error.Retryable());
  EXPECT_NE(error.code, 0);
  const std::string text = DescribeFailure(error);
#ifdef _WIN32
  // As the Windows HTTP client of the AWS SDK says it, with WinHTTP's number.
  EXPECT_EQ(text.rfind("Encountered network error when sending http request (WinHTTP error " +
                           std::to_string(error.code) + "): ",
                       0),
            0u)
      << text;
#else
  EXPECT_EQ(text.rfind("curlCode: " + std::to_string(error.code) + ", ", 0), 0u) << text;
#endif
  EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
}

}  // namespace
}  // namespace http
}  // namespace cloud
