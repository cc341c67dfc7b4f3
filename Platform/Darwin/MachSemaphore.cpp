#include "Platform/Darwin/MachSemaphore.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <cstdint>
#include <pthread.h>

namespace Darwin {

// A count under a mutex and a condition on the monotonic clock. The poster touches the semaphore
// only while holding the mutex, so a waiter that returns may destroy it at once.
struct KernSemaphore {
    pthread_mutex_t fMutex;
    pthread_cond_t fCond;
    uint32_t fCount;
};

namespace {

KernReturn WaitUntil(SemaphoreRef semaphore, const timespec* deadline) noexcept
{
    KernReturn result = kKernSuccess;
    pthread_mutex_lock(&semaphore->fMutex);
    while (semaphore->fCount == 0) {
        int rc = deadline == nullptr
                     ? pthread_cond_wait(&semaphore->fCond, &semaphore->fMutex)
                     : pthread_cond_clockwait(&semaphore->fCond, &semaphore->fMutex, CLOCK_MONOTONIC, deadline);
        if (rc == ETIMEDOUT && semaphore->fCount == 0) {
            result = kKernOperationTimedOut;
            break;
        }
        if (rc != 0 && rc != ETIMEDOUT) {
            result = kKernInvalidArgument;
            break;
        }
    }
    if (result == kKernSuccess)
        --semaphore->fCount;
    pthread_mutex_unlock(&semaphore->fMutex);
    return result;
}

} // namespace

KernReturn SemaphoreCreate(SemaphoreRef* semaphore, int value) noexcept
{
    if (semaphore == nullptr || value < 0)
        return kKernInvalidArgument;
    *semaphore = nullptr;
    auto* made = new (std::nothrow) KernSemaphore;
    if (made == nullptr)
        return kKernResourceShortage;
    if (pthread_mutex_init(&made->fMutex, nullptr) != 0) {
        delete made;
        return kKernResourceShortage;
    }
    if (pthread_cond_init(&made->fCond, nullptr) != 0) {
        pthread_mutex_destroy(&made->fMutex);
        delete made;
        return kKernResourceShortage;
    }
    made->fCount = static_cast<uint32_t>(value);
    *semaphore = made;
    return kKernSuccess;
}

KernReturn SemaphoreDestroy(SemaphoreRef semaphore) noexcept
{
    if (semaphore == nullptr)
        return kKernInvalidArgument;
    pthread_cond_destroy(&semaphore->fCond);
    pthread_mutex_destroy(&semaphore->fMutex);
    delete semaphore;
    return kKernSuccess;
}

KernReturn SemaphoreSignal(SemaphoreRef semaphore) noexcept
{
    if (semaphore == nullptr)
        return kKernInvalidArgument;
    pthread_mutex_lock(&semaphore->fMutex);
    KernReturn result = kKernSuccess;
    if (semaphore->fCount == UINT32_MAX)
        result = kKernResourceShortage;
    else {
        ++semaphore->fCount;
        pthread_cond_signal(&semaphore->fCond);
    }
    pthread_mutex_unlock(&semaphore->fMutex);
    return result;
}

KernReturn SemaphoreWait(SemaphoreRef semaphore) noexcept
{
    if (semaphore == nullptr)
        return kKernInvalidArgument;
    return WaitUntil(semaphore, nullptr);
}

KernReturn SemaphoreTimedWait(SemaphoreRef semaphore, uint32_t seconds, int32_t nanoseconds) noexcept
{
    if (semaphore == nullptr || nanoseconds < 0 || nanoseconds > 999999999)
        return kKernInvalidArgument;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(seconds);
    deadline.tv_nsec += nanoseconds;
    if (deadline.tv_nsec > 999999999) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    return WaitUntil(semaphore, &deadline);
}

const char* KernErrorString(KernReturn result) noexcept
{
    switch (result) {
    case kKernSuccess:
        return "success";
    case kKernInvalidArgument:
        return "invalid argument";
    case kKernResourceShortage:
        return "resource shortage";
    case kKernAborted:
        return "wait aborted";
    case kKernOperationTimedOut:
        return "wait timed out";
    default:
        return "unknown error";
    }
}

} // namespace Darwin
