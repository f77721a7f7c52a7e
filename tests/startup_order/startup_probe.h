// What the platform units looked like from inside start-up: a namespace-scope
// initialiser in its own object file records it, and each build of the check
// links that object at a different end of the link line.
#ifndef LINKCHECK_TESTS_STARTUP_ORDER_STARTUP_PROBE_H_
#define LINKCHECK_TESTS_STARTUP_ORDER_STARTUP_PROBE_H_

#include <cstddef>

namespace startup_order {

struct ProbeRecord {
  bool ran = false;
  // Backends registered when the probe ran: depends on where it was linked.
  std::size_t backends_registered = 0;
  // Constant-initialised data must be complete whenever the probe runs.
  bool translator_ready = false;
  bool call_facility_ready = false;
};

extern const ProbeRecord probe_record;

}  // namespace startup_order

#endif  // LINKCHECK_TESTS_STARTUP_ORDER_STARTUP_PROBE_H_
