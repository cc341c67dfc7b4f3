#include "Vireo/Support/CharacterStyle.h"

#include <gtest/gtest.h>

#include <string>

#include "Vireo/Support/SwapStream.h"

using namespace Vireo;

namespace {

using Mask = BaseCharacterStyle::Mask;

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

CharacterStyle Bold()
{
    CharacterStyle s;
    s.fFace = BaseCharacterStyle::kFace_Bold;
    s.fMask = Mask::kBold;
    return s;
}

} // namespace

TEST(CharacterStyleTest, DefaultsAndCopiesResetTheReferenceCount)
{
    CharacterStyle s;
    EXPECT_EQ(s.fSize, 12);
    EXPECT_EQ(s.fFace, 0);
    EXPECT_EQ(uint32_t(s.fColor), BaseCharacterStyle::kColor_Black);
    EXPECT_EQ(uint16_t(s.fMask), 0);
    s.fRefCount = 5;
    s.fSize = 9;
    CharacterStyle copy(s);
    EXPECT_EQ(copy.fRefCount, 0);
    EXPECT_EQ(copy.fSize, 9);
    CharacterStyle assigned;
    assigned.fRefCount = 3;
    assigned = s;
    EXPECT_EQ(assigned.fRefCount, 3);
    EXPECT_EQ(assigned.fSize, 9);
}

TEST(CharacterStyleTest, ApplySizeColorAndBase)
{
    CharacterStyle s;
    s.fSize = 18;
    s.fMask = Mask::kSize;
    CharacterStyle noSize;
    noSize.fSize = 0;
    noSize.fMask = Mask::kSize;
    s.Apply(noSize, nullptr, kApply_Set);
    EXPECT_FALSE(s.fMask.Has(Mask::kSize));

    CharacterStyle base;
    base.fColor = 0x112233FF;
    CharacterStyle red;
    red.fColor = 0x112233FF;
    red.fMask = Mask::kColor;
    CharacterStyle t;
    t.Apply(red, &base, kApply_Set);
    EXPECT_FALSE(t.fMask.Has(Mask::kColor));
    EXPECT_EQ(uint32_t(t.fColor), 0x112233FFu);
    t.Apply(red, nullptr, kApply_Set);
    EXPECT_TRUE(t.fMask.Has(Mask::kColor));
}

TEST(CharacterStyleTest, ApplyFaceOptions)
{
    CharacterStyle s = Bold();
    s.Apply(Bold(), nullptr, kApply_Toggle);
    EXPECT_TRUE(s.fMask.Has(Mask::kBold));
    EXPECT_EQ(s.fFace & BaseCharacterStyle::kFace_Bold, 0);

    CharacterStyle t = Bold();
    t.Apply(Bold(), nullptr, kApply_Set);
    EXPECT_NE(t.fFace & BaseCharacterStyle::kFace_Bold, 0);

    // Groups the applied style does not set keep their bits and mask.
    CharacterStyle italic;
    italic.fFace = BaseCharacterStyle::kFace_Italic;
    italic.fMask = Mask::kItalic;
    t.Apply(italic, nullptr, kApply_Set);
    EXPECT_EQ(t.fFace, BaseCharacterStyle::kFace_Bold | BaseCharacterStyle::kFace_Italic);
    EXPECT_EQ(uint16_t(t.fMask), Mask::kBold | Mask::kItalic);

    // Whole replaces everything but the count.
    CharacterStyle whole;
    whole.fSize = 30;
    whole.fFont = 4;
    t.fRefCount = 2;
    t.Apply(whole, nullptr, kApply_Whole);
    EXPECT_TRUE(t == whole);
    EXPECT_EQ(t.fRefCount, 2);
}

TEST(CharacterStyleTest, ConcreteEqualityComparesOnlySetFields)
{
    CharacterStyle a, b;
    a.fColor = 0xFF0000FF;
    b.fColor = 0x00FF00FF;
    EXPECT_TRUE(a.ConcreteEquality(b));
    a.fMask.Set(Mask::kColor);
    EXPECT_FALSE(a.ConcreteEquality(b));
    b.fMask.Set(Mask::kColor);
    EXPECT_FALSE(a.ConcreteEquality(b));
    b.fColor = a.fColor;
    EXPECT_TRUE(a.ConcreteEquality(b));
    // A face bit outside the set groups does not count.
    a.fFace = BaseCharacterStyle::kFace_Italic;
    EXPECT_TRUE(a.ConcreteEquality(b));
}

TEST(CharacterStyleTest, StripMergeAndStripAbstract)
{
    CharacterStyle def;
    CharacterStyle s;
    s.fSize = 12;
    s.fColor = BaseCharacterStyle::kColor_Black;
    s.fMask = Mask::kSize | Mask::kColor | Mask::kBold;
    EXPECT_EQ(s.Strip(def), 0);

    CharacterStyle allFaces;
    allFaces.fMask = Mask::kAllFaces;
    CharacterStyle d2;
    d2.fOption = 7;
    d2.fFace = BaseCharacterStyle::kFace_Bold;
    allFaces.MergeDefault(d2);
    EXPECT_EQ(allFaces.fOption, 7);
    EXPECT_EQ(allFaces.fFace, 0);

    CharacterStyle some;
    some.fFace = BaseCharacterStyle::kFace_Italic;
    some.fMask = Mask::kItalic;
    d2.fFace = BaseCharacterStyle::kFace_Bold | BaseCharacterStyle::kFace_Underline;
    some.MergeDefault(d2);
    EXPECT_EQ(some.fFace, BaseCharacterStyle::kFace_Bold | BaseCharacterStyle::kFace_Italic |
                              BaseCharacterStyle::kFace_Underline);

    // Underline kinds in common, title case removal, width needs a common bit.
    CharacterStyle u;
    u.fFace = BaseCharacterStyle::kFace_Underline | BaseCharacterStyle::kFace_Uppercase;
    u.fMask = Mask::kUnderline | Mask::kCase | Mask::kWidth;
    CharacterStyle removed;
    removed.fFace = BaseCharacterStyle::kFace_Underline | BaseCharacterStyle::kFace_TitleCase;
    removed.fMask = Mask::kUnderline | Mask::kCase | Mask::kWidth;
    u.StripAbstract(removed);
    EXPECT_EQ(uint16_t(u.fMask), Mask::kWidth);
    EXPECT_EQ(u.fFace, 0);
}

TEST(CharacterStyleTest, FacesAndMask)
{
    CharacterStyle s;
    s.AddFace(BaseCharacterStyle::kFace_Underline);
    s.AddFace(BaseCharacterStyle::kFace_DoubleUnderline);
    EXPECT_EQ(s.fFace, BaseCharacterStyle::kFace_DoubleUnderline);
    EXPECT_TRUE(s.fMask.Has(Mask::kUnderline));

    Mask m;
    m.EnableFace(BaseCharacterStyle::kFace_Bold | BaseCharacterStyle::kFace_Subscript);
    EXPECT_EQ(uint16_t(m), Mask::kBold | Mask::kScript);
    EXPECT_EQ(m.GetEnabledFaceMask(), BaseCharacterStyle::kFace_Bold | BaseCharacterStyle::kFace_Script);
    EXPECT_TRUE(m.IsFaceEnabled(BaseCharacterStyle::kFace_Superscript));
    EXPECT_FALSE(m.IsFaceEnabled(BaseCharacterStyle::kFace_Italic | BaseCharacterStyle::kFace_Bold));
    EXPECT_FALSE(m.IsFaceEnabled(0));
    EXPECT_TRUE(Mask(Mask::kAllFaces).IsFaceEnabled(0));
}

TEST(CharacterStyleTest, WebColor)
{
    struct Case
    {
        uint32_t rgba;
        const char16_t* web;
    } cases[] = {
        {BaseCharacterStyle::kColor_Black, u"#000000"},
        {0x1A2B3C00, u"#1A2B3C"},
        {BaseCharacterStyle::kColor_White, u"#FFFFFF"},
    };
    for (const auto& c : cases) {
        unistring out;
        BaseCharacterStyle::Color(c.rgba).GetAsWebColor(out);
        EXPECT_EQ(out, unistring(c.web));
    }
    EXPECT_EQ(uint32_t(BaseCharacterStyle::Color::CreateFromFloats(1.0f, 0.0f, 2.0f, -1.0f)), 0xFF00FF00u);
}

TEST(CharacterStyleTest, StoredFormGoldenBytesAndRoundTrip)
{
    CharacterStyle s;
    s.fMask = Mask::kFont | Mask::kSize | Mask::kBold;
    s.fFont = 7;
    s.fFace = BaseCharacterStyle::kFace_Bold;
    s.fSize = 14;
    s.fColor = 0x11223344;
    s.fOption = 5;
    StringSwapStream out;
    ASSERT_TRUE(s.Write(out));
    EXPECT_EQ(Hex(out.str()), "0000000d001300070100000e1122334405");

    StringSwapStream in(out.str());
    CharacterStyle r;
    ASSERT_TRUE(r.Read(in));
    EXPECT_TRUE(r == s);
}

TEST(CharacterStyleTest, ReadLengthsAndHostileInput)
{
    // Length 12: no option byte. Length 20: 7 bytes skipped, then the next byte is there.
    {
        StringSwapStream in(Unhex("0000000c0004000000000000aabbccdd"
                                  "7f"));
        CharacterStyle r;
        r.fOption = 3;
        ASSERT_TRUE(r.Read(in));
        EXPECT_EQ(uint32_t(r.fColor), 0xaabbccddu);
        EXPECT_EQ(r.fOption, 3);
        uint8_t next = 0;
        in.Get(next);
        EXPECT_EQ(next, 0x7f);
    }
    {
        StringSwapStream in(Unhex("000000140004000000000000aabbccdd09"
                                  "01020304050607"
                                  "7e"));
        CharacterStyle r;
        ASSERT_TRUE(r.Read(in));
        EXPECT_EQ(r.fOption, 9);
        uint8_t next = 0;
        in.Get(next);
        EXPECT_EQ(next, 0x7e);
    }
    // At the end of the stream: nothing read, success, values kept.
    {
        StringSwapStream in;
        CharacterStyle r;
        r.fSize = 33;
        EXPECT_TRUE(r.Read(in));
        EXPECT_EQ(r.fSize, 33);
    }
    const char* bad[] = {
        "0000000b0004000000000000aabbcc",     // length below 12
        "0000000d00040000",                   // cut short
        "ffffffff0004000000000000aabbccdd09", // skip beyond the end
        "000000",                             // length cut short
    };
    for (const char* hex : bad) {
        StringSwapStream in(Unhex(hex));
        CharacterStyle r;
        EXPECT_FALSE(r.Read(in)) << hex;
    }
}
