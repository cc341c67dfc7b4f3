#include "Vireo/Support/MsgQ.h"

#include "Vireo/Support/Timer.h"

namespace Vireo {

MsgQ::~MsgQ()
{
    // Our weak pointers have already expired, so the timers aimed here are found and dropped.
    Timer::CancelTimers();
    Msg* msg = fHead;
    while (msg != nullptr) {
        Msg* next = msg->fNext;
        delete msg;
        msg = next;
    }
    fHead = fTail = nullptr;
}

void MsgQ::PostMsg(Msg* msg)
{
    if (msg == nullptr)
        return;
    msg->fNext = nullptr;
    fLock.Grab();
    if (fTail != nullptr)
        fTail->fNext = msg;
    else
        fHead = msg;
    fTail = msg;
    fLock.Release();
    fCount.V();
}

void MsgQ::PostNewMsg(int32_t code) { PostMsg(new Msg(code)); }

Msg* MsgQ::TakeHead()
{
    fLock.Grab();
    Msg* msg = fHead;
    if (msg != nullptr) {
        fHead = msg->fNext;
        if (fHead == nullptr)
            fTail = nullptr;
        msg->fNext = nullptr;
    }
    fLock.Release();
    return msg;
}

Msg* MsgQ::GetMsg()
{
    fCount.P(nullptr);
    return TakeHead();
}

Msg* MsgQ::GetMsgTimed(uint32_t ms)
{
    if (!fCount.TimedP(ms, nullptr))
        return nullptr;
    return TakeHead();
}

Msg* MsgQ::TryGetMsg()
{
    if (!fCount.TryP())
        return nullptr;
    return TakeHead();
}

bool MsgQ::PeekMsg() const
{
    fLock.Grab();
    const bool any = fHead != nullptr;
    fLock.Release();
    return any;
}

} // namespace Vireo
