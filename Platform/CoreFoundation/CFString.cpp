// The CoreFoundation string stand-in over ICU: strings are UTF-16 arrays, conversions run on ICU
// converters kept open per thread, normalisation on ICU's normalizers.
#include "Platform/CoreFoundation/CFString.h"
#include "Platform/CoreFoundation/CFStringJohab.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unorm2.h>

struct __CFString : __CFType {
    std::u16string units;
};

namespace {

constexpr CFStringEncoding kEncodingLimit = kCFStringEncodingMacDingbats + 1;

// The ICU converter of each encoding, null where this layer has none. Mac Roman, Central European,
// Cyrillic, Turkish and Greek agree byte for byte with the vendor mapping files.
const char* const kICUNames[kEncodingLimit] = {
    "macos-0_2-10.2", // MacRoman
    "windows-1252",   // WindowsLatin1
    "ISO-8859-1",     // ISOLatin1
    "US-ASCII",       // ASCII
    "UTF-8",          // UTF8
    nullptr,          // Unicode: converted here, without ICU
    "ibm-850",        // DOSLatin1
    nullptr,          // MacJapanese: the support library's tables
    "windows-31j",    // DOSJapanese (code page 932)
    nullptr,          // MacKorean: the support library's tables
    "windows-949",    // DOSKorean (code page 949)
    "windows-949",    // WindowsKoreanJohab: computed in CFStringJohab.cpp over this KS X 1001 table
    nullptr,          // MacChineseTrad: the support library's tables
    "windows-950",    // DOSChineseTrad (code page 950)
    "gb18030",        // GB_18030_2000
    "macos-7_3-10.2", // MacCyrillic
    "windows-1251",   // WindowsCyrillic
    "ISO-8859-5",     // ISOLatinCyrillic
    "macos-29-10.2",  // MacCentralEurRoman
    "windows-1250",   // WindowsLatin2
    "ISO-8859-2",     // ISOLatin2
    "macos-35-10.2",  // MacTurkish
    "windows-1254",   // WindowsLatin5
    "ISO-8859-3",     // ISOLatin3
    "ISO-8859-9",     // ISOLatin5
    "windows-1257",   // WindowsBalticRim
    "ISO-8859-4",     // ISOLatin4
    nullptr,          // MacArabic: the support library's tables
    "windows-1256",   // WindowsArabic
    "ISO-8859-6",     // ISOLatinArabic
    "macos-6_2-10.4", // MacGreek
    "windows-1253",   // WindowsGreek
    "ISO-8859-7",     // ISOLatinGreek
    nullptr,          // MacHebrew: the support library's tables
    "windows-1255",   // WindowsHebrew
    "ISO-8859-8",     // ISOLatinHebrew
    "ISO-8859-15",    // ISOLatin9
    nullptr,          // MacSymbol: the support library's tables
    nullptr,          // MacDingbats: the support library's tables
};

// Converters are not thread-safe, and opening one per call costs more than most conversions:
// each thread keeps its own, closed when the thread ends.
class ConverterCache {
public:
    ~ConverterCache()
    {
        for (UConverter* c : fConverters)
            if (c != nullptr)
                ucnv_close(c);
    }

    // A reset converter for the encoding, or null.
    UConverter* Get(CFStringEncoding encoding)
    {
        if (encoding >= kEncodingLimit || kICUNames[encoding] == nullptr)
            return nullptr;
        UConverter*& slot = fConverters[encoding];
        if (slot == nullptr) {
            UErrorCode err = U_ZERO_ERROR;
            slot = ucnv_open(kICUNames[encoding], &err);
            if (U_FAILURE(err)) {
                if (slot != nullptr)
                    ucnv_close(slot);
                slot = nullptr;
                return nullptr;
            }
        }
        ucnv_reset(slot);
        return slot;
    }

private:
    std::array<UConverter*, kEncodingLimit> fConverters{};
};

UConverter* GetConverter(CFStringEncoding encoding)
{
    thread_local ConverterCache cache;
    return cache.Get(encoding);
}

bool HostIsLittleEndian()
{
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// Decodes all bytes; false when any sequence is invalid, unassigned or cut off at the end.
bool DecodeICU(UConverter* cnv, const char* bytes, size_t count, std::u16string& out)
{
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err))
        return false;
    // No byte gives more than one unit in these encodings (a four-byte form gives at most two),
    // so one call normally does it; the loop is there should one ever give more.
    out.resize(count + 16);
    size_t produced = 0;
    const char* source = bytes;
    const char* sourceEnd = bytes + count;
    for (;;) {
        UChar* base = reinterpret_cast<UChar*>(out.data());
        UChar* target = base + produced;
        err = U_ZERO_ERROR;
        ucnv_toUnicode(cnv, &target, base + out.size(), &source, sourceEnd, nullptr, true, &err);
        produced = static_cast<size_t>(target - base);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(out.size() * 2);
            continue;
        }
        out.resize(produced);
        return U_SUCCESS(err);
    }
}

// Writes the loss byte, one per character that the encoding cannot take.
void LossByteCallback(const void* context, UConverterFromUnicodeArgs* args, const UChar*, int32_t, UChar32,
                      UConverterCallbackReason reason, UErrorCode* err)
{
    if (reason > UCNV_IRREGULAR)
        return;
    *err = U_ZERO_ERROR;
    ucnv_cbFromUWriteBytes(args, static_cast<const char*>(context), 1, 0, err);
}

// The bytes of units[0..count) and, when offsets is given, per byte the unit it came from. Returns
// the number of units converted: all of them, or, with no loss byte, those before the first one
// that cannot be.
size_t EncodeICU(UConverter* cnv, const char16_t* units, size_t count, char lossByte, std::string& bytes,
                 std::vector<int32_t>* offsets)
{
    UErrorCode err = U_ZERO_ERROR;
    if (lossByte != 0)
        ucnv_setFromUCallBack(cnv, LossByteCallback, &lossByte, nullptr, nullptr, &err);
    else
        ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err))
        return 0;
    // Room for the longest character form of every unit, so that one call converts everything.
    const size_t room = count * static_cast<size_t>(ucnv_getMaxCharSize(cnv)) + 16;
    bytes.resize(room);
    if (offsets != nullptr)
        offsets->resize(room);
    const UChar* start = reinterpret_cast<const UChar*>(units);
    const UChar* source = start;
    char* target = bytes.data();
    err = U_ZERO_ERROR;
    ucnv_fromUnicode(cnv, &target, bytes.data() + room, &source, start + count,
                     offsets != nullptr ? offsets->data() : nullptr, true, &err);
    const size_t produced = static_cast<size_t>(target - bytes.data());
    bytes.resize(produced);
    if (offsets != nullptr) {
        offsets->resize(produced);
        for (int32_t& o : *offsets)
            o = std::max(o, 0);
    }
    if (U_SUCCESS(err))
        return count;
    if (err == U_BUFFER_OVERFLOW_ERROR)
        return 0; // cannot happen with the room above; convert nothing rather than a part
    // Stopped at a character it cannot take: it is not counted as converted.
    UChar invalid[8];
    int8_t invalidLength = 8;
    UErrorCode err2 = U_ZERO_ERROR;
    ucnv_getInvalidUChars(cnv, invalid, &invalidLength, &err2);
    const size_t consumed = static_cast<size_t>(source - start);
    const size_t bad = U_SUCCESS(err2) ? static_cast<size_t>(invalidLength) : 1;
    return consumed >= bad ? consumed - bad : 0;
}

const UNormalizer2* NormalizerFor(CFStringNormalizationForm form)
{
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* n = nullptr;
    switch (form) {
    case kCFStringNormalizationFormD: n = unorm2_getNFDInstance(&err); break;
    case kCFStringNormalizationFormKD: n = unorm2_getNFKDInstance(&err); break;
    case kCFStringNormalizationFormC: n = unorm2_getNFCInstance(&err); break;
    case kCFStringNormalizationFormKC: n = unorm2_getNFKCInstance(&err); break;
    default: return nullptr;
    }
    return U_SUCCESS(err) ? n : nullptr;
}

// Upper-case letters and digits only: "ISO-8859-1", "iso8859_1" and "ISO 8859 1" compare alike.
std::string SquashCodeset(const char* name)
{
    std::string s;
    for (const char* p = name; *p != '\0'; ++p) {
        char c = *p;
        if (c >= 'a' && c <= 'z')
            s.push_back(static_cast<char>(c - 'a' + 'A'));
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            s.push_back(c);
    }
    return s;
}

struct CodesetName {
    const char* squashed;
    CFStringEncoding encoding;
};

// Codesets as glibc and other systems name them; a wider standard set maps to its superset here
// (EUC-KR to code page 949, GB 2312 and GBK to GB 18030, Big5 to code page 950).
const CodesetName kCodesets[] = {
    {"UTF8", kCFStringEncodingUTF8},
    {"ISO88591", kCFStringEncodingISOLatin1},
    {"LATIN1", kCFStringEncodingISOLatin1},
    {"ISO88592", kCFStringEncodingISOLatin2},
    {"ISO88593", kCFStringEncodingISOLatin3},
    {"ISO88594", kCFStringEncodingISOLatin4},
    {"ISO88595", kCFStringEncodingISOLatinCyrillic},
    {"ISO88596", kCFStringEncodingISOLatinArabic},
    {"ISO88597", kCFStringEncodingISOLatinGreek},
    {"ISO88598", kCFStringEncodingISOLatinHebrew},
    {"ISO88599", kCFStringEncodingISOLatin5},
    {"ISO885915", kCFStringEncodingISOLatin9},
    {"CP1250", kCFStringEncodingWindowsLatin2},
    {"WINDOWS1250", kCFStringEncodingWindowsLatin2},
    {"CP1251", kCFStringEncodingWindowsCyrillic},
    {"WINDOWS1251", kCFStringEncodingWindowsCyrillic},
    {"CP1252", kCFStringEncodingWindowsLatin1},
    {"WINDOWS1252", kCFStringEncodingWindowsLatin1},
    {"CP1253", kCFStringEncodingWindowsGreek},
    {"WINDOWS1253", kCFStringEncodingWindowsGreek},
    {"CP1254", kCFStringEncodingWindowsLatin5},
    {"WINDOWS1254", kCFStringEncodingWindowsLatin5},
    {"CP1255", kCFStringEncodingWindowsHebrew},
    {"WINDOWS1255", kCFStringEncodingWindowsHebrew},
    {"CP1256", kCFStringEncodingWindowsArabic},
    {"WINDOWS1256", kCFStringEncodingWindowsArabic},
    {"CP1257", kCFStringEncodingWindowsBalticRim},
    {"WINDOWS1257", kCFStringEncodingWindowsBalticRim},
    {"CP850", kCFStringEncodingDOSLatin1},
    {"IBM850", kCFStringEncodingDOSLatin1},
    {"SHIFTJIS", kCFStringEncodingDOSJapanese},
    {"SJIS", kCFStringEncodingDOSJapanese},
    {"CP932", kCFStringEncodingDOSJapanese},
    {"WINDOWS31J", kCFStringEncodingDOSJapanese},
    {"EUCKR", kCFStringEncodingDOSKorean},
    {"CP949", kCFStringEncodingDOSKorean},
    {"UHC", kCFStringEncodingDOSKorean},
    {"JOHAB", kCFStringEncodingWindowsKoreanJohab},
    {"CP1361", kCFStringEncodingWindowsKoreanJohab},
    {"BIG5", kCFStringEncodingDOSChineseTrad},
    {"CP950", kCFStringEncodingDOSChineseTrad},
    {"GB18030", kCFStringEncodingGB_18030_2000},
    {"GBK", kCFStringEncodingGB_18030_2000},
    {"CP936", kCFStringEncodingGB_18030_2000},
    {"GB2312", kCFStringEncodingGB_18030_2000},
    {"EUCCN", kCFStringEncodingGB_18030_2000},
    {"MACINTOSH", kCFStringEncodingMacRoman},
    {"MACROMAN", kCFStringEncodingMacRoman},
    {"MACCYRILLIC", kCFStringEncodingMacCyrillic},
};

CFStringEncoding AvailableOrInvalid(CFStringEncoding encoding)
{
    return CFStringIsEncodingAvailable(encoding) ? encoding : kCFStringEncodingInvalidId;
}

CFStringEncoding ReadSystemEncodingNow()
{
    // The codeset of the C locale, when the program chose one with setlocale.
    CFStringEncoding encoding = AvailableOrInvalid(CFStandIn::EncodingFromCodeset(nl_langinfo(CODESET)));
    if (encoding != kCFStringEncodingInvalidId)
        return encoding;
    // The locale the environment names (LC_ALL, LC_CTYPE, LANG), without changing the process's.
    if (locale_t env = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
        encoding = AvailableOrInvalid(CFStandIn::EncodingFromCodeset(nl_langinfo_l(CODESET, env)));
        freelocale(env);
        if (encoding != kCFStringEncodingInvalidId)
            return encoding;
    }
    // A locale that is named but not installed still tells its codeset ("de_DE.UTF-8@euro").
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* name = std::getenv(variable);
        if (name == nullptr || *name == '\0')
            continue;
        if (const char* dot = std::strchr(name, '.')) {
            std::string codeset(dot + 1);
            codeset = codeset.substr(0, codeset.find('@'));
            encoding = AvailableOrInvalid(CFStandIn::EncodingFromCodeset(codeset.c_str()));
            if (encoding != kCFStringEncodingInvalidId)
                return encoding;
        }
        break;
    }
    return kCFStringEncodingMacRoman;
}

__CFString* NewString()
{
    return new (std::nothrow) __CFString();
}

} // namespace

namespace CFStandIn {

CFStringEncoding EncodingFromCodeset(const char* codeset)
{
    if (codeset == nullptr)
        return kCFStringEncodingInvalidId;
    const std::string squashed = SquashCodeset(codeset);
    for (const CodesetName& entry : kCodesets)
        if (squashed == entry.squashed)
            return entry.encoding;
    return kCFStringEncodingInvalidId;
}

CFStringEncoding ReadSystemEncoding()
{
    return ReadSystemEncodingNow();
}

const char* ICUConverterName(CFStringEncoding encoding)
{
    return encoding < kEncodingLimit ? kICUNames[encoding] : nullptr;
}

} // namespace CFStandIn

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars)
{
    if (numChars < 0 || (numChars > 0 && chars == nullptr))
        return nullptr;
    __CFString* s = NewString();
    if (s == nullptr)
        return nullptr;
    try {
        s->units.assign(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(numChars));
    } catch (const std::bad_alloc&) {
        delete s;
        return nullptr;
    }
    return s;
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean isExternalRepresentation)
{
    if (numBytes < 0 || (numBytes > 0 && bytes == nullptr))
        return nullptr;
    const char* data = reinterpret_cast<const char*>(bytes);
    size_t count = static_cast<size_t>(numBytes);
    __CFString* s = NewString();
    if (s == nullptr)
        return nullptr;
    try {
        bool ok = false;
        if (encoding == kCFStringEncodingUnicode) {
            bool swap = false;
            if (isExternalRepresentation && count >= 2) {
                const auto b0 = static_cast<unsigned char>(data[0]), b1 = static_cast<unsigned char>(data[1]);
                const bool bigMark = b0 == 0xFE && b1 == 0xFF, littleMark = b0 == 0xFF && b1 == 0xFE;
                if (bigMark || littleMark) {
                    swap = (littleMark != HostIsLittleEndian());
                    data += 2;
                    count -= 2;
                }
            }
            if (count % 2 == 0) {
                s->units.resize(count / 2);
                if (count != 0)
                    std::memcpy(s->units.data(), data, count);
                if (swap)
                    for (char16_t& u : s->units)
                        u = static_cast<char16_t>((u >> 8) | (u << 8));
                ok = true;
            }
        } else if (UConverter* cnv = GetConverter(encoding)) {
            if (isExternalRepresentation && encoding == kCFStringEncodingUTF8 && count >= 3
                && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
                data += 3;
                count -= 3;
            }
            ok = encoding == kCFStringEncodingWindowsKoreanJohab ? CFStandIn::Johab::Decode(cnv, data, count, s->units)
                                                                 : DecodeICU(cnv, data, count, s->units);
        }
        if (!ok) {
            delete s;
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        delete s;
        return nullptr;
    }
    return s;
}

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef str)
{
    if (str == nullptr)
        return nullptr;
    __CFString* s = NewString();
    if (s == nullptr)
        return nullptr;
    try {
        s->units = str->units;
    } catch (const std::bad_alloc&) {
        delete s;
        return nullptr;
    }
    return s;
}

CFIndex CFStringGetLength(CFStringRef str)
{
    return str == nullptr ? 0 : static_cast<CFIndex>(str->units.size());
}

void CFStringGetCharacters(CFStringRef str, CFRange range, UniChar* buffer)
{
    if (str == nullptr || buffer == nullptr || range.length <= 0)
        return;
    const CFIndex size = static_cast<CFIndex>(str->units.size());
    CFIndex first = std::clamp<CFIndex>(range.location, 0, size);
    CFIndex last = range.location > size - range.length ? size : range.location + range.length;
    if (last <= first)
        return;
    // Units before the string's start are not copied; the buffer keeps its position for them.
    std::memcpy(buffer + (first - range.location), str->units.data() + first,
                static_cast<size_t>(last - first) * sizeof(UniChar));
}

void CFStringNormalize(CFMutableStringRef str, CFStringNormalizationForm form)
{
    if (str == nullptr || str->units.empty())
        return;
    const UNormalizer2* normalizer = NormalizerFor(form);
    if (normalizer == nullptr)
        return;
    const UChar* src = reinterpret_cast<const UChar*>(str->units.data());
    const int32_t length = static_cast<int32_t>(str->units.size());
    UErrorCode err = U_ZERO_ERROR;
    const int32_t normalPrefix = unorm2_spanQuickCheckYes(normalizer, src, length, &err);
    if (U_FAILURE(err) || normalPrefix == length)
        return;
    err = U_ZERO_ERROR;
    const int32_t needed = unorm2_normalize(normalizer, src, length, nullptr, 0, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err))
        return;
    std::u16string result(static_cast<size_t>(needed), u'\0');
    err = U_ZERO_ERROR;
    unorm2_normalize(normalizer, src, length, reinterpret_cast<UChar*>(result.data()), needed, &err);
    if (U_SUCCESS(err))
        str->units.swap(result);
}

CFIndex CFStringGetBytes(CFStringRef str, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen, CFIndex* usedBufLen)
{
    if (usedBufLen != nullptr)
        *usedBufLen = 0;
    if (str == nullptr || range.location < 0 || range.length < 0
        || range.location > static_cast<CFIndex>(str->units.size()) - range.length)
        return 0;
    const char16_t* units = str->units.data() + range.location;
    const size_t count = static_cast<size_t>(range.length);
    const size_t room = buffer == nullptr ? SIZE_MAX : static_cast<size_t>(std::max<CFIndex>(maxBufLen, 0));

    std::string bytes;
    std::vector<int32_t> offsets; // per byte, the unit it came from
    size_t converted = 0;
    try {
        if (encoding == kCFStringEncodingUnicode) {
            if (isExternalRepresentation) {
                const char16_t mark = 0xFEFF;
                bytes.append(reinterpret_cast<const char*>(&mark), 2);
                offsets.assign(2, -1);
            }
            bytes.append(reinterpret_cast<const char*>(units), count * 2);
            for (size_t i = 0; i < count; ++i) {
                // A surrogate pair is one character: its four bytes go together.
                const bool low = i > 0 && (units[i] & 0xFC00) == 0xDC00 && (units[i - 1] & 0xFC00) == 0xD800;
                const int32_t owner = static_cast<int32_t>(low ? i - 1 : i);
                offsets.push_back(owner);
                offsets.push_back(owner);
            }
            converted = count;
        } else {
            UConverter* cnv = GetConverter(encoding);
            if (cnv == nullptr)
                return 0;
            if (isExternalRepresentation && encoding == kCFStringEncodingUTF8) {
                bytes.assign("\xEF\xBB\xBF");
                offsets.assign(3, -1);
            }
            // Where the widest result fits, no cut can be needed and the offsets are not kept.
            const bool mayCut = room < count * 4 + 16;
            std::string body;
            std::vector<int32_t> bodyOffsets;
            if (encoding == kCFStringEncodingWindowsKoreanJohab)
                converted = CFStandIn::Johab::Encode(cnv, units, count, static_cast<char>(lossByte), body, bodyOffsets);
            else
                converted = EncodeICU(cnv, units, count, static_cast<char>(lossByte), body, mayCut ? &bodyOffsets : nullptr);
            if (bytes.empty()) {
                bytes.swap(body);
                offsets.swap(bodyOffsets);
            } else {
                bytes += body;
                offsets.insert(offsets.end(), bodyOffsets.begin(), bodyOffsets.end());
            }
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }

    size_t used = bytes.size();
    if (used > room) {
        if (offsets.size() != bytes.size())
            return 0; // cannot happen: offsets are kept whenever a cut is possible
        // Cut before the first character whose bytes no longer all fit.
        used = room;
        while (used > 0 && offsets[used] == offsets[used - 1])
            --used;
        converted = offsets[used] < 0 ? 0 : static_cast<size_t>(offsets[used]);
        if (used > 0 && offsets[used - 1] < 0)
            used = 0; // only a byte-order mark would fit
    }
    if (buffer != nullptr && used != 0)
        std::memcpy(buffer, bytes.data(), used);
    if (usedBufLen != nullptr)
        *usedBufLen = static_cast<CFIndex>(used);
    return static_cast<CFIndex>(converted);
}

Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding)
{
    if (encoding == kCFStringEncodingUnicode)
        return true;
    return GetConverter(encoding) != nullptr;
}

CFStringEncoding CFStringGetSystemEncoding()
{
    static const CFStringEncoding sSystemEncoding = CFStandIn::ReadSystemEncoding();
    return sSystemEncoding;
}
