// Sessions' deferred jobs, their function queue, the processing of notifications and the purge of
// storage files when the temporary volume runs short.
#include "Vireo/DBEngine/Session/DBSession.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Controller/DBEngineController.h"
#include "Vireo/DBEngine/Controller/DeferredJob.h"
#include "Vireo/DBEngine/Session/DBNotifications.h"
#include "Vireo/DBEngine/Session/DBEventSender.h"
#include "Vireo/DBEngine/Session/DBSessionClock.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/Support/Debug.h"
#include "Vireo/Support/Directory.h"
#include "Vireo/Support/Thread.h"

#include <future>

namespace Vireo {

namespace {

constexpr uint32_t kFailedJobSeconds = 30;
constexpr uint32_t kNoWarningYetKB = 4294967295u;
constexpr int32_t kPurgeTaskKind = 149;

std::atomic<bool> gPurging{false};
std::atomic<uint32_t> gWarnDiskFullLowestKB{kNoWarningYetKB};
std::atomic<int64_t (*)()> gTempFreeSpace{nullptr};

int64_t TempVolumeFreeSpace()
{
    if (auto standIn = gTempFreeSpace.load(std::memory_order_acquire)) return standIn();
    const Directory* temporary = Directory::GetTemporaryDirectory();
    std::string posix;
    if (temporary == nullptr || temporary->GetPlatformPath(posix)) return -1;
    return GetAvailableSpaceOnVolume(unistring(posix, Unicode::kEncoding_UTF8));
}

uint64_t StorageFileSize(HBFile& file, bool& ok)
{
    uint64_t size = 0;
    ok = !file.PlatformGetEOF(&size);
    return ok ? size : 0;
}

// The background thread hands each finished job back to its session, found by id as a counted
// hold so the session cannot go while it takes the job.
void SessionJobFinished(uint32_t sessionID, const std::shared_ptr<DeferredJob>& job)
{
    if (DBSession::SessionRef session = DBSession::GetSessionRefFromID(sessionID)) {
        session->DeferredJobFinished(*job);
    } else {
        job->ReleaseBlockers();
        job->SendNotifications(DBSessionClock::NowMilliseconds());
    }
}

bool OnBackgroundThread()
{
    DBEngineController* controller = DBEngineController::sEngineController;
    return controller != nullptr && controller->GetBackgroundThread() != nullptr &&
           Thread::CurrentThread() == static_cast<Thread*>(controller->GetBackgroundThread());
}

// Hands a job to the background thread; a job the engine cannot take ends at once as cancelled
// so that nobody waits for it.
void StartJob(DBSession& session, std::shared_ptr<DeferredJob> job)
{
    DBEngineController* controller = DBEngineController::sEngineController;
    Error error = controller != nullptr ? controller->QueueDeferredJob(job) : Error(1);
    if (error) {
        if (!job->GetResult()) job->SetResult(Error(1));
        session.DeferredJobFinished(*job);
    }
}

} // namespace

void DBSession::InstallJobFinishedHook()
{
    static std::once_flag sOnce;
    std::call_once(sOnce, [] { DBEngineController::SetJobFinishedHook(&SessionJobFinished); });
}

// ---- Deferred jobs ----

std::shared_ptr<DeferredJob> DBSession::PickHighestPriorityJob()
{
    if (fPendingJobs.empty()) return nullptr;
    std::shared_ptr<DeferredJob> job = std::move(fPendingJobs.back());
    fPendingJobs.pop_back();
    return job;
}

void DBSession::AddDeferredJob(std::shared_ptr<DeferredJob> job)
{
    if (!job) return;
    std::shared_ptr<DeferredJob> start;
    {
        std::lock_guard<Mutex> hold(fJobsMutex);
        if (fCurrentJob || fJobsPaused) {
            fPendingJobs.push_back(std::move(job));
        } else {
            fCurrentJob = job;
            start = std::move(job);
        }
    }
    if (start) StartJob(*this, std::move(start));
}

void DBSession::DeferredJobFinished(DeferredJob& job)
{
    const uint32_t finishedAt = DBSessionClock::NowMilliseconds();
    std::shared_ptr<DeferredJob> finished;
    std::shared_ptr<DeferredJob> next;
    {
        std::lock_guard<Mutex> hold(fJobsMutex);
        if (fCurrentJob.get() == &job) {
            finished = std::move(fCurrentJob);
            fCurrentJob.reset();
            // A failed job is kept so that lookups within its time answer its error.
            // Its age counts from now, before any lookup can see it in the failed list.
            if (job.GetResult()) {
                job.SetNotifiedTime(finishedAt);
                fFailedJobs.push_back(finished);
            }
            if (!fJobsPaused) {
                fCurrentJob = PickHighestPriorityJob();
                next = fCurrentJob;
            }
        }
    }
    // Released once the job is no longer current, so that no waiter can attach to it afterwards
    // and wait for ever.
    job.ReleaseBlockers();
    job.SendNotifications(finishedAt);
    if (next) StartJob(*this, std::move(next));
}

Error DBSession::LookupDeferredJob(DeferredJob& job, bool notify)
{
    // A job never waits for itself.
    if (OnBackgroundThread()) return Error();
    Error result;
    std::shared_ptr<JobBlocker> blocker;
    {
        std::lock_guard<Mutex> hold(fJobsMutex);
        std::shared_ptr<DeferredJob> found;
        if (fCurrentJob && *fCurrentJob == job) {
            found = fCurrentJob;
        } else {
            for (auto it = fPendingJobs.begin(); it != fPendingJobs.end(); ++it) {
                if (**it == job) {
                    // Asked for again: it goes to the back, to be picked next.
                    found = *it;
                    fPendingJobs.erase(it);
                    fPendingJobs.push_back(found);
                    break;
                }
            }
        }
        if (found) {
            if (notify)
                found->AddNotifierFromJob(job);
            else
                blocker = found->CreateBlocker();
            result = Error(kErrJobPending);
        } else {
            for (auto it = fFailedJobs.begin(); it != fFailedJobs.end();) {
                if ((*it)->SecondsSinceNotified(DBSessionClock::NowMilliseconds()) > kFailedJobSeconds) {
                    it = fFailedJobs.erase(it);
                    continue;
                }
                if (**it == job) {
                    result = (*it)->GetResult();
                    (*it)->RemoveNotifierFromJob(job);
                    break;
                }
                ++it;
            }
        }
    }
    if (blocker) result = blocker->Wait();
    return result;
}

bool DBSession::ScheduleJob(std::shared_ptr<DeferredJob> job, bool schedule, Error& error)
{
    if (!job) return false;
    error = LookupDeferredJob(*job, schedule);
    if (error) return true;
    if (!schedule) return false;
    AddDeferredJob(std::move(job));
    error = Error(kErrJobPending);
    return true;
}

void DBSession::PauseDeferredJobs()
{
    std::shared_ptr<JobBlocker> blocker;
    {
        std::lock_guard<Mutex> hold(fJobsMutex);
        fJobsPaused = true;
        if (fCurrentJob) blocker = fCurrentJob->CreateBlocker();
    }
    // The worker never pauses its own session's jobs from inside one.
    if (blocker && !OnBackgroundThread()) (void)blocker->Wait();
}

void DBSession::ResumeDeferredJobs()
{
    std::shared_ptr<DeferredJob> start;
    {
        std::lock_guard<Mutex> hold(fJobsMutex);
        fJobsPaused = false;
        if (!fCurrentJob) {
            fCurrentJob = PickHighestPriorityJob();
            start = fCurrentJob;
        }
    }
    if (start) StartJob(*this, std::move(start));
}

void DBSession::DrainDeferredJobs(DBFileUser& fileUser)
{
    const DBFile* file = fileUser.GetFile();
    const uint32_t fileID = file != nullptr ? static_cast<uint32_t>(file->GetFileNumber()) : 0;
    std::shared_ptr<JobBlocker> blocker;
    {
        std::lock_guard<Mutex> hold(fJobsMutex);
        if (fCurrentJob && fCurrentJob->GetFileID() == fileID) blocker = fCurrentJob->CreateBlocker();
        auto ofFile = [fileID](const std::shared_ptr<DeferredJob>& job) { return job->GetFileID() == fileID; };
        std::erase_if(fPendingJobs, ofFile);
        std::erase_if(fFailedJobs, ofFile);
    }
    if (blocker && !OnBackgroundThread()) (void)blocker->Wait();
    for (int pass = 0; pass < 2; ++pass) {
        {
            std::lock_guard<Mutex> hold(fFunctionsMutex);
            if (fFunctions.empty()) break;
        }
        ProcessFunctions(TaskHandler::FunctionType(3));
    }
}

size_t DBSession::CountPendingJobs()
{
    std::lock_guard<Mutex> hold(fJobsMutex);
    return fPendingJobs.size();
}

size_t DBSession::CountFailedJobs()
{
    std::lock_guard<Mutex> hold(fJobsMutex);
    return fFailedJobs.size();
}

// ---- Session functions ----

void DBSession::AddFunction(FunctionEntry entry)
{
    std::lock_guard<Mutex> hold(fFunctionsMutex);
    fFunctions.push_back(std::move(entry));
}

void DBSession::AddFunctions(std::list<FunctionEntry> entries)
{
    std::lock_guard<Mutex> hold(fFunctionsMutex);
    fFunctions.splice(fFunctions.end(), entries);
}

void DBSession::PerformFunction(std::function<void()> action, bool asynchronous, std::function<bool()> condition,
                                bool leaveOutDefault)
{
    const TaskHandler::ShouldExecutePtr execute = TaskHandler::GetExecuteFunction(
        asynchronous ? TaskHandler::kFunctionType_Asynchronous : TaskHandler::kFunctionType_Synchronous,
        leaveOutDefault);
    TaskHandler::ShouldExecuteFunction predicate;
    if (condition) {
        predicate = [condition = std::move(condition), execute](TaskHandler::FunctionType type) {
            return condition() && (*execute)(type);
        };
    } else {
        predicate = [execute](TaskHandler::FunctionType type) { return (*execute)(type); };
    }
    if (asynchronous) {
        AddFunction(FunctionEntry(std::move(predicate), std::move(action)));
        return;
    }
    // The caller waits until the session's thread ran the action; an action that throws still
    // answers it, with the exception passed on.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    AddFunction(FunctionEntry(std::move(predicate), [action = std::move(action), done]() {
        try {
            action();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    }));
    finished.get();
}

void DBSession::ProcessFunctions(TaskHandler::FunctionType type)
{
    Thread* thread = Thread::CurrentThread();
    if (thread == nullptr || !thread->CanPresentUI()) return;
    RunQueuedFunctions(type);
}

void DBSession::RunQueuedFunctions(TaskHandler::FunctionType type)
{
    if (fProcessingFunctions) return;
    fProcessingFunctions = true;
    struct Reset
    {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{fProcessingFunctions};

    std::list<FunctionEntry> queued;
    {
        std::lock_guard<Mutex> hold(fFunctionsMutex);
        queued.swap(fFunctions);
    }
    std::list<FunctionEntry> kept;
    while (!queued.empty()) {
        FunctionEntry entry = std::move(queued.front());
        queued.pop_front();
        if (entry.first && entry.first(type)) {
            try {
                entry.second();
            } catch (...) {
                // The entries not yet run stay queued behind those added meanwhile.
                kept.splice(kept.end(), queued);
                AddFunctions(std::move(kept));
                throw;
            }
        } else {
            kept.push_back(std::move(entry));
        }
    }
    AddFunctions(std::move(kept));
}

bool DBSession::ProcessNotifications()
{
    // Never waits: a queue another thread is working off is left for the next round.
    if (fNotifications != nullptr)
        fNotifications->ProcessNotifications(DBNotifications::kGeneralQueue | DBNotifications::kCatalogQueue, false);
    return PurgeTempFile(false);
}

void DBSession::ProcessMessages()
{
    if (fNotifications != nullptr) fNotifications->ProcessNotifications(DBNotifications::kCloseRequestQueue, false);
}

// ---- Temporary-file purge ----

bool DBSession::ShouldPurgeStorageFile(bool force, uint64_t size, int64_t freeBytes)
{
    if (force) return true;
    const uint64_t threshold = freeBytes > 0 ? static_cast<uint64_t>(freeBytes) / sMinPurgeSizeDivisor : 0;
    return size >= threshold;
}

uint32_t DBSession::GetWarnDiskFullLowestKB()
{
    return gWarnDiskFullLowestKB.load(std::memory_order_acquire);
}

void DBSession::ResetPurgeWarningsForTesting()
{
    gWarnDiskFullLowestKB.store(kNoWarningYetKB, std::memory_order_release);
}

void DBSession::SetTempVolumeFreeSpaceForTesting(int64_t (*freeSpace)())
{
    gTempFreeSpace.store(freeSpace, std::memory_order_release);
}

Error DBSession::GetPendingError() const
{
    std::lock_guard<Mutex> hold(fPendingErrorMutex);
    return fPendingError;
}

void DBSession::SetPendingError(const Error& error)
{
    std::lock_guard<Mutex> hold(fPendingErrorMutex);
    fPendingError = error;
}

bool DBSession::PurgeTempFile(bool force)
{
    bool expected = false;
    if (!gPurging.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return true;
    struct Release
    {
        ~Release() { gPurging.store(false, std::memory_order_release); }
    } release;

    const int64_t freeBytes = TempVolumeFreeSpace();
    if (!force && freeBytes >= sMinTempFileVolumeSpace) {
        gWarnDiskFullLowestKB.store(static_cast<uint32_t>(sMinTempFileVolumeSpace / 1024), std::memory_order_release);
        return true;
    }
    const uint32_t now = DBSessionClock::NowMilliseconds();
    if (fLastPurgeTime != 0 && (now - fLastPurgeTime) / 1000 < sMinSecsToNextPurge) return true;

    PauseDeferredJobs();
    fLastPurgeTime = now == 0 ? 1 : now;
    uint64_t totalKB = 0;
    uint64_t purgedKB = 0;
    uint32_t files = 1;
    uint32_t purgedFiles = 0;
    if (HBEngine::sEngine != nullptr && HBEngine::sEngine->GetScratchFile() != nullptr) {
        bool ok = false;
        totalKB = StorageFileSize(*HBEngine::sEngine->GetScratchFile(), ok) / 1024;
    }
    {
        Task task(kPurgeTaskKind, Task::kMode_Cancellable, 0, 0);
        task.Begin();
        std::vector<FileUserRef> users;
        GetFileUserListCopy(users);
        while (!users.empty()) {
            FileUserRef user = std::move(users.back());
            users.pop_back();
            HBFile* storage = user->GetTempFile();
            uint64_t size = 0;
            bool ok = false;
            if (storage != nullptr) size = StorageFileSize(*storage, ok);
            if (storage != nullptr && ok && ShouldPurgeStorageFile(force, size, freeBytes)) {
                user->PurgeTempFile(task);
                (void)storage->RemoveFreeBlocks();
                bool again = false;
                const uint64_t after = StorageFileSize(*storage, again);
                if (again && after < size) purgedKB += (size - after) / 1024;
                ++purgedFiles;
            }
            ++files;
            totalKB += size / 1024;
            if (!task.Continue(0)) break;
        }
        task.End();
    }
    if (!force) {
        const uint32_t freeKB = static_cast<uint32_t>(std::max<int64_t>(freeBytes, 0) / 1024);
        if (purgedKB != 0 || freeKB < gWarnDiskFullLowestKB.load(std::memory_order_acquire)) {
            SetPendingError(Error(kErrTempDiskFull));
            if (gDebugger.IsPrintable(10)) {
                gDebugger.PrintLine(10, "PurgeTempFile kDiskFull WARNING: low temp disk space " + std::to_string(freeKB) +
                                             "KB; total pre-purge " + std::to_string(totalKB) + "KB in " +
                                             std::to_string(files) + " temp files; purged " + std::to_string(purgedKB) +
                                             "KB from " + std::to_string(purgedFiles) + " temp files");
            }
            HBFile* scratch = HBEngine::sEngine != nullptr ? HBEngine::sEngine->GetScratchFile() : nullptr;
            EngineEventSender::Send(DBEventSender::kEventLowTempSpace, scratch, freeKB, purgedFiles,
                                    static_cast<uint32_t>(std::min<uint64_t>(purgedKB, 4294967295u)));
            gWarnDiskFullLowestKB.store(freeKB, std::memory_order_release);
        }
    }
    ResumeDeferredJobs();
    return true;
}

} // namespace Vireo
