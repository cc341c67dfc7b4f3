// DBNotifications: a session's mailbox for engine messages, one per session and owned by it. It
// delivers a message to the session it is addressed to (in this process directly or through the
// notification thread, or to a guest session across the back channel of a remote-call
// connection), sorts arriving messages into three queues (general, catalog, close requests) and
// lets the session work each queue off when it chooses. Record notifications (kind 1) bypass the
// queues: they go straight to the table proxy's record notifications.
//
// A host's back-channel message reaches a guest session only when that session has a file user
// whose file is on the connection the message came over; a message with a host-side file id
// (code bit 0x800) that names no such file user is dropped.
//
// Thread-safety: messages arrive on any thread. InsertMesg runs under the session list's lock and
// takes only each queue's own mutex, never the queues' sharing locks, so filing never waits for
// processing. Each queue is processed by one thread at a time, serialised by its sharing lock as
// writer; a holder of the reader side pauses that queue's processing.
#pragma once

#include "Vireo/DBEngine/Session/DBMesgAddr.h"
#include "Vireo/DBEngine/Session/DBMesgList.h"
#include "Vireo/Support/Mutex.h"

#include <cstdint>
#include <functional>

namespace Vireo {

class DBFileUser;
class DBMesg;
class DBSession;
class HBAbstractKey;
class RCConnection;

class DBNotifications
{
public:
    // Queue bits of ProcessNotifications, and the queues' indexes.
    static constexpr uint16_t kGeneralQueue = 1;
    static constexpr uint16_t kCatalogQueue = 2;
    static constexpr uint16_t kCloseRequestQueue = 4;
    enum QueueIndex : int { kGeneral = 0, kCatalog = 1, kCloseRequest = 2, kQueueCount = 3 };

    // True when it has consumed the message.
    using Filter = std::function<bool(DBNotifications& notifications, DBMesg& mesg)>;

    explicit DBNotifications(DBSession& session);
    // Destroys the messages still queued.
    ~DBNotifications();
    DBNotifications(const DBNotifications&) = delete;
    DBNotifications& operator=(const DBNotifications&) = delete;

    // Installs ProcessBackChannel as the remote-call layer's back-channel callback.
    static void Startup();

    // Delivers a message to its destination. With handOver the message's buffer may be given to
    // a back-channel queue, leaving the message with capacity 0.
    static void SendMesg(DBMesg& mesg, bool handOver);
    // Delivers to a session of this process; a destination with a connection, or an id that
    // names no session, drops the message.
    static void LocalSendMesg(DBMesg& mesg);
    // A message about a node of the file user's file, to the file user's own session.
    static void SendMesg(DBFileUser& fileUser, const HBAbstractKey& key, uint32_t code);
    // Entry of a message that arrived over a connection's back channel (code unused: the header
    // carries it). A malformed message is dropped.
    static void ProcessBackChannel(RCConnection* connection, int32_t code, const uint8_t* bytes, uint32_t length);

    // Files an arriving message for this session.
    void InsertMesg(const DBMesg& mesg);
    // Works off the queues selected by which (kGeneralQueue, kCatalogQueue, kCloseRequestQueue),
    // in that order. Without wait a queue that is being processed elsewhere is skipped.
    void ProcessNotifications(uint16_t which, bool wait);

    // The queue a message other than a record notification is filed in (a catalog change whose
    // key is not a shared catalog goes to the catalog queue).
    static QueueIndex ChooseQueue(const DBMesg& mesg);

    DBSession& GetSession() const noexcept { return fSession; }
    const DBMesgAddr& GetAddress() const noexcept { return fAddress; }
    void SetFilter(Filter filter) { fFilter = std::move(filter); }
    DBMesgList& GetQueue(QueueIndex index) noexcept { return fQueues[index]; }
    SharingLock& GetQueueLock(QueueIndex index) noexcept { return fQueueLocks[index]; }

private:
    DBSession& fSession;
    DBMesgAddr fAddress;
    Filter fFilter;
    DBMesgList fQueues[kQueueCount];
    SharingLock fQueueLocks[kQueueCount];
};

} // namespace Vireo
