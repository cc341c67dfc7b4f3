// Slot operations that move whole subtrees, on real database files: the serialised node stream
// (exact bytes of a small tree, an empty node, a room too small, pieces of every size equal to
// the whole, unpacking split at every buffer boundary, damaged streams refused) and subtree
// copying with merge (within a file and between a plain and an encrypted file); each case over
// the slot operations and with page-level locking, where the same functions use the tree.
#include "Vireo/DBEngine/Storage/DAVISlot.h"
#include "Vireo/DBEngine/Storage/HBEncryption.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBFileWide.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/Support/ByteBuffer.h"

#include <gtest/gtest.h>

#include "EngineTestFixture.h"
#include "EngineTestStreams.h"

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace Vireo;

using EngineTest::Boundaries;
using EngineTest::Dump;
using EngineTest::K;
using EngineTest::PackAll;
using EngineTest::Stream;
using EngineTest::Unpacked;
using EngineTest::UnpackPieces;
using EngineTest::Write;

// The parameter: whether the engine runs with page-level locking.
class DAVISlotTest : public EngineTest::EngineFixture<::testing::TestWithParam<bool>>
{
protected:
    DAVISlotTest() : EngineFixture("davislot", u"slot key") {}
    // A subtree spanning several pages: values of many sizes, nested nodes, a chunked value.
    void Fill(HBPosition& pos, unsigned count = 120)
    {
        for (unsigned i = 0; i < count; ++i) {
            const std::string name = "n" + std::to_string(1000 + i);
            Write(pos, K({name}), std::string(i * 7 % 300, static_cast<char>('a' + i % 26)));
            if (i % 10 == 0) {
                Write(pos, K({name + "d", "x"}), "deep");
                Write(pos, K({name + "d", "y", "z"}), std::string(260, 'z'));
                pos.PutNode(K({name + "d", "empty"}));
            }
        }
        Write(pos, K({"big"}), std::string(2500, 'B'));
        Write(pos, K({std::string(200, 'L')}), "long sub-key");
    }
};

INSTANTIATE_TEST_SUITE_P(BothAccessMethods, DAVISlotTest, ::testing::Values(false, true),
                         EngineTest::AccessMethodName);

TEST_P(DAVISlotTest, StreamOfASmallTreeHasTheBufferBytes)
{
    HBFile& file = MakeFile("small.qbd12");
    HBPosition root(&file);
    HBPosition pos(&file, K({"tree"}));
    EngineTest::ExpectEmptyAndSmallTreeStreams(file, pos);
    const Stream expected = EngineTest::SmallTreeStream();

    // A room smaller than the next buffer writes nothing; a larger one goes on from there.
    pos.GetBegin();
    unsigned char buffer[512];
    unsigned used = 0;
    short depth = 0;
    EXPECT_FALSE(DAVISlot::S_SlotPack(buffer, &used, 0, &depth, &pos));
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(depth, 1);
    EXPECT_FALSE(DAVISlot::S_SlotPack(buffer, &used, 3, &depth, &pos));
    EXPECT_EQ(used, 1u) << "the begin marker fits, the value after it does not";
    EXPECT_FALSE(DAVISlot::S_SlotPack(buffer, &used, 3, &depth, &pos));
    EXPECT_EQ(used, 1u);
    EXPECT_TRUE(DAVISlot::S_SlotPack(buffer, &used, sizeof buffer, &depth, &pos));
    EXPECT_EQ(Stream(buffer, buffer + used), expected);
    EXPECT_EQ(depth, 0);

    HBPosition unassociated;
    used = 0;
    depth = 0;
    EXPECT_FALSE(DAVISlot::S_SlotPack(buffer, &used, sizeof buffer, &depth, &unassociated));
    EXPECT_EQ(used, 0u);
}

TEST_P(DAVISlotTest, PiecesOfAnySizeJoinToTheWholeAndUnpackAtEveryBoundary)
{
    HBFile& file = MakeFile("pieces.qbd12");
    HBPosition source(&file, K({"src"}));
    Fill(source, 70);
    const std::string original = Dump(source);
    const Stream whole = PackAll(source, 1u << 20);
    ASSERT_GT(whole.size(), 4500u) << "spans pages";
    // A chunk's buffer takes 1,004 bytes: every room from 1,004 up works.
    for (unsigned room : {1004u, 1005u, 1500u, 4096u}) {
        size_t pieces = 0;
        EXPECT_EQ(PackAll(source, room, &pieces), whole) << room;
        EXPECT_GT(pieces, 1u);
    }

    const std::vector<unsigned> bounds = Boundaries(whole);
    ASSERT_EQ(bounds.back(), whole.size());
    // One piece per buffer, then the stream cut in two at each boundary in turn.
    {
        HBPosition target(&file, K({"dst-each"}));
        const Unpacked result = UnpackPieces(target, whole, bounds);
        EXPECT_TRUE(result.complete);
        EXPECT_FALSE(result.damaged);
        EXPECT_EQ(Dump(target), original);
    }
    for (size_t i = 0; i < bounds.size(); ++i) {
        HBPosition target(&file, K({"dst"}));
        const Unpacked result = UnpackPieces(target, whole, {bounds[i]});
        ASSERT_TRUE(result.complete) << bounds[i];
        ASSERT_FALSE(result.damaged) << bounds[i];
        ASSERT_EQ(Dump(target), original) << "cut at " << bounds[i];
        HBPosition root(&file);
        root.Delete(K({"dst"}));
    }

    // Unpacking over an existing subtree replaces its nodes and values.
    HBPosition target(&file, K({"over"}));
    Write(target, K({"n1000d", "stale"}), "old");
    Write(target, K({"n1001"}), "different");
    EXPECT_TRUE(UnpackPieces(target, whole, {}).complete);
    std::string dumped = Dump(target);
    EXPECT_EQ(dumped.find("stale"), std::string::npos);
    EXPECT_EQ(dumped.find("different"), std::string::npos);

    // 80 40 into an empty path completes and changes nothing.
    const std::string before = Dump(target);
    EXPECT_TRUE(UnpackPieces(target, Stream{0x80, 0x40}, {}).complete);
    EXPECT_EQ(Dump(target), before);
}

TEST_P(DAVISlotTest, DamagedStreamsFailCleanly)
{
    HBFile& file = MakeFile("damaged.qbd12");
    HBPosition target(&file, K({"t"}));
    Stream tooDeep = {0x80};
    for (unsigned i = 0; i < 17; ++i) {
        tooDeep.push_back(0x20);
        tooDeep.push_back(static_cast<unsigned char>('a' + i));
        tooDeep.push_back(0x80);
    }
    Stream tooLong = {0x80};
    for (unsigned i = 0; i < 2; ++i) {
        tooLong.push_back(0x38);
        tooLong.push_back(200);
        tooLong.insert(tooLong.end(), 200, static_cast<unsigned char>('k' + i));
        tooLong.push_back(0x80);
    }
    struct Case
    {
        const char* name;
        Stream stream;
    };
    const Case cases[] = {
        {"cut in the sub-key", {0x80, 0x1A, 10, 'a', 'b'}},
        {"cut in the data", {0x80, 0x05, 'a', 1, 2, 3}},
        {"cut in the length", {0x80, 0x07, 'a', 0x01}},
        {"empty sub-key", {0x80, 0x18, 0x00, 0x01, 0x40}},
        {"last-sibling bits", {0x80, 0xC1, 'a', 1, 0x40}},
        {"node with data", {0x80, 0x21, 'a', 7, 0x80, 0x40, 0x40}},
        {"path too deep", tooDeep},
        {"path too long", tooLong},
    };
    const std::string before = Dump(target);
    for (const Case& c : cases) {
        const Unpacked result = UnpackPieces(target, c.stream, {});
        EXPECT_TRUE(result.damaged) << c.name;
        EXPECT_FALSE(result.complete) << c.name;
    }
    // A path handed in from a previous piece is checked too.
    HBKey<255> bad = K({"a"});
    bad.Bytes()[1] = 9; // runs past the key's end
    bool damaged = false;
    const Stream end = {0x40};
    EXPECT_FALSE(DAVISlot::S_SlotUnpack(end.data(), 0, 1, bad, &target, &damaged));
    EXPECT_TRUE(damaged);
    // A path that would outgrow the caller's key (which carries it to the next piece).
    HBKey<5> small;
    const Stream nested = {0x80, 0x28, 'a', 'b', 0x80, 0x28, 'c', 'd', 0x80, 0x40, 0x40, 0x40};
    EXPECT_FALSE(DAVISlot::S_SlotUnpack(nested.data(), 0, static_cast<unsigned>(nested.size()), small,
                                        &target, &damaged));
    EXPECT_TRUE(damaged);
    HBKey<255> wide;
    EXPECT_TRUE(DAVISlot::S_SlotUnpack(nested.data(), 0, static_cast<unsigned>(nested.size()), wide, &target,
                                       &damaged));
    EXPECT_FALSE(damaged);
    EXPECT_EQ(target.Get(K({"ab", "cd"})), 2u);
    (void)before;
}

TEST_P(DAVISlotTest, CopyFromMergesTheDestinationIntoASameSubtree)
{
    HBFile& file = MakeFile("copy.qbd12");
    HBPosition root(&file);
    EngineTest::WriteCopyTrees(root);
    Write(root, K({"D", "f", "g"}), "extra node");

    HBPosition source(&file, K({"S"}));
    HBPosition destination(&file, K({"D"}));
    const std::string expected = Dump(source);
    EXPECT_TRUE(root.CopyFrom(root, K({"S"}), K({"D"}), 0, nullptr));
    EXPECT_EQ(Dump(destination), expected);
    EXPECT_EQ(Dump(source), expected) << "the source is unchanged";

    // Into a new key, a value, and absent sources with and without mode bit 0.
    EXPECT_TRUE(root.CopyFrom(root, K({"S"}), K({"N", "deep"}), 0, nullptr));
    HBPosition copied(&file, K({"N", "deep"}));
    EXPECT_EQ(Dump(copied), expected);
    EXPECT_TRUE(root.CopyFrom(source, K({"c"}), K({"V"}), 0, nullptr));
    std::string value;
    StringProxy<char> proxy(value);
    EXPECT_EQ(root.Get(K({"V"}), proxy, false), 1u);
    EXPECT_EQ(value, "c-value");
    EXPECT_TRUE(root.CopyFrom(root, K({"absent"}), K({"V"}), 1, nullptr));
    value.clear();
    StringProxy<char> empty(value);
    EXPECT_EQ(root.Get(K({"V"}), empty, false), 1u);
    EXPECT_TRUE(value.empty());
    EXPECT_TRUE(root.CopyFrom(root, K({"absent"}), K({"V"}), 0, nullptr));
    EXPECT_EQ(root.Get(K({"V"})), 0u);

    // The same key of the same position: nothing to do. Into its own descendant: refused.
    EXPECT_TRUE(root.CopyFrom(root, K({"S"}), K({"S"}), 0, nullptr));
    EXPECT_EQ(Dump(source), expected);
    EXPECT_FALSE(root.CopyFrom(root, K({"S"}), K({"S", "b", "inner"}), 0, nullptr));
    EXPECT_FALSE(root.CopyFrom(root, K({"S", "b"}), K({"S"}), 0, nullptr));
    EXPECT_EQ(Dump(source), expected);

    // Anchor onto anchor.
    HBPosition other(&file, K({"O"}));
    Write(other, K({"zz"}), "gone after the copy");
    EXPECT_TRUE(other.CopyFromAnchor(source, 0));
    EXPECT_EQ(Dump(other), expected);
    EXPECT_FALSE(root.CopyFromAnchor(source, 0)) << "the root has no parent";
}

TEST_P(DAVISlotTest, CopyFromAcrossFilesPlainAndEncrypted)
{
    HBFile& plain = MakeFile("plain.qbd12");
    HBFile& secret = MakeFile("secret.qbd12", true);
    HBPosition source(&plain, K({"src"}));
    Fill(source);
    const std::string expected = Dump(source);
    HBPosition target(&secret, K({"dst"}));
    Write(target, K({"zzz"}), "removed by the merge");
    EXPECT_TRUE(target.CopyFrom(source, K({}), K({}), 0, nullptr));
    EXPECT_EQ(Dump(target), expected);
    ASSERT_FALSE(secret.Close());
    ASSERT_FALSE(secret.Open(File::kPermission_ReadWrite));
    HBPosition reopened(&secret, K({"dst"}));
    EXPECT_EQ(Dump(reopened), expected);
}

TEST_P(DAVISlotTest, VerifyAndCompactionThroughASlot)
{
    HBFile& file = MakeFile("compact.qbd12");
    HBPosition root(&file);
    HBPosition keep(&file, K({"keep"}));
    Fill(keep);
    for (unsigned i = 0; i < 40; ++i)
        Write(root, K({"gone", std::to_string(i)}), std::string(900, 'x'));
    root.Delete(K({"gone"}));
    const std::string before = Dump(keep);
    HVerifyStats stats;
    std::string report;
    HBFileWide::SetReportListener([&](const std::string& line) { report += line + "\n"; });
    EXPECT_EQ(root.GetSlot().S_Verify(&stats).GetCode(), 0) << report;
    HBFileWide::SetReportListener(nullptr);
    EXPECT_EQ(root.GetSlot().S_DetachFreeList().GetCode(), 0);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(Dump(keep), before) << "the tree is the same after compaction";
    EXPECT_EQ(root.GetSlot().S_Verify(&stats).GetCode(), 0);

    DAVISlot unset;
    EXPECT_EQ(unset.S_DetachFreeList().GetCode(), 824);
}

TEST_P(DAVISlotTest, RandomTreesMergeIntoEqualCopies)
{
    HBFile& file = MakeFile("random.qbd12");
    HBPosition root(&file);
    std::mt19937 rng(77);
    // A random subtree: few names, so source and destination overlap in every way.
    std::function<void(HBPosition&, unsigned)> grow = [&](HBPosition& at, unsigned depth) {
        const unsigned children = rng() % 6;
        for (unsigned i = 0; i < children; ++i) {
            const HBKey<255> key = K({std::string(1, static_cast<char>('a' + rng() % 5))});
            if (depth < 3 && rng() % 3 == 0) {
                HBPosition child;
                child.SetAnchor(at, key);
                grow(child, depth + 1);
            } else {
                const size_t length = rng() % 4 == 0 ? 900 + rng() % 1200 : rng() % 30;
                Write(at, key, std::string(length, static_cast<char>('0' + rng() % 10)));
            }
        }
    };
    for (unsigned round = 0; round < 12; ++round) {
        root.PutNode(K({"S"}));
        root.PutNode(K({"D"}));
        HBPosition source(&file, K({"S"})), destination(&file, K({"D"}));
        grow(source, 0);
        grow(destination, 0);
        const std::string expected = Dump(source);
        ASSERT_TRUE(destination.CopyFrom(source, K({}), K({}), 0, nullptr)) << round;
        EXPECT_EQ(Dump(destination), expected) << round;
        EXPECT_EQ(Dump(source), expected) << round;
    }
}
