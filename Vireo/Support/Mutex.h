// The locking primitives of the whole system: three plain mutexes behind one interface (the
// one-word Mutex for short holds, LongWaitMutex for long ones, CMutex for condition variables),
// a re-entrant mutex, the SharingLock reader-writer lock whose exclusive mode is re-entrant for
// its owner, its scope holder, a condition variable with millisecond time-outs and two counting
// semaphores. Every grab that really blocks is charged to the waiting thread's wait accounting.
//
// Thread-safety: every lock and semaphore may be used from any thread; that is their purpose. An
// object must not be destroyed while another thread is still using it (Semaphore's destructor
// first releases and waits out its blocked threads). A SharingLockHolder belongs to one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <pthread.h>

#include "Platform/Darwin/MachSemaphore.h"
#include "Platform/Darwin/UnfairLock.h"

namespace Vireo {

class Thread;

// A time-out of all bits set waits without limit.
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

class MutexBase {
public:
    constexpr MutexBase() noexcept = default;
    MutexBase(const MutexBase&) = delete;
    MutexBase& operator=(const MutexBase&) = delete;
    virtual ~MutexBase() = default;

    // thread names the caller; null looks it up only when a wait has to be accounted.
    virtual void Grab(Thread* thread = nullptr) = 0;
    virtual void Release() = 0;
    virtual bool TryGrab(Thread* thread = nullptr) = 0;

    // So that std::lock_guard and std::unique_lock can hold any of the mutexes.
    void lock() { Grab(nullptr); }
    void unlock() { Release(); }
    bool try_lock() { return TryGrab(nullptr); }
};

// The default mutex: one word, unfair, not re-entrant. Statically initialised, so process-wide
// locks are usable before and during static construction.
class Mutex : public MutexBase {
public:
    constexpr Mutex() noexcept = default;
    ~Mutex() override = default;

    void Grab(Thread* thread = nullptr) override
    {
        if (!fLock.TryLock())
            GrabContended(thread);
    }
    void Release() override { fLock.Unlock(); }
    bool TryGrab(Thread* /*thread*/ = nullptr) override { return fLock.TryLock(); }

    // Direct calls: a process-wide Mutex stays usable by threads that end during the process's
    // exit, after static destruction has passed over it (its lock word outlives its destructor).
    void lock() { Mutex::Grab(nullptr); }
    void unlock() { Mutex::Release(); }
    bool try_lock() { return Mutex::TryGrab(nullptr); }

private:
    void GrabContended(Thread* thread);

    Darwin::UnfairLock fLock;
};

// Storage for a process-wide lock that is never destroyed, so that code running during the
// process's exit (static destructors, threads still ending) can always take it. Constant-
// initialised when T's constructor is constexpr.
template <class T>
union NeverDestroyed {
    constexpr NeverDestroyed() : fValue() {}
    ~NeverDestroyed() {}
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;
    T fValue;
};

// A POSIX mutex that sleeps; meant for locks held a long time. kind -1 is the platform default,
// any other value a POSIX mutex type (PTHREAD_MUTEX_RECURSIVE, PTHREAD_MUTEX_ERRORCHECK, ...).
class LongWaitMutex : public MutexBase {
public:
    LongWaitMutex() noexcept;
    explicit LongWaitMutex(int kind) noexcept;
    ~LongWaitMutex() override;

    void Grab(Thread* thread = nullptr) override;
    void Release() override;
    bool TryGrab(Thread* thread = nullptr) override;

    int GetKind() const { return fKind; }

protected:
    pthread_mutex_t fMutex;
    pthread_mutexattr_t fAttributes;
    int32_t fKind;
};

// The same thread may grab it again and must release it as often.
class ReentrantMutex : public LongWaitMutex {
public:
    ReentrantMutex() noexcept;
};

// The mutex a ConditionVar waits with; blocks without wait accounting.
class CMutex : public MutexBase {
public:
    CMutex() noexcept;
    ~CMutex() override;

    void Grab(Thread* thread = nullptr) override;
    void Release() override;
    bool TryGrab(Thread* thread = nullptr) override;

private:
    friend class ConditionVar;
    pthread_mutex_t fMutex;
};

// A condition variable whose time-outs run on the monotonic clock, so that changing the time of
// day neither shortens nor stretches a wait.
class ConditionVar {
public:
    ConditionVar() noexcept;
    ~ConditionVar();
    ConditionVar(const ConditionVar&) = delete;
    ConditionVar& operator=(const ConditionVar&) = delete;

    bool Signal();
    bool Broadcast();
    // mutex must be held by the caller. 0 woken (possibly spuriously: callers re-test their
    // condition), 1 the time-out passed, 2 any other failure.
    int Wait(CMutex& mutex, uint32_t ms = kWaitForever);

    // The deadline ms milliseconds after now, the nanoseconds carried into the seconds.
    static timespec Deadline(const timespec& now, uint32_t ms);

private:
    pthread_cond_t fCond;
};

enum SharingLockType : int {
    kSharingLockNone = 0,
    kSharingLockReader = 1,
    kSharingLockWriter = 2,
    kSharingLockExclusive = 3,
};

// A reader-writer lock. A thread that holds it exclusively may take and release reader and
// writer holds on it any number of times without blocking: those calls pass straight through.
// Fairness between readers and writers is that of the platform lock.
class SharingLock {
public:
    SharingLock() noexcept;
    ~SharingLock();
    SharingLock(const SharingLock&) = delete;
    SharingLock& operator=(const SharingLock&) = delete;

    void ReaderGrab(Thread* thread = nullptr);
    bool TryReaderGrab(Thread* thread = nullptr);
    void ReaderRelease(Thread* thread = nullptr);

    void WriterGrab(Thread* thread = nullptr);
    bool TryWriterGrab(Thread* thread = nullptr);
    void WriterRelease(Thread* thread = nullptr);

    // A writer hold that also records the owner; ended by ExclusiveRelease (SharingLockHolder
    // does so), which clears the owner before releasing.
    void ExclusiveGrab(Thread* thread = nullptr);
    void ExclusiveRelease();

    Thread* GetExclusiveOwner() const { return fExclusiveOwner.load(std::memory_order_acquire); }

private:
    bool IsExclusiveOwner(Thread* thread) const;

    pthread_rwlock_t fLock;
    // Read without a lock: it can equal the caller only if the caller itself stored it.
    std::atomic<Thread*> fExclusiveOwner{nullptr};
};

// Holds one kind of hold on a SharingLock for a scope and releases what it records at its end.
class SharingLockHolder {
public:
    SharingLockHolder(SharingLock& lock, SharingLockType type, Thread* thread = nullptr);
    ~SharingLockHolder();
    SharingLockHolder(const SharingLockHolder&) = delete;
    SharingLockHolder& operator=(const SharingLockHolder&) = delete;

    void ReaderGrab();
    void WriterGrab();
    void ReaderRelease();
    void WriterRelease();

    SharingLockType GetType() const { return fType; }

private:
    SharingLock& fLock;
    SharingLockType fType;
    Thread* fThread;
};

// A counting semaphore. A thread arriving while others wait does not take the fast path, so a
// blocked thread is not overtaken by a stream of newcomers. The count and the number of blocked
// threads share one atomic word; blocked threads sleep in the kernel on the count's half of it.
class Semaphore {
public:
    explicit Semaphore(uint32_t count = 0) noexcept : fState(count) {}
    // Releases every thread still blocked in P (each takes a count) and waits until all of them
    // have left before returning; no thread may call the semaphore once this has begun.
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void P(Thread* thread = nullptr) { TimedP(kWaitForever, thread); }
    void V(Thread* thread = nullptr);
    bool TryP(Thread* thread = nullptr);
    // P that gives up after ms milliseconds (kWaitForever: no limit); true when a count was taken.
    bool TimedP(uint32_t ms, Thread* thread = nullptr);
    uint32_t Count() const { return static_cast<uint32_t>(fState.load(std::memory_order_acquire)); }
    // Threads blocked in P right now.
    int32_t Waiters() const { return static_cast<int32_t>(fState.load(std::memory_order_acquire) >> 32); }

private:
    static constexpr uint64_t kOneWaiter = uint64_t(1) << 32;
    static uint32_t CountOf(uint64_t state) { return static_cast<uint32_t>(state); }
    static uint32_t WaitersOf(uint64_t state) { return static_cast<uint32_t>(state >> 32); }
    uint32_t* CountWord();
    void WakeWaiters(int how_many);

    // Low 32 bits: the count. High 32 bits: the threads blocked in P.
    std::atomic<uint64_t> fState;
};

// A kernel semaphore with a timed wait. Failures are reported in the debug log only.
class FastSemaphore {
public:
    // unused is kept for callers that pass a maximum count.
    explicit FastSemaphore(uint32_t initial = 0, uint32_t unused = 0);
    ~FastSemaphore();
    FastSemaphore(const FastSemaphore&) = delete;
    FastSemaphore& operator=(const FastSemaphore&) = delete;

    // 0 taken, 1 the time-out passed, 2 failure; kWaitForever waits without limit.
    int Wait(uint32_t ms = kWaitForever);
    bool Notify();
    bool IsValid() const { return fValid; }

private:
    Darwin::SemaphoreRef fSemaphore = nullptr;
    bool fValid = false;
};

} // namespace Vireo
