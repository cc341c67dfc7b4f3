#include "Vireo/DBEngine/Session/DBNotifications.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Remote/RCConnection.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Session/DBMesg.h"
#include "Vireo/DBEngine/Session/DBMesgHooks.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/DBEngine/Storage/HBKey.h"

#include <cstring>
#include <memory>

namespace Vireo {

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
    // Sessions are looked up here once the session list is in place; until then no session
    // exists to receive the message.
}

void DBNotifications::ProcessBackChannel(RCConnection* connection, int32_t, const uint8_t* bytes, uint32_t length)
{
    auto mesg = std::make_unique<DBMesg>(DBMesg::kLargeCapacity);
    if (mesg->SetAndUnmarshall(connection, bytes, length)) return;
    DBMesgHooks::Get().ForwardMesg(std::move(mesg));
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

} // namespace Vireo
