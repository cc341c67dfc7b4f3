// A session's notifications: delivery to sessions of the process, filing into the three queues,
// record notifications bypassing them, the rules for messages from a host, rounds over a queue
// (kept messages, close requests ending a round, dropped messages) and queues filled from several
// threads while they are processed.
#include "Vireo/DBEngine/Controller/DBEngineController.h"
#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"
#include "Vireo/DBEngine/Remote/RCLoopbackConnection.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Session/DBMesg.h"
#include "Vireo/DBEngine/Session/DBMesgHooks.h"
#include "Vireo/DBEngine/Session/DBMesgList.h"
#include "Vireo/DBEngine/Session/DBNotifications.h"
#include "Vireo/DBEngine/Session/DBNotifyPkg.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/DBEngine/Storage/HBKey.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Vireo;
using Vireo::CoreTest::CoreFixtureTest;

namespace {

// A session; every session has its mailbox.
class MesgSession : public DBSession
{
public:
    MesgSession() : DBSession(DBAuthenticationInfo()) {}
    DBNotifications& Notifications() { return *GetNotifications(); }
};

HBKey<> Path(std::initializer_list<const HBAbstractKey*> parts)
{
    HBKey<> key;
    for (const HBAbstractKey* part : parts) key.Append(*part);
    return key;
}

HBKey<> Sub(std::initializer_list<uint8_t> content)
{
    HBKey<> key;
    const std::vector<uint8_t> bytes(content);
    key.Append(bytes.data(), static_cast<int>(bytes.size()));
    return key;
}

HBKey<> TableKey(uint64_t n)
{
    HBKey<> key;
    key.SetSerialKeyValue(kFirstTableKey + n);
    return key;
}

std::unique_ptr<DBMesg> Make(uint32_t code, int32_t fileID, const HBAbstractKey& key, uint32_t to,
                             uint32_t capacity = DBMesg::kSmallCapacity)
{
    auto mesg = std::make_unique<DBMesg>(capacity);
    mesg->SetCode(code);
    mesg->Push(fileID);
    mesg->Push(key);
    mesg->GetDestination().Set(to, nullptr);
    return mesg;
}

std::unique_ptr<DBMesg> MakeClose(uint32_t code, int32_t fileID, uint32_t to, const unistring& text)
{
    auto mesg = std::make_unique<DBMesg>(DBMesg::kLargeCapacity);
    mesg->SetCode(code);
    mesg->Push(fileID);
    DBNotifyPkg(u"host user", text, 9).PushInto(*mesg);
    mesg->GetDestination().Set(to, nullptr);
    return mesg;
}

// Waits until the notification thread has delivered what was forwarded so far (it delivers in
// order).
void DrainNotifyThread()
{
    DBEngineController* controller = DBEngineController::sEngineController;
    if (controller == nullptr) return;
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    controller->ForwardMesg([done]() { done->set_value(); });
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

int32_t FileIDOf(const DBFileUser& user)
{
    return user.GetFile() != nullptr ? user.GetFile()->GetFileNumber() : 0;
}

// Records what the handlers asked the neighbours to do.
class RecordingHooks : public DBMesgHooks
{
public:
    RecordingHooks() { fPrevious = Install(this); }
    ~RecordingHooks() override { Install(fPrevious); }

    void MesgSent(const DBMesg& mesg) override
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (mesg.GetSource().GetConnection() != nullptr) ++fArrivedFromHosts;
    }
    bool AddRecordNotification(DBSession&, DBFileUser&, const HBAbstractKey& key, uint32_t code) override
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fRecords.push_back({code, HBKey<>(key)});
        return true;
    }
    void NotifyCloseRequest(DBFileUser&, uint32_t code, const DBNotifyPkg& package, const DBMesgAddr&) override
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fCloses.push_back({code, package});
    }
    void NotifyDisconnect(DBFileUser&, uint32_t code, const DBNotifyPkg& package) override
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fCloses.push_back({code, package});
    }
    bool NotifyCatalogChange(DBFileUser&, const HBAbstractKey& key, bool) override
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fCatalog.push_back(HBKey<>(key));
        return fCatalogResult ? fCatalogResult(key) : true;
    }
    bool NotifyDataChange(DBFileUser&, const HBAbstractKey& table, const HBAbstractKey&, const HBAbstractKey&) override
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fDataChanges.push_back(HBKey<>(table));
        return false; // no proxy
    }
    void DocumentPrefsChanged(DBFileUser&) override
    {
        std::lock_guard<std::mutex> lock(fMutex);
        ++fPrefs;
    }

    std::mutex fMutex;
    std::function<bool(const HBAbstractKey&)> fCatalogResult;
    std::vector<std::pair<uint32_t, HBKey<>>> fRecords;
    std::vector<std::pair<uint32_t, DBNotifyPkg>> fCloses;
    std::vector<HBKey<>> fCatalog;
    std::vector<HBKey<>> fDataChanges;
    int fPrefs = 0;
    int fArrivedFromHosts = 0;

private:
    DBMesgHooks* fPrevious = nullptr;
};

std::vector<uint32_t> Codes(DBMesgList& list)
{
    std::vector<uint32_t> codes;
    std::vector<DBMesg*> taken;
    while (DBMesg* m = list.GetMessage()) {
        codes.push_back(m->GetCode());
        taken.push_back(m);
    }
    for (DBMesg* m : taken) list.AddMessage(m);
    return codes;
}

class DBNotificationsTest : public CoreFixtureTest
{
};

class ThreadNotificationsTest : public CoreFixtureTest
{
};

TEST_F(DBNotificationsTest, LocalMessagesAreFiledByKind)
{
    RecordingHooks hooks;
    MesgSession session;
    auto user = fCore.CreateAndOpen(session, "Routing");
    ASSERT_NE(user, nullptr);
    const int32_t fileID = FileIDOf(*user);
    DBNotifications& notes = session.Notifications();
    EXPECT_EQ(notes.GetAddress().GetSessionID(), session.GetSessionID());

    const HBKey<> layout = Path({&KLayoutDefs, &KItems});
    const HBKey<> privileges = Path({&KPrivileges});
    DBNotifications::SendMesg(*Make(2, fileID, layout, session.GetSessionID()), false);
    DBNotifications::SendMesg(*Make(2, fileID, privileges, session.GetSessionID()), false);
    DBNotifications::SendMesg(*Make(0x1006, fileID, layout, session.GetSessionID()), false);
    DBNotifications::SendMesg(*MakeClose(64, fileID, session.GetSessionID(), u"bye"), false);
    // No such session: dropped.
    DBNotifications::SendMesg(*Make(2, fileID, layout, session.GetSessionID() + 1000), false);

    EXPECT_EQ(Codes(notes.GetQueue(DBNotifications::kCatalog)), (std::vector<uint32_t>{2}));
    EXPECT_EQ(Codes(notes.GetQueue(DBNotifications::kGeneral)), (std::vector<uint32_t>{2, 0x1006}));
    EXPECT_EQ(Codes(notes.GetQueue(DBNotifications::kCloseRequest)), (std::vector<uint32_t>{64}));

    // The session's message step works the close requests off.
    notes.ProcessNotifications(DBNotifications::kCloseRequestQueue, false);
    EXPECT_FALSE(notes.GetQueue(DBNotifications::kCloseRequest).HasMessages());
    ASSERT_EQ(hooks.fCloses.size(), 1u);
    EXPECT_EQ(hooks.fCloses[0].second.GetMessage(), unistring(u"bye"));
    EXPECT_EQ(notes.GetQueue(DBNotifications::kGeneral).CountMessages(), 2u);

    // Record notifications bypass the queues, reaching the table's notifications with the key.
    HBKey<> table = TableKey(1), record = Sub({0x81, 7});
    const HBKey<> recordKey = Path({&table, &KItems, &record});
    DBNotifications::SendMesg(*Make(0x201, fileID, recordKey, session.GetSessionID()), true);
    DBNotifications::SendMesg(*Make(0x401, fileID + 77, recordKey, session.GetSessionID()), true);
    DrainNotifyThread();
    ASSERT_EQ(hooks.fRecords.size(), 1u);
    EXPECT_EQ(hooks.fRecords[0].first, 0x201u);
    EXPECT_EQ(hooks.fRecords[0].second, recordKey);
    EXPECT_EQ(notes.GetQueue(DBNotifications::kGeneral).CountMessages(), 2u);

    // A node message about the file user goes to its own session.
    DBNotifications::SendMesg(*user, privileges, 0x402);
    EXPECT_EQ(Codes(notes.GetQueue(DBNotifications::kGeneral)), (std::vector<uint32_t>{2, 0x1006, 0x402}));

    // Even a node key longer than a small message holds travels whole.
    HBKey<> longKey = Path({&KLayoutDefs});
    for (uint8_t i = 0; i < 40; ++i) {
        HBKey<> part = Sub({i, i});
        longKey.Append(part);
    }
    ASSERT_GT(longKey.Size(), 100u);
    DBNotifications::SendMesg(*user, longKey, 2);
    std::unique_ptr<DBMesg> filed(notes.GetQueue(DBNotifications::kCatalog).GetMessage()); // the earlier one
    filed.reset(notes.GetQueue(DBNotifications::kCatalog).GetMessage());
    ASSERT_NE(filed, nullptr);
    filed->Reset();
    HBKey<> back;
    ASSERT_TRUE(filed->Pop(back));
    EXPECT_EQ(back, longKey);

    // An installed filter takes what it consumes.
    notes.SetFilter([](DBNotifications&, DBMesg& mesg) { return mesg.GetKind() == 7; });
    DBNotifications::SendMesg(*Make(7, fileID, layout, session.GetSessionID()), false);
    DBNotifications::SendMesg(*Make(5, fileID, layout, session.GetSessionID()), false);
    EXPECT_EQ(notes.GetQueue(DBNotifications::kGeneral).CountMessages(), 4u);
    user.reset();
}

TEST_F(DBNotificationsTest, HostFileIdsAndHostsAreChecked)
{
    RecordingHooks hooks;
    MesgSession session;
    auto user = fCore.CreateAndOpen(session, "Hosts");
    ASSERT_NE(user, nullptr);
    const int32_t fileID = FileIDOf(*user);
    DBNotifications& notes = session.Notifications();
    DBMesgList& general = notes.GetQueue(DBNotifications::kGeneral);
    const HBKey<> privileges = Path({&KPrivileges});

    // 0x800: the id is a host's; one that names no file of the session is dropped, not taken
    // for a local id.
    DBNotifications::LocalSendMesg(*Make(0x802, fileID + 5, privileges, session.GetSessionID()));
    EXPECT_FALSE(general.HasMessages());
    // A mapped id is rewritten to the local id and the flag cleared.
    DBNotifications::LocalSendMesg(*Make(0x802, fileID, privileges, session.GetSessionID()));
    ASSERT_EQ(general.CountMessages(), 1u);
    std::unique_ptr<DBMesg> filed(general.GetMessage());
    EXPECT_EQ(filed->GetCode(), 2u);
    int32_t id = 0;
    EXPECT_TRUE(filed->GetFileID(id));
    EXPECT_EQ(id, fileID);

    // Over a back channel: the session has no file on that connection, so nothing from that host
    // reaches it, whether file id, host file id, record notification or disconnect.
    DBNotifications::Startup();
    RCLoopbackConnection link(4, CRC());
    std::vector<std::unique_ptr<DBMesg>> fromHost;
    fromHost.push_back(Make(2, fileID, privileges, session.GetSessionID()));
    fromHost.push_back(Make(0x802, fileID, privileges, session.GetSessionID()));
    fromHost.push_back(Make(0x201, fileID, Path({&KItems}), session.GetSessionID()));
    fromHost.push_back(MakeClose(112, fileID, session.GetSessionID(), u"go"));
    fromHost.push_back(MakeClose(112, 0, session.GetSessionID(), u"go"));
    for (auto& mesg : fromHost) {
        mesg->GetDestination().SetConnection(&link.GetHostEnd());
        DBNotifications::SendMesg(*mesg, true);
    }
    ASSERT_FALSE(link.PushBackChannelMsgs());
    DrainNotifyThread();
    EXPECT_EQ(hooks.fArrivedFromHosts, 5); // they did arrive, and were turned away
    for (int q = 0; q < DBNotifications::kQueueCount; ++q)
        EXPECT_FALSE(notes.GetQueue(DBNotifications::QueueIndex(q)).HasMessages()) << q;
    EXPECT_TRUE(hooks.fRecords.empty());
    RCConnection::sBackChannelCallback.store(nullptr);
    user.reset();
}

TEST_F(DBNotificationsTest, RoundKeepsFailuresAndStopsAtACloseRequest)
{
    RecordingHooks hooks;
    MesgSession session;
    auto user = fCore.CreateAndOpen(session, "Rounds");
    ASSERT_NE(user, nullptr);
    const int32_t fileID = FileIDOf(*user);
    const HBKey<> layout = Path({&KLayoutDefs, &KItems});
    HBKey<> table = TableKey(2), record = Sub({0x81}), field = Sub({0x82});
    const HBKey<> fieldValue = Path({&table, &record, &field});

    // [catalog change that fails, close request, data change]
    hooks.fCatalogResult = [](const HBAbstractKey&) { return false; };
    DBMesgList queue;
    queue.AddMessage(Make(2, fileID, layout, 0));
    queue.AddMessage(MakeClose(64, fileID, 0, u"please close"));
    queue.AddMessage(Make(0x1006, fileID, fieldValue, 0));
    queue.ProcessMessages(&DBHandleMessage, &session);
    EXPECT_EQ(Codes(queue), (std::vector<uint32_t>{2, 0x1006}));
    ASSERT_EQ(hooks.fCloses.size(), 1u);
    EXPECT_EQ(hooks.fCloses[0].first, 64u);
    EXPECT_EQ(hooks.fCloses[0].second, DBNotifyPkg(u"host user", u"please close", 9));

    // Next round: the catalog change is kept again; the data change for a table without a proxy
    // is dropped rather than offered round after round.
    queue.ProcessMessages(&DBHandleMessage, &session);
    EXPECT_EQ(Codes(queue), (std::vector<uint32_t>{2}));
    ASSERT_EQ(hooks.fDataChanges.size(), 1u);
    EXPECT_EQ(hooks.fDataChanges[0], table);
    hooks.fCatalogResult = nullptr;
    queue.ProcessMessages(&DBHandleMessage, &session);
    EXPECT_FALSE(queue.HasMessages());

    // Messages about no file user of the session are dropped; file id 0 is the null file user.
    queue.AddMessage(Make(2, fileID + 9, layout, 0));
    queue.AddMessage(MakeClose(96, 0, 0, u"disconnected"));
    queue.ProcessMessages(&DBHandleMessage, &session);
    EXPECT_FALSE(queue.HasMessages());
    ASSERT_EQ(hooks.fCloses.size(), 2u);
    EXPECT_EQ(hooks.fCloses[1].first, 96u);

    // Layout changes name the layout's catalog node; preferences reload; 0x90 is a negative kind.
    hooks.fCatalog.clear();
    HBKey<> layoutID = Sub({0x85});
    const HBKey<> prefs = Path({&KStatus, &KDefaults});
    queue.AddMessage(Make(0x1007, fileID, Path({&layoutID, &KItems}), 0));
    queue.AddMessage(Make(0x2000, fileID, prefs, 0));
    queue.AddMessage(Make(0x90, fileID, prefs, 0));
    queue.AddMessage(Make(3, fileID, layout, 0));
    queue.ProcessMessages(&DBHandleMessage, &session);
    EXPECT_FALSE(queue.HasMessages());
    ASSERT_EQ(hooks.fCatalog.size(), 2u);
    EXPECT_EQ(hooks.fCatalog[0], Path({&KLayoutDefs, &KItems, &layoutID}));
    EXPECT_EQ(hooks.fCatalog[1], HBKey<>(KNull));
    EXPECT_EQ(hooks.fPrefs, 2);
    user.reset();
}

TEST_F(DBNotificationsTest, AThrowingHandlerLeavesTheRestQueued)
{
    MesgSession session;
    DBMesgList queue;
    for (uint32_t code = 0x10; code < 0x14; ++code) queue.AddMessage(Make(code << 8, 0, HBKey<>(KCatalog), 0));
    static int calls;
    calls = 0;
    auto throwing = [](DBSession*, DBMesg& mesg) -> bool {
        ++calls;
        if (mesg.GetCode() == 0x1200) throw std::runtime_error("handler failed");
        return mesg.GetCode() != 0x1000;
    };
    EXPECT_THROW(queue.ProcessMessages(throwing, &session), std::runtime_error);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(Codes(queue), (std::vector<uint32_t>{0x1000, 0x1300}));
}

// Threads and locks.

TEST_F(ThreadNotificationsTest, BusyQueueIsSkippedWithoutWaiting)
{
    RecordingHooks hooks;
    MesgSession session;
    DBNotifications& notes = session.Notifications();
    const HBKey<> layout = Path({&KLayoutDefs, &KItems});
    const HBKey<> privileges = Path({&KPrivileges});
    DBNotifications::LocalSendMesg(*Make(2, 0, layout, session.GetSessionID()));
    DBNotifications::LocalSendMesg(*Make(2, 0, privileges, session.GetSessionID()));

    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        notes.GetQueueLock(DBNotifications::kCatalog).ReaderGrab();
        held = true;
        while (!release) std::this_thread::yield();
        notes.GetQueueLock(DBNotifications::kCatalog).ReaderRelease();
    });
    while (!held) std::this_thread::yield();
    notes.ProcessNotifications(DBNotifications::kGeneralQueue | DBNotifications::kCatalogQueue, false);
    EXPECT_FALSE(notes.GetQueue(DBNotifications::kGeneral).HasMessages());
    EXPECT_TRUE(notes.GetQueue(DBNotifications::kCatalog).HasMessages());
    release = true;
    holder.join();
    notes.ProcessNotifications(DBNotifications::kCatalogQueue, true);
    EXPECT_FALSE(notes.GetQueue(DBNotifications::kCatalog).HasMessages());
    EXPECT_EQ(hooks.fCatalog.size(), 2u);
}

// Several threads send to a session while another works its queues off; every message is
// handled exactly once, the ones a handler keeps come back, and none is lost in a merge.
TEST_F(ThreadNotificationsTest, QueuesFilledWhileProcessed)
{
    RecordingHooks hooks;
    MesgSession session;
    DBNotifications& notes = session.Notifications();
    constexpr int kSenders = 4;
    constexpr int kPerSender = 300;
    // Every fifth catalog change is refused once, so rounds keep and merge messages.
    std::mutex seenMutex;
    std::map<std::string, int> seen;
    hooks.fCatalogResult = [&](const HBAbstractKey& key) {
        std::ostringstream text;
        text << key;
        std::lock_guard<std::mutex> lock(seenMutex);
        const int times = ++seen[text.str()];
        return times > 1 || key.Bytes()[key.Length()] % 5 != 0;
    };

    std::atomic<int> running{kSenders};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kPerSender; ++i) {
                HBKey<> id = Sub({uint8_t(s), uint8_t(i >> 8), uint8_t(i)});
                const HBKey<> key = i % 2 == 0 ? Path({&KLayoutDefs, &id}) : Path({&KPrivileges, &id});
                DBNotifications::SendMesg(*Make(2, 0, key, session.GetSessionID()), i % 3 == 0);
            }
            --running;
        });
    }
    std::thread processor([&] {
        while (running > 0) notes.ProcessNotifications(3, false);
    });
    std::thread waiter([&] {
        while (running > 0) notes.ProcessNotifications(3, true);
    });
    for (auto& t : senders) t.join();
    processor.join();
    waiter.join();
    for (int round = 0; round < 5; ++round) notes.ProcessNotifications(3, true);

    EXPECT_FALSE(notes.GetQueue(DBNotifications::kGeneral).HasMessages());
    EXPECT_FALSE(notes.GetQueue(DBNotifications::kCatalog).HasMessages());
    std::lock_guard<std::mutex> lock(seenMutex);
    EXPECT_EQ(seen.size(), size_t(kSenders * kPerSender));
    int refused = 0;
    for (const auto& [key, times] : seen) {
        EXPECT_LE(times, 2) << key;
        refused += times == 2;
    }
    EXPECT_GT(refused, 0);
}

// A queue appended to from several threads while rounds keep half of what they see.
TEST(ThreadMesgList, AppendsDuringRoundsAreNeverLost)
{
    DBMesgList list;
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto mesg = new DBMesg(DBMesg::kSmallCapacity);
                mesg->SetCode(uint32_t(t * kEach + i) << 8);
                list.AddMessage(mesg);
            }
            --running;
        });
    }
    // Without a session every message is dropped by a round; rounds still take, merge and put
    // back under the list's mutex while appends go on.
    std::set<uint32_t> taken;
    while (running > 0 || list.HasMessages()) {
        // A round takes a chain from the head: a second message only after a first.
        DBMesg* a = list.GetMessage();
        DBMesg* b = a != nullptr ? list.GetMessage() : nullptr;
        if (a != nullptr) a->SetNext(b);
        list.MergeLists(nullptr, nullptr, a, b != nullptr ? b : a);
        if (DBMesg* m = list.GetMessage()) {
            taken.insert(m->GetCode());
            delete m;
        }
    }
    for (auto& t : threads) t.join();
    while (DBMesg* m = list.GetMessage()) {
        taken.insert(m->GetCode());
        delete m;
    }
    EXPECT_EQ(taken.size(), size_t(kThreads * kEach));
}

// Host threads queue messages on a connection's back channel while the guest's end unpacks it;
// each message arrives once and whole.
TEST(ThreadBackChannel, MessagesQueuedWhilePushedArriveOnce)
{
    class Counting : public DBMesgHooks
    {
    public:
        Counting() { fPrevious = Install(this); }
        ~Counting() override { Install(fPrevious); }
        void ForwardMesg(std::unique_ptr<DBMesg> mesg) override
        {
            int32_t id = 0;
            if (mesg->GetFileID(id)) {
                std::lock_guard<std::mutex> lock(fMutex);
                fIDs.insert(id);
            }
            fCount.fetch_add(1);
        }
        std::mutex fMutex;
        std::set<int32_t> fIDs;
        std::atomic<int> fCount{0};

    private:
        DBMesgHooks* fPrevious = nullptr;
    } hooks;
    DBNotifications::Startup();
    RCLoopbackConnection link(6, CRC());
    constexpr int kThreads = 4;
    constexpr int kEach = 400;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> hosts;
    for (int t = 0; t < kThreads; ++t) {
        hosts.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto mesg = Make(2, t * kEach + i, HBKey<>(KCatalog), 1);
                mesg->GetDestination().SetConnection(&link.GetHostEnd());
                DBNotifications::SendMesg(*mesg, i % 2 == 0);
            }
            --running;
        });
    }
    std::thread guest([&] {
        while (running > 0) link.PushBackChannelMsgs();
    });
    for (auto& t : hosts) t.join();
    guest.join();
    link.PushBackChannelMsgs();
    EXPECT_EQ(hooks.fCount.load(), kThreads * kEach);
    EXPECT_EQ(hooks.fIDs.size(), size_t(kThreads * kEach));
    RCConnection::sBackChannelCallback.store(nullptr);
}

} // namespace
