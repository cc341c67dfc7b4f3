// RunLoop: an event loop that runs work items on the thread that called Run, standing in for the
// CoreFoundation run loop that other code borrows to schedule its sources. Unlike that loop it
// never returns for lack of sources; it returns only after Stop.
//
// Thread-safety: Perform and Stop may be called from any thread; Run is called by one thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Darwin {

class RunLoop {
public:
    RunLoop() = default;
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Queues a work item; it runs on the loop's thread in the order queued. False once stopped.
    bool Perform(std::function<void()> work);
    // Runs queued work until Stop; a Stop that came first makes Run return at once.
    void Run();
    // Ends Run after the item in progress; items still queued are dropped.
    void Stop();

    bool IsRunning() const;
    bool IsStopped() const;
    // True when called on the thread that is inside Run.
    bool IsCurrent() const;

private:
    mutable std::mutex fMutex;
    std::condition_variable fWake;
    std::deque<std::function<void()>> fWork;
    std::thread::id fRunner;
    bool fRunning = false;
    bool fStopped = false;
};

} // namespace Darwin
