// The CoreFoundation string stand-in: object lifetime, access, normalisation, the byte conversions
// and the choice of the system encoding.
#include "Platform/CoreFoundation/CFString.h"

#include <gtest/gtest.h>

#include <langinfo.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

std::u16string Units(CFStringRef s)
{
    std::u16string out(static_cast<size_t>(CFStringGetLength(s)), u'\0');
    CFStringGetCharacters(s, CFRangeMake(0, CFStringGetLength(s)), reinterpret_cast<UniChar*>(out.data()));
    return out;
}

CFStringRef Make(const std::u16string& text)
{
    return CFStringCreateWithCharacters(kCFAllocatorDefault, reinterpret_cast<const UniChar*>(text.data()),
                                        static_cast<CFIndex>(text.size()));
}

// The decoded text, or nothing when the string could not be made.
std::optional<std::u16string> FromBytes(const std::string& bytes, CFStringEncoding encoding, bool external = false)
{
    CFStringRef s = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                            static_cast<CFIndex>(bytes.size()), encoding, external);
    if (s == nullptr)
        return std::nullopt;
    std::u16string text = Units(s);
    CFRelease(s);
    return text;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : fName(name)
    {
        if (const char* old = std::getenv(name))
            fOld = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (fOld)
            setenv(fName, fOld->c_str(), 1);
        else
            unsetenv(fName);
    }

private:
    const char* fName;
    std::optional<std::string> fOld;
};

} // namespace

TEST(CFStringTest, LifetimeAndAccess)
{
    CFStringRef s = Make(u"h\u00E9llo \U0001F600");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CFStringGetLength(s), 8);
    EXPECT_EQ(Units(s), u"h\u00E9llo \U0001F600");

    EXPECT_EQ(CFGetRetainCount(s), 1);
    EXPECT_EQ(CFRetain(s), s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFRelease(s);
    EXPECT_EQ(CFGetRetainCount(s), 1);

    // A range reaching past the end copies only what the string has.
    UniChar buffer[4] = {'#', '#', '#', '#'};
    CFStringGetCharacters(s, CFRangeMake(6, 4), buffer);
    EXPECT_EQ(buffer[0], 0xD83D);
    EXPECT_EQ(buffer[1], 0xDE00);
    EXPECT_EQ(buffer[2], '#');
    CFRelease(s);

    CFStringRef empty = Make(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(CFStringGetLength(empty), 0);
    CFRelease(empty);

    EXPECT_EQ(CFStringCreateWithCharacters(kCFAllocatorDefault, nullptr, -1), nullptr);
    EXPECT_EQ(CFStringGetLength(nullptr), 0);
    EXPECT_EQ(CFStringCreateMutableCopy(kCFAllocatorDefault, 0, nullptr), nullptr);
    CFRelease(nullptr); // ignored
}

TEST(CFStringTest, Normalize)
{
    const struct {
        std::u16string in;
        CFStringNormalizationForm form;
        std::u16string out;
    } cases[] = {
        {u"e\u0301", kCFStringNormalizationFormC, u"\u00E9"},
        {u"\u00E9", kCFStringNormalizationFormD, u"e\u0301"},
        {u"\uFB01", kCFStringNormalizationFormC, u"\uFB01"},
        {u"\uFB01", kCFStringNormalizationFormKC, u"fi"},
        {u"\u1E9B\u0323", kCFStringNormalizationFormKD, u"s\u0323\u0307"},
        {u"\u212B", kCFStringNormalizationFormC, u"\u00C5"},
        {u"abc", kCFStringNormalizationFormC, u"abc"},
        {u"\uAC00", kCFStringNormalizationFormD, u"\u1100\u1161"},
    };
    for (const auto& c : cases) {
        CFStringRef original = Make(c.in);
        CFMutableStringRef copy = CFStringCreateMutableCopy(kCFAllocatorDefault, 0, original);
        ASSERT_NE(copy, nullptr);
        CFStringNormalize(copy, c.form);
        EXPECT_EQ(Units(copy), c.out);
        EXPECT_EQ(Units(original), c.in); // the copy is its own
        CFRelease(copy);
        CFRelease(original);
    }
}

TEST(CFStringTest, CreateWithBytes)
{
    EXPECT_EQ(FromBytes("h\xC3\xA9", kCFStringEncodingUTF8), u"h\u00E9");
    EXPECT_EQ(FromBytes("", kCFStringEncodingUTF8), u"");
    EXPECT_EQ(FromBytes("a\xFF", kCFStringEncodingUTF8), std::nullopt);
    EXPECT_EQ(FromBytes("a\xC3", kCFStringEncodingUTF8), std::nullopt); // cut off
    EXPECT_EQ(FromBytes("\xEF\xBB\xBF" "a", kCFStringEncodingUTF8), u"\uFEFFa");
    EXPECT_EQ(FromBytes("\xEF\xBB\xBF" "a", kCFStringEncodingUTF8, true), u"a");
    EXPECT_EQ(FromBytes("\x8E", kCFStringEncodingMacRoman), u"\u00E9");
    EXPECT_EQ(FromBytes("\xA5", kCFStringEncodingISOLatin3), std::nullopt); // unassigned
    EXPECT_EQ(FromBytes("\x82\xA0", kCFStringEncodingDOSJapanese), u"\u3042");

    // UTF-16: host order as it is; with the external form a byte-order mark decides and goes.
    const char16_t host[] = u"a\u20AC";
    EXPECT_EQ(FromBytes(std::string(reinterpret_cast<const char*>(host), 4), kCFStringEncodingUnicode), u"a\u20AC");
    EXPECT_EQ(FromBytes(std::string("\xFE\xFF\x00\x61\x20\xAC", 6), kCFStringEncodingUnicode, true), u"a\u20AC");
    EXPECT_EQ(FromBytes(std::string("\xFF\xFE\x61\x00\xAC\x20", 6), kCFStringEncodingUnicode, true), u"a\u20AC");
    EXPECT_EQ(FromBytes("abc", kCFStringEncodingUnicode), std::nullopt); // odd count

    // No converter here: the support library converts these with its own tables.
    EXPECT_EQ(FromBytes("a", kCFStringEncodingMacJapanese), std::nullopt);
    EXPECT_EQ(FromBytes("a", kCFStringEncodingInvalidId), std::nullopt);
    EXPECT_FALSE(CFStringIsEncodingAvailable(kCFStringEncodingMacJapanese));
    EXPECT_TRUE(CFStringIsEncodingAvailable(kCFStringEncodingWindowsKoreanJohab));
    EXPECT_EQ(FromBytes("a\x88\x61\xF1\x79", kCFStringEncodingWindowsKoreanJohab), u"a\uAC00\u4E00");
    EXPECT_EQ(FromBytes("\x88", kCFStringEncodingWindowsKoreanJohab), std::nullopt);
    EXPECT_TRUE(CFStringIsEncodingAvailable(kCFStringEncodingUTF8));
    EXPECT_TRUE(CFStringIsEncodingAvailable(kCFStringEncodingUnicode));
    for (CFStringEncoding e = 0; e <= kCFStringEncodingMacDingbats; ++e)
        EXPECT_EQ(CFStringIsEncodingAvailable(e) != 0, CFStandIn::ICUConverterName(e) != nullptr || e == kCFStringEncodingUnicode) << e;
}

TEST(CFStringTest, GetBytes)
{
    CFStringRef s = Make(u"a\u00E9\u20AC\U0001F600z");
    const CFIndex length = CFStringGetLength(s);
    UInt8 buffer[32];
    CFIndex used = -1;

    // Measuring, then converting, with a loss byte for what Latin-1 lacks (one per character).
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingISOLatin1, '?', false, nullptr, 0, &used),
              length);
    EXPECT_EQ(used, 5);
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingISOLatin1, '?', false, buffer, 32, &used),
              length);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(used)), "a\xE9??z");

    // Without a loss byte the conversion ends before the first character it cannot take.
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingISOLatin1, 0, false, buffer, 32, &used), 2);
    EXPECT_EQ(used, 2);

    // A small buffer takes whole characters only: UTF-8 "a", "é" (2), "€" (3), the pair (4).
    const struct {
        CFIndex room, units, bytes;
    } cuts[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 1}, {3, 2, 3}, {5, 2, 3}, {6, 3, 6}, {9, 3, 6}, {10, 5, 10}, {11, 6, 11}};
    for (const auto& c : cuts) {
        EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false, buffer, c.room, &used),
                  c.units)
            << c.room;
        EXPECT_EQ(used, c.bytes) << c.room;
    }

    // A sub-range, the external form with its byte-order mark, and UTF-16 pairs kept whole.
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(1, 1), kCFStringEncodingUTF8, 0, true, buffer, 32, &used), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(used)), "\xEF\xBB\xBF\xC3\xA9");
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUnicode, 0, false, buffer, 7, &used), 3);
    EXPECT_EQ(used, 6);

    // A range outside the string converts nothing.
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(5, 3), kCFStringEncodingUTF8, 0, false, buffer, 32, &used), 0);
    EXPECT_EQ(used, 0);
    CFRelease(s);
}

TEST(CFStringTest, EncodingFromCodeset)
{
    const struct {
        const char* codeset;
        CFStringEncoding encoding;
    } cases[] = {
        {"UTF-8", kCFStringEncodingUTF8},
        {"utf8", kCFStringEncodingUTF8},
        {"ISO-8859-1", kCFStringEncodingISOLatin1},
        {"ISO-8859-15", kCFStringEncodingISOLatin9},
        {"iso88592", kCFStringEncodingISOLatin2},
        {"ISO-8859-9", kCFStringEncodingISOLatin5},
        {"CP1252", kCFStringEncodingWindowsLatin1},
        {"CP1251", kCFStringEncodingWindowsCyrillic},
        {"EUC-KR", kCFStringEncodingDOSKorean},
        {"SHIFT_JIS", kCFStringEncodingDOSJapanese},
        {"BIG5", kCFStringEncodingDOSChineseTrad},
        {"GB2312", kCFStringEncodingGB_18030_2000},
        {"GB18030", kCFStringEncodingGB_18030_2000},
        {"ANSI_X3.4-1968", kCFStringEncodingInvalidId},
        {"KOI8-R", kCFStringEncodingInvalidId},
        {"EUC-JP", kCFStringEncodingInvalidId},
        {"", kCFStringEncodingInvalidId},
        {nullptr, kCFStringEncodingInvalidId},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFStandIn::EncodingFromCodeset(c.codeset), c.encoding) << (c.codeset ? c.codeset : "(null)");
}

TEST(CFStringTest, SystemEncodingFollowsTheLocale)
{
    const CFStringEncoding system = CFStringGetSystemEncoding();
    EXPECT_TRUE(CFStringIsEncodingAvailable(system));
    EXPECT_EQ(CFStringGetSystemEncoding(), system);

    // The rest reads the environment, which only counts while the C locale is the plain one.
    if (CFStandIn::EncodingFromCodeset(nl_langinfo(CODESET)) != kCFStringEncodingInvalidId)
        GTEST_SKIP() << "the process chose a locale of its own";
    ScopedEnv ctype("LC_CTYPE", nullptr);
    ScopedEnv lang("LANG", nullptr);
    const struct {
        const char* lcAll;
        CFStringEncoding encoding;
    } cases[] = {
        {"C", kCFStringEncodingMacRoman},               // ASCII: the original platform's encoding
        {"POSIX", kCFStringEncodingMacRoman},
        {"C.UTF-8", kCFStringEncodingUTF8},
        {"xx_YY.ISO-8859-15", kCFStringEncodingISOLatin9}, // not installed: its name tells the codeset
        {"xx_YY.CP1251@euro", kCFStringEncodingWindowsCyrillic},
        {"xx_YY.KOI8-R", kCFStringEncodingMacRoman},    // nothing we convert
        {"xx_YY.JOHAB", kCFStringEncodingWindowsKoreanJohab},
        {"xx_YY.EUC-JP", kCFStringEncodingMacRoman},    // none of the numbered encodings
        {nullptr, kCFStringEncodingMacRoman},
    };
    for (const auto& c : cases) {
        ScopedEnv all("LC_ALL", c.lcAll);
        EXPECT_EQ(CFStandIn::ReadSystemEncoding(), c.encoding) << (c.lcAll ? c.lcAll : "(unset)");
    }
}
