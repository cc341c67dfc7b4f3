#include "Vireo/DBEngine/Session/DBMesgList.h"

#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Session/DBMesg.h"
#include "Vireo/DBEngine/Session/DBMesgHooks.h"
#include "Vireo/DBEngine/Session/DBNotifyPkg.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/DBEngine/Storage/HBKey.h"

#include <mutex>

namespace Vireo {

namespace {

void DestroyChain(DBMesg* head)
{
    while (head != nullptr) {
        DBMesg* next = head->GetNext();
        delete head;
        head = next;
    }
}

} // namespace

DBMesgList::~DBMesgList()
{
    DestroyChain(fHead);
}

void DBMesgList::AddMessage(DBMesg* mesg)
{
    if (mesg == nullptr) return;
    mesg->SetNext(nullptr);
    std::lock_guard<Mutex> guard(*this);
    if (fTail != nullptr) fTail->SetNext(mesg);
    else fHead = mesg;
    fTail = mesg;
}

DBMesg* DBMesgList::GetMessage()
{
    std::lock_guard<Mutex> guard(*this);
    DBMesg* head = fHead;
    if (head == nullptr) return nullptr;
    fHead = head->GetNext();
    if (fHead == nullptr) fTail = nullptr;
    head->SetNext(nullptr);
    return head;
}

bool DBMesgList::HasMessages() const
{
    std::lock_guard<Mutex> guard(const_cast<DBMesgList&>(*this));
    return fHead != nullptr;
}

uint32_t DBMesgList::CountMessages() const
{
    std::lock_guard<Mutex> guard(const_cast<DBMesgList&>(*this));
    uint32_t count = 0;
    for (const DBMesg* m = fHead; m != nullptr; m = m->GetNext()) ++count;
    return count;
}

void DBMesgList::MergeLists(DBMesg* keptHead, DBMesg* keptTail, DBMesg* restHead, DBMesg* restTail)
{
    if (keptHead == nullptr && restHead == nullptr) return;
    std::lock_guard<Mutex> guard(*this);
    // Read the list under the mutex: what was appended during the round goes behind.
    DBMesg* head = nullptr;
    DBMesg* tail = nullptr;
    auto append = [&](DBMesg* chainHead, DBMesg* chainTail) {
        if (chainHead == nullptr) return;
        if (tail != nullptr) tail->SetNext(chainHead);
        else head = chainHead;
        tail = chainTail;
    };
    append(keptHead, keptTail);
    append(restHead, restTail);
    append(fHead, fTail);
    tail->SetNext(nullptr);
    fHead = head;
    fTail = tail;
}

void DBMesgList::ProcessMessages(Handler handler, DBSession* session)
{
    DBMesg* chain = nullptr;
    DBMesg* chainTail = nullptr;
    {
        std::lock_guard<Mutex> guard(*this);
        chain = fHead;
        chainTail = fTail;
        fHead = fTail = nullptr;
    }
    DBMesg* keptHead = nullptr;
    DBMesg* keptTail = nullptr;
    DBMesg* next = nullptr;
    try {
        for (DBMesg* mesg = chain; mesg != nullptr; mesg = next) {
            next = mesg->GetNext();
            mesg->SetNext(nullptr);
            std::unique_ptr<DBMesg> owned(mesg);
            if (next == nullptr) chainTail = nullptr;
            mesg->Reset();

            // The file user the message concerns; without one it is dropped.
            int32_t fileID = 0;
            DBSession::FileUserRef fileUserRef;
            DBFileUser* fileUser = nullptr;
            if (session != nullptr && mesg->GetFileID(fileID)) {
                fileUserRef = session->GetFileUserRefFromID(fileID);
                fileUser = fileUserRef.get();
                if (fileUser == nullptr && fileID == 0) fileUser = session->GetNullFileUser();
            }
            if (fileUser == nullptr) continue;

            const int8_t kind = mesg->GetKind();
            const bool closeRequest = kind == DBMesg::kKindTextMessage || kind == DBMesg::kKindTableMessage ||
                                      kind == DBMesg::kKindCloseStandby || kind == DBMesg::kKindCloseFile ||
                                      kind == DBMesg::kKindCloseConnectionFiles;
            const bool disconnect = kind == DBMesg::kKindDisconnectFile || kind == DBMesg::kKindDisconnectAll;
            if (closeRequest || disconnect) {
                // The file user may close files and process queues itself: the round ends here,
                // with everything not yet handled back in the list.
                DBNotifyPkg package;
                const bool parsed = package.PopFrom(*mesg);
                MergeLists(keptHead, keptTail, next, chainTail);
                keptHead = keptTail = next = nullptr;
                if (!parsed) return;
                if (closeRequest)
                    DBMesgHooks::Get().NotifyCloseRequest(*fileUser, mesg->GetCode(), package, mesg->GetSource());
                else
                    DBMesgHooks::Get().NotifyDisconnect(*fileUser, mesg->GetCode(), package);
                return;
            }

            fileUserRef.reset();
            if (handler(session, *mesg)) continue;
            owned.release();
            if (keptTail != nullptr) keptTail->SetNext(mesg);
            else keptHead = mesg;
            keptTail = mesg;
        }
    } catch (...) {
        // The message being handled goes; the kept ones and the rest stay queued.
        MergeLists(keptHead, keptTail, next, chainTail);
        throw;
    }
    MergeLists(keptHead, keptTail, nullptr, nullptr);
}

bool DBHandleMessage(DBSession* session, DBMesg& mesg)
{
    if (session == nullptr) return true;
    mesg.Reset();
    int32_t fileID = 0;
    if (!mesg.GetFileID(fileID)) return true;
    HBKey<> key;
    const bool hasKey = mesg.Pop(key);
    DBSession::FileUserRef fileUserRef = session->GetFileUserRefFromID(fileID);
    DBFileUser* fileUser = fileUserRef.get();
    if (fileUser == nullptr && fileID == 0) fileUser = session->GetNullFileUser();
    if (fileUser == nullptr) return true;

    DBMesgHooks& hooks = DBMesgHooks::Get();
    switch (mesg.GetKind()) {
        case DBMesg::kKindRecords:
        case DBMesg::kKindTextMessage:
            return true;
        case DBMesg::kKindCatalogChange: {
            if (!hasKey) return true;
            const bool done = hooks.NotifyCatalogChange(*fileUser, key, true);
            if (key.SubKeyCount() >= 2 && key.SubKeyEqual(KCatalog, 2)) {
                HBKey<> table;
                key.Extract(table, 1);
                if (IsBaseTableKey(table)) hooks.SyncExternalTable(*fileUser, table);
            }
            return done;
        }
        case DBMesg::kKindWholeCatalog:
            hooks.NotifyCatalogChange(*fileUser, HBKey<>(KNull), false);
            return true;
        case DBMesg::kKindIndexChange:
            if (hasKey) DBHandleIndexChange(*fileUser, key);
            return true;
        case DBMesg::kKindFieldValue: {
            // A change for a table without a proxy is dropped: nothing shows the table's
            // records, and keeping it would offer it again round after round.
            if (!hasKey || key.SubKeyCount() < 3) return true;
            HBKey<> table, record, field;
            key.Extract(table, 1);
            key.Extract(record, 2);
            key.Extract(field, 3);
            hooks.NotifyDataChange(*fileUser, table, record, field);
            return true;
        }
        case DBMesg::kKindLayoutChange: {
            if (!hasKey || key.IsEmpty()) return true;
            HBKey<> layout, layoutKey;
            key.Extract(layout, 1);
            layoutKey.Concat(KLayoutDefs, KItems, layout);
            return hooks.NotifyCatalogChange(*fileUser, layoutKey, false);
        }
        case DBMesg::kKindTableMessage:
        case DBMesg::kKindCloseStandby:
        case DBMesg::kKindCloseFile:
        case DBMesg::kKindCloseConnectionFiles:
        case DBMesg::kKindDisconnectFile:
        case DBMesg::kKindDisconnectAll:
            return true;
        default: {
            HBKey<> prefs;
            prefs.Concat(KStatus, KDefaults);
            if (hasKey && key == prefs) hooks.DocumentPrefsChanged(*fileUser);
            return true;
        }
    }
}

bool DBHandleIndexChange(DBFileUser& fileUser, const HBAbstractKey& key)
{
    HBKey<> table, field;
    key.Extract(table, 1);
    key.ExtractLast(field);
    DBMesgHooks& hooks = DBMesgHooks::Get();
    hooks.RefreshIndex(fileUser, table, field, key);
    hooks.NotifyCatalogChange(fileUser, key, false);
    return true;
}

} // namespace Vireo

