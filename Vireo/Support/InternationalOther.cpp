// Collation rules of the languages written in other scripts: Arabic, Persian, Hindi, Thai,
// Ukrainian and Greek mixed with Latin.
#include "Vireo/Support/InternationalTailorings.h"
#include "Vireo/Support/UnicodeChar.h"

namespace Vireo {
namespace Tailoring {

namespace {

uint16_t P(char16_t x)
{
    return Unicode::GetBaseSortWeight(x)->primary;
}
uint16_t S(char16_t x)
{
    return Unicode::GetBaseSortWeight(x)->secondary;
}
uint16_t T(char16_t x)
{
    return Unicode::GetBaseSortWeight(x)->tertiary;
}
uint16_t W(int v)
{
    return static_cast<uint16_t>(v);
}

// The element (P(x) + dp, S(x) + ds, T(x) + dt).
void AddShifted(KeyBuilder& b, char16_t x, int dp, int ds, int dt = 0)
{
    b.AddNextWeights(W(P(x) + dp), W(S(x) + ds), W(T(x) + dt));
}

} // namespace

bool AR(KeyBuilder& b)
{
    const char16_t c0 = b.CurrentChar(0);
    if (c0 == 0x0625) {
        // Alef with hamza below sorts with alef with hamza above.
        AddShifted(b, 0x0625, -4, 0);
        return true;
    }
    if (c0 == 0x0629) {
        b.AddSimilarBaseWeight(0x062A, 0, 0, false);
        return true;
    }
    return false;
}

bool HI(KeyBuilder& b)
{
    if (b.CurrentChar(1) != 0x093C) return false;
    const char16_t c0 = b.CurrentChar(0);
    if (c0 == 0x092B)
        AddShifted(b, 0x095E, 0, 0);
    else
        AddShifted(b, c0, 0, -1);
    b.NextChar();
    return true;
}

bool UKR(KeyBuilder& b)
{
    const char16_t c0 = b.CurrentChar(0);
    const char16_t c1 = b.CurrentChar(1);
    if (b.IsFind() || (c0 != 0x042C && c0 != 0x044C) || (c1 != 0 && Unicode::GetCombiningClass(c1) != 0))
        return false;
    // The soft sign sorts after the last letter of the alphabet.
    AddShifted(b, c0 == 0x042C ? 0x042F : 0x044F, 1, 0);
    return true;
}

bool FA(KeyBuilder& b)
{
    constexpr char16_t h = 0x0674, f = 0x064E, k = 0x06A9, e = 0x0647, y = 0x06CC;
    const char16_t c0 = b.CurrentChar(0);
    if ((c0 == 0x06CC || c0 == 0x0649) && b.CurrentChar(1) == 0x0654) {
        AddShifted(b, h, 0, 6, c0 == 0x0649 ? 1 : 0);
        b.NextChar();
        return true;
    }
    struct Row
    {
        char16_t c;
        char16_t ref;
        int dp, ds;
    };
    static const Row kRows[] = {
        {0x0621, h, 0, 0}, {0x0622, h, -1, 1}, {0x0623, h, 0, 1},  {0x0624, h, 0, 5}, {0x0625, h, 0, 3},
        {0x0626, h, 0, 7}, {0x0627, h, -1, 0}, {0x0671, h, -1, 2}, {0x0672, h, 0, 2}, {0x0673, h, 0, 4},
        {0x064B, f, 0, 3}, {0x064C, f, 0, 5},  {0x064D, f, 0, 4},  {0x064F, f, 0, 2}, {0x0650, f, 0, 1},
        {0x0643, k, 0, 3}, {0x06AA, k, 0, 1},  {0x06AB, k, 0, 2},  {0x06AC, k, 0, 4}, {0x06AD, k, 0, 5},
        {0x06AE, k, 0, 6}, {0x0629, e, 0, 3},  {0x06BE, e, 0, 6},  {0x06C0, e, 0, 5}, {0x06C1, e, 0, 2},
        {0x06C3, e, 0, 4}, {0x06D5, e, 0, 1},  {0x06CF, e, -1, 0}, {0x0649, y, 0, 1}, {0x064A, y, 0, 3},
        {0x06CD, y, 0, 6}, {0x06CE, y, 0, 7},  {0x06D0, y, 0, 4},  {0x06D1, y, 0, 5}, {0x06D2, y, 0, 2}};
    for (const Row& r : kRows) {
        if (c0 == r.c) {
            AddShifted(b, r.ref, r.dp, r.ds);
            return true;
        }
    }
    return false;
}

bool TH(KeyBuilder& b)
{
    constexpr char16_t m = 0x0E4E;
    const char16_t c0 = b.CurrentChar(0);
    const char16_t c1 = b.CurrentChar(1);
    switch (c0) {
    case u'X':
    case u'x':
        // 4186 places X among the symbols before all letters.
        b.AddNextWeights(4186, 32, c0 == u'X' ? 8 : 2);
        return true;
    case 0x200B:
        b.AddNextWeights(0, 0, 0);
        return true;
    case 0x0E24:
    case 0x0E26:
        b.AddNextWeights(P(c0), S(c0), T(c0));
        if (c1 == 0x0E45) {
            b.AddNextWeights(2, S(c0), T(c0));
            b.NextChar();
            return true;
        }
        // The default weights of the letter follow these two elements.
        b.AddNextWeights(1, S(c0), T(c0));
        return false;
    case 0x0E44:
    case 0x0E45:
        b.AddNextWeights(P(0x0E44), S(0x0E44), T(0x0E44));
        b.AddNextWeights(c0 == 0x0E44 ? 1 : 2, S(0x0E44), T(0x0E44));
        return true;
    case 0x0E4C:
        AddShifted(b, 0x0E4B, 0, 1);
        return true;
    case 0x0E4D:
        AddShifted(b, 0x0E4B, 0, 2);
        return true;
    case 0x0E4E:
        AddShifted(b, 0x0E47, 0, -1);
        return true;
    case u' ':
        AddShifted(b, m, 0, 0, 1);
        return true;
    case u'-':
        AddShifted(b, m, 0, 0, 2);
        return true;
    case u'.':
        if (c1 == u'.' && b.CurrentChar(2) == u'.') {
            AddShifted(b, m, 0, 0, 4);
            b.NextChar();
            b.NextChar();
            return true;
        }
        if (c1 != u'.') {
            AddShifted(b, m, 0, 0, 3);
            return true;
        }
        return false;
    case 0x0E2F:
        AddShifted(b, m, 0, 0, 5);
        return true;
    case 0x0E46:
        AddShifted(b, m, 0, 0, 6);
        return true;
    case 0x0E4F:
        AddShifted(b, m, 0, 0, 7);
        return true;
    case 0x0E5A:
        AddShifted(b, m, 0, 0, 8);
        return true;
    case 0x0E5B:
        AddShifted(b, m, 0, 0, 9);
        return true;
    default:
        return false;
    }
}

// Latin letters A-Z and the Greek capital of the same sound, with a step that orders Latin
// letters sharing one Greek letter.
struct LatinToGreek
{
    char16_t greek;
    int step;
};
extern const LatinToGreek latin2GreekTable[26];
const LatinToGreek latin2GreekTable[26] = {
    {0x0391, 0}, {0x0392, 0}, {0x0393, 1}, {0x0394, 1}, {0x0395, 0}, {0x0396, 1}, {0x0396, 2},
    {0x0397, 0}, {0x0399, 0}, {0x0399, 1}, {0x039A, 0}, {0x039B, 1}, {0x039C, 0}, {0x039D, 0},
    {0x039F, 0}, {0x03A0, 1}, {0x03A1, 1}, {0x03A1, 2}, {0x03A3, 1}, {0x03A4, 0}, {0x03A5, 1},
    {0x03A6, 1}, {0x03A6, 2}, {0x03A7, 0}, {0x03A5, 0}, {0x0396, 0}};

bool ELL_Mixed(KeyBuilder& b)
{
    const char16_t c0 = b.CurrentChar(0);
    const uint16_t p = P(c0);
    if (p >= 2358 && p <= 2385) {
        int s = S(c0) + (T(c0) == 2 ? 64 : 48);
        if (p == 2368 || p == 2381) {
            const char16_t c1 = b.CurrentChar(1);
            if (c1 == 0x0308 && b.CurrentChar(2) == 0x030D)
                s += 3;
            else if (c1 == 0x0308)
                s += 2;
            else if (c1 == 0x030D)
                s += 1;
        }
        b.AddNextWeights(p, W(s), T(c0));
        return true;
    }
    const char16_t a = Unicode::NormalizeASCIIAlpha(c0);
    if (a >= u'A' && a <= u'Z') {
        // Latin letters file under the Greek letter of the same sound, after it at the second level.
        const LatinToGreek& row = latin2GreekTable[a - u'A'];
        const int s = S(c0) + 56 + 17 * row.step + (T(c0) == 2 ? 16 : 0);
        b.AddNextWeights(P(row.greek), W(s), T(row.greek));
        return true;
    }
    if (c0 == 0x00DF) {
        b.AddNextWeights(P(0x03A9), W(S(0x00DF) + 106), T(0x03A9));
        return true;
    }
    if (c0 == 0x0153) {
        b.AddNextWeights(P(0x039F), W(S(0x0153) + 72), T(0x039F));
        return true;
    }
    return false;
}

} // namespace Tailoring
} // namespace Vireo
