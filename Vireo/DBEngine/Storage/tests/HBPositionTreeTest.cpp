// Positions on both access methods: every case runs once over the slot operations and once with
// the engine made with page-level locking, where the same operations go through the page-locked
// tree. Lookup answers and buffer forms, anchoring, iteration both ways, node and value writes,
// transforms, text, temporary nodes and key stacks, the serialised node stream (exact bytes,
// pieces, unpacking), copying with merge (also cancelled midway), bulk reads, and one operation
// sequence that must leave the same value reads, the same node stream and a file readable by
// the other method.
#include "Vireo/DBEngine/Storage/DAVISlot.h"
#include "Vireo/DBEngine/Storage/HBBulkPosition.h"
#include "Vireo/DBEngine/Storage/HBEncryption.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/DBEngine/Storage/HBValueStream.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Task.h"
#include "Vireo/Support/Unicode.h"
#include "Vireo/Support/tests/TestScale.h"

#include <gtest/gtest.h>

#include "EngineTestFixture.h"
#include "EngineTestStreams.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace Vireo;

namespace {

using EngineTest::Boundaries;
using EngineTest::Dump;
using EngineTest::K;
using EngineTest::NodesWithData;
using EngineTest::PackAll;
using EngineTest::Read;
using EngineTest::Stream;
using EngineTest::SubkeyText;
using EngineTest::Unpack;
using EngineTest::Write;

std::string Bytes(size_t n, unsigned seed)
{
    return EngineTest::NoiseBytes(n, seed, 7);
}

// The sub-keys of pos's anchor's children walked backwards from the end.
std::string Backwards(HBPosition& pos)
{
    std::string out;
    pos.GetEnd();
    HBKey<255> key;
    for (unsigned guard = 0; guard < 100000; ++guard) {
        NullBlobProxy nothing;
        if (pos.GetPrev(key, nothing) == 0) break;
        out += SubkeyText(key) + ",";
    }
    return out;
}

// Cancels a task at its n-th report.
class CancelAfter : public TaskHandler
{
public:
    explicit CancelAfter(int n) : fLeft(n) {}
    bool Continue(Task&) override { return --fLeft > 0; }

private:
    int fLeft;
};

} // namespace

// Files under an engine started with or without page-level locking.
class HBPositionBothMethodsTest : public EngineTest::EngineFixture<>
{
protected:
    HBPositionBothMethodsTest() : EngineFixture("hbpostree", u"tree key") {}
};

// The parameter: whether the engine runs with page-level locking.
class HBPositionTreeTest : public HBPositionBothMethodsTest, public ::testing::WithParamInterface<bool>
{
protected:
    bool PageLevelLocking() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(BothAccessMethods, HBPositionTreeTest, ::testing::Values(false, true),
                         EngineTest::AccessMethodName);

TEST_P(HBPositionTreeTest, ThePositionRunsOnTheEngineAccessMethod)
{
    HBFile& file = MakeFile("mode.qbd12");
    HBPosition root(&file);
    EXPECT_EQ(root.GetState(), HBPosition::kAssociated);
    EXPECT_TRUE(root.IsValid(false));
    EXPECT_EQ(SlotAccess::TreeSide(), GetParam());
    HBPosition none;
    EXPECT_FALSE(none.IsValid(true));
    Write(none, K({"a"}), "nowhere");
    EXPECT_EQ(none.Get(K({"a"})), 0u);
    EXPECT_EQ(root.Get(K({"a"})), 0u);
}

TEST_P(HBPositionTreeTest, ValuesChunksAndBufferForms)
{
    HBFile& file = MakeFile("values.qbd12");
    HBPosition root(&file);
    struct Case
    {
        size_t length;
        unsigned answer;
        size_t children; // KBegin and the chunks of a node
    };
    const Case cases[] = {{0, 1, 0}, {1, 1, 0}, {1000, 1, 0}, {1001, 2, 3}, {2000, 2, 3}, {25000, 2, 26}};
    for (const Case& c : cases) {
        const HBKey<255> key = K({"v" + std::to_string(c.length)});
        const std::string value = Bytes(c.length, static_cast<unsigned>(c.length));
        Write(root, key, value);
        unsigned answer = 0;
        EXPECT_TRUE(Read(root, key, &answer) == value) << c.length;
        EXPECT_EQ(answer, c.answer) << c.length;
        EXPECT_EQ(root.Get(key), c.answer) << c.length;
        if (c.answer != 2) continue;
        HBPosition node;
        ASSERT_EQ(node.GetAnchor(root, key), 1u);
        std::string header;
        StringProxy<char> raw(header);
        EXPECT_EQ(node.Get(HBKey<2>(KBegin), raw, true), 1u);
        const uint32_t n = static_cast<uint32_t>(c.length);
        EXPECT_EQ(header, (std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)}));
        size_t count = 0;
        node.GetBegin();
        HBKey<255> child;
        NullBlobProxy nothing;
        while (node.GetNext(child, nothing) == 1)
            ++count;
        EXPECT_EQ(count, c.children) << c.length;
    }
    // A shorter value over a long one leaves nothing of the long one.
    Write(root, K({"v25000"}), "short");
    EXPECT_EQ(Read(root, K({"v25000"})), "short");
    EXPECT_EQ(root.Get(K({"v25000"})), 1u);

    // Buffer forms: at most room bytes, the rest of the room zeroed.
    Write(root, K({"twelve"}), "abcdefghijkl");
    Write(root, K({"two"}), "xy");
    char buffer[4] = {'?', '?', '?', '?'};
    unsigned size = 0;
    EXPECT_EQ(root.Get(K({"twelve"}), buffer, size, 4), 1u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(root.Get(K({"two"}), buffer, size, 4), 1u);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(std::string(buffer, 4), std::string("xy\0\0", 4));

    // Swapped reads: a boolean needs one byte, a number exactly four.
    Write(root, K({"empty"}), "");
    bool flag = true;
    EXPECT_FALSE(root.GetSwapped(K({"empty"}), flag));
    EXPECT_TRUE(root.GetSwapped(K({"two"}), flag));
    EXPECT_TRUE(flag);
    root.PutSwapped(K({"off"}), false);
    EXPECT_TRUE(root.GetSwapped(K({"off"}), flag));
    EXPECT_FALSE(flag);
    Write(root, K({"n"}), std::string("\x01\x02\x03\x04", 4));
    uint32_t number = 0;
    EXPECT_TRUE(root.GetSwapped(K({"n"}), number));
    EXPECT_EQ(number, 0x01020304u);
    EXPECT_FALSE(root.GetSwapped(K({"twelve"}), number));
    EXPECT_FALSE(root.GetSwapped(K({"absent"}), number));

    // A key value; a key whose last sub-key is empty makes a node.
    Write(root, K({"keyed"}), std::string("\x02\x01\x41", 3));
    HBKey<255> keyValue;
    EXPECT_EQ(root.Get(K({"keyed"}), keyValue, 256), 1u);
    ASSERT_EQ(keyValue.Length(), 3u);
    EXPECT_EQ(std::memcmp(keyValue.Bytes() + 1, "\x02\x01\x41", 3), 0);
    HBKey<255> toNode = K({"made"});
    toNode.Bytes()[toNode.Length() + 1] = 0;
    toNode.Bytes()[0] = static_cast<unsigned char>(toNode.Length() + 1);
    Write(root, toNode, "ignored");
    EXPECT_EQ(root.Get(K({"made"})), 2u);
}

TEST_P(HBPositionTreeTest, AnchoringCreatesKeepsReplacesAndHoists)
{
    HBFile& file = MakeFile("anchor.qbd12");
    HBPosition root(&file);
    HBPosition a;
    EXPECT_TRUE(a.SetAnchor(root, K({"a"}))) << "absent: a node is made";
    Write(a, K({"x"}), "1");
    HBPosition again;
    EXPECT_FALSE(again.SetAnchor(root, K({"a"}))) << "present: kept with its children";
    EXPECT_EQ(Read(again, K({"x"})), "1");
    Write(root, K({"v"}), "value");
    HBPosition overValue;
    EXPECT_TRUE(overValue.SetAnchor(root, K({"v"})));
    EXPECT_EQ(root.Get(K({"v"})), 2u);
    EXPECT_EQ(Dump(overValue), "");
    EXPECT_TRUE(a.SetAnchor(a, K({"b", "c"}))) << "a position may anchor below itself";
    HBKey<255> path;
    a.GetAnchorPath(path);
    EXPECT_EQ(path, K({"a", "b", "c"}));

    // GetAnchor: only onto a node; otherwise the position is unusable.
    HBPosition probe;
    EXPECT_EQ(probe.GetAnchor(root, K({"a", "x"})), 0u);
    EXPECT_FALSE(probe.IsValid(true));
    EXPECT_EQ(probe.GetAnchor(root, K({"nothing"})), 0u);
    EXPECT_EQ(probe.GetAnchor(root, K({"a", "b"})), 1u);
    EXPECT_EQ(root.Get(K({"a", "b", "c"})), 2u);
    EXPECT_EQ(probe.Get(K({"c"})), 2u);

    // PutAnchor replaces whatever was there, children included.
    HBPosition fresh;
    fresh.PutAnchor(root, K({"a"}));
    EXPECT_EQ(Dump(fresh), "");
    EXPECT_EQ(root.Get(K({"a", "x"})), 0u);

    // SetAnchor(position) descends into its current child when that is a node.
    Write(root, K({"p", "q", "r"}), "deep");
    HBPosition walker(&file, K({"p"}));
    walker.GetBegin();
    HBKey<255> key;
    NullBlobProxy nothing;
    ASSERT_EQ(walker.GetNext(key, nothing), 2u);
    HBPosition into;
    into.SetAnchor(walker);
    EXPECT_EQ(Read(into, K({"r"})), "deep");

    // Hoisting climbs one level; the root has no parent.
    HBPosition deep(&file, K({"p", "q"}));
    EXPECT_TRUE(deep.HoistAnchor());
    deep.GetAnchorPath(path);
    EXPECT_EQ(path, K({"p"}));
    EXPECT_EQ(Read(deep, K({"q", "r"})), "deep");
    EXPECT_TRUE(deep.HoistAnchor());
    EXPECT_FALSE(deep.HoistAnchor());
    EXPECT_TRUE(deep.SameAnchor(root));

    // A copy works on its own.
    HBPosition copy(into);
    EXPECT_EQ(Read(copy, K({"r"})), "deep");
    EXPECT_TRUE(copy.SameAnchor(into));
}

TEST_P(HBPositionTreeTest, IterationNodesDeletesAndTransforms)
{
    HBFile& file = MakeFile("iterate.qbd12");
    HBPosition pos(&file, K({"it"}));
    for (const char* name : {"d", "b", "a", "e", "c"})
        Write(pos, K({name}), std::string("v") + name);
    pos.PutNode(K({"n"}));
    Write(pos, K({"n", "child"}), "c");

    // After Get(k), GetNext continues after k; at the end 0, and 0 again.
    EXPECT_EQ(pos.Get(K({"b"})), 1u);
    HBKey<255> key;
    std::string data;
    StringProxy<char> proxy(data);
    EXPECT_EQ(pos.GetNext(key, proxy), 1u);
    EXPECT_EQ(SubkeyText(key), "c");
    EXPECT_EQ(data, "vc");
    // An absent key leaves the current child at the insertion point.
    EXPECT_EQ(pos.Get(K({"bb"})), 0u);
    NullBlobProxy nothing;
    EXPECT_EQ(pos.GetNext(key, nothing), 1u);
    EXPECT_EQ(SubkeyText(key), "c");
    EXPECT_EQ(pos.Get(K({"bb"})), 0u);
    EXPECT_EQ(pos.GetPrev(key, nothing), 1u);
    EXPECT_EQ(SubkeyText(key), "b");
    pos.GetEnd();
    EXPECT_EQ(pos.GetNext(key, nothing), 0u);
    EXPECT_EQ(pos.GetNext(key, nothing), 0u);
    EXPECT_EQ(Backwards(pos), "n,e,d,c,b,a,");
    pos.GetBegin();
    uint32_t number = 0;
    EXPECT_FALSE(pos.GetNextSwapped(key, number)) << "a two-byte value";
    HBKey<255> keyValue;
    EXPECT_EQ(pos.GetNext(key, keyValue, 0), 1u);
    EXPECT_EQ(SubkeyText(key), "b");
    EXPECT_EQ(keyValue.Length(), 2u);

    // PutNode empties a node; PutNodeIfMissing leaves it.
    pos.PutNodeIfMissing(K({"n"}));
    EXPECT_EQ(Read(pos, K({"n", "child"})), "c");
    pos.PutNode(K({"n"}));
    EXPECT_EQ(pos.Get(K({"n", "child"})), 0u);
    EXPECT_EQ(pos.Get(K({"n"})), 2u);

    EXPECT_TRUE(pos.Delete(K({"c"})));
    EXPECT_FALSE(pos.Delete(K({"c"})));
    EXPECT_EQ(Dump(pos), "a=va;b=vb;d=vd;e=ve;n{}");

    // Transform: the stored value goes in, a kept result comes back.
    struct Append : HBTransformer
    {
        std::string text;
        StringProxy<char> proxy{text};
        bool sawValue = false;
        bool operator()(bool exists) override
        {
            sawValue = exists;
            proxy.Write("+t", 2);
            return true;
        }
        BlobProxy& Blob() override { return proxy; }
    } append;
    pos.Transform(K({"a"}), append);
    EXPECT_TRUE(append.sawValue);
    EXPECT_EQ(Read(pos, K({"a"})), "va+t");
    HBSerialKey<5> serial;
    SerialKeyIncrementer next(serial, 1, 5);
    pos.Transform(K({"counter"}), next);
    EXPECT_EQ(pos.Get(K({"counter"})), 1u);

    EXPECT_TRUE(pos.DeleteBelow());
    EXPECT_EQ(Dump(pos), "");
    EXPECT_TRUE(pos.IsValid(false));

    // A position whose anchor another one deleted becomes unusable once it looks again.
    HBPosition doomed(&file, K({"doomed"}));
    Write(doomed, K({"x"}), "1");
    HBPosition root(&file);
    EXPECT_TRUE(root.Delete(K({"doomed"})));
    EXPECT_EQ(doomed.Get(K({"x"})), 0u);
    EXPECT_FALSE(doomed.IsValid(false));
}

TEST_P(HBPositionTreeTest, TextAndValueStreams)
{
    HBFile& file = MakeFile("text.qbd12");
    HBPosition root(&file);
    const std::u16string texts[] = {u"abc", u"line\nfeed", std::u16string(3000, u'\u00e9'),
                                    u"\u65e5\u672c\u8a9e"};
    for (size_t i = 0; i < std::size(texts); ++i) {
        const HBKey<255> key = K({"t" + std::to_string(i)});
        root.Put(key, unistring(texts[i]));
        unistring back;
        EXPECT_EQ(root.Get(key, back), 1u) << i;
        EXPECT_EQ(std::u16string(back), texts[i]) << i;
    }
    EXPECT_EQ(root.Get(K({"t0"})), 1u) << "plain";
    EXPECT_EQ(root.Get(K({"t1"})), 2u) << "a line feed makes a node";

    const std::string long5000 = Bytes(5000, 3);
    {
        HBCharOStream out(root, K({"stream"}));
        out.write(long5000.data(), static_cast<std::streamsize>(long5000.size()));
    }
    HBCharIStream in(root, K({"stream"}));
    EXPECT_EQ(in.SizeOf(), 5000u);
    std::string back(5000, '\0');
    in.read(back.data(), 5000);
    EXPECT_TRUE(back == long5000);
}

TEST_P(HBPositionTreeTest, NodeStreamBytesPiecesAndUnpacking)
{
    HBFile& file = MakeFile("stream.qbd12");
    HBPosition pos(&file, K({"tree"}));
    EngineTest::ExpectEmptyAndSmallTreeStreams(file, pos);
    const Stream expected = EngineTest::SmallTreeStream();

    // Values that became nodes (a node put over a value, a long value over a short one, an
    // anchor set on a value) pack as nodes without data.
    {
        HBPosition over(&file, K({"over"}));
        Write(over, K({"v"}), std::string(572, 'd'));
        over.PutNode(K({"v"}));
        Write(over, K({"w"}), "short");
        Write(over, K({"w"}), std::string(1500, 'w'));
        Write(over, K({"x"}), "value");
        Write(over, K({"y"}), std::string(572, 'y'));
        Write(over, K({"y", "z"}), "below a former value");
        EXPECT_EQ(over.Get(K({"y"})), 2u);
        HBPosition anchored;
        EXPECT_TRUE(anchored.SetAnchor(over, K({"x"})));
        const Stream stream = PackAll(over, 4096);
        EXPECT_EQ(NodesWithData(stream), "");
        EXPECT_EQ(Stream(stream.begin(), stream.begin() + 5), (Stream{0x80, 0x20, 'v', 0x80, 0x40}));
    }

    // A room too small writes nothing; the next call goes on at the same buffer.
    pos.GetBegin();
    unsigned char buffer[512];
    unsigned used = 0;
    short depth = 0;
    EXPECT_FALSE(pos.SerializeNode(buffer, &used, 3, depth));
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(depth, 1);
    EXPECT_TRUE(pos.SerializeNode(buffer, &used, sizeof buffer, depth));
    EXPECT_EQ(Stream(buffer, buffer + used), expected);
    EXPECT_EQ(depth, 0);

    // A subtree over several pages, in pieces and unpacked cut at every buffer boundary.
    HBPosition source(&file, K({"src"}));
    for (unsigned i = 0; i < 40; ++i) {
        const std::string name = "n" + std::to_string(1000 + i);
        Write(source, K({name}), std::string(i * 7 % 300, static_cast<char>('a' + i % 26)));
        if (i % 10 == 0) Write(source, K({name + "d", "y", "z"}), std::string(260, 'z'));
    }
    Write(source, K({"big"}), std::string(2500, 'B'));
    const std::string original = Dump(source);
    const Stream whole = PackAll(source, 1u << 20);
    ASSERT_GT(whole.size(), 4096u);
    EXPECT_EQ(NodesWithData(whole), "");
    EXPECT_EQ(PackAll(source, 1004), whole);
    const std::vector<unsigned> bounds = Boundaries(whole);
    HBPosition root(&file);
    for (size_t i = 0; i < bounds.size(); i += 3) {
        HBPosition target(&file, K({"dst"}));
        ASSERT_TRUE(Unpack(target, whole, {bounds[i]})) << bounds[i];
        ASSERT_EQ(Dump(target), original) << "cut at " << bounds[i];
        root.Delete(K({"dst"}));
    }
    HBPosition target(&file, K({"each"}));
    EXPECT_TRUE(Unpack(target, whole, bounds));
    EXPECT_EQ(Dump(target), original);
}

TEST_P(HBPositionTreeTest, CopyFromMergesAndAcrossFiles)
{
    HBFile& file = MakeFile("copy.qbd12");
    HBPosition root(&file);
    EngineTest::WriteCopyTrees(root);
    HBPosition source(&file, K({"S"}));
    HBPosition destination(&file, K({"D"}));
    const std::string expected = Dump(source);
    EXPECT_TRUE(root.CopyFrom(root, K({"S"}), K({"D"}), 0, nullptr));
    EXPECT_EQ(Dump(destination), expected);
    EXPECT_EQ(Dump(source), expected);
    EXPECT_TRUE(root.CopyFrom(root, K({"absent"}), K({"V"}), 1, nullptr));
    EXPECT_EQ(Read(root, K({"V"})), "");
    EXPECT_TRUE(root.CopyFrom(root, K({"absent"}), K({"V"}), 0, nullptr));
    EXPECT_EQ(root.Get(K({"V"})), 0u);
    EXPECT_FALSE(root.CopyFrom(root, K({"S"}), K({"S", "b", "inner"}), 0, nullptr));
    HBPosition other(&file, K({"O"}));
    Write(other, K({"zz"}), "gone");
    EXPECT_TRUE(other.CopyFromAnchor(source, 0));
    EXPECT_EQ(Dump(other), expected);

    HBFile& secret = MakeFile("secret.qbd12", true);
    HBPosition into(&secret, K({"dst"}));
    Write(into, K({"zzz"}), "removed by the merge");
    EXPECT_TRUE(into.CopyFrom(source, K({}), K({}), 0, nullptr));
    EXPECT_EQ(Dump(into), expected);
}

// A copy cancelled midway answers false, and its task reports the cancel as error 1. What it
// leaves is a merge cut at one key: below the cut the destination equals the source, from the
// cut on it is as it was; the source is untouched.
TEST_P(HBPositionTreeTest, CancelledCopyStopsAtOneKey)
{
    HBFile& file = MakeFile("cancel.qbd12");
    HBPosition root(&file);
    HBPosition source(&file, K({"S"})), destination(&file, K({"D"}));
    for (unsigned i = 0; i < 60; i += 1)
        Write(source, K({"k" + std::to_string(100 + i)}), "new" + std::to_string(i));
    for (unsigned i = 0; i < 60; i += 2)
        Write(destination, K({"k" + std::to_string(100 + i)}), "old" + std::to_string(i));
    for (unsigned i = 0; i < 5; ++i)
        Write(destination, K({"z" + std::to_string(i)}), "extra");
    const std::string sourceBefore = Dump(source);

    CancelAfter handler(25);
    Task task(9, Task::kMode_Cancellable, 0, 100, &handler);
    task.Begin();
    EXPECT_FALSE(root.CopyFrom(root, K({"S"}), K({"D"}), 0, &task));
    EXPECT_EQ(task.GetError().GetCode(), 1);
    task.End();
    EXPECT_EQ(Dump(source), sourceBefore);

    // Walk the result: a run of source entries, then only original destination entries.
    destination.GetBegin();
    HBKey<255> key;
    unsigned fromSource = 0, old = 0, extra = 0;
    bool cut = false;
    for (unsigned guard = 0; guard < 1000; ++guard) {
        std::string data;
        StringProxy<char> proxy(data);
        if (destination.GetNext(key, proxy) == 0) break;
        const std::string name = SubkeyText(key);
        if (data.rfind("new", 0) == 0) {
            EXPECT_FALSE(cut) << name << " after the cut";
            EXPECT_EQ(data, "new" + std::to_string(std::stoi(name.substr(1)) - 100));
            ++fromSource;
        } else {
            cut = true;
            if (data == "extra")
                ++extra;
            else
                ++old;
        }
    }
    EXPECT_GT(fromSource, 5u);
    EXPECT_LT(fromSource, 60u) << "stopped before the end";
    EXPECT_EQ(extra, 5u) << "entries past the cut are not deleted";
    EXPECT_EQ(fromSource + old, 30u + fromSource / 2) << "each old entry below the cut was overwritten";

    // Without a cancel the same copy completes.
    EXPECT_TRUE(root.CopyFrom(root, K({"S"}), K({"D"}), 0, nullptr));
    EXPECT_EQ(Dump(destination), sourceBefore);
}

TEST_P(HBPositionTreeTest, BulkReadsGrabReadAndHandTheirPlaceBack)
{
    HBFile& file = MakeFile("bulk.qbd12");
    HBPosition pos(&file, K({"bulk"}));
    for (unsigned i = 0; i < 300; ++i)
        Write(pos, K({"r" + std::to_string(1000 + i)}), Bytes(i % 200, i));
    pos.PutNode(K({"r1150", "inner"}));
    Write(pos, K({"r1150", "inner", "x"}), "x");

    HBBulkPosition bulk;
    HBPosition unassociated;
    EXPECT_FALSE(bulk.Grab(unassociated));
    EXPECT_FALSE(bulk.IsGrabbed());
    HBKey<255> key;
    NullBlobProxy nothing;
    EXPECT_FALSE(bulk.GetNext(key, nothing));

    pos.GetBegin();
    ASSERT_TRUE(bulk.Grab(pos));
    // Grabbing again replaces the grab (the first one is released, not leaked).
    ASSERT_TRUE(bulk.Grab(pos));
    std::string value;
    StringProxy<char> proxy(value);
    EXPECT_TRUE(bulk.Get(K({"r1005"}), proxy));
    EXPECT_TRUE(value == Bytes(5, 5));
    EXPECT_FALSE(bulk.Get(K({"r0999"}), nothing));
    char buffer[16];
    unsigned length = 99;
    EXPECT_TRUE(bulk.Get(K({"r1150"}), buffer, length, sizeof buffer)) << "a node is found";
    EXPECT_EQ(length, 0u);
    // From r1150 on, every child in order, the node without data.
    unsigned seen = 0;
    for (unsigned i = 1151; i < 1200; ++i) {
        std::vector<char> data(200);
        ASSERT_TRUE(bulk.GetNext(key, data.data(), length, 200)) << i;
        EXPECT_EQ(SubkeyText(key), "r" + std::to_string(i));
        EXPECT_TRUE(std::string(data.data(), length) == Bytes((i - 1000) % 200, i - 1000)) << i;
        ++seen;
    }
    EXPECT_EQ(seen, 49u);
    bulk.Release();
    EXPECT_FALSE(bulk.IsGrabbed());
    // The position goes on where the bulk reads stopped; writes work again.
    EXPECT_EQ(pos.GetNext(key, nothing), 1u);
    EXPECT_EQ(SubkeyText(key), "r1200");
    Write(pos, K({"after"}), "written");
    EXPECT_EQ(Read(pos, K({"after"})), "written");

    // A whole walk through bulk reads sees what the position sees.
    pos.GetBegin();
    ASSERT_TRUE(bulk.Grab(pos));
    unsigned count = 0;
    while (bulk.GetNext(key, nothing))
        ++count;
    bulk.Release();
    EXPECT_EQ(count, 301u);
}

TEST_P(HBPositionTreeTest, TemporaryNodesAndKeyStacks)
{
    HBFile& file = MakeFile("temp.qbd12");
    HBPosition root(&file);
    auto temporaries = [&] {
        HBPosition temp;
        if (temp.GetAnchor(root, HBKey<3>(KTemp)) != 1) return size_t(0);
        size_t n = 0;
        temp.GetBegin();
        HBKey<255> key;
        NullBlobProxy nothing;
        while (temp.GetNext(key, nothing) != 0)
            ++n;
        return n;
    };
    {
        HBTempPosition a(&file), b(&file);
        ASSERT_TRUE(a.IsValid(false));
        ASSERT_TRUE(b.IsValid(false));
        EXPECT_FALSE(a.SameAnchor(b));
        Write(a, K({"x"}), "from a");
        EXPECT_EQ(b.Get(K({"x"})), 0u);
        EXPECT_EQ(temporaries(), 2u);
        b.Disassociate();
        EXPECT_EQ(temporaries(), 1u);
    }
    EXPECT_EQ(temporaries(), 0u);

    {
        HBKeyStack stack(root, K({"stack"}));
        std::vector<HBKey<255>> model;
        ASSERT_NO_FATAL_FAILURE(EngineTest::PushAndPopAtRandom(stack, model, 9, 120));
        HBKey<255> out;
        while (!model.empty()) {
            ASSERT_TRUE(stack.Pop(out));
            EXPECT_EQ(out, model.back());
            model.pop_back();
        }
        EXPECT_FALSE(stack.Pop(out));
    }
    EXPECT_EQ(root.Get(K({"stack"})), 0u);
}

namespace {

// One random operation sequence; every read goes into the transcript.
std::string RunSequence(HBFile& file, unsigned seed, unsigned ops)
{
    std::mt19937 rng(seed);
    std::string log;
    HBPosition root(&file);
    HBPosition pos(&file, K({"seq"}));
    auto name = [&] { return "k" + std::to_string(rng() % 40); };
    for (unsigned i = 0; i < ops; ++i) {
        const unsigned what = rng() % 16;
        const std::string k = name();
        if (what < 6) {
            size_t length = rng() % 4 == 0 ? rng() % 30000 : rng() % 1200;
            Write(pos, K({k}), Bytes(length, rng()));
        } else if (what < 7) {
            Write(pos, K({k, name()}), Bytes(rng() % 400, rng()));
        } else if (what < 8) {
            log += pos.Delete(K({k})) ? "D1" : "D0";
        } else if (what < 9) {
            pos.PutNode(K({k}));
        } else if (what < 10) {
            HBPosition child;
            log += child.SetAnchor(pos, K({k})) ? "A1" : "A0";
            Write(child, K({name()}), Bytes(rng() % 50, rng()));
        } else if (what < 11) {
            pos.Put(K({k}), unistring(u"text \u00e9 " + std::u16string(rng() % 600, u'x')));
        } else if (what < 12) {
            log += root.CopyFrom(pos, K({k}), K({"copy", name()}), 0, nullptr) ? "C1" : "C0";
        } else if (what < 13) {
            // Steps from a key, present or not, both ways.
            HBKey<255> key;
            std::string data;
            StringProxy<char> proxy(data);
            log += "G" + std::to_string(pos.Get(K({k})));
            log += "N" + std::to_string(pos.GetNext(key, proxy)) + SubkeyText(key) + data;
            log += "P" + std::to_string(pos.GetPrev(key, proxy)) + SubkeyText(key) + ";";
        } else {
            unsigned answer = 0;
            log += k + ":" + Read(pos, K({k}), &answer) + std::to_string(answer) + ";";
        }
    }
    log += "|" + Dump(root) + "|" + Backwards(pos);
    return log;
}

std::string FirstDifference(const Stream& a, const Stream& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    std::string around;
    for (const Stream* s : {&a, &b}) {
        char hex[8];
        around += "\n";
        for (size_t j = i > 40 ? i - 40 : 0; j < i + 60 && j < s->size(); ++j) {
            std::snprintf(hex, sizeof hex, "%02x ", (*s)[j]);
            around += hex;
        }
    }
    return around + "\nsizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
           ", first difference at " + std::to_string(i);
}

} // namespace

// The same operations leave the same value reads and the same node stream on both access
// methods, and a file written under page-level locking reads the same without it.
TEST_F(HBPositionBothMethodsTest, LeaveIdenticalReadsAndStreams)
{
    unsigned ops = TestScale::Sized(300u, 3000u);
    if (const char* env = std::getenv("VIREO_MODEL_OPS"))
        ops = static_cast<unsigned>(std::max(1, std::atoi(env) / 2));
    struct Result
    {
        std::string transcript;
        Stream stream;
    } results[2];
    for (int side = 0; side < 2; ++side) {
        RestartEngine(side == 1);
        HBFile& file = MakeFile(side == 1 ? "same-tree.qbd12" : "same-slot.qbd12");
        results[side].transcript = RunSequence(file, 4116, ops);
        HBPosition root(&file);
        results[side].stream = PackAll(root, 1u << 16);
        ASSERT_FALSE(file.Close());
    }
    EXPECT_EQ(results[0].transcript.size(), results[1].transcript.size());
    EXPECT_TRUE(results[0].transcript == results[1].transcript);
    EXPECT_EQ(NodesWithData(results[0].stream), "");
    EXPECT_EQ(NodesWithData(results[1].stream), "");
    EXPECT_TRUE(results[0].stream == results[1].stream)
        << FirstDifference(results[0].stream, results[1].stream);

    // Read each file with the other method.
    for (int side = 0; side < 2; ++side) {
        RestartEngine(side == 0);
        HBFile& file = *fFiles[side];
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
        {
            HBPosition root(&file);
            EXPECT_TRUE(PackAll(root, 1u << 16) == results[0].stream) << side;
        }
        ASSERT_FALSE(file.Close());
    }
}
