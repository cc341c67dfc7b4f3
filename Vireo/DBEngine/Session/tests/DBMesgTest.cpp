// Engine messages: their marshalled bytes, item order, limits, the checks on received bytes, the
// addresses' connection counts, the notification package, and delivery across a loopback
// connection's back channel.
#include "Vireo/DBEngine/Remote/RCConnection.h"
#include "Vireo/DBEngine/Remote/RCLoopbackConnection.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Session/DBMesg.h"
#include "Vireo/DBEngine/Session/DBMesgAddr.h"
#include "Vireo/DBEngine/Session/DBMesgHooks.h"
#include "Vireo/DBEngine/Session/DBMesgList.h"
#include "Vireo/DBEngine/Session/DBNotifications.h"
#include "Vireo/DBEngine/Session/DBNotifyPkg.h"
#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Unicode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using namespace Vireo;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Marshalled(DBMesg& mesg)
{
    const uint8_t* bytes = mesg.Marshall();
    return Bytes(bytes, bytes + mesg.GetLength());
}

CRC MakeKey()
{
    CRC key;
    for (int i = 0; i < 16; ++i) key.GetBytes()[i] = static_cast<uint8_t>(i);
    return key;
}

// A key of one sub-key with content bytes.
HBKey<> KeyOf(std::initializer_list<uint8_t> content)
{
    HBKey<> key;
    const Bytes bytes(content);
    key.Append(bytes.data(), static_cast<int>(bytes.size()));
    return key;
}

// Records what the hooks saw, in place of the notification thread.
class CapturingHooks : public DBMesgHooks
{
public:
    CapturingHooks() { fPrevious = Install(this); }
    ~CapturingHooks() override { Install(fPrevious); }

    void ForwardMesg(std::unique_ptr<DBMesg> mesg) override
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fForwarded.push_back(std::move(mesg));
    }
    void MesgSent(const DBMesg& mesg) override
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fSent.push_back(std::make_unique<DBMesg>(mesg));
    }

    std::mutex fMutex;
    std::vector<std::unique_ptr<DBMesg>> fForwarded;
    std::vector<std::unique_ptr<DBMesg>> fSent;

private:
    DBMesgHooks* fPrevious = nullptr;
};

TEST(DBMesg, EmptyMessageIsSixteenBytes)
{
    DBMesg mesg(DBMesg::kSmallCapacity);
    Bytes expected(16, 0);
    expected[15] = 16; // end position
    EXPECT_EQ(Marshalled(mesg), expected);
    EXPECT_EQ(mesg.GetItemCount(), 0);
    EXPECT_EQ(mesg.GetEndPosition(), 16);
    uint16_t n = 99;
    mesg.Reset();
    EXPECT_EQ(mesg.PopBuffer(n), nullptr);
    EXPECT_EQ(n, 0);
}

TEST(DBMesg, FileIdAndKeyMarshalExactly)
{
    DBMesg mesg(DBMesg::kSmallCapacity);
    mesg.SetCode(0x201);
    mesg.GetDestination().Set(0x01020304, nullptr);
    ASSERT_TRUE(mesg.Push(int32_t(7)));
    const HBKey<> key = KeyOf({0x81, 0x05}); // 03 02 81 05: length byte 3, 4 bytes in all
    ASSERT_EQ(key.Size(), 4u);
    ASSERT_TRUE(mesg.Push(key));
    const Bytes expected = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 2, 1, 0, 2, 0, 26, //
                            0, 0, 0, 7, 0, 4,                               // file id, length 4
                            3, 2, 0x81, 0x05, 0, 4};                        // key, length 4
    EXPECT_EQ(Marshalled(mesg), expected);
    EXPECT_EQ(mesg.GetLength(), 28u);
    EXPECT_EQ(mesg.GetEndPosition(), 26);

    // Last pushed first.
    mesg.Reset();
    HBKey<> back;
    int32_t fileID = 0;
    ASSERT_TRUE(mesg.Pop(back));
    ASSERT_TRUE(mesg.Pop(fileID));
    EXPECT_EQ(back, key);
    EXPECT_EQ(fileID, 7);
    // Nothing is left: a further pop fails rather than give the file id again.
    EXPECT_FALSE(mesg.Pop(fileID));
    int32_t again = 0;
    EXPECT_TRUE(mesg.GetFileID(again));
    EXPECT_EQ(again, 7);
}

TEST(DBMesg, TextIsCutWithoutSplittingASurrogatePair)
{
    struct Case
    {
        size_t length;    // code units of the text
        size_t pairAt;    // index of a surrogate pair's high half, or npos
        size_t expected;  // code units pushed
    };
    const size_t none = size_t(-1);
    const Case cases[] = {
        {300, none, 300}, {301, none, 300}, {1000, none, 300},
        {301, 299, 299},  // the pair would straddle the cut: both halves go
        {301, 298, 300},  // the pair ends right at the cut
        {0, none, 0},
    };
    for (const Case& c : cases) {
        unistring text(c.length, u'a');
        if (c.pairAt != none) {
            text[c.pairAt] = 0xD83D;
            text[c.pairAt + 1] = 0xDE00;
        }
        DBMesg mesg(DBMesg::kLargeCapacity);
        ASSERT_TRUE(mesg.Push(text));
        mesg.Reset();
        unistring back;
        ASSERT_TRUE(mesg.Pop(back));
        EXPECT_EQ(back, text.substr(0, c.expected)) << c.length << " " << c.pairAt;
    }
    // The same rule for the longer limit of lock-conflict names.
    unistring names(1025, u'x');
    names[1023] = 0xD83D;
    names[1024] = 0xDE00;
    EXPECT_EQ(DBMesg::CutText(names, 1024).size(), 1023u);
    names[1023] = u'y';
    EXPECT_EQ(DBMesg::CutText(names, 1024).size(), 1024u);
    EXPECT_EQ(DBMesg::CutText(u"ab", 1024), unistring(u"ab"));
}

TEST(DBMesg, PushBeyondCapacityChangesNothing)
{
    DBMesg mesg(30);
    ASSERT_TRUE(mesg.Push(uint32_t(1))); // 16 + 6 = 22
    EXPECT_EQ(mesg.PushBuffer(7), nullptr); // 22 + 9 = 31 > 30
    EXPECT_EQ(mesg.GetItemCount(), 1);
    EXPECT_EQ(mesg.GetLength(), 22u);
    EXPECT_EQ(mesg.GetEndPosition(), 20);
    EXPECT_NE(mesg.PushBuffer(6), nullptr); // exactly 30 fits
    EXPECT_EQ(mesg.GetLength(), 30u);
    EXPECT_FALSE(mesg.Push(uint32_t(2)));
    EXPECT_FALSE(mesg.Push(unistring(u"")));
    EXPECT_EQ(mesg.GetItemCount(), 2);
    EXPECT_EQ(mesg.GetLength(), 30u);
}

TEST(DBMesg, KindIsTheSignedLowByte)
{
    DBMesg mesg(DBMesg::kSmallCapacity);
    mesg.SetCode(0x1290);
    EXPECT_EQ(mesg.GetKind(), int8_t(-112));
    mesg.SetCode(0x1006);
    EXPECT_EQ(mesg.GetKind(), 6);
}

TEST(DBMesg, CopyKeepsItemsAndGrowsTheBuffer)
{
    DBMesg big(DBMesg::kLargeCapacity);
    big.SetCode(64);
    big.Push(int32_t(3));
    big.Push(unistring(u"close please"));
    DBMesg small(DBMesg::kSmallCapacity);
    small = big;
    EXPECT_EQ(small.GetCapacity(), DBMesg::kLargeCapacity);
    EXPECT_EQ(Marshalled(small), Marshalled(big));
    DBMesg copy(big);
    copy.Reset();
    unistring text;
    ASSERT_TRUE(copy.Pop(text));
    EXPECT_EQ(text, unistring(u"close please"));
}

TEST(DBMesg, UnmarshallRoundTripSetsTheSourceConnection)
{
    RCConnection connection(5, MakeKey(), "peer");
    DBMesg sent(DBMesg::kSmallCapacity);
    sent.SetCode(0x802);
    sent.GetDestination().Set(11, &connection);
    sent.GetSource().Set(22, nullptr);
    sent.Push(int32_t(9));
    sent.Push(HBKey<>(KCatalog));
    const Bytes bytes = Marshalled(sent);

    DBMesg received(DBMesg::kLargeCapacity);
    ASSERT_FALSE(received.SetAndUnmarshall(&connection, bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(received.GetDestination().GetSessionID(), 11u);
    EXPECT_EQ(received.GetDestination().GetConnection(), nullptr);
    EXPECT_EQ(received.GetSource().GetSessionID(), 22u);
    EXPECT_EQ(received.GetSource().GetConnection(), &connection);
    EXPECT_EQ(received.GetCode(), 0x802u);
    EXPECT_EQ(Marshalled(received), bytes);
    HBKey<> key;
    int32_t fileID = 0;
    ASSERT_TRUE(received.Pop(key));
    ASSERT_TRUE(received.Pop(fileID));
    EXPECT_EQ(key, HBKey<>(KCatalog));
    EXPECT_EQ(fileID, 9);
}

// Received bytes that must be refused: each case spoils a well-formed message of three items.
TEST(DBMesg, MalformedReceivedBytesAreRefused)
{
    DBMesg good(DBMesg::kLargeCapacity);
    good.SetCode(1);
    good.Push(int32_t(4));
    good.Push(KeyOf({0x81, 1}));
    good.Push(uint32_t(77));
    const Bytes base = Marshalled(good); // 16 + 6 + 6 + 6 = 34, end 32
    ASSERT_EQ(base.size(), 34u);

    struct Case
    {
        const char* name;
        std::function<void(Bytes&)> spoil;
    };
    const Case cases[] = {
        {"shorter than the header", [](Bytes& b) { b.resize(15); }},
        {"longer than the buffer", [](Bytes& b) { b.resize(DBMesg::kLargeCapacity + 1, 0); }},
        {"end position past the end", [](Bytes& b) { b[15] = 40; }},
        {"end position not at the last word", [](Bytes& b) { b[15] = 30; }},
        {"count too high", [](Bytes& b) { b[13] = 4; }},
        {"count too low", [](Bytes& b) { b[13] = 2; }},
        {"no items but bytes", [](Bytes& b) { b[13] = 0; }},
        {"last length runs below the header", [](Bytes& b) { b[33] = 200; }},
        {"chain misses offset 16", [](Bytes& b) { b[27] = 5; }},
        {"record key length byte wrong", [](Bytes& b) { b[22] = 9; }},
        {"record key missing", [](Bytes& b) { b.resize(22); b[13] = 1; b[15] = 20; }},
        {"huge length words", [](Bytes& b) { b[32] = 0xFF; b[33] = 0xFF; }},
    };
    for (const Case& c : cases) {
        Bytes bytes = base;
        c.spoil(bytes);
        DBMesg mesg(DBMesg::kLargeCapacity);
        EXPECT_EQ(mesg.SetAndUnmarshall(nullptr, bytes.data(), static_cast<uint32_t>(bytes.size())),
                  DBMesg::kErrorMalformed)
            << c.name;
        EXPECT_EQ(mesg.GetItemCount(), 0) << c.name;
        EXPECT_EQ(mesg.GetLength(), 16u) << c.name;
    }
    DBMesg mesg(DBMesg::kLargeCapacity);
    EXPECT_FALSE(mesg.SetAndUnmarshall(nullptr, base.data(), static_cast<uint32_t>(base.size())));
    // Other kinds need no key in second place.
    Bytes other = base;
    other[11] = 2;
    other[22] = 9;
    EXPECT_FALSE(mesg.SetAndUnmarshall(nullptr, other.data(), static_cast<uint32_t>(other.size())));
    // Every message begins with a 4-byte file id.
    DBMesg odd(DBMesg::kSmallCapacity);
    odd.SetCode(2);
    odd.PushBuffer(3);
    odd.Push(int32_t(1));
    const Bytes oddBytes = Marshalled(odd);
    EXPECT_EQ(mesg.SetAndUnmarshall(nullptr, oddBytes.data(), static_cast<uint32_t>(oddBytes.size())),
              DBMesg::kErrorMalformed);
    // A message bigger than a small buffer is refused, never copied past it.
    DBMesg small(20);
    EXPECT_EQ(small.SetAndUnmarshall(nullptr, base.data(), static_cast<uint32_t>(base.size())),
              DBMesg::kErrorMalformed);
}

TEST(DBMesg, TakeBufferLeavesAnEmptyMessage)
{
    DBMesg mesg(DBMesg::kSmallCapacity);
    mesg.Push(int32_t(1));
    std::unique_ptr<uint8_t[]> buffer = mesg.TakeBuffer();
    EXPECT_NE(buffer, nullptr);
    EXPECT_EQ(mesg.GetCapacity(), 0u);
    EXPECT_EQ(mesg.GetLength(), 0u);
    EXPECT_EQ(mesg.Marshall(), nullptr);
    EXPECT_FALSE(mesg.Push(int32_t(2)));
    DBMesg copy(mesg);
    EXPECT_EQ(copy.GetItemCount(), 0);
}

TEST(DBMesgAddr, CountsItsConnection)
{
    RCConnection a(1, MakeKey(), "a"), b(2, MakeKey(), "b");
    {
        DBMesgAddr address;
        EXPECT_TRUE(address.IsEmpty());
        address.Set(5, &a);
        EXPECT_EQ(a.GetReferenceCount(), 1);
        DBMesgAddr copy(address);
        EXPECT_EQ(a.GetReferenceCount(), 2);
        copy = copy;
        EXPECT_EQ(a.GetReferenceCount(), 2);
        copy.SetConnection(&b);
        EXPECT_EQ(a.GetReferenceCount(), 1);
        EXPECT_EQ(b.GetReferenceCount(), 1);
        EXPECT_EQ(copy.GetSessionID(), 5u);
        uint8_t bytes[4];
        copy.Write(bytes);
        EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{0, 0, 0, 5}));
        copy.Read(bytes);
        EXPECT_EQ(copy.GetConnection(), nullptr);
        EXPECT_EQ(b.GetReferenceCount(), 0);
    }
    EXPECT_EQ(a.GetReferenceCount(), 0);
    EXPECT_TRUE(DBMesgAddr::sNoAddress.IsEmpty());
}

TEST(DBNotifyPkg, ItemsPopInReverse)
{
    const DBNotifyPkg package(u"Ann", u"Please close the file", -5);
    DBMesg mesg(DBMesg::kLargeCapacity);
    mesg.SetCode(64);
    mesg.Push(int32_t(3));
    ASSERT_TRUE(package.PushInto(mesg));
    EXPECT_EQ(mesg.GetItemCount(), 4);
    mesg.Reset();
    int32_t number = 0;
    unistring sender;
    ASSERT_TRUE(mesg.Pop(number));
    ASSERT_TRUE(mesg.Pop(sender));
    EXPECT_EQ(number, -5);
    EXPECT_EQ(sender, unistring(u"Ann"));
    mesg.Reset();
    DBNotifyPkg back;
    ASSERT_TRUE(back.PopFrom(mesg));
    EXPECT_EQ(back, package);

    // A package that does not fit adds nothing.
    DBMesg tight(DBMesg::kHeaderSize + 6 + 10);
    tight.Push(int32_t(3));
    EXPECT_FALSE(package.PushInto(tight));
    EXPECT_EQ(tight.GetItemCount(), 1);
    EXPECT_EQ(tight.GetLength(), 22u);
}

TEST(DBNotifications, QueueRoutingTable)
{
    HBKey<> baseTable;
    baseTable.SetSerialKeyValue(kFirstTableKey + 3);
    HBKey<> baseTableCatalog, baseTableField, privileges, layout, fileRefs, catalogRoot;
    baseTableCatalog.Concat(baseTable, HBKey<>(KCatalog));
    baseTableField.Concat(baseTable, HBKey<>(KCatalog), KeyOf({0x10}));
    privileges.Concat(HBKey<>(KPrivileges), KeyOf({0x81}));
    layout.Concat(HBKey<>(KLayoutDefs), HBKey<>(KItems));
    fileRefs.Concat(HBKey<>(KFileReferences), KeyOf({1}));
    catalogRoot.Concat(HBKey<>(KCatalog), HBKey<>(KTables));
    HBKey<> aliasCatalog, alias;
    alias.SetSerialKeyValue(kFirstTableAliasKey + 1);
    aliasCatalog.Concat(alias, HBKey<>(KCatalog));

    struct Case
    {
        uint32_t code;
        const HBAbstractKey* key;
        DBNotifications::QueueIndex expected;
    };
    const Case cases[] = {
        {2, &privileges, DBNotifications::kGeneral},
        {2, &layout, DBNotifications::kCatalog},
        {2, &baseTableField, DBNotifications::kGeneral},
        {2, &baseTableCatalog, DBNotifications::kGeneral},
        {2, &fileRefs, DBNotifications::kGeneral},
        {2, &catalogRoot, DBNotifications::kGeneral},
        {2, &aliasCatalog, DBNotifications::kCatalog},
        {0x1202, &layout, DBNotifications::kCatalog},
        {0x402, &privileges, DBNotifications::kGeneral},
        {3, &layout, DBNotifications::kGeneral},
        {5, &layout, DBNotifications::kGeneral},
        {0x1006, &layout, DBNotifications::kGeneral},
        {0, &layout, DBNotifications::kGeneral},
        {16, &layout, DBNotifications::kCloseRequest},
        {64, &layout, DBNotifications::kCloseRequest},
        {112, &layout, DBNotifications::kCloseRequest},
        {15, &layout, DBNotifications::kGeneral},
        {113, &layout, DBNotifications::kGeneral},
        {0x90, &layout, DBNotifications::kGeneral}, // negative kind
    };
    for (const Case& c : cases) {
        DBMesg mesg(DBMesg::kSmallCapacity);
        mesg.SetCode(c.code);
        mesg.Push(int32_t(1));
        mesg.Push(*c.key);
        EXPECT_EQ(DBNotifications::ChooseQueue(mesg), c.expected) << std::hex << c.code << " " << *c.key;
    }
}

TEST(DBMesgList, FirstInFirstOutAndMergeKeepsLateArrivals)
{
    auto make = [](uint32_t code) {
        auto m = new DBMesg(DBMesg::kSmallCapacity);
        m->SetCode(code);
        return m;
    };
    DBMesgList list;
    EXPECT_FALSE(list.HasMessages());
    EXPECT_EQ(list.GetMessage(), nullptr);
    list.AddMessage(make(1));
    list.AddMessage(make(2));
    // A round takes both; meanwhile 3 arrives; the round keeps 1 and puts 2 back as the rest.
    DBMesg* first = list.GetMessage();
    DBMesg* second = list.GetMessage();
    list.AddMessage(make(3));
    list.MergeLists(first, first, second, second);
    std::vector<uint32_t> order;
    while (DBMesg* m = list.GetMessage()) {
        order.push_back(m->GetCode());
        delete m;
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_FALSE(list.HasMessages());
    list.AddMessage(make(4)); // destroyed with the list
    EXPECT_EQ(list.CountMessages(), 1u);
}

TEST(DBNotificationsSend, LocalMessagesAreDeliveredOrForwarded)
{
    CapturingHooks hooks;
    DBMesg change(DBMesg::kSmallCapacity);
    change.SetCode(2);
    change.Push(int32_t(1));
    change.Push(HBKey<>(KCatalog));
    change.GetDestination().Set(42, nullptr);
    DBNotifications::SendMesg(change, false);
    ASSERT_EQ(hooks.fSent.size(), 1u);
    EXPECT_EQ(hooks.fSent[0]->GetDestination().GetSessionID(), 42u);
    EXPECT_TRUE(hooks.fForwarded.empty());

    // Record notifications go through the notification thread, as a copy.
    DBMesg records(DBMesg::kSmallCapacity);
    records.SetCode(0x201);
    records.Push(int32_t(1));
    records.Push(KeyOf({0x81}));
    records.GetDestination().Set(42, nullptr);
    DBNotifications::SendMesg(records, true);
    ASSERT_EQ(hooks.fForwarded.size(), 1u);
    EXPECT_EQ(hooks.fForwarded[0]->GetCode(), 0x201u);
    EXPECT_EQ(records.GetItemCount(), 2);
}

TEST(DBNotificationsSend, BackChannelCarriesMessagesToTheGuest)
{
    CapturingHooks hooks;
    DBNotifications::Startup();
    RCLoopbackConnection link(9, MakeKey());
    RCConnection& hostEnd = link.GetHostEnd();

    DBMesg mesg(DBMesg::kLargeCapacity);
    mesg.SetCode(96);
    mesg.Push(int32_t(12));
    DBNotifyPkg(u"host", u"bye", 0).PushInto(mesg);
    mesg.GetDestination().Set(77, &hostEnd);
    mesg.GetSource().Set(3, nullptr);
    const Bytes expected = Marshalled(mesg);
    DBNotifications::SendMesg(mesg, true);
    EXPECT_EQ(mesg.GetCapacity(), 0u); // the buffer went to the queue
    EXPECT_TRUE(hostEnd.HasBackChannelMsgs());

    // The packet: 255 0, then code, length and bytes.
    DBMesg copy(DBMesg::kLargeCapacity);
    copy.SetCode(16);
    copy.Push(int32_t(1));
    copy.GetDestination().Set(78, &hostEnd);
    DBNotifications::SendMesg(copy, false);
    EXPECT_EQ(copy.GetItemCount(), 1);

    ASSERT_FALSE(link.PushBackChannelMsgs());
    EXPECT_FALSE(hostEnd.HasBackChannelMsgs());
    ASSERT_EQ(hooks.fForwarded.size(), 2u);
    DBMesg& arrived = *hooks.fForwarded[0];
    EXPECT_EQ(arrived.GetCapacity(), DBMesg::kLargeCapacity);
    EXPECT_EQ(arrived.GetSource().GetConnection(), static_cast<RCConnection*>(&link));
    EXPECT_EQ(arrived.GetSource().GetSessionID(), 3u);
    EXPECT_EQ(arrived.GetDestination().GetSessionID(), 77u);
    EXPECT_EQ(Marshalled(arrived), expected);
    EXPECT_EQ(hooks.fForwarded[1]->GetDestination().GetSessionID(), 78u);
    EXPECT_EQ(link.PushBackChannelMsgs(), 8);

    // A disconnected link drops the message.
    link.Disconnect();
    DBMesg late(DBMesg::kSmallCapacity);
    late.Push(int32_t(1));
    late.GetDestination().Set(77, &hostEnd);
    DBNotifications::SendMesg(late, true);
    EXPECT_FALSE(hostEnd.HasBackChannelMsgs());
    EXPECT_EQ(late.GetCapacity(), DBMesg::kSmallCapacity);
    hooks.fForwarded.clear();
    RCConnection::sBackChannelCallback.store(nullptr);
}

TEST(DBNotificationsSend, BackChannelPacketsAreReadWithinTheirBytes)
{
    CapturingHooks hooks;
    DBNotifications::Startup();
    RCConnection guest(3, MakeKey(), "host");
    DBMesg mesg(DBMesg::kSmallCapacity);
    mesg.SetCode(2);
    mesg.Push(int32_t(1));
    mesg.Push(HBKey<>(KCatalog));
    const Bytes bytes = Marshalled(mesg);

    Bytes packet = {255, 0};
    auto entry = [&](const Bytes& body, uint16_t declared) {
        const uint8_t header[6] = {0, 0, 0, 2, uint8_t(declared >> 8), uint8_t(declared)};
        packet.insert(packet.end(), header, header + 6);
        packet.insert(packet.end(), body.begin(), body.end());
    };
    entry(bytes, static_cast<uint16_t>(bytes.size()));
    Bytes spoiled = bytes;
    spoiled[15] = 0xF0; // a bad end position: dropped by the message check
    entry(spoiled, static_cast<uint16_t>(spoiled.size()));
    entry(bytes, 500); // runs past the packet: ignored
    EXPECT_EQ(guest.ProcessBackChannel(packet.data(), static_cast<uint32_t>(packet.size())), 2);
    EXPECT_EQ(hooks.fForwarded.size(), 1u);

    EXPECT_EQ(guest.ProcessBackChannel(packet.data(), 1), 0);
    const uint8_t idle[] = {254, 37};
    EXPECT_EQ(guest.ProcessBackChannel(idle, 2), -1);
    EXPECT_EQ(guest.GetPeerCPUUsage(), 37);
    const uint8_t empty[] = {255, 0, 1};
    EXPECT_EQ(guest.ProcessBackChannel(empty, 3), -1);
    const uint8_t foreign[] = {60, 0, 1, 2};
    EXPECT_EQ(guest.ProcessBackChannel(foreign, 4), 0);
    hooks.fForwarded.clear(); // they count references on the connection
    RCConnection::sBackChannelCallback.store(nullptr);
}

} // namespace
