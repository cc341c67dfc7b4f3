#include "Vireo/DBEngine/Query/DBSortSpec.h"

#include <gtest/gtest.h>

#include <sstream>

#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/SwapStream.h"

namespace Vireo {
namespace {

std::string Bytes(const DBSortSpec& spec)
{
    std::ostringstream out;
    SwapOStream stream(&out);
    spec.Write(stream);
    return out.str();
}

bool ReadBack(const std::string& bytes, DBSortSpec& spec)
{
    std::istringstream in(bytes);
    SwapIStream stream(&in);
    return spec.Read(stream);
}

DBFieldSpec Field(uint64_t table, uint64_t field, short repetition = 1)
{
    return DBFieldSpec(HBSerialKey<5>(table), HBSerialKey<5>(field), repetition);
}

// A key's stored form: its length byte and bytes.
std::string KeyBytes(uint64_t serial)
{
    HBSerialKey<5> k(serial);
    return std::string(reinterpret_cast<const char*>(k.Bytes()), k.Size());
}

TEST(DBSortSpecTest, EmptySpecIsFourZeroBytes)
{
    DBSortSpec spec;
    EXPECT_EQ(Bytes(spec), std::string(4, '\0'));
    DBSortSpec back;
    back.Append(DBSortSpec::Entry());
    EXPECT_TRUE(ReadBack(std::string(4, '\0'), back));
    EXPECT_EQ(back.GetCount(), 0u);
}

TEST(DBSortSpecTest, EntryBytesAndRoundTrip)
{
    DBSortSpec spec;
    spec.SetOptions(0x0001);
    const unsigned char list[] = {0x02, 0x01, 0x85};
    spec.Append(DBSortSpec::Entry(1, Field(0x81, 0x83, 2), HBKey<5>(list), DBFieldSpec(), Locale::kType_German));
    spec.Append(DBSortSpec::Entry(0, Field(0xD0, 0x84), HBKey<5>(), DBFieldSpec(), Locale::kType_None));
    const std::string unknown("\x02\x01\x00", 3);
    // field 0x81/0x83 repetition 2, summary unknown/unknown repetition 1, list 02 01 85, order 1,
    // German (25); then field 0xD0/0x84, default summary, no list (one 00), order 0, language 0.
    const std::string want = std::string("\x00\x01\x00\x02", 4) + KeyBytes(0x81) + KeyBytes(0x83) +
                             std::string("\x00\x02", 2) + unknown + unknown + std::string("\x00\x01", 2) +
                             std::string("\x02\x01\x85\x01\x00\x00\x00\x19", 8) + KeyBytes(0xD0) +
                             KeyBytes(0x84) + std::string("\x00\x01", 2) + unknown + unknown +
                             std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
    EXPECT_EQ(Bytes(spec), want);
    DBSortSpec back;
    ASSERT_TRUE(ReadBack(want, back));
    ASSERT_EQ(back.GetCount(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto &a = back.GetEntries()[i], &b = spec.GetEntries()[i];
        EXPECT_TRUE(a.GetFieldSpec() == b.GetFieldSpec()) << i;
        EXPECT_TRUE(a.GetSummaryFieldSpec() == b.GetSummaryFieldSpec()) << i;
        EXPECT_TRUE(a.GetValueList() == b.GetValueList()) << i;
        EXPECT_EQ(a.GetOrder(), b.GetOrder());
        EXPECT_EQ(a.GetLanguage(), b.GetLanguage());
    }
    EXPECT_EQ(back.GetOptions(), spec.GetOptions());
    EXPECT_TRUE(back == spec);
    EXPECT_FALSE(back.GetEntries()[1].HasValueList());
    EXPECT_TRUE(back.GetEntries()[0].IsDescending());
}

TEST(DBSortSpecTest, ShortStreamsLeaveNoHalfEntries)
{
    DBSortSpec back;
    EXPECT_FALSE(ReadBack(std::string("\x00\x00\x00\x03", 4), back));
    EXPECT_EQ(back.GetCount(), 0u);
    DBSortSpec spec;
    spec.Append(DBSortSpec::Entry(0, Field(0x81, 0x82), HBKey<5>(), DBFieldSpec(), Locale::kType_None));
    spec.Append(DBSortSpec::Entry(0, Field(0x81, 0x83), HBKey<5>(), DBFieldSpec(), Locale::kType_None));
    const std::string bytes = Bytes(spec);
    EXPECT_FALSE(ReadBack(bytes.substr(0, bytes.size() - 3), back));
    EXPECT_EQ(back.GetCount(), 1u);
}

// A stored value-list key longer than a five-byte serial key is cut and the read fails; nothing
// beyond the key's room is written.
TEST(DBSortSpecTest, OverlongKeyFailsTheRead)
{
    const std::string unknown("\x02\x01\x00", 3);
    const std::string entry = unknown + unknown + std::string("\x00\x01", 2) + unknown + unknown +
                              std::string("\x00\x01", 2) + std::string("\x09\x08\x01\x02\x03\x04\x05\x06\x07\x08", 10) +
                              std::string("\x00\x00\x00\x00\x00", 5);
    DBSortSpec back;
    EXPECT_FALSE(ReadBack(std::string("\x00\x00\x00\x01", 4) + entry, back));
    EXPECT_LE(back.GetCount(), 1u);
    if (back.GetCount() == 1) {
        EXPECT_LE(back.GetEntries()[0].GetValueList().Size(), 6u);
    }
}

TEST(DBSortSpecTest, EntryLevelsAndCrc)
{
    DBSortSpec spec;
    for (unsigned char f : {0x82, 0x83, 0x82, 0x84})
        spec.Append(DBSortSpec::Entry(0, Field(0x81, f), HBKey<5>(), DBFieldSpec(), Locale::kType_None));
    EXPECT_EQ(spec.FindEntryLevel(Field(0x81, 0x82)), 4u); // first appearance
    EXPECT_EQ(spec.FindEntryLevel(Field(0x81, 0x84)), 1u);
    EXPECT_EQ(spec.FindEntryLevel(Field(0x81, 0x85)), 0u);
    EXPECT_EQ(spec.FindEntryLevel(Field(0x81, 0x83, 2)), 0u);

    auto crc = [](const DBSortSpec& s) {
        CRCContext context;
        s.UpdateCRC(context);
        CRC out;
        context.Finalize(out);
        return std::string(reinterpret_cast<const char*>(&out), sizeof out);
    };
    DBSortSpec flagged = spec;
    flagged.SetOptions(1);
    EXPECT_EQ(crc(spec), crc(flagged)); // flags take no part
    DBSortSpec reordered = spec;
    std::swap(reordered.GetEntries()[0], reordered.GetEntries()[1]);
    EXPECT_NE(crc(spec), crc(reordered));
}

} // namespace
} // namespace Vireo
