#include "Vireo/DBEngine/Session/DBNotifications.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Remote/RCConnection.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Session/DBMesg.h"
#include "Vireo/DBEngine/Session/DBMesgList.h"
#include "Vireo/DBEngine/Session/DBMesgHooks.h"
#include "Vireo/DBEngine/Session/DBNotifyPkg.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/DBEngine/Storage/HBKey.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Vireo {

DBNotifications::DBNotifications(DBSession& session) : fSession(session)
{
    fAddress.Set(session);
}

DBNotifications::~DBNotifications()
{
    // The queues destroy the messages still in them.
}

void DBNotifications::Startup()
{
    RCConnection::sBackChannelCallback.store(&DBNotifications::ProcessBackChannel);
}

void DBNotifications::SendMesg(DBMesg& mesg, bool handOver)
{
    RCConnection* connection = mesg.GetDestination().GetConnection();
    if (connection != nullptr) {
        // A disconnected peer, or one whose back channel is not set up, never gets it.
        if (!connection->IsConnected() || !connection->HasConnectData()) return;
        const uint8_t* bytes = mesg.Marshall();
        if (bytes == nullptr) return;
        const uint32_t length = mesg.GetLength();
        std::unique_ptr<uint8_t[]> payload;
        if (handOver) {
            payload = mesg.TakeBuffer();
        } else {
            payload.reset(new uint8_t[length]);
            std::memcpy(payload.get(), bytes, length);
        }
        connection->PostBackChannelMsg(new RCConnection::BackChannelMsg(
            static_cast<int32_t>(mesg.GetCode()), std::move(payload), static_cast<uint16_t>(length)));
        return;
    }
    if (mesg.GetKind() == DBMesg::kKindRecords) {
        // Record notifications are filed on the notification thread, never on the sender's, which
        // may hold locks that filing takes too.
        DBMesgHooks::Get().ForwardMesg(std::make_unique<DBMesg>(mesg));
        return;
    }
    LocalSendMesg(mesg);
}

void DBNotifications::LocalSendMesg(DBMesg& mesg)
{
    if (mesg.Marshall() == nullptr) return;
    if (mesg.GetDestination().GetConnection() != nullptr) return;
    DBMesgHooks::Get().MesgSent(mesg);
    const uint32_t sessionID = mesg.GetDestination().GetSessionID();
    if (sessionID == 0) return;
    // Filed while the list is locked, so that the session cannot go meanwhile; the file user it
    // concerns is let go only after the list is unlocked.
    DBSession::FileUserRef lookedUp;
    DBSession::sSessionList.FindIf([&](DBSession* session) {
        if (session->GetSessionID() != sessionID) return false;
        if (DBNotifications* notifications = session->GetNotifications()) notifications->InsertMesg(mesg, lookedUp);
        return true;
    });
}

void DBNotifications::SendMesg(DBFileUser& fileUser, const HBAbstractKey& key, uint32_t code)
{
    // Room for any key: a long node key must not leave the message without it.
    DBMesg mesg(std::max<uint32_t>(DBMesg::kSmallCapacity, DBMesg::kHeaderSize + 6 + key.Size() + 2));
    mesg.Clear();
    mesg.SetCode(code);
    const DBFile* file = fileUser.GetFile();
    mesg.Push(file != nullptr ? file->GetFileNumber() : 0);
    mesg.Push(key);
    DBSession* session = fileUser.GetSession();
    mesg.GetDestination().Set(session != nullptr ? session->GetSessionID() : 0, nullptr);
    SendMesg(mesg, true);
}

void DBNotifications::ProcessBackChannel(RCConnection* connection, int32_t, const uint8_t* bytes, uint32_t length)
{
    auto mesg = std::make_unique<DBMesg>(DBMesg::kLargeCapacity);
    if (mesg->SetAndUnmarshall(connection, bytes, length)) return;
    DBMesgHooks::Get().ForwardMesg(std::move(mesg));
}

bool DBNotifications::AcceptGuestNotification(uint32_t kind, DBNotifyPkg* package, const unistring& senderName)
{
    switch (DBMesg::KindOf(kind)) {
        case DBMesg::kKindNodeChange:
        case DBMesg::kKindRecords:
        case DBMesg::kKindCatalogChange:
        case DBMesg::kKindWholeCatalog:
        case DBMesg::kKindIndexChange:
        case DBMesg::kKindFieldValue:
        case DBMesg::kKindLayoutChange:
        case DBMesg::kKindTextMessage:
        case DBMesg::kKindTableMessage:
            break;
        default:
            return false;
    }
    if (package != nullptr) package->SetSenderName(senderName);
    return true;
}

DBNotifications::QueueIndex DBNotifications::ChooseQueue(const DBMesg& mesg)
{
    const int8_t kind = mesg.GetKind();
    if (kind >= DBMesg::kKindTextMessage && kind <= DBMesg::kKindDisconnectAll) return kCloseRequest;
    if (kind != DBMesg::kKindCatalogChange) return kGeneral;

    // The key is the last item. Changes of the shared catalogs (the catalog root, privileges,
    // file references, a base table's own catalog) go to the general queue, the rest (layouts,
    // scripts, value lists...) to the catalog queue.
    DBMesg reader(mesg);
    reader.Reset();
    HBKey<> key;
    if (!reader.Pop(key)) return kGeneral;
    if (key.SubKeyEqual(KCatalog, 1) || key.SubKeyEqual(KFileReferences, 1) || key.Contains(KPrivileges))
        return kGeneral;
    if (key.SubKeyCount() >= 2) {
        HBKey<> first;
        key.Extract(first, 1);
        if (IsBaseTableKey(first) && key.SubKeyEqual(KCatalog, 2)) return kGeneral;
    }
    return kCatalog;
}

void DBNotifications::InsertMesg(const DBMesg& arrived)
{
    DBSession::FileUserRef lookedUp;
    InsertMesg(arrived, lookedUp);
}

void DBNotifications::InsertMesg(const DBMesg& arrived, DBSession::FileUserRef& fileUser)
{
    auto mesg = std::make_unique<DBMesg>(arrived);
    mesg->SetNext(nullptr);
    int32_t fileID = 0;
    if (!mesg->GetFileID(fileID)) return;
    RCConnection* from = mesg->GetSource().GetConnection();

    if ((mesg->GetCode() & DBMesg::kCodeHostFileID) != 0) {
        // The host's id of the file: only a file of this session on the connection it came over
        // can be meant; an id that names none is dropped rather than taken for a local id.
        fileUser = fSession.GetFileUserRefFromHostID(fileID, from);
        if (fileUser == nullptr) return;
        const DBFile* file = fileUser->GetFile();
        fileID = file != nullptr ? file->GetFileNumber() : 0;
        mesg->SetFileID(fileID);
        mesg->SetCode(mesg->GetCode() & ~DBMesg::kCodeHostFileID);
    } else if (from != nullptr) {
        // A host may speak only about the files this session has on that host's connection.
        fileUser = fSession.GetFileUserRefFromID(fileID);
        const DBFile* file = fileUser != nullptr ? fileUser->GetFile() : nullptr;
        if (file == nullptr || file->GetConnection() != from) return;
    }

    if (mesg->GetKind() == DBMesg::kKindRecords) {
        if (fileUser == nullptr) fileUser = fSession.GetFileUserRefFromID(fileID);
        if (fileUser == nullptr) return;
        uint16_t n = 0;
        const uint8_t* data = mesg->GetItem(1, n);
        if (data == nullptr || n == 0 || unsigned(data[0]) + 1 != n) return;
        HBKey<> key;
        key = data;
        DBMesgHooks::Get().AddRecordNotification(fSession, *fileUser, key, mesg->GetCode());
        return;
    }

    if (fFilter && fFilter(*this, *mesg)) return;
    fQueues[ChooseQueue(*mesg)].AddMessage(std::move(mesg));
}

namespace {

// The queues this thread is working off: a nested call on the same thread skips them rather
// than wait for itself.
thread_local const DBMesgList* tl_processing[DBNotifications::kQueueCount] = {};

} // namespace

void DBNotifications::ProcessNotifications(uint16_t which, bool wait)
{
    for (int index = 0; index < kQueueCount; ++index) {
        if ((which & (1u << index)) == 0) continue;
        DBMesgList& queue = fQueues[index];
        if (!queue.HasMessages() || tl_processing[index] == &queue) continue;
        SharingLock& lock = fQueueLocks[index];
        if (wait) lock.WriterGrab();
        else if (!lock.TryWriterGrab()) continue;
        struct Round
        {
            SharingLock& fLock;
            const DBMesgList*& fSlot;
            const DBMesgList* fPrevious;
            ~Round()
            {
                fSlot = fPrevious;
                fLock.WriterRelease();
            }
        } round{lock, tl_processing[index], tl_processing[index]};
        tl_processing[index] = &queue;
        queue.ProcessMessages(&DBHandleMessage, &fSession);
    }
}

} // namespace Vireo

