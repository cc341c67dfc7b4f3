// unistring: the system's string of UTF-16 code units, with its conversions to and from 8-bit
// encodings, CoreFoundation strings and URL text, exact and case-insensitive comparison, searching,
// replacing, trimming and case change; unistringSecure, the same string that wipes its storage;
// the shared constant strings; and the whole-string utilities of the Unicode namespace.
//
// Thread-safety: a unistring is a plain value; it must not be written while another thread uses it.
// The constant strings are built during static initialisation and are read-only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Vireo/Support/UnicodeTypes.h"

// Identical to the declaration of the CoreFoundation stand-in; only the pointer is named here.
typedef const struct __CFString* CFStringRef;

namespace Vireo {

class Error;

class unistring : public std::u16string
{
public:
    using Base = std::u16string;
    using Base::Base;
    using Base::operator=;

    unistring() noexcept = default;
    unistring(const unistring&) = default;
    unistring(unistring&&) noexcept = default;
    unistring(const Base& other) : Base(other) {}
    unistring(Base&& other) noexcept : Base(std::move(other)) {}

    // Each element contributes its low 16 bits; callers pass text of the Basic Multilingual Plane.
    unistring(const wchar_t* text);
    unistring(const wchar_t* text, size_t count);
    // A failed conversion leaves the string empty.
    unistring(const char* text, Unicode::Encoding encoding);
    unistring(const std::string& text, Unicode::Encoding encoding);
    explicit unistring(CFStringRef text);

    ~unistring() = default;

    unistring& operator=(const unistring& other) = default;
    // The target's own storage is released before the source's storage is taken over.
    unistring& operator=(unistring&& other) noexcept;
    unistring& operator=(Base&& other) noexcept;
    unistring& operator=(const Base& other)
    {
        Base::operator=(other);
        return *this;
    }
    unistring& operator=(const char16_t* text)
    {
        Base::operator=(text);
        return *this;
    }

    // Conversions to 8-bit text. *size is the capacity on entry and the bytes written on return;
    // a string that does not fit is shortened from its end until it does.
    bool ConvertToNonUnichars(char* out, unsigned* size, Unicode::Encoding encoding) const;
    bool ConvertToCString(char* buf, unsigned bufSize,
                          Unicode::Encoding encoding = Unicode::kEncoding_UTF8) const;
    bool ConvertToStdString(std::string& out, Unicode::Encoding encoding = Unicode::kEncoding_UTF8) const;

    // Conversions from 8-bit text; each replaces the content and leaves it empty on failure.
    bool ConvertFromNonUnichars(const char* bytes, unsigned count, Unicode::Encoding encoding);
    bool ConvertFromCString(const char* text, Unicode::Encoding encoding = Unicode::kEncoding_UTF8);
    bool ConvertFromStdString(const std::string& text, Unicode::Encoding encoding = Unicode::kEncoding_UTF8);

    // A new CoreFoundation string the caller releases.
    CFStringRef ConvertToCFString() const;
    // Copies the text in Normalization Form C; a null reference empties the string.
    bool ConvertFromCFString(CFStringRef text);

    bool ConvertToUTF8URL(std::string& out) const;
    bool ConvertFromUTF8URL(const char* text);
    bool ConvertFromUTF8URL(const std::string& text);

    // Case-insensitive forms compare simple lower-case mappings unit by unit; localeType 43
    // (Turkish) maps I to dotless i and i to capital I with dot.
    bool CaseInsensitiveEqual(const unistring& other) const;
    bool CaseInsensitiveEqual(const unistring& other, size_t index, size_t count) const;
    int CaseInsensitiveCompare(const unistring& other, int localeType = 0) const;
    int CaseInsensitiveCompare(const char16_t* other, int localeType = 0) const;
    bool BeginsWith(const unistring& prefix) const;
    bool EndsWith(const unistring& suffix) const;
    bool CaseInsensitiveBeginsWith(const unistring& prefix, int localeType = 0) const;
    bool CaseInsensitiveEndsWith(const unistring& suffix, int localeType = 0) const;

    // Overlapping occurrences all count.
    unsigned PatternCount(const unistring& pattern) const;
    // Position of the last case-insensitive occurrence, or 0xFFFFFFFF.
    uint32_t FindLastPattern(const unistring& pattern, int localeType = 0) const;
    unsigned ReplaceAll(const unistring& find, const unistring& with);
    unsigned ReplaceAllOfChars(const unistring& chars, const unistring& with);
    // with == 0 asks for CR LF; with == 0xFFFF changes nothing.
    unsigned ReplaceAllNewLines(char16_t with);
    void ReduceCRLFtoCR();
    void Tokenize(std::vector<unistring>& out, const unistring& delimiters) const;

    // Tag lists hold each tag as "#", the tag and one space.
    bool AsTagList_HasTag(const unistring& tag) const;
    bool AsTagList_AddTag(const unistring& tag);
    bool AsTagList_RemoveTag(const unistring& tag);

    unistring& RemoveTrailingSpaces();
    unistring& Uppercase(int localeType = 0);
    unistring& Lowercase(int localeType = 0);
    unistring& AppendAscii(const char* text);

    // Zeroes the whole allocated capacity and empties the string, keeping its storage.
    void SecureClear() noexcept;

    // The leading number of the text as an integer, its fraction dropped; 0 when there is none.
    long long StringToNum() const;

    // The decimal text of an integer: Is32 tells whether T is 32 bits wide, IsSigned whether it
    // is signed. Returns out.
    template <typename T, bool Is32 = (sizeof(T) == 4), bool IsSigned = std::is_signed_v<T>> struct Internal
    {
        static unistring& NumToString(unistring& out, T value)
        {
            static_assert(std::is_integral_v<T>, "NumToString takes a machine integer");
            if constexpr (IsSigned) {
                const long long v = static_cast<long long>(value);
                const unsigned long long magnitude =
                    v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
                return unistring::WriteDecimal(out, magnitude, v < 0);
            } else {
                return unistring::WriteDecimal(out, static_cast<unsigned long long>(value), false);
            }
        }
    };
    template <typename T> static unistring& NumToString(unistring& out, T value)
    {
        return Internal<T>::NumToString(out, value);
    }

    // Whether the text is a (possibly negative) integer written in base 2-16.
    bool IsAnInteger(unsigned base = 10) const;
    // The number at the end of the text, read backwards down to `from`. Meeting a unit that is not
    // a number character returns 0 and moves `from` just after it (where the digits start); a
    // second call from there returns their value.
    int ExtractTrailingNumber(int& from) const;

    // Set up the table of platform encodings; run once at support start-up.
    static void SetupEncodingTable();

private:
    static unistring& WriteDecimal(unistring& out, unsigned long long magnitude, bool negative);
};

// The string for passwords and keys: wiped before its storage is reused by an assignment or released.
class unistringSecure : public unistring
{
public:
    using unistring::unistring;

    unistringSecure() noexcept = default;
    unistringSecure(const unistringSecure& other) = default;
    unistringSecure(unistringSecure&& other) noexcept = default;
    unistringSecure(const unistring& other) : unistring(other) {}
    unistringSecure(unistring&& other) noexcept : unistring(std::move(other)) {}
    ~unistringSecure() { SecureClear(); }

    unistringSecure& operator=(const unistringSecure& other);
    unistringSecure& operator=(unistringSecure&& other) noexcept;
    unistringSecure& operator=(const unistring& other);
    unistringSecure& operator=(unistring&& other) noexcept;
    unistringSecure& operator=(const char16_t* text);
};

// Concatenation keeps the type, so that a sum can call the members above.
inline unistring operator+(const unistring& a, const unistring& b)
{
    unistring r;
    r.reserve(a.size() + b.size());
    r.append(a).append(b);
    return r;
}
inline unistring operator+(unistring&& a, const unistring& b)
{
    a.append(b);
    return std::move(a);
}
inline unistring operator+(const unistring& a, const char16_t* b)
{
    unistring r(a);
    r.append(b);
    return r;
}
inline unistring operator+(unistring&& a, const char16_t* b)
{
    a.append(b);
    return std::move(a);
}
inline unistring operator+(const char16_t* a, const unistring& b)
{
    unistring r(a);
    r.append(b);
    return r;
}
inline unistring operator+(const unistring& a, char16_t b)
{
    unistring r(a);
    r.push_back(b);
    return r;
}
inline unistring operator+(unistring&& a, char16_t b)
{
    a.push_back(b);
    return std::move(a);
}

std::ostream& operator<<(std::ostream& out, const unistring& text);
std::ostream& operator<<(std::ostream& out, const char16_t* text);

// The digits of the integer tests, in base order.
extern const char16_t Digits[17];

extern const unistring UniStrWhiteSpaces;
extern const std::string StdStrWhiteSpaces;
extern const unistring kQBXML_amp, kQBXML_lt, kQBXML_gt, kQBXML_quot, kQBXML_apos;
extern const unistring kQBXML_tab, kQBXML_lf, kQBXML_cr;
extern const unistring kQBXML_Question;

namespace Unicode {

extern const unistring kEmptyString, kTrueString, kFalseString;
extern const std::string kEmptyStdString, kTrueStdString, kFalseStdString;
extern const unistring kGUIDTagPrefix, kSecondaryGUIDTagPrefix;
extern const unistring kPrimaryTag, kPossibleSecondaryTag;
extern const unistring kDefaultObjectTag, kAutoCreatedObjectTag;

// The private-use unit that opens a ParamText placeholder; U+007F is accepted in its place.
constexpr char16_t kParamTextMarker = 0xE005;
// The four placeholders, each the marker and a digit "0"-"3", zero-terminated.
extern const char16_t kParamTextTags[4][3];

int StringCompare(const char16_t* a, const char16_t* b);
int StringCompare(const char16_t* a, const char16_t* b, unsigned count);
int StringCaseCompare(const char16_t* a, const char16_t* b);
int StringCaseCompare(const char16_t* a, const char16_t* b, unsigned count);
unsigned StringLength(const char16_t* text);

bool ParamText(unistring& text, unistring p0 = unistring(), unistring p1 = unistring(),
               unistring p2 = unistring(), unistring p3 = unistring());

// Leading and trailing spaces here are U+0020, U+00A0 and U+3000.
void StripLeadingSpaces(unistring& text);
void StripTrailingSpaces(unistring& text);
bool IsLeadingTrailingSpace(const unistring& text, bool atEnd);

unsigned ReplaceAllNewLines(unistring& text, char16_t with);

// 0-9 for ASCII and full-width digits, -1 otherwise.
int GetNumericValue(char16_t c);
// Error 0 when every unit is an ASCII letter or digit, else error 19.
Error ASCIIAlphaNumeric(const unistring& text);

} // namespace Unicode
} // namespace Vireo

template <> struct std::hash<Vireo::unistring>
{
    size_t operator()(const Vireo::unistring& s) const noexcept
    {
        return std::hash<std::u16string_view>()(s);
    }
};
