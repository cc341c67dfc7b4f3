// MicroTick: one reading of the host's monotonic clock, and the conversions of readings and their
// differences to microseconds. Used to measure waits and durations; never affected by changes of
// the time of day.
//
// Thread-safety: readings need no lock; the one-time timebase set-up may run on several threads at
// once and is idempotent. A MicroTick value itself is not synchronised.
#pragma once

#include <atomic>
#include <cstdint>

namespace Vireo {

class MicroTick {
public:
    struct TimebaseInfo {
        uint32_t numer;
        uint32_t denom;
    };

    // A tick of 0; SetCurrent or Now give a reading.
    constexpr MicroTick() noexcept = default;
    constexpr explicit MicroTick(uint64_t ticks) noexcept : fTicks(ticks) {}

    static MicroTick Now() noexcept;
    // Stores the current reading of the clock.
    void SetCurrent() noexcept;
    uint64_t GetTicks() const noexcept { return fTicks; }

    // The monotonic time in microseconds.
    static uint64_t CurrentMicroSec() noexcept;
    // Microseconds from b to a.
    static uint64_t DiffMicroSecs(const MicroTick& a, const MicroTick& b) noexcept;
    // Microseconds from this tick to now.
    uint64_t DiffCurrentMicroSecs() const noexcept;

    // Microseconds in a tick count under a given timebase; the product wraps at 64 bits.
    static uint64_t TicksToMicroSecs(uint64_t ticks, const TimebaseInfo& timebase) noexcept;

    static std::atomic<uint32_t> sTimebaseNumer;
    static std::atomic<uint32_t> sTimebaseDenom;
    static std::atomic<bool> sIsTimebaseNanoSec;

private:
    static uint64_t Convert(uint64_t ticks) noexcept;
    static void SetupTimebase() noexcept;

    uint64_t fTicks = 0;
};

} // namespace Vireo
