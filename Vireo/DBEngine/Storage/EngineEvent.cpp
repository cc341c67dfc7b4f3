// Engine events posted to the queue registered with the storage engine.
#include "Vireo/DBEngine/Storage/EngineEvent.h"

#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"

namespace Vireo {

EngineEventMsg::EngineEventMsg(uint32_t code, const unistring& accountName)
    : Msg(static_cast<int32_t>(code)), fAccountName(accountName)
{
}

namespace {

std::shared_ptr<MsgQ> EventQueue()
{
    HBEngine* engine = HBEngine::sEngine;
    return engine != nullptr ? engine->GetEventQueue() : nullptr;
}

} // namespace

void EngineEventSender::Send(uint32_t code, HBFile* file, uint32_t a, uint32_t b, uint32_t c)
{
    std::shared_ptr<MsgQ> queue = EventQueue();
    if (!queue) return;
    auto* msg = new EngineEventMsg(code, unistring());
    if (file != nullptr) {
        const UniversalPath& path = file->GetPath();
        msg->fFileName = path.GetBasename();
        msg->fFileNumber = static_cast<uint32_t>(file->GetFileNumber());
        msg->fPath[0] = path.GetType();
        msg->fPath[1] = path.GetDirectory();
        msg->fPath[2] = path.GetName();
    }
    msg->fNumbers[0] = a;
    msg->fNumbers[1] = b;
    msg->fNumbers[2] = c;
    queue->PostMsg(msg);
}

void EngineEventSender::Send(uint32_t code, uint32_t value)
{
    std::shared_ptr<MsgQ> queue = EventQueue();
    if (!queue) return;
    auto* msg = new EngineEventMsg(code, unistring());
    msg->fValue = value;
    queue->PostMsg(msg);
}

} // namespace Vireo
