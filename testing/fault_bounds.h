// The attempt bounds the hostile-server tables of both stores run under, and
// the time and memory a row may take: far shorter than the clients'
// defaults, so a silent server costs seconds, not minutes.
#ifndef ZORV_TESTING_FAULT_BOUNDS_H_
#define ZORV_TESTING_FAULT_BOUNDS_H_

namespace zorv_testing {

constexpr long kFaultConnectTimeoutMs = 2000;
constexpr long kFaultStallS = 2;
// The rate check runs once a second, so an attempt may outlast its stall
// bound by up to a second.
constexpr double kFaultCheckGranularityS = 1.0;
// An attempt that neither connects nor stalls ends well within this.
constexpr double kFaultQuickS = 1.5;
// What an honest control may add to its bound: the paced one takes about 5 s.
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
  const double per_attempt = ends == Ends::kStall         ? stall
                             : ends == Ends::kUploadStall ? stall + kFaultUploadDrainS
                                                          : kFaultQuickS;
  return attempts * per_attempt;
}

}  // namespace zorv_testing

#endif  // ZORV_TESTING_FAULT_BOUNDS_H_
