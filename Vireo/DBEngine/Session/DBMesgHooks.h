// DBMesgHooks: the one seam between engine messages and the neighbours that deliver and act on
// them but are not built yet: the engine controller's notification thread, the record
// notifications of table proxies and the file user's reactions (close requests, disconnects,
// catalog, index, field-value and document-preference changes). Each hook has a neutral
// default: the notification thread's work is done at once on the calling thread, a change that
// nothing can act on is done with, a field-value change for a table without a proxy is dropped
// (never requeued), and no record notification is recorded. The controller, the table proxies
// and the file users install their own hooks when they exist; tests install fakes, and may watch
// every local delivery through MesgSent.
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
    // DBNotifications::LocalSendMesg. By default at once, on the calling thread.
    virtual void ForwardMesg(std::unique_ptr<DBMesg> mesg);
    // Called by DBNotifications::LocalSendMesg for every message it delivers in this process,
    // before the destination is looked up; nothing by default.
    virtual void MesgSent(const DBMesg& mesg);

    // A record notification (kind 1) for the table named by the first sub-key of key, filed into
    // the proxy's record notifications: recordID is the record's id when key names one record
    // (three sub-keys), else 0 for the whole table. False when the session has no proxy for the
    // table (nothing recorded). Default: no proxies, false.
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
    // A field value of a record changed: the table proxy's NotifyDataChange. False when the file
    // user has no proxy for the table. Default: no proxies, false.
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
