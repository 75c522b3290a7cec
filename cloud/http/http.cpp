// The platform-independent part of the transport: header lookup, memory
// bodies, and the checks every reply passes before a caller sees it (body
// caps, declared lengths). The platform client below is reached through
// platform.h.
#include "cloud/http/http.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cloud/http/platform.h"

namespace cloud {
namespace http {

namespace {

bool IsSuccess(long status) { return status >= 200 && status < 300; }

bool IsChunked(const Headers& headers) {
  const std::string* te = FindHeader(headers, "Transfer-Encoding");
  if (te == nullptr) return false;
  std::string lower = *te;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower.find("chunked") != std::string::npos;
}

// Stands between the platform client and the caller: sends a 2xx body to the
// caller's sink or to memory (within its cap), keeps the head of an error
// body, and counts what arrived and, apart, what reached the caller.
class GuardSink : public BodySink {
 public:
  GuardSink(const Request& request, Response* response) : request_(request), response_(response) {}

  bool Write(const char* data, std::size_t n) override {
    received_ += static_cast<std::int64_t>(n);
    if (IsSuccess(response_->status)) {
      if (request_.sink != nullptr) {
        if (!request_.sink->Write(data, n)) {
          sink_refused_ = true;
          return false;
        }
        delivered_ += static_cast<std::int64_t>(n);
        return true;
      }
      const std::int64_t cap = std::max<std::int64_t>(request_.max_memory_body, 0);
      if (received_ > cap || DeclaredLength() > cap) {
        too_large_ = true;
        return false;
      }
      response_->body.append(data, n);
      delivered_ += static_cast<std::int64_t>(n);
      return true;
    }
    std::string& body = response_->body;
    if (body.size() + n > kMaxErrorBody) {
      // The head is enough for the error's code and message; stop reading
      // rather than take in a body that may never end.
      body.append(data, kMaxErrorBody - body.size());
      response_->body_truncated = true;
      return false;
    }
    body.append(data, n);
    return true;
  }

  std::int64_t received() const { return received_; }
  // Body bytes that went to the caller (its sink, or Response::body as a 2xx body).
  std::int64_t delivered() const { return delivered_; }
  bool sink_refused() const { return sink_refused_; }
  bool too_large() const { return too_large_; }

  // The reply's Content-Length, or -1 when it has none (or an unreadable one).
  std::int64_t DeclaredLength() const {
    const std::string* value = FindHeader(response_->headers, "Content-Length");
    std::int64_t length = -1;
    if (value == nullptr || !ParseByteCount(*value, &length)) return -1;
    return length;
  }

 private:
  const Request& request_;
  Response* response_;
  std::int64_t received_ = 0;
  std::int64_t delivered_ = 0;
  bool sink_refused_ = false;
  bool too_large_ = false;
};

bool Fail(TransportError* error, Failure kind, std::string message) {
  error->kind = kind;
  error->code = 0;
  error->message = std::move(message);
  return false;
}

class CheckedTransport : public Transport {
 public:
  explicit CheckedTransport(Transport& platform) : platform_(platform) {}

  bool Perform(const Request& request, Response* response, TransportError* error) override {
    *response = Response();
    *error = TransportError();
    GuardSink guard(request, response);
    Request attempt = request;
    attempt.sink = &guard;
    const bool replied = platform_.Perform(attempt, response, error);
    if (guard.too_large()) {
      response->body.clear();
      return Fail(error, Failure::kTooLarge,
                  "the reply body is larger than the " + std::to_string(request.max_memory_body) +
                      " bytes kept in memory");
    }
    if (!replied) {
      if (response->body_truncated && response->status != 0 && !IsSuccess(response->status)) {
        *error = TransportError();  // an error reply cut short on purpose is still a reply
        return true;
      }
      if (guard.sink_refused()) error->kind = Failure::kBodyWrite;
      return false;
    }
    if (response->status < 100 || response->status > 999) {
      return Fail(error, Failure::kBadReply, "the reply has no valid HTTP status");
    }
    if (!IsSuccess(response->status) || !ReplyHasBody(request, response->status)) return true;
    // The status the body was routed by must be the one reported: a body
    // that went to the error buffer under another status never reached the
    // caller, and a 2xx without it is no success.
    if (guard.delivered() != guard.received()) {
      return Fail(error, Failure::kBadReply,
                  "only " + std::to_string(guard.delivered()) + " of the reply's " +
                      std::to_string(guard.received()) + " body bytes came under its status " +
                      std::to_string(response->status));
    }
    const std::int64_t declared = guard.DeclaredLength();
    if (declared >= 0) {
      if (guard.delivered() != declared) {
        return Fail(error, Failure::kBadReply,
                    "the reply body holds " + std::to_string(guard.delivered()) +
                        " bytes but its Content-Length says " + std::to_string(declared));
      }
    } else if (request.method == "GET" && !IsChunked(response->headers)) {
      // Without a length the body ends where the connection closed, and a
      // connection closed early would look like a whole object.
      return Fail(error, Failure::kBadReply,
                  "the reply declares no length (no Content-Length, not chunked)");
    }
    return true;
  }

 private:
  Transport& platform_;
};

}  // namespace

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string TrimBlanks(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

void AddHeaderLine(const std::string& line, Headers* headers) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return;
  headers->emplace_back(TrimBlanks(line.substr(0, colon)), TrimBlanks(line.substr(colon + 1)));
}

bool ReplyHasBody(const Request& request, long status) {
  if (request.method == "HEAD") return false;
  return status != 204 && status != 304 && !(status >= 100 && status < 200);
}

const std::string* FindHeader(const Headers& headers, const std::string& name) {
  for (const auto& kv : headers) {
    if (EqualsIgnoreCase(kv.first, name)) return &kv.second;
  }
  return nullptr;
}

bool ParseByteCount(const std::string& text, std::int64_t* out) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno != 0) return false;
  *out = v;
  return true;
}

bool ParseContentRange(const std::string& value, std::int64_t* first, std::int64_t* last,
                       std::int64_t* total) {
  if (value.compare(0, 6, "bytes ") != 0) return false;
  const std::size_t slash = value.find('/', 6);
  if (slash == std::string::npos) return false;
  const std::string range = value.substr(6, slash - 6);
  if (!ParseByteCount(value.substr(slash + 1), total)) return false;
  if (range == "*") {
    *first = *last = -1;
    return true;
  }
  const std::size_t dash = range.find('-');
  if (dash == std::string::npos) return false;
  if (!ParseByteCount(range.substr(0, dash), first) || !ParseByteCount(range.substr(dash + 1), last)) return false;
  return *first <= *last && *last < *total;
}

bool TransportError::Retryable() const {
  switch (kind) {
    case Failure::kCertificate:
    case Failure::kBodyRead:
    case Failure::kBodyWrite:
    case Failure::kTooLarge:
      return false;
    default:
      return true;
  }
}

ProgressWatch::ProgressWatch(long stall_timeout_s, long min_bytes_per_second, Clock::time_point start)
    : window_s_(std::max(stall_timeout_s, 0L)),
      rate_(static_cast<std::uint64_t>(std::max(min_bytes_per_second, 1L))),
      floor_bytes_(rate_ * static_cast<std::uint64_t>(window_s_)),
      start_(start),
      per_second_(static_cast<std::size_t>(window_s_), 0) {}

std::int64_t ProgressWatch::SecondOf(Clock::time_point t) const {
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(t - start_).count());
}

void ProgressWatch::AdvanceTo(std::int64_t second) {
  // Seconds that passed without a call moved nothing; a gap longer than the
  // window empties it.
  const std::int64_t steps = std::min<std::int64_t>(second - current_second_, window_s_);
  for (std::int64_t i = 1; i <= steps; ++i) {
    std::uint64_t& slot = per_second_[static_cast<std::size_t>((current_second_ + i) % window_s_)];
    in_window_ -= slot;
    slot = 0;
  }
  current_second_ = std::max(current_second_, second);
}

std::uint64_t ProgressWatch::CreditedInWindow() const {
  const std::int64_t first = std::max<std::int64_t>(current_second_ - window_s_ + 1, credit_first_);
  const std::int64_t last = std::min<std::int64_t>(current_second_, credit_last_);
  return last < first ? 0 : static_cast<std::uint64_t>(last - first + 1) * rate_;
}

bool ProgressWatch::Moved(std::uint64_t n, Clock::time_point now) {
  if (window_s_ == 0) return true;
  AdvanceTo(SecondOf(now));
  per_second_[static_cast<std::size_t>(current_second_ % window_s_)] += n;
  in_window_ += n;
  // A window is judged only once the attempt is as old as the window; a
  // body that may still be draining is not judged at all.
  return current_second_ < window_s_ || current_second_ <= credit_last_ ||
         in_window_ + CreditedInWindow() >= floor_bytes_;
}

void ProgressWatch::BodyHandedOver(std::uint64_t body_bytes, Clock::time_point now) {
  if (window_s_ == 0) return;
  // At most 2^32 s (over a century), which keeps CreditLeft's time point in
  // range for any body at any floor.
  const std::uint64_t drain_s = std::min<std::uint64_t>((body_bytes + rate_ - 1) / rate_, std::uint64_t{1} << 32);
  const std::int64_t first = SecondOf(now);
  const std::int64_t last = first + static_cast<std::int64_t>(drain_s) + window_s_;
  if (credit_last_ < credit_first_) credit_first_ = first;
  credit_last_ = std::max(credit_last_, last);
}

std::chrono::milliseconds ProgressWatch::CreditLeft(Clock::time_point now) const {
  if (credit_last_ < credit_first_) return std::chrono::milliseconds(0);
  // Moved() first fails in the second after credit_last_.
  const Clock::time_point end = start_ + std::chrono::seconds(credit_last_ + 1);
  if (end <= now) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
}

std::size_t MemoryBody::Read(char* buffer, std::size_t n) {
  std::size_t take = std::min(n, size_ - pos_);
  if (take > 0) std::memcpy(buffer, data_ + pos_, take);
  pos_ += take;
  return take;
}

bool FileBody::Rewind() {
  pos_ = 0;
  failed_ = false;
  return true;
}

Transport& DefaultTransport() {
  static CheckedTransport* transport = new CheckedTransport(PlatformTransport());
  return *transport;
}

}  // namespace http
}  // namespace cloud
