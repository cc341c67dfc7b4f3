#include "Platform/Darwin/RunLoop.h"

#include <utility>

namespace Darwin {

bool RunLoop::Perform(std::function<void()> work)
{
    if (!work)
        return false;
    // Signalled under the lock: once the loop sees the item it may stop and be destroyed, and a
    // signal sent after unlocking would then touch a destroyed condition variable.
    std::lock_guard<std::mutex> hold(fMutex);
    if (fStopped)
        return false;
    fWork.push_back(std::move(work));
    fWake.notify_one();
    return true;
}

void RunLoop::Run()
{
    std::unique_lock<std::mutex> hold(fMutex);
    fRunning = true;
    fRunner = std::this_thread::get_id();
    while (!fStopped) {
        if (fWork.empty()) {
            fWake.wait(hold, [this] { return fStopped || !fWork.empty(); });
            continue;
        }
        std::function<void()> work = std::move(fWork.front());
        fWork.pop_front();
        hold.unlock();
        work();
        work = nullptr; // its captures are released outside the lock as well
        hold.lock();
    }
    std::deque<std::function<void()>> dropped;
    dropped.swap(fWork);
    fRunning = false;
    fRunner = std::thread::id();
    hold.unlock();
    dropped.clear();
}

void RunLoop::Stop()
{
    std::lock_guard<std::mutex> hold(fMutex);
    fStopped = true;
    fWake.notify_all();
}

bool RunLoop::IsRunning() const
{
    std::lock_guard<std::mutex> hold(fMutex);
    return fRunning;
}

bool RunLoop::IsStopped() const
{
    std::lock_guard<std::mutex> hold(fMutex);
    return fStopped;
}

bool RunLoop::IsCurrent() const
{
    std::lock_guard<std::mutex> hold(fMutex);
    return fRunning && fRunner == std::this_thread::get_id();
}

} // namespace Darwin
