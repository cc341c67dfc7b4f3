#include "Vireo/Support/NotificationSubject.h"

#include <mutex>

namespace Vireo {

namespace {

// A queued delayed notification; the sequence number tells which entries were pending when a
// delivery started.
struct DelayedEntry
{
    ObserverData fObserverData;
    std::uint64_t fSequence;
};

using DelayedMap = std::multimap<NotificationSubject*, DelayedEntry>;

// The process-wide delayed list and the lock shared by all subjects. Built on first use and never
// freed, so subjects with static storage may still use it while the process exits. A plain
// standard lock keeps this unit free of the thread layer.
struct DelayedNotifications
{
    std::recursive_mutex fLock;
    DelayedMap fEntries; // entries of one subject stay in the order they were queued
    std::uint64_t fNextSequence = 0;
    bool fDelivering = false;
    DelayedMap::iterator fDeliveryCursor; // valid while fDelivering
};

DelayedNotifications& sDelayedNotifications()
{
    static DelayedNotifications* list = new DelayedNotifications;
    return *list;
}

// Erases one entry, keeping a delivery in progress on the entry after it.
void EraseDelayed(DelayedNotifications& list, DelayedMap::iterator it)
{
    if (list.fDelivering && list.fDeliveryCursor == it) ++list.fDeliveryCursor;
    list.fEntries.erase(it);
}

// Erases the pending entries of a subject, of one observer or (null) of all of them.
void EraseDelayedOf(DelayedNotifications& list, NotificationSubject* subject, NotificationObserver* observer)
{
    auto [it, end] = list.fEntries.equal_range(subject);
    while (it != end) {
        auto victim = it++;
        if (observer == nullptr || victim->second.fObserverData.fObserver == observer) EraseDelayed(list, victim);
    }
}

} // namespace

NotificationSubject::NotificationSubject() : fCursor(fObservers.end()) {}

NotificationSubject::~NotificationSubject()
{
    DelayedNotifications& list = sDelayedNotifications();
    std::lock_guard<std::recursive_mutex> hold(list.fLock);
    EraseDelayedOf(list, this, nullptr);
    fObservers.clear();
}

void NotificationSubject::Register(NotificationObserver* observer, bool immediate, void* data)
{
    if (observer == nullptr) return;
    std::lock_guard<std::recursive_mutex> hold(sDelayedNotifications().fLock);
    fObservers.try_emplace(observer, ObserverData{observer, immediate, data});
}

void NotificationSubject::UnRegister(NotificationObserver* observer)
{
    DelayedNotifications& list = sDelayedNotifications();
    std::lock_guard<std::recursive_mutex> hold(list.fLock);
    auto found = fObservers.find(observer);
    if (found == fObservers.end()) return;
    if (fCursor == found) {
        // A Notify in progress goes on from the next observer without stepping past it.
        ++fCursor;
        fAdvance = false;
    }
    fObservers.erase(found);
    EraseDelayedOf(list, this, observer);
}

void NotificationSubject::Notify()
{
    DelayedNotifications& list = sDelayedNotifications();
    std::lock_guard<std::recursive_mutex> hold(list.fLock);
    fAdvance = true;
    fCursor = fObservers.begin();
    while (fCursor != fObservers.end()) {
        const ObserverData registration = fCursor->second;
        if (registration.fImmediate)
            registration.fObserver->Update(this, registration.fData);
        else
            list.fEntries.insert({this, DelayedEntry{registration, list.fNextSequence++}});
        if (fAdvance && fCursor != fObservers.end())
            ++fCursor;
        else
            fAdvance = true;
    }
}

void NotificationSubject::ProcessDelayedNotifications()
{
    DelayedNotifications& list = sDelayedNotifications();
    std::lock_guard<std::recursive_mutex> hold(list.fLock);
    if (list.fDelivering) return;

    struct DeliveryScope
    {
        DelayedNotifications& fList;
        ~DeliveryScope() { fList.fDelivering = false; }
    } scope{list};
    list.fDelivering = true;

    const std::uint64_t limit = list.fNextSequence;
    list.fDeliveryCursor = list.fEntries.begin();
    while (list.fDeliveryCursor != list.fEntries.end()) {
        auto entry = list.fDeliveryCursor;
        if (entry->second.fSequence >= limit) {
            ++list.fDeliveryCursor; // queued during this delivery
            continue;
        }
        NotificationSubject* subject = entry->first;
        const ObserverData registration = entry->second.fObserverData;
        list.fDeliveryCursor = list.fEntries.erase(entry);
        // Erasing first means an UnRegister or destruction inside Update cannot touch this entry.
        registration.fObserver->Update(subject, registration.fData);
    }
}

std::size_t NotificationSubject::GetObserverCount() const
{
    std::lock_guard<std::recursive_mutex> hold(sDelayedNotifications().fLock);
    return fObservers.size();
}

bool NotificationSubject::IsRegistered(const NotificationObserver* observer) const
{
    std::lock_guard<std::recursive_mutex> hold(sDelayedNotifications().fLock);
    return fObservers.count(const_cast<NotificationObserver*>(observer)) != 0;
}

std::size_t NotificationSubject::GetDelayedNotificationCount()
{
    DelayedNotifications& list = sDelayedNotifications();
    std::lock_guard<std::recursive_mutex> hold(list.fLock);
    return list.fEntries.size();
}

} // namespace Vireo
