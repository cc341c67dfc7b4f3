#include "Vireo/Support/BitList.h"
#include "Vireo/Support/BloomFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Vireo;

namespace {

std::vector<unsigned char> Stored(const BitList& list)
{
    int length = -1;
    std::unique_ptr<unsigned char[]> bytes(list.Serialize(length));
    return std::vector<unsigned char>(bytes.get(), bytes.get() + length);
}

// One chunk's stored form, written by hand: little-endian base, count, words, cursor.
std::vector<unsigned char> ChunkBytes(uint32_t base, int32_t count,
                                      const std::vector<std::pair<int, uint32_t>>& words)
{
    std::vector<unsigned char> out(1036, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put(0, base);
    put(4, static_cast<uint32_t>(count));
    for (auto [w, v] : words)
        put(8 + 4 * w, v);
    out[1032] = 0x7F; // a cursor left anywhere means nothing
    out[1034] = 0x05;
    return out;
}

std::vector<unsigned> Walk(BitList& list)
{
    std::vector<unsigned> out;
    unsigned n = 0;
    for (bool ok = list.GetBegin(n); ok; ok = list.GetNext(n, n))
        out.push_back(n);
    return out;
}

} // namespace

TEST(BitListTest, ChunkBoundaries)
{
    BitList list;
    EXPECT_TRUE(list.Add(5));
    EXPECT_TRUE(list.Add(8191));
    EXPECT_TRUE(list.Add(8192));
    EXPECT_FALSE(list.Add(8192));
    ASSERT_EQ(list.GetChunkCount(), 2u);
    EXPECT_EQ(list.GetChunk(0)->GetBase(), 0u);
    EXPECT_EQ(list.GetChunk(1)->GetBase(), 8192u);
    unsigned n = 0;
    EXPECT_TRUE(list.GetNext(8191, n));
    EXPECT_EQ(n, 8192u);
    EXPECT_TRUE(list.GetPrev(8192, n));
    EXPECT_EQ(n, 8191u);
    EXPECT_TRUE(list.GetEnd(n));
    EXPECT_EQ(n, 8192u);
    EXPECT_TRUE(list.GetBegin(n));
    EXPECT_EQ(n, 5u);
    EXPECT_FALSE(list.GetPrev(5, n));
    EXPECT_FALSE(list.GetNext(8192, n));
    EXPECT_EQ(list.GetCount(), 3u);

    // The extremes of the number range.
    BitList edges;
    edges.Add(0xFFFFFFFFu);
    edges.Add(0);
    EXPECT_TRUE(edges.GetEnd(n));
    EXPECT_EQ(n, 0xFFFFFFFFu);
    EXPECT_TRUE(edges.GetNext(0, n));
    EXPECT_EQ(n, 0xFFFFFFFFu);
    EXPECT_FALSE(edges.GetNext(0xFFFFFFFFu, n));
    EXPECT_TRUE(edges.GetPrev(0xFFFFFFFFu, n));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(edges.GetPrev(123456, n));
    EXPECT_EQ(n, 0u);
}

TEST(BitListTest, EmptiedChunkIsRecycled)
{
    BitList list;
    list.Add(100);
    const BitChunk* first = list.GetChunk(0);
    EXPECT_FALSE(list.Remove(101));
    EXPECT_FALSE(list.Remove(900000));
    EXPECT_TRUE(list.Remove(100));
    EXPECT_EQ(list.GetChunkCount(), 0u);
    EXPECT_FALSE(list.Remove(100));
    list.Add(50000);
    ASSERT_EQ(list.GetChunkCount(), 1u);
    EXPECT_EQ(list.GetChunk(0), first);
    EXPECT_EQ(list.GetChunk(0)->GetBase(), 49152u);
    EXPECT_EQ(list.GetCount(), 1u);
}

TEST(BitListTest, EqualityIgnoresOrderOfAdding)
{
    BitList a, b;
    for (unsigned n : {7u, 70000u, 3u, 8192u})
        a.Add(n);
    for (unsigned n : {8192u, 3u, 7u, 70000u})
        b.Add(n);
    EXPECT_TRUE(a == b);
    b.Add(9);
    EXPECT_FALSE(a == b);
    b.Remove(9);
    EXPECT_TRUE(a == b);
    unsigned n;
    a.GetEnd(n); // cursors differ now, which equality ignores
    EXPECT_TRUE(a == b);
}

// Random adds and removes against std::set, with ordered walks both ways and round trips
// through the stored form.
TEST(BitListTest, RandomOperationsMatchSet)
{
    std::mt19937 rng(107);
    for (int round = 0; round < 6; ++round) {
        BitList list;
        std::set<unsigned> model;
        const unsigned spread = round % 2 == 0 ? 40000u : 0xFFFFFFFFu;
        for (int step = 0; step < 3000; ++step) {
            unsigned n = rng() % spread;
            if (!model.empty() && rng() % 3 == 0) n = *model.lower_bound(n % (*model.rbegin() + 1));
            if (rng() % 5 < 3) {
                ASSERT_EQ(list.Add(n), model.insert(n).second);
            } else {
                ASSERT_EQ(list.Remove(n), model.erase(n) == 1);
            }
            const unsigned probe = rng() % spread;
            ASSERT_EQ(list.IsSet(probe), model.count(probe) == 1);
            unsigned got = 0;
            auto next = model.upper_bound(probe);
            ASSERT_EQ(list.GetNext(probe, got), next != model.end());
            if (next != model.end()) {
                ASSERT_EQ(got, *next);
            }
            auto prev = model.lower_bound(probe);
            const bool hasPrev = prev != model.begin();
            ASSERT_EQ(list.GetPrev(probe, got), hasPrev);
            if (hasPrev) {
                ASSERT_EQ(got, *std::prev(prev));
            }
        }
        ASSERT_EQ(list.GetCount(), model.size());
        EXPECT_EQ(Walk(list), std::vector<unsigned>(model.begin(), model.end()));
        std::vector<unsigned> backwards;
        unsigned n = 0;
        for (bool ok = list.GetEnd(n); ok; ok = list.GetPrev(n, n))
            backwards.push_back(n);
        EXPECT_EQ(backwards, std::vector<unsigned>(model.rbegin(), model.rend()));

        std::vector<unsigned char> bytes = Stored(list);
        ASSERT_EQ(bytes.size(), list.GetChunkCount() * 1036u);
        BitList back(bytes.data(), static_cast<int>(bytes.size()));
        EXPECT_TRUE(back == list);
        EXPECT_EQ(back.GetCount(), model.size());
        EXPECT_EQ(Stored(back).size(), bytes.size());
    }
}

TEST(BitListTest, StoredFormBytes)
{
    BitList list;
    list.Add(0);
    list.Add(33);
    list.Add(8192 * 2 + 8191);
    std::vector<unsigned char> bytes = Stored(list);
    ASSERT_EQ(bytes.size(), 2u * 1036u);
    // First chunk: base 0, count 2, word 0 = 1, word 1 = 2, cursor word 0 bit -1.
    const unsigned char head[] = {0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(bytes.data(), head, sizeof(head)));
    EXPECT_EQ(bytes[1032], 0);
    EXPECT_EQ(bytes[1033], 0);
    EXPECT_EQ(bytes[1034], 0xFF);
    EXPECT_EQ(bytes[1035], 0xFF);
    // Second chunk: base 16384 (00 40 00 00), count 1, last word's top bit.
    const unsigned char second[] = {0x00, 0x40, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(bytes.data() + 1036, second, sizeof(second)));
    const unsigned char lastWord[] = {0, 0, 0, 0x80};
    EXPECT_EQ(0, std::memcmp(bytes.data() + 1036 + 8 + 4 * 255, lastWord, 4));
}

TEST(BitListTest, RebuildsFromStoredBytes)
{
    BitList three;
    three.Add(1);
    three.Add(9000);
    three.Add(20000);
    std::vector<unsigned char> bytes = Stored(three);
    ASSERT_EQ(bytes.size(), 3108u);
    bytes.resize(3108 + 500, 0xAB); // a partial chunk at the end is ignored
    BitList back(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_TRUE(back == three);
    EXPECT_EQ(back.GetChunkCount(), 3u);

    BitList none(nullptr, 5000);
    EXPECT_EQ(none.GetChunkCount(), 0u);
    BitList negative(bytes.data(), -1036);
    EXPECT_EQ(negative.GetChunkCount(), 0u);
    BitList shortOne(bytes.data(), 1035);
    EXPECT_EQ(shortOne.GetChunkCount(), 0u);
}

// Hostile stored forms: wrong counts, chunks out of order or repeated, empty chunks and bases
// off the chunk grid still give a list whose counts, order and lookups agree with its bits.
TEST(BitListTest, HostileStoredForms)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<unsigned char>> chunks;
        std::vector<unsigned> expected;
    };
    const Case cases[] = {
        {"count lies", {ChunkBytes(0, 1000, {{0, 0x3}})}, {0, 1}},
        {"negative count", {ChunkBytes(8192, -7, {{1, 0x1}})}, {8192 + 32}},
        {"empty chunk", {ChunkBytes(0, 5, {}), ChunkBytes(8192, 1, {{0, 1}})}, {8192}},
        {"out of order", {ChunkBytes(16384, 1, {{0, 1}}), ChunkBytes(0, 1, {{0, 4}})}, {2, 16384}},
        {"repeated", {ChunkBytes(0, 1, {{0, 1}}), ChunkBytes(0, 1, {{0, 2}})}, {0, 1}},
        {"off the grid", {ChunkBytes(100, 1, {{0, 1}, {255, 0x80000000u}})}, {100, 100 + 8191}},
        {"past the top", {ChunkBytes(0xFFFFFF00u, 2, {{0, 1}, {8, 1}})}, {0xFFFFFF00u}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes;
        for (const auto& chunk : c.chunks)
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        BitList list(bytes.data(), static_cast<int>(bytes.size()));
        EXPECT_EQ(Walk(list), c.expected) << c.name;
        EXPECT_EQ(list.GetCount(), c.expected.size()) << c.name;
        for (unsigned n : c.expected)
            EXPECT_TRUE(list.IsSet(n)) << c.name;
        for (size_t i = 1; i < list.GetChunkCount(); ++i)
            EXPECT_LT(list.GetChunk(i - 1)->GetBase(), list.GetChunk(i)->GetBase()) << c.name;
    }
}

TEST(MurmurHashTest, KnownValues)
{
    // Values of an independent script following the same definition; "a" is also the value of
    // the published algorithm, which agrees on one-byte tails.
    struct Case
    {
        std::vector<unsigned char> data;
        int seed;
        uint32_t hash;
    };
    std::vector<unsigned char> ramp;
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 256; ++i)
            ramp.push_back(static_cast<unsigned char>(i));
    auto bytes = [](const char* s) { return std::vector<unsigned char>(s, s + std::strlen(s)); };
    const Case cases[] = {
        {{}, 0, 0},
        {bytes("a"), 0, 0x92685F5Eu},
        {bytes("ab"), 0, 0x5AEE6595u},
        {bytes("abc"), 0, 0x69D3CF87u},
        {bytes("abcd"), 0, 0xC95ECF22u},
        {bytes("Hello, world!"), static_cast<int>(0x9747B28Cu), 0xBEBA9B12u},
        {{0xFF, 0xFE, 0x80, 0x01, 0x7F}, 1, 0x6885CE19u},
        {ramp, -5, 0xDF0C6C31u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MurmurHash(c.data.data(), static_cast<int>(c.data.size()), c.seed), c.hash)
            << c.data.size();
}

TEST(BloomFilterTest, PositionsAndStoredForm)
{
    BloomFilter filter(8192);
    EXPECT_EQ(filter.GetNumHashes(), 4);
    EXPECT_FALSE(filter.Exists(u"hello", 5));
    filter.Add(u"hello", 5);
    EXPECT_TRUE(filter.Exists(u"hello", 5));
    const BitList* bits = filter.GetBitList();
    ASSERT_NE(bits, nullptr);
    BitList expected;
    for (unsigned p : {1882u, 474u, 4609u, 1286u})
        expected.Add(p);
    EXPECT_TRUE(*bits == expected);

    int length = 0;
    std::unique_ptr<unsigned char[]> stored(filter.Serialize(length));
    ASSERT_EQ(length, 1036);
    BloomFilter back(stored.get(), length);
    EXPECT_EQ(back.GetSize(), 8192u);
    EXPECT_TRUE(back.Exists(u"hello", 5));

    // A different text answers true only when all four of its positions are set.
    EXPECT_FALSE(back.Exists(u"Quillbase", 9));
    const unsigned quill[] = {6806, 7700, 5111, 2989};
    BitList some;
    for (int i = 0; i < 4; ++i) {
        some.Add(quill[i]);
        int n = 0;
        std::unique_ptr<unsigned char[]> form(some.Serialize(n));
        BloomFilter rebuilt(form.get(), n);
        EXPECT_EQ(rebuilt.Exists(u"Quillbase", 9), i == 3) << i;
    }

    BloomFilter empty(nullptr, 0);
    EXPECT_EQ(empty.GetBitList(), nullptr);
    EXPECT_FALSE(empty.Exists(u"hello", 5));
    int emptyLength = -1;
    EXPECT_EQ(empty.Serialize(emptyLength), nullptr);
    EXPECT_EQ(emptyLength, 0);
}

TEST(BloomFilterTest, NoFalseNegatives)
{
    std::mt19937 rng(2107);
    for (unsigned m : {8192u, 1000u, 37u, 1u, 0u}) {
        BloomFilter filter(m);
        std::vector<std::u16string> added;
        for (int i = 0; i < 500; ++i) {
            std::u16string s(rng() % 20, u'\0');
            for (auto& c : s)
                c = static_cast<char16_t>(rng() % 0x10000);
            filter.Add(s.data(), static_cast<unsigned>(s.size()));
            added.push_back(s);
        }
        for (const auto& s : added)
            ASSERT_TRUE(filter.Exists(s.data(), static_cast<unsigned>(s.size()))) << m;
        if (m == 8192) {
            int length = 0;
            std::unique_ptr<unsigned char[]> stored(filter.Serialize(length));
            BloomFilter back(stored.get(), length);
            for (const auto& s : added)
                ASSERT_TRUE(back.Exists(s.data(), static_cast<unsigned>(s.size())));
        }
    }
}

// Random bytes as a stored form: whatever they hold, the list comes out sorted, with counts
// that match its bits, and survives its own round trip.
TEST(BitListTest, RandomBytesGiveAConsistentList)
{
    std::mt19937 rng(31);
    for (int round = 0; round < 200; ++round) {
        std::vector<unsigned char> bytes(rng() % (4 * 1036 + 100));
        const bool sparse = round % 2 == 0;
        for (auto& b : bytes)
            b = static_cast<unsigned char>(sparse && rng() % 8 != 0 ? 0 : rng());
        BitList list(bytes.data(), static_cast<int>(bytes.size()));
        unsigned total = 0;
        for (size_t i = 0; i < list.GetChunkCount(); ++i) {
            const BitChunk* chunk = list.GetChunk(i);
            ASSERT_EQ(chunk->GetBase() % 8192, 0u);
            ASSERT_GT(chunk->GetCount(), 0);
            if (i != 0) {
                ASSERT_LT(list.GetChunk(i - 1)->GetBase(), chunk->GetBase());
            }
            int bits = 0;
            for (uint32_t w = 0; w < BitChunk::kWords; ++w)
                bits += __builtin_popcount(chunk->Words()[w]);
            ASSERT_EQ(bits, chunk->GetCount());
            total += static_cast<unsigned>(bits);
        }
        ASSERT_EQ(list.GetCount(), total);
        ASSERT_EQ(Walk(list).size(), total);
        std::vector<unsigned char> again = Stored(list);
        BitList back(again.data(), static_cast<int>(again.size()));
        ASSERT_TRUE(back == list);
    }
}
