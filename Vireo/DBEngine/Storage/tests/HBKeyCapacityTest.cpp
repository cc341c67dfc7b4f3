// Growing a key never writes past the buffer of the HBKey<N> that holds it: at every capacity
// in use, each growing operation is tried with a result of N - 1, N and N + 1 bytes. The results
// that fit must equal what a full-size key gives; the others leave the key as it was (raw
// assignment and copies give KBegin), and the bytes right after the key stay untouched.
#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/Unicode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Vireo;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes KeyBytes(const HBAbstractKey& key)
{
    return Bytes(key.Bytes(), key.Bytes() + key.Size());
}

// A valid key of exactly length bytes after its length byte (length 0 or at least 2), made of
// sub-keys of at most 100 content bytes filled from seed on.
HBKey<255> KeyOfLength(unsigned length, unsigned char seed = 0x30, unsigned char fill = 0)
{
    HBKey<255> key;
    unsigned left = length;
    unsigned char next = seed;
    while (left > 0) {
        unsigned content = std::min(left - 1, 100u);
        // Never leave a single byte behind: it could not form a sub-key of its own.
        if (left - (content + 1) == 1) --content;
        Bytes bytes(content);
        for (auto& b : bytes)
            b = fill ? fill : next++;
        key.Append(bytes.data(), static_cast<int>(content));
        left -= content + 1;
    }
    return key;
}

// One sub-key of length - 1 content bytes (a key of length bytes).
HBKey<255> OneSubKey(unsigned length, unsigned char fill)
{
    HBKey<255> key;
    Bytes bytes(length - 1, fill);
    key.Append(bytes.data(), static_cast<int>(bytes.size()));
    return key;
}

struct GrowCase
{
    const char* name;
    unsigned minTarget;    // the smallest result length the setup can make
    bool fallsBackToBegin; // a refused result is KBegin rather than the unchanged key
    // Prepares key (its state before the operation) and applies the operation so that the
    // result has target bytes.
    std::function<void(HBAbstractKey& key, unsigned target)> run;
    // The key before the operation, when it is not the common start key.
    std::function<HBKey<255>(unsigned target)> before = nullptr;
    bool wholeSource = false;
};

const HBKey<255> kStart = KeyOfLength(2, 0x77);

const std::vector<GrowCase>& GrowCases()
{
    static const std::vector<GrowCase> cases = {
        {"Set", 2, false,
         [](HBAbstractKey& k, unsigned t) {
             k = kStart;
             Bytes bytes(t - 1, 0x41);
             k.Set(bytes.data(), static_cast<int>(bytes.size()));
         }},
        {"Append(key)", 4, false,
         [](HBAbstractKey& k, unsigned t) {
             k = kStart;
             k.Append(KeyOfLength(t - 2));
         }},
        {"operator+=", 4, false,
         [](HBAbstractKey& k, unsigned t) {
             k = kStart;
             k += KeyOfLength(t - 2);
         }},
        {"Append(bytes)", 3, false,
         [](HBAbstractKey& k, unsigned t) {
             k = kStart;
             Bytes bytes(t - 3, 0x42);
             k.Append(bytes.data(), static_cast<int>(bytes.size()));
         }},
        {"Append(key1, key2)", 6, false,
         [](HBAbstractKey& k, unsigned t) {
             k = kStart;
             k.Append(KeyOfLength(2, 0x10), KeyOfLength(t - 4));
         }},
        {"Prepend", 4, false,
         [](HBAbstractKey& k, unsigned t) {
             k = kStart;
             k.Prepend(KeyOfLength(t - 2));
         }},
        {"Concat2", 4, false,
         [](HBAbstractKey& k, unsigned t) {
             k = kStart;
             k.Concat(KeyOfLength(2, 0x10), KeyOfLength(t - 2));
         }},
        {"Concat3", 6, false,
         [](HBAbstractKey& k, unsigned t) {
             k = kStart;
             k.Concat(KeyOfLength(2, 0x10), KeyOfLength(2, 0x11), KeyOfLength(t - 4));
         }},
        {"Concat4", 8, false,
         [](HBAbstractKey& k, unsigned t) {
             k = kStart;
             k.Concat(KeyOfLength(2, 0x10), KeyOfLength(2, 0x11), KeyOfLength(2, 0x12), KeyOfLength(t - 6));
         }},
        {"Concat5", 10, false,
         [](HBAbstractKey& k, unsigned t) {
             k = kStart;
             k.Concat(KeyOfLength(2, 0x10), KeyOfLength(2, 0x11), KeyOfLength(2, 0x12), KeyOfLength(2, 0x13),
                      KeyOfLength(t - 8));
         }},
        {"ConjoinData", 3, false,
         [](HBAbstractKey& k, unsigned t) {
             k = kStart;
             Bytes pstring(t - 1, 0x43);
             pstring[0] = static_cast<unsigned char>(t - 2);
             k.ConjoinData(pstring.data());
         }},
        {"Invert", 4, false,
         [](HBAbstractKey& k, unsigned t) {
             k = OneSubKey(t - 2, 0x61);
             k.Invert();
         },
         [](unsigned t) { return OneSubKey(t - 2, 0x61); }},
        {"IncrementRawKey", 3, false,
         [](HBAbstractKey& k, unsigned t) {
             k = OneSubKey(t - 1, 0xFF);
             k.IncrementRawKey();
         },
         [](unsigned t) { return OneSubKey(t - 1, 0xFF); }},
        {"operator=(raw)", 2, true,
         [](HBAbstractKey& k, unsigned t) {
             k = kStart;
             HBKey<255> source = KeyOfLength(t);
             k = source.Bytes();
         }},
        {"operator=(key)", 2, true,
         [](HBAbstractKey& k, unsigned t) {
             k = kStart;
             k = KeyOfLength(t);
         }},
        {"CopyValid", 2, true,
         [](HBAbstractKey& k, unsigned t) {
             k = kStart;
             k.CopyValid(KeyOfLength(t), 255);
         }},
        {"InternalTextToKey", 2, false,
         [](HBAbstractKey& k, unsigned t) {
             k = kStart;
             k.InternalTextToKey(KeyOfLength(t).InternalKeyToText(), 256);
         },
         nullptr, true},
    };
    return cases;
}

// The key under test followed by guard bytes that must survive every operation.
template <unsigned N> struct Guarded
{
    HBKey<N> key;
    unsigned char guard[300];
    Guarded() { std::memset(guard, 0xA5, sizeof guard); }
    bool GuardIntact() const
    {
        for (unsigned char g : guard)
            if (g != 0xA5) return false;
        return true;
    }
};

template <unsigned N> void CheckGrowingAtCapacity()
{
    static_assert(sizeof(Guarded<N>) == sizeof(HBKey<N>) + 300, "guard follows the key directly");
    for (const GrowCase& c : GrowCases()) {
        for (unsigned target : {N - 1, N, N + 1}) {
            // A whole source key (the last four cases) can be at most 255 bytes long.
            if (target < c.minTarget || target > (c.fallsBackToBegin || c.wholeSource ? 255u : 256u))
                continue;
            SCOPED_TRACE(::testing::Message() << c.name << " N=" << N << " target=" << target);
            Guarded<N> small;
            c.run(small.key, target);
            EXPECT_TRUE(small.GuardIntact());
            EXPECT_LE(small.key.Length(), N);
            if (target <= N) {
                HBKey<255> full;
                c.run(full, target);
                ASSERT_EQ(full.Length(), target) << "setup does not reach the target";
                EXPECT_EQ(KeyBytes(small.key), KeyBytes(full));
            } else if (c.fallsBackToBegin) {
                EXPECT_EQ(KeyBytes(small.key), (Bytes{2, 1, 0}));
            } else {
                const HBKey<255> before = c.before ? c.before(target) : kStart;
                EXPECT_EQ(KeyBytes(small.key), KeyBytes(before))
                    << "a refused growth leaves the key unchanged";
            }
        }
    }
}

} // namespace

TEST(HBKeyCapacityTest, EveryGrowingOperationStopsAtEveryCapacity)
{
    CheckGrowingAtCapacity<5>();
    CheckGrowingAtCapacity<9>();
    CheckGrowingAtCapacity<11>();
    CheckGrowingAtCapacity<15>();
    CheckGrowingAtCapacity<31>();
    CheckGrowingAtCapacity<64>();
    CheckGrowingAtCapacity<220>();
    CheckGrowingAtCapacity<255>();
}

TEST(HBKeyCapacityTest, RefusedGrowthKeepsEarlierContent)
{
    // Not just the start key: a refused append leaves a longer, earlier-built key as it was.
    Guarded<11> g;
    g.key.Append("abc", 3).Append("de", 2); // 04+03 = 7 bytes
    const Bytes before = KeyBytes(g.key);
    g.key.Append("wxyz", 4); // would need 12
    EXPECT_EQ(KeyBytes(g.key), before);
    g.key.Append("xyz", 3); // exactly 11
    EXPECT_EQ(KeyBytes(g.key), (Bytes{11, 3, 'a', 'b', 'c', 2, 'd', 'e', 3, 'x', 'y', 'z'}));
    const unsigned char one[] = {1, 'q'};
    g.key.ConjoinData(one);
    g.key.Invert();
    g.key.IncrementRawKey();
    EXPECT_EQ(g.key.Length(), 11u);
    EXPECT_TRUE(g.GuardIntact());
}

TEST(HBKeyCapacityTest, AppendAtFullCapacityNeverCutsASubKey)
{
    // Before capacities were kept, a long append was cut at 255 bytes, inside a sub-key.
    HBKey<255> k = KeyOfLength(200);
    k.Append(KeyOfLength(100));
    EXPECT_EQ(k.Length(), 200u);
    EXPECT_TRUE(k.IsValid());
    k.Append(KeyOfLength(55));
    EXPECT_EQ(k.Length(), 255u);
    EXPECT_TRUE(k.IsValid());
}

TEST(HBKeyCapacityTest, IncrementRawKeyOfFullKeyKeepsIt)
{
    // FF FF ... at the capacity cannot carry into a new byte; wrapping to zeros would give a
    // bound below the key.
    struct Case
    {
        unsigned capacity;
        Bytes in, out;
    } cases[] = {
        {5, {4, 3, 0xFF, 0xFF, 0xFF}, {5, 4, 0x01, 0x00, 0x00, 0x00}},
        {5, {5, 4, 0xFF, 0xFF, 0xFF, 0xFF}, {5, 4, 0xFF, 0xFF, 0xFF, 0xFF}},
        {5, {5, 4, 0xFF, 0xFF, 0xFE, 0xFF}, {5, 4, 0xFF, 0xFF, 0xFF, 0x00}},
        {9, {2, 1, 0xFF}, {3, 2, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        HBKey<9> nine;
        HBKey<5> five;
        HBAbstractKey& k = c.capacity == 5 ? static_cast<HBAbstractKey&>(five) : nine;
        k = c.in.data();
        k.IncrementRawKey();
        EXPECT_EQ(KeyBytes(k), c.out);
    }
    // A multi-sub-key key keeps its later sub-keys when the first one grows.
    HBKey<255> two;
    two.Append("\xFF", 1).Append("ab", 2);
    two.IncrementRawKey();
    EXPECT_EQ(KeyBytes(two), (Bytes{6, 2, 0x01, 0x00, 2, 'a', 'b'}));
}

TEST(HBKeyCapacityTest, SerialSettersStayWithinTheKey)
{
    // value, capacity 5 fits?, capacity 9 fits?
    struct Case
    {
        uint64_t value;
        bool fits5, fits9;
    } cases[] = {
        {0, true, true},
        {270549119ull, true, true},           // 4 code bytes
        {270549120ull, false, true},          // 5 code bytes
        {72624976668147839ull, false, true},  // 8 code bytes
        {72624976668147840ull, false, false}, // 9 code bytes
        {~0ull, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Guarded<5> five;
        five.key = KBegin;
        five.key.SetSerialKeyValue(c.value);
        EXPECT_EQ(five.key.GetSerialKeyValue(), c.fits5 ? c.value : 0u);
        EXPECT_TRUE(five.GuardIntact());
        Guarded<9> nine;
        nine.key = KBegin;
        nine.key.SetSerialKeyValue(c.value);
        EXPECT_EQ(nine.key.GetSerialKeyValue(), c.fits9 ? c.value : 0u);
        EXPECT_TRUE(nine.GuardIntact());
    }

    // Increment across the last class a capacity-5 key holds leaves it at its last serial.
    Guarded<5> g;
    g.key.SetSerialKeyValue(270549118ull);
    g.key.IncrementSerialKey(1);
    EXPECT_EQ(g.key.GetSerialKeyValue(), 270549119ull);
    g.key.IncrementSerialKey(1);
    EXPECT_EQ(g.key.GetSerialKeyValue(), 270549119ull);
    EXPECT_EQ(KeyBytes(g.key), (Bytes{5, 4, 0xEF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(g.GuardIntact());

    // A serial key constructed with a value it cannot hold stays empty.
    HBSerialKey<5> tooBig(270549120ull);
    EXPECT_TRUE(tooBig.IsEmpty());
    HBSerialKey<9> record(270549120ull);
    EXPECT_EQ(KeyBytes(record), (Bytes{6, 5, 0xF0, 0, 0, 0, 0}));
}

TEST(HBKeyCapacityTest, TextKeysAndExtractsStayWithinTheKey)
{
    const unistring text(std::u16string(300, u'm'));
    Guarded<9> g;
    g.key.SetTextKeyValue(text, 4, 255);
    EXPECT_TRUE(g.GuardIntact());
    EXPECT_LE(g.key.Length(), 9u);
    EXPECT_EQ(g.key.SubKeyCount(), 1u);
    EXPECT_TRUE(g.key.IsValid());
    HBKey<255> wide;
    wide.SetTextKeyValue(text, 4, 9);
    EXPECT_EQ(g.key, wide) << "a small key gets the sort key cut to its own room";

    // Extracting a sub-key too long for the receiver gives KBegin, never an overrun.
    HBKey<255> path = KeyOfLength(40);
    Guarded<5> out;
    path.Extract(out.key, 1);
    EXPECT_EQ(KeyBytes(out.key), (Bytes{2, 1, 0}));
    path.ExtractLast(out.key);
    EXPECT_TRUE(out.GuardIntact());
    Guarded<5> truncated;
    HBKey<255> serial;
    serial.SetSerialKeyValue(72624976668147839ull);
    HBAbstractKey::TruncateSerialKey(serial, truncated.key);
    EXPECT_TRUE(truncated.GuardIntact());
    EXPECT_LE(truncated.key.Length(), 5u);
}

TEST(HBKeyCapacityTest, CapacityIsTheTypeCapacityAndSurvivesCopies)
{
    EXPECT_EQ(HBKey<5>().Capacity(), 5u);
    EXPECT_EQ(HBKey<220>(0x41).Capacity(), 220u);
    EXPECT_EQ(HBSerialKey<9>(7).Capacity(), 9u);
    EXPECT_EQ(HBInt16Key(3).Capacity(), 3u);
    HBKey<15> a(0x41);
    HBKey<15> b(a);
    EXPECT_EQ(b.Capacity(), 15u);
    HBKey<255> big = KeyOfLength(200);
    HBKey<15> c;
    c = big; // too long: KBegin, capacity kept
    EXPECT_EQ(c.Capacity(), 15u);
    EXPECT_EQ(KeyBytes(c), (Bytes{2, 1, 0}));
    // Composite keys hold copies of capacity 220.
    HBCompositeKey composite;
    composite.AddKey(HBKey<220>(0x42));
    EXPECT_EQ(composite[0].Capacity(), 220u);
}
