#include "Vireo/DBEngine/Remote/RCNetworkStack.h"

#include "Vireo/DBEngine/Remote/RCConnection.h"
#include "Vireo/DBEngine/Remote/RCTransaction.h"
#include "Vireo/DBEngine/Remote/RemoteTaskHandler.h"
#include "Vireo/DBEngine/Remote/SpoofUser.h"
#include "Vireo/Support/Debug.h"
#include "Vireo/Support/Thread.h"

#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>
#include <sstream>

namespace Vireo {

namespace {

struct Registration
{
    RCNetworkStack::CreationFunction fFunction = nullptr;
    std::string fName;
};

struct Registry
{
    std::shared_mutex fMutex;
    std::map<int8_t, Registration> fEntries;
};

// Never destroyed, so that calls dispatched while the process exits still find it.
Registry& TheRegistry()
{
    static Registry* sRegistry = new Registry;
    return *sRegistry;
}

std::atomic<int32_t> sCallCounter{0};

// Restores what a dispatch changes in the performing thread, however Perform ends.
class ThreadContextSaver
{
public:
    ThreadContextSaver() : fThread(Thread::CurrentThread()), fGuest(*SpoofUser::Current())
    {
        fTaskHandler = fThread->GetTaskHandler();
        fTotalWait = fThread->GetTotalWait();
        fWaitCounter = fThread->GetWaitCounter();
    }
    ~ThreadContextSaver()
    {
        *SpoofUser::Current() = fGuest;
        fThread->SetTaskHandler(fTaskHandler);
        fThread->SetTotalWait(fTotalWait);
        fThread->SetWaitCounter(fWaitCounter);
    }
    ThreadContextSaver(const ThreadContextSaver&) = delete;
    ThreadContextSaver& operator=(const ThreadContextSaver&) = delete;

private:
    Thread* fThread;
    SpoofUser fGuest;
    TaskHandler* fTaskHandler;
    uint64_t fTotalWait;
    int32_t* fWaitCounter;
};

std::string HostNameOf(const RCConnection* connection)
{
    return connection != nullptr ? connection->GetHostName() : std::string();
}

uint32_t ConnectionIDOf(const RCConnection* connection)
{
    return connection != nullptr ? connection->GetConnectionID() : 0;
}

} // namespace

void RCNetworkStack::RegisterTransactionClass(int8_t opcode, CreationFunction function, const char* name)
{
    Registry& registry = TheRegistry();
    std::unique_lock<std::shared_mutex> lock(registry.fMutex);
    Registration& entry = registry.fEntries[opcode];
    if (entry.fFunction != nullptr && gDebugger.IsPrintable(kDebugDAVIRemote)) {
        std::ostringstream line;
        line << "RegisterTransactionClass: override of opcode " << int(opcode) << ", was " << entry.fName
             << ", now " << (name != nullptr ? name : "");
        gDebugger.PrintLine(kDebugDAVIRemote, line.str());
    }
    entry.fFunction = function;
    entry.fName = name != nullptr ? name : "";
}

void RCNetworkStack::RegisterTransactionNameOnly(int8_t opcode, const char* name)
{
    Registry& registry = TheRegistry();
    std::unique_lock<std::shared_mutex> lock(registry.fMutex);
    registry.fEntries[opcode].fName = name != nullptr ? name : "";
}

void RCNetworkStack::UnregisterTransaction(int8_t opcode)
{
    Registry& registry = TheRegistry();
    std::unique_lock<std::shared_mutex> lock(registry.fMutex);
    registry.fEntries.erase(opcode);
}

std::string RCNetworkStack::GetTransactionName(int8_t opcode)
{
    Registry& registry = TheRegistry();
    std::shared_lock<std::shared_mutex> lock(registry.fMutex);
    auto found = registry.fEntries.find(opcode);
    return found != registry.fEntries.end() ? found->second.fName : std::string();
}

bool RCNetworkStack::HasTransactionClass(int8_t opcode)
{
    Registry& registry = TheRegistry();
    std::shared_lock<std::shared_mutex> lock(registry.fMutex);
    auto found = registry.fEntries.find(opcode);
    return found != registry.fEntries.end() && found->second.fFunction != nullptr;
}

int32_t RCNetworkStack::GetCallCount()
{
    return sCallCounter.load();
}

uint32_t RCNetworkStack::DispatchTransaction(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                                             uint32_t length, DispatchResult* result)
{
    DispatchResult outcome = kPerformed;
    std::unique_ptr<RCTransaction> transaction;
    int8_t opcode = 0;
    std::string name;

    if (buffer == nullptr || length < RCTransaction::kHeaderSize || length > capacity ||
        capacity > RCTransaction::kMaxCapacity) {
        outcome = kBadBuffer;
        if (buffer != nullptr && length != 0) opcode = static_cast<int8_t>(buffer[0]);
    } else {
        opcode = static_cast<int8_t>(buffer[0]);
        CreationFunction function = nullptr;
        {
            Registry& registry = TheRegistry();
            std::shared_lock<std::shared_mutex> lock(registry.fMutex);
            auto found = registry.fEntries.find(opcode);
            if (found != registry.fEntries.end()) {
                function = found->second.fFunction;
                name = found->second.fName;
            }
        }
        if (function == nullptr) {
            outcome = kUnknownOpcode;
        } else {
            transaction.reset(function(connection, capacity, buffer, length));
            if (!transaction)
                outcome = kDeclined;
            else if (!transaction->ValidTransaction())
                outcome = kInvalidTransaction;
        }
    }

    if (outcome != kPerformed) {
        if (gDebugger.IsPrintable(kDebugDAVIRemote)) {
            std::ostringstream line;
            line << "** Bad Remote Call func or op " << int(opcode) << ", for " << HostNameOf(connection)
                 << ", conn " << ConnectionIDOf(connection) << ", sess "
                 << (transaction ? transaction->GetSessionID() : 4294967295u) << ", inLen " << length;
            gDebugger.PrintLine(kDebugDAVIRemote, line.str());
        }
        if (result != nullptr) *result = outcome;
        return 0;
    }

    const uint32_t sessionID = transaction->GetSessionID();
    uint32_t replyLength = 0;
    {
        ThreadContextSaver saver;
        Thread* thread = Thread::CurrentThread();
        SpoofUser::Current()->Set(sessionID, connection);

        const bool remoteCallsOn = gDebugger.HasBit(kDebugRemoteCalls);
        const bool accounting = (connection != nullptr && connection->GathersStatistics()) || remoteCallsOn;
        const int32_t callNumber = remoteCallsOn ? sCallCounter.fetch_add(1) + 1 : 0;
        if (accounting && gDebugger.IsPrintable(kDebugRemoteCalls)) {
            std::ostringstream line;
            line << "BeginRC " << callNumber << ", " << name << ", op " << int(opcode) << ", for "
                 << HostNameOf(connection) << ", conn " << ConnectionIDOf(connection) << ", sess " << sessionID
                 << ", inLen " << length;
            gDebugger.PrintLine(kDebugRemoteCalls, line.str());
        }

        RemoteTaskHandler handler(*transaction);
        thread->SetTaskHandler(&handler);
        if (accounting) {
            thread->SetTotalWait(0);
            thread->SetWaitCounter(transaction->GetLockWaitCounter());
            if (connection != nullptr) connection->AddTransaction(transaction.get());
        }

        if (connection != nullptr) connection->IncrementTransactionCount(sessionID);
        try {
            transaction->Perform();
        } catch (...) {
            // Whatever was pushed before the throw is no answer.
            outcome = kPerformFailed;
        }
        if (connection != nullptr) connection->DecrementTransactionCount(sessionID);
        thread->SetTaskHandler(nullptr);

        if (outcome == kPerformed && transaction->PopFailed()) outcome = kRequestTruncated;
        if (outcome == kPerformed && transaction->PushOverflowed()) outcome = kReplyOverflow;
        if (outcome == kPerformed) replyLength = transaction->ContentAvailable();

        if (accounting) {
            const uint64_t elapsed = connection != nullptr ? connection->RemoveTransaction(transaction.get()) : 0;
            const uint64_t slept = thread->GetTotalWait();
            thread->SetWaitCounter(nullptr);
            if (gDebugger.IsPrintable(kDebugRemoteCalls)) {
                std::ostringstream line;
                line << "EndRC.. " << callNumber << ", outLen " << replyLength << ", elapsed " << elapsed
                     << ", slept " << slept << ", waitIO " << 0 << " task: " << transaction->GetTaskKind()
                     << " pctx10: " << static_cast<uint16_t>(transaction->GetPercentDone());
                if (outcome != kPerformed) line << ", failed " << int(outcome);
                gDebugger.PrintLine(kDebugRemoteCalls, line.str());
            }
        }
    }
    transaction.reset();
    if (result != nullptr) *result = outcome;
    return replyLength;
}

} // namespace Vireo
