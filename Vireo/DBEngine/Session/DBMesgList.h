// DBMesgList: a first-in first-out queue of engine messages, linked through the messages' next
// fields, with its own mutex. The list owns the messages in it; destroying it destroys them.
// ProcessMessages works a round off: it takes the whole chain, hands the messages to a handler
// (close requests and disconnects it hands to their file user itself, ending the round), and puts
// the messages the handler kept back in front of whatever was appended meanwhile.
//
// Also here: DBHandleMessage, the default handler that turns each kind of message into the
// matching refresh of the session's file user, and DBHandleIndexChange.
//
// Thread-safety: the mutex is held only to link and unlink messages, never while a handler
// runs, so any thread may append during a round. Only one round may run on a list at a time:
// its owner serialises rounds (DBNotifications does so with a sharing lock per queue).
#pragma once

#include "Vireo/Support/Mutex.h"

#include <cstdint>
#include <memory>

namespace Vireo {

class DBFileUser;
class DBMesg;
class DBSession;
class HBAbstractKey;

class DBMesgList : public Mutex
{
public:
    // True when the message is done with (it is destroyed), false to keep it for a later round.
    using Handler = bool (*)(DBSession* session, DBMesg& mesg);

    DBMesgList() noexcept = default;
    ~DBMesgList() override;
    DBMesgList(const DBMesgList&) = delete;
    DBMesgList& operator=(const DBMesgList&) = delete;

    // Ownership passes to the list; null is ignored.
    void AddMessage(DBMesg* mesg);
    void AddMessage(std::unique_ptr<DBMesg> mesg) { AddMessage(mesg.release()); }
    // Unlinks the head; the caller owns it. Null when empty.
    DBMesg* GetMessage();
    bool HasMessages() const;
    uint32_t CountMessages() const;
    // The list becomes kept (head to tail), then rest (head to tail), then what it held; either
    // chain may be empty (null head).
    void MergeLists(DBMesg* keptHead, DBMesg* keptTail, DBMesg* restHead, DBMesg* restTail);
    // One round over the messages queued now, for the session.
    void ProcessMessages(Handler handler, DBSession* session);

private:
    DBMesg* fHead = nullptr;
    DBMesg* fTail = nullptr;
};

// The default handler.
bool DBHandleMessage(DBSession* session, DBMesg& mesg);
// The refresh after an index change; always true.
bool DBHandleIndexChange(DBFileUser& fileUser, const HBAbstractKey& key);

} // namespace Vireo
