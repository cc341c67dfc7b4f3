// DBMesgHooks: the one seam between engine messages and the neighbours that deliver and act on
// them but are not built yet (the record notifications of table proxies and the file user's
// reactions to close requests, disconnects, catalog, index, field-value and document-preference
// changes), and the way to the notification thread. Each hook has a neutral default: messages
// for the notification thread go to the engine controller's (delivered at once on the calling
// thread while no controller or no such thread runs), a change that nothing can act on is done
// with, a field-value change for a table without a proxy is dropped (never requeued), and no
// record notification is recorded. The table proxies and the file users install their own hooks
// when they exist; tests install fakes, and may watch every local delivery through MesgSent.
//
// Thread-safety: Install swaps the process-wide hooks atomically; install before messages flow
// and keep the object alive while it is installed. The hooks themselves must be thread-safe:
// they are called from senders' threads, the notification thread and remote-call threads.
#pragma once

#include <cstdint>
#include <memory>

namespace Vireo {

class DBFileUser;
class DBMesg;
class DBMesgAddr;
class DBNotifyPkg;
class DBSession;
class HBAbstractKey;

class DBMesgHooks
{
public:
    virtual ~DBMesgHooks();

    // DBNotifyThread::ForwardMesg: delivers the message later with
    // DBNotifications::LocalSendMesg, by default on the engine controller's notification thread.
    virtual void ForwardMesg(std::unique_ptr<DBMesg> mesg);
    // Called by DBNotifications::LocalSendMesg for every message it delivers in this process,
    // before the destination is looked up; nothing by default.
    virtual void MesgSent(const DBMesg& mesg);

    // A record notification (kind 1) for the table named by the first sub-key of key, filed into
    // the table proxy's record notifications (found through the session's table manager, kept
    // locked meanwhile): the record named by the third sub-key of a three-sub-key key, else the
    // whole table, with the code's 0x100/0x200/0x400 bits. False when the session has no proxy for the
    // table (nothing recorded). Default: no proxies, false. Called while the process's session
    // list is locked: it must not look sessions up.
    virtual bool AddRecordNotification(DBSession& session, DBFileUser& fileUser, const HBAbstractKey& key,
                                       uint32_t code);

    // DBFileUser::NotifyCloseRequest and NotifyDisconnect; nothing by default.
    virtual void NotifyCloseRequest(DBFileUser& fileUser, uint32_t code, const DBNotifyPkg& package,
                                    const DBMesgAddr& source);
    virtual void NotifyDisconnect(DBFileUser& fileUser, uint32_t code, const DBNotifyPkg& package);
    // DBFileUser::NotifyCatalogChange: false keeps the message queued for a later round.
    // Default: done (true).
    virtual bool NotifyCatalogChange(DBFileUser& fileUser, const HBAbstractKey& key, bool safeDelete);
    // The external-data-source resync after a change of a base table's catalog; nothing by default.
    virtual void SyncExternalTable(DBFileUser& fileUser, const HBAbstractKey& tableKey);
    // DBHandleIndexChange's refresh (index sets cleared and invalidated, local copy downloaded
    // again); the catalog change that follows is announced through NotifyCatalogChange.
    // Nothing by default.
    virtual void RefreshIndex(DBFileUser& fileUser, const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey,
                              const HBAbstractKey& key);
    // A field value of a record changed (recordKey and fieldKey single sub-keys; the field's
    // carries its repetition): the table proxy's NotifyDataChange. False when the file user has
    // no proxy for the table; the message is dropped either way. Default: no proxies, false.
    virtual bool NotifyDataChange(DBFileUser& fileUser, const HBAbstractKey& tableKey, const HBAbstractKey& recordKey,
                                  const HBAbstractKey& fieldKey);
    // The document preferences changed on the host: download, read again and apply them.
    // Nothing by default.
    virtual void DocumentPrefsChanged(DBFileUser& fileUser);

    static DBMesgHooks& Get();
    // Installs hooks (null: the defaults again); returns the ones installed before.
    static DBMesgHooks* Install(DBMesgHooks* hooks);
};

} // namespace Vireo
