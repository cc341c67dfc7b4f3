// RunLoopThread: one shared, detached thread running an event loop that other code borrows to
// schedule work on. GrabRunLoop starts the thread on first use and counts its users;
// ReleaseRunLoop gives the loop back, and the last release stops the thread.
//
// Thread-safety: GrabRunLoop and ReleaseRunLoop may be called from any thread; sLock serialises
// them. The published loop is read and written under sPublishLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Platform/Darwin/RunLoop.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/Thread.h"

namespace Vireo {

class RunLoopThread : public Thread {
public:
    const char* GetName() const override { return "Vireo::RunLoopThread"; }
    void Main() override;

    // The shared loop, its thread started on first use; null when the thread cannot be started.
    static Darwin::RunLoop* GrabRunLoop();
    // Gives the loop back; the last release stops it and waits until it is no longer published
    // (unless called on the loop's own thread).
    static void ReleaseRunLoop();

    static int32_t GetRefCount();

    static LongWaitMutex sLock;
    static int32_t sRefCount;
    static std::shared_ptr<Darwin::RunLoop> sRunLoopRef;
    static std::atomic<bool> sRunLoopRefInitialized;

private:
    // Publication of the loop by its thread, waited for by grabbers and the last release.
    static CMutex sPublishLock;
    static ConditionVar sPublished;
};

extern std::atomic<RunLoopThread*> gRunLoopThread;

} // namespace Vireo
