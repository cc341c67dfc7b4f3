// DBSessionClock: the millisecond clock and the sleep of sessions' timed work (login delays, the
// expiry of failed deferred jobs, the purge interval), on the engine's microsecond clock. Tests
// install a clock of their own so that timed behaviour is checked without waiting.
//
// Thread-safety: NowMilliseconds and Sleep may be called from any thread; install a clock before
// other threads use it and keep it alive while it is installed.
#pragma once

#include <cstdint>

namespace Vireo {

class DBSessionClock
{
public:
    virtual ~DBSessionClock() = default;
    // Milliseconds of the engine's clock, truncated to 32 bits (comparisons use differences).
    virtual uint32_t Now();
    virtual void Sleep(uint32_t milliseconds);

    static uint32_t NowMilliseconds() { return Get().Now(); }
    static void SleepMilliseconds(uint32_t milliseconds) { Get().Sleep(milliseconds); }
    static DBSessionClock& Get();
    // Installs clock (null: the engine's own) and returns the one installed before.
    static DBSessionClock* Install(DBSessionClock* clock);
};

} // namespace Vireo
