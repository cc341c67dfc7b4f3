#include "Vireo/Support/Locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <locale.h>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Vireo/Support/LocaleFormats.h"
#include "Vireo/Support/LocaleLanguages.h"
#include "Vireo/Support/SwapStream.h"

using namespace Vireo;

namespace {

// Sets the locale variables for the life of the object and puts the old values back after.
class ScopedLocaleEnvironment
{
public:
    ScopedLocaleEnvironment(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const char* name : kNames) {
            const char* old = std::getenv(name);
            fSaved.emplace_back(name, old != nullptr, old != nullptr ? old : "");
            unsetenv(name);
        }
        for (const auto& [name, value] : values)
            setenv(name, value, 1);
        Locale::ClearCachedSystemLocale();
    }
    ~ScopedLocaleEnvironment()
    {
        for (const auto& [name, had, value] : fSaved) {
            if (had)
                setenv(name, value.c_str(), 1);
            else
                unsetenv(name);
        }
        Locale::ClearCachedSystemLocale();
    }

private:
    static constexpr const char* kNames[] = {"LC_ALL", "LANG", "LC_CTYPE", "LC_TIME", "LC_NUMERIC", "LC_MONETARY",
                                             "LC_MEASUREMENT", "LC_MESSAGES"};
    std::vector<std::tuple<const char*, bool, std::string>> fSaved;
};

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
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

std::string Bytes(const Locale& locale)
{
    StringSwapStream stream;
    locale.Write(stream);
    return stream.str();
}

// Every format answer of two objects, over the whole range of arguments. The first day of the
// week is not part of the stored form, so a snapshot finds it from its day names.
void ExpectSameFormats(const International& a, const International& b)
{
    EXPECT_EQ(a.GetCountryCode(), b.GetCountryCode());
    EXPECT_EQ(a.GetDateOrder(), b.GetDateOrder());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a.GetDateElement(i), b.GetDateElement(i)) << i;
    EXPECT_EQ(a.HourLeadingZero(), b.HourLeadingZero());
    EXPECT_EQ(a.DayLeadingZero(), b.DayLeadingZero());
    EXPECT_EQ(a.MonthLeadingZero(), b.MonthLeadingZero());
    EXPECT_EQ(a.ShowCentury(), b.ShowCentury());
    EXPECT_EQ(a.AMPMFormat(), b.AMPMFormat());
    EXPECT_EQ(a.NumLeadingZero(), b.NumLeadingZero());
    EXPECT_EQ(a.Metric(), b.Metric());
    EXPECT_EQ(a.GetGeneralSeparator(), b.GetGeneralSeparator());
    EXPECT_EQ(a.GetLeadingSmartQuote(), b.GetLeadingSmartQuote());
    EXPECT_EQ(a.GetTrailingSmartQuote(), b.GetTrailingSmartQuote());
    EXPECT_EQ(a.GetDateSeparator(), b.GetDateSeparator());
    EXPECT_EQ(a.GetTimeSeparator(), b.GetTimeSeparator());
    EXPECT_EQ(a.GetAMString(), b.GetAMString());
    EXPECT_EQ(a.GetPMString(), b.GetPMString());
    EXPECT_EQ(a.Get24HrString(), b.Get24HrString());
    for (int d = 1; d <= 7; ++d) {
        EXPECT_EQ(a.GetDayName(d), b.GetDayName(d)) << d;
        EXPECT_EQ(a.GetAbbreviatedDayName(d), b.GetAbbreviatedDayName(d)) << d;
    }
    for (int m = 1; m <= 12; ++m) {
        EXPECT_EQ(a.GetMonthName(m), b.GetMonthName(m)) << m;
        EXPECT_EQ(a.GetAbbreviatedMonthName(m), b.GetAbbreviatedMonthName(m)) << m;
    }
    for (int q = 1; q <= 4; ++q) {
        EXPECT_EQ(a.GetQuarterName(q), b.GetQuarterName(q)) << q;
        EXPECT_EQ(a.GetAbbreviatedQuarterName(q), b.GetAbbreviatedQuarterName(q)) << q;
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(a.GetDateElementSeparator(i), b.GetDateElementSeparator(i)) << i;
    EXPECT_EQ(a.GetDecimalPoint(), b.GetDecimalPoint());
    EXPECT_EQ(a.GetThousandsSeparator(), b.GetThousandsSeparator());
    EXPECT_EQ(a.GetCurrencySymbol(), b.GetCurrencySymbol());
    EXPECT_EQ(a.IsCurrencyLeading(), b.IsCurrencyLeading());
    EXPECT_EQ(a.IsAMPMSuffix(), b.IsAMPMSuffix());
}

} // namespace

// ---- Stored form ----

TEST(LocaleTest, StoredFormOfBaseValuesHasTheDocumentedHeader)
{
    const std::string bytes = Bytes(Locale(Locale::kType_Unicode_Standard));
    const unsigned char expected[] = {0x00, 0x00, 0x00, 0x03, 0x00, 0xFA, 0x80, 0x00, 0x00, 0x00, 0x2C,
                                      0x20, 0x1C, 0x20, 0x1D, 0x00, 0x2C, 0x00, 0x2E, 0x00, 0x2F, 0x00,
                                      0x3A, 0x02, 0x00, 0x03, 0x04, 0x01, 0x03};
    ASSERT_GE(bytes.size(), sizeof expected);
    for (size_t i = 0; i < sizeof expected; ++i)
        EXPECT_EQ(static_cast<unsigned char>(bytes[i]), expected[i]) << "byte " << i;
}

TEST(LocaleTest, StoredFormsMatchTheirGoldenBytes)
{
    // Stored forms live in database files: the bytes of these must never change.
    std::ifstream golden(std::string(VIREO_TEST_DATA_DIR) + "/locale_stored_forms.txt");
    ASSERT_TRUE(golden.good());
    std::string line;
    int checked = 0;
    while (std::getline(golden, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t space = line.find(' ');
        ASSERT_NE(space, std::string::npos);
        const int type = std::stoi(line.substr(0, space));
        const std::string expected = line.substr(space + 1);
        EXPECT_EQ(Hex(Bytes(Locale(static_cast<Locale::Type>(type)))), expected) << "type " << type;
        // And the golden bytes read back into a locale that writes them again.
        Locale::ClearCachedSystemLocale();
        StringSwapStream stream(Unhex(expected));
        EXPECT_EQ(Hex(Bytes(Locale(stream))), expected) << "type " << type;
        ++checked;
    }
    EXPECT_EQ(checked, 6);
}

TEST(LocaleTest, StoredFormFieldsReadBackInOrder)
{
    // Reads the stored form field by field with the plain stream readers, as another program
    // would, and checks the texts land where the layout says.
    const Locale korean(Locale::kType_Korean);
    StringSwapStream stream;
    korean.Write(stream);
    int32_t type = 0;
    uint8_t zero = 9, two = 9, order = 9;
    uint32_t bits = 0;
    uint16_t units[7] = {};
    uint8_t elements[4] = {};
    stream.Get(type);
    stream.Get(zero);
    stream.Get(bits);
    for (uint16_t& u : units)
        stream.Get(u);
    stream.Get(two);
    stream.Get(order);
    for (uint8_t& e : elements)
        stream.Get(e);
    EXPECT_EQ(type, 76);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(two, 2);
    EXPECT_EQ(order, 2);
    // 12-hour clock with the AM/PM string in front, no leading zeros, metric, symbol first.
    EXPECT_EQ(bits, (1u << 28) | (1u << 27) | (1u << 24) | (1u << 23) | (1u << 22));
    EXPECT_EQ(units[3], u',');
    EXPECT_EQ(units[4], u'.');
    EXPECT_EQ(units[5], u'-');
    EXPECT_EQ(elements[0], 8);
    EXPECT_EQ(elements[3], 0);
    std::vector<unistring> texts;
    for (int i = 0; i < 4 + 2 + 7 + 7 + 12 + 12 + 4 + 4 + 5; ++i) {
        unistring t;
        stream.Get(t);
        texts.push_back(t);
    }
    EXPECT_FALSE(stream.StreamFailed());
    EXPECT_EQ(texts[0], u" 오전");
    EXPECT_EQ(texts[3], u"₩");
    EXPECT_EQ(texts[4], u"+");
    EXPECT_EQ(texts[5], u"-");
    EXPECT_EQ(texts[6], u"일요일");
    EXPECT_EQ(texts[13], u"일");
    EXPECT_EQ(texts[20], u"1월");
    EXPECT_EQ(texts[44], u"1분기");
    EXPECT_EQ(texts[48], u"1분기");
    EXPECT_EQ(texts[52], u"");
    EXPECT_EQ(texts[53], u"년");
    EXPECT_EQ(texts[56], u"");
    // The locale is the whole stream.
    char extra;
    EXPECT_FALSE(stream.read(&extra, 1));
}

TEST(LocaleTest, EveryTypeRoundTripsThroughItsStoredForm)
{
    Locale::ClearCachedSystemLocale();
    for (int type = 0; type <= 80; ++type) {
        if (type == Locale::kType_System)
            continue;
        SCOPED_TRACE(type);
        const Locale original(static_cast<Locale::Type>(type));
        EXPECT_EQ(original.GetState(), Locale::kState_Fixed);
        StringSwapStream stream;
        original.Write(stream);
        const Locale copy(stream);
        EXPECT_EQ(copy.GetState(), Locale::kState_Saved);
        EXPECT_FALSE(stream.StreamFailed());
        EXPECT_NE(&copy.GetInternational(), &original.GetInternational());
        EXPECT_TRUE(copy == original);
        EXPECT_TRUE(copy.Equivalent(original));
        ExpectSameFormats(copy.GetInternational(), original.GetInternational());
        EXPECT_EQ(Bytes(copy), Bytes(original));
        // Collation goes to the fixed object of the stored type.
        const auto* saved = dynamic_cast<const Saved_International*>(&copy.GetInternational());
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(saved->GetFallback(), Locale::FixedInternationals(type).get());
    }
}

TEST(LocaleTest, DigestIsTheMD5OfTheStoredForm)
{
    const Locale french(Locale::kType_French);
    CRC viaLocale;
    french.GetCRC(viaLocale);
    const std::string bytes = Bytes(french);
    CRCContext context;
    context.Update(bytes.data(), bytes.size());
    CRC direct;
    context.Finalize(direct);
    EXPECT_TRUE(viaLocale == direct);

    // StreamCRC digests the whole stream and leaves the read position where it was.
    StringSwapStream stream;
    french.Write(stream);
    int32_t type = 0;
    stream.Get(type);
    CRC viaStream;
    Locale::StreamCRC(stream, viaStream);
    EXPECT_TRUE(viaStream == direct);
    uint8_t zero = 7;
    stream.Get(zero);
    EXPECT_EQ(zero, 0);
    EXPECT_FALSE(stream.StreamFailed());
}

// ---- Hostile stored forms ----

TEST(LocaleTest, ShortStoredFormsGiveUsableLocalesAndAFailedStream)
{
    Locale::ClearCachedSystemLocale();
    const Locale german(Locale::kType_German);
    const std::string bytes = Bytes(german);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        StringSwapStream stream(bytes.substr(0, cut));
        const Locale partial(stream);
        EXPECT_TRUE(stream.StreamFailed());
        EXPECT_EQ(partial.GetState(), Locale::kState_Saved);
        const International& intl = partial.GetInternational();
        // Whatever was read is German; the rest keeps the base values, never garbage.
        if (cut >= 4)
            EXPECT_EQ(intl.GetCountryCode(), Locale::kType_German);
        else
            EXPECT_EQ(intl.GetCountryCode(), Locale::kType_Unicode_Standard);
        EXPECT_EQ(intl.GetDecimalPoint(), cut >= 19 ? u',' : u'.');
        const unistring december = intl.GetMonthName(12);
        EXPECT_TRUE(december == u"Dezember" || december == u"December");
        // Only the last text, empty in German, can be missing and still give the same form.
        if (cut + 1 < bytes.size()) {
            EXPECT_FALSE(partial == german);
        }
        (void)Bytes(partial);
    }
}

TEST(LocaleTest, OutOfRangeDateCodesReadAsNone)
{
    std::string bytes = Bytes(Locale(Locale::kType_English));
    bytes[24] = static_cast<char>(0xFF); // date order
    bytes[25] = static_cast<char>(0x63); // element 0
    bytes[26] = static_cast<char>(13);   // element 1: era, a known code
    StringSwapStream stream(bytes);
    const Locale locale(stream);
    EXPECT_EQ(locale.GetInternational().GetDateOrder(), 0);
    EXPECT_EQ(locale.GetInternational().GetDateElement(0), International::kDateElement_None);
    EXPECT_EQ(locale.GetInternational().GetDateElement(1), International::kDateElement_Era);
}

TEST(LocaleTest, RandomBytesNeverBreakTheReader)
{
    Locale::ClearCachedSystemLocale();
    const std::string good = Bytes(Locale(Locale::kType_Czech));
    std::mt19937 random(20261217);
    for (int round = 0; round < 400; ++round) {
        std::string bytes = good;
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i)
            bytes[random() % bytes.size()] = static_cast<char>(random() & 0xFF);
        if (round % 4 == 0)
            bytes.resize(random() % bytes.size());
        StringSwapStream stream(bytes);
        const Locale locale(stream);
        const International& intl = locale.GetInternational();
        for (int d = 1; d <= 7; ++d)
            (void)intl.GetDayName(d);
        (void)intl.GetEquivalenceString();
        (void)Bytes(locale);
    }
}

// ---- Equality, equivalence, order ----

TEST(LocaleTest, SystemLocalesShareOneObject)
{
    ScopedLocaleEnvironment env({{"LANG", "en_US.UTF-8"}});
    const Locale a(Locale::kType_System);
    const Locale b(Locale::kType_System);
    EXPECT_EQ(a.GetState(), Locale::kState_System);
    EXPECT_EQ(&a.GetInternational(), &b.GetInternational());
    EXPECT_TRUE(a == b);
    // The snapshot is a saved-formats object, not the live system object.
    EXPECT_NE(dynamic_cast<const Saved_International*>(&a.GetInternational()), nullptr);
}

TEST(LocaleTest, EqualityFollowsTheDigest)
{
    const Locale english(Locale::kType_English);
    const Locale english2(Locale::kType_English);
    EXPECT_EQ(&english.GetInternational(), &english2.GetInternational());
    EXPECT_TRUE(english == english2);
    EXPECT_FALSE(english == Locale(Locale::kType_French));
    // Same formats under another type number are another locale.
    EXPECT_FALSE(Locale(Locale::kType_Finnish) == Locale(Locale::kType_Finnish_Custom));
    EXPECT_TRUE(Locale(Locale::kType_Finnish).Equivalent(Locale(Locale::kType_Finnish_Custom)));
    // Types without a class of their own share the Unicode standard object.
    EXPECT_TRUE(Locale(static_cast<Locale::Type>(66)) == Locale(Locale::kType_Unicode_Standard));
}

TEST(LocaleTest, EquivalentWhenNumbersTimesAndDatesReadAlike)
{
    const Locale german(Locale::kType_German);
    const Locale danish(Locale::kType_Danish);
    EXPECT_TRUE(german.Equivalent(danish));
    EXPECT_FALSE(german == danish);
    EXPECT_FALSE(german.Equivalent(Locale(Locale::kType_English)));
    // The no-break space of a thousands separator counts as a space, and case does not count.
    EXPECT_EQ(Locale(Locale::kType_French).GetInternational().GetEquivalenceString(), unistring(u" ,:1"));
    EXPECT_EQ(Locale(Locale::kType_English).GetInternational().GetEquivalenceString(), unistring(u",.:0 am pm"));
}

TEST(LocaleTest, OrderIsStrictAndConsistentWithEquality)
{
    std::vector<Locale> locales;
    for (int type : {3, 21, 22, 23, 24, 25, 31, 45, 76, 66})
        locales.emplace_back(static_cast<Locale::Type>(type));
    StringSwapStream stream;
    locales[1].Write(stream);
    Locale::ClearCachedSystemLocale();
    locales.emplace_back(stream); // a saved copy of English
    for (const Locale& a : locales) {
        EXPECT_FALSE(a < a);
        for (const Locale& b : locales) {
            const bool equivalentInOrder = !(a < b) && !(b < a);
            EXPECT_EQ(equivalentInOrder, a == b);
            if (a < b) {
                EXPECT_FALSE(b < a);
            }
        }
    }
    std::set<Locale> ordered(locales.begin(), locales.end());
    EXPECT_EQ(ordered.size(), 9u); // 66 is 3 again; the saved copy is English again
}

TEST(LocaleTest, CopiesShareAndSelfAssignmentKeepsTheValue)
{
    Locale a(Locale::kType_Turkish);
    Locale b(Locale::kType_English);
    b = a;
    EXPECT_EQ(&a.GetInternational(), &b.GetInternational());
    EXPECT_EQ(b.GetState(), Locale::kState_Fixed);
    Locale& alias = b;
    b = alias;
    EXPECT_EQ(b.GetInternational().GetCountryCode(), Locale::kType_Turkish);
    const Locale c(b);
    EXPECT_EQ(&c.GetInternational(), &a.GetInternational());
}

// ---- Names and types ----

TEST(LocaleTest, TypeLookups)
{
    struct Case {
        const char16_t* text;
        int byName;
        int byLanguage;
    };
    const Case cases[] = {
        {u"German_Dictionary", 26, 3},
        {u"GERMAN_DICTIONARY", 26, 3},
        {u"german", 25, 25},
        {u"Brazilian Portuguese", 34, 34},
        {u"Greek_Mixed", 58, 3},
        {u"Finnish_Custom", 23, 3},
        {u"Finnish", 22, 22},
        {u"Unicode_Raw", 2, 3},
        {u"Catalog", 4, 3},
        {u"Chinese", 45, 3},
        {u"Simplified Chinese", 0, 45},
        {u"Traditional Chinese", 0, 46},
        {u"Korean", 76, 76},
        {u"Unknown", 0, 3},
        {u"Klingon", 0, 3},
        {u"", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(unistring(c.text).size());
        EXPECT_EQ(Locale::GetTypeFromNonLocalizedName(c.text), c.byName);
        EXPECT_EQ(Locale::GetTypeFromNonLocalizedLanguage(c.text), c.byLanguage);
    }
    EXPECT_EQ(Locale::GetTypeFromNonLocalizedName(nullptr), 0);
    EXPECT_EQ(Locale::GetTypeFromNonLocalizedLanguage(nullptr), 3);
    // Turkish case rules do not apply to the lookup itself.
    EXPECT_EQ(Locale::GetTypeFromNonLocalizedName(u"TURKISH"), 43);
}

TEST(LocaleTest, LanguagesAndFixedObjects)
{
    EXPECT_EQ(unistring(Locale::GetNonLocalizedLanguage(23)), u"Finnish");
    EXPECT_EQ(unistring(Locale::GetNonLocalizedLanguage(45)), u"Simplified Chinese");
    EXPECT_EQ(unistring(Locale::GetNonLocalizedLanguage(2)), u"Unknown");
    EXPECT_EQ(unistring(Locale::GetNonLocalizedLanguage(-5)), u"Unknown");
    EXPECT_EQ(unistring(Locale::GetNonLocalizedLanguage(1000)), u"Unknown");
    for (int type : {66, 68, 69, 70, 71, 72, 73, 74, 75})
        EXPECT_EQ(unistring(Locale::GetNonLocalizedLanguage(type)), u"Unknown") << type;

    const auto standard = Locale::FixedInternationals(Locale::kType_Unicode_Standard);
    for (int type : {-1, 0, 1, 5, 15, 66, 70, 77, 1000})
        EXPECT_EQ(Locale::FixedInternationals(type), standard) << type;
    EXPECT_EQ(Locale::FixedInternationals(31)->GetCountryCode(), 31);
    EXPECT_EQ(Locale::FixedInternationals(2)->GetCountryCode(), 2);
    EXPECT_EQ(Locale::FixedInternationals(4)->GetCountryCode(), 4);
    for (int type = 16; type <= 76; ++type) {
        if (type == 66 || (type >= 68 && type <= 75))
            continue;
        EXPECT_EQ(Locale::FixedInternationals(type)->GetCountryCode(), type);
        EXPECT_FALSE(Locale::FixedInternationals(type)->IsDisposable());
    }

    EXPECT_TRUE(Locale::isCJKLocale(31));
    EXPECT_TRUE(Locale::isCJKLocale(45));
    EXPECT_TRUE(Locale::isCJKLocale(46));
    EXPECT_TRUE(Locale::isCJKLocale(76));
    EXPECT_FALSE(Locale::isCJKLocale(21));
}

TEST(LocaleTest, BooleanBits)
{
    uint32_t word = 0;
    Locale::SetBooleanBit(word, 31, true);
    Locale::SetBooleanBit(word, 0, true);
    EXPECT_EQ(word, 0x80000001u);
    EXPECT_TRUE(Locale::GetBooleanBit(word, 31));
    EXPECT_FALSE(Locale::GetBooleanBit(word, 30));
    Locale::SetBooleanBit(word, 31, false);
    EXPECT_EQ(word, 1u);
}

TEST(LocaleTest, NumbersWrapAndNeverLeaveTheTables)
{
    for (int type : {3, 21, 25, 65, 76}) {
        const International& intl = *Locale::FixedInternationals(type);
        EXPECT_EQ(intl.GetDayName(8), intl.GetDayName(1));
        EXPECT_EQ(intl.GetMonthName(13), intl.GetMonthName(1));
        EXPECT_EQ(intl.GetQuarterName(6), intl.GetQuarterName(2));
        EXPECT_EQ(intl.GetDateElementSeparator(6), intl.GetDateElementSeparator(1));
        EXPECT_EQ(intl.GetDateElement(5), intl.GetDateElement(1));
        // Outside the contract, but must stay inside the tables.
        EXPECT_EQ(intl.GetDayName(0), intl.GetDayName(7));
        EXPECT_EQ(intl.GetMonthName(-1), intl.GetMonthName(11));
    }
}

// ---- The system locale ----

TEST(LocaleTest, StoredSystemLocaleReadsBackAsTheSystemLocale)
{
    ScopedLocaleEnvironment env({{"LANG", "de_DE.UTF-8"}});
    const Locale system(Locale::kType_System);
    StringSwapStream stream;
    system.Write(stream);
    const Locale back(stream);
    EXPECT_EQ(back.GetState(), Locale::kState_System);
    EXPECT_EQ(&back.GetInternational(), &system.GetInternational());
    // Another stored form gives its own saved object, equal to what was written.
    StringSwapStream other;
    Locale(Locale::kType_German).Write(other);
    const Locale german(other);
    EXPECT_EQ(german.GetState(), Locale::kState_Saved);
    EXPECT_TRUE(german == Locale(Locale::kType_German));
}

TEST(LocaleTest, SystemLocaleIsFrozenUntilCleared)
{
    ScopedLocaleEnvironment env({{"LANG", "en_US.UTF-8"}});
    const Locale before(Locale::kType_System);
    EXPECT_EQ(before.GetInternational().GetDecimalPoint(), u'.');

    setenv("LANG", "fr_FR.UTF-8", 1);
    const Locale stillBefore(Locale::kType_System);
    EXPECT_EQ(&stillBefore.GetInternational(), &before.GetInternational());

    Locale::ClearCachedSystemLocale();
    const Locale after(Locale::kType_System);
    EXPECT_EQ(after.GetInternational().GetDecimalPoint(), u',');
    EXPECT_EQ(after.GetInternational().GetCountryCode(), Locale::kType_French);
    EXPECT_EQ(before.GetInternational().GetDecimalPoint(), u'.'); // snapshots never change
    EXPECT_FALSE(after == before);

    // Unchanged settings keep sharing the same snapshot after a clear.
    Locale::ClearCachedSystemLocale();
    const Locale again(Locale::kType_System);
    EXPECT_EQ(&again.GetInternational(), &after.GetInternational());
}

TEST(LocaleTest, ConcurrentSystemAndFixedLocalesAgree)
{
    ScopedLocaleEnvironment env({{"LANG", "it_IT.UTF-8"}});
    constexpr int kThreads = 8;
    std::vector<const International*> system(kThreads);
    std::vector<const International*> fixed(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &system, &fixed] {
            for (int i = 0; i < 20; ++i) {
                const Locale s(Locale::kType_System);
                const Locale f(static_cast<Locale::Type>(16 + (i % 40)));
                (void)f.GetInternational().GetEquivalenceString();
                system[t] = &s.GetInternational();
            }
            fixed[t] = Locale::FixedInternationals(Locale::kType_Catalan).get();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 1; t < kThreads; ++t) {
        EXPECT_EQ(system[t], system[0]);
        EXPECT_EQ(fixed[t], fixed[0]);
    }
}
