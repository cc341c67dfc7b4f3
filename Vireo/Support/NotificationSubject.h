// NotificationSubject is the observer registry: an object that changes derives from it and calls
// Notify after each change; NotificationObservers register to be told either at once (inside Notify)
// or later, when ProcessDelayedNotifications delivers the process-wide list of delayed notifications.
//
// Thread-safety: every subject and the delayed list share one process-wide re-entrant lock, held
// while an observer's Update runs. So any thread may Register, UnRegister, Notify or process the
// delayed list, and once UnRegister returns (on a thread other than the one inside Update) that
// observer is not told again by that subject. An Update may call back into any subject on its own
// thread; it must not wait for another thread that is itself using notification subjects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace Vireo {

class NotificationSubject;

class NotificationObserver
{
public:
    virtual ~NotificationObserver() = default;
    virtual void Update(NotificationSubject* subject, void* data) = 0;
};

// One registration: who is told, whether at once, and the data handed back to it.
struct ObserverData
{
    NotificationObserver* fObserver = nullptr;
    bool fImmediate = false;
    void* fData = nullptr;
};

class NotificationSubject
{
public:
    NotificationSubject();
    virtual ~NotificationSubject();

    // A subject's registrations belong to that object alone.
    NotificationSubject(const NotificationSubject&) = delete;
    NotificationSubject& operator=(const NotificationSubject&) = delete;

    // A null observer is ignored; an observer already registered keeps its first registration.
    virtual void Register(NotificationObserver* observer, bool immediate, void* data);
    // Also drops this subject's pending delayed notifications for the observer.
    virtual void UnRegister(NotificationObserver* observer);
    virtual void Notify();

    // Delivers every delayed notification pending when the call starts, each as often as it was
    // queued; notifications queued during delivery wait for the next call. A call made from
    // inside a delivery returns at once (the outer call goes on delivering).
    static void ProcessDelayedNotifications();

    std::size_t GetObserverCount() const;
    bool IsRegistered(const NotificationObserver* observer) const;
    static std::size_t GetDelayedNotificationCount();

private:
    using ObserverMap = std::map<NotificationObserver*, ObserverData>;

    ObserverMap fObservers;
    ObserverMap::iterator fCursor; // the observer Notify visits next
    bool fAdvance = true;          // false when UnRegister already moved the cursor
};

} // namespace Vireo
