#include "Vireo/Support/Task.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "Vireo/Support/File.h"
#include "Vireo/Support/Thread.h"

namespace Vireo {

namespace {

constexpr int64_t kNanosecondsPerMillisecond = 1'000'000;

class SteadyTaskClock final : public TaskClock
{
public:
    int64_t NowNanoseconds() const override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

// (current - start) * 1000 / (end - start) for start < end, held to 0..1000. Worked in 128 bits
// so that no range of 64-bit values can overflow, and held so that a value past either end can
// never wrap into the indeterminate mark.
uint16_t PerMille(int64_t start, int64_t current, int64_t end)
{
    const __int128 value = (__int128(current) - start) * 1000 / (__int128(end) - start);
    return uint16_t(std::clamp<__int128>(value, 0, 1000));
}

// The process-wide default predicate; replaced rarely, read on every snapshot.
struct DefaultPredicate
{
    Mutex fMutex;
    std::shared_ptr<const TaskHandler::ShouldExecuteFunction> fFunction;
};

DefaultPredicate& sDefaultPredicate()
{
    static DefaultPredicate* predicate = new DefaultPredicate;
    return *predicate;
}

} // namespace

// ---- TaskClock

const TaskClock& TaskClock::Steady()
{
    static const SteadyTaskClock clock;
    return clock;
}

// ---- TaskHandler

TaskHandler::TaskHandler(Executor executor, bool updateFunctionsAllowed)
    : fExecutor(std::move(executor)), fUpdateFunctionsAllowed(updateFunctionsAllowed), fClock(&TaskClock::Steady())
{
}

TaskHandler::~TaskHandler() = default;

void TaskHandler::BeginTask(Task& task, const unistring* text)
{
    Begin(task, text);
    if (fCancelAllowed.load() && !task.fCancellable) {
        fNonCancellableTask = &task;
        fCancelAllowed.exchange(false);
    }
    ++fNesting;
}

bool TaskHandler::ContinueTask(Task& task)
{
    if (!Continue(task)) {
        bool expected = false;
        fCancelled.compare_exchange_strong(expected, true);
    }
    if (fTerminated.load()) return false;
    if (fCancelled.load()) return !fCancelAllowed.load();
    return true;
}

void TaskHandler::EndTask(Task& task)
{
    --fNesting;
    End(task);
    if (fNonCancellableTask == &task) {
        fNonCancellableTask = nullptr;
        fCancelAllowed.store(true);
    }
    if (fNesting == 0) {
        // The next operation starts uncancelled.
        bool expected = true;
        fCancelled.compare_exchange_strong(expected, false);
        fLastDeterminateUpdate = 0;
    }
}

bool TaskHandler::Continue(Task& task)
{
    if (fExecutor && GetUpdateFunctionCount() > 0) {
        const int64_t now = NowNanoseconds();
        int64_t next = fNextUpdateTime.load();
        // Of two threads continuing at once, only the one that moves the time on sends.
        if (now >= next && fNextUpdateTime.compare_exchange_strong(next, now + kUpdateInterval * kNanosecondsPerMillisecond))
            AddNotification(task, false);
    }
    if (fTerminated.load()) return false;
    if (fCancelAllowed.load()) return !fCancelled.load();
    return true;
}

void TaskHandler::End(Task& task)
{
    if (fExecutor && GetUpdateFunctionCount() > 0) AddNotification(task, fNesting == 0);
}

bool TaskHandler::AddUpdateFunction(void* key, UpdateFunction function)
{
    if (!fUpdateFunctionsAllowed) return false;
    std::lock_guard<Mutex> hold(fUpdateFunctionsMutex);
    fUpdateFunctions.try_emplace(key, std::move(function));
    return true;
}

void TaskHandler::RemoveUpdateFunction(void* key)
{
    std::lock_guard<Mutex> hold(fUpdateFunctionsMutex);
    fUpdateFunctions.erase(key);
}

std::size_t TaskHandler::GetUpdateFunctionCount() const
{
    std::lock_guard<Mutex> hold(fUpdateFunctionsMutex);
    return fUpdateFunctions.size();
}

void TaskHandler::AddNotification(Task& task, bool final)
{
    if (!fExecutor) return;
    int64_t start = task.fStartValue;
    int64_t current = task.GetCurrentValue();
    int64_t end = task.fEndValue;
    const int64_t remaining = task.fRemainingMilliseconds;

    const bool indeterminate = current == 0 && end == 0;
    if (final) {
        if (indeterminate) {
            start = 0;
            end = -1;
        } else {
            current = end; // complete
        }
    }

    // A progress display must not flicker between a bar and an indeterminate spinner: hold an
    // indeterminate snapshot back for a while after a determinate one. 0 means none yet.
    const int64_t now = NowNanoseconds();
    if (!final && indeterminate) {
        const int64_t last = fLastDeterminateUpdate.load();
        if (last != 0 && now - last < kIndeterminateHoldBack * kNanosecondsPerMillisecond) return;
    } else {
        fLastDeterminateUpdate = now;
    }

    std::map<void*, UpdateFunction> functions;
    {
        std::lock_guard<Mutex> hold(fUpdateFunctionsMutex);
        functions = fUpdateFunctions;
    }
    const TaskData data{start, current, end, remaining};
    ActionList actions;
    actions.reserve(functions.size());
    for (auto& [key, function] : functions)
        actions.emplace_back(GetExecuteFunction(kFunctionType_Asynchronous, false),
                             [function = std::move(function), data] { function(data); });
    fExecutor(std::move(actions));
}

bool TaskHandler::DefaultShouldExecute(FunctionType type)
{
    std::shared_ptr<const ShouldExecuteFunction> function;
    {
        DefaultPredicate& predicate = sDefaultPredicate();
        std::lock_guard<Mutex> hold(predicate.fMutex);
        function = predicate.fFunction;
    }
    return function == nullptr || (*function)(type);
}

void TaskHandler::SetDefaultShouldExecute(ShouldExecuteFunction function)
{
    std::shared_ptr<const ShouldExecuteFunction> replacement;
    if (function) replacement = std::make_shared<const ShouldExecuteFunction>(std::move(function));
    DefaultPredicate& predicate = sDefaultPredicate();
    std::lock_guard<Mutex> hold(predicate.fMutex);
    predicate.fFunction.swap(replacement);
}

// Asynchronous or synchronous only, with or without the default predicate; any other type gets
// the default predicate itself.
const TaskHandler::ShouldExecutePtr& TaskHandler::GetExecuteFunction(FunctionType type, bool leaveOutDefault)
{
    auto make = [](ShouldExecuteFunction f) { return std::make_shared<const ShouldExecuteFunction>(std::move(f)); };
    static const ShouldExecutePtr asyncWithDefault =
        make([](FunctionType t) { return (t & kFunctionType_Asynchronous) != 0 && DefaultShouldExecute(t); });
    static const ShouldExecutePtr async = make([](FunctionType t) { return (t & kFunctionType_Asynchronous) != 0; });
    static const ShouldExecutePtr syncWithDefault =
        make([](FunctionType t) { return (t & kFunctionType_Synchronous) != 0 && DefaultShouldExecute(t); });
    static const ShouldExecutePtr sync = make([](FunctionType t) { return (t & kFunctionType_Synchronous) != 0; });
    static const ShouldExecutePtr byDefault = make([](FunctionType t) { return DefaultShouldExecute(t); });
    switch (type) {
    case kFunctionType_Asynchronous:
        return leaveOutDefault ? async : asyncWithDefault;
    case kFunctionType_Synchronous:
        return leaveOutDefault ? sync : syncWithDefault;
    default:
        return byDefault;
    }
}

// ---- Task

const std::chrono::steady_clock::time_point Task::sTimePoint = std::chrono::steady_clock::now();

Task::Task(int32_t kind, int32_t mode, int64_t startValue, int64_t endValue, TaskHandler* handler)
    : fStartValue(startValue), fCurrentValue(startValue), fEndValue(endValue), fKind(kind), fHasMode(mode != 0)
{
    if (handler == ThreadHandler()) handler = Thread::CurrentThread()->GetTaskHandler();
    fHandler = handler;
    fCancellable = mode == kMode_Cancellable ||
                   (mode == kMode_CancellableOutsideNonCancellable && handler != nullptr && handler->fCancelAllowed.load());
}

Task::~Task()
{
    SetNetworkingActive(false);
    End();
}

int64_t Task::NowMilliseconds() const
{
    const TaskClock& clock = fHandler != nullptr ? fHandler->GetClock() : TaskClock::Steady();
    return clock.NowNanoseconds() / kNanosecondsPerMillisecond;
}

void Task::Begin(const unistring* text)
{
    if (fBegun.load()) return;
    fStartTime = NowMilliseconds(); // before begun is seen, for a watcher on another thread
    fBegun.store(true);
    if (fHandler != nullptr) fHandler->BeginTask(*this, text);
}

bool Task::Continue(int64_t value)
{
    if (!fBegun) return true;
    fCurrentValue = value < 0 ? 0 : value;
    fRemainingMilliseconds = TimeRemainingMilliseconds();
    if (fHandler == nullptr) return true;
    const bool handlerSaysGoOn = fHandler->ContinueTask(*this);
    // Termination stops every task; a cancel only cancellable ones.
    const bool goOn = fHandler->IsTerminated() ? handlerSaysGoOn : (handlerSaysGoOn || !fCancellable);
    // A task that is really stopped reports the cancel as error 1, and only such a task: a
    // non-cancellable task that runs to its end keeps its own result.
    if (!goOn) {
        std::lock_guard<Mutex> hold(fErrorMutex);
        if (fError.GetCode() == 0) fError = 1;
    }
    return goOn;
}

void Task::End()
{
    if (!fBegun.exchange(false)) return;
    if (fHandler != nullptr) fHandler->EndTask(*this);
}

void Task::Reset(int64_t startValue, int64_t endValue, int64_t currentValue, const unistring* text)
{
    fStartValue = startValue;
    fEndValue = endValue;
    fCurrentValue = currentValue;
    fRemainingMilliseconds = kNoEstimate;
    if (fHandler != nullptr) fHandler->Reset(*this, text);
}

int64_t Task::GetCurrentValue() const
{
    File* file = fFile.load();
    if (file == nullptr) return fCurrentValue;
    uint64_t size = 0;
    if (file->PlatformGetEOF(&size).GetCode() != 0) return 0;
    return int64_t(std::min<uint64_t>(size, uint64_t(std::numeric_limits<int64_t>::max())));
}

Error Task::GetError() const
{
    std::lock_guard<Mutex> hold(fErrorMutex);
    return fError;
}

void Task::SetError(const Error& error)
{
    std::lock_guard<Mutex> hold(fErrorMutex);
    fError = error;
}

uint16_t Task::PercentDone() const
{
    const int64_t start = fStartValue, current = fCurrentValue, end = fEndValue;
    if (end == 0 && current == 0) return kPercentIndeterminate;
    if (start < end) return PerMille(start, current, end);
    return 1000;
}

// Time so far scaled by the share still to do, in 64 bits (a 32-bit product wraps after 71
// minutes); never negative.
int64_t Task::TimeRemainingMilliseconds() const
{
    if (fEndValue.load() <= fStartValue.load()) return 0;
    const int64_t elapsed = fBegun ? std::max<int64_t>(NowMilliseconds() - fStartTime, 0) : 0;
    int64_t perMille = PercentDone();
    if (perMille == 0) perMille = 1;
    const __int128 remaining = __int128(elapsed) * 1000 / perMille - elapsed;
    return int64_t(std::clamp<__int128>(remaining, 0, std::numeric_limits<int64_t>::max()));
}

void Task::SetNetworkingActive(bool active)
{
    if (active == fNetworkingActive) return;
    fNetworkingActive = active;
    if (fHandler == nullptr) return;
    if (active) {
        if (fHandler->fNetworkingCount.fetch_add(1) == 0) fHandler->OnStartNetworkingActivity();
    } else {
        if (fHandler->fNetworkingCount.fetch_sub(1) == 1) fHandler->OnEndNetworkingActivity();
    }
}

} // namespace Vireo
