// Field values: the default and typed states, the lazy conversions between text, number, date,
// time, timestamp and container forms, the setters, emptiness and validity, the comparison family
// and the pool's single-thread behaviour.
#include "Vireo/DBEngine/Records/DBBinaryData.h"
#include "Vireo/DBEngine/Records/DBData.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/Support/Text.h"

#include <gtest/gtest.h>

#include "RecordsTestValues.h"

#include <string>

using namespace Vireo;

namespace {

using RecordsTest::English;
using RecordsTest::TextOf;

DBData TextValue(const std::u16string& text, DBDataType type = kDBType_Text, const Locale& locale = English())
{
    DBData value;
    EXPECT_FALSE(value.SetAsText(unistring(text), locale, type));
    return value;
}

DateTime Time(int h, int m, int s)
{
    DateTime t;
    t.SetTime(h, m, s, 0);
    return t;
}

DateTime Date(int month, int day, int year)
{
    DateTime d;
    d.SetDate(static_cast<short>(month), static_cast<short>(day), static_cast<short>(year));
    return d;
}

FixPt Number(long long v)
{
    FixPt n;
    n = v;
    return n;
}

} // namespace

TEST(DBDataTest, NewValueIsEmptyValidText)
{
    DBData value;
    EXPECT_EQ(value.GetDeclaredType(), kDBType_Text);
    EXPECT_EQ(value.GetCurrentRepresentation(), kDBType_None);
    EXPECT_FALSE(value.HasTextObj());
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_TRUE(value.IsValid());
    EXPECT_EQ(value.GetLocale(), Locale(Locale::kType_System));

    DBData untyped(nullptr, nullptr, kDBType_None);
    EXPECT_TRUE(untyped.IsEmpty());
    EXPECT_FALSE(untyped.IsValid());
}

TEST(DBDataTest, BorrowedTextIsNeitherCopiedNorDeleted)
{
    Text text(unistring(u"42"));
    {
        DBData value(nullptr, &text, kDBType_Number);
        EXPECT_FALSE(value.OwnsText());
        EXPECT_TRUE(value.IsTextValid());
        EXPECT_FALSE(value.IsPrimaryValid());
        EXPECT_EQ(&value.GetAsText(), &text);
        EXPECT_EQ(value.GetAsNumber(), Number(42));
        EXPECT_EQ(value.GetLocaleFileUser(), nullptr);
        DBData copy(value);
        EXPECT_TRUE(copy.OwnsText());
        EXPECT_NE(&copy.GetAsText(), &text);
        EXPECT_EQ(TextOf(copy.GetAsText()), u"42");
    }
    EXPECT_EQ(TextOf(text), u"42");
}

TEST(DBDataTest, NumberTextParsesWithoutReformatting)
{
    DBData value = TextValue(u"12", kDBType_Number);
    const Text* before = &value.GetAsText();
    EXPECT_EQ(value.GetAsNumber(), Number(12));
    EXPECT_EQ(&value.GetAsText(), before);
    EXPECT_EQ(TextOf(value.GetAsText()), u"12");
    EXPECT_TRUE(value.IsTextValid());
}

TEST(DBDataTest, NumberFormatsWithTheValuesLocaleAndKeepsBothForms)
{
    DBData value;
    value.SetLocale(English());
    value.SetAsNumber(Number(5), kDBType_Number);
    EXPECT_FALSE(value.IsTextValid());
    EXPECT_EQ(TextOf(value.GetAsText()), u"5");
    EXPECT_TRUE(value.IsTextValid());
    EXPECT_EQ(value.GetCurrentRepresentation(), kDBType_Number);
    EXPECT_EQ(value.GetAsNumber(), Number(5));

    DBData german;
    german.SetLocale(Locale(Locale::kType_German));
    FixPt half;
    half.SetPlain("2.5");
    german.SetAsNumber(half, kDBType_Number);
    EXPECT_EQ(TextOf(german.GetAsText()), u"2,5");
}

TEST(DBDataTest, TextConvertsToEachForm)
{
    DBData date = TextValue(u"3/14/2024", kDBType_Date);
    EXPECT_EQ(date.GetAsDate(), Date(3, 14, 2024));
    EXPECT_EQ(date.GetAsDate().timeStyle, DateTime::kTimeNone);
    // A date as number is its day count; as timestamp its midnight.
    EXPECT_EQ(date.GetAsNumber(), Number(Date(3, 14, 2024).GetDaysSinceEpoch()));
    EXPECT_EQ(date.GetAsTimeStamp().year, 2024);
    EXPECT_EQ(date.GetAsTimeStamp().timeStyle, DateTime::kTimeOfDay);
    EXPECT_TRUE(date.GetAsTimeStamp().IsValidTimeStamp());

    DBData time = TextValue(u"13:30:15", kDBType_Time);
    EXPECT_EQ(time.GetAsTime().hours, 13);
    EXPECT_FALSE(time.GetAsTime().HasDate());
    EXPECT_EQ(time.GetAsNumber(), Number(13 * 3600 + 30 * 60 + 15));

    DBData stamp = TextValue(u"3/14/2024 13:30:15", kDBType_TimeStamp);
    EXPECT_EQ(stamp.GetAsTimeStamp().day, 14);
    EXPECT_EQ(stamp.GetAsTimeStamp().minutes, 30);
    EXPECT_EQ(stamp.GetAsDate(), Date(3, 14, 2024));
    EXPECT_EQ(stamp.GetAsTime().seconds, 15);
    EXPECT_FALSE(stamp.GetAsTime().HasDate());

    // A time of day typed for a timestamp lands on day 1 of year 1.
    DBData early = TextValue(u"10:00", kDBType_TimeStamp);
    EXPECT_EQ(early.GetAsTimeStamp().year, 1);
    EXPECT_EQ(early.GetAsTimeStamp().month, 1);
    EXPECT_EQ(early.GetAsTimeStamp().day, 1);
    EXPECT_EQ(early.GetAsTimeStamp().hours, 10);
}

TEST(DBDataTest, NumbersConvertToDatesAndTimes)
{
    DBData days;
    days.SetAsNumber(Number(Date(1, 2, 2000).GetDaysSinceEpoch()), kDBType_Number);
    EXPECT_EQ(days.GetAsDate(), Date(1, 2, 2000));

    DBData seconds;
    seconds.SetAsNumber(Number(3600 + 1), kDBType_Number);
    EXPECT_EQ(seconds.GetAsTime(), Time(1, 0, 1));

    DBData empty;
    FixPt blank;
    empty.SetAsNumber(blank, kDBType_Number);
    EXPECT_TRUE(empty.GetAsDate().IsEmpty());
    EXPECT_TRUE(empty.GetAsTime().IsEmpty());
    EXPECT_TRUE(empty.GetAsTimeStamp().IsEmpty());
}

TEST(DBDataTest, TimeToTimestampTakesDayOneAndNegativeTimesAreInvalid)
{
    DBData time;
    time.SetDateTime(Time(13, 30, 0), kDBType_Time, kDBType_Time);
    const DateTime& stamp = time.GetAsTimeStamp();
    EXPECT_EQ(stamp.year, 1);
    EXPECT_EQ(stamp.month, 1);
    EXPECT_EQ(stamp.day, 1);
    EXPECT_EQ(stamp.hours, 13);
    EXPECT_TRUE(stamp.IsValidTimeStamp());

    DBData negative;
    negative.SetDateTime(Time(-2, 0, 0), kDBType_Time, kDBType_Time);
    EXPECT_FALSE(negative.GetAsTimeStamp().IsValidTimeStamp());
    // An invalid timestamp reads as zero in the state of a lone "?".
    DBData invalid;
    invalid.SetDateTime(negative.GetAsTimeStamp(), kDBType_TimeStamp, kDBType_TimeStamp);
    EXPECT_EQ(invalid.GetAsNumber().GetStatus(), FixPt::kErrorValue);
    EXPECT_FALSE(invalid.GetAsNumber().IsEmpty());
    EXPECT_FALSE(invalid.IsValid());
}

TEST(DBDataTest, ContainerFormOfTextIsEmptyAndLeavesTheText)
{
    DBData value = TextValue(u"abc");
    const DBBinaryData* container = value.GetBinaryData(false);
    ASSERT_NE(container, nullptr);
    EXPECT_FALSE(container->HasStreams());
    EXPECT_EQ(value.GetCurrentRepresentation(), kDBType_Container);
    EXPECT_EQ(TextOf(value.GetTextObj()), u"abc");
    EXPECT_FALSE(value.IsEmpty());

    // Made a container value, a container without streams is empty.
    DBData made = TextValue(u"abc");
    made.GetBinaryData(true);
    EXPECT_EQ(made.GetDeclaredType(), kDBType_Container);
    EXPECT_FALSE(made.IsTextValid());
    EXPECT_TRUE(made.IsEmpty());
    made.GetBinaryData(false)->AddStream(QuadChar('P', 'N', 'G', 'f'), "png", 3);
    EXPECT_FALSE(made.IsEmpty());
    EXPECT_TRUE(made.GetAsBoolean());
}

TEST(DBDataTest, ConvertDataChangesTheDeclaredType)
{
    DBData value = TextValue(u"12");
    value.ConvertData(kDBType_Number);
    EXPECT_EQ(value.GetDeclaredType(), kDBType_Number);
    EXPECT_TRUE(value.IsPrimaryValid());
    // The text was the declared form: it stays valid beside the number.
    EXPECT_TRUE(value.IsTextValid());
    EXPECT_EQ(value.GetAsNumber(), Number(12));

    value.ConvertData(kDBType_Date);
    EXPECT_FALSE(value.IsTextValid());
    EXPECT_EQ(value.GetAsDate().GetDaysSinceEpoch(), 12);

    DBData container = TextValue(u"image.png");
    container.ConvertData(kDBType_Container);
    EXPECT_EQ(container.GetDeclaredType(), kDBType_Container);
    EXPECT_TRUE(container.IsTextValid());
    EXPECT_EQ(TextOf(container.GetAsText()), u"image.png");

    // A boolean is held as a number: its number form is filled.
    DBData flag = TextValue(u"1");
    flag.ConvertData(kDBType_Boolean);
    EXPECT_EQ(flag.GetDeclaredType(), kDBType_Boolean);
    EXPECT_TRUE(flag.GetAsBoolean());
    DBData off = TextValue(u"0");
    off.ConvertData(kDBType_Boolean);
    EXPECT_FALSE(off.GetAsBoolean());
}

TEST(DBDataTest, TextEditedInPlaceBecomesTheCurrentForm)
{
    DBData value;
    value.SetLocale(English());
    value.SetAsNumber(Number(7), kDBType_Number);
    value->Set(u"8", 1);
    EXPECT_EQ(value.GetCurrentRepresentation(), kDBType_Text);
    EXPECT_FALSE(value.IsPrimaryValid());
    EXPECT_EQ(value.GetAsNumber(), Number(8));
}

TEST(DBDataTest, AssignmentCopiesTheFormsButNotTheTextObject)
{
    DBData source;
    source.SetLocale(Locale(Locale::kType_German));
    source.SetAsNumber(Number(3), kDBType_Number);
    source.GetAsText();
    source.SetFindCriteria(true);
    DBData target = TextValue(u"old");
    const Text* kept = &target.GetTextObj();
    target = source;
    EXPECT_EQ(&target.GetTextObj(), kept);
    EXPECT_EQ(target.GetDeclaredType(), kDBType_Number);
    EXPECT_EQ(target.GetAsNumber(), Number(3));
    EXPECT_EQ(TextOf(target.GetAsText()), u"3");
    EXPECT_TRUE(target.IsFindCriteria());
    EXPECT_EQ(target.GetLocale(), Locale(Locale::kType_German));
    target = target;
    EXPECT_EQ(target.GetAsNumber(), Number(3));

    DBData container;
    container.GetBinaryData(true)->AddStream(QuadChar('J', 'P', 'E', 'G'), "jpeg", 4);
    DBData copy;
    copy = container;
    container.GetBinaryData(false)->AddStream(QuadChar('J', 'P', 'E', 'G'), "other", 5);
    ASSERT_NE(copy.GetBinaryData(), nullptr);
    EXPECT_EQ(*copy.GetBinaryData()->GetData(0), "jpeg");
}

TEST(DBDataTest, ClearEmptiesButKeepsTheTextObject)
{
    DBData value = TextValue(u"abc");
    const Text* text = &value.GetTextObj();
    value.Clear(kDBType_Number);
    EXPECT_EQ(&value.GetTextObj(), text);
    EXPECT_EQ(value.GetDeclaredType(), kDBType_Number);
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_TRUE(value.GetAsNumber().IsEmpty());
    value.Clear();
    EXPECT_EQ(value.GetDeclaredType(), kDBType_Number);
}

TEST(DBDataTest, ByteTextSettersConvertOrFail)
{
    DBData value;
    EXPECT_FALSE(value.SetAsText("caf\xC3\xA9", 5, Unicode::kEncoding_UTF8, English()));
    EXPECT_EQ(TextOf(value.GetAsText()), u"caf\u00E9");
    EXPECT_EQ(value.SetAsText("\xFF\xFE", 2, Unicode::kEncoding_UTF8, English()), 2);
}

// ---------------------------------------------------------------------------------------------
// Comparisons

struct CompareCase {
    const char16_t* left;
    const char16_t* right;
    DBDataType type;
    bool equal;
    int order;
    bool exactEqual;
    int exactOrder;
};

class DBDataCompareTest : public ::testing::TestWithParam<CompareCase>
{
};

TEST_P(DBDataCompareTest, MatchesTheTable)
{
    const CompareCase& c = GetParam();
    const DBData a = TextValue(c.left, c.type);
    const DBData b = TextValue(c.right, c.type);
    EXPECT_EQ(DBData::Equal(a, b, c.type), c.equal);
    EXPECT_EQ(DBData::Compare(a, b, c.type), c.order);
    EXPECT_EQ(DBData::ExactEqual(a, b, c.type), c.exactEqual);
    EXPECT_EQ(DBData::ExactCompare(a, b, c.type), c.exactOrder);
    // Swapped sides give the opposite order.
    EXPECT_EQ(DBData::Compare(b, a, c.type), -c.order);
    EXPECT_EQ(DBData::ExactCompare(b, a, c.type), -c.exactOrder);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DBDataCompareTest,
    ::testing::Values(CompareCase{u"abc", u"abc", kDBType_Text, true, 0, true, 0},
                      CompareCase{u"abc", u"abd", kDBType_Text, false, -1, false, -1},
                      CompareCase{u"b", u"ab", kDBType_Text, false, 1, false, 1},
                      CompareCase{u"ab", u"abc", kDBType_Text, false, -1, false, -1},
                      CompareCase{u"2", u"10", kDBType_Number, false, -1, false, -1},
                      CompareCase{u"10", u"10.0", kDBType_Number, true, 0, true, 0},
                      CompareCase{u"-1", u"1", kDBType_Number, false, -1, false, -1},
                      CompareCase{u"1/2/2024", u"1/3/2024", kDBType_Date, false, -1, false, -1},
                      CompareCase{u"1/2/2024", u"01/02/2024", kDBType_Date, true, 0, true, 0},
                      CompareCase{u"10:00", u"9:59", kDBType_Time, false, 1, false, 1},
                      CompareCase{u"1/2/2024 10:00:00", u"1/2/2024 10:00:01", kDBType_TimeStamp, false, -1, false,
                                  -1},
                      // Booleans and untyped comparisons see every value as equal.
                      CompareCase{u"1", u"0", kDBType_Boolean, true, 0, true, 0},
                      CompareCase{u"x", u"y", kDBType_None, true, 0, true, 0}));

TEST(DBDataTest, CollationEqualTextsAreNotExactlyEqual)
{
    // English keys for matching ignore letter case.
    const DBData lower = TextValue(u"apple");
    const DBData upper = TextValue(u"APPLE");
    EXPECT_TRUE(DBData::Equal(lower, upper, kDBType_Text));
    EXPECT_FALSE(DBData::ExactEqual(lower, upper, kDBType_Text));
    EXPECT_NE(DBData::ExactCompare(lower, upper, kDBType_Text), 0);
    // Equal asks that the right text cover the whole left one.
    EXPECT_FALSE(DBData::Equal(TextValue(u"apples"), upper, kDBType_Text));
    EXPECT_FALSE(DBData::Equal(lower, TextValue(u"APPLES"), kDBType_Text));
}

TEST(DBDataTest, ComparisonsConvertEachSide)
{
    DBData number;
    number.SetAsNumber(Number(12), kDBType_Number);
    const DBData text = TextValue(u"12.0");
    EXPECT_TRUE(DBData::Equal(number, text, kDBType_Number));
    EXPECT_EQ(DBData::Compare(number, TextValue(u"3"), kDBType_Number), 1);
    // Compared as text, the number's own text is used.
    EXPECT_EQ(DBData::Compare(number, TextValue(u"3"), kDBType_Text), -1);
    EXPECT_EQ(DBData::Compare(number, TextValue(u"3"), kDBType_Boolean), 0);
}

TEST(DBDataTest, ContainersCompareByTextThenContent)
{
    DBData a = TextValue(u"same");
    DBData b = TextValue(u"same");
    a.GetBinaryData(false)->AddStream(QuadChar('P', 'N', 'G', 'f'), "aaa", 3);
    b.GetBinaryData(false)->AddStream(QuadChar('P', 'N', 'G', 'f'), "aab", 3);
    EXPECT_FALSE(DBData::Equal(a, b, kDBType_Container));
    EXPECT_EQ(DBData::Compare(a, b, kDBType_Container), -1);
    EXPECT_EQ(DBData::ExactCompare(b, a, kDBType_Container), 1);
    b.GetBinaryData(false)->AddStream(QuadChar('P', 'N', 'G', 'f'), "aaa", 3);
    EXPECT_TRUE(DBData::Equal(a, b, kDBType_Container));
    EXPECT_TRUE(DBData::ExactEqual(a, b, kDBType_Container));
    EXPECT_EQ(DBData::Compare(a, b, kDBType_Container), 0);
}

TEST(DBDataTest, IndexComparisonUsesTheFirstValueOnly)
{
    const DBData a = TextValue(u"apple\rpear");
    const DBData b = TextValue(u"apple");
    EXPECT_TRUE(DBData::IndexEqual(a, b, kDBType_Text));
    EXPECT_FALSE(DBData::IndexEqual(a, TextValue(u"pear"), kDBType_Text));
    const International& english = English().GetInternational();
    EXPECT_EQ(DBData::IndexCompare(a, Text(unistring(u"pear")), kDBType_Text, english), -1);
    EXPECT_EQ(DBData::IndexCompare(TextValue(u"pear"), Text(unistring(u"apple")), kDBType_Text, english), 1);
    // An empty value sorts as the null entry, before any text.
    EXPECT_EQ(DBData::IndexCompare(TextValue(u""), Text(unistring(u"a")), kDBType_Text, english), -1);
    EXPECT_EQ(DBData::IndexCompare(TextValue(u""), Text(), kDBType_Text, english), 0);
}

// ---------------------------------------------------------------------------------------------
// Pool, one thread

TEST(DBDataTest, ReleasedValuesComeBackInTheDefaultState)
{
    DBData::ReleaseTempBuffer(nullptr);
    Text borrowed(unistring(u"kept"));
    DBData* value = DBData::GrabTempBuffer();
    ASSERT_NE(value, nullptr);
    value->SetTextPtr(&borrowed, false, nullptr, kDBType_Number);
    value->SetLocale(Locale(Locale::kType_German));
    value->SetFindCriteria(true);
    DBData::ReleaseTempBuffer(value);
    EXPECT_EQ(TextOf(borrowed), u"kept");

    // Whatever comes back (this value or another) is a plain empty text value.
    for (int i = 0; i < 3; ++i) {
        DBTempDataPtr again = DBData::GetTempDBData();
        EXPECT_EQ(again->GetDeclaredType(), kDBType_Text);
        EXPECT_TRUE(again->IsEmpty());
        EXPECT_FALSE(again->IsFindCriteria());
        EXPECT_EQ(again->GetLocaleFileUser(), nullptr);
        EXPECT_EQ(again->GetLocale(), Locale(Locale::kType_System));
        EXPECT_EQ(again->PoolLink(), nullptr);
    }
}

TEST(DBDataTest, PoolKeepsAtMostItsLimit)
{
    std::vector<DBData*> values;
    for (size_t i = 0; i < DBData::kMaxPooledValues + 50; ++i)
        values.push_back(DBData::GrabTempBuffer());
    for (DBData* value : values)
        DBData::ReleaseTempBuffer(value);
    EXPECT_EQ(DBData::CountPooledValues(), DBData::kMaxPooledValues);
    DBData::ClearCachedTempBuffers();
    EXPECT_EQ(DBData::CountPooledValues(), 0u);
    DBData::InitTempBufferPool();
    EXPECT_EQ(DBData::CountPooledValues(), size_t{DBData::kInitialPooledValues});
    DBData::ClearCachedTempBuffers();
}
