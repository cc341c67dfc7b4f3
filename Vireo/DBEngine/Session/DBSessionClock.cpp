// The clock of sessions' timed work; see DBSessionClock.h.
#include "Vireo/DBEngine/Session/DBSessionClock.h"

#include "Vireo/Support/MicroTick.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace Vireo {

namespace {

DBSessionClock& EngineClock()
{
    static DBSessionClock sClock;
    return sClock;
}

std::atomic<DBSessionClock*> gInstalled{nullptr};

} // namespace

uint32_t DBSessionClock::Now()
{
    return static_cast<uint32_t>(MicroTick::CurrentMicroSec() / 1000);
}

void DBSessionClock::Sleep(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DBSessionClock& DBSessionClock::Get()
{
    DBSessionClock* installed = gInstalled.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : EngineClock();
}

DBSessionClock* DBSessionClock::Install(DBSessionClock* clock)
{
    return gInstalled.exchange(clock, std::memory_order_acq_rel);
}

} // namespace Vireo
