// Task is the progress-and-cancel context of one long operation: the code doing the work builds
// one with a range of values, begins it, reports its current value as it goes and asks at each
// step whether to continue. Every task reports to a TaskHandler (by default the handler of the
// thread doing the work), which decides whether the work may go on (user cancel, termination),
// keeps the nesting of tasks and the stretches that must not be cancelled, counts network
// activity and forwards throttled progress snapshots (TaskData) to registered update functions
// through an executor chosen by whoever built the handler.
//
// Thread-safety: a Task is driven (begun, reset, ended) by the one thread doing the work, and so
// is the nesting of its handler. Continue and GetCurrentValue may also come from another thread (a
// timer watching the task calls them from the timer check thread), so the values a task records,
// its error and the handler's throttling times are atomic or locked. The handler's cancel-allowed,
// terminated and cancelled flags and its networking count are atomic, so any thread may call
// SetTerminated or make Continue report a cancel; the update-function map is guarded by the
// handler's mutex and copied before the executor runs, so update functions may be added or removed
// from inside one. The executor may be called from either thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Mutex.h"

namespace Vireo {

class File;
class Task;
class TaskHandler;
class Thread;
class unistring;

// The steady time source of tasks and handlers, in nanoseconds. The progress throttling and the
// time estimates read "now" through it so that tests can drive time by hand.
class TaskClock
{
public:
    virtual ~TaskClock() = default;
    virtual int64_t NowNanoseconds() const = 0;
    // The process's monotonic clock.
    static const TaskClock& Steady();
};

// The progress snapshot handed to update functions.
struct TaskData
{
    int64_t fStartValue;
    int64_t fCurrentValue;
    int64_t fEndValue;
    int64_t fRemainingMilliseconds;
};

class TaskHandler
{
public:
    // How an executor is running the actions it is given (bit flags).
    enum FunctionType : uint32_t { kFunctionType_Asynchronous = 1, kFunctionType_Synchronous = 2 };

    using ShouldExecuteFunction = std::function<bool(FunctionType)>;
    using ShouldExecutePtr = std::shared_ptr<const ShouldExecuteFunction>;
    using Action = std::function<void()>;
    using ActionList = std::vector<std::pair<ShouldExecutePtr, Action>>;
    // Runs the actions it chooses: for each pair, the action when the predicate, asked with the
    // way the executor is running, says yes.
    using Executor = std::function<void(ActionList)>;
    using UpdateFunction = std::function<void(const TaskData&)>;

    static constexpr int64_t kUpdateInterval = 33;          // milliseconds between snapshots
    static constexpr int64_t kIndeterminateHoldBack = 3000; // milliseconds after a determinate one

    TaskHandler(Executor executor = {}, bool updateFunctionsAllowed = false);
    virtual ~TaskHandler();

    TaskHandler(const TaskHandler&) = delete;
    TaskHandler& operator=(const TaskHandler&) = delete;

    virtual bool CanPresentUI() const { return false; }
    virtual void Begin(Task& /*task*/, const unistring* /*text*/) {}
    virtual void Reset(Task& /*task*/, const unistring* /*text*/) {}
    virtual void End(Task& task);
    virtual bool Continue(Task& task);
    virtual void OnStartNetworkingActivity() {}
    virtual void OnEndNetworkingActivity() {}

    // The entry points used by Task; they call the virtual Begin, Continue and End.
    void BeginTask(Task& task, const unistring* text);
    bool ContinueTask(Task& task);
    void EndTask(Task& task);

    void SetTerminated(bool terminated) { fTerminated.exchange(terminated); }
    bool IsTerminated() const { return fTerminated.load(); }
    bool IsCancelled() const { return fCancelled.load(); }
    bool IsCancelAllowed() const { return fCancelAllowed.load(); }
    int32_t GetNesting() const { return fNesting; }
    int32_t GetNetworkingCount() const { return fNetworkingCount.load(); }

    // Registers the function when updates are allowed and the key is new; returns whether
    // updates are allowed.
    bool AddUpdateFunction(void* key, UpdateFunction function);
    void RemoveUpdateFunction(void* key);
    std::size_t GetUpdateFunctionCount() const;

    // Sends a progress snapshot of the task to the update functions through the executor.
    void AddNotification(Task& task, bool final);

    // One of five shared predicates; see the .cpp.
    static const ShouldExecutePtr& GetExecuteFunction(FunctionType type, bool leaveOutDefault);
    // The process-wide default predicate: true unless replaced. An empty function restores that.
    static bool DefaultShouldExecute(FunctionType type);
    static void SetDefaultShouldExecute(ShouldExecuteFunction predicate);

    // Null restores the steady clock. Set it before the handler's tasks run.
    void SetClock(const TaskClock* clock) { fClock = clock != nullptr ? clock : &TaskClock::Steady(); }
    const TaskClock& GetClock() const { return *fClock; }

private:
    friend class Task;

    int64_t NowNanoseconds() const { return fClock->NowNanoseconds(); }

    std::atomic<bool> fCancelAllowed{true}; // false while a non-cancellable task is open
    int32_t fNesting = 0;
    std::atomic<int64_t> fLastDeterminateUpdate{0}; // clock nanoseconds, 0 = none yet
    std::atomic<bool> fTerminated{false};
    std::atomic<bool> fCancelled{false};
    Task* fNonCancellableTask = nullptr; // the task that cleared cancel-allowed
    std::atomic<int32_t> fNetworkingCount{0};
    std::atomic<int64_t> fNextUpdateTime{0}; // clock nanoseconds
    std::map<void*, UpdateFunction> fUpdateFunctions;
    mutable Mutex fUpdateFunctionsMutex;
    Executor fExecutor;
    bool fUpdateFunctionsAllowed;
    const TaskClock* fClock;
};

class Task
{
public:
    // Construction modes; mode 2 makes the task cancellable unless its handler is inside a
    // non-cancellable task at that moment.
    enum Mode : int32_t {
        kMode_NotCancellable = 0,
        kMode_Cancellable = 1,
        kMode_CancellableOutsideNonCancellable = 2,
    };

    static constexpr int64_t kNoEstimate = INT64_MAX;
    static constexpr uint16_t kPercentIndeterminate = 65535;
    static constexpr int32_t sLatency = 1;

    // The handler argument that means "the task handler of the calling thread" (all bits set).
    static TaskHandler* ThreadHandler() { return reinterpret_cast<TaskHandler*>(~uintptr_t(0)); }

    Task(int32_t kind, int32_t mode, int64_t startValue, int64_t endValue, TaskHandler* handler = ThreadHandler());
    virtual ~Task();

    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // Starts the task; a second call does nothing.
    void Begin(const unistring* text = nullptr);
    // Records the value (a negative one as 0) and says whether the work may go on.
    bool Continue(int64_t value);
    // Ends the task; a second call does nothing.
    void End();
    // Re-ranges a running task; the time estimate starts over.
    void Reset(int64_t startValue, int64_t endValue, int64_t currentValue, const unistring* text = nullptr);

    // The file's end-of-file position when a file is attached (0 when unreadable), else the value.
    int64_t GetCurrentValue() const;
    // Tenths of a percent, 0 to 1000, or kPercentIndeterminate when end and current are both 0.
    uint16_t PercentDone() const;
    // Estimated milliseconds left from the time spent so far; 0 when the range is empty.
    int64_t TimeRemainingMilliseconds() const;
    void SetNetworkingActive(bool active);

    static std::chrono::steady_clock::time_point GetTimeout() { return sTimePoint; }
    static const std::chrono::steady_clock::time_point sTimePoint;

    int64_t GetStartValue() const { return fStartValue; }
    int64_t GetStoredCurrentValue() const { return fCurrentValue; }
    int64_t GetEndValue() const { return fEndValue; }
    int64_t GetRemainingMilliseconds() const { return fRemainingMilliseconds; }
    TaskHandler* GetHandler() const { return fHandler; }
    File* GetFile() const { return fFile.load(); }
    // The file is the caller's and must outlive the task or be detached first.
    void SetFile(File* file) { fFile = file; }
    Error GetError() const;
    void SetError(const Error& error);
    int32_t GetKind() const { return fKind; }
    bool IsCancellable() const { return fCancellable; }
    bool HasMode() const { return fHasMode; }
    bool IsBegun() const { return fBegun; }
    bool IsNetworkingActive() const { return fNetworkingActive; }

private:
    friend class TaskHandler;

    int64_t NowMilliseconds() const;

    std::atomic<int64_t> fStartValue;
    std::atomic<int64_t> fCurrentValue;
    std::atomic<int64_t> fEndValue;
    std::atomic<int64_t> fRemainingMilliseconds{0};
    TaskHandler* fHandler;
    std::atomic<File*> fFile{nullptr};
    Error fError;
    mutable Mutex fErrorMutex;
    int32_t fKind;
    std::atomic<int64_t> fStartTime{0}; // clock milliseconds, set by Begin
    bool fCancellable;
    bool fHasMode;
    std::atomic<bool> fBegun{false};
    bool fNetworkingActive = false;
};

} // namespace Vireo
