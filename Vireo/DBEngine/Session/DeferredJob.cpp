// Deferred jobs and the background worker; see DeferredJob.h.
#include "Vireo/DBEngine/Session/DeferredJob.h"

#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/DBEngine/Session/DBSessionClock.h"

#include <cstring>
#include <deque>
#include <thread>
#include <typeinfo>

namespace Vireo {

namespace {

thread_local bool tl_isJobWorker = false;

struct WorkerQueue
{
    std::mutex fMutex;
    std::condition_variable fWake;
    std::deque<std::shared_ptr<DeferredJob>> fJobs;
    bool fStarted = false;
};

WorkerQueue& Queue()
{
    // Never destroyed: the worker thread waits on it for the life of the process.
    static WorkerQueue* const sQueue = new WorkerQueue;
    return *sQueue;
}

void WorkerMain()
{
    tl_isJobWorker = true;
    WorkerQueue& queue = Queue();
    for (;;) {
        std::shared_ptr<DeferredJob> job;
        {
            std::unique_lock<std::mutex> hold(queue.fMutex);
            queue.fWake.wait(hold, [&] { return !queue.fJobs.empty(); });
            job = std::move(queue.fJobs.front());
            queue.fJobs.pop_front();
        }
        DeferredJobWorker::RunJob(job);
    }
}

} // namespace

Error DeferredJob::Blocker::Wait()
{
    std::unique_lock<std::mutex> hold(fMutex);
    fDone.wait(hold, [this] { return fReleased; });
    return fError;
}

void DeferredJob::Blocker::Release(const Error& error)
{
    {
        std::lock_guard<std::mutex> hold(fMutex);
        fError = error;
        fReleased = true;
    }
    fDone.notify_all();
}

DeferredJob::DeferredJob(uint32_t sessionID, uint32_t fileID, const HBAbstractKey& tableKey)
    : fSessionID(sessionID), fFileID(fileID), fTableKey(tableKey)
{
}

DeferredJob::~DeferredJob()
{
    // Nobody may stay waiting on a job that goes.
    ReleaseBlockers();
}

bool DeferredJob::operator==(const DeferredJob& other) const
{
    return typeid(*this) == typeid(other) && fSessionID == other.fSessionID && fFileID == other.fFileID &&
           fTableKey.Length() == other.fTableKey.Length() &&
           std::memcmp(fTableKey.Bytes(), other.fTableKey.Bytes(), fTableKey.Size()) == 0;
}

std::shared_ptr<DeferredJob::Blocker> DeferredJob::CreateBlocker()
{
    auto blocker = std::make_shared<Blocker>();
    std::lock_guard<std::mutex> hold(fMutex);
    fBlockers.push_back(blocker);
    return blocker;
}

void DeferredJob::ReleaseBlockers()
{
    std::vector<std::shared_ptr<Blocker>> blockers;
    {
        std::lock_guard<std::mutex> hold(fMutex);
        blockers.swap(fBlockers);
    }
    for (auto& blocker : blockers)
        blocker->Release(fError);
}

void DeferredJob::AddNotifier(Notifier notifier)
{
    std::lock_guard<std::mutex> hold(fMutex);
    fNotifiers.push_back(std::move(notifier));
}

void DeferredJob::AddNotifierFromJob(DeferredJob& other)
{
    if (&other == this) return;
    std::vector<Notifier> moved;
    {
        std::lock_guard<std::mutex> hold(other.fMutex);
        moved.swap(other.fNotifiers);
    }
    std::lock_guard<std::mutex> hold(fMutex);
    for (auto& notifier : moved)
        fNotifiers.push_back(std::move(notifier));
}

void DeferredJob::RemoveNotifierFromJob(DeferredJob& other)
{
    std::lock_guard<std::mutex> hold(other.fMutex);
    other.fNotifiers.clear();
}

void DeferredJob::SendNotifications()
{
    std::vector<Notifier> notifiers;
    {
        std::lock_guard<std::mutex> hold(fMutex);
        notifiers = fNotifiers;
        fNotifiedAt = DBSessionClock::NowMilliseconds();
    }
    for (auto& notifier : notifiers)
        notifier(*this);
}

uint32_t DeferredJob::SecondsSinceNotified() const
{
    std::lock_guard<std::mutex> hold(fMutex);
    return (DBSessionClock::NowMilliseconds() - fNotifiedAt) / 1000;
}

size_t DeferredJob::CountNotifiers() const
{
    std::lock_guard<std::mutex> hold(fMutex);
    return fNotifiers.size();
}

size_t DeferredJob::CountBlockers() const
{
    std::lock_guard<std::mutex> hold(fMutex);
    return fBlockers.size();
}

void DeferredJobWorker::QueueDeferredJob(std::shared_ptr<DeferredJob> job)
{
    WorkerQueue& queue = Queue();
    {
        std::lock_guard<std::mutex> hold(queue.fMutex);
        queue.fJobs.push_back(std::move(job));
        if (!queue.fStarted) {
            queue.fStarted = true;
            std::thread(WorkerMain).detach();
        }
    }
    queue.fWake.notify_one();
}

bool DeferredJobWorker::IsWorkerThread() noexcept
{
    return tl_isJobWorker;
}

void DeferredJobWorker::RunJob(const std::shared_ptr<DeferredJob>& job)
{
    Error error;
    try {
        error = job->Perform();
    } catch (...) {
        // The waiters of a job must always wake; a job that throws ends as malformed.
        error = Error(-1);
    }
    job->SetError(error);
    DBSession::SessionRef session = DBSession::GetSessionRefFromID(job->GetSessionID());
    if (session) {
        session->DeferredJobFinished(*job);
    } else {
        job->ReleaseBlockers();
        job->SendNotifications();
    }
}

} // namespace Vireo
