// A store double for the provider tests: answers every request through a
// reply function and keeps what it was sent.
#ifndef TOOLS_CELL_UPLOADER_TESTS_PROVIDER_FAKE_TRANSPORT_H_
#define TOOLS_CELL_UPLOADER_TESTS_PROVIDER_FAKE_TRANSPORT_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cloud/http/http.h"

namespace provider_testing {

// Records a copy of every request in arrival order, tracks how many calls are inside the reply
// function at once, and answers each call through `reply_`.
class FakeTransport : public cloud::http::Transport {
 public:
  struct Seen {
    std::string method;
    std::string url;
    cloud::http::Headers headers;
    std::int64_t body_size = -1;  // -1: no body
    std::string body;             // read only for bodies up to kReadLimit bytes
    std::string head;             // the first kHeadSize bytes of a larger body
  };
  // Bodies up to 1 MiB are read whole; larger ones only yield their first kHeadSize bytes, so a
  // test can send huge bodies without the double buffering them.
  static constexpr std::int64_t kReadLimit = 1 << 20;
  static constexpr std::size_t kHeadSize = 16;

  // Fills the response and returns true, or returns false for "no reply".
  using Reply = std::function<bool(const Seen&, cloud::http::Response*)>;

  explicit FakeTransport(Reply reply) : reply_(std::move(reply)) {}

  // The body is read before the lock is taken, and `reply_` runs outside it, so concurrent calls
  // overlap there and `max_in_flight_` records the peak overlap a test can check.
  bool Perform(const cloud::http::Request& request, cloud::http::Response* response,
               cloud::http::TransportError* error) override {
    Seen seen{request.method, request.url, request.headers, -1, {}, {}};
    if (request.body != nullptr) {
      seen.body_size = request.body->Size();
      if (seen.body_size <= kReadLimit) {
        char chunk[65536];
        // Reads until `Read` returns 0, appending each chunk.
        for (std::size_t n; (n = request.body->Read(chunk, sizeof chunk)) > 0;) {
          seen.body.append(chunk, n);
        }
      } else {
        char head[kHeadSize];
        // Keeps only as many bytes as `Read` returned.
        seen.head.assign(head, request.body->Read(head, sizeof head));
      }
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++in_flight_;
      max_in_flight_ = std::max(max_in_flight_, in_flight_);
      seen_.push_back(seen);
    }
    const bool replied = reply_(seen, response);
    {
      std::lock_guard<std::mutex> lock(mu_);
      --in_flight_;
    }
    // A false reply is reported to the caller as a connect failure with code 7.
    if (!replied) {
      error->kind = cloud::http::Failure::kConnect;
      error->code = 7;
      error->message = "Couldn't connect to server";
    }
    return replied;
  }

  // Returns a copy taken under the lock, safe to inspect while other requests are still running.
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  int max_in_flight() const {
    std::lock_guard<std::mutex> lock(mu_);
    return max_in_flight_;
  }

 private:
  Reply reply_;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
};

// Turns each "%" followed by two hex digits into one byte and copies every other character as it
// is ('+' stays '+'), e.g. "a%2Fb" gives "a/b".
inline std::string PercentDecode(const std::string& s) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The decoded value of query parameter `name` of url, or "" when absent.
inline std::string QueryValue(const std::string& url, const std::string& name) {
  // Splits the part after '?' at each '&' and compares decoded names; the first match wins, and a
  // name without '=' yields "". For "u?a=1&b=%41" and name "b" it returns "A".
  const std::size_t q = url.find('?');
  if (q == std::string::npos) return "";
  std::size_t pos = q + 1;
  while (pos <= url.size()) {
    std::size_t end = url.find('&', pos);
    if (end == std::string::npos) end = url.size();
    const std::string part = url.substr(pos, end - pos);
    const std::size_t eq = part.find('=');
    if (PercentDecode(part.substr(0, eq)) == name) {
      return eq == std::string::npos ? "" : PercentDecode(part.substr(eq + 1));
    }
    pos = end + 1;
  }
  return "";
}

}  // namespace provider_testing

#endif  // TOOLS_CELL_UPLOADER_TESTS_PROVIDER_FAKE_TRANSPORT_H_
