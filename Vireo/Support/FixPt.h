// FixPt: the system's number, a signed decimal fixed-point value held as base-10^9 digits,
// with a declared precision of 16 to 800 decimal places, hidden guard places (2 by default)
// and an integer part of any length. Besides numbers it holds the empty value and the error
// value ("?"). Integer digits 0 and 1 and fraction digits -1 to -3 live inline, so values of
// the default precision with up to 18 integer decimal digits never allocate.
// The elementary functions (Exp, Ln, Power, the financial and trigonometric functions) are
// defined in FixPtFunctions.cpp; the locale text members in the number text unit.
//
// Thread-safety: a plain value without locking; one instance belongs to one thread at a time.
// The static constants are built before main and only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Vireo {

class SwapOStream;
class SwapIStream;
class unistring;
class Locale;
class Text;
class TextIterator;

class FixPt
{
public:
    enum ParsingResults : int32_t {
        kEmptyText = 0,
        kValidNumber = 1,
        kPartialNumber = 2,
        kNoNumber = 3,
        kErrorValue = 4
    };

    static constexpr int kMinPrecision = 16;
    static constexpr int kMaxPrecision = 800;
    static constexpr int kDefaultPrecision = 16;
    static constexpr int kDefaultExtraPrecision = 2;
    static constexpr uint32_t kBase = 1000000000u;
    // Multiplication and division refuse operands with more integer digits than this.
    static constexpr int kMaxIntDigits = 89;
    // Codes of Divide, Div, Mod and the functions.
    static constexpr unsigned kOK = 0;
    static constexpr unsigned kOutOfRange = 14;
    static constexpr unsigned kDivideByZero = 15;

    static const uint32_t sPower10[10];
    static const FixPt kNaN;
    static const FixPt kZero;
    static const FixPt kOne;

    // An empty value of precision 16.
    FixPt() noexcept;
    // Zero with the precision clamped to 16..800.
    explicit FixPt(int precision);
    FixPt(const FixPt& other);
    FixPt(FixPt&& other) noexcept;
    ~FixPt();

    FixPt& operator=(const FixPt& other);
    FixPt& operator=(FixPt&& other) noexcept;
    FixPt& operator=(int v);
    FixPt& operator=(unsigned int v);
    FixPt& operator=(long v) { return *this = static_cast<long long>(v); }
    FixPt& operator=(unsigned long v) { return *this = static_cast<unsigned long long>(v); }
    FixPt& operator=(long long v);
    FixPt& operator=(unsigned long long v);
    // Through the "%.20g" text of the double, so 0.1 becomes 0.10000000000000000555.
    FixPt& operator=(double v);

    void Zero() noexcept;
    void Initialize(int precision);
    void SetValue(const unsigned* digits, int count, int startIndex);
    void Set(bool negative, const std::vector<unsigned char>& intDigits,
             const std::vector<unsigned char>& fractDigits);

    // Plain decimal text without locale: an optional sign, digits, "." and an exponent ("e-5").
    // The result is the status, as for locale text.
    ParsingResults SetPlain(const char* text, size_t length);
    ParsingResults SetPlain(const std::string& text) { return SetPlain(text.data(), text.size()); }
    // All P + X places, "-" for negative values; "?" for the error value, "" when empty.
    std::string GetPlainText() const;

    // Locale text (the number text unit).
    ParsingResults Set(const char16_t* text, unsigned length, const Locale& locale);
    ParsingResults Set(const char* text, unsigned length, const Locale& locale);
    ParsingResults Set(const unistring& text, const Locale& locale);
    ParsingResults Set(const Text& text, const Locale& locale);
    ParsingResults Set(const TextIterator& iterator);
    void GetText(unistring& out, const Locale& locale) const;
    void GetText(Text& out, const Locale& locale) const;
    void GetFormattedText(unsigned short options, int places, const Locale& locale, unistring& out) const;
    static void Translate(unistring& text, const Locale& from, const Locale& to);
    static void Translate(Text& text, const Locale& from, const Locale& to);

    uint32_t GetDigit(int index) const noexcept;
    void SetDigit(int index, unsigned value);
    void Expand(int index);
    unsigned GetDecimalDigit(int position) const noexcept;

    // Precision: P is totalPlaces - extraPrecision.
    int GetPrecision() const noexcept { return totalPlaces - extraPrecision; }
    int GetExtraPrecision() const noexcept { return extraPrecision; }
    int GetTotalPlaces() const noexcept { return totalPlaces; }
    int GetIntUsed() const noexcept { return intUsed; }
    int GetFractUsed() const noexcept { return fractUsed; }
    int GetIntCapacity() const noexcept { return intCapacity; }
    int GetFractCapacity() const noexcept { return fractCapacity; }
    void SetPrecision(int p);
    void SetPrecision(const FixPt& other);
    void SetMaxPrecision(const FixPt& a, const FixPt& b);
    void SetExtraPrecision(int x);
    void SetFractUsed(short n);
    int RemoveExtraPrecision();
    void SetPrecisionExact(int n);

    ParsingResults GetStatus() const noexcept { return static_cast<ParsingResults>(status); }
    void SetStatus(ParsingResults s) noexcept { status = s; }
    bool IsError() const noexcept { return status == kErrorValue; }
    bool IsEmpty() const noexcept { return isEmpty != 0; }
    bool IsNegative() const noexcept { return isNegative != 0; }
    void SetEmpty();
    void SetError();
    // Flips the sign of a non-zero number.
    void Negate() noexcept;

    bool IsZero() const noexcept;
    bool IsWholeNumber() const noexcept;
    int Sign() const noexcept;
    bool operator==(const FixPt& b) const noexcept;
    bool operator!=(const FixPt& b) const noexcept { return !(*this == b); }
    bool operator<(const FixPt& b) const noexcept;
    bool operator==(int v) const;
    bool operator<(int v) const;

    void Add(const FixPt& b, FixPt& result) const;
    FixPt& operator+=(const FixPt& b);
    void Subtract(const FixPt& b, FixPt& result) const;
    FixPt& operator-=(const FixPt& b);
    void Multiply(const FixPt& b, FixPt& result) const;
    FixPt& operator*=(const FixPt& b);
    unsigned Divide(const FixPt& b, FixPt& result) const;
    FixPt& operator/=(const FixPt& b);
    unsigned Div(const FixPt& b, FixPt& result) const;
    unsigned Mod(const FixPt& b, FixPt& result) const;
    FixPt& operator%=(const FixPt& b);

    FixPt& operator+=(int a);
    FixPt& operator-=(int a);
    void Add(unsigned a);
    void Sub(unsigned a);
    void Multiply(unsigned m, FixPt& result) const;
    unsigned Divide(unsigned d, FixPt& result) const;
    void DivideTo(unsigned divisor, int topIndex, FixPt& result) const;

    void Mult10(int n);
    void Div10(int n);
    void Carry(int index, unsigned amount);
    void Borrow(int index, unsigned amount);
    // |this| + |b| and ||this| - |b||, signs ignored; P and X rise to the larger of the two.
    void AddMagnitude(const FixPt& b);
    void SubMagnitude(const FixPt& b);

    void Round(int places);
    void Truncate(int places);
    void Floor(bool removeExtra);
    void Ceiling(bool removeExtra);
    void Split(FixPt& fraction);
    void Norm() noexcept;
    void Trim() noexcept;

    double AsFloat() const noexcept;
    double AsCoord() const noexcept { return AsFloat(); }
    long long AsLongLong() const noexcept;
    int DecimalDigitsLeftOfDecPt() const noexcept;
    int DecimalDigitsRightOfDecPt() const noexcept;
    int FirstDecimalDigitRightOfDecPt() const noexcept;
    bool ShouldUseScientific() const noexcept;
    void ConvertToScientific(int& exponent);

    void WriteAsPolish(SwapOStream& out) const;
    void ReadAsPolish(SwapIStream& in);
    static void SkipAsPolish(SwapIStream& in);

    // Elementary functions (FixPtFunctions.cpp). Codes as for Divide.
    unsigned Exp(FixPt& result) const;
    unsigned Ln(FixPt& result) const;
    unsigned Log(FixPt& result) const;
    unsigned Lg(FixPt& result) const;
    unsigned Power(const FixPt& y, FixPt& result) const;
    unsigned FallFact(const FixPt& k, FixPt& result) const;
    unsigned FmCompound(const FixPt& n, FixPt& result) const;
    unsigned FmAnnuity(const FixPt& n, FixPt& result) const;
    unsigned Fv(const FixPt& rate, const FixPt& periods, FixPt& result) const;
    unsigned Pmt(const FixPt& rate, const FixPt& periods, FixPt& result) const;
    unsigned Pv(const FixPt& rate, const FixPt& periods, FixPt& result) const;
    static void Pi(FixPt& result);
    double Mod2Pi() const;
    double Sin() const;
    double Cos() const;
    double Tan() const;
    double ATan() const;
    double ACos() const;
    double ASin() const;
    double ATan2(const FixPt& x) const;

    // Working places beyond the 800-place limit for the functions' intermediate values;
    // P + X becomes totalPlaces exactly (X kept when it fits).
    void SetWorkingPlaces(int precision, int extra);

private:
    friend class ExpComputer;

    // The static constants are built by the compiler, so other units' start-up code may use
    // them whatever the order of initialisation.
    struct ConstantTag
    {
    };
    constexpr FixPt(ConstantTag, uint32_t units, ParsingResults s) noexcept
        : totalPlaces(kDefaultPrecision + kDefaultExtraPrecision), extraPrecision(kDefaultExtraPrecision),
          fractCapacity(3), fractUsed(2), intCapacity(2), intUsed(1),
          isNegative(0), inlineDigits{units, 0, 0, 0, 0}, isEmpty(0), status(s)
    {
    }

    uint32_t& At(int index) noexcept
    {
        if (index >= 0) return index < 2 ? inlineDigits[index] : intDigits[index - 2];
        return index >= -3 ? inlineDigits[1 - index] : fractDigits[-index - 4];
    }
    uint32_t At(int index) const noexcept { return const_cast<FixPt*>(this)->At(index); }
    void EnsureIntCapacity(int n);
    void EnsureFractCapacity(int n);
    void ResizeFract(int n);
    void SetPlaces(int precision, int extra);
    void ZeroDigits() noexcept;
    bool MagnitudeIsZero() const noexcept;
    bool FractionIsZero() const noexcept;
    void CopyFrom(const FixPt& other);
    void AddSigned(const FixPt& b, bool keepStatus);
    void RoundAt(int places, bool addHalf);
    void StoreMagnitude(const uint32_t* digits, size_t count, int lowIndex);
    // Digits lo to hi - 1, lowest first; digits outside the ones in use read as 0. WriteDigits
    // needs the room (fraction and integer capacity) for every index it writes.
    void ReadDigits(int lo, int hi, uint32_t* out) const noexcept;
    void WriteDigits(int lo, int hi, const uint32_t* in) noexcept;
    // a + b or a - b when both have the same places; false (nothing done) otherwise.
    static bool AddSamePlaces(const FixPt& a, const FixPt& b, bool subtract, FixPt& result);
    void MultiplyExact(const FixPt& b, FixPt& result) const;
    void Product(const FixPt& b, FixPt& result, bool exact) const;
    // Product for operands whose digits in use are all inline (up to 27 places); false (result
    // untouched) otherwise.
    bool InlineProduct(const FixPt& b, FixPt& result) const;
    static int CompareMagnitude(const FixPt& a, const FixPt& b) noexcept;
    void RoundedQuotient(const FixPt& b, FixPt& result) const;
    static unsigned DivideMagnitudes(const FixPt& a, const FixPt& b, int fractDigitsWanted, FixPt& out);

    int16_t totalPlaces;
    int16_t extraPrecision;
    uint16_t fractCapacity;
    int16_t fractUsed;
    uint16_t intCapacity;
    int16_t intUsed;
    uint8_t isNegative;
    uint32_t inlineDigits[5];
    uint32_t* intDigits = nullptr;
    uint32_t* fractDigits = nullptr;
    uint8_t isEmpty;
    int32_t status;
};

} // namespace Vireo
