// The table of linked-in GPU backends, one slot per BackendKind.
//
// Backends register from namespace-scope initialisers in their own
// translation units, and the order in which those run depends on the link
// order. The registry therefore has no initialiser of its own to run: it is
// constant-initialised (constinit, all slots empty) before any dynamic
// initialiser, and slots are indexed by kind so that the order of
// registration changes nothing.
#ifndef LINKCHECK_INTERNAL_GPU_REGISTRY_H_
#define LINKCHECK_INTERNAL_GPU_REGISTRY_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "gpu/backend.h"
#include "gpu/gpu.h"
#include "gpu/reason.h"

namespace gpu {

enum class RegistrationStatus : std::uint8_t {
  kRegistered,
  // Another descriptor already holds the kind; Registration::holder names it.
  kDuplicateKind,
  // The kind is outside BackendKind.
  kInvalidKind,
  // The name, the registrant or a required function is missing.
  kIncompleteDescriptor,
};

struct Registration {
  RegistrationStatus status = RegistrationStatus::kInvalidKind;
  // The descriptor that asked to be registered.
  const BackendDescriptor* candidate = nullptr;
  // For kDuplicateKind, the descriptor registered earlier under the kind.
  const BackendDescriptor* holder = nullptr;
  constexpr bool ok() const {
    return status == RegistrationStatus::kRegistered;
  }
};

class BackendRegistry {
 public:
  static constexpr std::size_t kCapacity = kBackendKindCount;

  constexpr BackendRegistry() = default;
  BackendRegistry(const BackendRegistry&) = delete;
  BackendRegistry& operator=(const BackendRegistry&) = delete;

  // Registers `descriptor`, which must outlive the registry and not change
  // afterwards (backends pass a namespace-scope object). Safe to call from several threads; exactly one caller
  // wins a kind.
  Registration add(const BackendDescriptor& descriptor);

  // Null when nothing is registered under `kind`.
  const BackendDescriptor* find(BackendKind kind) const;

  std::size_t count() const;

  // Calls `visit(const BackendDescriptor&)` for each registered backend in
  // the order of BackendKind.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (const auto& slot : slots_) {
      if (const BackendDescriptor* d = slot.load(std::memory_order_acquire)) {
        visit(*d);
      }
    }
  }

 private:
  std::array<std::atomic<const BackendDescriptor*>, kCapacity> slots_{};
};

// The process-wide registry that the backends register into.
BackendRegistry& registry();

// A one-line account of a failed registration that names the candidate and,
// for a duplicate, the descriptor already registered, each by registrant and
// backend name. Empty for a successful one.
Reason describe(const Registration& registration);

// For a backend's start-up registration: a failed registration is a broken
// build (two units claim one kind, or a descriptor is incomplete), so this
// writes describe()'s text to standard error and aborts. A successful one
// writes nothing.
Registration register_backend_or_abort(BackendRegistry& target,
                                       const BackendDescriptor& descriptor);

}  // namespace gpu

#endif  // LINKCHECK_INTERNAL_GPU_REGISTRY_H_
