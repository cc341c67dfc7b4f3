// Korean Johab over the jamo bit fields and ICU's KS X 1001 table (through code page 949).
#include "Platform/CoreFoundation/CFStringJohab.h"

#include <unicode/ucnv_err.h>

namespace CFStandIn {
namespace Johab {
namespace {

// A Hangul-area code is 1, a 5-bit initial, a 5-bit medial and a 5-bit final.
constexpr int kFill = -1;
constexpr int kBad = -2;

const char16_t kInitialJamo[19] = {0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141, 0x3142, 0x3143, 0x3145,
                                   0x3146, 0x3147, 0x3148, 0x3149, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E};
// Index 0 is "no final".
const char16_t kFinalJamo[28] = {0,      0x3131, 0x3132, 0x3133, 0x3134, 0x3135, 0x3136, 0x3137, 0x3139, 0x313A,
                                 0x313B, 0x313C, 0x313D, 0x313E, 0x313F, 0x3140, 0x3141, 0x3142, 0x3144, 0x3145,
                                 0x3146, 0x3147, 0x3148, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E};
const uint8_t kMedialBits[21] = {3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 18, 19, 20, 21, 22, 23, 26, 27, 28, 29};
constexpr char16_t kHangulFiller = 0x3164;
constexpr char16_t kFirstVowelJamo = 0x314F;

int InitialIndex(unsigned bits)
{
    if (bits == 1)
        return kFill;
    return bits >= 2 && bits <= 20 ? static_cast<int>(bits) - 2 : kBad;
}

int MedialIndex(unsigned bits)
{
    if (bits == 2)
        return kFill;
    for (int i = 0; i < 21; ++i)
        if (kMedialBits[i] == bits)
            return i;
    return kBad;
}

// 0 for no final.
int FinalIndex(unsigned bits)
{
    if (bits == 1)
        return 0;
    if (bits >= 2 && bits <= 17)
        return static_cast<int>(bits) - 1;
    if (bits >= 19 && bits <= 29)
        return static_cast<int>(bits) - 2;
    return kBad;
}

unsigned FinalBits(int index)
{
    return index == 0 ? 1u : index <= 16 ? static_cast<unsigned>(index) + 1 : static_cast<unsigned>(index) + 2;
}

uint16_t HangulCode(unsigned initialBits, unsigned medialBits, unsigned finalBits)
{
    return static_cast<uint16_t>(0x8000 | (initialBits << 10) | (medialBits << 5) | finalBits);
}

// The character of a Hangul-area code, or 0. Three fillers read as the Hangul filler, which is
// written back with its KS X 1001 code.
char16_t DecodeHangul(uint16_t code)
{
    const int i = InitialIndex((code >> 10) & 0x1F);
    const int m = MedialIndex((code >> 5) & 0x1F);
    const int f = FinalIndex(code & 0x1F);
    if (i == kBad || m == kBad || f == kBad)
        return 0;
    if (i >= 0 && m >= 0)
        return static_cast<char16_t>(0xAC00 + (i * 21 + m) * 28 + f);
    if (f == 0) {
        if (i == kFill && m == kFill)
            return kHangulFiller;
        if (m == kFill)
            return kInitialJamo[i];
        if (i == kFill)
            return static_cast<char16_t>(kFirstVowelJamo + m);
    } else if (i == kFill && m == kFill) {
        return kFinalJamo[f];
    }
    return 0; // an initial or a medial with a final but not both
}

// The Hangul-area code of a syllable or compatibility jamo, or 0.
uint16_t EncodeHangul(char16_t c)
{
    if (c >= 0xAC00 && c <= 0xD7A3) {
        const unsigned s = c - 0xAC00u;
        return HangulCode(s / 588 + 2, kMedialBits[(s / 28) % 21], FinalBits(static_cast<int>(s % 28)));
    }
    if (c >= kFirstVowelJamo && c <= 0x3163)
        return HangulCode(1, kMedialBits[c - kFirstVowelJamo], 1);
    for (unsigned i = 0; i < 19; ++i)
        if (kInitialJamo[i] == c)
            return HangulCode(i + 2, 2, 1);
    for (int f = 1; f < 28; ++f)
        if (kFinalJamo[f] == c)
            return HangulCode(1, 2, FinalBits(f));
    return 0;
}

// KS X 1001 rows of the symbols (0x21-0x2C) and Hanja (0x4A-0x7D) areas, two to a lead byte. The
// modern jamo of row 0x24 are written in the Hangul area instead; its filler and old jamo stay.
bool KSCodeInJohab(unsigned row, unsigned col)
{
    if (col < 0x21 || col > 0x7E)
        return false;
    if (row == 0x24)
        return col >= 0x54;
    return (row >= 0x21 && row <= 0x2C) || (row >= 0x4A && row <= 0x7D);
}

bool JohabToKS(unsigned lead, unsigned trail, unsigned& row, unsigned& col)
{
    unsigned firstRow;
    if (lead >= 0xD9 && lead <= 0xDE)
        firstRow = (lead - 0xD9) * 2 + 0x21;
    else if (lead >= 0xE0 && lead <= 0xF9)
        firstRow = (lead - 0xE0) * 2 + 0x4A;
    else
        return false;
    if (trail >= 0x31 && trail <= 0x7E) {
        row = firstRow;
        col = trail - 0x10;
    } else if (trail >= 0x91 && trail <= 0xA0) {
        row = firstRow;
        col = trail - 0x22;
    } else if (trail >= 0xA1 && trail <= 0xFE) {
        row = firstRow + 1;
        col = trail - 0x80;
    } else {
        return false;
    }
    return KSCodeInJohab(row, col);
}

uint16_t KSToJohab(unsigned row, unsigned col)
{
    unsigned lead, offset;
    if (row <= 0x2C) {
        lead = 0xD9 + (row - 0x21) / 2;
        offset = (row - 0x21) % 2;
    } else {
        lead = 0xE0 + (row - 0x4A) / 2;
        offset = (row - 0x4A) % 2;
    }
    const unsigned trail = offset == 1 ? col + 0x80 : col <= 0x6E ? col + 0x10 : col + 0x22;
    return static_cast<uint16_t>((lead << 8) | trail);
}

// The character of a KS X 1001 code through code page 949 (EUC-KR with the 1998 additions, the
// euro and registered signs), or false.
bool DecodeKS(UConverter* ks, unsigned row, unsigned col, std::u16string& out)
{
    const char bytes[2] = {static_cast<char>(row | 0x80), static_cast<char>(col | 0x80)};
    UChar units[4];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(ks, units, 4, bytes, 2, &err);
    if (U_FAILURE(err) || n < 1 || n > 2)
        return false;
    out.append(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(n));
    return true;
}

// The Johab code of a character of the symbols or Hanja areas, or 0.
uint16_t EncodeKS(UConverter* ks, const char16_t* units, size_t length)
{
    char bytes[8];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(ks, bytes, 8, reinterpret_cast<const UChar*>(units),
                                      static_cast<int32_t>(length), &err);
    if (U_FAILURE(err) || n != 2)
        return 0;
    const unsigned row = static_cast<unsigned char>(bytes[0]) - 0x80u;
    const unsigned col = static_cast<unsigned char>(bytes[1]) - 0x80u;
    if (!KSCodeInJohab(row, col))
        return 0;
    return KSToJohab(row, col);
}

void StopOnErrors(UConverter* ks)
{
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setToUCallBack(ks, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    err = U_ZERO_ERROR;
    ucnv_setFromUCallBack(ks, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
}

} // namespace

bool Decode(UConverter* ks, const char* bytes, size_t count, std::u16string& out)
{
    StopOnErrors(ks);
    out.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count;) {
        const unsigned lead = p[i];
        if (lead < 0x80) {
            out.push_back(static_cast<char16_t>(lead));
            ++i;
            continue;
        }
        if (i + 1 >= count)
            return false;
        const unsigned trail = p[i + 1];
        if (lead >= 0x84 && lead <= 0xD3) {
            if (trail < 0x41 || trail == 0x7F || trail == 0x80 || trail == 0xFF)
                return false;
            const char16_t c = DecodeHangul(static_cast<uint16_t>((lead << 8) | trail));
            if (c == 0)
                return false;
            out.push_back(c);
        } else {
            unsigned row, col;
            if (!JohabToKS(lead, trail, row, col) || !DecodeKS(ks, row, col, out))
                return false;
        }
        i += 2;
    }
    return true;
}

size_t Encode(UConverter* ks, const char16_t* units, size_t count, char lossByte, std::string& bytes,
              std::vector<int32_t>& offsets)
{
    StopOnErrors(ks);
    bytes.clear();
    offsets.clear();
    for (size_t i = 0; i < count;) {
        const char16_t c = units[i];
        const bool pair = (c & 0xFC00) == 0xD800 && i + 1 < count && (units[i + 1] & 0xFC00) == 0xDC00;
        const size_t length = pair ? 2 : 1;
        const auto owner = static_cast<int32_t>(i);
        if (c < 0x80) {
            bytes.push_back(static_cast<char>(c));
            offsets.push_back(owner);
        } else {
            uint16_t code = EncodeHangul(c);
            if (code == 0 && (c & 0xF800) != 0xD800)
                code = EncodeKS(ks, units + i, 1);
            if (code != 0) {
                bytes.push_back(static_cast<char>(code >> 8));
                bytes.push_back(static_cast<char>(code & 0xFF));
                offsets.push_back(owner);
                offsets.push_back(owner);
            } else if (lossByte != 0) {
                bytes.push_back(lossByte);
                offsets.push_back(owner);
            } else {
                return i;
            }
        }
        i += length;
    }
    return count;
}

} // namespace Johab
} // namespace CFStandIn
