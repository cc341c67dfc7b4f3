#include "Platform/Darwin/UnfairLock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Darwin {

namespace {

constexpr int kSpinTries = 100;

inline void CpuRelax() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

inline uint32_t* WordAddress(std::atomic<uint32_t>& word) noexcept
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    return reinterpret_cast<uint32_t*>(&word);
}

} // namespace

void UnfairLock::LockSlow() noexcept
{
    // A short spin catches the common case of a holder that is about to let go.
    for (int i = 0; i < kSpinTries; ++i) {
        if (fWord.load(std::memory_order_relaxed) == 0 && TryLock())
            return;
        CpuRelax();
    }
    // Marking the word "held with sleepers" before sleeping makes the unlocker wake us; a thread
    // that takes the lock this way keeps the mark, which costs at most one needless wake.
    while (fWord.exchange(kHeldWithSleepers, std::memory_order_acquire) != 0)
        syscall(SYS_futex, WordAddress(fWord), FUTEX_WAIT_PRIVATE, kHeldWithSleepers, nullptr, nullptr, 0);
}

void UnfairLock::WakeOne() noexcept
{
    syscall(SYS_futex, WordAddress(fWord), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace Darwin
