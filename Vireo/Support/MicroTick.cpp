#include "Vireo/Support/MicroTick.h"

#include <cstdio>

#include "Platform/Darwin/MachTime.h"

namespace Vireo {

std::atomic<uint32_t> MicroTick::sTimebaseNumer{0};
std::atomic<uint32_t> MicroTick::sTimebaseDenom{0};
std::atomic<bool> MicroTick::sIsTimebaseNanoSec{false};

void MicroTick::SetupTimebase() noexcept
{
    // Several threads may get here at once; each stores the same ratio.
    Darwin::TimebaseInfo info{0, 0};
    if (Darwin::GetTimebaseInfo(&info) != 0 || info.denom == 0) {
        std::fputs("***MicroTick: failed to get mach_timebase_info\n", stderr);
        info.numer = 1;
        info.denom = 1;
    }
    sTimebaseNumer.store(info.numer, std::memory_order_relaxed);
    sTimebaseDenom.store(info.denom, std::memory_order_release);
    if (info.numer == info.denom) {
        bool expected = false;
        sIsTimebaseNanoSec.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
    }
}

uint64_t MicroTick::TicksToMicroSecs(uint64_t ticks, const TimebaseInfo& timebase) noexcept
{
    if (timebase.numer != timebase.denom && timebase.denom != 0)
        ticks = ticks * timebase.numer / timebase.denom;
    return ticks / 1000;
}

uint64_t MicroTick::Convert(uint64_t ticks) noexcept
{
    if (sIsTimebaseNanoSec.load(std::memory_order_acquire))
        return ticks / 1000;
    if (sTimebaseDenom.load(std::memory_order_acquire) == 0)
        SetupTimebase();
    if (sIsTimebaseNanoSec.load(std::memory_order_acquire))
        return ticks / 1000;
    const uint32_t denom = sTimebaseDenom.load(std::memory_order_acquire);
    const uint32_t numer = sTimebaseNumer.load(std::memory_order_relaxed);
    return TicksToMicroSecs(ticks, TimebaseInfo{numer, denom});
}

MicroTick MicroTick::Now() noexcept { return MicroTick(Darwin::AbsoluteTime()); }

void MicroTick::SetCurrent() noexcept { fTicks = Darwin::AbsoluteTime(); }

uint64_t MicroTick::CurrentMicroSec() noexcept { return Convert(Darwin::AbsoluteTime()); }

uint64_t MicroTick::DiffMicroSecs(const MicroTick& a, const MicroTick& b) noexcept
{
    return Convert(a.fTicks - b.fTicks);
}

uint64_t MicroTick::DiffCurrentMicroSecs() const noexcept { return Convert(Darwin::AbsoluteTime() - fTicks); }

} // namespace Vireo
