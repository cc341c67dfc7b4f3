// Field specs: repetition bytes written out from the key form's table, both key forms round-trip,
// hostile keys and streams decode to nothing rather than to a wrong field, the stream form and
// the unique list.
#include "Vireo/DBEngine/Schema/DBFieldSpec.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/Support/SwapStream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Vireo;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes KeyBytes(const HBAbstractKey& key) { return Bytes(key.Bytes(), key.Bytes() + key.Size()); }

HBSerialKey<5> Serial(uint64_t v) { return HBSerialKey<5>(v); }

TEST(DBFieldSpec, RepetitionBytesOfTheFieldOnlyForm)
{
    // Field 129 is the two-byte code 80 01: key 03 02 80 01.
    struct Case
    {
        short repetition;
        Bytes appended;
    } cases[] = {
        {1, {}},         {2, {0x02}},       {127, {0x7F}},     {0, {0x00}},          {-5, {0x00}},
        {128, {0x80, 0x00}}, {383, {0x80, 0xFF}}, {384, {0x81, 0x00}}, {32000, {0xFC, 0x80}}, {32767, {0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        DBFieldSpec spec(HBKey<2>(KUnknown), Serial(129), c.repetition);
        HBKey<15> key;
        spec.GetFieldSpecKey(key);
        Bytes expected = {static_cast<unsigned char>(3 + c.appended.size()),
                          static_cast<unsigned char>(2 + c.appended.size()), 0x80, 0x01};
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(KeyBytes(key), expected) << "repetition " << c.repetition;
        DBFieldSpec back(key);
        EXPECT_EQ(back.GetFieldKey(), Serial(129));
        EXPECT_FALSE(back.IsTableKnown());
        // Every repetition at or below 0 is written as 00 and reads back as 0.
        EXPECT_EQ(back.GetRepetition(), c.repetition <= 0 ? 0 : c.repetition);
    }
}

TEST(DBFieldSpec, PackedKeyBytesAndRoundTrip)
{
    // Table occurrence 1,065,088 is the three-byte code D0 00 00; field 5 the one byte 05.
    DBFieldSpec spec(Serial(1065088), Serial(5), 384);
    EXPECT_TRUE(spec.IsTableAlias());
    HBKey<15> key;
    spec.GetFieldSpecKey(key);
    const Bytes expected = {0x0A, 0x09, 0x00, 0x03, 0xD0, 0x00, 0x00, 0x03, 0x05, 0x81, 0x00};
    EXPECT_EQ(KeyBytes(key), expected);
    EXPECT_TRUE(DBFieldSpec::IsPackedKey(key));
    EXPECT_EQ(DBFieldSpec(key), spec);

    // Every pairing of code lengths and repetition forms round-trips, including the largest key.
    const uint64_t serials[] = {1, 127, 128, 16511, 16512, 2113663, 2113664, 270549119};
    const short repetitions[] = {1, 0, 2, 127, 128, 32767};
    for (uint64_t t : serials)
        for (uint64_t f : serials)
            for (short r : repetitions) {
                DBFieldSpec s(Serial(t), Serial(f), r);
                HBKey<15> k;
                s.GetFieldSpecKey(k);
                ASSERT_EQ(DBFieldSpec(k), s) << t << " " << f << " " << r;
                HBKey<15> fieldOnly;
                s.GetFieldRepetitionKey(fieldOnly);
                DBFieldSpec f1(fieldOnly);
                EXPECT_EQ(f1.GetFieldKey(), Serial(f));
                EXPECT_EQ(f1.GetRepetition(), r);
            }
}

TEST(DBFieldSpec, PackedKeyWithoutFieldNamesNoField)
{
    // 00, then the table's sub-key 02 80 01, and nothing after it.
    const unsigned char raw[] = {0x05, 0x04, 0x00, 0x02, 0x80, 0x01};
    DBFieldSpec spec{HBKey<15>(raw)};
    EXPECT_EQ(spec.GetTableKey(), Serial(129));
    EXPECT_FALSE(spec.IsFieldKnown());
    EXPECT_EQ(spec.GetRepetition(), 1);
}

TEST(DBFieldSpec, MalformedKeysDecodeToNothing)
{
    const std::vector<Bytes> keys = {
        {0x00},                               // empty
        {0x02, 0x05, 0x80},                   // sub-key runs past the key
        {0x04, 0x02, 0x80, 0x01, 0x02},       // a second sub-key after the field's
        {0x04, 0x03, 0x05, 0x12, 0x34},       // two repetition bytes below 0x80
        {0x02, 0x01, 0x80},                   // two-byte code cut short
        {0x06, 0x05, 0xF0, 0x00, 0x00, 0x00, 0x01}, // five-byte code: no field has one
        {0x06, 0x05, 0x05, 0x01, 0x02, 0x03, 0x04}, // three bytes after the code
    };
    for (const Bytes& b : keys) {
        HBKey<255> key(b.data());
        HBKey<5> field;
        short repetition = 9;
        DBFieldSpec::ExtractRepetition(key, field, repetition);
        EXPECT_EQ(field, HBKey<2>(KUnknown));
        EXPECT_EQ(repetition, 1);
    }
    // A packed key whose table sub-key claims more bytes than the key holds.
    const unsigned char raw[] = {0x04, 0x03, 0x00, 0x09, 0x80};
    DBFieldSpec spec{HBKey<15>(raw)};
    EXPECT_FALSE(spec.IsTableKnown());
    EXPECT_FALSE(spec.IsFieldKnown());
}

TEST(DBFieldSpec, EqualityAndUniqueList)
{
    DBFieldSpec a(Serial(129), Serial(130), 1);
    DBFieldSpec b(Serial(129), Serial(130), 2);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, DBFieldSpec(Serial(129), Serial(130), 1));
    DBUniqueFieldSpecList list;
    EXPECT_TRUE(list.Add(a));
    EXPECT_FALSE(list.Add(a));
    EXPECT_TRUE(list.Add(b));
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(DBFieldSpec(), DBFieldSpec(HBKey<2>(KUnknown), HBKey<2>(KUnknown), 1));
}

TEST(DBFieldSpec, StreamFormRoundTripsAndRefusesLongKeys)
{
    DBFieldSpec spec(Serial(1065088), Serial(16512), 300);
    StringSwapStream out;
    spec.Write(out);
    const std::string bytes = out.str();
    const std::string expected("\x04\x03\xD0\x00\x00\x04\x03\xC0\x00\x00\x01\x2C", 12);
    EXPECT_EQ(bytes, expected);
    StringSwapStream in(bytes);
    DBFieldSpec back;
    EXPECT_TRUE(back.Read(in));
    EXPECT_EQ(back, spec);

    // A table key of seven bytes is cut, its rest skipped and the stream failed.
    StringSwapStream bad(std::string("\x07\x06\x80\x01\x02\x03\x04\x05", 8) + std::string("\x02\x01\x05\x00\x01", 5));
    DBFieldSpec damaged;
    EXPECT_FALSE(damaged.Read(bad));
    EXPECT_FALSE(damaged.IsTableKnown());

    // Short streams never leave a half-read key naming something.
    for (size_t n = 0; n < bytes.size(); ++n) {
        StringSwapStream cut(bytes.substr(0, n));
        DBFieldSpec s;
        EXPECT_FALSE(s.Read(cut)) << n;
    }
}

TEST(DBFieldSpec, StoredBytesMendLengthBytesPastTheBuffer)
{
    unsigned char raw[14] = {0x09, 0x08, 0x80, 0x01, 0, 0, 0x03, 0x02, 0x80, 0x02, 0, 0, 0x00, 0x03};
    DBFieldSpec spec;
    EXPECT_FALSE(spec.SetBytes(raw));
    EXPECT_FALSE(spec.IsTableKnown());
    EXPECT_EQ(spec.GetFieldKey(), Serial(130));
    EXPECT_EQ(spec.GetRepetition(), 3);
}

TEST(DBFieldSpec, RandomKeysNeverOverrun)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        unsigned char raw[16];
        const unsigned length = rng() % 16;
        raw[0] = static_cast<unsigned char>(length);
        for (unsigned j = 1; j <= length; ++j) raw[j] = static_cast<unsigned char>(rng());
        if (rng() % 2) raw[2 < length ? 2 : 0] = length >= 2 ? 0 : raw[0];
        DBFieldSpec spec{HBKey<15>(raw)};
        HBKey<15> again;
        spec.GetFieldSpecKey(again);
        // Whatever was read is a spec whose key decodes to itself.
        EXPECT_EQ(DBFieldSpec(again), spec);
    }
}

} // namespace
