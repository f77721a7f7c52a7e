/*
 * Looks up single-precision maths functions in a shared library by name and hands out one
 * process-wide table of their addresses. The first caller of process_math moves `state` to
 * kLoading, runs load_math and publishes the outcome with a release store; callers that arrive
 * meanwhile spin until that store, and only then read `table` or `failure`. load_math fills a
 * local table and copies it out only when no symbol is missing, so a failed load leaves the
 * caller's table untouched.
 */
#include "gpu/software/math.h"

#include <atomic>

#include "gpu/shared_library.h"

namespace gpu::software {
namespace {

enum : int { kNotTried, kLoading, kLoaded, kFailed };

// Constant-initialised: nothing runs at start-up. Written once by the
// thread that wins `state`, read by others only after it is published.
constinit std::atomic<int> state{kNotTried};
constinit MathFunctions table{};
constinit Reason failure{};

using Unary = float (*)(float);
using Binary = float (*)(float, float);

}  // namespace

bool load_math(const char* library, MathFunctions* out, Reason* why) {
  Reason opened;
  SharedLibrary lib = SharedLibrary::open(library, &opened);
  if (!lib.loaded()) {
    *why = Reason("cannot load ");
    why->append(library).append(": ").append(opened.c_str());
    return false;
  }
  MathFunctions t;
  bool complete = true;
  const char* missing = nullptr;
  // A miss does not stop the lookups, but only the first missing name is kept. If kCos and kPow
  // were both absent, the reason would name kCos, because it is looked up first.
  auto unary = [&](MathFn fn) {
    const Unary f = lib.symbol<Unary>(math_fn_name(fn));
    if (f == nullptr && missing == nullptr) missing = math_fn_name(fn);
    complete = complete && f != nullptr;
    return f;
  };
  t.sin = unary(MathFn::kSin);
  t.cos = unary(MathFn::kCos);
  t.tan = unary(MathFn::kTan);
  t.asin = unary(MathFn::kAsin);
  t.acos = unary(MathFn::kAcos);
  t.atan = unary(MathFn::kAtan);
  t.exp = unary(MathFn::kExp);
  t.exp2 = unary(MathFn::kExp2);
  t.log = unary(MathFn::kLog);
  t.log2 = unary(MathFn::kLog2);
  t.atan2 = lib.symbol<Binary>(math_fn_name(MathFn::kAtan2));
  t.pow = lib.symbol<Binary>(math_fn_name(MathFn::kPow));
  if (t.atan2 == nullptr && missing == nullptr) {
    missing = math_fn_name(MathFn::kAtan2);
  }
  if (t.pow == nullptr && missing == nullptr) {
    missing = math_fn_name(MathFn::kPow);
  }
  if (!complete || missing != nullptr) {
    *why = Reason(library);
    why->append(" has no ").append(missing);
    return false;
  }
  *out = t;
  // The functions are called for as long as the process runs.
  (void)lib.release();
  return true;
}

const MathFunctions* process_math(Reason* why) {
  int seen = kNotTried;
  // When the exchange fails, `seen` receives the current state. A caller that finds kLoaded or
  // kFailed there skips both the load and the wait loop.
  if (state.compare_exchange_strong(seen, kLoading,
                                    std::memory_order_acquire)) {
    Reason reason;
    const bool ok = load_math(kMathLibrary, &table, &reason);
    if (!ok) failure = reason;
    seen = ok ? kLoaded : kFailed;
    state.store(seen, std::memory_order_release);
  }
  // Another thread is loading: dlopen takes microseconds, so wait for it.
  while (seen == kLoading) seen = state.load(std::memory_order_acquire);
  if (seen == kLoaded) return &table;
  *why = failure;
  return nullptr;
}

}  // namespace gpu::software
