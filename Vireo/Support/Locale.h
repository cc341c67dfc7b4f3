// Locale: the language and collation that text, numbers and dates follow, as a small value that
// shares one International object: a fixed object per language, a frozen snapshot of the system's
// settings (the system locale) or saved formats read from a database file. International is the
// abstract source of every format value (separators, date order, names, AM/PM strings, currency)
// and of the collation hooks that sort keys use. A locale's stored form is kept in every database
// file and sent in remote calls; its digest decides equality.
//
// Thread-safety: Locale values may be used on any thread; one Locale object must not be assigned
// while another thread reads it. The cached system locale and its digest are guarded by s_Mutex.
// International objects are immutable after creation except for the equivalence-string cache,
// whose first fill is guarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/KeyBuilder.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/Unicode.h"

namespace Vireo {

class International;
class KeyBuilder;
class TextBuffer;
class SwapIStream;
class SwapOStream;

class Locale
{
public:
    // Also what International::GetCountryCode returns, what index definitions store as their
    // language and what case folding takes to pick language rules.
    enum Type : int32_t {
        kType_None = 0,
        kType_System = 1,
        kType_Unicode_Raw = 2,
        kType_Unicode_Standard = 3,
        kType_Catalog = 4,
        kType_Catalan = 16,
        kType_Croatian = 17,
        kType_Czech = 18,
        kType_Danish = 19,
        kType_Dutch = 20,
        kType_English = 21,
        kType_Finnish = 22,
        kType_Finnish_Custom = 23,
        kType_French = 24,
        kType_German = 25,
        kType_German_Dictionary = 26,
        kType_Greek = 27,
        kType_Hungarian = 28,
        kType_Icelandic = 29,
        kType_Italian = 30,
        kType_Japanese = 31,
        kType_Norwegian = 32,
        kType_Polish = 33,
        kType_Portuguese = 34,
        kType_Romanian = 35,
        kType_Russian = 36,
        kType_Slovak = 37,
        kType_Slovenian = 38,
        kType_Spanish = 39,
        kType_Spanish_Traditional = 40,
        kType_Swedish = 41,
        kType_Swedish_Custom = 42,
        kType_Turkish = 43,
        kType_Ukrainian = 44,
        kType_Chinese = 45,
        kType_Chinese_Stroke = 46,
        kType_Hebrew = 47,
        kType_Hindi = 48,
        kType_Arabic = 49,
        kType_Estonian = 50,
        kType_Lithuanian = 51,
        kType_Latvian = 52,
        kType_Serbian = 53,
        kType_Persian = 54,
        kType_Bulgarian = 55,
        kType_Vietnamese = 56,
        kType_Thai = 57,
        kType_Greek_Mixed = 58,
        kType_Bengali = 59,
        kType_Telugu = 60,
        kType_Marathi = 61,
        kType_Tamil = 62,
        kType_Gujarati = 63,
        kType_Kannada = 64,
        kType_Malayalam = 65,
        kType_Panjabi = 67,
        kType_Korean = 76
    };

    // What a Locale holds; read and written atomically.
    enum State : int32_t { kState_Unset = 0, kState_Fixed = 1, kState_System = 2, kState_Saved = 3 };

    // Deletes an International with the last share only when its disposable flag is set, so that
    // fixed objects and the system object live until the process ends.
    struct shared_ptr_deleter {
        void operator()(const International* object) const;
    };
    using InternationalPtr = std::shared_ptr<const International>;

    // Type 1 makes the system locale; any other type shares the fixed object of the type.
    explicit Locale(Type type);
    // Reads a stored locale, sharing the system locale when the stored form equals it.
    explicit Locale(SwapIStream& stream);
    Locale(const Locale& other);
    Locale& operator=(const Locale& other);
    ~Locale();

    const International& GetInternational() const { return *fInternational; }
    State GetState() const noexcept { return static_cast<State>(fState.load(std::memory_order_acquire)); }

    bool operator==(const Locale& other) const;
    bool operator!=(const Locale& other) const { return !(*this == other); }
    // True when both read and write numbers, times and dates alike, whatever their collation.
    bool Equivalent(const Locale& other) const;
    // A strict order consistent with ==, for ordered containers.
    bool operator<(const Locale& other) const;

    // Replaces this locale with the one stored in the stream. A stored form that ends early still
    // gives a usable locale; the stream's own state tells the caller that it ran short.
    void Read(SwapIStream& stream);
    void Write(SwapOStream& stream) const;
    // The MD5 digest of the stored form.
    void GetCRC(CRC& crc) const;
    // The digest of every byte of the stream; the read position is kept.
    static void StreamCRC(SwapIStream& stream, CRC& crc);

    void SetLocaleToSystem();
    // The next system locale is built afresh from the current system settings.
    static void ClearCachedSystemLocale();

    // The fixed object of a type; created once on first use, never destroyed.
    static InternationalPtr FixedInternationals(int type);
    static const char16_t* GetNonLocalizedLanguage(int type);
    // Case-insensitive lookups; 0 (name) or 3 (language) when nothing matches.
    static Type GetTypeFromNonLocalizedName(const char16_t* name);
    static Type GetTypeFromNonLocalizedLanguage(const char16_t* language);
    static bool isCJKLocale(int type);

    // Bit 0 is the least significant bit.
    static bool GetBooleanBit(uint32_t word, int bit) noexcept { return ((word >> bit) & 1u) != 0; }
    static void SetBooleanBit(uint32_t& word, int bit, bool value) noexcept
    {
        if (value)
            word |= (1u << bit);
        else
            word &= ~(1u << bit);
    }

private:
    struct UnsetTag {};
    // The cached system locale before it is first built: state 0, no object.
    constexpr explicit Locale(UnsetTag) noexcept {}

    void Assign(const Locale& other);
    // Shares the system snapshot, building it first when it is unbuilt. Requires s_Mutex held.
    static void BuildSystemLocked();

    std::atomic<int32_t> fState{kState_Unset};
    InternationalPtr fInternational;

    static Locale s_System;
    static CRC s_SystemCRC;
    static Mutex s_Mutex;
};

// The rules behind a Locale: its format values and the collation hooks that sort keys and word
// searches call. Subclasses override what differs from the base values.
class International
{
public:
    // Codes of the elements of a long date.
    enum DateElement : int32_t {
        kDateElement_None = 0,
        kDateElement_Day = 1,
        kDateElement_AbbrevWeekday = 2,
        kDateElement_Weekday = 3,
        kDateElement_MonthNumber = 4,
        kDateElement_AbbrevMonth = 5,
        kDateElement_Month = 6,
        kDateElement_ShortYear = 7,
        kDateElement_Year = 8,
        kDateElement_Era = 13
    };

    International(const International&) = delete;
    International& operator=(const International&) = delete;
    virtual ~International();

    virtual Locale::Type GetCountryCode() const = 0;
    // 0 month-day-year, 1 day-month-year, 2 year-month-day, 3 month-year-day, 4 day-year-month,
    // 5 year-day-month.
    virtual int GetDateOrder() const;
    // Element i (modulo 4) of the long date.
    virtual DateElement GetDateElement(int i) const;
    virtual bool HourLeadingZero() const;
    virtual bool DayLeadingZero() const;
    virtual bool MonthLeadingZero() const;
    virtual bool ShowCentury() const;
    // True: 12-hour clock with the AM and PM strings; false: 24-hour clock and Get24HrString.
    virtual bool AMPMFormat() const;
    virtual bool NumLeadingZero() const;
    virtual bool Metric() const;
    virtual char16_t GetGeneralSeparator() const;
    virtual char16_t GetLeadingSmartQuote() const;
    virtual char16_t GetTrailingSmartQuote() const;
    virtual bool MustUseDateSeparator() const;
    virtual char16_t GetDateSeparator() const;
    virtual char16_t GetTimeSeparator() const;
    virtual unistring GetAMString() const;
    virtual unistring GetPMString() const;
    virtual unistring Get24HrString() const;
    virtual bool MustUseSeconds() const;
    // Days 1 (Sunday) to 7, months 1-12, quarters 1-4; larger numbers wrap.
    virtual unistring GetDayName(int d) const;
    virtual unistring GetAbbreviatedDayName(int d) const;
    // 1 Sunday, 2 Monday, 7 Saturday.
    virtual int GetFirstDayOfWeek() const;
    virtual unistring GetMonthName(int m) const;
    virtual unistring GetAbbreviatedMonthName(int m) const;
    virtual unistring GetQuarterName(int q) const;
    virtual unistring GetAbbreviatedQuarterName(int q) const;
    // i modulo 5: the text before element 0 (0), between elements i-1 and i (1-3), after the
    // last (4).
    virtual unistring GetDateElementSeparator(int i) const;
    virtual char16_t GetDecimalPoint() const;
    // 0 means no separator.
    virtual char16_t GetThousandsSeparator() const;
    virtual unistring GetCurrencySymbol() const;
    // True: the symbol precedes the amount.
    virtual bool IsCurrencyLeading() const;

    // Collation hooks; the language tailorings override them.
    virtual char16_t GetRelaxedCharacter(char16_t c) const;
    virtual bool IsWordBreak(const char16_t* text, uint32_t count, uint32_t index) const;
    virtual bool IsWordBegin(const char16_t* text, uint32_t count, uint32_t index) const;
    virtual bool IsWordEnd(const char16_t* text, uint32_t count, uint32_t index) const;
    // Level mask and reversal mask of a key with the requested level count (0: the default).
    virtual void LevelCountAndReversal(bool find, int requestedLevels, int& levelMask, int& reversalMask) const;
    // The language's rules for each position of a key (null when it has none); the builder
    // asks once per key.
    virtual KeyTailoring GetKeyTailoring() const;
    // True when the language added the collation elements of the builder's position itself.
    bool TailorWeights(KeyBuilder& builder) const;
    virtual bool IsNumericWordBreakException(char16_t c) const;
    virtual bool IsAlphabeticWordBreakException(char16_t c) const;
    virtual bool CanProlong(char16_t c, char16_t& vowel, bool flag) const;

    // True: the AM/PM string follows the time; false: it precedes it.
    virtual bool IsAMPMSuffix() const;

    // The sort key of the text in this language: capacity holds the room on entry (1-255) and
    // the key length on return; the result is whether the whole key fitted.
    bool MakeKey(uint8_t* key, uint8_t& capacity, const char16_t* text, uint32_t count, bool find,
                 int requestedLevels) const;
    bool MakeKey(uint8_t* key, uint8_t& capacity, const TextBuffer& text, uint32_t start, uint32_t count,
                 bool find, int requestedLevels) const;
    // The collation order of two texts (negative, 0, positive), as their three-level sort keys
    // order them.
    int Compare(const unistring& a, const unistring& b) const;
    // Word search from start; each answers whether a position was found.
    bool FindNextWordBegin(const char16_t* text, uint32_t count, uint32_t start, uint32_t& position) const;
    bool FindNextWordEnd(const char16_t* text, uint32_t count, uint32_t start, uint32_t& position) const;
    bool FindPrevWordBegin(const char16_t* text, uint32_t count, uint32_t start, uint32_t& position) const;
    bool FindPrevWordEnd(const char16_t* text, uint32_t count, uint32_t start, uint32_t& position) const;

    // True for the same object, otherwise when the equivalence strings are equal unit for unit.
    bool Equivalent(const International& other) const;
    // Separators, date order and AM/PM/24-hour strings, folded to lower case; computed once.
    const unistring& GetEquivalenceString() const;

    bool IsDisposable() const noexcept { return fDisposable; }

protected:
    explicit International(bool disposable = false) noexcept : fDisposable(disposable) {}

    // Index 0-based of a 1-based number that wraps at count; numbers below 1 wrap too, so that
    // no caller can read outside a table.
    static int WrapIndex(int number, int count) noexcept
    {
        int i = (number - 1) % count;
        return i < 0 ? i + count : i;
    }

private:
    mutable unistring fEquivalence;
    mutable std::once_flag fEquivalenceOnce;
    bool fDisposable;
};

} // namespace Vireo
