#include "Vireo/DBEngine/Storage/HBSerialKey.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <random>
#include <vector>

using namespace Vireo;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes KeyBytes(const HBAbstractKey& key) { return Bytes(key.Bytes(), key.Bytes() + key.Size()); }

HBKey<255> Raw(const Bytes& bytes)
{
    HBKey<255> key;
    key = bytes.data();
    return key;
}

// Reference encoder written from the class table: class k holds 2^(bits k) values.
Bytes RefEncode(uint64_t value)
{
    static const unsigned bits[] = {7, 14, 21, 28, 35, 42, 49, 56};
    static const unsigned char prefix[] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
    unsigned __int128 start = 0;
    for (unsigned k = 1; k <= 8; ++k) {
        unsigned __int128 next = start + (static_cast<unsigned __int128>(1) << bits[k - 1]);
        if (value < next) {
            uint64_t rest = static_cast<uint64_t>(value - start);
            Bytes out{static_cast<unsigned char>(k + 1), static_cast<unsigned char>(k)};
            for (unsigned i = 0; i < k; ++i) out.push_back(static_cast<unsigned char>(rest >> (8 * (k - 1 - i))));
            out[2] |= prefix[k - 1];
            return out;
        }
        start = next;
    }
    uint64_t rest = static_cast<uint64_t>(value - start);
    Bytes out{10, 9, 0xFF};
    for (unsigned i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(rest >> (8 * (7 - i))));
    return out;
}

// Stands in for a position: holds the counter value stored under KSerNum.
struct FakePosition {
    // Keyed by the key's bytes as a string (a vector key trips a GCC 12 release-build warning).
    std::map<std::string, std::vector<unsigned char>> values;
    void Transform(const HBAbstractKey& key, HBTransformer& transformer)
    {
        const std::string k(reinterpret_cast<const char*>(key.Bytes()), key.Size());
        auto it = values.find(k);
        bool exists = it != values.end();
        BlobProxy& blob = transformer.Blob();
        if (exists) {
            blob.SetSize(static_cast<unsigned>(it->second.size()));
            blob.SetPosition(0);
            blob.Write(it->second.data(), static_cast<unsigned>(it->second.size()));
        }
        if (transformer(exists)) values[k] = Bytes(blob.GetData(), blob.GetData() + blob.GetSize());
    }
};

} // namespace

TEST(HBSerialKeyTest, GoldenCodes)
{
    struct Case {
        uint64_t value;
        Bytes code;
    } cases[] = {
        {0, {2, 1, 0x00}},
        {127, {2, 1, 0x7F}},
        {128, {3, 2, 0x80, 0x00}},
        {16511, {3, 2, 0xBF, 0xFF}},
        {16512, {4, 3, 0xC0, 0x00, 0x00}},
        {270549119, {5, 4, 0xEF, 0xFF, 0xFF, 0xFF}},
        {270549120, {6, 5, 0xF0, 0x00, 0x00, 0x00, 0x00}},
        {72624976668147839ull, {9, 8, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {72624976668147840ull, {10, 9, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
        {UINT64_MAX, {10, 9, 0xFF, 0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F}},
    };
    for (const Case& c : cases) {
        HBSerialKey<10> k(c.value);
        EXPECT_EQ(KeyBytes(k), c.code) << c.value;
        EXPECT_EQ(k.GetSerialKeyValue(), c.value) << c.value;
    }
}

TEST(HBSerialKeyTest, EveryClassBoundaryRoundTripsAndSorts)
{
    std::vector<uint64_t> values;
    for (unsigned k = 1; k <= 9; ++k) {
        uint64_t start = sSerialOffsets[k];
        for (uint64_t d : {0ull, 1ull, 2ull}) values.push_back(start + d);
        if (start > 0)
            for (uint64_t d : {1ull, 2ull}) values.push_back(start - d);
    }
    values.push_back(UINT64_MAX);
    std::mt19937_64 rng(9);
    for (int i = 0; i < 2000; ++i) values.push_back(rng() >> (rng() % 64));
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    HBSerialKey<10> previous(values.front());
    for (uint64_t v : values) {
        HBSerialKey<10> k(v);
        ASSERT_EQ(KeyBytes(k), RefEncode(v)) << v;
        ASSERT_EQ(k.GetSerialKeyValue(), v);
        ASSERT_EQ(k.IsValidSerialKey(), v < sSerialOffsets[9]) << v;
        if (v != values.front()) {
            ASSERT_LT(previous, k) << v;
        }
        previous = k;
    }
}

TEST(HBSerialKeyTest, Validity)
{
    EXPECT_FALSE(Raw({2, 1, 0x80}).IsValidSerialKey());
    EXPECT_FALSE(Raw({3, 2, 0x7F, 0x00}).IsValidSerialKey());
    EXPECT_FALSE(Raw({4, 1, 0x05, 1, 0x06}).IsValidSerialKey());
    EXPECT_FALSE(Raw({0}).IsValidSerialKey());
    EXPECT_TRUE(Raw({3, 2, 0xBF, 0x00}).IsValidSerialKey());
    EXPECT_EQ(Raw({1, 0}).GetSerialKeyValue(), 0u);
}

TEST(HBSerialKeyTest, IncrementAndDecrementAcrossClasses)
{
    HBKey<255> k = Raw({2, 1, 0x7F});
    k.IncrementSerialKey(1);
    EXPECT_EQ(KeyBytes(k), (Bytes{3, 2, 0x80, 0x00}));
    k.DecrementSerialKey(1);
    EXPECT_EQ(KeyBytes(k), (Bytes{2, 1, 0x7F}));
    HBKey<255> empty;
    empty.IncrementSerialKey(5);
    EXPECT_EQ(empty.GetSerialKeyValue(), 5u);
    empty.Clear();
    empty.DecrementSerialKey(3);
    EXPECT_EQ(KeyBytes(empty), (Bytes{2, 1, 0}));
    std::mt19937_64 rng(3);
    for (int i = 0; i < 3000; ++i) {
        unsigned cls = 2 + rng() % 8; // just below the start of classes 2-9
        uint64_t v = sSerialOffsets[cls] - 1 - rng() % 100;
        unsigned n = static_cast<unsigned>(rng() % 1000);
        HBSerialKey<10> s(v);
        s.IncrementSerialKey(n);
        ASSERT_EQ(KeyBytes(s), RefEncode(v + n));
        s.DecrementSerialKey(n);
        ASSERT_EQ(KeyBytes(s), RefEncode(v));
    }
}

TEST(HBSerialKeyTest, TruncateSerialKey)
{
    struct Case {
        Bytes in, out;
    } cases[] = {
        {{5, 4, 0x85, 0x10, 0x00, 0x02}, {3, 2, 0x85, 0x10}},
        {{3, 2, 0x05, 0x07}, {2, 1, 0x05}},
        {{2, 1, 0xC5}, {2, 1, 0xC5}},
        {{0}, {0}},
        {{4, 1, 0x05, 1, 0x06}, {2, 1, 0x05}},
        {{11, 10, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 0xFF, 1, 2, 3, 4, 5, 6, 7}},
        {{3, 2, 0xE0, 0x01}, {3, 2, 0xE0, 0x01}},
    };
    for (const Case& c : cases) {
        HBKey<255> out;
        HBAbstractKey::TruncateSerialKey(Raw(c.in), out);
        EXPECT_EQ(KeyBytes(out), c.out);
    }
}

TEST(HBSerialKeyTest, GenerateSerialKeyFromCounter)
{
    FakePosition position;
    HBSerialKey<5> key;
    key.GenerateSerialKey(position, 1);
    EXPECT_EQ(key.GetSerialKeyValue(), 1u);
    EXPECT_EQ(position.values.begin()->second, (Bytes{1, 1}));
    key.GenerateSerialKey(position, 3);
    EXPECT_EQ(key.GetSerialKeyValue(), 2u);
    EXPECT_EQ(position.values.begin()->second, (Bytes{1, 4}));
    // A damaged counter of full length cannot overrun the small key.
    position.values.begin()->second = Bytes(255, 0xFE);
    key.GenerateSerialKey(position, 1);
    EXPECT_LE(key.Length(), 5u);
    EXPECT_TRUE(key.IsValidSerialKey());
    // A counter past the largest member serial: the small key gets no serial and the counter
    // stays as it was.
    position.values.begin()->second = Bytes{4, 0xEF, 0xFF, 0xFF, 0xFF};
    key.GenerateSerialKey(position, 1);
    EXPECT_EQ(KeyBytes(key), (Bytes{2, 1, 0}));
    EXPECT_EQ(position.values.begin()->second, (Bytes{4, 0xEF, 0xFF, 0xFF, 0xFF}));
    HBSerialKey<9> record;
    record.GenerateSerialKey(position, 1);
    EXPECT_EQ(record.GetSerialKeyValue(), 270549120u);
}

TEST(HBSerialKeyTest, SmallKeysRefuseLongerKeys)
{
    HBKey<255> longKey;
    longKey.Append("0123456789", 10);
    HBKey<5> small(longKey);
    EXPECT_EQ(KeyBytes(small), (Bytes{2, 1, 0}));
    HBKey<15> fits(longKey);
    EXPECT_EQ(fits, longKey);
}

TEST(HBSerialKeyTest, TypedAndCompositeKeys)
{
    HBInt16Key a(65535);
    EXPECT_EQ(KeyBytes(a), (Bytes{3, 2, 0xFF, 0xFF}));
    a.Increment(1);
    EXPECT_EQ(a.GetValue(), 0u);
    HBInt32Key b(0x01020304);
    EXPECT_EQ(KeyBytes(b), (Bytes{5, 4, 1, 2, 3, 4}));
    b.SetValue(0);
    b.Decrement(1);
    EXPECT_EQ(b.GetValue(), 0xFFFFFFFFu);
    b.Increment(2);
    EXPECT_EQ(b.GetValue(), 1u);

    HBKey<220> ka(0x41), kb(0x42);
    HBCompositeKey empty, onlyA, aThenB, onlyB;
    onlyA.AddKey(ka);
    aThenB.AddKey(ka);
    aThenB.AddKey(kb);
    onlyB.AddKey(kb);
    EXPECT_LT(empty, onlyA);
    EXPECT_FALSE(empty < empty);
    EXPECT_LT(onlyA, aThenB);
    EXPECT_LT(aThenB, onlyB);
    EXPECT_FALSE(aThenB < aThenB);
    EXPECT_FALSE(onlyB < onlyA);
}
