// Positions on real database files with the engine running: the 1,000/1,001-byte chunking
// boundary and its KBegin header, long values written over longer ones, the lookup answers and
// buffer forms, anchoring, a deleted anchor, text values, key stacks, temporary nodes, serial
// keys drawn from 8 threads, a damaged length header, the progress of storing a large byte
// buffer, and a model run of random puts, overwrites, deletes and iteration against std::map on
// plain and encrypted files reopened between batches (scaled by VIREO_MODEL_OPS), with and
// without page-level locking.
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBEncryption.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Task.h"
#include "Vireo/Support/Thread.h"
#include "Vireo/Support/tests/TestScale.h"

#include <gtest/gtest.h>

#include "EngineTestFixture.h"
#include "EngineTestPositions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Vireo;

namespace {

using EngineTest::K;
using EngineTest::Read;
using EngineTest::Write;

HBKey<9> Serial(uint64_t n)
{
    HBKey<9> key;
    key.SetSerialKeyValue(n);
    return key;
}

std::string Bytes(size_t n, unsigned seed)
{
    return EngineTest::NoiseBytes(n, seed, 1);
}

// The children of pos's anchor in order: (sub-key content, answer, data).
struct Child
{
    std::string subkey;
    unsigned answer;
    std::string data;
};
std::vector<Child> Children(HBPosition& pos)
{
    std::vector<Child> out;
    EngineTest::ForEachChild(pos, [&](const HBKey<255>& key, unsigned answer, const std::string& data) {
        out.push_back({EngineTest::SubkeyText(key), answer, data});
        return true;
    });
    return out;
}

} // namespace

class HBPositionTest : public EngineTest::EngineFixture<>
{
protected:
    HBPositionTest() : EngineFixture("hbposition", u"position key") {}
};

// The file's own root position and node deletion reach the same tree as a position made on it.
TEST_F(HBPositionTest, FileRootPositionAndNodeDeletion)
{
    HBFile& file = MakeFile("root.qbd12");
    HBPosition root;
    file.GetRootPosition(root);
    ASSERT_EQ(root.GetFilePtr(), &file);
    Write(root, K({"a", "x"}), "one");
    Write(root, K({"a", "y"}), std::string(2500, 'y'));
    Write(root, K({"b"}), "two");

    HBPosition other(&file);
    EXPECT_EQ(Read(other, K({"a", "x"})), "one");
    EXPECT_TRUE(file.DeleteNode(K({"a"})));
    EXPECT_EQ(Read(other, K({"a", "x"})), "<absent>");
    EXPECT_EQ(Read(other, K({"a", "y"})), "<absent>");
    EXPECT_EQ(Read(other, K({"b"})), "two");
    EXPECT_FALSE(file.DeleteNode(K({"a"})));
    EXPECT_TRUE(file.DeleteNode(K({"b"})));
    EXPECT_TRUE(Children(other).empty());
}

TEST_F(HBPositionTest, ValuesUpToAThousandBytesArePlainLongerOnesChunked)
{
    HBFile& file = MakeFile("chunks.qbd12");
    HBPosition root(&file);
    ASSERT_TRUE(root.IsValid(false));
    struct Case
    {
        size_t length;
        unsigned answer;
        size_t chunks;
    };
    const Case cases[] = {{0, 1, 0},    {1, 1, 0},    {999, 1, 0},  {1000, 1, 0},
                          {1001, 2, 2}, {2000, 2, 2}, {2001, 2, 3}, {25000, 2, 25}};
    for (const Case& c : cases) {
        const HBKey<255> key = K({"v" + std::to_string(c.length)});
        const std::string value = Bytes(c.length, static_cast<unsigned>(c.length));
        Write(root, key, value);
        unsigned answer = 0;
        EXPECT_EQ(Read(root, key, &answer), value) << c.length;
        EXPECT_EQ(answer, c.answer) << c.length;
        EXPECT_EQ(root.Get(key), c.answer) << c.length;
        if (c.answer != 2) continue;
        HBPosition node;
        ASSERT_EQ(node.GetAnchor(root, key), 1u);
        const std::vector<Child> children = Children(node);
        ASSERT_EQ(children.size(), c.chunks + 1) << c.length;
        // KBegin (serial 0) first, holding the big-endian length.
        EXPECT_EQ(children[0].subkey, std::string(1, '\0'));
        const uint32_t n = static_cast<uint32_t>(c.length);
        const std::string header{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        EXPECT_EQ(children[0].data, header);
        for (size_t i = 1; i <= c.chunks; ++i) {
            const HBKey<9> serial = Serial(i);
            EXPECT_EQ(children[i].subkey,
                      std::string(reinterpret_cast<const char*>(serial.Bytes() + 2), serial.Bytes()[1]));
            EXPECT_EQ(children[i].data.size(), i < c.chunks ? 1000u : c.length - 1000 * (c.chunks - 1));
        }
    }
    // The exact bytes for 1,001.
    HBPosition node;
    ASSERT_EQ(node.GetAnchor(root, K({"v1001"})), 1u);
    unsigned char header[4];
    unsigned size = 0;
    EXPECT_EQ(node.Get(HBKey<2>(KBegin), header, size, 4), 1u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::vector<unsigned char>(header, header + 4),
              (std::vector<unsigned char>{0x00, 0x00, 0x03, 0xE9}));
    // Raw reading of the node gives nothing and answers 2.
    std::string raw;
    StringProxy<char> proxy(raw);
    EXPECT_EQ(root.Get(K({"v1001"}), proxy, true), 2u);
    EXPECT_TRUE(raw.empty());
}

TEST_F(HBPositionTest, OverwritingLongValuesLeavesNothingStale)
{
    HBFile& file = MakeFile("over.qbd12");
    HBPosition root(&file);
    const HBKey<255> key = K({"long"});
    const size_t lengths[] = {50000, 1500, 1001, 7000, 300, 3000, 0, 2500};
    for (size_t length : lengths) {
        const std::string value = Bytes(length, static_cast<unsigned>(length) + 7);
        Write(root, key, value);
        EXPECT_EQ(Read(root, key), value) << length;
        if (length > 1000) {
            HBPosition node;
            ASSERT_EQ(node.GetAnchor(root, key), 1u);
            EXPECT_EQ(Children(node).size(), 1 + (length + 999) / 1000) << length;
        }
    }
    // A node form value given explicitly, and over it a short plain value.
    std::string small = "tiny";
    BlobProxy in(small.data(), 4);
    root.Put(key, in, true, 100);
    unsigned answer = 0;
    EXPECT_EQ(Read(root, key, &answer), "tiny");
    EXPECT_EQ(answer, 2u);
    Write(root, key, "plain");
    EXPECT_EQ(Read(root, key, &answer), "plain");
    EXPECT_EQ(answer, 1u);
}

TEST_F(HBPositionTest, ADamagedLengthHeaderNeitherOverReservesNorOverReads)
{
    HBFile& file = MakeFile("header.qbd12");
    HBPosition root(&file);
    const HBKey<255> key = K({"v"});
    const std::string value = Bytes(2500, 3);
    Write(root, key, value);
    HBPosition node;
    ASSERT_EQ(node.GetAnchor(root, key), 1u);
    struct Case
    {
        std::string header;
        unsigned answer;
        std::string expected;
    };
    // A header longer than the chunks is damage: checked last, as it closes the file.
    const Case cases[] = {
        {std::string("\x00\x00\x00\x0A", 4), 2, value.substr(0, 10)}, // shorter than the chunks
        {std::string("\x00\x00", 2), 2, value},                       // too short to be a length
        {"", 2, value},                                               // no header: every chunk
        {std::string("\xFF\xFF\xFF\xF0", 4), 0, ""},                  // claims 4 GB: damage
    };
    for (const Case& c : cases) {
        if (c.header.empty())
            ASSERT_TRUE(node.Delete(HBKey<2>(KBegin)));
        else
            Write(node, HBKey<2>(KBegin), c.header);
        std::vector<unsigned char> out;
        VectorProxy<unsigned char> proxy(out);
        EXPECT_EQ(root.Get(key, proxy, false), c.answer);
        if (c.answer != 0) {
            EXPECT_EQ(std::string(out.begin(), out.end()), c.expected);
        }
        EXPECT_LT(out.capacity(), 1u << 20) << "reservation follows the stored chunks";
    }
    EXPECT_TRUE(file.IsForceClosed());
}

TEST_F(HBPositionTest, BufferFormsAndSwappedReads)
{
    HBFile& file = MakeFile("forms.qbd12");
    HBPosition root(&file);
    Write(root, K({"twelve"}), "abcdefghijkl");
    Write(root, K({"two"}), "xy");
    Write(root, K({"empty"}), "");
    Write(root, K({"four"}), std::string("\x01\x02\x03\x04", 4));
    Write(root, K({"zero"}), std::string(1, '\0'));
    root.PutNode(K({"node"}));

    unsigned char buffer[4];
    unsigned size = 99;
    EXPECT_EQ(root.Get(K({"twelve"}), buffer, size, 4), 1u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
    std::memset(buffer, 0x55, sizeof buffer);
    EXPECT_EQ(root.Get(K({"two"}), buffer, size, 4), 1u);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 4), (std::vector<unsigned char>{'x', 'y', 0, 0}));
    EXPECT_EQ(root.Get(K({"missing"}), buffer, size, 4), 0u);
    EXPECT_EQ(size, 0u);

    struct BoolCase
    {
        const char* key;
        bool answer;
        bool value;
    };
    for (const BoolCase& c :
         {BoolCase{"empty", false, false}, BoolCase{"two", true, true}, BoolCase{"zero", true, false},
          BoolCase{"missing", false, false}, BoolCase{"node", false, false}}) {
        bool out = false;
        EXPECT_EQ(root.GetSwapped(K({c.key}), out), c.answer) << c.key;
        if (c.answer) {
            EXPECT_EQ(out, c.value) << c.key;
        }
    }
    root.PutSwapped(K({"flag"}), true);
    bool flag = false;
    EXPECT_TRUE(root.GetSwapped(K({"flag"}), flag));
    EXPECT_TRUE(flag);

    uint32_t number = 0;
    EXPECT_TRUE(root.GetSwapped(K({"four"}), number));
    EXPECT_EQ(number, 0x01020304u);
    EXPECT_FALSE(root.GetSwapped(K({"twelve"}), number)) << "only exactly four bytes";
    EXPECT_FALSE(root.GetSwapped(K({"two"}), number));

    // A key as a value, read back with a room, and an empty value as the empty key.
    const HBKey<255> stored = K({"ab", "c"});
    root.Put(K({"key"}), stored);
    HBKey<255> out;
    EXPECT_EQ(root.Get(K({"key"}), out, 256), 1u);
    EXPECT_EQ(out, stored);
    HBKey<5> small;
    EXPECT_EQ(root.Get(K({"key"}), small, 256), 1u);
    EXPECT_EQ(small.Length(), 5u) << "cut to the key's own capacity";
    EXPECT_EQ(root.Get(K({"empty"}), out, 256), 1u);
    EXPECT_TRUE(out.IsEmpty());
}

TEST_F(HBPositionTest, LookupAnswersAndIteration)
{
    HBFile& file = MakeFile("iter.qbd12");
    HBPosition root(&file);
    Write(root, K({"a"}), "1");
    Write(root, K({"b", "x"}), "2");
    Write(root, K({"c"}), "");
    Write(root, K({"d"}), "4");
    EXPECT_EQ(root.Get(K({"a"})), 1u);
    EXPECT_EQ(root.Get(K({"b"})), 2u);
    EXPECT_EQ(root.Get(K({"c"})), 1u) << "an empty value is a value";
    EXPECT_EQ(root.Get(K({"zz"})), 0u);
    EXPECT_EQ(root.Get(K({"b", "x"})), 1u);

    // After Get of an existing child the next step gives the child after it.
    ASSERT_EQ(root.Get(K({"b"})), 2u);
    HBKey<255> key;
    std::string data;
    StringProxy<char> proxy(data);
    EXPECT_EQ(root.GetNext(key, proxy), 1u);
    EXPECT_EQ(key, K({"c"}));
    // Get of an absent key stands at the insertion point.
    ASSERT_EQ(root.Get(K({"bb"})), 0u);
    EXPECT_EQ(root.GetNext(key, proxy), 1u);
    EXPECT_EQ(key, K({"c"}));
    ASSERT_EQ(root.Get(K({"bb"})), 0u);
    EXPECT_EQ(root.GetPrev(key, proxy), 2u);
    EXPECT_EQ(key, K({"b"}));

    const std::vector<Child> all = Children(root);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].subkey + all[1].subkey + all[2].subkey + all[3].subkey, "abcd");
    EXPECT_EQ(all[1].answer, 2u);
    EXPECT_EQ(all[3].data, "4");
    EXPECT_EQ(root.GetNext(key, proxy), 0u) << "the end keeps answering 0";
    EXPECT_EQ(root.GetNext(key, proxy), 0u);
    root.GetEnd();
    data.clear();
    StringProxy<char> last(data);
    EXPECT_EQ(root.GetPrev(key, last), 1u);
    EXPECT_EQ(key, K({"d"}));
    EXPECT_EQ(data, "4");

    uint32_t number = 0;
    Write(root, K({"e"}), std::string("\0\0\1\0", 4));
    ASSERT_EQ(root.Get(K({"d"})), 1u);
    EXPECT_TRUE(root.GetNextSwapped(key, number));
    EXPECT_EQ(number, 256u);
}

TEST_F(HBPositionTest, AnchoringCreatesKeepsAndReplaces)
{
    HBFile& file = MakeFile("anchor.qbd12");
    HBPosition root(&file);
    HBPosition pos;
    EXPECT_TRUE(pos.SetAnchor(root, K({"n"}))) << "absent: made";
    Write(pos, K({"child"}), "c");
    EXPECT_FALSE(pos.SetAnchor(root, K({"n"}))) << "present: kept";
    EXPECT_EQ(Read(pos, K({"child"})), "c");
    HBKey<255> path;
    pos.GetAnchorPath(path);
    EXPECT_EQ(path, K({"n"}));

    Write(root, K({"v"}), "value");
    EXPECT_TRUE(pos.SetAnchor(root, K({"v"}))) << "over a value: replaced by a node";
    EXPECT_EQ(root.Get(K({"v"})), 2u);
    EXPECT_TRUE(Children(pos).empty());

    // GetAnchor only into nodes; a failure leaves the position unusable.
    HBPosition other;
    EXPECT_EQ(other.GetAnchor(root, K({"n"})), 1u);
    EXPECT_TRUE(other.SameAnchor(pos) == false);
    Write(root, K({"plain"}), "x");
    EXPECT_EQ(other.GetAnchor(root, K({"plain"})), 0u);
    EXPECT_FALSE(other.IsValid(true));
    EXPECT_EQ(other.Get(K({"child"})), 0u);
    EXPECT_EQ(other.GetAnchor(root, K({})), 1u) << "the empty key copies";
    EXPECT_TRUE(other.SameAnchor(root));

    // PutAnchor empties; PutNode empties; PutNodeIfMissing keeps.
    HBPosition n2;
    ASSERT_EQ(n2.GetAnchor(root, K({"n"})), 1u);
    Write(n2, K({"child2"}), "d");
    root.PutNodeIfMissing(K({"n"}));
    EXPECT_EQ(Children(n2).size(), 2u);
    root.PutNode(K({"n"}));
    EXPECT_TRUE(Children(n2).empty());
    Write(n2, K({"again"}), "e");
    HBPosition n3;
    n3.PutAnchor(root, K({"n"}));
    EXPECT_TRUE(Children(n3).empty());
    EXPECT_EQ(root.Get(K({"n", "again"})), 0u);

    // A key ending in an empty sub-key makes the node above it.
    Write(root, K({"w", "x"}), "1");
    HBKey<255> trailing = K({"w"});
    trailing.Bytes()[++trailing.Bytes()[0]] = 0;
    Write(root, trailing, "ignored");
    EXPECT_EQ(root.Get(K({"w"})), 2u);
    EXPECT_EQ(root.Get(K({"w", "x"})), 0u);

    // Hoisting goes up one level and stops at the root.
    HBPosition deep(&file, K({"p", "q"}));
    EXPECT_TRUE(deep.HoistAnchor());
    deep.GetAnchorPath(path);
    EXPECT_EQ(path, K({"p"}));
    EXPECT_EQ(deep.Get(K({"q"})), 2u);
    EXPECT_TRUE(deep.HoistAnchor());
    EXPECT_FALSE(deep.HoistAnchor());
    EXPECT_TRUE(deep.IsValid(false));
}

TEST_F(HBPositionTest, ADeletedAnchorMakesThePositionUnusable)
{
    HBFile& file = MakeFile("deleted.qbd12");
    HBPosition root(&file);
    HBPosition pos(&file, K({"gone"}));
    Write(pos, K({"a"}), "1");
    ASSERT_TRUE(pos.IsValid(false));
    ASSERT_TRUE(root.Delete(K({"gone"})));
    EXPECT_FALSE(pos.IsValid(false));
    EXPECT_EQ(pos.Get(K({"a"})), 0u);
    Write(pos, K({"b"}), "2");
    EXPECT_EQ(root.Get(K({"gone"})), 0u) << "writes through a dead anchor make nothing";
    EXPECT_FALSE(pos.Delete(K({"a"})));

    HBPosition copy(root);
    copy.Invalidate();
    EXPECT_FALSE(copy.IsValid(true));
    EXPECT_EQ(copy.Get(K({"x"})), 0u);

    // Closing the file makes every position on it unusable.
    HBPosition live(&file, K({"live"}));
    ASSERT_FALSE(file.Close());
    EXPECT_FALSE(live.IsValid(true));
    EXPECT_EQ(live.Get(K({"a"})), 0u);
}

TEST_F(HBPositionTest, TextValuesAreCompressedWithTheirHeader)
{
    HBFile& file = MakeFile("text.qbd12");
    HBPosition root(&file);
    struct Case
    {
        std::u16string text;
        unsigned answer;     // of a raw Get
        size_t headerLength; // 0 for a plain value
    };
    std::u16string longLatin(2500, u'q');
    std::u16string greek;
    for (int i = 0; i < 1500; ++i)
        greek.push_back(static_cast<char16_t>(0x3B1 + i % 20));
    const Case cases[] = {
        {u"abc", 1, 0},        {u"a\nb", 2, 4}, {u"", 1, 0},
        {longLatin, 2, 12},    {greek, 2, 8},   {u"\u65E5\u672C\u8A9E", 2, 8},
        {u"\U0001F600", 2, 8},
    };
    unsigned n = 0;
    for (const Case& c : cases) {
        const HBKey<255> key = K({"t" + std::to_string(n++)});
        root.Put(key, unistring(c.text));
        unistring back;
        EXPECT_EQ(root.Get(key, back), 1u) << n;
        EXPECT_EQ(std::u16string(back), c.text) << n;
        std::string raw;
        StringProxy<char> proxy(raw);
        EXPECT_EQ(root.Get(key, proxy, true), c.answer) << n;
        if (c.headerLength == 0) continue;
        HBPosition node;
        ASSERT_EQ(node.GetAnchor(root, key), 1u);
        std::string header;
        StringProxy<char> headerProxy(header);
        node.Get(HBKey<2>(KBegin), headerProxy, true);
        EXPECT_EQ(header.size(), c.headerLength) << n;
    }
    root.Put(K({"plain"}), "abc", 3);
    unistring text;
    EXPECT_EQ(root.Get(K({"plain"}), text), 1u);
    EXPECT_EQ(std::u16string(text), u"\xC4\xC7\xC6") << "stored bytes are masked SCSU";
    EXPECT_EQ(root.Get(K({"missing"}), text), 0u);
    EXPECT_TRUE(text.empty());
}

TEST_F(HBPositionTest, KeyStackSpillsAndPopsInReverse)
{
    HBFile& file = MakeFile("stack.qbd12");
    HBPosition root(&file);
    {
        HBKeyStack stack(root, K({"stack"}));
        for (unsigned i = 0; i < 9; ++i)
            stack.Push(K({"key" + std::to_string(i)}));
        EXPECT_EQ(stack.GetCount(), 9u);
        EXPECT_EQ(stack.GetCached(), 5);
        HBPosition node;
        ASSERT_EQ(node.GetAnchor(root, K({"stack"})), 1u);
        const std::vector<Child> spilled = Children(node);
        ASSERT_EQ(spilled.size(), 4u);
        for (unsigned i = 0; i < 4; ++i) {
            const HBKey<9> serial = Serial(i + 1);
            EXPECT_EQ(spilled[i].subkey,
                      std::string(reinterpret_cast<const char*>(serial.Bytes() + 2), serial.Bytes()[1]));
            const HBKey<255> expected = K({"key" + std::to_string(i)});
            EXPECT_EQ(spilled[i].data,
                      std::string(reinterpret_cast<const char*>(expected.Bytes() + 1), expected.Length()));
        }
        for (int i = 8; i >= 0; --i) {
            HBKey<255> out;
            ASSERT_TRUE(stack.Pop(out)) << i;
            EXPECT_EQ(out, K({"key" + std::to_string(i)})) << i;
        }
        HBKey<255> out;
        EXPECT_FALSE(stack.Pop(out));
        // Pushes and pops interleaved across several spills.
        std::vector<HBKey<255>> model;
        ASSERT_NO_FATAL_FAILURE(EngineTest::PushAndPopAtRandom(stack, model, 5, 300));
        EXPECT_EQ(stack.GetCount(), model.size());
    }
    EXPECT_EQ(root.Get(K({"stack"})), 0u) << "the stack node goes with the stack";
}

TEST_F(HBPositionTest, TemporaryNodesAreDistinctAndGoWithTheirPositions)
{
    HBFile& file = MakeFile("temp.qbd12");
    HBPosition root(&file);
    {
        HBTempPosition a(&file), b(&file);
        ASSERT_TRUE(a.IsValid(false));
        ASSERT_TRUE(b.IsValid(false));
        EXPECT_FALSE(a.GetTempKey() == b.GetTempKey());
        EXPECT_FALSE(a.SameAnchor(b));
        Write(a, K({"x"}), "from a");
        EXPECT_EQ(b.Get(K({"x"})), 0u);
        HBPosition temp;
        ASSERT_EQ(temp.GetAnchor(root, HBKey<3>(KTemp)), 1u);
        EXPECT_EQ(Children(temp).size(), 2u);
        b.Disassociate();
        EXPECT_EQ(Children(temp).size(), 1u);
    }
    HBPosition temp;
    ASSERT_EQ(temp.GetAnchor(root, HBKey<3>(KTemp)), 1u);
    EXPECT_TRUE(Children(temp).empty());

    // Made on several threads at once: all different.
    std::vector<std::string> paths(8);
    {
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < paths.size(); ++t) {
            threads.emplace_back([&, t] {
                HBTempPosition p(&file);
                HBKey<255> path;
                p.GetAnchorPath(path);
                paths[t] = std::string(reinterpret_cast<const char*>(path.Bytes()), path.Size());
                Write(p, K({"mine"}), paths[t]);
                if (Read(p, K({"mine"})) != paths[t]) paths[t] = "<crossed>";
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "<crossed>"), 0);
    EXPECT_TRUE(Children(temp).empty());

    HBTempPosition scratch;
    EXPECT_TRUE(scratch.IsValid(false)) << "in the engine's scratch file";
    EXPECT_EQ(scratch.GetFilePtr(), HBEngine::sEngine->GetScratchFile());
}

TEST_F(HBPositionTest, SerialKeysFromEightThreadsAreDisjoint)
{
    for (bool perFile : {true, false}) {
        HBEngine::Shutdown();
        HBEngine::Startup(perFile, 8192, nullptr, false);
        HBFile& file = MakeFile(perFile ? "serial1.qbd12" : "serial2.qbd12");
        HBPosition table(&file, K({"table"}));
        constexpr unsigned kThreads = 8, kDraws = 60;
        std::vector<std::vector<uint64_t>> drawn(kThreads);
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                HBPosition mine(table);
                for (unsigned i = 0; i < kDraws; ++i) {
                    const unsigned n = 1 + (i + t) % 3;
                    HBSerialKey<9> key;
                    key.GenerateSerialKey(mine, n);
                    const uint64_t first = key.GetSerialKeyValue();
                    for (unsigned k = 0; k < n; ++k)
                        drawn[t].push_back(first + k);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        std::set<uint64_t> all;
        size_t total = 0;
        for (const auto& list : drawn) {
            total += list.size();
            all.insert(list.begin(), list.end());
        }
        EXPECT_EQ(all.size(), total) << "no serial handed out twice";
        EXPECT_EQ(*all.begin(), 1u);
        EXPECT_EQ(*all.rbegin(), total) << "no gaps";
        fFiles.clear();
    }
}

TEST_F(HBPositionTest, ByteBuffersAreStoredSliceBySlice)
{
    HBFile& file = MakeFile("buffer.qbd12");
    HBPosition root(&file);
    for (size_t length : {size_t(0), size_t(700), size_t(1000), size_t(1001), size_t(64000)}) {
        const std::string value = Bytes(length, 11);
        ByteBuffer buffer(value.data(), static_cast<unsigned>(value.size()), 0);
        root.Put(K({"buf"}), buffer);
        EXPECT_EQ(Read(root, K({"buf"})), value) << length;
    }
}

// ---------------------------------------------------------------------------------------------
// Model run

namespace {

void ModelRun(HBPositionTest* test, HBFile& file, unsigned seed, const std::function<void(HBFile&)>& reopen)
{
    unsigned ops = TestScale::Sized(600u, 6000u);
    if (const char* env = std::getenv("VIREO_MODEL_OPS"))
        ops = static_cast<unsigned>(std::max(1, std::atoi(env)));
    (void)test;
    std::mt19937 rng(seed);
    std::map<std::string, std::string> model; // sub-key -> value, below node "m"
    auto keyOf = [](const std::string& s) { return K({s}); };
    const unsigned batches = 4;
    for (unsigned batch = 0; batch < batches; ++batch) {
        HBPosition pos(&file, K({"m"}));
        ASSERT_TRUE(pos.IsValid(false));
        for (unsigned i = 0; i < ops / batches; ++i) {
            const std::string name = "k" + std::to_string(rng() % 60);
            const unsigned what = rng() % 10;
            if (what < 6) {
                size_t length;
                switch (rng() % 4) {
                case 0:
                    length = rng() % 20;
                    break;
                case 1:
                    length = 990 + rng() % 20;
                    break;
                case 2:
                    length = rng() % 5000;
                    break;
                default:
                    length = rng() % 100001;
                    break;
                }
                const std::string value = Bytes(length, rng());
                Write(pos, keyOf(name), value);
                model[name] = value;
            } else if (what < 8) {
                EXPECT_EQ(pos.Delete(keyOf(name)), model.erase(name) == 1) << name;
            } else {
                const auto it = model.find(name);
                EXPECT_EQ(Read(pos, keyOf(name)), it == model.end() ? "<absent>" : it->second) << name;
            }
        }
        // Iteration sees exactly the model, in key order, long values as nodes.
        std::vector<std::pair<std::string, std::string>> seen;
        auto visit = [&](const HBKey<255>& key, unsigned a, const std::string& data) {
            const std::string name = EngineTest::SubkeyText(key);
            seen.emplace_back(name, a == 1 ? data : Read(pos, keyOf(name)));
            return true;
        };
        EngineTest::ForEachChild(pos, visit, 10000);
        std::vector<std::pair<std::string, std::string>> expected;
        for (const auto& entry : model)
            expected.push_back(entry);
        std::sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
            return CompareKeys(keyOf(a.first).Bytes(), keyOf(b.first).Bytes()) < 0;
        });
        ASSERT_EQ(seen.size(), expected.size()) << "batch " << batch;
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].first, expected[i].first);
            EXPECT_TRUE(seen[i].second == expected[i].second) << seen[i].first;
        }
        reopen(file);
    }
}

} // namespace

TEST_F(HBPositionTest, ModelRunPlainFile)
{
    HBFile& file = MakeFile("model.qbd12");
    ModelRun(this, file, 17, [this](HBFile& f) { Reopen(f); });
}

TEST_F(HBPositionTest, ModelRunEncryptedFile)
{
    HBFile& file = MakeFile("model-e.qbd12", true);
    ASSERT_TRUE(file.IsEncryptionEnabled());
    ModelRun(this, file, 29, [this](HBFile& f) { Reopen(f); });
}

// The same model run with the engine made with page-level locking: every operation goes
// through the page-locked tree.
TEST_F(HBPositionTest, ModelRunPlainFilePageLocked)
{
    RestartEngine(true);
    HBFile& file = MakeFile("model-p.qbd12");
    HBPosition root(&file);
    ASSERT_EQ(root.GetState(), HBPosition::kAssociated);
    ModelRun(this, file, 17, [this](HBFile& f) { Reopen(f); });
}

TEST_F(HBPositionTest, ModelRunEncryptedFilePageLocked)
{
    RestartEngine(true);
    HBFile& file = MakeFile("model-pe.qbd12", true);
    ASSERT_TRUE(file.IsEncryptionEnabled());
    ModelRun(this, file, 29, [this](HBFile& f) { Reopen(f); });
}

namespace {

// Records what a store reports and asks to stop at every step.
class ProgressLog : public TaskHandler
{
public:
    void Begin(Task& task, const unistring*) override
    {
        ++begun;
        kind = task.GetKind();
        cancellable = task.IsCancellable();
        start = task.GetStartValue();
        end = task.GetEndValue();
    }
    bool Continue(Task& task) override
    {
        const int64_t value = task.GetStoredCurrentValue();
        if (value <= last) ++notIncreasing;
        last = value;
        ++continued;
        return false;
    }
    void End(Task&) override { ++ended; }

    int begun = 0, continued = 0, ended = 0, notIncreasing = 0;
    int32_t kind = -1;
    bool cancellable = true;
    int64_t start = -1, end = -1, last = -1;
};

} // namespace

// From 4 MiB on, storing a byte buffer shows its progress: a task of kind 4 that cannot be
// cancelled, from 0 to the size, continued with the bytes written so far and ended. A handler
// that asks to stop is not obeyed: the value is stored whole. One byte less stores silently.
TEST_F(HBPositionTest, FourMebibyteBuffersReportProgressAndCannotBeCancelled)
{
    HBFile& file = MakeFile("progress.qbd12");
    HBPosition root(&file);
    Thread* me = Thread::CurrentThread();
    ASSERT_NE(me, nullptr);
    TaskHandler* previous = me->GetTaskHandler();
    for (const unsigned size : {0x400000u - 1, 0x400000u}) {
        ProgressLog log;
        me->SetTaskHandler(&log);
        const std::string value = Bytes(size, size);
        ByteBuffer buffer(value.data(), size, 0);
        root.Put(K({"big"}), buffer);
        me->SetTaskHandler(previous);
        EXPECT_TRUE(Read(root, K({"big"})) == value) << size;
        if (size < 0x400000u) {
            EXPECT_EQ(log.begun + log.continued + log.ended, 0) << "no task below 4 MiB";
            continue;
        }
        EXPECT_EQ(log.begun, 1);
        EXPECT_EQ(log.kind, 4);
        EXPECT_FALSE(log.cancellable);
        EXPECT_EQ(log.start, 0);
        EXPECT_EQ(log.end, int64_t(size));
        EXPECT_GE(log.continued, int(size / 0x100000));
        EXPECT_EQ(log.notIncreasing, 0);
        EXPECT_EQ(log.last, int64_t(size)) << "the last report is the whole size";
        EXPECT_EQ(log.ended, 1);
    }
}

TEST_F(HBPositionTest, ThreadsWritingTheirOwnNodesSeeOnlyTheirOwnValues)
{
    for (bool perFile : {true, false}) {
        HBEngine::Shutdown();
        HBEngine::Startup(perFile, 8192, nullptr, false);
        HBFile& file = MakeFile(perFile ? "threads1.qbd12" : "threads2.qbd12");
        HBPosition root(&file);
        constexpr unsigned kThreads = 4, kRounds = 40;
        std::vector<unsigned> mismatches(kThreads, 0);
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                HBPosition mine(&file, K({"thread" + std::to_string(t)}));
                std::mt19937 rng(t);
                std::map<std::string, std::string> model;
                for (unsigned i = 0; i < kRounds; ++i) {
                    const std::string name = std::to_string(rng() % 12);
                    const std::string value = Bytes(rng() % 3000, rng());
                    Write(mine, K({name}), value);
                    model[name] = value;
                    const std::string probe = std::to_string(rng() % 12);
                    const auto it = model.find(probe);
                    if (Read(mine, K({probe})) != (it == model.end() ? "<absent>" : it->second))
                        ++mismatches[t];
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (unsigned t = 0; t < kThreads; ++t)
            EXPECT_EQ(mismatches[t], 0u) << t << (perFile ? " per-file" : " engine lock");
        EXPECT_EQ(Children(root).size(), kThreads);
        fFiles.clear();
    }
}
