#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/Unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

using namespace Vireo;

namespace {

using Bytes = std::vector<unsigned char>;
using Path = std::vector<Bytes>;

HBKey<255> MakeKey(const Path& path)
{
    HBKey<255> key;
    for (const Bytes& sub : path) key.Append(sub.data(), static_cast<int>(sub.size()));
    return key;
}

HBKey<255> Raw(const Bytes& bytes)
{
    HBKey<255> key;
    key = bytes.data();
    return key;
}

Bytes KeyBytes(const HBAbstractKey& key) { return Bytes(key.Bytes(), key.Bytes() + key.Size()); }

// Reference order written from the rule: sub-key by sub-key, content bytes then length, and a
// path before its descendants.
int RefCompare(const Path& a, const Path& b)
{
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i]) return std::lexicographical_compare(a[i].begin(), a[i].end(), b[i].begin(), b[i].end()) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int Sign(int v) { return (v > 0) - (v < 0); }

Path RandomPath(std::mt19937& rng)
{
    Path path;
    int count = std::uniform_int_distribution<int>(0, 4)(rng);
    for (int i = 0; i < count; ++i) {
        Bytes sub(std::uniform_int_distribution<int>(1, 4)(rng));
        // A small alphabet makes shared prefixes and equal sub-keys common.
        for (auto& b : sub) b = static_cast<unsigned char>(std::uniform_int_distribution<int>(0, 3)(rng) * 0x55);
        path.push_back(sub);
    }
    return path;
}

} // namespace

TEST(HBKeyTest, OrderMatchesReferenceComparator)
{
    std::mt19937 rng(42);
    for (int i = 0; i < 20000; ++i) {
        Path a = RandomPath(rng), b = RandomPath(rng);
        HBKey<255> ka = MakeKey(a), kb = MakeKey(b);
        int expected = RefCompare(a, b);
        ASSERT_EQ(Sign(CompareKeys(ka.Bytes(), kb.Bytes())), expected);
        ASSERT_EQ(Sign(CompareFullKeys(ka.Bytes(), kb.Bytes())), expected);
        ASSERT_EQ(ka < kb, expected < 0);
        ASSERT_EQ(ka == kb, expected == 0);
    }
}

TEST(HBKeyTest, OrderEdgeCases)
{
    HBKey<255> a = MakeKey({{0x41}}), a0 = MakeKey({{0x41}, {0x00}}), a1 = MakeKey({{0x41}, {0x01}}), b = MakeKey({{0x42}});
    HBKey<255> empty;
    EXPECT_LT(empty, a);
    EXPECT_LT(a, a0);
    EXPECT_LT(a0, a1);
    EXPECT_LT(a1, b);
    // By content, not raw bytes: 02 01 7A sorts after 03 02 61 62.
    EXPECT_GT(Raw({2, 1, 0x7A}), Raw({3, 2, 0x61, 0x62}));
    EXPECT_LT(Raw({4, 1, 0x61, 1, 0x7A}), Raw({3, 2, 0x61, 0x62}));
    EXPECT_EQ(empty.SubKeyCount(), 0u);
    EXPECT_EQ(empty.Hash(), 0u);
    EXPECT_EQ(empty.InternalKeyToText(), "");
}

TEST(HBKeyTest, SentinelOrder)
{
    unsigned char zero[] = {1, 0x00};
    unsigned char ffs[256];
    ffs[0] = 255;
    std::fill(ffs + 1, ffs + 256, 0xFF);
    EXPECT_EQ(CmpDaviKey(KBeginH, zero), -1);
    EXPECT_EQ(CmpDaviKey(zero, KBeginH), 1);
    EXPECT_EQ(CmpDaviKey(KEndH, ffs), 1);
    EXPECT_EQ(CmpDaviKey(ffs, KEndH), -1);
    EXPECT_EQ(CmpDaviKey(KBeginH, KBeginH), 0);
    EXPECT_EQ(CmpDaviKey(KEndH, KBeginH), 1);
    const unsigned char otherHigh[] = {0, 0x22};
    EXPECT_EQ(CmpDaviKey(otherHigh, ffs), 1);
    // Whole keys: A / low sentinel < A / 00 < A / high sentinel < B.
    Bytes aLow = {4, 1, 0x41, 0, 1}, a00 = {4, 1, 0x41, 1, 0}, aHigh = {4, 1, 0x41, 0, 0xFF}, bKey = {2, 1, 0x42};
    EXPECT_LT(CompareFullKeys(aLow.data(), a00.data()), 0);
    EXPECT_LT(CompareFullKeys(a00.data(), aHigh.data()), 0);
    EXPECT_LT(CompareFullKeys(aHigh.data(), bKey.data()), 0);
    EXPECT_TRUE(HBAbstractKey::IsValid(aLow.data()));
}

TEST(HBKeyTest, AppendSubkeyAndIterator)
{
    HBKey<255> path;
    // 254 bytes: a sentinel no longer fits.
    Bytes big(254, 0);
    big[0] = 253;
    AppendSubkey(path.Bytes(), big.data());
    ASSERT_EQ(path.Length(), 254u);
    AppendSubkey(path.Bytes(), KEndH);
    EXPECT_EQ(path.Length(), 254u);
    const unsigned char one[] = {1, 7};
    AppendSubkey(path.Bytes(), one);
    EXPECT_EQ(path.Length(), 254u); // an ordinary sub-key that would not fit is dropped too

    HBKey<255> exact = MakeKey({Bytes(200, 1), Bytes(53, 2)});
    ASSERT_EQ(exact.Length(), 255u);
    HKeyPos pos;
    ASSERT_TRUE(pos.GetNextSubkey(exact.Bytes()));
    EXPECT_TRUE(pos.MoreFollow());
    ASSERT_TRUE(pos.GetNextSubkey(exact.Bytes()));
    EXPECT_FALSE(pos.MoreFollow());
    EXPECT_FALSE(pos.GetNextSubkey(exact.Bytes()));
    EXPECT_EQ(pos.Current(), nullptr);

    // A sentinel ends the walk.
    Bytes withSentinel = {6, 1, 0x41, 0, 1, 1, 0x42};
    HKeyPos walk;
    ASSERT_TRUE(walk.GetNextSubkey(withSentinel.data()));
    ASSERT_TRUE(walk.GetNextSubkey(withSentinel.data()));
    EXPECT_EQ(walk.Current()[0], 0);
    EXPECT_FALSE(walk.MoreFollow());
    EXPECT_FALSE(walk.GetNextSubkey(withSentinel.data()));
}

TEST(HBKeyTest, GoldenBuilding)
{
    HBKey<255> k;
    EXPECT_EQ(KeyBytes(HBKey<3>(0x61)), (Bytes{2, 1, 0x61}));
    k.Set("ab", 2);
    EXPECT_EQ(KeyBytes(k), (Bytes{3, 2, 'a', 'b'}));
    k.Append("c", 1);
    EXPECT_EQ(KeyBytes(k), (Bytes{5, 2, 'a', 'b', 1, 'c'}));
    EXPECT_EQ(k.SubKeyCount(), 2u);
    HBKey<255> x = MakeKey({{0x10}}), y = MakeKey({{0x20}, {0x30}});
    k.Concat(x, y);
    EXPECT_EQ(KeyBytes(k), (Bytes{6, 1, 0x10, 1, 0x20, 1, 0x30}));
    k.Prepend(y);
    EXPECT_EQ(KeyBytes(k), (Bytes{10, 1, 0x20, 1, 0x30, 1, 0x10, 1, 0x20, 1, 0x30}));
    k.Concat(x, x, x, x, x);
    EXPECT_EQ(k.SubKeyCount(), 5u);
    k.Concat(x, y, x);
    k.TruncateLast();
    EXPECT_EQ(k, MakeKey({{0x10}, {0x20}, {0x30}}));
    const unsigned char data[] = {2, 0xAA, 0xBB};
    k.ConjoinData(data);
    EXPECT_EQ(KeyBytes(k), (Bytes{8, 1, 0x10, 1, 0x20, 3, 0x30, 0xAA, 0xBB}));
    const unsigned char none[] = {0};
    k.ConjoinData(none);
    EXPECT_EQ(k.Length(), 8u);
    k.CombineSubKeys();
    EXPECT_EQ(KeyBytes(k), (Bytes{8, 7, 0x10, 1, 0x20, 3, 0x30, 0xAA, 0xBB}));

    HBKey<255> inv = Raw({2, 1, 0x61});
    inv.Invert();
    EXPECT_EQ(KeyBytes(inv), (Bytes{4, 3, 0x9E, 0xFF, 0xFF}));
    HBKey<255> ab = Raw({3, 2, 0x61, 0x62}), abc = Raw({4, 3, 0x61, 0x62, 0x63});
    ASSERT_LT(ab, abc);
    ab.Invert();
    abc.Invert();
    EXPECT_GT(ab, abc);
}

TEST(HBKeyTest, CopyValidAndQueries)
{
    HBKey<255> k;
    HBKey<255> longKey = MakeKey({Bytes(20, 1)});
    EXPECT_FALSE(k.CopyValid(longKey, 15));
    EXPECT_EQ(k, Raw({2, 1, 0}));
    HBKey<255> bad = Raw({3, 5, 1, 2});
    EXPECT_FALSE(k.CopyValid(bad, 255));
    EXPECT_EQ(KeyBytes(k), KeyBytes(Raw(Bytes(KBegin, KBegin + 3))));
    EXPECT_TRUE(k.CopyValid(longKey, 21));
    EXPECT_EQ(k, longKey);

    HBKey<255> path = MakeKey({{1}, {2, 3}, {4}});
    EXPECT_TRUE(path.Contains(MakeKey({{1}, {2, 3}})));
    EXPECT_TRUE(path.Contains(path));
    EXPECT_TRUE(path.Contains(HBKey<255>()));
    EXPECT_FALSE(path.Contains(MakeKey({{1}, {2}})));
    EXPECT_FALSE(MakeKey({{1}}).Contains(path));

    EXPECT_TRUE(MakeKey({{1, 2, 3, 4}}).SubContains(MakeKey({{2, 3}})));
    EXPECT_FALSE(MakeKey({{1, 2, 3, 4}}).SubContains(MakeKey({{3, 2}})));
    EXPECT_TRUE(MakeKey({{1, 2}}).SubContains(MakeKey({{}})));
    EXPECT_FALSE(MakeKey({{1}, {2}}).SubContains(MakeKey({{1}})));

    HBKey<255> out;
    path.Extract(out, 2);
    EXPECT_EQ(KeyBytes(out), (Bytes{3, 2, 2, 3}));
    path.Extract(out, 4);
    EXPECT_TRUE(out.IsEmpty());
    path.ExtractLast(out);
    EXPECT_EQ(KeyBytes(out), (Bytes{2, 1, 4}));
    path.ExtractKey(out, 3);
    EXPECT_EQ(KeyBytes(out), (Bytes{3, 2, 2, 3}));
    Raw({3, 5, 1, 2}).ExtractKey(out, 1);
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_TRUE(path.SubKeyEqual(MakeKey({{2, 3}, {9}}), 2));
    EXPECT_TRUE(path.SubKeyEqual(MakeKey({{4}}), 9));
    EXPECT_TRUE(path.SubKeyEqual(MakeKey({{1}}), 0));
    EXPECT_FALSE(path.SubKeyEqual(MakeKey({{2}}), 2));
}

TEST(HBKeyTest, Hashes)
{
    HBKey<255> k = MakeKey({{0x01, 0x02}, {0x03}});
    uint32_t h = 0;
    for (unsigned char b : Bytes{2, 1, 2, 1, 3}) h = (h * 2) ^ (h >> 20) ^ b;
    EXPECT_EQ(k.Hash(), h);
    uint32_t s = 0;
    for (unsigned char b : Bytes{1, 3}) s = (s * 2) ^ (s >> 20) ^ b;
    EXPECT_EQ(k.SubKeyHash(2), s);
    EXPECT_EQ(k.SubKeyHash(7), s);
    uint32_t f = 0;
    for (unsigned char b : Bytes{2, 1, 2}) f = (f * 2) ^ (f >> 20) ^ b;
    EXPECT_EQ(k.SubKeyHash(0), f);
    // Many high bytes exercise the right shift.
    HBKey<255> wide = MakeKey({Bytes(100, 0xFF)});
    uint32_t w = 0;
    Bytes wb = KeyBytes(wide);
    for (size_t i = 1; i < wb.size(); ++i) w = (w << 1) ^ (w >> 20) ^ wb[i];
    EXPECT_EQ(wide.Hash(), w);
    EXPECT_EQ(HBAbstractKeyHash()(wide), wide.Hash());
}

TEST(HBKeyTest, TextForm)
{
    EXPECT_EQ(Raw({3, 2, 0x1A, 0xFF}).InternalKeyToText(), "1AFF");
    EXPECT_EQ(MakeKey({{1}, {2}}).InternalKeyToText(), "01.02");

    struct Case {
        const char* text;
        bool ok;
        Bytes key;
    } cases[] = {
        {"1.abc", true, {5, 1, 0x01, 2, 0x0A, 0xBC}},
        {"1.", true, {2, 1, 0x01}},
        {"1..2", false, {}},
        {".1", false, {}},
        {"g1", false, {}},
        {"1AFF", true, {3, 2, 0x1A, 0xFF}},
        {"ABC.de", true, {5, 2, 0x0A, 0xBC, 1, 0xDE}},
    };
    for (const Case& c : cases) {
        HBKey<255> k;
        EXPECT_EQ(k.InternalTextToKey(c.text, 256), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(KeyBytes(k), c.key) << c.text;
        }
    }
    HBKey<255> k = MakeKey({{1}});
    EXPECT_TRUE(k.InternalTextToKey(u"12", 0, 256));
    EXPECT_TRUE(k.IsEmpty());
    // U+E000 separates too.
    std::u16string alt = u"01\uE00002";
    EXPECT_TRUE(k.InternalTextToKey(alt.data(), static_cast<int>(alt.size()), 256));
    EXPECT_EQ(KeyBytes(k), (Bytes{4, 1, 1, 1, 2}));
    // Capacity: byte positions at or beyond it fail.
    EXPECT_TRUE(k.InternalTextToKey("0102", 4));
    EXPECT_FALSE(k.InternalTextToKey("010203", 4));
    EXPECT_FALSE(k.InternalTextToKey(std::string(441, '1'), 256));
    EXPECT_TRUE(k.InternalTextToKey(std::string(300, '1'), 256));
    EXPECT_EQ(k.Length(), 151u);
    EXPECT_FALSE(k.InternalTextToKey(std::string(300, '1') + "." + std::string(300, '1'), 256));
    // Round trip of random keys.
    std::mt19937 rng(5);
    for (int i = 0; i < 500; ++i) {
        Path p = RandomPath(rng);
        HBKey<255> key = MakeKey(p), back;
        ASSERT_TRUE(back.InternalTextToKey(key.InternalKeyToText(), 256));
        ASSERT_EQ(back, key);
    }
}

TEST(HBKeyTest, IncrementRawKey)
{
    struct Case {
        Bytes in, out;
    } cases[] = {
        {{2, 1, 0xFF}, {3, 2, 0x01, 0x00}},
        {{0}, {2, 1, 0x01}},
        {{1, 0}, {2, 1, 0x01}},
        {{3, 2, 0x12, 0xFF}, {3, 2, 0x13, 0x00}},
        {{3, 2, 0xFF, 0xFF}, {4, 3, 0x01, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        HBKey<255> k = Raw(c.in);
        k.IncrementRawKey();
        EXPECT_EQ(KeyBytes(k), c.out);
    }
}

TEST(HBKeyTest, TextKeysFollowCollation)
{
    HBKey<255> empty(0x33);
    empty.SetTextKeyValue(unistring(), 4, 210);
    EXPECT_EQ(KeyBytes(empty), (Bytes{2, 1, 0}));
    HBKey<255> a, b;
    a.SetTextKeyValue(unistring(u"apple"), 4, 210);
    b.SetTextKeyValue(unistring(u"Banana"), 4, 210);
    EXPECT_EQ(a.SubKeyCount(), 1u);
    EXPECT_LT(a, b); // by collation, not by code units ('B' < 'a')
    EXPECT_LE(a.Length(), 210u);
    // Long texts are cut to the room.
    HBKey<255> longKey;
    longKey.SetTextKeyValue(unistring(std::u16string(400, u'x')), 4, 20);
    EXPECT_LE(longKey.Length(), 20u);
    EXPECT_TRUE(longKey.IsValid());
}

// Paths that pages can store: ordinary sub-keys of at most 219 bytes, a sentinel only at the end.
TEST(HBKeyTest, StorablePaths)
{
    const auto raw = [](std::vector<unsigned char> body) {
        body.insert(body.begin(), static_cast<unsigned char>(body.size()));
        return body;
    };
    const auto subkey = [](unsigned length) {
        std::vector<unsigned char> bytes(length + 1, 'k');
        bytes[0] = static_cast<unsigned char>(length);
        return bytes;
    };
    const auto join = [](std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case
    {
        const char* name;
        std::vector<unsigned char> key;
        bool storable;
    };
    const Case cases[] = {
        {"empty path", raw({}), true},
        {"one short sub-key", raw({1, 'a'}), true},
        {"219 bytes", raw(subkey(219)), true},
        {"220 bytes", raw(subkey(220)), false},
        {"254 bytes", raw(subkey(253)), false},
        {"219 then 30", raw(join(subkey(219), subkey(30))), true},
        {"30 then 220", raw(join(subkey(3), subkey(220))), false},
        {"sentinel last", raw({1, 'a', 0, 0x01}), true},
        {"sentinel in the middle", raw({0, 0xFF, 1, 'a'}), false},
        {"sub-key past the end", raw({5, 'a', 'b'}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsStorablePath(c.key.data()), c.storable) << c.name;
}
