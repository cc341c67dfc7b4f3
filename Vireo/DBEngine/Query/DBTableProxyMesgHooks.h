// DBTableProxyMesgHooks: the message hooks of the table proxies. Record notifications that
// arrive as engine messages are filed into the table proxy's record notifications, found through
// the session's table manager (kept locked meanwhile), for the proxy to work off when the
// session processes notifications. Every other hook keeps its default behaviour.
//
// Thread-safety: the hooks are called from senders' threads, the notification thread and
// remote-call threads; they hold the table manager's table lock only while filing.
#pragma once

#include "Vireo/DBEngine/Session/DBMesgHooks.h"

namespace Vireo {

class DBTableProxyMesgHooks : public DBMesgHooks
{
public:
    // key: the table (first sub-key) and, with three sub-keys, the record (third).
    bool AddRecordNotification(DBSession& session, DBFileUser& fileUser, const HBAbstractKey& key,
                               uint32_t code) override;
};

} // namespace Vireo
