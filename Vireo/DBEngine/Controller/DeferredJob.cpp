// Deferred jobs, their notifiers and blockers.
#include "Vireo/DBEngine/Controller/DeferredJob.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/Support/MicroTick.h"

#include <algorithm>
#include <mutex>
#include <typeinfo>

namespace Vireo {

namespace {

bool IsKnown(const HBAbstractKey& key)
{
    HBKey<3> unknown;
    unknown = KUnknown;
    return !(key == unknown);
}

} // namespace

// ---- JobBlocker ----

void JobBlocker::Release(const Error& error)
{
    {
        std::lock_guard<Mutex> hold(fMutex);
        fError = error;
    }
    fSemaphore.V();
}

Error JobBlocker::Wait()
{
    fSemaphore.P();
    return GetError();
}

bool JobBlocker::WaitFor(uint32_t ms, Error& error)
{
    if (!fSemaphore.TimedP(ms)) return false;
    error = GetError();
    return true;
}

Error JobBlocker::GetError() const
{
    std::lock_guard<Mutex> hold(fMutex);
    return fError;
}

// ---- JobNotifier ----

std::atomic<JobNotifier::Sender> JobNotifier::sSender{nullptr};

JobNotifier::JobNotifier()
{
    static_cast<HBAbstractKey&>(fRecordKey) = KUnknown;
    fFieldKey = KUnknown;
    fRepetitionKey = KUnknown;
    static_cast<HBAbstractKey&>(fObjectKey) = KUnknown;
}

bool JobNotifier::operator==(const JobNotifier& other) const
{
    return fRecordKey == other.fRecordKey && fFieldKey == other.fFieldKey &&
           fRepetitionKey == other.fRepetitionKey && fObjectKey == other.fObjectKey && fIndex == other.fIndex;
}

void JobNotifier::BuildMessage(HBAbstractKey& key, uint32_t& code) const
{
    key.Clear();
    if (IsKnown(fFieldKey)) {
        if (IsKnown(fRepetitionKey)) {
            key.Concat(fFieldKey, fRepetitionKey, fRecordKey, fRepetitionKey);
            code = kCodeFieldRepetition;
        } else {
            key.Concat(fFieldKey, fRecordKey);
            code = kCodeField;
        }
    } else if (IsKnown(fObjectKey)) {
        key.Concat(fObjectKey, HBInt16Key(fIndex));
        code = kCodeObject;
    } else {
        code = 0;
    }
}

void JobNotifier::Notify(uint32_t sessionID, uint32_t fileID) const
{
    // The file user is found by ids and held while the message goes: nothing here can dangle.
    std::shared_ptr<DBFileUser> fileUser = DBSession::GetFileUserRefFromIDs(sessionID, static_cast<int32_t>(fileID));
    if (fileUser == nullptr) return;
    HBKey<> key;
    uint32_t code = 0;
    BuildMessage(key, code);
    if (Sender sender = sSender.load(std::memory_order_acquire)) sender(*fileUser, key, code);
}

// ---- DeferredJob ----

DeferredJob::DeferredJob(const DBFileUser& fileUser, const HBAbstractKey& key)
    : DeferredJob(fileUser.GetSession() != nullptr ? fileUser.GetSession()->GetSessionID() : 0,
                  fileUser.GetFile() != nullptr ? static_cast<uint32_t>(fileUser.GetFile()->GetFileNumber()) : 0, key)
{
}

DeferredJob::DeferredJob(uint32_t sessionID, uint32_t fileID, const HBAbstractKey& key)
    : fSessionID(sessionID), fFileID(fileID)
{
    // A key too long for a member's serial key is kept empty rather than cut.
    if (!fKey.CopyValid(key, 5)) fKey.Clear();
}

DeferredJob::~DeferredJob() = default;

void DeferredJob::Perform(DBFileUser& fileUser)
{
    (void)fileUser;
}

bool DeferredJob::operator==(const DeferredJob& other) const
{
    return typeid(*this) == typeid(other) && fSessionID == other.fSessionID && fFileID == other.fFileID &&
           fKey == other.fKey;
}

void DeferredJob::AddNotifier(const JobNotifier& notifier)
{
    std::lock_guard<Mutex> hold(fMutex);
    fNotifiers.push_back(notifier);
}

void DeferredJob::AddNotifierFromJob(const DeferredJob& other)
{
    if (&other == this) return;
    const std::vector<JobNotifier> theirs = other.GetNotifiers();
    if (theirs.empty()) return;
    std::lock_guard<Mutex> hold(fMutex);
    if (std::find(fNotifiers.begin(), fNotifiers.end(), theirs.front()) == fNotifiers.end())
        fNotifiers.push_back(theirs.front());
}

void DeferredJob::RemoveNotifierFromJob(const DeferredJob& other)
{
    const std::vector<JobNotifier> theirs = other.GetNotifiers();
    if (theirs.empty()) return;
    std::lock_guard<Mutex> hold(fMutex);
    fNotifiers.erase(std::remove(fNotifiers.begin(), fNotifiers.end(), theirs.front()), fNotifiers.end());
}

void DeferredJob::SendNotifications(uint32_t nowMs)
{
    // Sent outside the lock: a sender may look at the job again.
    const std::vector<JobNotifier> notifiers = GetNotifiers();
    for (const JobNotifier& notifier : notifiers)
        notifier.Notify(fSessionID, fFileID);
    SetNotifiedTime(nowMs);
}

void DeferredJob::SetNotifiedTime(uint32_t nowMs)
{
    std::lock_guard<Mutex> hold(fMutex);
    // 0 means never notified; a clock that reads 0 counts as 1 ms later.
    fLastNotified = nowMs != 0 ? nowMs : 1;
}

uint32_t DeferredJob::SecondsSinceNotified(uint32_t nowMs) const
{
    std::lock_guard<Mutex> hold(fMutex);
    if (fLastNotified == 0) return 0;
    return (nowMs - fLastNotified) / 1000;
}

std::vector<JobNotifier> DeferredJob::GetNotifiers() const
{
    std::lock_guard<Mutex> hold(fMutex);
    return fNotifiers;
}

std::shared_ptr<JobBlocker> DeferredJob::CreateBlocker()
{
    auto blocker = std::make_shared<JobBlocker>();
    std::lock_guard<Mutex> hold(fMutex);
    fBlockers.push_back(blocker);
    return blocker;
}

void DeferredJob::ReleaseBlockers()
{
    std::deque<std::shared_ptr<JobBlocker>> blockers;
    Error result;
    {
        std::lock_guard<Mutex> hold(fMutex);
        blockers.swap(fBlockers);
        result = fResult;
    }
    for (const auto& blocker : blockers)
        blocker->Release(result);
}

size_t DeferredJob::CountBlockers() const
{
    std::lock_guard<Mutex> hold(fMutex);
    return fBlockers.size();
}

Error DeferredJob::GetResult() const
{
    std::lock_guard<Mutex> hold(fMutex);
    return fResult;
}

void DeferredJob::SetResult(const Error& result)
{
    std::lock_guard<Mutex> hold(fMutex);
    fResult = result;
}

uint32_t DeferredJob::NowMilliseconds()
{
    return static_cast<uint32_t>(MicroTick::CurrentMicroSec() / 1000);
}

} // namespace Vireo
