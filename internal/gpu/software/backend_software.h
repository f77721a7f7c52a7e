// The software backend: adapters and devices that need no graphics library,
// buffers in host memory. It registers itself under BackendKind::kSoftware
// when the program starts.
#ifndef LINKCHECK_INTERNAL_GPU_SOFTWARE_BACKEND_SOFTWARE_H_
#define LINKCHECK_INTERNAL_GPU_SOFTWARE_BACKEND_SOFTWARE_H_

#include <cstddef>
#include <cstdint>

#include "gpu/gpu.h"
#include "gpu/registry.h"
#include "gpu/software/interpreter/interpreter.h"

namespace gpu::software {

inline constexpr std::size_t kMaxAdapters = 8;
inline constexpr std::size_t kMaxDevices = 16;
inline constexpr std::size_t kMaxBuffers = 128;
inline constexpr std::size_t kMaxTextures = 64;
inline constexpr std::size_t kMaxPipelines = 32;

// The workers a device opened with `options` runs dispatches on
// (DeviceOptions::cpu_threads resolved): at least 1.
std::uint32_t worker_count(const DeviceOptions& options);

// The device's workers, for run_dispatch; one (the caller) for a device
// that is not live.
Workers device_workers(Device device);

// The outcome of this backend's start-up registration.
extern const Registration registration;

}  // namespace gpu::software

#endif  // LINKCHECK_INTERNAL_GPU_SOFTWARE_BACKEND_SOFTWARE_H_
