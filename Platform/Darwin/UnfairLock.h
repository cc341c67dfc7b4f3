// UnfairLock: a one-word lock that sleeps in the kernel when contended and grants no fairness,
// standing in for the Darwin unfair lock. Zero is free, so a lock can be statically initialised.
//
// Thread-safety: every operation may be called from any thread. The lock is not re-entrant and
// records no owner; only the holder may unlock it.
#pragma once

#include <atomic>
#include <cstdint>

namespace Darwin {

class UnfairLock {
public:
    constexpr UnfairLock() noexcept : fWord(0) {}
    UnfairLock(const UnfairLock&) = delete;
    UnfairLock& operator=(const UnfairLock&) = delete;

    bool TryLock() noexcept
    {
        uint32_t expected = 0;
        return fWord.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                             std::memory_order_relaxed);
    }
    void Lock() noexcept
    {
        if (!TryLock())
            LockSlow();
    }
    void Unlock() noexcept
    {
        if (fWord.exchange(0, std::memory_order_release) == kHeldWithSleepers)
            WakeOne();
    }
    // True while some thread holds the lock; a hint only, for assertions and tests.
    bool IsLocked() const noexcept { return fWord.load(std::memory_order_relaxed) != 0; }

private:
    static constexpr uint32_t kHeld = 1;
    static constexpr uint32_t kHeldWithSleepers = 2;

    void LockSlow() noexcept;
    void WakeOne() noexcept;

    std::atomic<uint32_t> fWord;
};

} // namespace Darwin
