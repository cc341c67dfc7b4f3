// DeferredJob: a slow piece of work on a file (prefetching rows, loading a container's data) that
// a session queues for the engine's background worker. A job names its session and file by id
// and a table key; equal jobs (operator==) do the same work, so a request for an equal job merges
// into the queued one. Callers wait for a job through a blocker, released with the job's error
// when it finishes, or ask to be told through notifiers.
//
// DeferredJobWorker is the background worker: one thread that performs queued jobs one after the
// other and then hands each back to its session (DBSession::DeferredJobFinished). A job that
// throws finishes with error -1, so its waiters always wake.
//
// Thread-safety: a job's blockers and notifiers have their own mutex; the rest of a job belongs
// to the session's jobs mutex while queued and to the worker while it runs. The worker's queue
// has its own mutex.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Errors.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Vireo {

class DeferredJob
{
public:
    // Waits for one job; released with the job's error.
    class Blocker
    {
    public:
        Error Wait();
        void Release(const Error& error);

    private:
        std::mutex fMutex;
        std::condition_variable fDone;
        bool fReleased = false;
        Error fError;
    };
    using Notifier = std::function<void(const DeferredJob& job)>;

    DeferredJob(uint32_t sessionID, uint32_t fileID, const HBAbstractKey& tableKey);
    virtual ~DeferredJob();
    DeferredJob(const DeferredJob&) = delete;
    DeferredJob& operator=(const DeferredJob&) = delete;

    // The same kind of job on the same session, file and table.
    virtual bool operator==(const DeferredJob& other) const;
    virtual Error Perform() = 0;

    uint32_t GetSessionID() const noexcept { return fSessionID; }
    uint32_t GetFileID() const noexcept { return fFileID; }
    const HBAbstractKey& GetTableKey() const noexcept { return fTableKey; }
    const Error& GetError() const noexcept { return fError; }
    void SetError(const Error& error) { fError = error; }

    std::shared_ptr<Blocker> CreateBlocker();
    void ReleaseBlockers();
    void AddNotifier(Notifier notifier);
    // Takes over the other job's notifiers.
    void AddNotifierFromJob(DeferredJob& other);
    // Drops the other job's notifiers (its request was answered without it).
    void RemoveNotifierFromJob(DeferredJob& other);
    // Tells every notifier and stamps the time (session clock milliseconds).
    void SendNotifications();
    uint32_t SecondsSinceNotified() const;
    size_t CountNotifiers() const;
    size_t CountBlockers() const;

private:
    uint32_t fSessionID;
    uint32_t fFileID;
    HBKey<> fTableKey;
    Error fError;
    mutable std::mutex fMutex;
    std::vector<std::shared_ptr<Blocker>> fBlockers;
    std::vector<Notifier> fNotifiers;
    uint32_t fNotifiedAt = 0;
};

class DeferredJobWorker
{
public:
    // Queues a job for the worker thread, started on first use.
    static void QueueDeferredJob(std::shared_ptr<DeferredJob> job);
    // True on the worker thread itself.
    static bool IsWorkerThread() noexcept;
    // Runs one job as the worker does: Perform (an exception becomes error -1), then its
    // session's DeferredJobFinished when the session still exists.
    static void RunJob(const std::shared_ptr<DeferredJob>& job);
};

} // namespace Vireo
