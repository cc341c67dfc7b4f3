// Work queues and groups for asynchronous work items: a queue runs submitted work on a small
// pool of its own worker threads (one worker makes it serial), and a group counts the work
// submitted as its members so that its owner can wait for all of it to finish.
//
// Thread-safety: every member may be called from any thread. A queue must outlive the work
// submitted to it; destroying a queue runs the work already queued, then joins its workers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Vireo::Platform {

class DispatchGroup
{
public:
    DispatchGroup() = default;
    DispatchGroup(const DispatchGroup&) = delete;
    DispatchGroup& operator=(const DispatchGroup&) = delete;

    // One more member of the group is pending / has finished.
    void Enter();
    void Leave();

    // Waits until no member is pending; false when the time ran out first.
    bool Wait(std::chrono::milliseconds timeout);
    void Wait();

    std::size_t Pending() const;

private:
    mutable std::mutex fMutex;
    std::condition_variable fDone;
    std::size_t fPending = 0;
};

class DispatchQueue
{
public:
    // width: the number of worker threads (0 takes the number of processors).
    explicit DispatchQueue(unsigned width = 0);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    void Async(std::function<void()> work);

    unsigned Width() const { return static_cast<unsigned>(fWorkers.size()); }

private:
    void WorkerLoop();

    std::mutex fMutex;
    std::condition_variable fWorkReady;
    std::deque<std::function<void()>> fWork;
    bool fStopping = false;
    std::vector<std::thread> fWorkers;
};

// Runs work(context) on the queue as a member of the group: the group counts it from this
// call until the function has returned.
void DispatchGroupAsync(DispatchGroup& group, DispatchQueue& queue, void* context, void (*work)(void*));

} // namespace Vireo::Platform
