// Guest calls through the in-process loopback into the host's dispatch: the request and reply
// bytes of a registered call, the guest identity a handler sees, the opcode registry, every way a
// call can fail to be performed, and the thread context a dispatch leaves behind.
#include "Vireo/DBEngine/Remote/RCLoopbackConnection.h"
#include "Vireo/DBEngine/Remote/RCNetworkStack.h"
#include "Vireo/DBEngine/Remote/RCTransaction.h"
#include "Vireo/DBEngine/Remote/RemoteTaskHandler.h"
#include "Vireo/DBEngine/Remote/SpoofUser.h"
#include "Vireo/Support/Debug.h"
#include "Vireo/Support/Task.h"
#include "Vireo/Support/Thread.h"
#include "Vireo/Support/Unicode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Vireo;

namespace {

using Bytes = std::vector<uint8_t>;

unistring U(const char* text) { return unistring(text, Unicode::kEncoding_UTF8); }

CRC MakeKey(uint8_t first)
{
    CRC key;
    for (int i = 0; i < 16; ++i) key.GetBytes()[i] = static_cast<uint8_t>(first + i);
    return key;
}

// What the last host-side Perform saw.
struct Seen
{
    Bytes request;
    uint32_t guestSession = 0;
    RCConnection* guestConnection = nullptr;
    bool remoteTaskHandler = false;
    int32_t sessionCalls = 0;
    size_t underWay = 0;
    int32_t taskKind = -7;
    int16_t percent = -7;
};
thread_local Seen tl_seen;

// Host side of a test call: pops x (32-bit), y (16-bit) and a name; answers x + y, the name with
// "!", and the session and connection the performing thread stands for.
class AddTransaction : public RCTransaction
{
public:
    static constexpr int8_t kOpcode = 110;
    using RCTransaction::RCTransaction;

    void Perform() override
    {
        tl_seen.request.assign(GetBuffer(), GetBuffer() + ContentAvailable());
        const SpoofUser* guest = SpoofUser::CurrentGuest();
        tl_seen.guestSession = guest != nullptr ? guest->GetSessionID() : 0;
        tl_seen.guestConnection = guest != nullptr ? guest->GetConnection() : nullptr;
        tl_seen.remoteTaskHandler = dynamic_cast<RemoteTaskHandler*>(Thread::CurrentThread()->GetTaskHandler()) != nullptr;
        tl_seen.sessionCalls = GetConnection()->GetTransactionCount(GetSessionID());
        tl_seen.underWay = GetConnection()->CountTransactionsUnderWay();

        unistring name;
        uint16_t y = 0;
        uint32_t x = 0;
        Pop(name);
        Pop(y);
        Pop(x);
        if (PopFailed()) return;
        ResetPerformPush();
        Push(uint32_t(x + y));
        Push(name + u"!");
        Push(tl_seen.guestSession);
        Push(tl_seen.guestConnection != nullptr ? tl_seen.guestConnection->GetConnectionID() : 0u);
    }
};

// The guest side of the same call.
Error CallAdd(RCConnection& connection, uint32_t session, uint32_t x, uint16_t y, const unistring& name,
              uint32_t& sum, unistring& greeting, Bytes* request = nullptr, Bytes* reply = nullptr)
{
    AddTransaction t(&connection, AddTransaction::kOpcode, 128, 5, session, 7, 10);
    t.ResetCallPush();
    t.Push(x);
    t.Push(y);
    t.Push(name);
    if (request != nullptr) request->assign(t.GetBuffer(), t.GetBuffer() + t.ContentAvailable());
    if (Error err = t.Send()) return err;
    if (reply != nullptr) reply->assign(t.GetBuffer(), t.GetBuffer() + t.ContentAvailable());
    uint32_t connectionID = 0, seenSession = 0;
    t.Pop(connectionID);
    t.Pop(seenSession);
    t.Pop(greeting);
    t.Pop(sum);
    return t.PopError();
}

// A call whose host side does what its one argument byte says.
class ScriptedTransaction : public RCTransaction
{
public:
    enum Mode : uint8_t { kAnswer, kThrow, kPopTooMuch, kOverflowReply, kNoReply, kProgress, kProgressKindZero };
    static constexpr int8_t kOpcode = 111;
    using RCTransaction::RCTransaction;

    void Perform() override
    {
        tl_seen.sessionCalls = GetConnection()->GetTransactionCount(GetSessionID());
        tl_seen.underWay = GetConnection()->CountTransactionsUnderWay();
        uint8_t mode = 0;
        Pop(mode);
        switch (mode) {
            case kThrow:
                ResetPerformPush();
                Push(uint32_t(1));
                throw std::runtime_error("host failure");
            case kPopTooMuch: {
                uint64_t more = 0;
                Pop(more);
                ResetPerformPush();
                Push(uint32_t(0)); // zeros would read as success
                return;
            }
            case kOverflowReply: {
                ResetPerformPush();
                const Bytes big(GetCapacity() + 1, 0);
                Push(big.data(), static_cast<uint32_t>(big.size()));
                return;
            }
            case kNoReply:
                ResetPerformPush();
                return;
            case kProgress:
            case kProgressKindZero: {
                Task task(mode == kProgress ? 5 : 0, Task::kMode_Cancellable, 0, 200);
                task.Begin();
                task.Continue(100);
                tl_seen.taskKind = GetTaskKind();
                tl_seen.percent = GetPercentDone();
                task.End();
                ResetPerformPush();
                return;
            }
            default:
                ResetPerformPush();
                Push(uint32_t(0xC0FFEE));
        }
    }
};

// Runs before the caller has a session on the host.
class SessionlessTransaction : public ScriptedTransaction
{
public:
    static constexpr int8_t kOpcode = 112;
    using ScriptedTransaction::ScriptedTransaction;
    bool ValidTransaction() const override { return true; }
};

std::atomic<int> sFireAndForgetRuns{0};

class FireAndForgetTransaction : public RCTransaction
{
public:
    static constexpr int8_t kOpcode = -100;
    using RCTransaction::RCTransaction;
    void Perform() override
    {
        ++sFireAndForgetRuns;
        ResetPerformPush();
        Push(uint32_t(1));
    }
};

RCTransaction* DecliningCreation(RCConnection*, uint32_t, uint8_t*, uint32_t) { return nullptr; }

constexpr int8_t kNameOnlyOpcode = 113;
constexpr int8_t kDecliningOpcode = 114;
constexpr int8_t kUnknownOpcode = 115;

class RCLoopback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RCNetworkStack::RegisterTransactionClass(AddTransaction::kOpcode, &RCTransaction::CreationFunction<AddTransaction>,
                                                 "Test Add");
        RCNetworkStack::RegisterTransactionClass(ScriptedTransaction::kOpcode,
                                                 &RCTransaction::CreationFunction<ScriptedTransaction>, "Test Script");
        RCNetworkStack::RegisterTransactionClass(SessionlessTransaction::kOpcode,
                                                 &RCTransaction::CreationFunction<SessionlessTransaction>,
                                                 "Test Sessionless");
        RCNetworkStack::RegisterTransactionClass(FireAndForgetTransaction::kOpcode,
                                                 &RCTransaction::CreationFunction<FireAndForgetTransaction>,
                                                 "Test Push");
        RCNetworkStack::RegisterTransactionNameOnly(kNameOnlyOpcode, "Test Name Only");
        RCNetworkStack::RegisterTransactionClass(kDecliningOpcode, &DecliningCreation, "Test Declining");
    }
    void TearDown() override
    {
        for (int8_t op : {AddTransaction::kOpcode, ScriptedTransaction::kOpcode, SessionlessTransaction::kOpcode,
                          FireAndForgetTransaction::kOpcode, kNameOnlyOpcode, kDecliningOpcode})
            RCNetworkStack::UnregisterTransaction(op);
    }

    RCLoopbackConnection fLink{7, MakeKey(0x30), "host.example", "guest.example"};
};

} // namespace

TEST_F(RCLoopback, RequestAndReplyBytesOfARegisteredCall)
{
    uint32_t sum = 0;
    unistring greeting;
    Bytes request, reply;
    ASSERT_EQ(CallAdd(fLink, 0x42, 0x01020304, 0x0506, U("abc"), sum, greeting, &request, &reply), Error());

    const Bytes expectedRequest = {
        0x6E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, // opcode 110, 0, transaction id 5
        0x00, 0x00, 0x00, 0x42, 0x00, 0x00, 0x00, 0x07, // session 0x42, host file 7
        0x00, 0x00, 0x00, 0x0A,                         // idle 10 s
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06,             // x, y
        0xC4, 0xC7, 0xC6, 0x00, 0x00, 0x00, 0x03};      // "abc", count 3
    EXPECT_EQ(request, expectedRequest);
    // The host received exactly these bytes.
    EXPECT_EQ(tl_seen.request, expectedRequest);

    const Bytes expectedReply = {
        0x01, 0x02, 0x08, 0x0A,                               // x + y
        0xC4, 0xC7, 0xC6, 0x21 ^ 0xA5, 0x00, 0x00, 0x00, 0x04, // "abc!", count 4
        0x00, 0x00, 0x00, 0x42,                               // the session the host stood for
        0x00, 0x00, 0x00, 0x07};                              // the connection it came over
    EXPECT_EQ(reply, expectedReply);
    EXPECT_EQ(sum, 0x0102080Au);
    EXPECT_EQ(greeting, U("abc!"));
    EXPECT_EQ(fLink.GetLastDispatchResult(), RCNetworkStack::kPerformed);
}

TEST_F(RCLoopback, HandlerSeesTheGuestOfTheConnectionTheCallCameOver)
{
    RCLoopbackConnection other(8, MakeKey(0x31));
    uint32_t sum = 0;
    unistring greeting;
    ASSERT_EQ(CallAdd(fLink, 3, 1, 1, U("x"), sum, greeting), Error());
    EXPECT_EQ(tl_seen.guestConnection, &fLink.GetHostEnd());
    EXPECT_EQ(tl_seen.guestSession, 3u);
    EXPECT_TRUE(tl_seen.remoteTaskHandler);
    EXPECT_EQ(tl_seen.sessionCalls, 1);

    // The same session id over another link is another guest: the connection comes from the
    // transport, and no request byte names it.
    ASSERT_EQ(CallAdd(other, 3, 1, 1, U("x"), sum, greeting), Error());
    EXPECT_EQ(tl_seen.guestConnection, &other.GetHostEnd());
    EXPECT_EQ(fLink.GetHostEnd().GetTransactionCount(3), 0);
}

TEST_F(RCLoopback, DispatchRestoresTheCallingThreadsContext)
{
    RCConnection mine(99, MakeKey(0), "self");
    SpoofUser* record = SpoofUser::Current();
    record->Set(5, &mine);
    TaskHandler ownHandler;
    Thread* thread = Thread::CurrentThread();
    thread->SetTaskHandler(&ownHandler);
    int32_t ownCounter = 0;
    thread->SetWaitCounter(&ownCounter);
    fLink.GetHostEnd().SetGatherStatistics(true);

    uint32_t sum = 0;
    unistring greeting;
    ASSERT_EQ(CallAdd(fLink, 3, 1, 1, U("x"), sum, greeting), Error());
    EXPECT_EQ(tl_seen.guestSession, 3u);

    EXPECT_EQ(record->GetSessionID(), 5u);
    EXPECT_EQ(record->GetConnection(), &mine);
    EXPECT_EQ(thread->GetTaskHandler(), &ownHandler);
    EXPECT_EQ(thread->GetWaitCounter(), &ownCounter);
    record->Clear();
    thread->SetTaskHandler(nullptr);
    thread->SetWaitCounter(nullptr);
}

// Every way a call can go unperformed, and the two that succeed, through the loopback.
TEST_F(RCLoopback, CallsThatWereNotPerformedAreErrors)
{
    using R = RCNetworkStack::DispatchResult;
    struct Case
    {
        const char* name;
        int8_t opcode;
        uint32_t session;
        uint8_t mode;
        int error;
        R result;
    };
    const int failed = RCTransaction::kErrorRemoteCallFailed;
    const Case cases[] = {
        {"answered", ScriptedTransaction::kOpcode, 1, ScriptedTransaction::kAnswer, 0, R::kPerformed},
        {"unknown opcode", kUnknownOpcode, 1, 0, failed, R::kUnknownOpcode},
        {"opcode with a name only", kNameOnlyOpcode, 1, 0, failed, R::kUnknownOpcode},
        {"creation declined", kDecliningOpcode, 1, 0, failed, R::kDeclined},
        {"no session", ScriptedTransaction::kOpcode, 0, ScriptedTransaction::kAnswer, failed, R::kInvalidTransaction},
        {"no session where the class allows it", SessionlessTransaction::kOpcode, 0, ScriptedTransaction::kAnswer, 0,
         R::kPerformed},
        {"perform threw", ScriptedTransaction::kOpcode, 1, ScriptedTransaction::kThrow, failed, R::kPerformFailed},
        {"request shorter than its pops", ScriptedTransaction::kOpcode, 1, ScriptedTransaction::kPopTooMuch, failed,
         R::kRequestTruncated},
        {"reply larger than the capacity", ScriptedTransaction::kOpcode, 1, ScriptedTransaction::kOverflowReply,
         failed, R::kReplyOverflow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransaction t(&fLink, c.opcode, 64, 1, c.session, 0, 0);
        t.ResetCallPush();
        t.Push(c.mode);
        EXPECT_EQ(t.Send(), Error(c.error));
        EXPECT_EQ(fLink.GetLastDispatchResult(), c.result);
        if (c.error == 0) {
            uint32_t answer = 0;
            t.Pop(answer);
            EXPECT_EQ(answer, 0xC0FFEEu);
            EXPECT_EQ(t.PopError(), Error());
        }
        // Counts of calls under way come back to where they were, however the call ended.
        EXPECT_EQ(fLink.GetHostEnd().GetTransactionCount(c.session), 0);
        EXPECT_EQ(fLink.GetHostEnd().CountTransactionsUnderWay(), 0u);
    }
}

TEST_F(RCLoopback, AMissingReplyIsAnErrorWhenPopped)
{
    ScriptedTransaction t(&fLink, ScriptedTransaction::kOpcode, 64, 1, 1, 0, 0);
    t.ResetCallPush();
    t.Push(uint8_t(ScriptedTransaction::kNoReply));
    ASSERT_EQ(t.Send(), Error());
    EXPECT_EQ(t.ContentAvailable(), 0u);
    uint32_t status = 0xFFFFFFFF;
    t.Pop(status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(t.PopError(), RCTransaction::kErrorRemoteCallFailed);
}

TEST_F(RCLoopback, SendRefusesWhatCannotGo)
{
    // A request that overflowed its buffer.
    ScriptedTransaction overflowed(&fLink, ScriptedTransaction::kOpcode, 21, 1, 1, 0, 0);
    overflowed.ResetCallPush();
    overflowed.Push(uint16_t(1));
    EXPECT_EQ(overflowed.Send(), RCTransaction::kErrorRemoteCallFailed);

    // A request without its header.
    ScriptedTransaction headless(&fLink, ScriptedTransaction::kOpcode, 64, 1, 1, 0, 0);
    EXPECT_EQ(headless.Send(), RCTransaction::kErrorRemoteCallFailed);

    // A capacity no host allocates.
    ScriptedTransaction huge(&fLink, ScriptedTransaction::kOpcode, RCTransaction::kMaxCapacity + 1, 1, 1, 0, 0);
    huge.ResetCallPush();
    EXPECT_EQ(huge.Send(), RCTransaction::kErrorRemoteCallFailed);

    // No connection, and a link that is gone.
    ScriptedTransaction nowhere(nullptr, ScriptedTransaction::kOpcode, 64, 1, 1, 0, 0);
    nowhere.ResetCallPush();
    EXPECT_EQ(nowhere.Send(), RCConnection::kErrorConnectionLost);
    fLink.Disconnect();
    ScriptedTransaction late(&fLink, ScriptedTransaction::kOpcode, 64, 1, 1, 0, 0);
    late.ResetCallPush();
    late.Push(uint8_t(ScriptedTransaction::kAnswer));
    EXPECT_EQ(late.Send(), RCConnection::kErrorConnectionLost);
}

TEST_F(RCLoopback, NegativeOpcodesAreSentWithoutWaitingForAReply)
{
    const int before = sFireAndForgetRuns.load();
    FireAndForgetTransaction t(&fLink, FireAndForgetTransaction::kOpcode, 64, 1, 1, 0, 0);
    t.ResetCallPush();
    t.Push(uint32_t(77));
    EXPECT_EQ(t.Send(), Error());
    EXPECT_EQ(sFireAndForgetRuns.load(), before + 1);
    // No reply was read into the buffer: it still holds the request.
    EXPECT_EQ(t.ContentAvailable(), 24u);
}

TEST_F(RCLoopback, HostTaskProgressIsNotedForTheStatistics)
{
    for (uint8_t mode : {ScriptedTransaction::kProgress, ScriptedTransaction::kProgressKindZero}) {
        ScriptedTransaction t(&fLink, ScriptedTransaction::kOpcode, 64, 1, 1, 0, 0);
        t.ResetCallPush();
        t.Push(mode);
        ASSERT_EQ(t.Send(), Error());
        if (mode == ScriptedTransaction::kProgress) {
            EXPECT_EQ(tl_seen.taskKind, 5);
            EXPECT_EQ(tl_seen.percent, 50);
        } else {
            EXPECT_EQ(tl_seen.taskKind, 0);
            EXPECT_EQ(tl_seen.percent, -1);
        }
    }
}

TEST(RCRemoteTaskHandler, CancelsOnceTheGuestIsGone)
{
    RCLoopbackConnection link(1, MakeKey(0));
    ScriptedTransaction t(&link.GetHostEnd(), ScriptedTransaction::kOpcode, 64, 1, 1, 0, 0);
    RemoteTaskHandler handler(t);
    Task task(3, Task::kMode_Cancellable, 0, 10, &handler);
    task.Begin();
    EXPECT_TRUE(task.Continue(1));
    link.Disconnect();
    EXPECT_FALSE(task.Continue(2));
    task.End();
}

TEST_F(RCLoopback, StatisticsTrackTheCallOnlyWhenAsked)
{
    const bool remoteCallsWasOn = gDebugger.HasBit(RCNetworkStack::kDebugRemoteCalls);
    gDebugger.SetBit(RCNetworkStack::kDebugRemoteCalls, false);
    const int32_t calls = RCNetworkStack::GetCallCount();
    uint32_t sum = 0;
    unistring greeting;

    ASSERT_EQ(CallAdd(fLink, 3, 1, 1, U("x"), sum, greeting), Error());
    EXPECT_EQ(tl_seen.underWay, 0u);
    EXPECT_EQ(RCNetworkStack::GetCallCount(), calls);

    fLink.GetHostEnd().SetGatherStatistics(true);
    ASSERT_EQ(CallAdd(fLink, 3, 1, 1, U("x"), sum, greeting), Error());
    EXPECT_EQ(tl_seen.underWay, 1u);
    EXPECT_EQ(fLink.GetHostEnd().CountTransactionsUnderWay(), 0u);
    EXPECT_EQ(RCNetworkStack::GetCallCount(), calls);

    fLink.GetHostEnd().SetGatherStatistics(false);
    gDebugger.SetBit(RCNetworkStack::kDebugRemoteCalls, true);
    ASSERT_EQ(CallAdd(fLink, 3, 1, 1, U("x"), sum, greeting), Error());
    EXPECT_EQ(tl_seen.underWay, 1u);
    EXPECT_EQ(RCNetworkStack::GetCallCount(), calls + 1);
    gDebugger.SetBit(RCNetworkStack::kDebugRemoteCalls, remoteCallsWasOn);
}

TEST(RCNetworkStackRegistry, OpcodesAreSignedBytes)
{
    const int unsignedForm = 192;
    RCNetworkStack::RegisterTransactionClass(static_cast<int8_t>(unsignedForm),
                                             &RCTransaction::CreationFunction<ScriptedTransaction>, "first");
    RCNetworkStack::RegisterTransactionClass(-64, &RCTransaction::CreationFunction<SessionlessTransaction>, "second");
    EXPECT_EQ(RCNetworkStack::GetTransactionName(-64), "second");
    EXPECT_TRUE(RCNetworkStack::HasTransactionClass(-64));

    // The later registration is the one dispatched: it accepts a request without a session.
    RCLoopbackConnection link(2, MakeKey(0));
    uint8_t request[64] = {0xC0};
    request[20] = ScriptedTransaction::kAnswer;
    RCNetworkStack::DispatchResult result = RCNetworkStack::kBadBuffer;
    EXPECT_EQ(RCNetworkStack::DispatchTransaction(&link.GetHostEnd(), 64, request, 21, &result), 4u);
    EXPECT_EQ(result, RCNetworkStack::kPerformed);

    RCNetworkStack::RegisterTransactionNameOnly(-64, "renamed");
    EXPECT_EQ(RCNetworkStack::GetTransactionName(-64), "renamed");
    EXPECT_TRUE(RCNetworkStack::HasTransactionClass(-64));
    RCNetworkStack::UnregisterTransaction(-64);
    EXPECT_FALSE(RCNetworkStack::HasTransactionClass(-64));
    EXPECT_EQ(RCNetworkStack::GetTransactionName(-64), "");
}

TEST(RCNetworkStackRegistry, BuffersOutOfBoundsAreNeverDispatched)
{
    RCNetworkStack::RegisterTransactionClass(116, &RCTransaction::CreationFunction<SessionlessTransaction>, "Bounds");
    RCLoopbackConnection link(2, MakeKey(0));
    struct Case
    {
        const char* name;
        uint32_t capacity;
        uint32_t length;
        bool nullBuffer;
    };
    const Case cases[] = {
        {"shorter than a header", 64, 19, false},
        {"empty", 64, 0, false},
        {"length beyond the capacity", 30, 31, false},
        {"capacity beyond the largest call", RCTransaction::kMaxCapacity + 1, 21, false},
        {"no buffer", 64, 21, true},
    };
    std::vector<uint8_t> buffer(64, 0);
    buffer[0] = 116;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RCNetworkStack::DispatchResult result = RCNetworkStack::kPerformed;
        EXPECT_EQ(RCNetworkStack::DispatchTransaction(&link.GetHostEnd(), c.capacity,
                                                      c.nullBuffer ? nullptr : buffer.data(), c.length, &result),
                  0u);
        EXPECT_EQ(result, RCNetworkStack::kBadBuffer);
    }
    RCNetworkStack::UnregisterTransaction(116);
}

// Many guests' threads calling at once over one link: each gets its own answer, and the counts
// of calls under way come back to zero.
class ThreadRemoteLoopback : public RCLoopback
{
};

TEST_F(ThreadRemoteLoopback, CallsRunConcurrently)
{
    constexpr int kThreads = 8;
    constexpr int kCalls = 200;
    fLink.GetHostEnd().SetGatherStatistics(true);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) {
        threads.emplace_back([&, n] {
            for (int i = 0; i < kCalls; ++i) {
                uint32_t sum = 0;
                unistring greeting;
                const unistring name = U("t") + unistring(std::to_string(n), Unicode::kEncoding_UTF8);
                Error err = CallAdd(fLink, uint32_t(n + 1), uint32_t(i * 1000), uint16_t(n), name, sum, greeting);
                if (err || sum != uint32_t(i * 1000 + n) || greeting != name + u"!" ||
                    tl_seen.guestSession != uint32_t(n + 1))
                    ++wrong;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(fLink.GetHostEnd().CountTransactionsUnderWay(), 0u);
    for (int n = 0; n < kThreads; ++n) EXPECT_EQ(fLink.GetHostEnd().GetTransactionCount(uint32_t(n + 1)), 0);
    EXPECT_EQ(fLink.GetReferenceCount(), 0);
}
