// Engine events of hosting; see DBEventSender.h.
#include "Vireo/DBEngine/Session/DBEventSender.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Remote/RCConnection.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/DBEngine/Session/DBAuthenticationInfo.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/Support/UniversalPath.h"

namespace Vireo {

namespace {

std::shared_ptr<MsgQ> Queue()
{
    HBEngine* engine = HBEngine::sEngine;
    return engine != nullptr ? engine->GetEventQueue() : nullptr;
}

void SetPath(EngineEventMsg& msg, const UniversalPath& path)
{
    msg.fPath[0] = path.GetType();
    msg.fPath[1] = path.GetDirectory();
    msg.fPath[2] = path.GetName();
    msg.fFileName = path.GetName();
}

} // namespace

std::unique_ptr<EngineEventMsg> DBEventSender::NewEngineEventMsg(uint32_t id, const unistring& accountName)
{
    if (!accountName.empty() && accountName == DBAuthenticationInfo::GetGuestAccountName())
        return std::make_unique<EngineEventMsg>(
            id, DBResource::GetResourceString(kGuestNameTable, kGuestNameString, 1));
    return std::make_unique<EngineEventMsg>(id, accountName);
}

bool DBEventSender::HasEventQueue()
{
    return Queue() != nullptr;
}

bool DBEventSender::Post(std::unique_ptr<EngineEventMsg> message)
{
    std::shared_ptr<MsgQ> queue = Queue();
    if (!queue || !message) return false;
    queue->PostMsg(message.release());
    return true;
}

void DBEventSender::Send(uint32_t id, const DBAuthenticationInfo& info, const unistring& text, uint32_t sessionID,
                         const RCConnection* connection)
{
    if (!HasEventQueue()) return;
    auto msg = NewEngineEventMsg(id, info.GetAccountName());
    msg->fConnectionID = connection != nullptr ? connection->GetConnectionID() : 0;
    msg->fSessionID = sessionID;
    msg->fTexts[0] = text;
    msg->fTexts[1] = info.GetPrivilegeExtension();
    Post(std::move(msg));
}

void DBEventSender::Send(uint32_t id, uint32_t sessionID, const RCConnection* connection)
{
    if (!HasEventQueue()) return;
    auto msg = NewEngineEventMsg(id, unistring());
    msg->fConnectionID = connection != nullptr ? connection->GetConnectionID() : 0;
    msg->fSessionID = sessionID;
    Post(std::move(msg));
}

void DBEventSender::Send(uint32_t id, const DBAuthenticationInfo& info, const unistring& text,
                         const UniversalPath& path, uint32_t p1, uint32_t p2, uint32_t p3)
{
    if (!HasEventQueue()) return;
    auto msg = NewEngineEventMsg(id, info.GetAccountName());
    SetPath(*msg, path);
    msg->fTexts[0] = text;
    msg->fTexts[1] = info.GetPrivilegeExtension();
    msg->fNumbers[0] = p1;
    msg->fNumbers[1] = p2;
    msg->fNumbers[2] = p3;
    Post(std::move(msg));
}

void DBEventSender::Send(uint32_t id, const unistring& textA, const unistring& textB, const UniversalPath& path,
                         uint32_t p1, uint32_t p2, uint32_t p3)
{
    if (!HasEventQueue()) return;
    auto msg = NewEngineEventMsg(id, unistring());
    SetPath(*msg, path);
    msg->fTexts[0] = textB;
    msg->fTexts[1] = textA;
    msg->fNumbers[0] = p1;
    msg->fNumbers[1] = p2;
    msg->fNumbers[2] = p3;
    Post(std::move(msg));
}

namespace {

std::unique_ptr<EngineEventMsg> FileUserMessage(uint32_t id, const DBAuthenticationInfo& info,
                                                const DBFileUser& fileUser)
{
    auto msg = DBEventSender::NewEngineEventMsg(id, info.GetAccountName());
    if (const DBSession* session = fileUser.GetSession()) {
        msg->fSessionID = session->GetSessionID();
        msg->fTexts[0] = session->GetSessionName();
    }
    if (const DBFile* file = fileUser.GetFile()) {
        msg->fFileNumber = static_cast<uint32_t>(file->GetFileNumber());
        SetPath(*msg, file->GetPath());
    }
    msg->fTexts[1] = info.GetPrivilegeExtension();
    return msg;
}

} // namespace

void DBEventSender::Send(uint32_t id, const DBAuthenticationInfo& info, const DBFileUser& fileUser)
{
    if (!HasEventQueue()) return;
    auto msg = FileUserMessage(id, info, fileUser);
    if (id == kEventOpenedWithPrivilegeSet) msg->fTexts[2] = fileUser.GetPrivilegeSetNameNonLocalized();
    Post(std::move(msg));
}

void DBEventSender::Send(uint32_t id, const DBAuthenticationInfo& info, const DBFileUser& fileUser,
                         const unistring& privilegeSet)
{
    if (!HasEventQueue()) return;
    auto msg = FileUserMessage(id, info, fileUser);
    msg->fTexts[2] = privilegeSet;
    Post(std::move(msg));
}

} // namespace Vireo
