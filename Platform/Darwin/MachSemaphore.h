// MachSemaphore: a kernel counting semaphore with a timed wait, standing in for the Darwin task
// semaphores. Results are the kernel return codes that callers test for (success, time-out,
// aborted wait); deadlines run on the monotonic clock.
//
// Thread-safety: signal and wait may be called from any thread; a semaphore must not be destroyed
// while a thread is still inside a wait on it.
#pragma once

#include <cstdint>

namespace Darwin {

using KernReturn = int;

constexpr KernReturn kKernSuccess = 0;
constexpr KernReturn kKernInvalidArgument = 4;
constexpr KernReturn kKernResourceShortage = 6;
constexpr KernReturn kKernAborted = 14;
constexpr KernReturn kKernOperationTimedOut = 49;

struct KernSemaphore;
using SemaphoreRef = KernSemaphore*;

KernReturn SemaphoreCreate(SemaphoreRef* semaphore, int value) noexcept;
KernReturn SemaphoreDestroy(SemaphoreRef semaphore) noexcept;
KernReturn SemaphoreSignal(SemaphoreRef semaphore) noexcept;
KernReturn SemaphoreWait(SemaphoreRef semaphore) noexcept;
KernReturn SemaphoreTimedWait(SemaphoreRef semaphore, uint32_t seconds, int32_t nanoseconds) noexcept;

// A short English text for a result, for log lines.
const char* KernErrorString(KernReturn result) noexcept;

} // namespace Darwin
