// The encoding layer: the numbered encodings, their platform converters and the conversions with
// their retry and short-run rules.
//
// Where each encoding is converted:
//  - ICU, through the CoreFoundation stand-in: UTF-8, UTF-16, the DOS, Windows and ISO code pages,
//    GB 18030, and the Mac Roman, Central European, Cyrillic, Turkish and Greek encodings (ICU's Mac
//    converters agree byte for byte with the vendor mapping files, which the tests check).
//  - Our tables generated from the vendor mapping files (MacEncodingTables*.cpp): Mac Japanese,
//    Korean, Traditional Chinese, Arabic, Hebrew, Symbol and Dingbats, which ICU lacks.
//  - Korean Johab (code page 1361), which ICU lacks, is computed by the stand-in (its Hangul from
//    the jamo bit fields, its symbols and Hanja from ICU's KS X 1001 table).
// Start-up still replaces any encoding the platform cannot convert by the system encoding. Entry 0,
// the system encoding, comes from the codeset of the process locale (CFStringGetSystemEncoding),
// Mac Roman when that is plain ASCII or names none of these encodings.
#include "Vireo/Support/Encodings.h"

#include <algorithm>
#include <cstring>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unorm2.h>

#include "Vireo/Support/MacEncodingTables.h"
#include "Vireo/Support/Unicode.h"
#include "Vireo/Support/UnicodeChar.h"

// The number punctuation of char16_t, which the standard library declares but does not define:
// that of the "C" locale ("." and no grouping, "true" and "false").
namespace std {

template <> void numpunct<char16_t>::_M_initialize_numpunct(__c_locale)
{
    if (_M_data == nullptr)
        _M_data = new __numpunct_cache<char16_t>;
    _M_data->_M_grouping = "";
    _M_data->_M_grouping_size = 0;
    _M_data->_M_use_grouping = false;
    _M_data->_M_decimal_point = u'.';
    _M_data->_M_thousands_sep = u',';
    _M_data->_M_truename = u"true";
    _M_data->_M_truename_size = 4;
    _M_data->_M_falsename = u"false";
    _M_data->_M_falsename_size = 5;
    for (size_t i = 0; i < __num_base::_S_oend; ++i)
        _M_data->_M_atoms_out[i] = static_cast<char16_t>(__num_base::_S_atoms_out[i]);
    for (size_t i = 0; i < __num_base::_S_iend; ++i)
        _M_data->_M_atoms_in[i] = static_cast<char16_t>(__num_base::_S_atoms_in[i]);
}

template <> numpunct<char16_t>::~numpunct()
{
    delete _M_data;
}

} // namespace std

namespace Vireo {

CFStringEncoding sMacEncodings[Unicode::kEncoding_Count] = {
    kCFStringEncodingMacRoman, // 0: the system encoding, read at start-up
    kCFStringEncodingUTF8,
    kCFStringEncodingDOSLatin1,
    kCFStringEncodingWindowsLatin1,
    kCFStringEncodingMacRoman,
    kCFStringEncodingISOLatin1,
    kCFStringEncodingMacJapanese,
    kCFStringEncodingDOSJapanese,
    kCFStringEncodingMacKorean,
    kCFStringEncodingDOSKorean,
    kCFStringEncodingWindowsKoreanJohab,
    kCFStringEncodingMacChineseTrad,
    kCFStringEncodingDOSChineseTrad,
    kCFStringEncodingGB_18030_2000,
    kCFStringEncodingGB_18030_2000,
    kCFStringEncodingMacCyrillic,
    kCFStringEncodingWindowsCyrillic,
    kCFStringEncodingISOLatinCyrillic,
    kCFStringEncodingMacCentralEurRoman,
    kCFStringEncodingWindowsLatin2,
    kCFStringEncodingISOLatin2,
    kCFStringEncodingMacTurkish,
    kCFStringEncodingWindowsLatin5,
    kCFStringEncodingISOLatin3,
    kCFStringEncodingISOLatin5,
    kCFStringEncodingWindowsBalticRim,
    kCFStringEncodingISOLatin4,
    kCFStringEncodingMacArabic,
    kCFStringEncodingWindowsArabic,
    kCFStringEncodingISOLatinArabic,
    kCFStringEncodingMacGreek,
    kCFStringEncodingWindowsGreek,
    kCFStringEncodingISOLatinGreek,
    kCFStringEncodingMacHebrew,
    kCFStringEncodingWindowsHebrew,
    kCFStringEncodingISOLatinHebrew,
    kCFStringEncodingISOLatin9,
    kCFStringEncodingMacSymbol,
    kCFStringEncodingMacDingbats,
    kCFStringEncodingUnicode,
    kCFStringEncodingDOSKorean,
};

namespace {

using MacEncodings::MacEncodingTable;

// ---- the generated Mac tables ----

constexpr size_t kMacTableCount = 7;

const MacEncodingTable* const kMacTables[kMacTableCount] = {
    &MacEncodings::kMacJapaneseTable, &MacEncodings::kMacKoreanTable, &MacEncodings::kMacChineseTradTable,
    &MacEncodings::kMacArabicTable,   &MacEncodings::kMacHebrewTable, &MacEncodings::kMacSymbolTable,
    &MacEncodings::kMacDingbatsTable,
};

int MacTableIndex(CFStringEncoding encoding)
{
    switch (encoding) {
    case kCFStringEncodingMacJapanese: return 0;
    case kCFStringEncodingMacKorean: return 1;
    case kCFStringEncodingMacChineseTrad: return 2;
    case kCFStringEncodingMacArabic: return 3;
    case kCFStringEncodingMacHebrew: return 4;
    case kCFStringEncodingMacSymbol: return 5;
    case kCFStringEncodingMacDingbats: return 6;
    default: return -1;
    }
}

const UNormalizer2* NFC()
{
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getNFCInstance(&err);
    return U_SUCCESS(err) ? n : nullptr;
}

// Normalises in place to Form C, leaving an already normal text untouched.
void NormalizeNFC(std::u16string& text)
{
    const UNormalizer2* nfc = NFC();
    if (nfc == nullptr || text.empty())
        return;
    const UChar* src = reinterpret_cast<const UChar*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    UErrorCode err = U_ZERO_ERROR;
    const int32_t prefix = unorm2_spanQuickCheckYes(nfc, src, length, &err);
    if (U_FAILURE(err) || prefix == length)
        return;
    // The quick-check span may end inside a combining sequence that the rest continues; normalising
    // the whole text keeps it simple, and such texts are rare.
    err = U_ZERO_ERROR;
    const int32_t needed = unorm2_normalize(nfc, src, length, nullptr, 0, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err))
        return;
    std::u16string result(static_cast<size_t>(needed), u'\0');
    err = U_ZERO_ERROR;
    unorm2_normalize(nfc, src, length, reinterpret_cast<UChar*>(result.data()), needed, &err);
    if (U_SUCCESS(err))
        text.swap(result);
}

// The text a code maps to, or false when the code is not a character.
bool TableLookup(const MacEncodingTable& t, uint16_t cell, uint16_t code, std::u16string& out)
{
    if (cell == MacEncodings::kCellNone)
        return false;
    if (cell != MacEncodings::kCellSequence) {
        out.push_back(static_cast<char16_t>(cell));
        return true;
    }
    const MacEncodings::MacSequence* end = t.sequences + t.sequenceCount;
    const MacEncodings::MacSequence* s =
        std::lower_bound(t.sequences, end, code, [](const MacEncodings::MacSequence& e, uint16_t c) { return e.code < c; });
    if (s == end || s->code != code)
        return false;
    out.append(t.sequenceUnits + s->offset, s->length);
    return true;
}

// Decodes every byte, or fails on the first that is not (the start of) a character.
bool DecodeWithTable(const MacEncodingTable& t, const unsigned char* p, size_t n, std::u16string& out)
{
    out.clear();
    const size_t width = static_cast<size_t>(t.trailLast - t.trailFirst) + 1;
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (t.leadRow != nullptr && t.leadRow[b] != 0) {
            if (i + 1 >= n)
                return false; // a lead byte cut off at the end
            const unsigned char trail = p[i + 1];
            if (trail < t.trailFirst || trail > t.trailLast)
                return false;
            const size_t row = static_cast<size_t>(t.leadRow[b] - 1);
            const uint16_t cell = t.rows[row * width + (trail - t.trailFirst)];
            if (!TableLookup(t, cell, static_cast<uint16_t>((b << 8) | trail), out))
                return false;
            i += 2;
        } else {
            if (!TableLookup(t, t.single[b], b, out))
                return false;
            ++i;
        }
    }
    return true;
}

// The Unicode-to-bytes direction of a Mac table: exact texts of the mapping file first, then the
// Form C of each text (decoding normalises, so its output must encode back to the same code).
struct ReverseTable {
    std::vector<uint16_t> single;                             // unit -> code + 1, 0 for none
    std::map<std::u16string, uint16_t, std::less<>> sequences; // text of 2+ units -> code
    std::vector<bool> startsSequence;                         // by first unit
    size_t longest = 0;

    void Add(const std::u16string& text, uint16_t code)
    {
        if (text.size() == 1) {
            if (single[text[0]] == 0)
                single[text[0]] = static_cast<uint16_t>(code + 1);
        } else if (text.size() > 1 && sequences.emplace(text, code).second) {
            startsSequence[text[0]] = true;
            longest = std::max(longest, text.size());
        }
    }
};

std::unique_ptr<ReverseTable> BuildReverse(const MacEncodingTable& t)
{
    auto r = std::make_unique<ReverseTable>();
    r->single.assign(0x10000, 0);
    r->startsSequence.assign(0x10000, false);
    // Every code with its text, in ascending code order so that the lower of two codes with the
    // same text (the left-to-right twin in Arabic and Hebrew) is the one kept.
    std::vector<std::pair<uint16_t, std::u16string>> all;
    std::u16string text;
    const size_t width = static_cast<size_t>(t.trailLast - t.trailFirst) + 1;
    for (unsigned b = 0; b < 256; ++b) {
        if (t.leadRow != nullptr && t.leadRow[b] != 0) {
            const size_t row = static_cast<size_t>(t.leadRow[b] - 1);
            for (unsigned trail = t.trailFirst; trail <= t.trailLast; ++trail) {
                const uint16_t code = static_cast<uint16_t>((b << 8) | trail);
                text.clear();
                if (TableLookup(t, t.rows[row * width + (trail - t.trailFirst)], code, text))
                    all.emplace_back(code, text);
            }
        } else {
            text.clear();
            if (TableLookup(t, t.single[b], static_cast<uint16_t>(b), text))
                all.emplace_back(static_cast<uint16_t>(b), text);
        }
    }
    for (const auto& [code, units] : all)
        r->Add(units, code);
    for (const auto& [code, units] : all) {
        std::u16string normal = units;
        NormalizeNFC(normal);
        if (normal != units)
            r->Add(normal, code);
    }
    return r;
}

const ReverseTable& ReverseFor(int index)
{
    static std::once_flag sOnce[kMacTableCount];
    static std::unique_ptr<ReverseTable> sTables[kMacTableCount];
    std::call_once(sOnce[index], [index] { sTables[index] = BuildReverse(*kMacTables[index]); });
    return *sTables[index];
}

void EncodeWithTable(int index, const char16_t* u, size_t n, std::string& out)
{
    const ReverseTable& r = ReverseFor(index);
    out.clear();
    out.reserve(n * 2);
    auto emit = [&out](uint16_t code) {
        if (code > 0xFF)
            out.push_back(static_cast<char>(code >> 8));
        out.push_back(static_cast<char>(code & 0xFF));
    };
    for (size_t i = 0; i < n;) {
        if (r.startsSequence[u[i]]) {
            bool found = false;
            for (size_t len = std::min(r.longest, n - i); len >= 2; --len) {
                auto it = r.sequences.find(std::u16string_view(u + i, len));
                if (it != r.sequences.end()) {
                    emit(it->second);
                    i += len;
                    found = true;
                    break;
                }
            }
            if (found)
                continue;
        }
        if (const uint16_t code = r.single[u[i]]; code != 0) {
            emit(static_cast<uint16_t>(code - 1));
            ++i;
            continue;
        }
        // Not representable: one space byte for the whole character.
        out.push_back(' ');
        const bool pair = (u[i] & 0xFC00) == 0xD800 && i + 1 < n && (u[i + 1] & 0xFC00) == 0xDC00;
        i += pair ? 2 : 1;
    }
}

// ---- the platform conversions ----

// Decodes all count bytes, or fails.
bool PlatformDecode(CFStringEncoding encoding, const char* bytes, size_t count, std::u16string& out)
{
    out.clear();
    if (count == 0)
        return true;
    if (const int table = MacTableIndex(encoding); table >= 0)
        return DecodeWithTable(*kMacTables[table], reinterpret_cast<const unsigned char*>(bytes), count, out);
    CFStringRef s = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes),
                                            static_cast<CFIndex>(count), encoding, false);
    if (s == nullptr)
        return false;
    const CFIndex length = CFStringGetLength(s);
    out.resize(static_cast<size_t>(length));
    CFStringGetCharacters(s, CFRangeMake(0, length), reinterpret_cast<UniChar*>(out.data()));
    CFRelease(s);
    return true;
}

// Encodes all units, one space byte for each character the encoding lacks. Returns 0 or -1.
int PlatformEncode(CFStringEncoding encoding, const char16_t* units, size_t count, std::string& out)
{
    out.clear();
    if (count == 0)
        return Unicode::kConversionOK;
    if (const int table = MacTableIndex(encoding); table >= 0) {
        EncodeWithTable(table, units, count, out);
        return Unicode::kConversionOK;
    }
    if (!CFStringIsEncodingAvailable(encoding))
        return Unicode::kConversionNoPlatformString;
    CFStringRef s = CFStringCreateWithCharacters(kCFAllocatorDefault, reinterpret_cast<const UniChar*>(units),
                                                 static_cast<CFIndex>(count));
    if (s == nullptr)
        return Unicode::kConversionNoPlatformString;
    // Four bytes per unit is the most any of the encodings needs (GB 18030).
    out.resize(count * 4);
    CFIndex used = 0;
    CFStringGetBytes(s, CFRangeMake(0, static_cast<CFIndex>(count)), encoding, ' ', false,
                     reinterpret_cast<UInt8*>(out.data()), static_cast<CFIndex>(out.size()), &used);
    CFRelease(s);
    out.resize(static_cast<size_t>(used));
    return Unicode::kConversionOK;
}

bool PlatformCanConvert(CFStringEncoding encoding)
{
    return MacTableIndex(encoding) >= 0 || CFStringIsEncodingAvailable(encoding);
}

// The decoding of ConvertToUTF16 before normalisation; returns the bytes consumed.
unsigned DecodeLeniently(CFStringEncoding encoding, const char* bytes, unsigned count, std::u16string& text)
{
    // The whole text, then up to three bytes less: a multi-byte character cut at the end of a
    // buffer is left for the caller's next read.
    for (unsigned leftOff = 0; leftOff <= 3 && leftOff <= count; ++leftOff)
        if (PlatformDecode(encoding, bytes, count - leftOff, text))
            return count - leftOff;

    // Short runs from the front; a byte that starts none becomes U+FFFD.
    text.clear();
    std::u16string run;
    for (unsigned pos = 0; pos < count;) {
        bool converted = false;
        for (unsigned len = 1; len <= 4 && pos + len <= count; ++len) {
            if (PlatformDecode(encoding, bytes + pos, len, run)) {
                text += run;
                pos += len;
                converted = true;
                break;
            }
        }
        if (!converted) {
            text.push_back(u'\uFFFD');
            ++pos;
        }
    }
    return count;
}

const char16_t* const kIANANames[17] = {
    u"",
    u"utf-8",
    u"windows-1252",
    u"windows-1252",
    u"macintosh",
    u"iso-8859-1",
    u"shift_jis",
    u"shift_jis",
    u"euc-kr",
    u"euc-kr",
    u"",
    u"big5",
    u"big5",
    u"gb18030",
    u"gb18030",
    u"windows-1251",
    u"windows-1251",
};

struct IANAEntry {
    const char16_t* name;
    Unicode::Encoding encoding;
};

// In the order they are tried.
const IANAEntry kIANALookup[] = {
    {u"utf-8", Unicode::kEncoding_UTF8},
    {u"iso-8859-1", Unicode::kEncoding_ISOLatin1},
    {u"windows-1251", Unicode::kEncoding_WindowsCyrillic},
    {u"shift_jis", Unicode::kEncoding_DOSJapanese},
    {u"windows-1252", Unicode::kEncoding_WindowsLatin1},
    {u"gb18030", Unicode::kEncoding_GB18030_2000},
    {u"euc-kr", Unicode::kEncoding_DOSKorean},
    {u"big5", Unicode::kEncoding_DOSChineseTrad},
    {u"macintosh", Unicode::kEncoding_MacRoman},
};

} // namespace

namespace Unicode {

CFStringEncoding GetPlatformEncoding(Encoding encoding)
{
    const int index = static_cast<int>(encoding);
    return sMacEncodings[index >= 0 && index < kEncoding_Count ? index : 0];
}

const char16_t* GetEncodingIANAName(Encoding encoding)
{
    const int index = static_cast<int>(encoding);
    return index >= 1 && index <= 16 ? kIANANames[index] : u"";
}

Encoding GetEncodingFromIANAName(const char16_t* name)
{
    if (name != nullptr)
        for (const IANAEntry& entry : kIANALookup)
            if (StringCaseCompare(name, entry.name) == 0)
                return entry.encoding;
    return kEncoding_DOSLatin1;
}

int ConvertToUTF16(char16_t* out, unsigned* outSize, const char* bytes, unsigned count, unsigned* consumed,
                   Encoding encoding, Composition)
{
    if (bytes == nullptr)
        count = 0;
    std::u16string text;
    unsigned used = 0;
    try {
        used = DecodeLeniently(GetPlatformEncoding(encoding), bytes, count, text);
        NormalizeNFC(text);
    } catch (const std::bad_alloc&) {
        return kConversionNoMemory;
    }
    if (consumed != nullptr)
        *consumed = used;
    if (outSize == nullptr)
        return text.empty() ? kConversionOK : kConversionBufferTooSmall;
    if (out == nullptr) {
        *outSize = static_cast<unsigned>(text.size());
        return kConversionOK;
    }
    if (*outSize < text.size())
        return kConversionBufferTooSmall;
    std::copy(text.begin(), text.end(), out);
    *outSize = static_cast<unsigned>(text.size());
    return kConversionOK;
}

int ConvertToUTF16(char16_t* out, unsigned* outSize, const char* bytes, unsigned count, Encoding encoding,
                   Composition composition)
{
    unsigned consumed = 0;
    const int result = ConvertToUTF16(out, outSize, bytes, count, &consumed, encoding, composition);
    if (result == kConversionOK && bytes != nullptr && consumed != count)
        return kConversionBufferTooSmall;
    return result;
}

int ConvertFromUTF16(char* out, unsigned* outSize, const char16_t* units, unsigned count, Encoding encoding)
{
    if (units == nullptr)
        count = 0;
    std::string bytes;
    try {
        const int result = PlatformEncode(GetPlatformEncoding(encoding), units, count, bytes);
        if (result != kConversionOK)
            return result;
    } catch (const std::bad_alloc&) {
        return kConversionNoPlatformString;
    }
    if (outSize == nullptr)
        return bytes.empty() ? kConversionOK : kConversionBufferTooSmall;
    if (out == nullptr) {
        *outSize = static_cast<unsigned>(bytes.size());
        return kConversionOK;
    }
    if (*outSize < bytes.size())
        return kConversionBufferTooSmall;
    if (!bytes.empty())
        std::memcpy(out, bytes.data(), bytes.size());
    *outSize = static_cast<unsigned>(bytes.size());
    return kConversionOK;
}

char* GetCString(const char16_t* units, unsigned count, Encoding encoding)
{
    if (units == nullptr)
        count = 0;
    else if (count == 0)
        count = StringLength(units);
    try {
        std::string bytes;
        if (PlatformEncode(GetPlatformEncoding(encoding), units, count, bytes) != kConversionOK)
            return nullptr;
        char* text = new char[bytes.size() + 1];
        std::memcpy(text, bytes.data(), bytes.size());
        text[bytes.size()] = '\0';
        return text;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace Unicode

void unistring::SetupEncodingTable()
{
    static std::once_flag sOnce;
    std::call_once(sOnce, [] {
        sMacEncodings[0] = CFStringGetSystemEncoding();
        for (int i = 1; i < Unicode::kEncoding_Count; ++i)
            if (!PlatformCanConvert(sMacEncodings[i]))
                sMacEncodings[i] = sMacEncodings[0];

        // Streams of char16_t classify, print and read numbers through these facets; the standard
        // library gives them only for char and wchar_t. The locale stays unnamed, so the C locale
        // of the process is left as it is.
        std::locale withFacets(std::locale(), new unichar_do_is);
        withFacets = std::locale(withFacets, new std::numpunct<char16_t>);
        withFacets = std::locale(withFacets, new std::num_put<char16_t>);
        withFacets = std::locale(withFacets, new std::num_get<char16_t>);
        std::locale::global(withFacets);
    });
}

} // namespace Vireo
