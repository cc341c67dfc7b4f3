#include "Vireo/Support/Mutex.h"

#include <cerrno>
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

Semaphore::Semaphore(uint32_t count) noexcept : fCount(count), fWaiters(0), fDestroying(false)
{
    pthread_mutex_init(&fMutex, nullptr);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&fCond, &attributes);
    pthread_condattr_destroy(&attributes);
}

Semaphore::~Semaphore()
{
    pthread_mutex_lock(&fMutex);
    fDestroying = true;
    // Each blocked thread takes a count and leaves; only when the last one has left (it signals
    // on its way out) are the mutex and condition torn down, so no woken thread touches them after.
    while (fWaiters > 0) {
        fCount += static_cast<uint32_t>(fWaiters);
        pthread_cond_broadcast(&fCond);
        pthread_cond_wait(&fCond, &fMutex);
    }
    pthread_mutex_unlock(&fMutex);
    pthread_cond_destroy(&fCond);
    pthread_mutex_destroy(&fMutex);
}

void Semaphore::P(Thread* thread)
{
    TimedP(kWaitForever, thread);
}

bool Semaphore::TimedP(uint32_t ms, Thread* thread)
{
    pthread_mutex_lock(&fMutex);
    if (fWaiters == 0 && fCount > 0) {
        --fCount;
        pthread_mutex_unlock(&fMutex);
        return true;
    }
    if (ms == 0) {
        pthread_mutex_unlock(&fMutex);
        return false;
    }
    ++fWaiters;
    Thread* waiter = BeginAccountedWait(thread);
    timespec deadline{};
    if (ms != kWaitForever) {
        timespec now;
        MonotonicNow(now);
        deadline = ConditionVar::Deadline(now, ms);
    }
    bool taken = true;
    while (fCount == 0) {
        int rc = ms == kWaitForever ? pthread_cond_wait(&fCond, &fMutex)
                                    : pthread_cond_timedwait(&fCond, &fMutex, &deadline);
        if (rc != 0 && fCount == 0) {
            taken = false;
            break;
        }
    }
    waiter->EndWait();
    --fWaiters;
    if (taken)
        --fCount;
    if (fDestroying)
        pthread_cond_broadcast(&fCond);
    pthread_mutex_unlock(&fMutex);
    return taken;
}

void Semaphore::V(Thread*)
{
    pthread_mutex_lock(&fMutex);
    if (fWaiters > 0)
        pthread_cond_signal(&fCond);
    ++fCount;
    pthread_mutex_unlock(&fMutex);
}

bool Semaphore::TryP(Thread*)
{
    pthread_mutex_lock(&fMutex);
    bool taken = false;
    if (fWaiters == 0 && fCount > 0) {
        --fCount;
        taken = true;
    }
    pthread_mutex_unlock(&fMutex);
    return taken;
}

uint32_t Semaphore::Count() const
{
    pthread_mutex_lock(&fMutex);
    uint32_t count = fCount;
    pthread_mutex_unlock(&fMutex);
    return count;
}

int32_t Semaphore::Waiters() const
{
    pthread_mutex_lock(&fMutex);
    int32_t waiters = fWaiters;
    pthread_mutex_unlock(&fMutex);
    return waiters;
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
