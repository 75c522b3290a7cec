// The transport against servers that misbehave (the fault server's modes):
// the same table for the platform's client on every platform (libcurl on
// Linux, WinHTTP on Windows, where this runs under Wine). Each row says how
// the request must end: a reply, or a failure of a given kind, within a
// bound far from the normal time.
#include <chrono>
#include <cstdint>
#include <map>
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

// Each case runs twice, each time through a relay of its own, so that no
// connection is kept for its address: once on a new connection, where the
// handshake itself meets the certificate, and once right after a trusted
// request, whose connection the pool hands on. The verdict must not depend
// on which, nor on what ran before.
TEST_F(TransportFaultsTest, HttpsVerifiesThePeerAgainstTheCaFileNamed) {
  struct Case {
    const char* name;
    std::string ca_file;
    Failure expected;  // kNone: a reply
  };
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  const std::string tls_host_port = zorv_testing::HostPort(peers.s3_tls_url);
  const int tls_port = std::stoi(tls_host_port.substr(tls_host_port.rfind(':') + 1));
  const Case cases[] = {
      {"the CA that signed the server", peers.ca_file, Failure::kNone},
      {"the system's store, which does not know that CA", "", Failure::kCertificate},
      {"a CA file of other CAs", "/etc/ssl/certs/ca-certificates.crt", Failure::kCertificate},
  };
  for (int round = 0; round < 2 * static_cast<int>(sizeof cases / sizeof cases[0]); ++round) {
    const Case& c = cases[round / 2];
    const bool after_trusted = round % 2 == 1;
    SCOPED_TRACE(std::string(c.name) + (after_trusted ? ", after a trusted request" : ", on a new connection"));
    zorv_testing::LoopbackRelay relay(tls_port);
    const std::string url = "https://127.0.0.1:" + std::to_string(relay.port()) + "/";
    if (after_trusted) {
      Request trusted;
      trusted.url = url;
      trusted.ca_file = peers.ca_file;
      Response response;
      TransportError error;
      ASSERT_TRUE(DefaultTransport().Perform(trusted, &response, &error)) << DescribeFailure(error);
    }
    Request request;
    request.url = url;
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
      EXPECT_FALSE(error.message.empty());
    }
  }
}

// A CA file that cannot be used ends the request before anything of it goes
// out, and no retry would fare better. The honest control beside it: the
// test CA's file, used by many requests in turn.
TEST_F(TransportFaultsTest, AnUnusableCaFileIsRefusedBeforeAnythingIsSent) {
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  const std::string tls_host_port = zorv_testing::HostPort(peers.s3_tls_url);
  const int tls_port = std::stoi(tls_host_port.substr(tls_host_port.rfind(':') + 1));
  zorv_testing::TempDir dir;
  struct Case {
    const char* name;
    std::string ca_file;
  };
  const Case cases[] = {
      {"a missing file", dir.path() + "/missing.pem"},
      {"an empty file", dir.Write("empty.pem", "")},
      {"a folder", dir.path()},
      {"a file without a certificate", dir.Write("text.pem", "not a certificate\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zorv_testing::LoopbackRelay relay(tls_port);
    const std::string body = "never sent";
    MemoryBody source(body.data(), body.size());
    Request request;
    request.method = "PUT";
    request.url = "https://127.0.0.1:" + std::to_string(relay.port()) + "/bucket/key";
    request.body = &source;
    request.ca_file = c.ca_file;
    Response response;
    TransportError error;
    EXPECT_FALSE(DefaultTransport().Perform(request, &response, &error)) << "HTTP " << response.status;
    EXPECT_EQ(KindName(error.kind), std::string(KindName(Failure::kCertificate))) << DescribeFailure(error);
    EXPECT_FALSE(error.Retryable());
#ifdef _WIN32
    // libcurl opens the TCP connection before it reads the file (and then
    // sends nothing); WinHTTP is not asked to connect at all.
    EXPECT_EQ(relay.Connections(), 0);
#endif
  }
  for (int i = 0; i < 20; ++i) {
    Request request;
    request.url = peers.s3_tls_url + "/";
    request.ca_file = peers.ca_file;
    Response response;
    TransportError error;
    ASSERT_TRUE(DefaultTransport().Perform(request, &response, &error)) << DescribeFailure(error);
    EXPECT_GE(response.status, 200);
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

// Every byte but letters and digits as %XX: a status line as one path segment.
std::string EncodeSegment(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(TransportFaultsTest, OddStatusLinesTheClientAcceptsAreReadAsItReadsThem) {
  // Lines libcurl 7.88 takes as a status line (it refuses a tab or a sign
  // before the code, a leading space, four digits and HTTP/1.2). Where the
  // client reads one, the status is the one it read and the body goes to
  // the caller whole, below and above the 64 KiB an error body keeps; where
  // it does not, the request fails as a bad reply, never as a success
  // without the body.
  struct Case {
    const char* line;
    long status;
    // WinHTTP under Wine takes the line; it refuses the others as an
    // invalid reply (ERROR_WINHTTP_INVALID_SERVER_RESPONSE): it reads the
    // status itself, so it never routes a body by another one.
    bool winhttp_reads;
  };
  const Case cases[] = {
      {"HTTP/1.1  200 OK", 200, false},
      {"HTTP/1.1 200", 200, false},
      {"HTTP/1.1 200 ", 200, true},
      {"HTTP/1.0 200 OK", 200, true},
      {"HTTP/1.1 200\tOK", 200, false},
      {"HTTP/1.1 \t200 OK", 200, false},
      {"HTTP/1.1 200OK", 200, false},
      {"HTTP/1.1   200   OK  ", 200, false},
      {"http/1.1 200 OK", 200, true},
      {"HTTP/1.1 200 OK \t", 200, true},
      {"HTTP/1.1  404 Not Found", 404, false},
  };
  const std::string tag = zorv_testing::UniqueName("status");
  for (const Case& c : cases) {
    for (const std::int64_t size : {std::int64_t{1000}, std::int64_t{100000}}) {
      SCOPED_TRACE(std::string("\"") + c.line + "\", " + std::to_string(size) + " bytes");
      const std::string name = tag + "/size-" + std::to_string(size) + "/" + c.line;
      Request request;
      request.url = zorv_testing::GetPeers().fault_url + "/odd-status/" + tag + "/size-" + std::to_string(size) +
                    "/" + EncodeSegment(c.line);
      Response response;
      TransportError error;
      const bool replied = DefaultTransport().Perform(request, &response, &error);
#ifdef _WIN32
      const bool reads = c.winhttp_reads;
#else
      const bool reads = true;
#endif
      if (!reads) {
        EXPECT_FALSE(replied) << "HTTP " << response.status << ", " << response.body.size() << " bytes";
        EXPECT_EQ(KindName(error.kind), std::string(KindName(Failure::kBadReply))) << DescribeFailure(error);
        continue;
      }
      if (!replied) {
        ADD_FAILURE() << DescribeFailure(error);
        continue;
      }
      EXPECT_EQ(response.status, c.status);
      const std::string expected = zorv_testing::FaultServerBytes(name, static_cast<std::size_t>(size));
      if (c.status == 200) {
        EXPECT_TRUE(response.body == expected) << "the body holds " << response.body.size() << " bytes";
      } else {
        // An error body: its head is kept, the rest dropped.
        EXPECT_EQ(response.body, expected.substr(0, kMaxErrorBody));
        EXPECT_EQ(response.body_truncated, size > static_cast<std::int64_t>(kMaxErrorBody));
      }
    }
  }
}

// Body bytes of the fault server's stop-reading mode for `name`.
std::string UploadBytes(const std::string& name, std::size_t size) {
  return zorv_testing::FaultServerBytes(name, size);
}

TEST_F(TransportFaultsTest, AnUploadThatDrainsSlowlyBehindABufferingProxyIsNotCut) {
  // The proxy takes the whole body at once and passes it on at the pace;
  // the reply comes once the server has it all, long after the whole
  // window. The floor is scaled up (and the window down) from the defaults
  // so that the case runs in seconds: the body moves at eight times the
  // floor, as 8 KiB/s does against the default 1 KiB/s.
  struct Case {
    const char* name;
    std::size_t size;
    long pace;
    long floor;
  };
  const Case cases[] = {
      {"1 MiB at 64 KiB/s, floor 8 KiB/s", 1 << 20, 64 << 10, 8 << 10},
      {"200 KiB at 16 KiB/s, floor 2 KiB/s", 200 << 10, 16 << 10, 2 << 10},
  };
  const std::string tag = zorv_testing::UniqueName("drain");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = tag + "/pace-" + std::to_string(c.pace) + "-size-" + std::to_string(c.size);
    const std::string body = UploadBytes(name, c.size);
    MemoryBody source(body.data(), body.size());
    Request request;
    request.method = "PUT";
    request.url = zorv_testing::GetPeers().paced_fault_url + "/stop-reading/" + name;
    request.body = &source;
    request.stall_timeout_s = 3;
    request.min_bytes_per_second = c.floor;
    Response response;
    TransportError error;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(DefaultTransport().Perform(request, &response, &error)) << DescribeFailure(error);
    const double took = SecondsSince(start);
    EXPECT_EQ(response.status, 200);
    // It did drain at the pace: the case proves something only when the
    // reply came well after the window.
    EXPECT_GT(took, static_cast<double>(c.size) / static_cast<double>(c.pace) * 0.8);
  }
  const auto counts = zorv_testing::FaultServerCounters("stop-reading", tag);
  EXPECT_EQ(counts.count("good_bodies") ? counts.at("good_bodies") : 0, 2);
  EXPECT_EQ(counts.count("bad_bodies"), 0u);
}

TEST_F(TransportFaultsTest, AnUploadWhoseServerStopsReadingIsCutWithinItsBound) {
  // The server reads 64 KiB of the body and then nothing more, and never
  // answers. Through the proxy, which takes the whole body, the client hands
  // its last byte over at once: the attempt may not end before the body
  // could have drained at the floor (size / floor + stall_timeout_s) and
  // must end soon after. Straight to the server, a body far larger than the
  // kernel's buffers is never handed over whole, and the attempt ends as one
  // that stopped moving.
  struct Case {
    const char* name;
    bool through_proxy;
    std::size_t size;
    double at_least_s;
    double at_most_s;  // the bound and a wide margin
  };
  const long kStall = 3;
  const long kFloor = 64 << 10;
  const Case cases[] = {
      {"512 KiB, taken whole by the proxy", true, 512 << 10, 512.0 / 64 + kStall, 512.0 / 64 + kStall + 30},
      {"32 MiB, straight to the server", false, 32 << 20, 0, kStall + 30},
  };
  const std::string tag = zorv_testing::UniqueName("unread");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = tag + "/pace-" + std::to_string(kFloor) + "-read-65536-size-" + std::to_string(c.size);
    const std::string body = UploadBytes(name, c.size);
    MemoryBody source(body.data(), body.size());
    Request request;
    request.method = "PUT";
    const zorv_testing::Peers& peers = zorv_testing::GetPeers();
    request.url = (c.through_proxy ? peers.paced_fault_url : peers.fault_url) + "/stop-reading/" + name;
    request.body = &source;
    request.stall_timeout_s = kStall;
    request.min_bytes_per_second = kFloor;
    Response response;
    TransportError error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(DefaultTransport().Perform(request, &response, &error)) << "HTTP " << response.status;
    const double took = SecondsSince(start);
    EXPECT_EQ(KindName(error.kind), std::string(KindName(Failure::kTimeout))) << DescribeFailure(error);
    EXPECT_GE(took, c.at_least_s);
    EXPECT_LT(took, c.at_most_s);
  }
  const auto counts = zorv_testing::FaultServerCounters("stop-reading", tag);
  EXPECT_EQ(counts.count("stopped_reading") ? counts.at("stopped_reading") : 0, 2);
}

}  // namespace
}  // namespace http
}  // namespace cloud
