#include "Vireo/Support/RunLoopThread.h"

namespace Vireo {

LongWaitMutex RunLoopThread::sLock;
int32_t RunLoopThread::sRefCount = 0;
std::shared_ptr<Darwin::RunLoop> RunLoopThread::sRunLoopRef;
std::atomic<bool> RunLoopThread::sRunLoopRefInitialized{false};
CMutex RunLoopThread::sPublishLock;
ConditionVar RunLoopThread::sPublished;
std::atomic<RunLoopThread*> gRunLoopThread{nullptr};

void RunLoopThread::Main()
{
    auto loop = std::make_shared<Darwin::RunLoop>();
    sPublishLock.Grab();
    sRunLoopRef = loop;
    sRunLoopRefInitialized.store(true, std::memory_order_release);
    sPublished.Broadcast();
    sPublishLock.Release();

    loop->Run();

    sPublishLock.Grab();
    sRunLoopRef.reset();
    sRunLoopRefInitialized.store(false, std::memory_order_release);
    sPublished.Broadcast();
    sPublishLock.Release();
}

Darwin::RunLoop* RunLoopThread::GrabRunLoop()
{
    std::lock_guard<LongWaitMutex> hold(sLock);
    // A loop stopped by a release made on its own thread may still be winding down: wait for it
    // to go rather than hand out a loop that no longer runs anything.
    sPublishLock.Grab();
    while (sRunLoopRef && sRunLoopRef->IsStopped() && !sRunLoopRef->IsCurrent())
        sPublished.Wait(sPublishLock);
    sPublishLock.Release();
    if (!sRunLoopRefInitialized.load(std::memory_order_acquire)) {
        auto* thread = new RunLoopThread;
        if (thread->Start(true)) {
            delete thread; // it never ran, so it is still ours
            return nullptr;
        }
        gRunLoopThread.store(thread, std::memory_order_release);
        sPublishLock.Grab();
        while (!sRunLoopRefInitialized.load(std::memory_order_acquire))
            sPublished.Wait(sPublishLock);
        sPublishLock.Release();
    }
    ++sRefCount;
    sPublishLock.Grab();
    Darwin::RunLoop* loop = sRunLoopRef.get();
    sPublishLock.Release();
    return loop;
}

void RunLoopThread::ReleaseRunLoop()
{
    std::lock_guard<LongWaitMutex> hold(sLock);
    if (sRefCount-- > 1)
        return;
    sPublishLock.Grab();
    std::shared_ptr<Darwin::RunLoop> loop = sRunLoopRef;
    sPublishLock.Release();
    if (loop) {
        loop->Stop();
        if (!loop->IsCurrent()) {
            sPublishLock.Grab();
            while (sRunLoopRefInitialized.load(std::memory_order_acquire))
                sPublished.Wait(sPublishLock);
            sPublishLock.Release();
        }
    }
    sRefCount = 0;
    gRunLoopThread.store(nullptr, std::memory_order_release);
}

int32_t RunLoopThread::GetRefCount()
{
    std::lock_guard<LongWaitMutex> hold(sLock);
    return sRefCount;
}

} // namespace Vireo
