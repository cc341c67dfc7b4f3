// Validation of entered text against a field type (500 date, 501 time, 502 number, with the
// strict and drop-other-part options), translation of values between locales and files, and the
// bytes field values hand to encoders.
#include "Vireo/DBEngine/Records/DBBinaryData.h"
#include "Vireo/DBEngine/Records/DBData.h"
#include "Vireo/DBEngine/Records/DBDataHooks.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Text.h"

#include <gtest/gtest.h>

#include "RecordsTestValues.h"

#include <optional>
#include <string>

using namespace Vireo;

namespace {

using RecordsTest::English;
using RecordsTest::German;
using RecordsTest::TextOf;

// Counts the whole-text replacements that cleaning reports.
class WatchedText : public Text
{
public:
    explicit WatchedText(const std::u16string& units) : Text(unistring(units)) {}
    void Replace_Begin(unsigned pos, unsigned count, unsigned) override
    {
        ++fBegins;
        fWhole = pos == 0 && count == fBefore;
    }
    void Replace_End(unsigned, unsigned, unsigned) override { ++fEnds; }
    int fBegins = 0;
    int fEnds = 0;
    bool fWhole = false;
    unsigned fBefore = 0;
};

struct ValidateCase {
    std::u16string text;
    DBDataType type;
    bool strict;
    bool dropOtherPart;
    int code;
    // The text afterwards, when the check rewrites it.
    std::optional<std::u16string> rewritten;
};

class DBDataValidateTest : public ::testing::TestWithParam<ValidateCase>
{
};

// Keeps what an encoder was given.
class RecordingEncoder : public DBData::Encoder
{
public:
    Error Encode(ByteBuffer& source, DBData& target) override
    {
        ++fCalls;
        fBytes.assign(source.GetDataSize() > 0 ? source.GetDataPointer() : "", source.GetDataSize());
        target.SetAsText(unistring(u"encoded"), English());
        return fResult;
    }
    int fCalls = 0;
    std::string fBytes;
    Error fResult;
};

} // namespace

TEST_P(DBDataValidateTest, MatchesTheRules)
{
    const ValidateCase& c = GetParam();
    Text text{unistring(c.text)};
    EXPECT_EQ(DBData::Validate(text, English(), c.type, c.strict, c.dropOtherPart).GetCode(), c.code) << "text";
    EXPECT_EQ(TextOf(text), c.rewritten.value_or(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DBDataValidateTest,
    ::testing::Values(
        // Numbers: a clean number, an irregular one only when not strict; empty and no number fail.
        ValidateCase{u"12", kDBType_Number, true, false, 0, std::nullopt},
        ValidateCase{u"1,234.5", kDBType_Number, true, false, 0, std::nullopt},
        ValidateCase{u"", kDBType_Number, false, false, 502, std::nullopt},
        ValidateCase{u"abc", kDBType_Number, false, false, 502, std::nullopt},
        ValidateCase{u"\uFF11\uFF12", kDBType_Number, true, false, 0, u"12"},
        // Dates.
        ValidateCase{u"3/14/2024", kDBType_Date, true, false, 0, std::nullopt},
        ValidateCase{u"3/14/2024 10:30", kDBType_Date, false, true, 0, u"03/14/2024"},
        ValidateCase{u"3/14/2024 10:30", kDBType_Date, false, false, 500, std::nullopt},
        ValidateCase{u"3/14/24", kDBType_Date, false, false, 0, u"03/14/2024"},
        ValidateCase{u"3/14/24", kDBType_Date, true, false, 500, std::nullopt},
        ValidateCase{u"13/45/2024", kDBType_Date, false, false, 500, std::nullopt},
        ValidateCase{u"", kDBType_Date, true, false, 0, std::nullopt},
        ValidateCase{u"  ", kDBType_Date, true, false, 0, u""},
        // Times: two elements only when not strict; a date part only when dropped.
        ValidateCase{u"10:30", kDBType_Time, true, false, 501, std::nullopt},
        ValidateCase{u"10:30", kDBType_Time, false, false, 0, std::nullopt},
        ValidateCase{u"10:30:15", kDBType_Time, true, false, 0, std::nullopt},
        ValidateCase{u"3/14/2024 10:30:15", kDBType_Time, true, true, 0, u"10:30:15 AM"},
        ValidateCase{u"3/14/2024 10:30:15", kDBType_Time, true, false, 501, std::nullopt},
        ValidateCase{u"nonsense", kDBType_Time, false, false, 501, std::nullopt},
        // Timestamps: a date and three time elements.
        ValidateCase{u"", kDBType_TimeStamp, true, false, 0, std::nullopt},
        ValidateCase{u"3/14/2024", kDBType_TimeStamp, false, false, 501, std::nullopt},
        ValidateCase{u"10:30:15", kDBType_TimeStamp, false, false, 500, std::nullopt},
        ValidateCase{u"3/14/2024 10:30", kDBType_TimeStamp, false, false, 501, std::nullopt},
        ValidateCase{u"3/14/2024 10:30:15", kDBType_TimeStamp, true, false, 0, std::nullopt},
        ValidateCase{u"3/14/24 10:30:15", kDBType_TimeStamp, true, false, 500, std::nullopt},
        // Other types accept anything.
        ValidateCase{u"anything", kDBType_Text, true, true, 0, std::nullopt}));

TEST(DBDataValidateMemberTest, CleaningIsReportedAsAWholeReplacement)
{
    WatchedText text(u" \uFF15 ");
    text.fBefore = text.GetLength();
    EXPECT_FALSE(DBData::Validate(text, English(), kDBType_Number, true, false));
    EXPECT_EQ(text.fBegins, 1);
    EXPECT_EQ(text.fEnds, 1);
    EXPECT_TRUE(text.fWhole);
    // Numbers keep their spaces: only the full-width digit changed.
    EXPECT_EQ(TextOf(text), u" 5 ");

    WatchedText clean(u"5");
    EXPECT_FALSE(DBData::Validate(clean, English(), kDBType_Number, true, false));
    EXPECT_EQ(clean.fBegins, 0);
}

TEST(DBDataValidateMemberTest, ValuesAreCheckedInTheirOwnForm)
{
    DBData number;
    number.SetLocale(English());
    FixPt five;
    five = 5;
    number.SetAsNumber(five, kDBType_Number);
    EXPECT_FALSE(number.Validate(kDBType_Number, true, false));

    DBData typed;
    typed.SetAsText(unistring(u"12x"), English(), kDBType_Number);
    typed.GetAsNumber();
    EXPECT_EQ(typed.Validate(kDBType_Number, true, false), 502);
    EXPECT_FALSE(typed.Validate(kDBType_Number, false, false));

    DBData time;
    time.SetAsText(unistring(u"10:30"), English(), kDBType_Time);
    EXPECT_EQ(time.Validate(kDBType_Time, true, false), 501);
    EXPECT_FALSE(time.Validate(kDBType_Time, false, false));

    DBData stamp;
    stamp.SetAsText(unistring(u"3/14/2024 10:30:15"), English(), kDBType_Date);
    EXPECT_FALSE(stamp.Validate(kDBType_Date, false, true));
    EXPECT_EQ(TextOf(stamp.GetAsText()), u"03/14/2024");
    EXPECT_EQ(stamp.GetCurrentRepresentation(), kDBType_Text);
}

// ---------------------------------------------------------------------------------------------
// Translation

TEST(DBDataTranslateTest, TypedTextIsRewrittenForAnotherLocale)
{
    DBData number;
    number.SetAsText(unistring(u"1234.5"), English(), kDBType_Number);
    number.Translate(nullptr, kDBType_Number, German());
    EXPECT_EQ(TextOf(number.GetAsText()), u"1234,5");
    EXPECT_EQ(number.GetLocale(), German());
    EXPECT_EQ(number.GetLocaleFileUser(), nullptr);

    DBData date;
    date.SetAsText(unistring(u"3/14/2024"), English(), kDBType_Date);
    date.Translate(nullptr, kDBType_Date, German());
    EXPECT_EQ(TextOf(date.GetAsText()), u"14.03.2024");
    EXPECT_EQ(date.GetAsDate().day, 14);

    // Text values, containers and unparsable dates keep their text.
    DBData text;
    text.SetAsText(unistring(u"1.5"), English(), kDBType_Text);
    text.Translate(nullptr, kDBType_Text, German());
    EXPECT_EQ(TextOf(text.GetAsText()), u"1.5");
    DBData bad;
    bad.SetAsText(unistring(u"not a date"), English(), kDBType_Date);
    bad.Translate(nullptr, kDBType_Date, German());
    EXPECT_EQ(TextOf(bad.GetAsText()), u"not a date");
    DBData container;
    container.SetAsText(unistring(u"1.5"), English(), kDBType_Container);
    container.Translate(nullptr, kDBType_Container, German());
    EXPECT_EQ(TextOf(container.GetAsText()), u"1.5");
}

TEST(DBDataTranslateTest, StaticTranslationRewritesInPlace)
{
    Text text(unistring(u"2.5"));
    DBData::TranslateToLocale(text, English(), German(), kDBType_Number);
    EXPECT_EQ(TextOf(text), u"2,5");
    Text date(unistring(u"12/31/2023"));
    DBData::TranslateToLocale(date, English(), German(), kDBType_Date);
    DateTime read;
    read.Set(date, German());
    EXPECT_EQ(read.day, 31);
    EXPECT_EQ(read.month, 12);
    Text plain(unistring(u"2.5"));
    DBData::TranslateToLocale(plain, English(), German(), kDBType_Text);
    EXPECT_EQ(TextOf(plain), u"2.5");
}

// Needs two file users, which cannot be made before files and file users are built; the font
// hand-over is otherwise only reached through them.
TEST(DBDataTranslateTest, DISABLED_FontsAreTranslatedOncePerFile)
{
    struct Fonts : DBDataHooks {
        void TranslateFonts(Text&, DBFileUser* from, DBFileUser* to) override
        {
            ++fCalls;
            fFrom = from;
            fTo = to;
        }
        int fCalls = 0;
        DBFileUser* fFrom = nullptr;
        DBFileUser* fTo = nullptr;
    } fonts;
    struct Restore {
        ~Restore() { DBDataHooks::Install(nullptr); }
    } restore;
    DBDataHooks::Install(&fonts);
    DBFileUser* a = nullptr;
    DBFileUser* b = nullptr;  // two distinct file users once they can be made
    DBData value;
    value.SetAsText(Text(unistring(u"x")), a);
    value.TranslateFonts(a);
    EXPECT_EQ(fonts.fCalls, 0);
    value.Translate(b, kDBType_Text, English());
    EXPECT_EQ(fonts.fCalls, 1);
    EXPECT_EQ(fonts.fFrom, a);
    EXPECT_EQ(fonts.fTo, b);
    EXPECT_EQ(value.GetFontsFileUser(), b);
}

// ---------------------------------------------------------------------------------------------
// Encoders

TEST(DBDataEncoderTest, EmptySourceLeavesTheTarget)
{
    RecordingEncoder encoder;
    DBData source;
    DBData target;
    target.SetAsText(unistring(u"before"), English());
    EXPECT_FALSE(target.RunEncoder(nullptr, source, encoder));
    EXPECT_EQ(encoder.fCalls, 0);
    EXPECT_EQ(TextOf(target.GetAsText()), u"before");
}

TEST(DBDataEncoderTest, TextIsEncodedWithTheEncodersNewlineAndEncoding)
{
    RecordingEncoder encoder;
    DBData source;
    source.SetAsText(unistring(u"a\nb\u00E9"), English());
    DBData target;
    EXPECT_FALSE(target.RunEncoder(nullptr, source, encoder));
    EXPECT_EQ(encoder.fBytes, "a\rb\xC3\xA9");
    EXPECT_EQ(TextOf(target.GetAsText()), u"encoded");

    encoder.fEncoding = Unicode::kEncoding_ISOLatin1;
    encoder.fNewline = u'\n';
    EXPECT_FALSE(target.RunEncoder(nullptr, source, encoder));
    EXPECT_EQ(encoder.fBytes, "a\nb\xE9");

    // Bytes stop at the first zero byte.
    DBData zero;
    zero.SetAsText(unistring(std::u16string(u"ab\0cd", 5)), English());
    EXPECT_FALSE(target.RunEncoder(nullptr, zero, encoder));
    EXPECT_EQ(encoder.fBytes, "ab");


    encoder.fResult = Error(3);
    encoder.fEncoding = Unicode::kEncoding_UTF8;
    EXPECT_EQ(target.RunEncoder(nullptr, source, encoder), 3);
}

TEST(DBDataEncoderTest, ContainersHandOverTheirMasterStream)
{
    RecordingEncoder encoder;
    DBData source;
    DBBinaryData* container = source.GetBinaryData(true);
    container->AddStream(QuadChar('P', 'N', 'G', 'f'), "png bytes", 9);
    container->AddStream(QuadChar('F', 'N', 'A', 'M'), "x.png", 5);
    container->AddStream(QuadChar('M', 'A', 'I', 'N'), "main bytes", 10);
    DBData target;
    EXPECT_FALSE(target.RunEncoder(nullptr, source, encoder));
    EXPECT_EQ(encoder.fBytes, "main bytes");

    // Compressed data is inflated first.
    DBData zipped;
    static const char kZlib[] = "\x78\xda\xcb\x48\xcd\xc9\xc9\x57\x48\xcd\x4b\xce\x4f\x49\x2d\x02\x00\x23\x3e\x05\x15";
    zipped.GetBinaryData(true)->AddStream(QuadChar('Z', 'L', 'I', 'B'), kZlib, sizeof kZlib - 1);
    EXPECT_FALSE(target.RunEncoder(nullptr, zipped, encoder));
    EXPECT_EQ(encoder.fBytes, "hello encoder");
    DBData broken;
    broken.GetBinaryData(true)->AddStream(QuadChar('Z', 'L', 'I', 'B'), "not zlib", 8);
    EXPECT_EQ(target.RunEncoder(nullptr, broken, encoder), 10);
}

TEST(DBDataEncoderTest, StoredFileReferencesAreNeverResolvedByDefault)
{
    RecordingEncoder encoder;
    DBData source;
    source.SetAsText(unistring(u"file:/etc/passwd"), English(), kDBType_Container);
    DBData target;
    EXPECT_FALSE(target.RunEncoder(nullptr, source, encoder));
    // The reference's own text, not the file it names.
    EXPECT_EQ(encoder.fBytes, "file:/etc/passwd");

    struct Resolver : DBDataHooks {
        bool IsFileReferenceValid(const unistring& text) override { return text.BeginsWith(unistring(u"file:")); }
        Error LoadFileReference(const unistring& reference, const DBFileUser*, DBBinaryData& out) override
        {
            if (reference != unistring(u"file:inside.txt")) return Error(10);
            out.AddStream(QuadChar('F', 'I', 'L', 'E'), "inside", 6);
            return Error();
        }
    } resolver;
    struct Restore {
        ~Restore() { DBDataHooks::Install(nullptr); }
    } restore;
    DBDataHooks::Install(&resolver);
    EXPECT_EQ(target.RunEncoder(nullptr, source, encoder), 10);
    DBData inside;
    inside.SetAsText(unistring(u"file:inside.txt"), English(), kDBType_Container);
    EXPECT_FALSE(target.RunEncoder(nullptr, inside, encoder));
    EXPECT_EQ(encoder.fBytes, "inside");
}
