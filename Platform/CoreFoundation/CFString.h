// CFString: our stand-in for the CoreFoundation string, a reference-counted array of UTF-16 code
// units, with the creation, access, normalisation and 8-bit encoding conversions the system uses.
// Conversions run on ICU converters; Korean Johab, which ICU lacks, is computed over ICU's KS X
// 1001 table. The classic Mac encodings that ICU lacks (Japanese, Korean, Traditional Chinese,
// Arabic, Hebrew, Symbol, Dingbats) have names here but no converter: the support library
// converts them with its own tables (Vireo/Support/Encodings.cpp).
//
// Thread-safety: every function may be called from any thread. A string is not locked: an
// immutable one may be read from several threads, a mutable one only while nobody changes it.
#pragma once

#include "Platform/CoreFoundation/CFBase.h"

typedef const struct __CFString* CFStringRef;
typedef struct __CFString* CFMutableStringRef;

typedef UInt32 CFStringEncoding;

// Our own numbering: the values are never stored, callers keep the system's encoding numbers.
enum : CFStringEncoding {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingWindowsLatin1 = 1,
    kCFStringEncodingISOLatin1 = 2,
    kCFStringEncodingASCII = 3,
    kCFStringEncodingUTF8 = 4,
    kCFStringEncodingUnicode = 5, // UTF-16 in the host's byte order
    kCFStringEncodingDOSLatin1 = 6,
    kCFStringEncodingMacJapanese = 7,
    kCFStringEncodingDOSJapanese = 8,
    kCFStringEncodingMacKorean = 9,
    kCFStringEncodingDOSKorean = 10,
    kCFStringEncodingWindowsKoreanJohab = 11,
    kCFStringEncodingMacChineseTrad = 12,
    kCFStringEncodingDOSChineseTrad = 13,
    kCFStringEncodingGB_18030_2000 = 14,
    kCFStringEncodingMacCyrillic = 15,
    kCFStringEncodingWindowsCyrillic = 16,
    kCFStringEncodingISOLatinCyrillic = 17,
    kCFStringEncodingMacCentralEurRoman = 18,
    kCFStringEncodingWindowsLatin2 = 19,
    kCFStringEncodingISOLatin2 = 20,
    kCFStringEncodingMacTurkish = 21,
    kCFStringEncodingWindowsLatin5 = 22,
    kCFStringEncodingISOLatin3 = 23,
    kCFStringEncodingISOLatin5 = 24,
    kCFStringEncodingWindowsBalticRim = 25,
    kCFStringEncodingISOLatin4 = 26,
    kCFStringEncodingMacArabic = 27,
    kCFStringEncodingWindowsArabic = 28,
    kCFStringEncodingISOLatinArabic = 29,
    kCFStringEncodingMacGreek = 30,
    kCFStringEncodingWindowsGreek = 31,
    kCFStringEncodingISOLatinGreek = 32,
    kCFStringEncodingMacHebrew = 33,
    kCFStringEncodingWindowsHebrew = 34,
    kCFStringEncodingISOLatinHebrew = 35,
    kCFStringEncodingISOLatin9 = 36,
    kCFStringEncodingMacSymbol = 37,
    kCFStringEncodingMacDingbats = 38,
    kCFStringEncodingInvalidId = 0xFFFFFFFFu
};

typedef CFIndex CFStringNormalizationForm;
enum : CFStringNormalizationForm {
    kCFStringNormalizationFormD = 0,
    kCFStringNormalizationFormKD = 1,
    kCFStringNormalizationFormC = 2,
    kCFStringNormalizationFormKC = 3
};

// A new string holding a copy of the units; null only when storage runs out or numChars < 0.
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars, CFIndex numChars);

// A new string decoded from bytes; null when a byte sequence is not valid in the encoding (also
// a sequence cut off at the end) or the encoding has no converter. With isExternalRepresentation,
// a leading byte-order mark (UTF-8, UTF-16) is read and dropped; without it, it is kept as U+FEFF.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);

// A new mutable copy; maxLength is accepted and not enforced. Null for a null string.
CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef alloc, CFIndex maxLength, CFStringRef str);

// The number of UTF-16 units; 0 for a null string.
CFIndex CFStringGetLength(CFStringRef str);

// Copies the units of range into buffer; the part of the range outside the string is not copied.
void CFStringGetCharacters(CFStringRef str, CFRange range, UniChar* buffer);

// Normalises the string in place to the given Unicode normalisation form.
void CFStringNormalize(CFMutableStringRef str, CFStringNormalizationForm form);

// Converts the units of range into the encoding. A character the encoding cannot represent becomes
// lossByte, or ends the conversion when lossByte is 0. With a null buffer only the length is
// measured; otherwise conversion stops before a character that no longer fits in maxBufLen.
// Returns the number of units converted; *usedBufLen (if given) receives the bytes produced.
// With isExternalRepresentation, UTF-8 and UTF-16 output begin with a byte-order mark.
CFIndex CFStringGetBytes(CFStringRef str, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen,
                         CFIndex* usedBufLen);

// Whether this layer can convert the encoding.
Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding);

// The default 8-bit encoding of the process, read once (CFStandIn::ReadSystemEncoding). A plain
// ASCII locale gives Mac Roman, the encoding of the original platform, under which every byte reads.
CFStringEncoding CFStringGetSystemEncoding();

// Our own helpers, without a CoreFoundation counterpart.
namespace CFStandIn {

// The encoding of a locale codeset name as nl_langinfo(CODESET) gives it ("UTF-8",
// "ISO-8859-15", "CP1252", "EUC-KR", ...), compared without case, '-' and '_';
// kCFStringEncodingInvalidId for a null, unknown or plain ASCII codeset.
CFStringEncoding EncodingFromCodeset(const char* codeset);

// What CFStringGetSystemEncoding reads, uncached: the codeset of the C locale if the program set
// one, else of the locale the environment names (LC_ALL, LC_CTYPE, LANG), else the codeset part of
// that name when the locale is not installed; Mac Roman when none of them names an encoding here.
CFStringEncoding ReadSystemEncoding();

// The ICU converter behind an encoding, or null when it has none.
const char* ICUConverterName(CFStringEncoding encoding);

} // namespace CFStandIn
