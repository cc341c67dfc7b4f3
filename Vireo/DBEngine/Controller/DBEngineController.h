// DBEngineController: the process's one object that brings the database engine up and down. A
// program that uses the engine constructs exactly one, calls Start once and destroys it at exit.
// Start starts the storage engine, names the opcodes the engine knows, creates the lock manager
// (through the factory the lock layer installs) and starts the engine's two threads: the
// background thread (one tick a second: keep-alive and housekeeping hooks, lock collection every
// 200 ticks or after a file user closed; deferred jobs one at a time) and the notification thread
// (engine messages that must not be delivered on the thread that raised them, in batches).
// Shutdown reverses it: both threads stop by message (notification thread first) and are waited
// for before the lock manager and the storage engine go. Engine code reaches the controller by
// sEngineController. The open database files are those of DBSession::sDBFileList.
//
// Neighbours that are built apart plug in through the static hooks below (lock manager creation,
// deletion and collection; a job handed back to its session; the work of a tick). Tests drive
// the tick themselves with SetTickSeconds(0) and PostTick.
//
// Thread-safety: construction, Start, Shutdown and destruction run on the thread that owns the
// controller. The flags are atomic. Messages reach the threads only through their queues; the
// background thread's job list is its own, the notification list has its own mutex and is
// delivered outside it. Hooks are installed before Start.
#pragma once

#include "Vireo/Support/Errors.h"
#include "Vireo/Support/MsgQ.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/Task.h"
#include "Vireo/Support/Thread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace Vireo {

class DBFile;
class DBFileUser;
class DBLockMgr;
class DeferredJob;
class HBEncryptionInfo;
class Timer;

class DBEngineController
{
public:
    class DBBackgroundThread;
    class DBNotifyThread;

    // Engine messages of the two threads.
    static constexpr int32_t kMsgForward = 501;
    static constexpr int32_t kMsgTick = 502;
    static constexpr int32_t kMsgEndIdleConnection = 503;
    static constexpr int32_t kMsgRunJob = 504;
    static constexpr int32_t kMsgCollectLocks = 505;
    // Lock collection runs at least every this many ticks.
    static constexpr uint32_t kTicksPerCollection = 200;
    static constexpr uint32_t kEngineBuildNumber = 357796;
    static constexpr int8_t kOpcodePerformScriptOnServer = 30;

    // A message that does its own work on the background thread (the end of an idle connection,
    // code 503).
    class SelfHandlingMsg : public Msg
    {
    public:
        using Msg::Msg;
        virtual void Handle() = 0;
    };

    // Hooks of the lock layer: create the controller's lock manager, delete it, collect the
    // locks nobody holds. Until installed there is no lock manager and collection does nothing.
    using LockMgrFactory = DBLockMgr* (*)(DBEngineController& controller);
    using LockMgrDeleter = void (*)(DBLockMgr* lockMgr);
    using LockCollector = void (*)(DBLockMgr* lockMgr);
    static void SetLockMgrHooks(LockMgrFactory factory, LockMgrDeleter deleter, LockCollector collector);
    // Hands a finished job back to the session with that id (which releases its blockers, sends
    // its notifications and queues its next job). Without it the background thread releases the
    // blockers and sends the notifications itself.
    using JobFinishedHook = void (*)(uint32_t sessionID, const std::shared_ptr<DeferredJob>& job);
    static void SetJobFinishedHook(JobFinishedHook hook);
    // Work of every tick before lock collection (a connection's keep-alive, the host session's
    // notifications, plug-in idle time), in the order added.
    static void AddTickHook(std::function<void()> hook);
    static void ClearTickHooks();

    // The one controller of the process, or null.
    static DBEngineController* sEngineController;

    // Sets sEngineController and initialises the thread support; nothing starts.
    DBEngineController();
    DBEngineController(const DBEngineController&) = delete;
    DBEngineController& operator=(const DBEngineController&) = delete;
    // Shuts down, ends the thread support, clears sEngineController.
    virtual ~DBEngineController();

    // Starts the engine; does nothing when already started.
    virtual void Start(bool perFileLocking, uint32_t cacheSize, const HBEncryptionInfo* encryption,
                       bool pageLevelLocking);
    // Sets the shutting-down flag and, when started, stops the threads and the engine.
    virtual void Shutdown();

    static uint32_t GetEngineBuildNumber() noexcept { return kEngineBuildNumber; }
    bool IsStarted() const noexcept { return fStarted.load(std::memory_order_acquire); }
    bool IsShuttingDown() const noexcept { return fShuttingDown.load(std::memory_order_acquire); }

    // The process's lock manager; null until the lock layer's factory made one.
    DBLockMgr* GetLockMgr() const noexcept { return fLockMgr; }
    // Collects released locks now (the lock layer's collector); counted for the tests.
    void CollectLocks();
    uint64_t CountLockCollections() const noexcept { return fCollections.load(std::memory_order_acquire); }

    // Seconds between ticks, set before Start (1 by default); 0 leaves ticking to PostTick.
    void SetTickSeconds(uint32_t seconds) noexcept { fTickSeconds = seconds; }
    uint32_t GetTickSeconds() const noexcept { return fTickSeconds; }
    // Posts one tick to the background thread.
    void PostTick();
    // Posts a request to run the job on the background thread; 20404-style failure when the
    // engine is not running (the job is then not queued).
    Error QueueDeferredJob(std::shared_ptr<DeferredJob> job);
    // Queues a delivery for the notification thread; delivered at once on the calling thread
    // while that thread does not run.
    void ForwardMesg(std::function<void()> delivery);

    DBBackgroundThread* GetBackgroundThread() const noexcept { return fBackground.get(); }
    DBNotifyThread* GetNotifyThread() const noexcept { return fNotify.get(); }

    // The open database files of the process (a snapshot) and their number.
    std::vector<DBFile*> GetOpenFiles() const;
    uint32_t CountOpenFiles() const;

private:
    std::unique_ptr<DBBackgroundThread> fBackground;
    std::unique_ptr<DBNotifyThread> fNotify;
    DBLockMgr* fLockMgr = nullptr;
    std::atomic<bool> fStarted{false};
    std::atomic<bool> fShuttingDown{false};
    std::atomic<uint64_t> fCollections{0};
    uint32_t fTickSeconds = 1;
};

// The background thread: ticks, idle-connection ends, lock collection and deferred jobs. It is
// the task handler of its own thread, so a long job's progress calls keep ticks and the stop
// request flowing (Continue).
class DBEngineController::DBBackgroundThread : public Thread, public TaskHandler
{
public:
    // Code 504: one deferred job to run; the request shares the job with its session.
    class DeferredJobRequest : public Msg
    {
    public:
        explicit DeferredJobRequest(std::shared_ptr<DeferredJob> job) : Msg(kMsgRunJob), fJob(std::move(job)) {}
        const std::shared_ptr<DeferredJob>& GetJob() const noexcept { return fJob; }
        // Runs the job for its file user, found again by ids, then hands it back.
        void DoJob(DBBackgroundThread& thread);
        // The engine stops before the job ran: its waiters are released with error 1.
        void Abandon();

    private:
        std::shared_ptr<DeferredJob> fJob;
    };

    explicit DBBackgroundThread(DBEngineController& controller);
    ~DBBackgroundThread() override;

    const char* GetName() const override { return "DBBackgroundThread"; }
    void Construct() override;
    void Main() override;
    bool CanPresentUI() const override { return false; }
    bool Continue(Task& task) override;

    Error QueueDeferredJob(std::shared_ptr<DeferredJob> job);
    // Handles one message and deletes it (a job request is kept for Main).
    void HandleEngineMsg(Msg* msg);
    void GarbageCollectIfNeeded(bool force);

    bool IsStopping() const noexcept { return fStop.load(std::memory_order_acquire); }
    uint64_t CountTicks() const noexcept { return fTicks.load(std::memory_order_acquire); }
    uint64_t CountJobsRun() const noexcept { return fJobsRun.load(std::memory_order_acquire); }

private:
    friend class DeferredJobRequest;
    // Drops the thread's last reference to a file user away from this thread, so that its
    // teardown (which may wait for this thread's jobs) never waits on this thread.
    void ReleaseFileUser(std::shared_ptr<DBFileUser>& fileUser);

    DBEngineController& fController;
    std::unique_ptr<Timer> fTimer;
    std::atomic<bool> fStop{false};
    std::atomic<bool> fHandling{false};
    uint32_t fTickCounter = 0;
    int32_t fLastCloseCount = 0;
    std::atomic<uint64_t> fTicks{0};
    std::atomic<uint64_t> fJobsRun{0};
    std::deque<std::unique_ptr<DeferredJobRequest>> fRequests;
};

// The notification thread: deliveries queued by ForwardMesg, run in order, in batches.
class DBEngineController::DBNotifyThread : public Thread
{
public:
    using Delivery = std::function<void()>;

    DBNotifyThread() = default;
    ~DBNotifyThread() override;

    const char* GetName() const override { return "DBNotifyThread"; }
    void Main() override;

    // Queues one delivery; wakes the thread with 501 unless enough wake-ups are queued already.
    void ForwardMesg(Delivery delivery);
    // Runs a batch of deliveries in order.
    static void ForwardAllMesgs(std::deque<Delivery>& batch);

    bool IsRunning() const noexcept { return fRunning.load(std::memory_order_acquire); }
    uint64_t CountWakeUps() const noexcept { return fWakeUps.load(std::memory_order_acquire); }
    uint64_t CountDelivered() const noexcept { return fDelivered.load(std::memory_order_acquire); }

private:
    std::atomic<bool> fStop{false};
    std::atomic<bool> fRunning{false};
    Mutex fMutex;
    std::deque<Delivery> fPending;
    std::atomic<int32_t> fQueuedWakeUps{0};
    std::atomic<uint64_t> fWakeUps{0};
    std::atomic<uint64_t> fDelivered{0};
};

} // namespace Vireo
