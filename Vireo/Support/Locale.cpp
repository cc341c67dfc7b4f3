// Locale values, their stored form and digest, the cached system locale, and the base values of
// International.
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/International.h"
#include "Vireo/Support/KeyBuilder.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>

#include "Vireo/Support/LocaleFormats.h"
#include "Vireo/Support/LocaleLanguages.h"
#include "Vireo/Support/SwapStream.h"
#include "Vireo/Support/UnicodeChar.h"

namespace Vireo {

namespace {

// Bits of the boolean word of the stored form (bit 31 is the most significant).
constexpr int kBit_HourLeadingZero = 31;
constexpr int kBit_DayLeadingZero = 30;
constexpr int kBit_MonthLeadingZero = 29;
constexpr int kBit_ShowCentury = 28;
constexpr int kBit_AMPMFormat = 27;
constexpr int kBit_NumLeadingZero = 25;
constexpr int kBit_Metric = 24;
constexpr int kBit_CurrencyLeading = 23;
constexpr int kBit_AMPMPrefix = 22;

constexpr int kLastNamedType = Locale::kType_Korean;

struct TypeNames {
    const char16_t* name;     // null: unnamed
    const char16_t* language; // null: "Unknown"
};

// Names and languages of the types 0-76.
const TypeNames kTypeNames[kLastNamedType + 1] = {
    {nullptr, nullptr}, {nullptr, nullptr}, {u"Unicode_Raw", nullptr}, {u"Unicode_Standard", nullptr},
    {u"Catalog", nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr},
    {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr},
    {nullptr, nullptr}, {nullptr, nullptr},
    {u"Catalan", u"Catalan"}, {u"Croatian", u"Croatian"}, {u"Czech", u"Czech"}, {u"Danish", u"Danish"},
    {u"Dutch", u"Dutch"}, {u"English", u"English"}, {u"Finnish", u"Finnish"}, {u"Finnish_Custom", u"Finnish"},
    {u"French", u"French"}, {u"German", u"German"}, {u"German_Dictionary", u"German"}, {u"Greek", u"Greek"},
    {u"Hungarian", u"Hungarian"}, {u"Icelandic", u"Icelandic"}, {u"Italian", u"Italian"},
    {u"Japanese", u"Japanese"}, {u"Norwegian", u"Norwegian"}, {u"Polish", u"Polish"},
    {u"Portuguese", u"Portuguese"}, {u"Romanian", u"Romanian"}, {u"Russian", u"Russian"}, {u"Slovak", u"Slovak"},
    {u"Slovenian", u"Slovenian"}, {u"Spanish", u"Spanish"}, {u"Spanish_Traditional", u"Spanish"},
    {u"Swedish", u"Swedish"}, {u"Swedish_Custom", u"Swedish"}, {u"Turkish", u"Turkish"},
    {u"Ukrainian", u"Ukrainian"}, {u"Chinese", u"Simplified Chinese"},
    {u"Chinese_Stroke", u"Traditional Chinese"}, {u"Hebrew", u"Hebrew"}, {u"Hindi", u"Hindi"},
    {u"Arabic", u"Arabic"}, {u"Estonian", u"Estonian"}, {u"Lithuanian", u"Lithuanian"}, {u"Latvian", u"Latvian"},
    {u"Serbian", u"Serbian"}, {u"Persian", u"Persian"}, {u"Bulgarian", u"Bulgarian"},
    {u"Vietnamese", u"Vietnamese"}, {u"Thai", u"Thai"}, {u"Greek_Mixed", u"Greek_Mixed"},
    {u"Bengali", u"Bengali"}, {u"Telugu", u"Telugu"}, {u"Marathi", u"Marathi"}, {u"Tamil", u"Tamil"},
    {u"Gujarati", u"Gujarati"}, {u"Kannada", u"Kannada"}, {u"Malayalam", u"Malayalam"}, {nullptr, nullptr},
    {u"Panjabi", u"Panjabi"}, {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr},
    {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, {u"Korean", u"Korean"}};

// Portuguese answers to its Brazilian name in both lookups.
constexpr const char16_t* kBrazilianPortuguese = u"Brazilian Portuguese";

// The one shared object of a class, created on first use and never destroyed, so that locales
// in static objects stay usable at exit.
template <class T>
Locale::InternationalPtr Make()
{
    static const Locale::InternationalPtr* const sObject =
        new Locale::InternationalPtr(new T, Locale::shared_ptr_deleter{});
    return *sObject;
}

bool IsKnownDateElement(unsigned code)
{
    return code <= International::kDateElement_Year || code == International::kDateElement_Era;
}

char16_t SpaceForNoBreak(char16_t c)
{
    return c == 0x00A0 ? u' ' : c;
}

} // namespace

// Constant-initialised, so that locales made during static construction find them ready.
constinit Locale Locale::s_System{Locale::UnsetTag{}};
constinit CRC Locale::s_SystemCRC;
constinit Mutex Locale::s_Mutex;

void Locale::shared_ptr_deleter::operator()(const International* object) const
{
    if (object != nullptr && object->IsDisposable())
        delete object;
}

Locale::Locale(Type type)
{
    if (type == kType_System) {
        SetLocaleToSystem();
        return;
    }
    fInternational = FixedInternationals(type);
    fState.store(kState_Fixed, std::memory_order_release);
}

Locale::Locale(SwapIStream& stream)
{
    {
        std::lock_guard<Mutex> lock(s_Mutex);
        if (s_System.GetState() != kState_Unset && s_System.fInternational) {
            CRC crc;
            StreamCRC(stream, crc);
            if (crc == s_SystemCRC) {
                Assign(s_System);
                fState.store(kState_System, std::memory_order_release);
                // The locale is the whole stream: leave it consumed as Read would.
                if (std::istream* in = stream.GetIStream(); in != nullptr && in->good())
                    in->seekg(0, std::ios_base::end);
                return;
            }
        }
    }
    Read(stream);
}

Locale::Locale(const Locale& other)
{
    Assign(other);
}

Locale& Locale::operator=(const Locale& other)
{
    if (this != &other)
        Assign(other);
    return *this;
}

Locale::~Locale() = default;

void Locale::Assign(const Locale& other)
{
    fState.store(kState_Unset, std::memory_order_release);
    fInternational = other.fInternational;
    fState.store(other.fState.load(std::memory_order_acquire), std::memory_order_release);
}

bool Locale::operator==(const Locale& other) const
{
    if (this == &other)
        return true;
    if (GetState() == kState_Unset || other.GetState() == kState_Unset)
        return false;
    if (fInternational == other.fInternational)
        return true;
    CRC mine;
    CRC theirs;
    GetCRC(mine);
    other.GetCRC(theirs);
    return mine == theirs;
}

bool Locale::Equivalent(const Locale& other) const
{
    if (this == &other)
        return true;
    if (GetState() == kState_Unset || other.GetState() == kState_Unset || !fInternational ||
        !other.fInternational)
        return false;
    return fInternational->Equivalent(*other.fInternational);
}

bool Locale::operator<(const Locale& other) const
{
    if (this == &other)
        return false;
    // Unset locales come first; among the others the digest decides, as it does for ==.
    const bool mineSet = GetState() != kState_Unset && fInternational;
    const bool theirsSet = other.GetState() != kState_Unset && other.fInternational;
    if (!mineSet || !theirsSet)
        return !mineSet && theirsSet;
    if (fInternational == other.fInternational)
        return false;
    CRC mine;
    CRC theirs;
    GetCRC(mine);
    other.GetCRC(theirs);
    return std::memcmp(mine.GetBytes(), theirs.GetBytes(), 16) < 0;
}

void Locale::Write(SwapOStream& s) const
{
    if (!fInternational)
        return;
    const International& intl = *fInternational;
    uint32_t bits = 0;
    SetBooleanBit(bits, kBit_HourLeadingZero, intl.HourLeadingZero());
    SetBooleanBit(bits, kBit_DayLeadingZero, intl.DayLeadingZero());
    SetBooleanBit(bits, kBit_MonthLeadingZero, intl.MonthLeadingZero());
    SetBooleanBit(bits, kBit_ShowCentury, intl.ShowCentury());
    SetBooleanBit(bits, kBit_AMPMFormat, intl.AMPMFormat());
    SetBooleanBit(bits, kBit_NumLeadingZero, intl.NumLeadingZero());
    SetBooleanBit(bits, kBit_Metric, intl.Metric());
    SetBooleanBit(bits, kBit_CurrencyLeading, intl.IsCurrencyLeading());
    SetBooleanBit(bits, kBit_AMPMPrefix, !intl.IsAMPMSuffix());

    s.Put(static_cast<int32_t>(intl.GetCountryCode()));
    s.Put(static_cast<uint8_t>(0));
    s.Put(bits);
    s.Put(static_cast<uint16_t>(intl.GetGeneralSeparator()));
    s.Put(static_cast<uint16_t>(intl.GetLeadingSmartQuote()));
    s.Put(static_cast<uint16_t>(intl.GetTrailingSmartQuote()));
    s.Put(static_cast<uint16_t>(intl.GetThousandsSeparator()));
    s.Put(static_cast<uint16_t>(intl.GetDecimalPoint()));
    s.Put(static_cast<uint16_t>(intl.GetDateSeparator()));
    s.Put(static_cast<uint16_t>(intl.GetTimeSeparator()));
    s.Put(static_cast<uint8_t>(2));
    s.Put(static_cast<uint8_t>(intl.GetDateOrder()));
    for (int i = 0; i < 4; ++i)
        s.Put(static_cast<uint8_t>(intl.GetDateElement(i)));
    s.Put(intl.GetAMString());
    s.Put(intl.GetPMString());
    s.Put(intl.Get24HrString());
    s.Put(intl.GetCurrencySymbol());
    s.Put(unistring(u"+"));
    s.Put(unistring(u"-"));
    for (int d = 1; d <= 7; ++d)
        s.Put(intl.GetDayName(d));
    for (int d = 1; d <= 7; ++d)
        s.Put(intl.GetAbbreviatedDayName(d));
    for (int m = 1; m <= 12; ++m)
        s.Put(intl.GetMonthName(m));
    for (int m = 1; m <= 12; ++m)
        s.Put(intl.GetAbbreviatedMonthName(m));
    for (int q = 1; q <= 4; ++q)
        s.Put(intl.GetQuarterName(q));
    for (int q = 1; q <= 4; ++q)
        s.Put(intl.GetAbbreviatedQuarterName(q));
    for (int i = 0; i < 5; ++i)
        s.Put(intl.GetDateElementSeparator(i));
}

void Locale::Read(SwapIStream& s)
{
    auto saved = std::make_unique<Saved_International>();
    Saved_International& f = *saved;

    // Each field is taken only when it was read whole, so that a stored form that ends early
    // keeps the base values of the fields it lacks.
    auto number = [&s](auto& target) {
        std::remove_reference_t<decltype(target)> value{};
        s.Get(value);
        if (!s.StreamFailed())
            target = value;
    };
    auto unit = [&s](char16_t& target) {
        uint16_t value = 0;
        s.Get(value);
        if (!s.StreamFailed())
            target = static_cast<char16_t>(value);
    };
    auto text = [&s](unistring& target) {
        unistring value;
        s.Get(value);
        if (!s.StreamFailed())
            target = std::move(value);
    };

    int32_t type = kType_Unicode_Standard;
    number(type);
    f.fType = type;
    uint8_t skipped = 0;
    s.Get(skipped);
    uint32_t bits = 0;
    s.Get(bits);
    if (!s.StreamFailed()) {
        f.fHourLeadingZero = GetBooleanBit(bits, kBit_HourLeadingZero);
        f.fDayLeadingZero = GetBooleanBit(bits, kBit_DayLeadingZero);
        f.fMonthLeadingZero = GetBooleanBit(bits, kBit_MonthLeadingZero);
        f.fShowCentury = GetBooleanBit(bits, kBit_ShowCentury);
        f.fAMPMFormat = GetBooleanBit(bits, kBit_AMPMFormat);
        f.fNumLeadingZero = GetBooleanBit(bits, kBit_NumLeadingZero);
        f.fMetric = GetBooleanBit(bits, kBit_Metric);
        f.fCurrencyLeading = GetBooleanBit(bits, kBit_CurrencyLeading);
        f.fAMPMSuffix = !GetBooleanBit(bits, kBit_AMPMPrefix);
    }
    unit(f.fGeneralSeparator);
    unit(f.fLeadingSmartQuote);
    unit(f.fTrailingSmartQuote);
    unit(f.fThousandsSeparator);
    unit(f.fDecimalPoint);
    unit(f.fDateSeparator);
    unit(f.fTimeSeparator);
    s.Get(skipped);
    uint8_t order = 0;
    s.Get(order);
    // Outside bytes: a date order or element code that no formatter knows reads as none.
    if (!s.StreamFailed())
        f.fDateOrder = order <= 5 ? order : 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t code = 0;
        s.Get(code);
        if (!s.StreamFailed())
            f.fDateElements[i] = IsKnownDateElement(code) ? static_cast<int32_t>(code) : 0;
    }
    text(f.fAMString);
    text(f.fPMString);
    text(f.f24HrString);
    text(f.fCurrencySymbol);
    unistring dropped;
    s.Get(dropped); // "+"
    s.Get(dropped); // "-"
    for (unistring& name : f.fDayNames)
        text(name);
    for (unistring& name : f.fAbbreviatedDayNames)
        text(name);
    for (unistring& name : f.fMonthNames)
        text(name);
    for (unistring& name : f.fAbbreviatedMonthNames)
        text(name);
    for (unistring& name : f.fQuarterNames)
        text(name);
    for (unistring& name : f.fAbbreviatedQuarterNames)
        text(name);
    for (unistring& separator : f.fDateElementSeparators)
        text(separator);

    InternationalPtr fallback = FixedInternationals(f.fType);
    f.fFallback = fallback.get();

    InternationalPtr shared(saved.release(), shared_ptr_deleter{});
    fState.store(kState_Unset, std::memory_order_release);
    fInternational = std::move(shared);
    fState.store(kState_Saved, std::memory_order_release);
}

void Locale::GetCRC(CRC& crc) const
{
    StringSwapStream stream;
    Write(stream);
    StreamCRC(stream, crc);
}

void Locale::StreamCRC(SwapIStream& stream, CRC& crc)
{
    CRCContext context;
    std::istream* in = stream.GetIStream();
    if (in != nullptr) {
        const std::ios_base::iostate state = in->rdstate();
        in->clear();
        const std::istream::pos_type position = in->tellg();
        in->seekg(0, std::ios_base::beg);
        char block[4096];
        while (in->good()) {
            in->read(block, sizeof block);
            if (in->gcount() > 0)
                context.Update(block, static_cast<unsigned long long>(in->gcount()));
        }
        in->clear();
        if (position != std::istream::pos_type(-1))
            in->seekg(position);
        // A stream that had already failed stays failed; only the end-of-file state is cleared.
        in->setstate(state & ~std::ios_base::eofbit);
    }
    context.Finalize(crc);
}

void Locale::BuildSystemLocked()
{
    if (s_System.GetState() != kState_Unset)
        return;
    Locale snapshot{UnsetTag{}};
    snapshot.fInternational = SystemInternational();
    snapshot.fState.store(kState_System, std::memory_order_release);

    StringSwapStream stream;
    snapshot.Write(stream);
    CRC crc;
    StreamCRC(stream, crc);
    if (!s_System.fInternational || !(crc == s_SystemCRC)) {
        snapshot.Read(stream);
        s_System.fState.store(kState_Unset, std::memory_order_release);
        s_System.fInternational = snapshot.fInternational;
        s_SystemCRC = crc;
    }
    s_System.fState.store(kState_System, std::memory_order_release);
}

void Locale::SetLocaleToSystem()
{
    // The share of s_System is taken under the lock too: ClearCachedSystemLocale may let another
    // thread replace it at any time.
    std::lock_guard<Mutex> lock(s_Mutex);
    BuildSystemLocked();
    Assign(s_System);
    fState.store(kState_System, std::memory_order_release);
}

void Locale::ClearCachedSystemLocale()
{
    std::lock_guard<Mutex> lock(s_Mutex);
    // The object and its digest stay, so that an unchanged system keeps sharing the same snapshot.
    s_System.fState.store(kState_Unset, std::memory_order_release);
}

Locale::InternationalPtr Locale::FixedInternationals(int type)
{
    switch (type) {
    case kType_Unicode_Raw: return Make<UnicodeRaw_International>();
    case kType_Catalog: return Make<Catalog_International>();
    case kType_Catalan: return Make<CAT_International>();
    case kType_Croatian: return Make<HRV_International>();
    case kType_Czech: return Make<CES_International>();
    case kType_Danish: return Make<DAN_International>();
    case kType_Dutch: return Make<NLD_International>();
    case kType_English: return Make<ENG_International>();
    case kType_Finnish: return Make<FIN_International>();
    case kType_Finnish_Custom: return Make<FIN_qbi_International>();
    case kType_French: return Make<FRA_International>();
    case kType_German: return Make<DEU_International>();
    case kType_German_Dictionary: return Make<DEU_dictionary_International>();
    case kType_Greek: return Make<ELL_International>();
    case kType_Hungarian: return Make<HUN_International>();
    case kType_Icelandic: return Make<ISL_International>();
    case kType_Italian: return Make<ITA_International>();
    case kType_Japanese: return Make<JPN_International>();
    case kType_Norwegian: return Make<NOR_International>();
    case kType_Polish: return Make<POL_International>();
    case kType_Portuguese: return Make<POR_International>();
    case kType_Romanian: return Make<RON_International>();
    case kType_Russian: return Make<RUS_International>();
    case kType_Slovak: return Make<SLK_International>();
    case kType_Slovenian: return Make<SLV_International>();
    case kType_Spanish: return Make<SPA_International>();
    case kType_Spanish_Traditional: return Make<SPA_traditional_International>();
    case kType_Swedish: return Make<SWE_International>();
    case kType_Swedish_Custom: return Make<SWE_qbi_International>();
    case kType_Turkish: return Make<TUR_International>();
    case kType_Ukrainian: return Make<UKR_International>();
    case kType_Chinese: return Make<CHI_International>();
    case kType_Chinese_Stroke: return Make<CHI_stroke_International>();
    case kType_Hebrew: return Make<HE_International>();
    case kType_Hindi: return Make<HI_International>();
    case kType_Arabic: return Make<AR_International>();
    case kType_Estonian: return Make<ET_International>();
    case kType_Lithuanian: return Make<LT_International>();
    case kType_Latvian: return Make<LV_International>();
    case kType_Serbian: return Make<SR_International>();
    case kType_Persian: return Make<FA_International>();
    case kType_Bulgarian: return Make<BG_International>();
    case kType_Vietnamese: return Make<VI_International>();
    case kType_Thai: return Make<TH_International>();
    case kType_Greek_Mixed: return Make<ELL_International_Mixed>();
    case kType_Bengali: return Make<BEN_International>();
    case kType_Telugu: return Make<TEL_International>();
    case kType_Marathi: return Make<MAR_International>();
    case kType_Tamil: return Make<TAM_International>();
    case kType_Gujarati: return Make<GUJ_International>();
    case kType_Kannada: return Make<KAN_International>();
    case kType_Malayalam: return Make<MAL_International>();
    case kType_Panjabi: return Make<PAN_International>();
    case kType_Korean: return Make<KOR_International>();
    default: return Make<UnicodeStandard_International>();
    }
}

const char16_t* Locale::GetNonLocalizedLanguage(int type)
{
    if (type < 0 || type > kLastNamedType || kTypeNames[type].language == nullptr)
        return u"Unknown";
    return kTypeNames[type].language;
}

Locale::Type Locale::GetTypeFromNonLocalizedName(const char16_t* name)
{
    if (name == nullptr)
        return kType_None;
    if (Unicode::StringCaseCompare(name, kBrazilianPortuguese) == 0)
        return kType_Portuguese;
    for (int type = 0; type <= kLastNamedType; ++type) {
        if (kTypeNames[type].name != nullptr && Unicode::StringCaseCompare(name, kTypeNames[type].name) == 0)
            return static_cast<Type>(type);
    }
    return kType_None;
}

Locale::Type Locale::GetTypeFromNonLocalizedLanguage(const char16_t* language)
{
    if (language == nullptr)
        return kType_Unicode_Standard;
    if (Unicode::StringCaseCompare(language, kBrazilianPortuguese) == 0)
        return kType_Portuguese;
    for (int type = 0; type <= kLastNamedType; ++type) {
        // The variants share their plain language's string; the first type of each wins, and
        // the mixed Greek type is not a language.
        const char16_t* lang = kTypeNames[type].language;
        if (lang != nullptr && type != kType_Greek_Mixed && Unicode::StringCaseCompare(language, lang) == 0)
            return static_cast<Type>(type);
    }
    return kType_Unicode_Standard;
}

bool Locale::isCJKLocale(int type)
{
    return type == kType_Japanese || type == kType_Chinese || type == kType_Chinese_Stroke || type == kType_Korean;
}

// ---- International: the base values ----

International::~International() = default;

int International::GetDateOrder() const { return 0; }

International::DateElement International::GetDateElement(int i) const
{
    static constexpr DateElement kElements[4] = {kDateElement_Weekday, kDateElement_MonthNumber, kDateElement_Day,
                                                 kDateElement_Weekday};
    return kElements[WrapIndex(i + 1, 4)];
}

bool International::HourLeadingZero() const { return true; }
bool International::DayLeadingZero() const { return true; }
bool International::MonthLeadingZero() const { return true; }
bool International::ShowCentury() const { return true; }
bool International::AMPMFormat() const { return true; }
bool International::NumLeadingZero() const { return true; }
bool International::Metric() const { return false; }
char16_t International::GetGeneralSeparator() const { return u','; }
char16_t International::GetLeadingSmartQuote() const { return 0x201C; }
char16_t International::GetTrailingSmartQuote() const { return 0x201D; }
bool International::MustUseDateSeparator() const { return false; }
char16_t International::GetDateSeparator() const { return u'/'; }
char16_t International::GetTimeSeparator() const { return u':'; }
unistring International::GetAMString() const { return u" AM"; }
unistring International::GetPMString() const { return u" PM"; }
unistring International::Get24HrString() const { return unistring(); }
bool International::MustUseSeconds() const { return false; }

unistring International::GetDayName(int d) const
{
    static constexpr const char16_t* kNames[7] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday",
                                                  u"Thursday", u"Friday", u"Saturday"};
    return kNames[WrapIndex(d, 7)];
}

unistring International::GetAbbreviatedDayName(int d) const
{
    static constexpr const char16_t* kNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
    return kNames[WrapIndex(d, 7)];
}

int International::GetFirstDayOfWeek() const
{
    // A language whose week starts on Sunday names Sunday as English or Japanese do.
    const unistring first = GetDayName(1);
    if (first == Locale::FixedInternationals(Locale::kType_English)->GetDayName(1) ||
        first == Locale::FixedInternationals(Locale::kType_Japanese)->GetDayName(1))
        return 1;
    return 2;
}

unistring International::GetMonthName(int m) const
{
    static constexpr const char16_t* kNames[12] = {u"January", u"February", u"March",     u"April",
                                                   u"May",     u"June",     u"July",      u"August",
                                                   u"September", u"October", u"November", u"December"};
    return kNames[WrapIndex(m, 12)];
}

unistring International::GetAbbreviatedMonthName(int m) const
{
    static constexpr const char16_t* kNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                   u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
    return kNames[WrapIndex(m, 12)];
}

unistring International::GetQuarterName(int q) const
{
    static constexpr const char16_t* kNames[4] = {u"1st Quarter", u"2nd Quarter", u"3rd Quarter", u"4th Quarter"};
    return kNames[WrapIndex(q, 4)];
}

unistring International::GetAbbreviatedQuarterName(int q) const
{
    static constexpr const char16_t* kNames[4] = {u"Q1", u"Q2", u"Q3", u"Q4"};
    return kNames[WrapIndex(q, 4)];
}

unistring International::GetDateElementSeparator(int i) const
{
    static constexpr const char16_t* kSeparators[5] = {u"", u" ", u" ", u", ", u""};
    return kSeparators[WrapIndex(i + 1, 5)];
}

char16_t International::GetDecimalPoint() const { return u'.'; }
char16_t International::GetThousandsSeparator() const { return u','; }
unistring International::GetCurrencySymbol() const { return u"$"; }
bool International::IsCurrencyLeading() const { return true; }
char16_t International::GetRelaxedCharacter(char16_t c) const { return c; }

bool International::IsWordBreak(const char16_t* text, uint32_t count, uint32_t index) const
{
    return IsWordBreakAt(*this, text, count, index);
}

bool International::IsWordBegin(const char16_t* text, uint32_t count, uint32_t index) const
{
    return IsWordBeginAt(*this, text, count, index);
}

bool International::IsWordEnd(const char16_t* text, uint32_t count, uint32_t index) const
{
    return IsWordEndAt(*this, text, count, index);
}

void International::LevelCountAndReversal(bool find, int requestedLevels, int& levelMask, int& reversalMask) const
{
    const int levels = requestedLevels != 0 ? requestedLevels : (find ? 1 : 2);
    levelMask = levels >= 31 ? 0x7FFFFFFF : (1 << levels) - 1;
    reversalMask = 0;
}

// The rules of every language live with the collation code, chosen by the language's type.
KeyTailoring International::GetKeyTailoring() const
{
    return TailoringOfType(GetCountryCode());
}

bool International::TailorWeights(KeyBuilder& builder) const
{
    const KeyTailoring tailoring = GetKeyTailoring();
    return tailoring != nullptr && tailoring(builder);
}
bool International::IsNumericWordBreakException(char16_t c) const { return IsNumericWordBreakExceptionOf(*this, c); }
bool International::IsAlphabeticWordBreakException(char16_t c) const
{
    return IsAlphabeticWordBreakExceptionOf(GetCountryCode(), c);
}
bool International::CanProlong(char16_t /*c*/, char16_t& /*vowel*/, bool /*flag*/) const { return false; }
bool International::IsAMPMSuffix() const { return true; }

bool International::MakeKey(uint8_t* key, uint8_t& capacity, const char16_t* text, uint32_t count, bool find,
                            int requestedLevels) const
{
    return KeyBuilder::MakeKey(*this, key, capacity, text, count, find, requestedLevels);
}

int International::Compare(const unistring& a, const unistring& b) const { return CompareText(*this, a, b); }

bool International::MakeKey(uint8_t* key, uint8_t& capacity, const TextBuffer& text, uint32_t start,
                            uint32_t count, bool find, int requestedLevels) const
{
    return KeyBuilder::MakeKey(*this, key, capacity, text, start, count, find, requestedLevels);
}

bool International::FindNextWordBegin(const char16_t* text, uint32_t count, uint32_t start,
                                      uint32_t& position) const
{
    return Vireo::FindNextWordBegin(*this, text, count, start, position);
}

bool International::FindNextWordEnd(const char16_t* text, uint32_t count, uint32_t start, uint32_t& position) const
{
    return Vireo::FindNextWordEnd(*this, text, count, start, position);
}

bool International::FindPrevWordBegin(const char16_t* text, uint32_t count, uint32_t start,
                                      uint32_t& position) const
{
    return Vireo::FindPrevWordBegin(*this, text, count, start, position);
}

bool International::FindPrevWordEnd(const char16_t* text, uint32_t count, uint32_t start, uint32_t& position) const
{
    return Vireo::FindPrevWordEnd(*this, text, count, start, position);
}

bool International::Equivalent(const International& other) const
{
    if (this == &other)
        return true;
    return GetEquivalenceString() == other.GetEquivalenceString();
}

const unistring& International::GetEquivalenceString() const
{
    std::call_once(fEquivalenceOnce, [this] {
        unistring s;
        s.push_back(SpaceForNoBreak(GetThousandsSeparator()));
        s.push_back(SpaceForNoBreak(GetDecimalPoint()));
        s.push_back(SpaceForNoBreak(GetTimeSeparator()));
        const int order = GetDateOrder();
        s.push_back(static_cast<char16_t>(u'0' + (order >= 0 && order <= 9 ? order : 0)));
        s += GetAMString();
        s += GetPMString();
        s += Get24HrString();
        s.Lowercase(GetCountryCode());
        fEquivalence = std::move(s);
    });
    return fEquivalence;
}

} // namespace Vireo
