// unistring and the whole-string utilities of the Unicode namespace.
#include "Vireo/Support/Unicode.h"
#include "Vireo/Support/FixPt.h"
#include "Vireo/Support/Locale.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "Platform/CoreFoundation/CFString.h"
#include "Vireo/Support/Encodings.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/UnicodeChar.h"

namespace Vireo {

// ---------------------------------------------------------------------------------------------
// Shared constant strings. They are built before the ordinary static objects of the library so
// that any of those may use them.

#define VIREO_EARLY __attribute__((init_priority(110)))

const char16_t Digits[17] = u"0123456789abcdef";

VIREO_EARLY const unistring UniStrWhiteSpaces(u" \t");
VIREO_EARLY const std::string StdStrWhiteSpaces(" \t");
VIREO_EARLY const unistring kQBXML_amp(u"&amp;");
VIREO_EARLY const unistring kQBXML_lt(u"&lt;");
VIREO_EARLY const unistring kQBXML_gt(u"&gt;");
VIREO_EARLY const unistring kQBXML_quot(u"&quot;");
VIREO_EARLY const unistring kQBXML_apos(u"&apos;");
VIREO_EARLY const unistring kQBXML_tab(u"&#09;");
VIREO_EARLY const unistring kQBXML_lf(u"&#10;");
VIREO_EARLY const unistring kQBXML_cr(u"&#13;");
VIREO_EARLY const unistring kQBXML_Question(u"?");

namespace Unicode {
VIREO_EARLY const unistring kEmptyString;
VIREO_EARLY const unistring kTrueString(u"true");
VIREO_EARLY const unistring kFalseString(u"false");
VIREO_EARLY const std::string kEmptyStdString;
VIREO_EARLY const std::string kTrueStdString("true");
VIREO_EARLY const std::string kFalseStdString("false");
VIREO_EARLY const unistring kGUIDTagPrefix(u"^QBI%");
VIREO_EARLY const unistring kSecondaryGUIDTagPrefix(u"^QBI_%_");
VIREO_EARLY const unistring kPrimaryTag(u"^QBI*");
VIREO_EARLY const unistring kPossibleSecondaryTag(u"^QBI_");
VIREO_EARLY const unistring kDefaultObjectTag(u"_QBI_0");
VIREO_EARLY const unistring kAutoCreatedObjectTag(u"_QBI_1");

const char16_t kParamTextTags[4][3] = {{kParamTextMarker, u'0', 0},
                                       {kParamTextMarker, u'1', 0},
                                       {kParamTextMarker, u'2', 0},
                                       {kParamTextMarker, u'3', 0}};
} // namespace Unicode

#undef VIREO_EARLY

namespace {

constexpr int kTurkishLocale = 43;
constexpr char16_t kCR = 0x000D;
constexpr char16_t kLF = 0x000A;
constexpr int kResultOK = Unicode::kConversionOK;
constexpr int kResultTooSmall = Unicode::kConversionBufferTooSmall;

// Simple case mappings of one unit straight from the two-level case table; 0 there means the
// unit maps to itself.
inline char16_t Lower(char16_t c)
{
    const unsigned m = Unicode::gCaseTable[c >> 8][c & 0xFF].lower & 0xFFFF;
    return m ? static_cast<char16_t>(m) : c;
}

inline char16_t Upper(char16_t c)
{
    const unsigned m = Unicode::gCaseTable[c >> 8][c & 0xFF].upper & 0xFFFF;
    return m ? static_cast<char16_t>(m) : c;
}

// Lower-case mapping with the Turkish rule: I goes to dotless i first.
inline char16_t LowerIn(char16_t c, int localeType)
{
    if (localeType == kTurkishLocale && c == u'I') return 0x0131;
    return Lower(c);
}

inline char16_t UpperIn(char16_t c, int localeType)
{
    if (localeType == kTurkishLocale && c == u'i') return 0x0130;
    return Upper(c);
}

using Unicode::IsHighSurrogate;
using Unicode::IsLowSurrogate;

inline bool IsStripSpace(char16_t c)
{
    return c == 0x0020 || c == 0x00A0 || c == 0x3000;
}

// UTF-8 written directly: valid pairs as four bytes, an unpaired surrogate as one space, as the
// general conversion does for a character UTF-8 cannot carry.
inline unsigned Utf8UnitsLength(const char16_t* p, size_t i, size_t n)
{
    const char16_t c = p[i];
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(p[i + 1])) return 4;
    if (IsHighSurrogate(c) || IsLowSurrogate(c)) return 1;
    return 3;
}

// Writes the longest prefix whose UTF-8 form fits `cap` bytes; returns the bytes written.
size_t EncodeUtf8(const char16_t* p, size_t n, char* out, size_t cap)
{
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (c < 0x80) {
            if (o + 1 > cap) break;
            out[o++] = static_cast<char>(c);
        } else if (c < 0x800) {
            if (o + 2 > cap) break;
            out[o++] = static_cast<char>(0xC0 | (c >> 6));
            out[o++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(p[i + 1])) {
            if (o + 4 > cap) {
                // The prefix that ends inside the pair holds a lone surrogate, written as a space.
                if (o + 1 <= cap) out[o++] = ' ';
                break;
            }
            const uint32_t cp = 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(p[i + 1]) - 0xDC00);
            out[o++] = static_cast<char>(0xF0 | (cp >> 18));
            out[o++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            if (o + 1 > cap) break;
            out[o++] = ' ';
        } else {
            if (o + 3 > cap) break;
            out[o++] = static_cast<char>(0xE0 | (c >> 12));
            out[o++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[o++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return o;
}

// The same without capacity checks, for a target of at least 3 bytes per unit.
size_t EncodeUtf8Unchecked(const char16_t* p, size_t n, char* out)
{
    char* o = out;
    size_t i = 0;
    while (i < n) {
        // Runs of ASCII are the common case in names and notes.
        while (i < n && p[i] < 0x80)
            *o++ = static_cast<char>(p[i++]);
        if (i == n) break;
        const char16_t c = p[i];
        if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(p[i + 1])) {
            const uint32_t cp = 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(p[i + 1]) - 0xDC00);
            *o++ = static_cast<char>(0xF0 | (cp >> 18));
            *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            *o++ = ' ';
        } else {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
        ++i;
    }
    return static_cast<size_t>(o - out);
}

size_t Utf8Length(const char16_t* p, size_t n)
{
    size_t len = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned k = Utf8UnitsLength(p, i, n);
        len += k;
        if (k == 4) ++i;
    }
    return len;
}

// Code points that are already in Normalization Form C whatever surrounds them (quick check
// "yes" and combining class 0): the common Latin, kana, Han and Hangul ranges. Text made only of
// these needs no normalisation pass.
inline bool IsStableStarter(uint32_t cp)
{
    return cp < 0x0300 || (cp >= 0x3000 && cp <= 0x3029) || (cp >= 0x3030 && cp <= 0x3098) ||
           (cp >= 0x309B && cp <= 0x30FF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7A3);
}

// Decodes well-formed UTF-8 made only of stable starters; false sends the caller to the general
// conversion (which also handles malformed bytes and normalisation).
bool DecodeSimpleUtf8(const unsigned char* s, size_t n, unistring& out)
{
    out.resize(n);
    char16_t* d = out.data();
    size_t o = 0;
    size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time while they last.
        while (i + 8 <= n) {
            uint64_t chunk;
            std::memcpy(&chunk, s + i, 8);
            if (chunk & 0x8080808080808080ULL) break;
            for (int k = 0; k < 8; ++k)
                d[o++] = s[i++];
        }
        if (i == n) break;
        const unsigned char b = s[i];
        if (b < 0x80) {
            d[o++] = b;
            ++i;
            continue;
        }
        uint32_t cp;
        if (b >= 0xC2 && b <= 0xDF) {
            if (i + 1 >= n || (s[i + 1] & 0xC0) != 0x80) return false;
            cp = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            if (i + 2 >= n || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80) return false;
            cp = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            if (cp < 0x800) return false;
            i += 3;
        } else {
            // Four-byte sequences are never stable starters here; the general path takes them.
            return false;
        }
        if (!IsStableStarter(cp)) return false;
        d[o++] = static_cast<char16_t>(cp);
    }
    out.resize(o);
    return true;
}

inline int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and assignment

unistring::unistring(const wchar_t* text)
{
    if (!text) return;
    for (; *text; ++text)
        push_back(static_cast<char16_t>(static_cast<uint32_t>(*text) & 0xFFFF));
}

unistring::unistring(const wchar_t* text, size_t count)
{
    if (!text) return;
    resize(count);
    for (size_t i = 0; i < count; ++i)
        (*this)[i] = static_cast<char16_t>(static_cast<uint32_t>(text[i]) & 0xFFFF);
}

unistring::unistring(const char* text, Unicode::Encoding encoding)
{
    ConvertFromCString(text, encoding);
}

unistring::unistring(const std::string& text, Unicode::Encoding encoding)
{
    ConvertFromStdString(text, encoding);
}

unistring::unistring(CFStringRef text)
{
    ConvertFromCFString(text);
}

unistring& unistring::operator=(unistring&& other) noexcept
{
    return *this = static_cast<Base&&>(other);
}

unistring& unistring::operator=(Base&& other) noexcept
{
    if (this != &other) {
        // Release our own storage first: a short source would otherwise be copied into it.
        Base::clear();
        Base::shrink_to_fit();
        Base::operator=(std::move(other));
    }
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Conversions to 8-bit text

bool unistring::ConvertToNonUnichars(char* out, unsigned* size, Unicode::Encoding encoding) const
{
    if (!size) return false;
    const unsigned cap = *size;
    if (empty()) {
        *size = 0;
        return true;
    }
    if (cap == 0) {
        // Only the empty prefix fits (and a null output would merely be measured).
        *size = 0;
        return true;
    }
    if (!out) {
        *size = 0;
        return false;
    }
    if (encoding == Unicode::kEncoding_UTF8) {
        *size = static_cast<unsigned>(EncodeUtf8(data(), length(), out, cap));
        return true;
    }

    unsigned written = cap;
    int rc = (Unicode::ConvertFromUTF16(out, &written, data(), static_cast<unsigned>(length()), encoding));
    if (rc == kResultOK) {
        *size = written;
        return true;
    }
    if (rc != kResultTooSmall) {
        *size = 0;
        return false;
    }
    // Find the longest prefix that fits. A unit yields at least half a byte (a pair may become
    // one byte), so no prefix longer than 2 * cap + 1 can fit; byte length grows with the prefix.
    auto needed = [&](size_t units, unsigned& bytes) {
        bytes = 0;
        return static_cast<int>(
            Unicode::ConvertFromUTF16(nullptr, &bytes, data(), static_cast<unsigned>(units), encoding));
    };
    size_t lo = 0;
    size_t hi = std::min<size_t>(length() - 1, size_t(cap) * 2 + 1);
    while (lo < hi) {
        const size_t mid = lo + (hi - lo + 1) / 2;
        unsigned bytes = 0;
        rc = needed(mid, bytes);
        if (rc != kResultOK && rc != kResultTooSmall) {
            *size = 0;
            return false;
        }
        if (rc == kResultOK && bytes <= cap)
            lo = mid;
        else
            hi = mid - 1;
    }
    if (lo == 0) {
        *size = 0;
        return true;
    }
    written = cap;
    rc = (Unicode::ConvertFromUTF16(out, &written, data(), static_cast<unsigned>(lo), encoding));
    if (rc != kResultOK) {
        *size = 0;
        return false;
    }
    *size = written;
    return true;
}

bool unistring::ConvertToCString(char* buf, unsigned bufSize, Unicode::Encoding encoding) const
{
    if (bufSize == 0 || !buf) return false;
    unsigned size = bufSize - 1;
    const bool ok = ConvertToNonUnichars(buf, &size, encoding);
    buf[ok ? size : 0] = 0;
    return ok;
}

bool unistring::ConvertToStdString(std::string& out, Unicode::Encoding encoding) const
{
    if (length() > UINT_MAX / 4) {
        out.clear();
        return false;
    }
    if (encoding == Unicode::kEncoding_UTF8) {
        // Three bytes per unit is the most UTF-8 needs (a pair takes four for two units).
        out.resize(length() * 3);
        out.resize(EncodeUtf8Unchecked(data(), length(), out.data()));
        return true;
    }
    out.resize(length() * 4);
    unsigned size = static_cast<unsigned>(out.size());
    const bool ok = ConvertToNonUnichars(out.data(), &size, encoding);
    out.resize(ok ? size : 0);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Conversions from 8-bit text

bool unistring::ConvertFromNonUnichars(const char* bytes, unsigned count, Unicode::Encoding encoding)
{
    if (count == 0) {
        clear();
        return true;
    }
    if (!bytes) {
        clear();
        return false;
    }
    if (encoding == Unicode::kEncoding_UTF8 &&
        DecodeSimpleUtf8(reinterpret_cast<const unsigned char*>(bytes), count, *this))
        return true;

    // Room for 2, 4, 8 and 16 units per byte in turn.
    size_t room = size_t(count) * 2;
    for (int attempt = 0; attempt < 4; ++attempt, room *= 2) {
        if (room > UINT_MAX) break;
        resize(room);
        unsigned produced = static_cast<unsigned>(room);
        unsigned consumed = 0;
        const int rc = (Unicode::ConvertToUTF16(data(), &produced, bytes, count, &consumed, encoding,
                                                Unicode::kCompositionPrecomposed));
        if (rc == kResultOK) {
            // More room would not make a finished conversion consume more bytes.
            if (consumed != count) break;
            resize(produced);
            return true;
        }
        if (rc != kResultTooSmall) break;
    }
    clear();
    return false;
}

bool unistring::ConvertFromCString(const char* text, Unicode::Encoding encoding)
{
    if (!text) {
        clear();
        return true;
    }
    const size_t n = std::strlen(text);
    if (n > UINT_MAX) {
        clear();
        return false;
    }
    return ConvertFromNonUnichars(text, static_cast<unsigned>(n), encoding);
}

bool unistring::ConvertFromStdString(const std::string& text, Unicode::Encoding encoding)
{
    return ConvertFromCString(text.c_str(), encoding);
}

// ---------------------------------------------------------------------------------------------
// CoreFoundation strings

CFStringRef unistring::ConvertToCFString() const
{
    return CFStringCreateWithCharacters(kCFAllocatorDefault, reinterpret_cast<const UniChar*>(data()),
                                        static_cast<CFIndex>(length()));
}

bool unistring::ConvertFromCFString(CFStringRef text)
{
    clear();
    if (!text) return true;
    CFMutableStringRef copy = CFStringCreateMutableCopy(kCFAllocatorDefault, 0, text);
    if (!copy) return false;
    CFStringNormalize(copy, kCFStringNormalizationFormC);
    const CFIndex n = CFStringGetLength(copy);
    if (n > 0) {
        resize(static_cast<size_t>(n));
        CFStringGetCharacters(copy, CFRangeMake(0, n), reinterpret_cast<UniChar*>(data()));
    }
    CFRelease(copy);
    return true;
}

// ---------------------------------------------------------------------------------------------
// URL text

bool unistring::ConvertToUTF8URL(std::string& out) const
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string utf8;
    ConvertToStdString(utf8, Unicode::kEncoding_UTF8);
    out.clear();
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        const unsigned char b = static_cast<unsigned char>(ch);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                           std::strchr("!'()*-.:_~", b) != nullptr;
        if (plain && b != 0) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
    return true;
}

bool unistring::ConvertFromUTF8URL(const char* text)
{
    if (!text) {
        clear();
        return true;
    }
    std::string bytes;
    const size_t n = std::strlen(text);
    bytes.reserve(n);
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c != '%' || i + 1 >= n) {
            bytes.push_back(c);
            ++i;
            continue;
        }
        const int hi = HexValue(text[i + 1]);
        if (hi < 0 || i + 2 >= n) {
            // Not an escape: keep "%" and the character after it, and go on behind them.
            bytes.push_back('%');
            bytes.push_back(text[i + 1]);
            i += 2;
            continue;
        }
        const int lo = HexValue(text[i + 2]);
        if (lo < 0) {
            bytes.append(text + i, 3);
            i += 3;
            continue;
        }
        const char decoded = static_cast<char>((hi << 4) | lo);
        if (decoded == 0) break; // a decoded zero byte ends the text
        bytes.push_back(decoded);
        i += 3;
    }
    if (bytes.size() > UINT_MAX) {
        clear();
        return false;
    }
    return ConvertFromNonUnichars(bytes.data(), static_cast<unsigned>(bytes.size()), Unicode::kEncoding_UTF8);
}

bool unistring::ConvertFromUTF8URL(const std::string& text)
{
    return ConvertFromUTF8URL(text.c_str());
}

// ---------------------------------------------------------------------------------------------
// Comparison

bool unistring::CaseInsensitiveEqual(const unistring& other) const
{
    const size_t n = length();
    if (n != other.length()) return false;
    const char16_t* a = data();
    const char16_t* b = other.data();
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i] && Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool unistring::CaseInsensitiveEqual(const unistring& other, size_t index, size_t count) const
{
    if (other.length() < count || length() < count || length() - count < index) return false;
    const char16_t* a = data() + index;
    const char16_t* b = other.data();
    for (size_t i = 0; i < count; ++i)
        if (a[i] != b[i] && Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

int unistring::CaseInsensitiveCompare(const unistring& other, int localeType) const
{
    const size_t n = std::min(length(), other.length());
    const char16_t* a = data();
    const char16_t* b = other.data();
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        const char16_t la = LowerIn(a[i], localeType);
        const char16_t lb = LowerIn(b[i], localeType);
        if (la != lb) return la < lb ? -1 : 1;
    }
    if (length() == other.length()) return 0;
    return length() < other.length() ? -1 : 1;
}

int unistring::CaseInsensitiveCompare(const char16_t* other, int localeType) const
{
    if (!other) other = u"";
    const size_t n = length();
    const char16_t* a = data();
    size_t i = 0;
    for (; i < n && other[i] != 0; ++i) {
        if (a[i] == other[i]) continue;
        const char16_t la = LowerIn(a[i], localeType);
        const char16_t lb = LowerIn(other[i], localeType);
        if (la != lb) return la < lb ? -1 : 1;
    }
    if (i == n && other[i] == 0) return 0;
    return i == n ? -1 : 1;
}

bool unistring::BeginsWith(const unistring& prefix) const
{
    return prefix.length() <= length() && compare(0, prefix.length(), prefix) == 0;
}

bool unistring::EndsWith(const unistring& suffix) const
{
    return suffix.length() <= length() && compare(length() - suffix.length(), suffix.length(), suffix) == 0;
}

bool unistring::CaseInsensitiveBeginsWith(const unistring& prefix, int localeType) const
{
    if (prefix.length() > length()) return false;
    for (size_t i = 0; i < prefix.length(); ++i)
        if (LowerIn((*this)[i], localeType) != LowerIn(prefix[i], localeType)) return false;
    return true;
}

bool unistring::CaseInsensitiveEndsWith(const unistring& suffix, int localeType) const
{
    if (suffix.length() > length()) return false;
    const size_t start = length() - suffix.length();
    for (size_t i = 0; i < suffix.length(); ++i)
        if (LowerIn((*this)[start + i], localeType) != LowerIn(suffix[i], localeType)) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Searching, replacing, splitting

unsigned unistring::PatternCount(const unistring& pattern) const
{
    if (pattern.empty()) return 0;
    unsigned count = 0;
    for (size_t pos = find(pattern); pos != npos; pos = find(pattern, pos + 1))
        ++count;
    return count;
}

uint32_t unistring::FindLastPattern(const unistring& pattern, int localeType) const
{
    if (pattern.empty()) return static_cast<uint32_t>(length());
    if (pattern.length() > length()) return 0xFFFFFFFFu;
    const size_t m = pattern.length();
    for (size_t start = length() - m + 1; start-- > 0;) {
        size_t k = 0;
        while (k < m && LowerIn((*this)[start + k], localeType) == LowerIn(pattern[k], localeType))
            ++k;
        if (k == m) return static_cast<uint32_t>(start);
    }
    return 0xFFFFFFFFu;
}

unsigned unistring::ReplaceAll(const unistring& findText, const unistring& with)
{
    // An empty search text has no occurrences to replace.
    if (findText.empty()) return 0;
    size_t pos = find(findText);
    if (pos == npos) return 0;
    unistring result;
    result.reserve(length());
    size_t from = 0;
    unsigned count = 0;
    for (; pos != npos; pos = find(findText, from)) {
        result.append(*this, from, pos - from);
        result.append(with);
        from = pos + findText.length();
        ++count;
    }
    result.append(*this, from, npos);
    static_cast<Base&>(*this).swap(result);
    return count;
}

unsigned unistring::ReplaceAllOfChars(const unistring& chars, const unistring& with)
{
    if (chars.empty()) return 0;
    if (find_first_of(chars) == npos) return 0;
    unistring result;
    result.reserve(length());
    unsigned count = 0;
    for (const char16_t c : *this) {
        if (chars.find(c) != npos) {
            result.append(with);
            ++count;
        } else {
            result.push_back(c);
        }
    }
    static_cast<Base&>(*this).swap(result);
    return count;
}

unsigned unistring::ReplaceAllNewLines(char16_t with)
{
    return Unicode::ReplaceAllNewLines(*this, with);
}

void unistring::ReduceCRLFtoCR()
{
    size_t o = 0;
    const size_t n = length();
    char16_t* p = data();
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (c == kCR && i + 1 < n && p[i + 1] == kLF) {
            p[o++] = kCR;
            ++i;
        } else {
            p[o++] = c == kLF ? kCR : c;
        }
    }
    resize(o);
}

void unistring::Tokenize(std::vector<unistring>& out, const unistring& delimiters) const
{
    size_t pos = find_first_not_of(delimiters);
    while (pos != npos) {
        const size_t end = find_first_of(delimiters, pos);
        out.emplace_back(substr(pos, end == npos ? npos : end - pos));
        if (end == npos) break;
        pos = find_first_not_of(delimiters, end);
    }
}

namespace {
unistring TagText(const unistring& tag)
{
    unistring text;
    text.reserve(tag.length() + 2);
    text.push_back(u'#');
    text.append(tag);
    text.push_back(u' ');
    return text;
}
} // namespace

bool unistring::AsTagList_HasTag(const unistring& tag) const
{
    return find(TagText(tag)) != npos;
}

bool unistring::AsTagList_AddTag(const unistring& tag)
{
    const unistring text = TagText(tag);
    if (find(text) != npos) return false;
    append(text);
    return true;
}

bool unistring::AsTagList_RemoveTag(const unistring& tag)
{
    const unistring text = TagText(tag);
    const size_t pos = find(text);
    if (pos == npos) return false;
    erase(pos, text.length());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Trimming, case, appending

unistring& unistring::RemoveTrailingSpaces()
{
    size_t n = length();
    while (n > 0 && (*this)[n - 1] == u' ')
        --n;
    resize(n);
    return *this;
}

unistring& unistring::Uppercase(int localeType)
{
    for (char16_t& c : *this)
        c = UpperIn(c, localeType);
    return *this;
}

unistring& unistring::Lowercase(int localeType)
{
    for (char16_t& c : *this)
        c = LowerIn(c, localeType);
    return *this;
}

unistring& unistring::AppendAscii(const char* text)
{
    if (!text) return *this;
    for (; *text; ++text)
        push_back(static_cast<unsigned char>(*text));
    return *this;
}

void unistring::SecureClear() noexcept
{
    // Growing to the capacity never reallocates; the whole buffer, terminator slot included, is
    // then wiped in a way the compiler may not drop.
    Base::resize(capacity());
    explicit_bzero(data(), (capacity() + 1) * sizeof(char16_t));
    Base::clear();
}

// ---------------------------------------------------------------------------------------------
// Numbers

long long unistring::StringToNum() const
{
    // Machine integers read text by the number rules of the system locale.
    FixPt value(16);
    value.Set(*this, Locale(Locale::kType_System));
    return value.AsLongLong();
}

unistring& unistring::WriteDecimal(unistring& out, unsigned long long magnitude, bool negative)
{
    char16_t buf[24];
    char16_t* end = buf + sizeof(buf) / sizeof(buf[0]);
    char16_t* p = end;
    do {
        *--p = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *--p = u'-';
    out.assign(p, static_cast<size_t>(end - p));
    return out;
}

bool unistring::IsAnInteger(unsigned base) const
{
    if (base < 2 || base > 16 || empty()) return false;
    size_t start = (*this)[0] == u'-' ? 1 : 0;
    for (size_t i = start; i < length(); ++i) {
        const char16_t c = base > 10 ? Lower((*this)[i]) : (*this)[i];
        if (std::find(Digits, Digits + base, c) == Digits + base) return false;
    }
    return true;
}

int unistring::ExtractTrailingNumber(int& from) const
{
    // Position p stands before unit p; the unit read at each step is the one just before it.
    size_t p = length();
    const size_t stop = from > 0 ? static_cast<size_t>(from) : 0;
    unsigned long long value = 0;
    unsigned long long place = 1;
    while (p > stop) {
        const char16_t c = (*this)[p - 1];
        const unsigned category = Unicode::GetCategory(c);
        if (category < 4 || category > 6) {
            from = static_cast<int>(p);
            return 0;
        }
        // Number characters other than ASCII and full-width digits count as 0.
        const int digit = Unicode::GetNumericValue(c);
        if (digit > 0 && place <= static_cast<unsigned long long>(INT_MAX)) value += place * unsigned(digit);
        if (place <= static_cast<unsigned long long>(INT_MAX))
            place *= 10;
        else
            place = static_cast<unsigned long long>(INT_MAX) + 1;
        --p;
    }
    // A run of digits too long for an int reads as the largest int.
    return value > static_cast<unsigned long long>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

// ---------------------------------------------------------------------------------------------
// unistringSecure

unistringSecure& unistringSecure::operator=(const unistringSecure& other)
{
    return *this = static_cast<const unistring&>(other);
}

unistringSecure& unistringSecure::operator=(unistringSecure&& other) noexcept
{
    return *this = static_cast<unistring&&>(other);
}

unistringSecure& unistringSecure::operator=(const unistring& other)
{
    if (this == &other) return *this;
    SecureClear();
    Base::assign(other);
    return *this;
}

unistringSecure& unistringSecure::operator=(unistring&& other) noexcept
{
    if (this == &other) return *this;
    SecureClear();
    Base::operator=(std::move(static_cast<Base&>(other)));
    return *this;
}

unistringSecure& unistringSecure::operator=(const char16_t* text)
{
    if (text == data()) return *this;
    if (!text) {
        SecureClear();
        return *this;
    }
    if (text > data() && text <= data() + capacity()) {
        // A text inside our own buffer must be copied out before the buffer is wiped.
        unistringSecure copy(text);
        SecureClear();
        Base::assign(copy);
        return *this;
    }
    SecureClear();
    Base::assign(text);
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Output to 8-bit streams

namespace {
void WriteUtf8(std::ostream& out, const char16_t* units, size_t n)
{
    char buf[256];
    const size_t needed = Utf8Length(units, n);
    if (needed <= 255) {
        const size_t written = EncodeUtf8(units, n, buf, 255);
        out.write(buf, static_cast<std::streamsize>(written));
        return;
    }
    std::string text(needed, '\0');
    EncodeUtf8(units, n, text.data(), needed);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}
} // namespace

std::ostream& operator<<(std::ostream& out, const unistring& text)
{
    WriteUtf8(out, text.data(), text.length());
    return out;
}

std::ostream& operator<<(std::ostream& out, const char16_t* text)
{
    if (text) WriteUtf8(out, text, Unicode::StringLength(text));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Unicode namespace utilities

namespace Unicode {

int StringCompare(const char16_t* a, const char16_t* b)
{
    if (!a) a = u"";
    if (!b) b = u"";
    for (;; ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
        if (*a == 0) return 0;
    }
}

int StringCompare(const char16_t* a, const char16_t* b, unsigned count)
{
    if (!a) a = u"";
    if (!b) b = u"";
    for (unsigned i = 0; i < count; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) return 0;
    }
    return 0;
}

int StringCaseCompare(const char16_t* a, const char16_t* b)
{
    if (!a || !b) return 0;
    for (;; ++a, ++b) {
        const char16_t la = Lower(*a);
        const char16_t lb = Lower(*b);
        if (la != lb) return la < lb ? -1 : 1;
        if (*a == 0) return 0;
    }
}

int StringCaseCompare(const char16_t* a, const char16_t* b, unsigned count)
{
    if (!a) a = u"";
    if (!b) b = u"";
    for (unsigned i = 0; i < count; ++i) {
        const char16_t la = Lower(a[i]);
        const char16_t lb = Lower(b[i]);
        if (la != lb) return la < lb ? -1 : 1;
        if (a[i] == 0) return 0;
    }
    return 0;
}

unsigned StringLength(const char16_t* text)
{
    if (!text) return 0;
    const char16_t* p = text;
    while (*p)
        ++p;
    return static_cast<unsigned>(p - text);
}

bool ParamText(unistring& text, unistring p0, unistring p1, unistring p2, unistring p3)
{
    constexpr char16_t kDelete = 0x007F;
    unistring* const args[4] = {&p0, &p1, &p2, &p3};
    std::replace(text.begin(), text.end(), kDelete, kParamTextMarker);
    if (text.find(kParamTextMarker) == unistring::npos) return false;
    for (unistring* arg : args)
        std::replace(arg->begin(), arg->end(), kDelete, kParamTextMarker);

    // Each pass goes on behind the text it inserted, so an argument holding its own placeholder
    // stays as it is and the substitution always ends.
    bool replaced = false;
    for (int k = 0; k < 4; ++k) {
        if (text.ReplaceAll(unistring(kParamTextTags[k]), *args[k]) != 0) replaced = true;
    }
    return replaced;
}

void StripLeadingSpaces(unistring& text)
{
    size_t n = 0;
    while (n < text.length() && IsStripSpace(text[n]))
        ++n;
    text.erase(0, n);
}

void StripTrailingSpaces(unistring& text)
{
    size_t n = text.length();
    while (n > 0 && IsStripSpace(text[n - 1]))
        --n;
    text.resize(n);
}

bool IsLeadingTrailingSpace(const unistring& text, bool atEnd)
{
    if (text.empty()) return false;
    return IsStripSpace(atEnd ? text.back() : text.front());
}

unsigned ReplaceAllNewLines(unistring& text, char16_t with)
{
    if (with == 0xFFFF || text.empty()) return 0;
    auto isBreak = [](unsigned category) { return category == 8 || category == 9; };
    const size_t n = text.length();
    unistring result;
    unsigned count = 0;
    size_t copied = 0; // units of text already moved into result
    auto replace = [&](size_t at, size_t len) {
        if (count == 0) result.reserve(n + 16);
        result.append(text, copied, at - copied);
        if (with == 0) {
            result.push_back(kCR);
            result.push_back(kLF);
        } else {
            result.push_back(with);
        }
        copied = at + len;
        ++count;
    };
    for (size_t i = 0; i < n;) {
        const char16_t c = text[i];
        if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(text[i + 1])) {
            const unsigned cp =
                0x10000u + ((unsigned(c) - 0xD800u) << 10) + (unsigned(text[i + 1]) - 0xDC00u);
            if (isBreak(GetCategory(cp))) replace(i, 2);
            i += 2;
            continue;
        }
        if (!isBreak(GetCategory(c))) {
            ++i;
            continue;
        }
        if (c == kCR && i + 1 < n && text[i + 1] == kLF) {
            if (with != 0) replace(i, 2);
            i += 2;
            continue;
        }
        if (c != with) replace(i, 1);
        ++i;
    }
    if (count == 0) return 0;
    result.append(text, copied, unistring::npos);
    static_cast<std::u16string&>(text).swap(result);
    return count;
}

int GetNumericValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= 0xFF10 && c <= 0xFF19) return c - 0xFF10;
    return -1;
}

Error ASCIIAlphaNumeric(const unistring& text)
{
    for (const char16_t c : text) {
        const bool alnum = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
        if (!alnum) return Error(19);
    }
    return Error(0);
}

} // namespace Unicode
} // namespace Vireo
