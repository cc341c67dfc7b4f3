#include "Vireo/Support/ParagraphStyle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Vireo/Support/SwapStream.h"

using namespace Vireo;

namespace {

using PMask = ParagraphStyle::Mask;

std::string Hex(const std::string& bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

ParagraphStyle Sample()
{
    ParagraphStyle p;
    p.fLeftIndent = 36.0;
    p.fAlignment = ParagraphStyle::kJustify_Center;
    p.InsertTab({72.0, 1, u'.', u','});
    p.fTwoBitOption = 2;
    p.fOneBitOption = 1;
    p.fMask = PMask::kLeftIndent | PMask::kAlignment | PMask::kTabs;
    return p;
}

const char* kSampleHex = "0000002d"
                         "0181"
                         "42100000"
                         "00000000"
                         "00000000"
                         "3f800000"
                         "00"
                         "00000000"
                         "00"
                         "00000000"
                         "00"
                         "02"
                         "01"
                         "00000009"
                         "42900000"
                         "01"
                         "002e"
                         "002c"
                         "06";

} // namespace

TEST(ParagraphStyleTest, DefaultsAndEquality)
{
    ParagraphStyle p;
    EXPECT_EQ(double(p.fLineHeight), 1.0);
    EXPECT_EQ(p.fAlignment, ParagraphStyle::kJustify_Left);
    ParagraphStyle q;
    q.fLeftIndent = 5.0;
    EXPECT_TRUE(p.ConcreteEquality(q));
    q.fMask.Set(PMask::kLeftIndent);
    p.fMask.Set(PMask::kLeftIndent);
    EXPECT_FALSE(p.ConcreteEquality(q));
    p.fLeftIndent = 5.0;
    EXPECT_TRUE(p.ConcreteEquality(q));
    // Coordinates compare with their units, and a NaN never equals.
    p.fMask.Set(PMask::kLineHeight);
    q.fMask.Set(PMask::kLineHeight);
    q.fLineHeightUnits = 2;
    EXPECT_FALSE(p.ConcreteEquality(q));
    q.fLineHeightUnits = 0;
    p.fLineHeight = q.fLineHeight = std::nan("");
    EXPECT_FALSE(p.ConcreteEquality(q));
}

TEST(ParagraphStyleTest, MergeStripAndApply)
{
    ParagraphStyle def;
    def.fRightIndent = 10.0;
    def.fTabs.push_back({20.0, 0, 0, 0});
    ParagraphStyle p;
    p.fTabs.push_back({30.0, 0, 0, 0});
    p.fMask = PMask::kLeftIndent;
    p.fLeftIndent = 4.0;
    p.MergeDefault(def);
    EXPECT_EQ(double(p.fRightIndent), 10.0);
    EXPECT_EQ(double(p.fLeftIndent), 4.0);
    ASSERT_EQ(p.fTabs.size(), 1u);
    EXPECT_EQ(double(p.fTabs[0].fPosition), 20.0);
    EXPECT_EQ(uint16_t(p.fMask), PMask::kLeftIndent);

    ParagraphStyle s = def;
    s.fMask = PMask::kAll;
    s.Strip(def);
    EXPECT_EQ(uint16_t(s.fMask), 0);

    ParagraphStyle applied;
    applied.fAlignment = ParagraphStyle::kJustify_Right;
    applied.fMask = PMask::kAlignment;
    ParagraphStyle t;
    t.Apply(applied, &def, kApply_Set);
    EXPECT_EQ(t.fAlignment, ParagraphStyle::kJustify_Right);
    EXPECT_TRUE(t.fMask.Has(PMask::kAlignment));
    applied.fAlignment = ParagraphStyle::kJustify_Left;
    t.Apply(applied, &def, kApply_Set);
    EXPECT_FALSE(t.fMask.Has(PMask::kAlignment));
}

TEST(ParagraphStyleTest, InsertTabKeepsOrder)
{
    ParagraphStyle p;
    for (double pos : {50.0, 10.0, 30.0, 10.0})
        p.InsertTab({pos, 0, 0, 0});
    ASSERT_EQ(p.fTabs.size(), 3u);
    EXPECT_EQ(double(p.fTabs[0].fPosition), 10.0);
    EXPECT_EQ(double(p.fTabs[2].fPosition), 50.0);
    EXPECT_TRUE(p.fMask.Has(PMask::kTabs));
}

TEST(ParagraphStyleTest, StoredFormGoldenBytesAndRoundTrip)
{
    ParagraphStyle p = Sample();
    StringSwapStream out;
    ASSERT_TRUE(p.Write(out, false));
    EXPECT_EQ(Hex(out.str()), kSampleHex);
    StringSwapStream in(out.str());
    ParagraphStyle r;
    ASSERT_TRUE(r.Read(in));
    EXPECT_TRUE(r == p);

    // Tabs present but not set and not asked for: count 0, record size 0, length 36.
    p.fMask.Clear(PMask::kTabs);
    StringSwapStream out2;
    ASSERT_TRUE(p.Write(out2, false));
    EXPECT_EQ(out2.str().size(), 40u);
    EXPECT_EQ(Hex(out2.str().substr(0, 4)), "00000024");
    EXPECT_EQ(Hex(out2.str().substr(34, 6)), "000000000006");
    StringSwapStream out3;
    ASSERT_TRUE(p.Write(out3, true));
    EXPECT_EQ(out3.str().size(), 49u);
}

TEST(ParagraphStyleTest, ReadExtraBytesAndHostileInput)
{
    // A longer record: the tab record carries 2 extra bytes and 3 bytes follow the options.
    std::string longer = std::string("00000032") + "0181" +
                         "42100000"
                         "00000000"
                         "00000000"
                         "3f800000" +
                         "00"
                         "00000000"
                         "00"
                         "00000000"
                         "00"
                         "02"
                         "01"
                         "0000000b"
                         "42900000"
                         "01"
                         "002e"
                         "002c"
                         "ffff" +
                         "06"
                         "aabbcc"
                         "7d";
    StringSwapStream in(Unhex(longer));
    ParagraphStyle r;
    ASSERT_TRUE(r.Read(in));
    EXPECT_TRUE(r == Sample());
    uint8_t next = 0;
    in.Get(next);
    EXPECT_EQ(next, 0x7d);

    // Without an options byte (length 35) the options stay as they were.
    StringSwapStream noOptions(
        Unhex(std::string("00000023") + std::string(kSampleHex).substr(8, 60) + "0000000000"));
    ParagraphStyle q;
    EXPECT_TRUE(q.Read(noOptions));

    const std::string bad[] = {
        "00000022" + std::string(kSampleHex).substr(8), // length below the fixed part
        "00000024" + std::string(kSampleHex).substr(8), // length cannot hold the tab
        std::string(kSampleHex).substr(0, 70) + "00000001" +
            std::string(kSampleHex).substr(78),         // record too small
        std::string(kSampleHex).substr(0, 40),          // cut short
        "0000ffff" + std::string(kSampleHex).substr(8), // skip beyond the end
    };
    for (const auto& hex : bad) {
        StringSwapStream bin(Unhex(hex));
        ParagraphStyle b;
        EXPECT_FALSE(b.Read(bin)) << hex;
    }
}
