// Collation rules of the languages written in the Latin script, and of Vietnamese.
#include "Vireo/Support/InternationalTailorings.h"
#include "Vireo/Support/UnicodeChar.h"

namespace Vireo {
namespace Tailoring {

namespace {

using Unicode::NormalizeASCIIAlpha;

bool IsMark(char16_t u)
{
    return u != 0 && Unicode::GetCombiningClass(u) != 0;
}
bool IsUpper(char16_t u)
{
    return Unicode::GetCategory(u) == Unicode::kCat_UppercaseLetter;
}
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

void Consume(KeyBuilder& b, int k)
{
    for (int i = 0; i < k; ++i)
        b.NextChar();
}

// like x + offset (with an accent-only element when accent is non-zero); case from the current unit.
void Like(KeyBuilder& b, char16_t x, int offset = 0, int accent = 0)
{
    b.AddSimilarBaseWeight(x, offset, accent, IsUpper(b.CurrentChar(0)));
}

// The normalized current character: a letter and at most three marks.
struct Normalized
{
    unistring n;
    int gathered = 0;

    explicit Normalized(const KeyBuilder& b) { gathered = b.NormalizedCurrentChar(n); }
    bool Is(char16_t letter, char16_t mark = 0, char16_t mark2 = 0) const
    {
        return n[0] == letter && n[1] == mark && n[2] == mark2 && (mark2 == 0 || n[3] == 0);
    }
    int MarkCount() const
    {
        int k = 0;
        while (k + 1 < static_cast<int>(n.size()) && n[k + 1] != 0)
            ++k;
        return k;
    }
};

// A letter moved to right after its base: the normalized form, its element, and what it consumes.
struct Placement
{
    char16_t letter;
    char16_t mark;
    char16_t base;
    int offset;
    int accent;
};

// An ASCII unit normalizes to its own upper case (Turkish aside), so one that starts none of the
// rules is turned away before the normalization.
template <size_t N> bool StartsNoPlacement(const KeyBuilder& b, const Placement (&rules)[N])
{
    const char16_t c0 = b.CurrentChar(0);
    if (c0 >= 0x80 || b.GetCountryCode() == Unicode::kTurkishLocaleType) return false;
    const char16_t upper = NormalizeASCIIAlpha(c0);
    for (const Placement& r : rules)
        if (r.letter == upper) return false;
    return true;
}

template <size_t N> bool ApplyPlacements(KeyBuilder& b, const Normalized& n, const Placement (&rules)[N])
{
    for (const Placement& r : rules) {
        if (n.Is(r.letter, r.mark)) {
            Like(b, r.base, r.offset, r.accent);
            Consume(b, n.gathered);
            return true;
        }
    }
    return false;
}

// CH (in any mix of case) sorts after H in Czech and Slovak sort keys.
bool CzechCH(KeyBuilder& b, const Normalized& n)
{
    if (!b.IsFind() && n.Is(u'C') && NormalizeASCIIAlpha(b.CurrentChar(1)) == u'H' &&
        !IsMark(b.CurrentChar(2))) {
        Like(b, u'H', 1);
        Consume(b, 1);
        return true;
    }
    return false;
}

// Quick test of whether a unit may start any rule that looks at marks: letters and marks only.
bool MayStartLetter(char16_t c)
{
    return c >= u'A';
}

} // namespace

bool CES(KeyBuilder& b)
{
    if (!MayStartLetter(b.CurrentChar(0))) return false;
    static const Placement kRules[] = {{u'C', 0x030C, u'C', 1, 0},
                                       {u'R', 0x030C, u'R', 1, 0},
                                       {u'S', 0x030C, u'S', 1, 0},
                                       {u'Z', 0x030C, u'Z', 1, 0}};
    if (StartsNoPlacement(b, kRules)) return false; // the rules include C, which CH starts with
    const Normalized n(b);
    return ApplyPlacements(b, n, kRules) || CzechCH(b, n);
}

bool SLK(KeyBuilder& b)
{
    if (!MayStartLetter(b.CurrentChar(0))) return false;
    static const Placement kRules[] = {{u'A', 0x0308, u'A', 1, 0}, {u'C', 0x030C, u'C', 1, 0},
                                       {u'R', 0x030C, u'R', 1, 0}, {u'S', 0x030C, u'S', 1, 0},
                                       {u'Z', 0x030C, u'Z', 1, 0}, {u'O', 0x0302, u'O', 1, 0}};
    if (StartsNoPlacement(b, kRules)) return false; // the rules include C, which CH starts with
    const Normalized n(b);
    return ApplyPlacements(b, n, kRules) || CzechCH(b, n);
}

bool SLV(KeyBuilder& b)
{
    if (!MayStartLetter(b.CurrentChar(0))) return false;
    static const Placement kRules[] = {
        {u'C', 0x030C, u'C', 1, 0}, {u'S', 0x030C, u'S', 1, 0}, {u'Z', 0x030C, u'Z', 1, 0}};
    if (StartsNoPlacement(b, kRules)) return false;
    return ApplyPlacements(b, Normalized(b), kRules);
}

bool POL(KeyBuilder& b)
{
    if (!MayStartLetter(b.CurrentChar(0))) return false;
    static const Placement kRules[] = {{u'A', 0x0328, u'A', 1, 0}, {u'C', 0x0301, u'C', 1, 0},
                                       {u'E', 0x0328, u'E', 1, 0}, {u'N', 0x0301, u'N', 1, 0},
                                       {u'O', 0x0301, u'O', 1, 0}, {u'S', 0x0301, u'S', 1, 0},
                                       {u'Z', 0x0301, u'Z', 1, 0}, {u'Z', 0x0307, u'Z', 2, 0}};
    if (StartsNoPlacement(b, kRules)) return false;
    return ApplyPlacements(b, Normalized(b), kRules);
}

bool RON(KeyBuilder& b)
{
    if (!MayStartLetter(b.CurrentChar(0))) return false;
    static const Placement kRules[] = {{u'A', 0x0306, u'A', 1, 0},
                                       {u'I', 0x0302, u'I', 1, 0},
                                       {u'S', 0x0327, u'S', 1, 0},
                                       {u'T', 0x0327, u'T', 1, 0}};
    if (StartsNoPlacement(b, kRules)) return false;
    return ApplyPlacements(b, Normalized(b), kRules);
}

bool TUR(KeyBuilder& b)
{
    if (!MayStartLetter(b.CurrentChar(0))) return false;
    // Folded with the Turkish rules, dotless i arrives as I and i as U+0130.
    static const Placement kRules[] = {{u'C', 0x0327, u'C', 1, 0}, {u'G', 0x0306, u'G', 1, 0},
                                       {u'O', 0x0308, u'O', 1, 0}, {u'S', 0x0327, u'S', 1, 0},
                                       {u'U', 0x0308, u'U', 1, 0}, {u'I', 0, u'H', 1, 0},
                                       {u'I', 0x0307, u'I', 0, 0}, {0x0130, 0, u'I', 0, 0}};
    if (StartsNoPlacement(b, kRules)) return false;
    return ApplyPlacements(b, Normalized(b), kRules);
}

bool SPA(KeyBuilder& b)
{
    if (!MayStartLetter(b.CurrentChar(0))) return false;
    static const Placement kRules[] = {{u'N', 0x0303, u'N', 1, 0}};
    if (StartsNoPlacement(b, kRules)) return false;
    return ApplyPlacements(b, Normalized(b), kRules);
}

bool SPA_traditional(KeyBuilder& b)
{
    const char16_t c0 = b.CurrentChar(0);
    const char16_t c1 = b.CurrentChar(1);
    if (!b.IsFind() && !IsMark(b.CurrentChar(2))) {
        const char16_t a = NormalizeASCIIAlpha(c0);
        // Only CH, ch, LL and ll of one case and width form a letter.
        if ((a == u'C' && c1 == c0 + 5) || (a == u'L' && c1 == c0)) {
            b.AddNextWeights(static_cast<uint16_t>(P(c0) + 1), S(c0), T(c0));
            Consume(b, 1);
            return true;
        }
    }
    return SPA(b);
}

bool HRV(KeyBuilder& b)
{
    if (!MayStartLetter(b.CurrentChar(0))) return false;
    static const Placement kRules[] = {{u'C', 0x0301, u'C', 2, 0},
                                       {u'C', 0x030C, u'C', 1, 0},
                                       {u'S', 0x030C, u'S', 1, 0},
                                       {u'Z', 0x030C, u'Z', 1, 0}};
    const Normalized n(b);
    if (ApplyPlacements(b, n, kRules)) return true;
    if (b.IsFind() || n.n[1] != 0) return false;
    const char16_t first = n.n[0];
    if ((first == u'L' || first == u'N') && NormalizeASCIIAlpha(b.CurrentChar(1)) == u'J' &&
        !IsMark(b.CurrentChar(2))) {
        Like(b, first, 1);
        Consume(b, 1);
        return true;
    }
    if (first >= 0x01C7 && first <= 0x01C9) {
        Like(b, u'L', 1);
        return true;
    }
    if (first >= 0x01CA && first <= 0x01CC) {
        Like(b, u'N', 1);
        return true;
    }
    return false;
}

bool CAT(KeyBuilder& b)
{
    const char16_t c0 = b.CurrentChar(0);
    if (b.IsFind()) {
        if (c0 == 0x013F || c0 == 0x0140) {
            // The l with middle dot matches l followed by the middle dot in finds.
            const char16_t l = c0 == 0x013F ? u'L' : u'l';
            b.AddNextWeights(P(l), S(l), T(l));
            b.AddNextWeights(P(0x00B7), S(0x00B7), T(0x00B7));
            return true;
        }
        return false;
    }
    if ((c0 == 0x013F || c0 == 0x0140) && NormalizeASCIIAlpha(b.CurrentChar(1)) == u'L' &&
        !IsMark(b.CurrentChar(2))) {
        const char16_t l = c0 == 0x013F ? u'L' : u'l';
        b.AddNextWeights(P(l), static_cast<uint16_t>(S(l) + 1), T(l));
        return true;
    }
    if (NormalizeASCIIAlpha(c0) == u'L' && b.CurrentChar(1) == 0x00B7 &&
        NormalizeASCIIAlpha(b.CurrentChar(2)) == u'L' && !IsMark(b.CurrentChar(3))) {
        b.AddNextWeights(P(c0), static_cast<uint16_t>(S(c0) + 1), T(c0));
        Consume(b, 1);
        return true;
    }
    return false;
}

bool DAN(KeyBuilder& b)
{
    if (!MayStartLetter(b.CurrentChar(0))) return false;
    const Normalized n(b);
    if (n.Is(u'A', 0x030A, 0x0301)) {
        Like(b, u'Z', 3, 1);
        Consume(b, n.gathered);
        return true;
    }
    if (n.Is(u'A') && NormalizeASCIIAlpha(b.CurrentChar(1)) == u'A' && !IsMark(b.CurrentChar(2))) {
        // The double a sorts as a variant of the ring a, in any mix of case.
        Like(b, u'Z', 3, 2);
        Consume(b, 1);
        return true;
    }
    static const Placement kRules[] = {
        {u'A', 0x0308, u'Z', 1, 2}, {u'A', 0x030A, u'Z', 3, 0},  {u'O', 0x0308, u'Z', 2, 2},
        {u'O', 0x030B, u'Z', 2, 3}, {u'U', 0x0308, u'Y', 0, 1},  {u'U', 0x030B, u'Y', 0, 2},
        {u'Y', 0x0301, u'Y', 0, 3}, {0x00C6, 0, u'Z', 1, 0},     {0x00C6, 0x0301, u'Z', 1, 1},
        {0x00D8, 0, u'Z', 2, 0},    {0x00D8, 0x0301, u'Z', 2, 1}};
    return ApplyPlacements(b, n, kRules);
}

bool SWE_qbi(KeyBuilder& b)
{
    if (!MayStartLetter(b.CurrentChar(0))) return false;
    static const Placement kRules[] = {{u'A', 0x030A, u'Z', 1, 0}, {u'A', 0x0308, u'Z', 2, 0},
                                       {u'O', 0x0308, u'Z', 3, 0}, {u'O', 0x030B, u'Z', 3, 1},
                                       {0x00D8, 0, u'Z', 3, 2},    {u'U', 0x0308, u'Y', 0, 1},
                                       {u'U', 0x030B, u'Y', 0, 2}, {u'Y', 0x0301, u'Y', 0, 3}};
    if (StartsNoPlacement(b, kRules)) return false;
    return ApplyPlacements(b, Normalized(b), kRules);
}

bool SWE(KeyBuilder& b)
{
    if (NormalizeASCIIAlpha(b.CurrentChar(0)) == u'W' && !IsMark(b.CurrentChar(1))) {
        // W is a variant of V.
        Like(b, u'v', 0, 1);
        return true;
    }
    return SWE_qbi(b);
}

bool ISL(KeyBuilder& b)
{
    if (!MayStartLetter(b.CurrentChar(0))) return false;
    static const Placement kRules[] = {{u'A', 0x0301, u'A', 1, 0},   {u'E', 0x0301, u'E', 1, 0},
                                       {u'I', 0x0301, u'I', 1, 0},   {u'O', 0x0301, u'O', 1, 0},
                                       {u'U', 0x0301, u'U', 1, 0},   {u'Y', 0x0301, u'Y', 1, 0},
                                       {u'O', 0x0308, 0x00DE, 2, 0}, {0x00C6, 0, 0x00DE, 1, 0},
                                       {0x00D8, 0, 0x00DE, 2, 1},    {0x0152, 0, 0x00DE, 1, 1}};
    if (StartsNoPlacement(b, kRules)) return false;
    return ApplyPlacements(b, Normalized(b), kRules);
}

bool DEU(KeyBuilder& b)
{
    if (!MayStartLetter(b.CurrentChar(0))) return false;
    const char16_t c0 = b.CurrentChar(0);
    if (c0 < 0x80 && c0 != u'A' && c0 != u'O' && c0 != u'U' && c0 != u'a' && c0 != u'o' && c0 != u'u')
        return false;
    const Normalized n(b);
    const char16_t v = n.n[0];
    if (v != u'A' && v != u'O' && v != u'U') return false;
    const bool upper = IsUpper(b.CurrentChar(0));
    if (n.Is(v, 0x0308)) {
        // The umlaut sorts as the vowel followed by e.
        b.AddSimilarBaseWeight(v, 0, 0, upper);
        b.AddSimilarBaseWeight(u'E', 0, 0, upper);
        Consume(b, n.gathered);
        return true;
    }
    if (n.Is(v) && NormalizeASCIIAlpha(b.CurrentChar(1)) == u'E' && !IsMark(b.CurrentChar(2))) {
        b.AddSimilarBaseWeight(v, 0, 0, upper);
        b.AddSimilarBaseWeight(u'E', 0, 0, IsUpper(b.CurrentChar(1)));
        b.AddNextWeights(0, 33, 2);
        Consume(b, 1);
        return true;
    }
    return false;
}

bool HUN(KeyBuilder& b)
{
    const char16_t c0 = b.CurrentChar(0);
    if (!MayStartLetter(c0)) return false;
    const Normalized n(b);
    static const Placement kRules[] = {{u'O', 0x0308, u'O', 1, 0},
                                       {u'U', 0x0308, u'U', 1, 0},
                                       {u'O', 0x030B, u'O', 1, 1},
                                       {u'U', 0x030B, u'U', 1, 1}};
    if (ApplyPlacements(b, n, kRules)) return true;
    if (b.IsFind()) return false;
    const char16_t a0 = NormalizeASCIIAlpha(c0);
    const char16_t a1 = NormalizeASCIIAlpha(b.CurrentChar(1));
    const char16_t a2 = NormalizeASCIIAlpha(b.CurrentChar(2));
    static const char16_t kTrigraphs[][4] = {u"CCS", u"DZS", u"GGY", u"LLY", u"NNY", u"SSZ", u"TTY", u"ZZS"};
    static const char16_t kDigraphs[][2] = {{u'C', u'S'}, {u'D', u'Z'}, {u'G', u'Y'}, {u'L', u'Y'},
                                            {u'N', u'Y'}, {u'S', u'Z'}, {u'T', u'Y'}, {u'Z', u'S'}};
    if (!IsMark(b.CurrentChar(3))) {
        for (const auto& t : kTrigraphs) {
            if (a0 == t[0] && a1 == t[1] && a2 == t[2]) {
                b.AddSimilarBaseWeight(c0, 2, 0, IsUpper(c0));
                Consume(b, 2);
                return true;
            }
        }
    }
    if (!IsMark(b.CurrentChar(2))) {
        for (const auto& d : kDigraphs) {
            if (a0 == d[0] && a1 == d[1]) {
                b.AddSimilarBaseWeight(c0, 1, 0, IsUpper(c0));
                Consume(b, 1);
                return true;
            }
        }
    }
    return false;
}

namespace {

// A Baltic letter placed just before the letter R: its base letter and mark when decomposed, its
// precomposed capital and small forms.
struct BalticLetter
{
    char16_t base;
    char16_t mark;
    char16_t upperForm;
    char16_t lowerForm;
    char16_t r;
};

// The element one below R; upper-case letters carry T(R), lower-case ones T(R) - 1.
void AddBefore(KeyBuilder& b, char16_t r, int secondaryExtra, bool upper)
{
    b.AddNextWeights(static_cast<uint16_t>(P(r) - 1), static_cast<uint16_t>(S(r) + secondaryExtra),
                     static_cast<uint16_t>(T(r) - (upper ? 0 : 1)));
}

template <size_t N> bool ApplyBaltic(KeyBuilder& b, const BalticLetter (&letters)[N])
{
    const char16_t c0 = b.CurrentChar(0);
    const char16_t c1 = b.CurrentChar(1);
    for (const BalticLetter& l : letters) {
        const char16_t lowerBase = static_cast<char16_t>(l.base + 0x20);
        if ((c0 == l.base || c0 == lowerBase) && c1 == l.mark) {
            AddBefore(b, l.r, 0, c0 == l.base);
            Consume(b, 1);
            return true;
        }
        if (c0 == l.upperForm || c0 == l.lowerForm) {
            AddBefore(b, l.r, 1, c0 == l.upperForm);
            return true;
        }
    }
    return false;
}

} // namespace

bool LV(KeyBuilder& b)
{
    const char16_t c0 = b.CurrentChar(0);
    if (c0 == u'Y' || c0 == u'y') {
        AddBefore(b, u'J', 1, c0 == u'Y');
        return true;
    }
    static const BalticLetter kLetters[] = {
        {u'C', 0x030C, 0x010C, 0x010D, u'D'}, {u'G', 0x0327, 0x0122, 0x0123, u'H'},
        {u'K', 0x0327, 0x0136, 0x0137, u'L'}, {u'L', 0x0327, 0x013B, 0x013C, u'M'},
        {u'N', 0x0327, 0x0145, 0x0146, u'O'}, {u'R', 0x0327, 0x0156, 0x0157, u'S'},
        {u'S', 0x030C, 0x0160, 0x0161, u'T'}, {u'Z', 0x030C, 0x017D, 0x017E, 0x01B7}};
    return ApplyBaltic(b, kLetters);
}

bool LT(KeyBuilder& b)
{
    const char16_t c0 = b.CurrentChar(0);
    if (c0 == 0x0307) {
        // The dot above sorts right after the ogonek at the second level.
        b.AddNextWeights(0, static_cast<uint16_t>(S(0x0328) + 1), T(0x0328));
        return true;
    }
    if (c0 == 0x010D) {
        b.AddNextWeights(static_cast<uint16_t>(P(u'D') - 1), static_cast<uint16_t>(S(u'D') + 1),
                         static_cast<uint16_t>(T(u'D') - 1));
        b.AddNextWeights(static_cast<uint16_t>(P(u'D') - 1), static_cast<uint16_t>(S(u'D') + 1), T(u'D'));
        return true;
    }
    if (c0 == u'Y' || c0 == u'y') {
        AddBefore(b, u'J', 1, c0 == u'Y');
        return true;
    }
    // The precomposed capital C with caron is not among the letters and keeps its default weights.
    static const BalticLetter kLetters[] = {{u'C', 0x030C, 0, 0, u'D'},
                                            {u'S', 0x030C, 0x0160, 0x0161, u'T'},
                                            {u'Z', 0x030C, 0x017D, 0x017E, 0x01B7}};
    if (c0 == 0) return false;
    return ApplyBaltic(b, kLetters);
}

bool ET(KeyBuilder& b)
{
    struct Row
    {
        char16_t base;
        char16_t mark; // 0: the base letter alone
        char16_t upperForm;
        char16_t lowerForm;
        char16_t r;
        int primaryBelow;
        int tertiaryBelow; // for the upper-case form; the lower-case form is one lower
    };
    // S < Š < Z < Ž < T; Õ Ä Ö Ü just before X.
    static const Row kRows[] = {{u'S', 0x030C, 0x0160, 0x0161, u'T', 3, 2},
                                {u'Z', 0x030C, 0x017D, 0x017E, u'T', 1, 0},
                                {u'Z', 0, 0, 0, u'T', 2, 1},
                                {u'O', 0x0303, 0x00D5, 0x00F5, u'X', 4, 3},
                                {u'A', 0x0308, 0x00C4, 0x00E4, u'X', 3, 2},
                                {u'O', 0x0308, 0x00D6, 0x00F6, u'X', 2, 1},
                                {u'U', 0x0308, 0x00DC, 0x00FC, u'X', 1, 0}};
    const char16_t c0 = b.CurrentChar(0);
    const char16_t c1 = b.CurrentChar(1);
    if (c0 == u'W' || c0 == u'w') {
        // W is a second-level variant of V.
        b.AddNextWeights(P(u'v'), static_cast<uint16_t>(S(u'v') + 1),
                         static_cast<uint16_t>(T(u'v') + (c0 == u'W' ? 1 : 0)));
        return true;
    }
    if (c0 == 0) return false;
    for (const Row& row : kRows) {
        const char16_t lowerBase = static_cast<char16_t>(row.base + 0x20);
        const bool decomposed = (c0 == row.base || c0 == lowerBase) && (row.mark == 0 || c1 == row.mark);
        const bool precomposed = c0 == row.upperForm || c0 == row.lowerForm;
        if (!decomposed && !precomposed) continue;
        const bool upper = decomposed ? c0 == row.base : c0 == row.upperForm;
        b.AddNextWeights(static_cast<uint16_t>(P(row.r) - row.primaryBelow), S(row.r),
                         static_cast<uint16_t>(T(row.r) - row.tertiaryBelow - (upper ? 0 : 1)));
        if (decomposed && row.mark != 0) Consume(b, 1);
        return true;
    }
    return false;
}

namespace {

// A Vietnamese letter: the small base letter, then a marker element ranking its form.
struct VietMarker
{
    char16_t mark;
    uint16_t upperPrimary, upperTertiary;
    uint16_t lowerPrimary, lowerTertiary;
};

struct VietLetter
{
    char16_t base; // capital
    VietMarker marks[2];
};

struct VietPrecomposed
{
    char16_t c;
    char16_t base; // small
    uint16_t primary, tertiary;
};

bool IsVietBase(char16_t c)
{
    switch (c) {
    case u'A':
    case u'a':
    case u'D':
    case u'd':
    case u'E':
    case u'e':
    case u'O':
    case u'o':
    case u'U':
    case u'u':
    case 0x0102:
    case 0x0103:
    case 0x00C2:
    case 0x00E2:
    case 0x0110:
    case 0x0111:
    case 0x00CA:
    case 0x00EA:
    case 0x00D4:
    case 0x00F4:
    case 0x01A0:
    case 0x01A1:
    case 0x01AF:
    case 0x01B0:
        return true;
    default:
        return false;
    }
}

} // namespace

bool VI(KeyBuilder& b)
{
    const char16_t c0 = b.CurrentChar(0);
    if (c0 == 0) return false;
    // Tone marks rank grave, hook, tilde, acute, dot below at the second level.
    static const char16_t kTones[] = {0x0300, 0x0309, 0x0303, 0x0301, 0x0323};
    for (int d = 0; d < 5; ++d) {
        if (c0 == kTones[d]) {
            b.AddNextWeights(P(0x0300), S(0x0300), T(0x0300));
            b.AddNextWeights(0, static_cast<uint16_t>(S(0x0300) + d), T(0x0300));
            return true;
        }
    }
    if (c0 == 0x0340) {
        b.AddNextWeights(P(0x0340), static_cast<uint16_t>(S(0x0340) + 1), T(0x0340));
        return true;
    }
    if (!IsVietBase(c0)) {
        const Unicode::SortWeight* w = Unicode::GetBaseSortWeight(c0);
        const uint16_t p = w->primary;
        if (p == 1743 || p == 1799 || p == 1823 || p == 2053 || p == 2189) {
            b.AddNextWeights(p, w->secondary, w->tertiary);
            b.AddNextWeights(1, 0, 0);
            return true;
        }
        return false;
    }
    static const VietLetter kLetters[] = {{u'A', {{0x0306, 2, 1, 2, 0}, {0x0302, 3, 2, 3, 1}}},
                                          {u'D', {{0x0335, 2, 1, 2, 0}, {0, 0, 0, 0, 0}}},
                                          {u'E', {{0x0302, 2, 1, 2, 0}, {0, 0, 0, 0, 0}}},
                                          {u'O', {{0x0302, 2, 0, 2, 1}, {0x031B, 3, 2, 3, 1}}},
                                          {u'U', {{0x031B, 2, 1, 2, 0}, {0, 0, 0, 0, 0}}}};
    static const VietPrecomposed kPrecomposed[] = {
        {0x0102, u'a', 2, 1}, {0x0103, u'a', 2, 0}, {0x00C2, u'a', 3, 2}, {0x00E2, u'a', 3, 1},
        {0x0110, u'd', 2, 1}, {0x0111, u'd', 2, 0}, {0x00CA, u'e', 2, 1}, {0x00EA, u'e', 2, 0},
        {0x00D4, u'o', 2, 1}, {0x00F4, u'o', 2, 0}, {0x01A0, u'o', 3, 2}, {0x01A1, u'o', 3, 1},
        {0x01AF, u'u', 2, 1}, {0x01B0, u'u', 2, 0}};
    for (const VietPrecomposed& p : kPrecomposed) {
        if (c0 == p.c) {
            b.AddNextWeights(P(p.base), S(p.base), T(p.base));
            b.AddNextWeights(p.primary, 0, p.tertiary);
            return true;
        }
    }
    const char16_t c1 = b.CurrentChar(1);
    for (const VietLetter& l : kLetters) {
        const char16_t small = static_cast<char16_t>(l.base + 0x20);
        if (c0 != l.base && c0 != small) continue;
        b.AddNextWeights(P(small), S(small), T(small));
        for (const VietMarker& m : l.marks) {
            if (m.mark != 0 && c1 == m.mark) {
                if (c0 == l.base)
                    b.AddNextWeights(m.upperPrimary, 0, m.upperTertiary);
                else
                    b.AddNextWeights(m.lowerPrimary, 0, m.lowerTertiary);
                Consume(b, 1);
                return true;
            }
        }
        b.AddNextWeights(1, 0, 0);
        return true;
    }
    return false;
}

} // namespace Tailoring
} // namespace Vireo
