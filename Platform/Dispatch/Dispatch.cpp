#include "Platform/Dispatch/Dispatch.h"

#include <algorithm>

namespace Vireo::Platform {

void DispatchGroup::Enter()
{
    std::lock_guard<std::mutex> lock(fMutex);
    ++fPending;
}

void DispatchGroup::Leave()
{
    std::lock_guard<std::mutex> lock(fMutex);
    if (fPending > 0 && --fPending == 0) fDone.notify_all();
}

bool DispatchGroup::Wait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(fMutex);
    return fDone.wait_for(lock, timeout, [this] { return fPending == 0; });
}

void DispatchGroup::Wait()
{
    std::unique_lock<std::mutex> lock(fMutex);
    fDone.wait(lock, [this] { return fPending == 0; });
}

std::size_t DispatchGroup::Pending() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fPending;
}

DispatchQueue::DispatchQueue(unsigned width)
{
    if (width == 0) width = std::max(1u, std::thread::hardware_concurrency());
    fWorkers.reserve(width);
    for (unsigned i = 0; i < width; ++i)
        fWorkers.emplace_back([this] { WorkerLoop(); });
}

DispatchQueue::~DispatchQueue()
{
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fStopping = true;
    }
    fWorkReady.notify_all();
    for (std::thread& worker : fWorkers)
        worker.join();
}

void DispatchQueue::Async(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fWork.push_back(std::move(work));
    }
    fWorkReady.notify_one();
}

void DispatchQueue::WorkerLoop()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock<std::mutex> lock(fMutex);
            fWorkReady.wait(lock, [this] { return fStopping || !fWork.empty(); });
            // Work queued before the queue was told to stop still runs: its group counts it.
            if (fWork.empty()) return;
            work = std::move(fWork.front());
            fWork.pop_front();
        }
        try {
            work();
        } catch (...) {
            // A failed item must not take the worker, and every later item, down with it.
        }
    }
}

void DispatchGroupAsync(DispatchGroup& group, DispatchQueue& queue, void* context, void (*work)(void*))
{
    group.Enter();
    struct Leaver
    {
        DispatchGroup& group;
        ~Leaver() { group.Leave(); }
    };
    try {
        queue.Async([&group, context, work] {
            Leaver leaver{group};
            if (work != nullptr) work(context);
        });
    } catch (...) {
        group.Leave();
        throw;
    }
}

} // namespace Vireo::Platform
