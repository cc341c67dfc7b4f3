// Starting and stopping the engine, and the engine's background and notification threads.
#include "Vireo/DBEngine/Controller/DBEngineController.h"

#include "Vireo/DBEngine/Calc/DBCalcScan.h"
#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Controller/DeferredJob.h"
#include "Vireo/DBEngine/Remote/RCNetworkStack.h"
#include "Vireo/DBEngine/Session/DBNotifications.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/Support/Timer.h"

#include <mutex>

namespace Vireo {

namespace {

struct Hooks {
    Mutex fMutex;
    DBEngineController::LockMgrFactory fFactory = nullptr;
    DBEngineController::LockMgrDeleter fDeleter = nullptr;
    DBEngineController::LockCollector fCollector = nullptr;
    DBEngineController::JobFinishedHook fJobFinished = nullptr;
    std::vector<std::function<void()>> fTickHooks;
};

Hooks& TheHooks()
{
    static Hooks* const sHooks = new Hooks;
    return *sHooks;
}

// The engine is not running: the job cannot be queued.
constexpr int kErrEngineNotRunning = 20404;
// A job dropped because the engine stopped reports a cancel.
constexpr int kErrCancelled = 1;
// The notification thread is woken again only while at most this many wake-ups wait.
constexpr int32_t kMaxQueuedWakeUps = 3;

} // namespace

DBEngineController* DBEngineController::sEngineController = nullptr;

void DBEngineController::SetLockMgrHooks(LockMgrFactory factory, LockMgrDeleter deleter, LockCollector collector)
{
    Hooks& hooks = TheHooks();
    std::lock_guard<Mutex> hold(hooks.fMutex);
    hooks.fFactory = factory;
    hooks.fDeleter = deleter;
    hooks.fCollector = collector;
}

void DBEngineController::SetJobFinishedHook(JobFinishedHook hook)
{
    Hooks& hooks = TheHooks();
    std::lock_guard<Mutex> hold(hooks.fMutex);
    hooks.fJobFinished = hook;
}

void DBEngineController::AddTickHook(std::function<void()> hook)
{
    Hooks& hooks = TheHooks();
    std::lock_guard<Mutex> hold(hooks.fMutex);
    hooks.fTickHooks.push_back(std::move(hook));
}

void DBEngineController::ClearTickHooks()
{
    Hooks& hooks = TheHooks();
    std::lock_guard<Mutex> hold(hooks.fMutex);
    hooks.fTickHooks.clear();
}

// ---- Controller ----

DBEngineController::DBEngineController()
{
    sEngineController = this;
    Thread::InitializeSupport();
    fBackground = std::make_unique<DBBackgroundThread>(*this);
    fNotify = std::make_unique<DBNotifyThread>();
}

DBEngineController::~DBEngineController()
{
    Shutdown();
    fNotify.reset();
    fBackground.reset();
    Thread::ShutdownSupport();
    if (sEngineController == this) sEngineController = nullptr;
}

void DBEngineController::Start(bool perFileLocking, uint32_t cacheSize, const HBEncryptionInfo* encryption,
                               bool pageLevelLocking)
{
    if (IsStarted()) return;
    HBEngine::Startup(perFileLocking, cacheSize, encryption, pageLevelLocking);
    // Messages arriving over a connection's back channel reach the sessions' mailboxes.
    DBNotifications::Startup();
    // The calculation language's name tables are process-wide and read-only once built; they
    // stay built across a shutdown, since formulas may still be shown after it.
    DBCalcScan::Setup();
    // Known by name only: a request with this opcode is refused as an unknown operation.
    RCNetworkStack::RegisterTransactionNameOnly(kOpcodePerformScriptOnServer, "Perform Script on Server");

    LockMgrFactory factory;
    LockMgrDeleter deleter;
    {
        Hooks& hooks = TheHooks();
        std::lock_guard<Mutex> hold(hooks.fMutex);
        factory = hooks.fFactory;
        deleter = hooks.fDeleter;
    }
    if (factory != nullptr) {
        DBLockMgr* made = factory(*this);
        if (fLockMgr != nullptr && deleter != nullptr) deleter(fLockMgr);
        fLockMgr = made;
    }

    // Thread objects run once: a controller started again after a shutdown gets new ones.
    if (fBackground == nullptr || fBackground->HasHandle()) fBackground = std::make_unique<DBBackgroundThread>(*this);
    if (fNotify == nullptr || fNotify->HasHandle()) fNotify = std::make_unique<DBNotifyThread>();
    (void)fBackground->Start(false, "DBBackgroundThread");
    (void)fNotify->Start(false, "DBNotifyThread");

    fShuttingDown.store(false, std::memory_order_release);
    fStarted.store(true, std::memory_order_release);
}

void DBEngineController::Shutdown()
{
    fShuttingDown.store(true, std::memory_order_release);
    if (!IsStarted()) return;

    // The notification thread first: what it delivers may still queue jobs, which the
    // background thread then abandons cleanly.
    if (fNotify != nullptr && fNotify->HasHandle()) fNotify->GetMsgQ()->PostNewMsg(kMsgStop);
    if (fBackground != nullptr && fBackground->HasHandle()) fBackground->GetMsgQ()->PostNewMsg(kMsgStop);
    if (fNotify != nullptr) fNotify->Wait();
    if (fBackground != nullptr) fBackground->Wait();

    if (fLockMgr != nullptr) {
        LockMgrDeleter deleter;
        {
            Hooks& hooks = TheHooks();
            std::lock_guard<Mutex> hold(hooks.fMutex);
            deleter = hooks.fDeleter;
        }
        if (deleter != nullptr) deleter(fLockMgr);
        fLockMgr = nullptr;
    }
    HBEngine::Shutdown();
    fStarted.store(false, std::memory_order_release);
}

void DBEngineController::CollectLocks()
{
    LockCollector collector;
    {
        Hooks& hooks = TheHooks();
        std::lock_guard<Mutex> hold(hooks.fMutex);
        collector = hooks.fCollector;
    }
    if (collector != nullptr && fLockMgr != nullptr) collector(fLockMgr);
    fCollections.fetch_add(1, std::memory_order_acq_rel);
}

void DBEngineController::PostTick()
{
    if (fBackground != nullptr) fBackground->GetMsgQ()->PostNewMsg(kMsgTick);
}

Error DBEngineController::QueueDeferredJob(std::shared_ptr<DeferredJob> job)
{
    if (!IsStarted() || IsShuttingDown() || fBackground == nullptr) return Error(kErrEngineNotRunning);
    return fBackground->QueueDeferredJob(std::move(job));
}

void DBEngineController::ForwardMesg(std::function<void()> delivery)
{
    if (fNotify != nullptr) {
        fNotify->ForwardMesg(std::move(delivery));
    } else if (delivery) {
        delivery();
    }
}

std::vector<DBFile*> DBEngineController::GetOpenFiles() const
{
    std::vector<DBFile*> files;
    DBSession::sDBFileList.ForEach([&files](DBFile* file) { files.push_back(file); });
    return files;
}

uint32_t DBEngineController::CountOpenFiles() const
{
    return DBSession::sDBFileList.Count();
}

// ---- Background thread ----

DBEngineController::DBBackgroundThread::DBBackgroundThread(DBEngineController& controller) : fController(controller)
{
}

DBEngineController::DBBackgroundThread::~DBBackgroundThread() = default;

void DBEngineController::DBBackgroundThread::Construct()
{
    Thread::Construct();
    // Tasks begun on this thread (a job reporting progress) call back into Continue.
    SetTaskHandler(this);
}

void DBEngineController::DBBackgroundThread::Main()
{
    fLastCloseCount = DBFileUser::sCloseCount.load(std::memory_order_acquire);
    const uint32_t tickSeconds = fController.GetTickSeconds();
    if (tickSeconds != 0) fTimer = std::make_unique<Timer>(tickSeconds, kMsgTick, GetMsgQ());

    while (!fStop.load(std::memory_order_acquire)) {
        HandleEngineMsg(GetMsgQ()->GetMsg());
        while (!fRequests.empty()) {
            std::unique_ptr<DeferredJobRequest> request = std::move(fRequests.front());
            fRequests.pop_front();
            if (fStop.load(std::memory_order_acquire)) {
                request->Abandon();
            } else {
                request->DoJob(*this);
            }
        }
    }

    while (Msg* msg = GetMsgQ()->TryGetMsg()) {
        if (auto* request = dynamic_cast<DeferredJobRequest*>(msg)) request->Abandon();
        delete msg;
    }
    for (auto& request : fRequests)
        request->Abandon();
    fRequests.clear();
    fTimer.reset();
    SetTaskHandler(nullptr);
}

Error DBEngineController::DBBackgroundThread::QueueDeferredJob(std::shared_ptr<DeferredJob> job)
{
    if (job == nullptr) return Error();
    GetMsgQ()->PostMsg(new DeferredJobRequest(std::move(job)));
    return Error();
}

void DBEngineController::DBBackgroundThread::HandleEngineMsg(Msg* msg)
{
    if (msg == nullptr) return;
    fHandling.store(true, std::memory_order_release);
    switch (msg->GetMsgCode()) {
    case kMsgStop:
        fStop.store(true, std::memory_order_release);
        if (fTimer != nullptr) fTimer->Cancel();
        break;
    case kMsgTick: {
        std::vector<std::function<void()>> hooks;
        {
            Hooks& all = TheHooks();
            std::lock_guard<Mutex> hold(all.fMutex);
            hooks = all.fTickHooks;
        }
        for (const auto& hook : hooks)
            hook();
        GarbageCollectIfNeeded(false);
        fTicks.fetch_add(1, std::memory_order_acq_rel);
        // The next tick is counted from the end of this one's work.
        if (fTimer != nullptr && !fStop.load(std::memory_order_acquire))
            fTimer->SetTilTriggerTime(fController.GetTickSeconds());
        break;
    }
    case kMsgEndIdleConnection:
        if (auto* self = dynamic_cast<SelfHandlingMsg*>(msg)) self->Handle();
        break;
    case kMsgRunJob:
        if (auto* request = dynamic_cast<DeferredJobRequest*>(msg)) {
            fRequests.emplace_back(request);
            fHandling.store(false, std::memory_order_release);
            return;
        }
        break;
    case kMsgCollectLocks:
        fController.CollectLocks();
        fTickCounter = 0;
        fLastCloseCount = DBFileUser::sCloseCount.load(std::memory_order_acquire);
        break;
    default:
        break;
    }
    delete msg;
    fHandling.store(false, std::memory_order_release);
}

void DBEngineController::DBBackgroundThread::GarbageCollectIfNeeded(bool force)
{
    const int32_t closed = DBFileUser::sCloseCount.load(std::memory_order_acquire);
    if (!force) {
        ++fTickCounter;
        if (fTickCounter < kTicksPerCollection && closed == fLastCloseCount) return;
    }
    fController.CollectLocks();
    fTickCounter = 0;
    fLastCloseCount = closed;
}

bool DBEngineController::DBBackgroundThread::Continue(Task& task)
{
    const bool stoppedBefore = fStop.load(std::memory_order_acquire);
    // A long job must not hold up ticks or the stop request: take one message meanwhile (a job
    // request that arrives is only listed).
    if (!stoppedBefore && !fHandling.load(std::memory_order_acquire)) HandleEngineMsg(GetMsgQ()->TryGetMsg());
    if (stoppedBefore) return false;
    return TaskHandler::Continue(task);
}

void DBEngineController::DBBackgroundThread::ReleaseFileUser(std::shared_ptr<DBFileUser>& fileUser)
{
    if (fileUser == nullptr) return;
    if (fileUser.use_count() > 1) {
        fileUser.reset();
        return;
    }
    // The last reference: its teardown may wait for this thread's jobs, so it runs elsewhere.
    fController.ForwardMesg([held = std::move(fileUser)]() mutable { held.reset(); });
    fileUser.reset();
}

void DBEngineController::DBBackgroundThread::DeferredJobRequest::DoJob(DBBackgroundThread& thread)
{
    std::shared_ptr<DeferredJob> job = fJob;
    if (job == nullptr) return;
    const uint32_t sessionID = job->GetSessionID();
    // Only the id crosses threads; the session is never held by pointer here.
    if (DBSession::GetSessionFromID(sessionID) == nullptr) {
        Abandon();
        return;
    }
    std::shared_ptr<DBFileUser> fileUser =
        DBSession::GetFileUserRefFromIDs(sessionID, static_cast<int32_t>(job->GetFileID()));
    if (fileUser != nullptr && fileUser->IsAlive()) {
        // A job that throws still answers its waiters, with a failure.
        try {
            job->Perform(*fileUser);
        } catch (...) {
            job->SetResult(Error(-1));
        }
        thread.fJobsRun.fetch_add(1, std::memory_order_acq_rel);
    }

    DBEngineController::JobFinishedHook finished;
    {
        Hooks& hooks = TheHooks();
        std::lock_guard<Mutex> hold(hooks.fMutex);
        finished = hooks.fJobFinished;
    }
    if (finished != nullptr) {
        finished(sessionID, job);
    } else {
        job->ReleaseBlockers();
        job->SendNotifications(DeferredJob::NowMilliseconds());
    }
    thread.ReleaseFileUser(fileUser);
    fJob.reset();
}

void DBEngineController::DBBackgroundThread::DeferredJobRequest::Abandon()
{
    if (fJob == nullptr) return;
    if (!fJob->GetResult()) fJob->SetResult(Error(kErrCancelled));
    fJob->ReleaseBlockers();
    fJob.reset();
}

// ---- Notification thread ----

DBEngineController::DBNotifyThread::~DBNotifyThread()
{
    // Deliveries queued after the thread ended are still made.
    std::deque<Delivery> left;
    {
        std::lock_guard<Mutex> hold(fMutex);
        left.swap(fPending);
    }
    ForwardAllMesgs(left);
}

void DBEngineController::DBNotifyThread::ForwardMesg(Delivery delivery)
{
    if (!delivery) return;
    bool queued = false;
    {
        std::lock_guard<Mutex> hold(fMutex);
        if (fRunning.load(std::memory_order_acquire)) {
            fPending.push_back(std::move(delivery));
            queued = true;
        }
    }
    if (!queued) {
        // The thread does not run: delivered now, on the caller's thread.
        delivery();
        fDelivered.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    if (fQueuedWakeUps.load(std::memory_order_acquire) <= kMaxQueuedWakeUps) {
        fQueuedWakeUps.fetch_add(1, std::memory_order_acq_rel);
        GetMsgQ()->PostNewMsg(kMsgForward);
    }
}

void DBEngineController::DBNotifyThread::ForwardAllMesgs(std::deque<Delivery>& batch)
{
    while (!batch.empty()) {
        Delivery delivery = std::move(batch.front());
        batch.pop_front();
        delivery();
    }
}

void DBEngineController::DBNotifyThread::Main()
{
    {
        std::lock_guard<Mutex> hold(fMutex);
        fRunning.store(true, std::memory_order_release);
    }
    while (!fStop.load(std::memory_order_acquire)) {
        Msg* msg = GetMsgQ()->GetMsg();
        if (msg == nullptr) continue;
        if (msg->GetMsgCode() == kMsgStop) {
            fStop.store(true, std::memory_order_release);
        } else if (msg->GetMsgCode() == kMsgForward) {
            fQueuedWakeUps.fetch_sub(1, std::memory_order_acq_rel);
            fWakeUps.fetch_add(1, std::memory_order_acq_rel);
            std::deque<Delivery> batch;
            {
                std::lock_guard<Mutex> hold(fMutex);
                batch.swap(fPending);
            }
            const size_t count = batch.size();
            ForwardAllMesgs(batch);
            fDelivered.fetch_add(count, std::memory_order_acq_rel);
        }
        delete msg;
    }
    std::deque<Delivery> left;
    {
        std::lock_guard<Mutex> hold(fMutex);
        fRunning.store(false, std::memory_order_release);
        left.swap(fPending);
    }
    const size_t count = left.size();
    ForwardAllMesgs(left);
    fDelivered.fetch_add(count, std::memory_order_acq_rel);
    while (Msg* msg = GetMsgQ()->TryGetMsg())
        delete msg;
}

} // namespace Vireo
