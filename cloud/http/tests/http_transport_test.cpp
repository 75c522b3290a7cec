// The libcurl transport against a tiny scripted HTTP/1.1 server on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/http/http.h"
#include "testing/support.h"

namespace cloud {
namespace http {
namespace {

// One request as the scripted server split it off the stream; head keeps its terminating blank
// line, so a header lookup can match a trailing "\r\n".
struct SeenRequest {
  std::string head;  // request line and headers
  std::string body;
};

// Serves each request with the raw bytes the handler returns, on kept-alive
// connections. A handler may ask to close the connection after its reply.
class ScriptedServer {
 public:
  using Handler = std::function<std::string(const SeenRequest&, bool* close_after)>;

  // Binds to loopback with port 0 so the kernel picks a free port, then reads that port back with
  // getsockname; a failed bind or listen is recorded by EXPECT while construction carries on.
  explicit ScriptedServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(0, bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    EXPECT_EQ(0, listen(listen_fd_, 16));
    socklen_t len = sizeof(addr);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The accept thread starts only after port_ is set, so Url() is usable as soon as the
    // constructor returns.
    thread_ = std::thread([this] { AcceptLoop(); });
  }

  // Teardown order matters: closing the listening socket makes the blocked accept() fail, which
  // ends AcceptLoop; the accept thread is joined before workers_ is read because only it appends
  // there; then every connection is shut down so workers blocked in recv() see 0 and return.
  ~ScriptedServer() {
    stopping_ = true;
    shutdown(listen_fd_, SHUT_RDWR);
    close(listen_fd_);
    thread_.join();
    {
      // Connections libcurl keeps alive in its cache end here.
      std::lock_guard<std::mutex> lock(mu_);
      // shutdown rather than close: it wakes the worker's recv() while the descriptor number stays
      // valid, so the worker never reads a closed or reused fd.
      for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    // Descriptors are closed only after every worker has been joined and none can touch them.
    for (int fd : open_fds_) close(fd);
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Returns a copy taken under mu_, so a test can inspect requests while workers are still
  // appending.
  std::vector<SeenRequest> Seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  // Each accepted connection gets its own worker thread, so several kept-alive connections are
  // served at once; the loop ends when accept() fails after the destructor closed the listening
  // socket.
  void AcceptLoop() {
    while (!stopping_) {
      int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      {
        std::lock_guard<std::mutex> lock(mu_);
        open_fds_.push_back(fd);
      }
      workers_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // Serves requests one after another on one connection. It reads until a blank line, takes
  // Content-Length bytes as the body, and leaves any further bytes in buffer for the next request.
  // It returns when the peer closes or recv fails, and also when the handler asks for a close.
  void Serve(int fd) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      std::size_t end;
      // For example, if one recv returns a 60-byte head followed by 5 body bytes, end is 56; head
      // takes bytes 0..59, and the 5 body bytes stay in buffer for the length loop below.
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      SeenRequest request;
      request.head = buffer.substr(0, end + 4);
      buffer.erase(0, end + 4);
      std::size_t length = 0;
      // Matches only this exact spelling and spacing. A request without it is treated as having no
      // body; a chunked request body is not decoded.
      std::size_t at = request.head.find("Content-Length: ");
      // std::stoul stops at the "\r" that ends the header value, so "Content-Length: 300000\r\n"
      // gives 300000.
      if (at != std::string::npos) length = std::stoul(request.head.substr(at + 16));
      while (buffer.size() < length) {
        ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(request);
      }
      bool close_after = false;
      std::string reply = handler_(request, &close_after);
      // MSG_NOSIGNAL turns a write to a connection the client already closed into an error return
      // instead of SIGPIPE, which would end the test process.
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      // Shutting down both directions makes the client see end-of-stream right after the reply;
      // the fd itself stays in open_fds_ until the destructor closes it.
      if (close_after) {
        shutdown(fd, SHUT_RDWR);
        return;
      }
    }
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;  // touched by the accept thread only
  std::mutex mu_;
  std::vector<SeenRequest> seen_;  // guarded by mu_
  std::vector<int> open_fds_;      // guarded by mu_; closed at destruction
};

// Builds a reply with an exact Content-Length. Each extra header must end in CRLF; for example,
// Reply("200 OK", "abc") gives "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc".
std::string Reply(const std::string& status_line, const std::string& body,
                  const std::string& extra_headers = "") {
  return "HTTP/1.1 " + status_line + "\r\n" + extra_headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// With accept false, every Write refuses, which drives the transport's kBodyWrite path.
class StringSink : public BodySink {
 public:
  explicit StringSink(bool accept = true) : accept_(accept) {}
  bool Write(const char* data, std::size_t n) override {
    if (!accept_) return false;
    data_.append(data, n);
    return true;
  }
  std::string data_;

 private:
  bool accept_;
};

// Global client state is set up once per suite and released after it; response_ and error_ are
// shared by every Perform in one test.
class TransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GlobalInit(); }
  static void TearDownTestSuite() { GlobalCleanup(); }

  bool Perform(const Request& request) {
    return DefaultTransport().Perform(request, &response_, &error_);
  }

  Response response_;
  TransportError error_;
};

// The server pads the header value with spaces, and the test expects them trimmed; the lookup uses
// mixed case to check that FindHeader ignores it.
TEST_F(TransportTest, ReplyStatusReasonHeadersAndBodyOnOneConnection) {
  ScriptedServer server([](const SeenRequest&, bool*) {
    return Reply("200 All Fine", "hello", "X-Thing:  value with spaces \r\n");
  });
  std::uint64_t before = ConnectionsOpened();
  // The ConnectionsOpened() delta over these three requests shows they reuse a single kept-alive
  // connection.
  for (int i = 0; i < 3; ++i) {
    Request request;
    request.url = server.Url("/a%20b?x=1");
    request.headers = {{"X-Custom", "v"}, {"X-Empty", ""}};
    ASSERT_TRUE(Perform(request)) << error_.message;
    EXPECT_EQ(200, response_.status);
    EXPECT_EQ("All Fine", response_.reason);
    EXPECT_EQ("hello", response_.body);
    const std::string* thing = FindHeader(response_.headers, "x-THING");
    ASSERT_NE(nullptr, thing);
    EXPECT_EQ("value with spaces", *thing);
  }
  // Kept-alive: three requests, one TCP connection.
  EXPECT_EQ(1u, ConnectionsOpened() - before);
  auto seen = server.Seen();
  ASSERT_EQ(3u, seen.size());
  // The encoded path and query must arrive untouched, and an empty header value must go out as
  // "X-Empty:" with nothing after the colon.
  EXPECT_EQ(0u, seen[0].head.find("GET /a%20b?x=1 HTTP/1.1\r\n")) << seen[0].head;
  EXPECT_NE(std::string::npos, seen[0].head.find("X-Custom: v\r\n"));
  EXPECT_NE(std::string::npos, seen[0].head.find("X-Empty:\r\n"));
}

// Every case sets a bogus Content-Length of 5, which must not reach the wire. A PUT without a body
// must still send Content-Length: 0, and no case may use Expect or chunked encoding.
TEST_F(TransportTest, UploadsSendExactContentLengthAndNoExpect) {
  ScriptedServer server([](const SeenRequest&, bool*) { return Reply("201 Created", ""); });
  const std::string payload(300000, 'z');
  struct Case {
    const char* method;
    const std::string* data;
    bool with_body;
    const char* expected_length;
  } cases[] = {
      {"PUT", &payload, true, "Content-Length: 300000\r\n"},
      {"PUT", nullptr, false, "Content-Length: 0\r\n"},
      {"POST", &payload, true, "Content-Length: 300000\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.with_body ? " with body" : " without body"));
    // The no-data case builds an empty MemoryBody over nullptr; it is never attached to the
    // request.
    MemoryBody body(c.data ? c.data->data() : nullptr, c.data ? c.data->size() : 0);
    Request request;
    request.method = c.method;
    request.url = server.Url("/up");
    if (c.with_body) request.body = &body;
    // A caller's Content-Length is replaced by the body's exact size.
    request.headers = {{"Content-Length", "5"}};
    ASSERT_TRUE(Perform(request)) << error_.message;
    EXPECT_EQ(201, response_.status);
    SeenRequest seen = server.Seen().back();
    EXPECT_EQ(0u, seen.head.find(std::string(c.method) + " /up HTTP/1.1\r\n")) << seen.head;
    EXPECT_NE(std::string::npos, seen.head.find(c.expected_length)) << seen.head;
    EXPECT_EQ(std::string::npos, seen.head.find("Content-Length: 5\r\n")) << seen.head;
    EXPECT_EQ(std::string::npos, seen.head.find("Expect")) << seen.head;
    EXPECT_EQ(std::string::npos, seen.head.find("chunked")) << seen.head;
    EXPECT_EQ(c.with_body ? *c.data : std::string(), seen.body);
  }
}

// The 2xx body must reach only the sink, leaving response_.body empty. The 404 body must land in
// response_.body with the sink untouched, even though a sink is set.
TEST_F(TransportTest, SuccessGoesToSinkErrorBodyToResponse) {
  ScriptedServer server([](const SeenRequest& r, bool*) {
    if (r.head.find("GET /missing") == 0) return Reply("404 Not Found", "<Error>gone</Error>");
    return Reply("200 OK", "object bytes");
  });
  StringSink sink;
  Request request;
  request.url = server.Url("/object");
  request.sink = &sink;
  ASSERT_TRUE(Perform(request)) << error_.message;
  EXPECT_EQ("object bytes", sink.data_);
  EXPECT_EQ("", response_.body);

  request.url = server.Url("/missing");
  StringSink untouched;
  request.sink = &untouched;
  ASSERT_TRUE(Perform(request)) << error_.message;
  EXPECT_EQ(404, response_.status);
  EXPECT_EQ("Not Found", response_.reason);
  EXPECT_EQ("<Error>gone</Error>", response_.body);
  EXPECT_EQ("", untouched.data_);
}

// Each case must fail with some Failure kind other than kNone and a non-empty message. "/cut"
// declares 100 bytes but sends 10 and closes; "/nothing" closes with no bytes at all.
TEST_F(TransportTest, NoCompleteReplyIsATransportError) {
  ScriptedServer server([](const SeenRequest& r, bool* close_after) {
    if (r.head.find("GET /cut") == 0) {
      *close_after = true;
      return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
    }
    if (r.head.find("GET /nothing") == 0) {
      *close_after = true;
      return std::string();
    }
    return Reply("200 OK", "fine");
  });
  const std::string refused = "http://127.0.0.1:" + std::to_string(zorv_testing::ClosedLoopbackPort()) + "/";

  zorv_testing::TempDir dir;
  std::FILE* file = std::fopen(dir.Write("four", "abcd").c_str(), "rb");
  ASSERT_NE(nullptr, file);

  struct Case {
    const char* name;
    std::string url;
    bool refusing_sink;
    bool short_file_body;
  } cases[] = {
      {"connection refused", refused, false, false},
      {"body cut off", server.Url("/cut"), false, false},
      {"connection closed without reply", server.Url("/nothing"), false, false},
      {"sink refuses data", server.Url("/ok"), true, false},
      {"body source shorter than its size", server.Url("/ok"), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringSink sink(!c.refusing_sink);
    // The body declares 1000 bytes over a 4-byte file, so FileBody reports Failed() part way; it
    // is attached only in the last case, as a PUT.
    FileBody body(file, 0, 1000);  // the file holds 4 bytes
    Request request;
    request.url = c.url;
    request.sink = &sink;
    if (c.short_file_body) {
      request.method = "PUT";
      request.body = &body;
    }
    EXPECT_FALSE(Perform(request));
    EXPECT_NE(Failure::kNone, error_.kind);
    EXPECT_FALSE(error_.message.empty());
  }
  std::fclose(file);
}

// What the common checks accept and refuse, whatever the platform client.
TEST_F(TransportTest, RepliesAreCheckedBeforeTheCallerSeesThem) {
  // At 100 KiB this is larger than kMaxErrorBody (64 KiB), so the kept body must be exactly
  // kMaxErrorBody bytes with body_truncated set.
  const std::string big_error(100 * 1024, 'e');
  ScriptedServer server([&](const SeenRequest& r, bool* close_after) -> std::string {
    // Targets are matched with surrounding spaces so that one path does not match inside another
    // request line.
    auto is = [&](const char* target) { return r.head.find(target) != std::string::npos; };
    if (is(" /no-length ")) {
      *close_after = true;  // the body ends where the connection closes
      return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc";
    }
    if (is(" /error-no-length ")) {
      *close_after = true;
      return "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n<Error/>";
    }
    if (is(" /chunked ")) return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
    if (is(" /chunked-large ")) {
      // The chunk size is hex: 7d0 is 2000, matching the 2000 'c' bytes that follow.
      return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + std::string(2000, 'c') +
             "\r\n0\r\n\r\n";
    }
    if (is(" /large ")) return Reply("200 OK", std::string(2000, 'x'));
    if (is(" /big-error ")) return Reply("500 Internal Server Error", big_error);
    if (is(" /no-content ")) return "HTTP/1.1 204 No Content\r\n\r\n";
    // A HEAD reply may declare a length and send no body; the case expects an empty body and
    // success.
    if (is("HEAD /head ")) return "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    if (is("PUT /put-no-length ")) {
      *close_after = true;
      return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    }
    return Reply("200 OK", "abc");
  });
  // kind is checked only for failing cases, and status, body_size and truncated only for
  // successful ones. With a cap of 1000 the 2000-byte bodies fail, while a cap of 2000 accepts
  // them, so a body exactly at the cap is allowed.
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::int64_t max_memory_body;
    bool ok;
    Failure kind;  // when not ok
    long status;   // when ok
    std::size_t body_size;
    bool truncated;
  } cases[] = {
      {"a GET with a Content-Length", "GET", "/plain", kDefaultMaxMemoryBody, true, Failure::kNone, 200, 3, false},
      {"a chunked GET", "GET", "/chunked", kDefaultMaxMemoryBody, true, Failure::kNone, 200, 3, false},
      {"a GET that declares no length", "GET", "/no-length", kDefaultMaxMemoryBody, false, Failure::kBadReply, 0,
       0, false},
      {"an error reply needs no length", "GET", "/error-no-length", kDefaultMaxMemoryBody, true, Failure::kNone,
       404, 8, false},
      {"a body past the memory cap", "GET", "/large", 1000, false, Failure::kTooLarge, 0, 0, false},
      {"a chunked body past the memory cap", "GET", "/chunked-large", 1000, false, Failure::kTooLarge, 0, 0,
       false},
      {"a body at the memory cap", "GET", "/large", 2000, true, Failure::kNone, 200, 2000, false},
      {"an error body is cut, the reply stays", "GET", "/big-error", kDefaultMaxMemoryBody, true, Failure::kNone,
       500, kMaxErrorBody, true},
      {"204 has no body", "GET", "/no-content", kDefaultMaxMemoryBody, true, Failure::kNone, 204, 0, false},
      {"HEAD has no body", "HEAD", "/head", kDefaultMaxMemoryBody, true, Failure::kNone, 200, 0, false},
      {"a PUT reply without a length", "PUT", "/put-no-length", kDefaultMaxMemoryBody, true, Failure::kNone, 200,
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.method = c.method;
    request.url = server.Url(c.path);
    request.max_memory_body = c.max_memory_body;
    const bool ok = Perform(request);
    ASSERT_EQ(c.ok, ok) << error_.message;
    if (!ok) {
      EXPECT_EQ(c.kind, error_.kind) << error_.message;
      // Of the failures in this table, only kTooLarge is expected to be non-retryable; kBadReply
      // must stay retryable.
      EXPECT_EQ(c.kind != Failure::kTooLarge, error_.Retryable());
      EXPECT_FALSE(error_.message.empty());
      continue;
    }
    EXPECT_EQ(c.status, response_.status);
    EXPECT_EQ(c.body_size, response_.body.size());
    EXPECT_EQ(c.truncated, response_.body_truncated);
  }
}

TEST_F(TransportTest, PathGoesOutExactlyAsGiven) {
  ScriptedServer server([](const SeenRequest&, bool*) { return Reply("200 OK", ""); });
  // Dot segments and doubled slashes must reach the server as written.
  for (const char* path : {"/bkt/a/../b", "/bkt/a/./b", "/bkt/a/..", "/bkt/./x", "/bkt/a//b"}) {
    SCOPED_TRACE(path);
    Request request;
    request.url = server.Url(path);
    ASSERT_TRUE(Perform(request)) << error_.message;
    EXPECT_EQ(0u, server.Seen().back().head.find(std::string("GET ") + path + " HTTP/1.1\r\n"))
        << server.Seen().back().head;
  }
}

// Reading in 3-byte pieces gives "234" then "56". After Rewind, a single 16-byte read returns all
// 5 bytes. A range starting at offset 8 of a 10-byte file yields 2 bytes, then 0, and sets
// Failed().
TEST(FileBodyTest, ReadsTheRangeAndRewinds) {
  zorv_testing::TempDir dir;
  std::FILE* file = std::fopen(dir.Write("ten", "0123456789").c_str(), "rb");
  ASSERT_NE(nullptr, file);
  FileBody body(file, 2, 5);
  EXPECT_EQ(5, body.Size());
  std::string got;
  char buf[3];
  for (std::size_t n; (n = body.Read(buf, sizeof(buf))) > 0;) got.append(buf, n);
  EXPECT_EQ("23456", got);
  EXPECT_FALSE(body.Failed());
  ASSERT_TRUE(body.Rewind());
  char all[16];
  EXPECT_EQ(5u, body.Read(all, sizeof(all)));
  EXPECT_EQ("23456", std::string(all, 5));

  FileBody past_end(file, 8, 5);  // two bytes left in the file
  EXPECT_EQ(2u, past_end.Read(all, sizeof(all)));
  EXPECT_EQ(0u, past_end.Read(all, sizeof(all)));
  EXPECT_TRUE(past_end.Failed());
  std::fclose(file);
}

TEST(ContentRangeTest, ReadsRangesAndRefusesAnythingElse) {
  std::int64_t first = 0, last = 0, total = 0;
  EXPECT_TRUE(ParseContentRange("bytes 0-4/22", &first, &last, &total));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 4);
  EXPECT_EQ(total, 22);
  EXPECT_TRUE(ParseContentRange("bytes */0", &first, &last, &total));
  EXPECT_EQ(first, -1);
  EXPECT_EQ(total, 0);
  for (const char* bad : {"", "bytes 0-4", "bytes 0-4/*", "bytes 5-4/22", "bytes 0-22/22", "items 0-1/2",
                          "bytes -1-4/22", "bytes 0-4/22x"}) {
    EXPECT_FALSE(ParseContentRange(bad, &first, &last, &total)) << bad;
  }
}

// The lookup must succeed whichever side uses different case, and must return nullptr for an
// absent name.
TEST(FindHeaderTest, IgnoresCaseAndReportsAbsence) {
  Headers headers = {{"ETag", "\"x\""}, {"content-length", "3"}};
  ASSERT_NE(nullptr, FindHeader(headers, "etag"));
  EXPECT_EQ("\"x\"", *FindHeader(headers, "etag"));
  ASSERT_NE(nullptr, FindHeader(headers, "Content-Length"));
  EXPECT_EQ(nullptr, FindHeader(headers, "Content-Type"));
}

}  // namespace
}  // namespace http
}  // namespace cloud
