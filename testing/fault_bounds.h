// Time bounds in tests, and the attempt bounds the hostile-server tables of
// both stores run under: far shorter than the clients' defaults, so a silent
// server costs seconds, not minutes.
//
// How a test bounds time (every test of the project follows this):
// - A time bound shows that a fault ends in seconds, not never; it is never a
//   speed figure (those belong in bench/). It is the time the client's own
//   limits allow (its connect timeout, stall bound and check granularity,
//   times the attempts), plus a margin for the work itself that is several
//   times what the case takes under a sanitizer build on a busy two-core
//   machine, and that margin is multiplied by TimeFactor().
// - TimeFactor() is 1 in a plain build, 3 in an AddressSanitizer or
//   ThreadSanitizer build (whose programs run several times slower; the
//   programs a test starts are built the same way as the test), 2 for the
//   Windows tests (they run under Wine), or ZORV_TEST_TIME_FACTOR when that
//   is set to a number of at least 1 (for a machine slower still).
// - A bound far above what the case takes (a hang detector of 20 s or more
//   around a call that takes milliseconds) is multiplied by TimeFactor() as
//   well, and must stay below the time the fault it rules out would take (a
//   request the client's stall bound would end is given a longer stall bound
//   than the test's own bound).
// - A time limit a test sets for speed (a short connect timeout) must not be
//   what ends a row that tests something else: a TLS row is given
//   kFaultHandshakeTimeoutMs, since a handshake of a sanitizer build on a busy
//   machine can take longer than kFaultConnectTimeoutMs, and a timeout (which
//   is retried) would then come before the certificate error.
// - Nothing asserted depends on how threads are scheduled: a progress line or
//   an order of events is checked only where the code guarantees it, or in a
//   run made long enough by the test (a delayed reply) that it is certain.
#ifndef ZORV_TESTING_FAULT_BOUNDS_H_
#define ZORV_TESTING_FAULT_BOUNDS_H_

#include <chrono>
#include <cstdlib>

namespace zorv_testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZORV_TESTING_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZORV_TESTING_SANITIZED 1
#endif
#endif
#if defined(ZORV_TESTING_SANITIZED)
constexpr double kBuildTimeFactor = 3.0;
#elif defined(_WIN32)
constexpr double kBuildTimeFactor = 2.0;
#else
constexpr double kBuildTimeFactor = 1.0;
#endif

// What every time margin of a test is multiplied by (see above).
inline double TimeFactor() {
  const char* text = std::getenv("ZORV_TEST_TIME_FACTOR");
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end != text && *end == '\0' && value >= 1.0 && value <= 100.0) return value;
  }
  return kBuildTimeFactor;
}

// `seconds` times TimeFactor(), as a duration to compare a clock's with.
inline std::chrono::duration<double> ScaledSeconds(double seconds) {
  return std::chrono::duration<double>(seconds * TimeFactor());
}

constexpr long kFaultConnectTimeoutMs = 2000;
// The connect timeout of the TLS rows, which the handshake counts towards.
constexpr long kFaultHandshakeTimeoutMs = 60000;
constexpr long kFaultStallS = 2;
// The rate check runs once a second, so an attempt may outlast its stall
// bound by up to a second.
constexpr double kFaultCheckGranularityS = 1.0;
// What an attempt may take besides waiting for the client's limits, before
// TimeFactor(): the exchange and the fault's bytes (the 8 MiB a capped body
// reads, a TLS handshake). A plain build takes well under a second for it; a
// sanitizer build on a busy machine took up to 2.1 s.
constexpr double kFaultAttemptWorkS = 5.0;
// What an honest control may add to its bound, before TimeFactor(): the
// paced one takes about 5 s.
constexpr double kFaultHonestSlackS = 10.0;
// The peak memory a row may add to what the process held when the row
// began: a few times the 8 MiB cap of a body kept in memory (a sanitizer
// build keeps freed blocks a while), far below the 600 MiB the largest reply
// announces.
constexpr long kFaultMaxGrowthKiB = 48 * 1024;

// An upload's body counts as still draining at the floor once it was
// handed over (cloud/http/http.h): the 100 bytes the upload rows send, at
// the 1 KiB/s floor the tables set, add a second to the stall bound, and
// the credit runs to the end of a whole second, one more.
constexpr double kFaultUploadDrainS = 2.0;

enum class Ends {
  kStall,        // each attempt ends at the stall bound
  kUploadStall,  // each attempt ends at the stall bound after the upload's drain credit
  kQuick,        // each attempt ends as soon as the fault shows
};

// The bound on a call of `attempts` attempts that each end as `ends` says.
inline double BoundSeconds(Ends ends, int attempts) {
  const double stall = kFaultConnectTimeoutMs / 1000.0 + kFaultStallS + kFaultCheckGranularityS;
  const double limits = ends == Ends::kStall         ? stall
                        : ends == Ends::kUploadStall ? stall + kFaultUploadDrainS
                                                     : 0.0;
  return attempts * (limits + kFaultAttemptWorkS * TimeFactor());
}

// The bound on an honest control of `attempts` attempts.
inline double HonestBoundSeconds(Ends ends, int attempts) {
  return BoundSeconds(ends, attempts) + kFaultHonestSlackS * TimeFactor();
}

}  // namespace zorv_testing

#endif  // ZORV_TESTING_FAULT_BOUNDS_H_
