/*
 * Keeps one atomic pointer per backend kind and turns each attempt to fill one into a Registration
 * that says how it went. An attempt checks the kind, then the descriptor, then claims the slot; a
 * slot once claimed is not emptied or replaced here. Lookups read the same slots without a lock.
 * Start-up registration goes through the aborting wrapper, which prints the text made from a
 * failed Registration before it ends the process.
 */
#include "gpu/registry.h"

#include <unistd.h>

#include <cstdlib>

namespace gpu {
namespace {

// Constant-initialised: ready before the first backend's initialiser runs,
// whatever the link order, and with a trivial destructor so that nothing is
// registered with atexit for it either.
constinit BackendRegistry process_registry;

// The eight members a backend cannot register without. Other members of the descriptor are not
// looked at, so registration accepts them null.
bool is_complete(const BackendDescriptor& d) {
  return d.name != nullptr && d.registrant != nullptr &&
         d.request_adapter != nullptr && d.get_adapter_info != nullptr &&
         d.release_adapter != nullptr && d.request_device != nullptr &&
         d.get_queue != nullptr && d.release_device != nullptr;
}

void append_party(Reason& text, const BackendDescriptor* d) {
  if (d == nullptr) {
    text.append("(none)");
    return;
  }
  text.append(d->registrant != nullptr ? d->registrant : "(unnamed registrant)")
      .append(" (backend \"")
      .append(d->name != nullptr ? d->name : "")
      .append("\")");
}

}  // namespace

Registration BackendRegistry::add(const BackendDescriptor& descriptor) {
  Registration result;
  result.candidate = &descriptor;
  // Comes first because index_of() below turns the kind into an array index.
  if (!is_valid(descriptor.kind)) {
    result.status = RegistrationStatus::kInvalidKind;
    return result;
  }
  if (!is_complete(descriptor)) {
    result.status = RegistrationStatus::kIncompleteDescriptor;
    return result;
  }
  const BackendDescriptor* expected = nullptr;
  // Succeeds only on a null slot, so two racing callers cannot both win. On failure the exchange
  // loads the occupant into expected, with acquire ordering, so that the holder's fields can be
  // read.
  if (!slots_[index_of(descriptor.kind)].compare_exchange_strong(
          expected, &descriptor, std::memory_order_acq_rel)) {
    result.status = RegistrationStatus::kDuplicateKind;
    result.holder = expected;
    return result;
  }
  result.status = RegistrationStatus::kRegistered;
  return result;
}

const BackendDescriptor* BackendRegistry::find(BackendKind kind) const {
  if (!is_valid(kind)) return nullptr;
  return slots_[index_of(kind)].load(std::memory_order_acquire);
}

std::size_t BackendRegistry::count() const {
  std::size_t n = 0;
  for_each([&n](const BackendDescriptor&) { ++n; });
  return n;
}

BackendRegistry& registry() { return process_registry; }

Reason describe(const Registration& registration) {
  Reason text;
  const BackendDescriptor* candidate = registration.candidate;
  switch (registration.status) {
    case RegistrationStatus::kRegistered:
      return text;
    case RegistrationStatus::kDuplicateKind:
      text.append("gpu: backend kind ")
          .append(to_string(candidate->kind))
          .append(" registered twice: first by ");
      append_party(text, registration.holder);
      text.append(", again by ");
      append_party(text, candidate);
      return text;
    case RegistrationStatus::kInvalidKind:
      // The kind is printed as a number, such as 3 when there are three kinds. A
      // default-constructed Registration has this status too, with no candidate, and gives -1 and
      // "(none)".
      text.append("gpu: backend kind ")
          .append_int(candidate != nullptr
                          ? static_cast<std::int64_t>(candidate->kind)
                          : -1)
          .append(" is not a BackendKind, registered by ");
      append_party(text, candidate);
      return text;
    case RegistrationStatus::kIncompleteDescriptor:
      text.append("gpu: incomplete backend descriptor registered by ");
      append_party(text, candidate);
      return text;
  }
  return text;
}

Registration register_backend_or_abort(BackendRegistry& target,
                                       const BackendDescriptor& descriptor) {
  Registration result = target.add(descriptor);
  if (!result.ok()) {
    // Unbuffered, so that the text is out before abort() ends the process.
    const Reason text = describe(result);
    [[maybe_unused]] ssize_t written = ::write(2, text.c_str(), text.size());
    written = ::write(2, "\n", 1);
    std::abort();
  }
  return result;
}

}  // namespace gpu
