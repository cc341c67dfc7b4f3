#include "Vireo/Support/Mutex.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cstdio>
#include <string>

#include "Vireo/Support/Thread.h"

namespace Vireo {

namespace {

constexpr int kDebugAlwaysPrint = 2;

// Marks the start of a wait on the waiting thread, resolving it only now that a wait is certain.
inline Thread* BeginAccountedWait(Thread* thread)
{
    Thread* waiter = thread != nullptr ? thread : Thread::CurrentThread();
    waiter->BeginWait();
    return waiter;
}

inline void MonotonicNow(timespec& now) { clock_gettime(CLOCK_MONOTONIC, &now); }

} // namespace

// ---- Mutex

void Mutex::GrabContended(Thread* thread)
{
    Thread* waiter = BeginAccountedWait(thread);
    fLock.Lock();
    waiter->EndWait();
}

// ---- LongWaitMutex, ReentrantMutex

LongWaitMutex::LongWaitMutex() noexcept : fAttributes{}, fKind(-1)
{
    pthread_mutex_init(&fMutex, nullptr);
}

LongWaitMutex::LongWaitMutex(int kind) noexcept : fAttributes{}, fKind(kind)
{
    if (kind == -1) {
        pthread_mutex_init(&fMutex, nullptr);
        return;
    }
    pthread_mutexattr_init(&fAttributes);
    pthread_mutexattr_settype(&fAttributes, kind);
    pthread_mutex_init(&fMutex, &fAttributes);
}

LongWaitMutex::~LongWaitMutex()
{
    pthread_mutex_destroy(&fMutex);
    if (fKind != -1)
        pthread_mutexattr_destroy(&fAttributes);
}

void LongWaitMutex::Grab(Thread* thread)
{
    if (pthread_mutex_trylock(&fMutex) == 0)
        return;
    Thread* waiter = BeginAccountedWait(thread);
    pthread_mutex_lock(&fMutex);
    waiter->EndWait();
}

void LongWaitMutex::Release() { pthread_mutex_unlock(&fMutex); }

bool LongWaitMutex::TryGrab(Thread*) { return pthread_mutex_trylock(&fMutex) == 0; }

ReentrantMutex::ReentrantMutex() noexcept : LongWaitMutex(PTHREAD_MUTEX_RECURSIVE) {}

// ---- CMutex

CMutex::CMutex() noexcept { pthread_mutex_init(&fMutex, nullptr); }

CMutex::~CMutex() { pthread_mutex_destroy(&fMutex); }

void CMutex::Grab(Thread*) { pthread_mutex_lock(&fMutex); }

void CMutex::Release() { pthread_mutex_unlock(&fMutex); }

bool CMutex::TryGrab(Thread*) { return pthread_mutex_trylock(&fMutex) == 0; }

// ---- ConditionVar

ConditionVar::ConditionVar() noexcept
{
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&fCond, &attributes);
    pthread_condattr_destroy(&attributes);
}

ConditionVar::~ConditionVar() { pthread_cond_destroy(&fCond); }

bool ConditionVar::Signal() { return pthread_cond_signal(&fCond) == 0; }

bool ConditionVar::Broadcast() { return pthread_cond_broadcast(&fCond) == 0; }

timespec ConditionVar::Deadline(const timespec& now, uint32_t ms)
{
    timespec deadline = now;
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec > 999999999L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

int ConditionVar::Wait(CMutex& mutex, uint32_t ms)
{
    int rc;
    if (ms == kWaitForever) {
        rc = pthread_cond_wait(&fCond, &mutex.fMutex);
    } else {
        timespec now;
        MonotonicNow(now);
        const timespec deadline = Deadline(now, ms);
        rc = pthread_cond_timedwait(&fCond, &mutex.fMutex, &deadline);
    }
    if (rc == 0)
        return 0;
    return rc == ETIMEDOUT ? 1 : 2;
}

// ---- SharingLock

SharingLock::SharingLock() noexcept { pthread_rwlock_init(&fLock, nullptr); }

SharingLock::~SharingLock() { pthread_rwlock_destroy(&fLock); }

bool SharingLock::IsExclusiveOwner(Thread* thread) const
{
    Thread* owner = fExclusiveOwner.load(std::memory_order_acquire);
    if (owner == nullptr)
        return false;
    return owner == (thread != nullptr ? thread : Thread::CurrentThread());
}

void SharingLock::ReaderGrab(Thread* thread)
{
    if (IsExclusiveOwner(thread))
        return;
    if (pthread_rwlock_tryrdlock(&fLock) == 0)
        return;
    Thread* waiter = BeginAccountedWait(thread);
    pthread_rwlock_rdlock(&fLock);
    waiter->EndWait();
}

bool SharingLock::TryReaderGrab(Thread* thread)
{
    if (IsExclusiveOwner(thread))
        return true;
    return pthread_rwlock_tryrdlock(&fLock) == 0;
}

void SharingLock::ReaderRelease(Thread* thread)
{
    if (IsExclusiveOwner(thread))
        return;
    pthread_rwlock_unlock(&fLock);
}

void SharingLock::WriterGrab(Thread* thread)
{
    if (IsExclusiveOwner(thread))
        return;
    if (pthread_rwlock_trywrlock(&fLock) == 0)
        return;
    Thread* waiter = BeginAccountedWait(thread);
    pthread_rwlock_wrlock(&fLock);
    waiter->EndWait();
}

bool SharingLock::TryWriterGrab(Thread* thread)
{
    if (IsExclusiveOwner(thread))
        return true;
    return pthread_rwlock_trywrlock(&fLock) == 0;
}

void SharingLock::WriterRelease(Thread* thread)
{
    if (IsExclusiveOwner(thread))
        return;
    pthread_rwlock_unlock(&fLock);
}

void SharingLock::ExclusiveGrab(Thread* thread)
{
    Thread* owner = thread != nullptr ? thread : Thread::CurrentThread();
    if (pthread_rwlock_trywrlock(&fLock) != 0) {
        owner->BeginWait();
        pthread_rwlock_wrlock(&fLock);
        owner->EndWait();
    }
    fExclusiveOwner.store(owner, std::memory_order_release);
}

void SharingLock::ExclusiveRelease()
{
    fExclusiveOwner.store(nullptr, std::memory_order_release);
    pthread_rwlock_unlock(&fLock);
}

// ---- SharingLockHolder

SharingLockHolder::SharingLockHolder(SharingLock& lock, SharingLockType type, Thread* thread)
    : fLock(lock), fType(kSharingLockNone), fThread(thread)
{
    switch (type) {
    case kSharingLockExclusive:
        fLock.ExclusiveGrab(fThread);
        fType = kSharingLockExclusive;
        break;
    case kSharingLockWriter:
        WriterGrab();
        break;
    case kSharingLockReader:
        ReaderGrab();
        break;
    case kSharingLockNone:
        break;
    }
}

SharingLockHolder::~SharingLockHolder()
{
    switch (fType) {
    case kSharingLockExclusive:
        fLock.ExclusiveRelease();
        break;
    case kSharingLockWriter:
        fLock.WriterRelease(fThread);
        break;
    case kSharingLockReader:
        fLock.ReaderRelease(fThread);
        break;
    case kSharingLockNone:
        break;
    }
}

void SharingLockHolder::ReaderGrab()
{
    fLock.ReaderGrab(fThread);
    fType = kSharingLockReader;
}

void SharingLockHolder::WriterGrab()
{
    fLock.WriterGrab(fThread);
    fType = kSharingLockWriter;
}

void SharingLockHolder::ReaderRelease()
{
    fLock.ReaderRelease(fThread);
    fType = kSharingLockNone;
}

void SharingLockHolder::WriterRelease()
{
    fLock.WriterRelease(fThread);
    fType = kSharingLockNone;
}

// ---- Semaphore

static_assert(std::endian::native == std::endian::little, "the count is the low half of the state word");

uint32_t* Semaphore::CountWord()
{
    static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t));
    return reinterpret_cast<uint32_t*>(&fState);
}

void Semaphore::WakeWaiters(int howMany)
{
    syscall(SYS_futex, CountWord(), FUTEX_WAKE_PRIVATE, howMany, nullptr, nullptr, 0);
}

Semaphore::~Semaphore()
{
    // Each blocked thread is given a count and woken; the semaphore is gone only once the last of
    // them has taken its count, which is its final touch of this object.
    uint64_t state = fState.load(std::memory_order_acquire);
    while (WaitersOf(state) > 0) {
        if (CountOf(state) < WaitersOf(state)) {
            const uint64_t missing = WaitersOf(state) - CountOf(state);
            if (!fState.compare_exchange_weak(state, state + missing, std::memory_order_acq_rel))
                continue;
        }
        WakeWaiters(INT32_MAX);
        sched_yield();
        state = fState.load(std::memory_order_acquire);
    }
}

void Semaphore::V(Thread*)
{
    const uint64_t before = fState.fetch_add(1, std::memory_order_acq_rel);
    // Only the futex address is used from here on, so a waiter may destroy the semaphore at once.
    if (WaitersOf(before) > 0)
        WakeWaiters(1);
}

bool Semaphore::TryP(Thread*)
{
    uint64_t state = fState.load(std::memory_order_relaxed);
    while (WaitersOf(state) == 0 && CountOf(state) > 0) {
        if (fState.compare_exchange_weak(state, state - 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    return false;
}

bool Semaphore::TimedP(uint32_t ms, Thread* thread)
{
    if (TryP(thread))
        return true;
    if (ms == 0)
        return false;

    Thread* waiter = BeginAccountedWait(thread);
    timespec deadline{};
    if (ms != kWaitForever) {
        timespec now;
        MonotonicNow(now);
        deadline = ConditionVar::Deadline(now, ms);
    }
    uint64_t state = fState.fetch_add(kOneWaiter, std::memory_order_acq_rel) + kOneWaiter;
    for (;;) {
        if (CountOf(state) > 0) {
            // Take a count and stop being a waiter in one step.
            if (fState.compare_exchange_weak(state, state - 1 - kOneWaiter, std::memory_order_acq_rel))
                break;
            continue;
        }
        long rc = syscall(SYS_futex, CountWord(), FUTEX_WAIT_BITSET_PRIVATE, 0,
                          ms == kWaitForever ? nullptr : &deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
        if (rc != 0 && errno == ETIMEDOUT) {
            state = fState.fetch_sub(kOneWaiter, std::memory_order_acq_rel) - kOneWaiter;
            // A wake meant for us may have come with the time-out: pass it on.
            if (CountOf(state) > 0 && WaitersOf(state) > 0)
                WakeWaiters(1);
            waiter->EndWait();
            return false;
        }
        state = fState.load(std::memory_order_acquire);
    }
    waiter->EndWait();
    return true;
}

// ---- FastSemaphore

FastSemaphore::FastSemaphore(uint32_t initial, uint32_t)
{
    Darwin::KernReturn rc = Darwin::SemaphoreCreate(&fSemaphore, static_cast<int>(initial));
    fValid = rc == Darwin::kKernSuccess;
    if (!fValid)
        Thread::DebugLine(kDebugAlwaysPrint, "semaphore_create failed with error " + std::to_string(rc));
}

FastSemaphore::~FastSemaphore()
{
    if (!fValid)
        return;
    Darwin::KernReturn rc = Darwin::SemaphoreDestroy(fSemaphore);
    if (rc != Darwin::kKernSuccess)
        Thread::DebugLine(kDebugAlwaysPrint, "semaphore_destroy failed with error " + std::to_string(rc));
}

int FastSemaphore::Wait(uint32_t ms)
{
    if (!fValid)
        return 2;
    Darwin::KernReturn rc = ms == kWaitForever
                                ? Darwin::SemaphoreWait(fSemaphore)
                                : Darwin::SemaphoreTimedWait(fSemaphore, ms / 1000,
                                                             static_cast<int32_t>(ms % 1000) * 1000000);
    switch (rc) {
    case Darwin::kKernSuccess:
        return 0;
    case Darwin::kKernOperationTimedOut:
        return 1;
    case Darwin::kKernAborted:
        return 2;
    default:
        Thread::DebugLine(kDebugAlwaysPrint,
                          std::string("semaphore_timedwait failed with error ") + Darwin::KernErrorString(rc));
        return 2;
    }
}

bool FastSemaphore::Notify()
{
    if (!fValid)
        return false;
    Darwin::KernReturn rc = Darwin::SemaphoreSignal(fSemaphore);
    if (rc == Darwin::kKernSuccess)
        return true;
    Thread::DebugLine(kDebugAlwaysPrint, "semaphore_signal failed with error " + std::to_string(rc));
    return false;
}

} // namespace Vireo
