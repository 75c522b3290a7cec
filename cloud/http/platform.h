// The seam between the transport's common checks (http.cpp) and the
// platform's HTTP client: curl_transport.cpp on Linux, the WinHTTP one on
// Windows. The build compiles exactly one of them.
//
// What the platform transport must do with a Request:
// - send it as given (method, URL path as is, headers, the body with an
//   exact Content-Length for PUT and POST, no "Expect: 100-continue"), with
//   the attempt bounds of http.h (connect_timeout_ms, and stall_timeout_s at
//   under min_bytes_per_second);
// - send the body from its first byte on every attempt it makes on the wire
//   (Rewind() before any resend; a body that cannot rewind fails kBodyRead);
// - fill Response::status, reason and headers before any body byte, then
//   hand every body byte, whatever the status, to Request::sink (always set
//   by the common layer); when the sink refuses, stop and fail kBodyWrite;
// - return false with a TransportError whose kind says why when no complete
//   reply arrived (a body shorter than its Content-Length, or a chunked body
//   cut off, is kConnectionLost).
// The common layer decides what is kept, capped and accepted.
#ifndef CLOUD_HTTP_PLATFORM_H_
#define CLOUD_HTTP_PLATFORM_H_

#include <chrono>
#include <cstdint>
#include <vector>

#include "cloud/http/http.h"

namespace cloud {
namespace http {

// The process-wide platform transport (never destroyed).
Transport& PlatformTransport();

// Small helpers both platform clients use.
bool EqualsIgnoreCase(const std::string& a, const std::string& b);  // ASCII letters only
std::string TrimBlanks(const std::string& s);  // spaces, tabs, CR and LF at both ends
// Appends the header of a "Name: value" line, both parts trimmed; a line
// without a colon, or with nothing before it, adds nothing.
void AddHeaderLine(const std::string& line, Headers* headers);
// Whether a reply with this status to this request can carry a body.
bool ReplyHasBody(const Request& request, long status);

// The attempt's rate floor, the same on every platform: once an attempt is
// stall_timeout_s old, the bytes moved (sent and received) in the trailing
// stall_timeout_s seconds must add up to min_bytes_per_second for each of
// them. A server that never answers fails stall_timeout_s after the last
// byte moved; one that trickles, or sends a burst now and then, fails as
// soon as a whole window falls short; an honest transfer at any rate above
// the floor goes on. Counted per whole second of a steady clock.
//
// Bytes of a request body count when they are handed over (to the kernel, or
// to WinHTTP), which takes them long before they cross a slow link: the
// kernel's send queue, and any proxy on the way, may hold the whole body.
// So once the body's last byte was handed over (BodyHandedOver), the body is
// taken to be still draining at the floor: for B / min_bytes_per_second +
// stall_timeout_s seconds after it (B the body's size, rounded up to whole
// seconds) the attempt is not ended, and those seconds count as moving
// min_bytes_per_second each when later windows are judged. A server that
// takes the body and never answers thus fails within that time and one
// second more of the hand-over; a reply that starts within it and keeps
// above the floor goes on.
class ProgressWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // stall_timeout_s <= 0: no floor.
  ProgressWatch(long stall_timeout_s, long min_bytes_per_second, Clock::time_point start);

  // Counts `n` more bytes moved at `now` (n may be 0: a check without
  // progress). False once the trailing window fell short of the floor.
  bool Moved(std::uint64_t n, Clock::time_point now);

  // The last byte of a request body of `body_bytes` bytes was handed over at
  // `now` (see above). Called again, for a body sent again, it extends the
  // time credited to the later end.
  void BodyHandedOver(std::uint64_t body_bytes, Clock::time_point now);

  // How long after `now` the body's credit lasts (zero without one). A
  // platform that waits for the reply in one blocking call bounds it by the
  // longer of this and stall_timeout_s.
  std::chrono::milliseconds CreditLeft(Clock::time_point now) const;

 private:
  void AdvanceTo(std::int64_t second);
  std::int64_t SecondOf(Clock::time_point t) const;
  std::uint64_t CreditedInWindow() const;

  const long window_s_;
  const std::uint64_t rate_;         // min_bytes_per_second
  const std::uint64_t floor_bytes_;  // over one whole window
  const Clock::time_point start_;
  std::vector<std::uint64_t> per_second_;  // ring of the window's seconds
  std::int64_t current_second_ = 0;        // seconds since start
  std::uint64_t in_window_ = 0;            // sum of per_second_
  // Seconds [credit_first_, credit_last_] count as moving at the floor; none
  // while credit_last_ < credit_first_.
  std::int64_t credit_first_ = 0;
  std::int64_t credit_last_ = -1;
};

}  // namespace http
}  // namespace cloud

#endif  // CLOUD_HTTP_PLATFORM_H_
