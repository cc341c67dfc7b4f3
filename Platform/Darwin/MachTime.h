// MachTime: the host's monotonic absolute clock and the ratio that turns its ticks into
// nanoseconds, standing in for the Darwin absolute-time services. Here a tick is one nanosecond
// of CLOCK_MONOTONIC, so the ratio is 1/1; callers still apply it as they would on any host.
//
// Thread-safety: both functions may be called from any thread without a lock.
#pragma once

#include <cstdint>

namespace Darwin {

struct TimebaseInfo {
    uint32_t numer;
    uint32_t denom;
};

// The current reading of the monotonic clock, in ticks.
uint64_t AbsoluteTime() noexcept;

// Fills the tick-to-nanosecond ratio; returns 0 on success, another value when the host cannot say.
int GetTimebaseInfo(TimebaseInfo* info) noexcept;

} // namespace Darwin
