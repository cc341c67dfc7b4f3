// Small enumerations of the text services, kept apart so that headers which only name an
// encoding or a case direction need not pull in the string class or the character tables.
#pragma once

namespace Vireo {
namespace Unicode {

// The numbered 8-bit encodings. The numbers are stored by callers (text file streams,
// saved settings) and must never change; a value above 40 behaves as the system encoding.
enum Encoding : int {
    kEncoding_System = 0,
    kEncoding_UTF8 = 1,
    kEncoding_DOSLatin1 = 2,
    kEncoding_WindowsLatin1 = 3,
    kEncoding_MacRoman = 4,
    kEncoding_ISOLatin1 = 5,
    kEncoding_MacJapanese = 6,
    kEncoding_DOSJapanese = 7,
    kEncoding_MacKorean = 8,
    kEncoding_DOSKorean = 9,
    kEncoding_WindowsKoreanJohab = 10,
    kEncoding_MacChineseTrad = 11,
    kEncoding_DOSChineseTrad = 12,
    kEncoding_GB18030 = 13,
    kEncoding_GB18030_2000 = 14,
    kEncoding_MacCyrillic = 15,
    kEncoding_WindowsCyrillic = 16,
    kEncoding_ISOLatinCyrillic = 17,
    kEncoding_MacCentralEurRoman = 18,
    kEncoding_WindowsLatin2 = 19,
    kEncoding_ISOLatin2 = 20,
    kEncoding_MacTurkish = 21,
    kEncoding_WindowsLatin5 = 22,
    kEncoding_ISOLatin3 = 23,
    kEncoding_ISOLatin5 = 24,
    kEncoding_WindowsBalticRim = 25,
    kEncoding_ISOLatin4 = 26,
    kEncoding_MacArabic = 27,
    kEncoding_WindowsArabic = 28,
    kEncoding_ISOLatinArabic = 29,
    kEncoding_MacGreek = 30,
    kEncoding_WindowsGreek = 31,
    kEncoding_ISOLatinGreek = 32,
    kEncoding_MacHebrew = 33,
    kEncoding_WindowsHebrew = 34,
    kEncoding_ISOLatinHebrew = 35,
    kEncoding_ISOLatin9 = 36,
    kEncoding_MacSymbol = 37,
    kEncoding_MacDingbats = 38,
    kEncoding_UTF16Host = 39,
    kEncoding_DOSKorean949 = 40,
    kEncoding_Count = 41
};

enum CaseDirection : int { kCaseUpper = 0, kCaseLower = 1, kCaseTitle = 2 };

// Accepted by the conversion to UTF-16 for compatibility; results are always NFC.
enum Composition : int { kCompositionNone = 0, kCompositionPrecomposed = 1 };

// 1 ends a shortened text with U+2026; any other value cuts it without a mark.
enum TruncateOption : int { kTruncateNoMark = 0, kTruncateWithEllipsis = 1 };

enum WordBreakClass : int {
    kWordBreak_Break = 0,
    kWordBreak_Extending = 1,
    kWordBreak_Numeric = 2,
    kWordBreak_Ideographic = 3,
    kWordBreak_Hiragana = 4,
    kWordBreak_Katakana = 5,
    kWordBreak_ProlongedSound = 6,
    kWordBreak_VoicedSound = 7,
    kWordBreak_Alphabetic = 8
};

} // namespace Unicode
} // namespace Vireo
