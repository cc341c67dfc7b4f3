// Msg and MsgQ: numbered messages and the first-in-first-out queue through which threads talk to
// each other. Every Thread owns one queue, held through a shared pointer so that it lives as long
// as anyone holds it; timers refer to queues weakly and never post to a dead one.
//
// Thread-safety: any thread may post to any queue and several threads may take from one. The
// semaphore's count always equals the number of queued messages. A Msg belongs to one thread at a
// time: its poster until posted, the queue while queued, its taker afterwards.
#pragma once

#include <cstdint>

#include "Vireo/Support/Mutex.h"

namespace Vireo {

// Asks the receiving thread to stop once its queue is drained.
constexpr int32_t kMsgStop = 100;
// Debug-log text: an 8-bit stream and a UTF-16 stream.
constexpr int32_t kMsgDebugStream = 601;
constexpr int32_t kMsgDebugUniStream = 602;

class Msg {
public:
    explicit Msg(int32_t code) noexcept : fCode(code) {}
    virtual ~Msg() = default;
    Msg(const Msg&) = delete;
    Msg& operator=(const Msg&) = delete;

    int32_t GetMsgCode() const { return fCode; }

private:
    friend class MsgQ;
    int32_t fCode;
    Msg* fNext = nullptr;
};

class MsgQ {
public:
    MsgQ() noexcept = default;
    // Drops the timers aimed at this queue, then deletes every message still queued.
    virtual ~MsgQ();
    MsgQ(const MsgQ&) = delete;
    MsgQ& operator=(const MsgQ&) = delete;

    // Ownership passes to the queue; a null message is ignored.
    void PostMsg(Msg* msg);
    void PostNewMsg(int32_t code);
    // Blocks until a message is queued and returns the oldest; the caller owns it. The wait is
    // charged to the calling thread.
    Msg* GetMsg();
    // Like GetMsg but gives up after ms milliseconds, returning null.
    Msg* GetMsgTimed(uint32_t ms);
    // The oldest message, or null at once when the queue is empty.
    Msg* TryGetMsg();
    // True when at least one message is queued; takes nothing.
    bool PeekMsg() const;

private:
    Msg* TakeHead();

    Semaphore fCount{0};
    mutable Mutex fLock;
    Msg* fHead = nullptr;
    Msg* fTail = nullptr;
};

} // namespace Vireo
