/*
 * Exercises the backend table with made-up descriptors whose functions do nothing. Most tests fill
 * a registry of their own on the stack, so they do not affect one another and the process-wide
 * registry stays empty. That emptiness is what the last test needs when it sends requests through
 * the public functions. Rejections are checked from both sides: the status that comes back, and
 * the slots, which must be as they were before.
 */
#include "gpu/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/gpu.h"

namespace gpu {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

AdapterResult no_adapter(const AdapterOptions&) { return {}; }
Status no_info(Adapter, AdapterInfo*) { return Status::kUnsupported; }
void no_release_adapter(Adapter) {}
DeviceResult no_device(Adapter, const DeviceOptions&) { return {}; }
Queue no_queue(Device) { return {}; }
void no_release_device(Device) {}

// Sets the name, the registrant and the six functions that add() insists on, so a descriptor made
// here is complete. The tests below then vary one thing at a time.
constexpr BackendDescriptor make_descriptor(BackendKind kind, const char* name,
                                            const char* registrant) {
  BackendDescriptor d;
  d.kind = kind;
  d.name = name;
  d.registrant = registrant;
  d.request_adapter = no_adapter;
  d.get_adapter_info = no_info;
  d.release_adapter = no_release_adapter;
  d.request_device = no_device;
  d.get_queue = no_queue;
  d.release_device = no_release_device;
  return d;
}

// The descriptors have namespace scope because a registry stores their addresses. They outlive
// each test's local registry, and the tests can compare pointers to tell which descriptor a slot
// holds.
constexpr BackendDescriptor kSoftware =
    make_descriptor(BackendKind::kSoftware, "soft", "test::soft");
constexpr BackendDescriptor kVulkan =
    make_descriptor(BackendKind::kVulkan, "vk", "test::vk");
constexpr BackendDescriptor kGles =
    make_descriptor(BackendKind::kOpenGlEs, "es", "test::es");
// Shares its kind with kVulkan but differs in name and registrant, so a message can be checked for
// both parties.
constexpr BackendDescriptor kSecondVulkan =
    make_descriptor(BackendKind::kVulkan, "vk-impostor", "test::impostor");

// Collects addresses rather than names, in the order for_each() visits them, so that a comparison
// covers identity, order and number at once.
std::vector<const BackendDescriptor*> visit_all(const BackendRegistry& r) {
  std::vector<const BackendDescriptor*> seen;
  r.for_each([&](const BackendDescriptor& d) { seen.push_back(&d); });
  return seen;
}

TEST(BackendRegistry, StartsEmpty) {
  BackendRegistry r;
  EXPECT_EQ(r.count(), 0u);
  EXPECT_EQ(r.find(BackendKind::kSoftware), nullptr);
  EXPECT_EQ(r.find(BackendKind::kVulkan), nullptr);
  EXPECT_EQ(r.find(BackendKind::kOpenGlEs), nullptr);
}

TEST(BackendRegistry, RegistersAndFindsByKind) {
  BackendRegistry r;
  const Registration reg = r.add(kVulkan);
  EXPECT_TRUE(reg.ok());
  EXPECT_EQ(reg.candidate, &kVulkan);
  // The holder is set for duplicates only.
  EXPECT_EQ(reg.holder, nullptr);
  EXPECT_EQ(r.find(BackendKind::kVulkan), &kVulkan);
  EXPECT_EQ(r.find(BackendKind::kSoftware), nullptr);
  EXPECT_EQ(r.find(BackendKind::kOpenGlEs), nullptr);
  EXPECT_EQ(r.count(), 1u);
}

// Start-up registrations arrive in link order; lookups and enumeration must
// not depend on it.
TEST(BackendRegistry, RegistrationOrderDoesNotMatter) {
  BackendRegistry forward;
  BackendRegistry backward;
  for (const BackendDescriptor* d : {&kSoftware, &kVulkan, &kGles}) {
    ASSERT_TRUE(forward.add(*d).ok());
  }
  for (const BackendDescriptor* d : {&kGles, &kVulkan, &kSoftware}) {
    ASSERT_TRUE(backward.add(*d).ok());
  }
  // Both registries must enumerate in this order, although the second was filled from the last
  // kind to the first.
  const std::vector<const BackendDescriptor*> in_kind_order = {
      &kSoftware, &kVulkan, &kGles};
  EXPECT_EQ(visit_all(forward), in_kind_order);
  EXPECT_EQ(visit_all(backward), in_kind_order);
  for (const BackendDescriptor* d : in_kind_order) {
    EXPECT_EQ(forward.find(d->kind), d);
    EXPECT_EQ(backward.find(d->kind), d);
  }
}

TEST(BackendRegistry, DuplicateKindIsRejectedAndNamesBothRegistrants) {
  BackendRegistry r;
  ASSERT_TRUE(r.add(kVulkan).ok());
  const Registration dup = r.add(kSecondVulkan);
  EXPECT_EQ(dup.status, RegistrationStatus::kDuplicateKind);
  EXPECT_EQ(dup.holder, &kVulkan);
  EXPECT_EQ(dup.candidate, &kSecondVulkan);
  // The first registration stays in place.
  EXPECT_EQ(r.find(BackendKind::kVulkan), &kVulkan);
  EXPECT_EQ(r.count(), 1u);
  // The text has to identify the earlier registrant as well as the rejected one, since either
  // could be the one to remove from the build.
  EXPECT_THAT(describe(dup).c_str(),
              AllOf(HasSubstr("vulkan"), HasSubstr("test::vk"),
                    HasSubstr("test::impostor"), HasSubstr("vk-impostor")));
}

// add() does not compare the descriptor with the occupant: a filled slot refuses even the same
// address, so registering is not idempotent. Holder and candidate are then the same object.
TEST(BackendRegistry, SameDescriptorTwiceIsADuplicateToo) {
  BackendRegistry r;
  ASSERT_TRUE(r.add(kGles).ok());
  const Registration again = r.add(kGles);
  EXPECT_EQ(again.status, RegistrationStatus::kDuplicateKind);
  EXPECT_EQ(again.holder, &kGles);
}

// One slot per kind, so that every kind can be registered and no other.
static_assert(BackendRegistry::kCapacity == kBackendKindCount);

TEST(BackendRegistry, HoldsOneBackendPerKindAndNoOtherKind) {
  BackendRegistry r;
  ASSERT_TRUE(r.add(kGles).ok());
  ASSERT_TRUE(r.add(kSoftware).ok());
  ASSERT_TRUE(r.add(kVulkan).ok());
  // Three additions fill the table, so kCapacity is 3 and each slot is taken before the bad kind
  // is tried.
  EXPECT_EQ(r.count(), BackendRegistry::kCapacity);

  // The count itself used as a kind is 3, which no backend has. It must be refused as invalid
  // before it can index the slots; otherwise it would reach past the array.
  const BackendDescriptor beyond = make_descriptor(
      static_cast<BackendKind>(kBackendKindCount), "beyond", "test::beyond");
  const Registration rejected = r.add(beyond);
  EXPECT_EQ(rejected.status, RegistrationStatus::kInvalidKind);
  EXPECT_THAT(describe(rejected).c_str(), HasSubstr("test::beyond"));
  // find() makes the same range check as add(), so the bad kind gives null here too.
  EXPECT_EQ(r.find(beyond.kind), nullptr);
  EXPECT_EQ(r.count(), BackendRegistry::kCapacity);
}

// One way to spoil a complete descriptor. The label becomes part of the test's name, so it may
// hold only letters, digits and underscores and must differ between cases. A lambda without
// captures converts to the plain function pointer.
struct IncompleteCase {
  const char* what;
  void (*breaks)(BackendDescriptor&);
};

class IncompleteDescriptor : public ::testing::TestWithParam<IncompleteCase> {};

// Starts from a complete copy and removes one member. The final add() uses the same registry and
// kind, so it succeeds only if the rejected attempt left the slot null.
TEST_P(IncompleteDescriptor, IsRejectedAndLeavesTheSlotFree) {
  BackendDescriptor d = kSoftware;
  GetParam().breaks(d);
  BackendRegistry r;
  EXPECT_EQ(r.add(d).status, RegistrationStatus::kIncompleteDescriptor);
  EXPECT_EQ(r.find(BackendKind::kSoftware), nullptr);
  EXPECT_TRUE(r.add(kSoftware).ok());
}

// One case for each of the eight members that is_complete() checks. A member added to that check
// needs a case here as well.
INSTANTIATE_TEST_SUITE_P(
    Missing, IncompleteDescriptor,
    ::testing::Values(
        IncompleteCase{"name", [](BackendDescriptor& d) { d.name = nullptr; }},
        IncompleteCase{"registrant",
                       [](BackendDescriptor& d) { d.registrant = nullptr; }},
        IncompleteCase{
            "request_adapter",
            [](BackendDescriptor& d) { d.request_adapter = nullptr; }},
        IncompleteCase{
            "get_adapter_info",
            [](BackendDescriptor& d) { d.get_adapter_info = nullptr; }},
        IncompleteCase{
            "release_adapter",
            [](BackendDescriptor& d) { d.release_adapter = nullptr; }},
        IncompleteCase{
            "request_device",
            [](BackendDescriptor& d) { d.request_device = nullptr; }},
        IncompleteCase{"get_queue",
                       [](BackendDescriptor& d) { d.get_queue = nullptr; }},
        IncompleteCase{
            "release_device",
            [](BackendDescriptor& d) { d.release_device = nullptr; }}),
    [](const ::testing::TestParamInfo<IncompleteCase>& info) {
      return std::string(info.param.what);
    });

TEST(RegisterBackendOrAbort, ReturnsTheRegistrationSilently) {
  BackendRegistry r;
  ::testing::internal::CaptureStderr();
  const Registration reg = register_backend_or_abort(r, kSoftware);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(reg.ok());
  EXPECT_EQ(r.find(BackendKind::kSoftware), &kSoftware);
}

// The statement runs in a child process, so the abort does not end the test program. The first
// registration must pass for the second to find the slot taken. The pattern has a space after
// test::vk because the backend name in brackets follows it.
TEST(RegisterBackendOrAbortDeathTest, DuplicateAbortsNamingBoth) {
  EXPECT_DEATH(
      {
        BackendRegistry r;
        register_backend_or_abort(r, kVulkan);
        register_backend_or_abort(r, kSecondVulkan);
      },
      "registered twice: first by test::vk .*again by test::impostor");
}

// This binary links the layer without any backend: requests of every kind
// report that, rather than reaching an empty slot.
TEST(Dispatch, ReportsKindsWithoutABackend) {
  // Goes through the process-wide registry, so linking a backend into this binary, or registering
  // one there in another test, would make the first assertion fail.
  for (BackendKind kind :
       {BackendKind::kSoftware, BackendKind::kVulkan, BackendKind::kOpenGlEs}) {
    ASSERT_EQ(registry().find(kind), nullptr);
    const AdapterResult adapter = request_adapter(kind);
    EXPECT_EQ(adapter.status, Status::kNotRegistered) << to_string(kind);
    EXPECT_FALSE(adapter.handle);
    // The handle carries its own kind, which is enough to give the answer; the id names no live
    // adapter.
    EXPECT_EQ(request_device(Adapter{kind, 0x101}).status,
              Status::kNotRegistered);
    EXPECT_EQ(read_buffer(Buffer{kind, 0x101}, 0, nullptr, 0).status,
              Status::kNotRegistered);
  }
}

}  // namespace
}  // namespace gpu
