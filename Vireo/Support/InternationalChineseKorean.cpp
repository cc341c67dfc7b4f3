// Collation rules of Chinese (ideographs by reading or by strokes) and Korean (syllables as their
// jamo, ideographs and signs by the Korean table). Each ranked character gets one element with
// only a primary, 19,967 plus its rank, so it sorts by its table's order and has no accent or case.
#include "Vireo/Support/CollationRanks.h"
#include "Vireo/Support/InternationalTailorings.h"
#include "Vireo/Support/LocaleLanguages.h"
#include "Vireo/Support/UnicodeChar.h"

namespace Vireo {
namespace Tailoring {

namespace {

// The primary just below every ranked character (0x4DFF); rank r sorts at kRankBase + r.
constexpr uint16_t kRankBase = 19967;

bool AddRanked(KeyBuilder& b, const SortCodeTable& table, char16_t c)
{
    const uint16_t rank = SortCodeRank(table, c);
    if (rank == 0) return false;
    b.AddNextWeights(static_cast<uint16_t>(kRankBase + rank), 0, 0);
    return true;
}

bool ChineseRule(KeyBuilder& b, const SortCodeTable& table)
{
    const char16_t c0 = b.CurrentChar(0);
    // A supplementary ideograph is not in the table and keeps its default weights.
    if (Unicode::IsHighSurrogate(c0) && Unicode::IsLowSurrogate(b.CurrentChar(1))) return false;
    return AddRanked(b, table, c0);
}

} // namespace

bool CHI(KeyBuilder& b)
{
    return ChineseRule(b, kSortCodeCHI);
}

bool CHI_stroke(KeyBuilder& b)
{
    return ChineseRule(b, kSortCodeCHIStroke);
}

bool SetHangulWeight(KeyBuilder& b, char16_t jamo)
{
    return AddRanked(b, kSortCodeKOR, jamo);
}

bool SetHangulWeight(KeyBuilder& b, uint32_t codePoint, char16_t unit)
{
    // Only the basic plane is ranked; the unit must be the code point itself.
    if (codePoint > 0xFFFF || codePoint != unit) return false;
    return AddRanked(b, kSortCodeKOR, unit);
}

bool KOR(KeyBuilder& b)
{
    const char16_t c0 = b.CurrentChar(0);
    if (Unicode::IsHighSurrogate(c0) && Unicode::IsLowSurrogate(b.CurrentChar(1))) return false;
    if (c0 >= 0xAC00 && c0 <= 0xD7A3) {
        // A syllable sorts as its leading consonant, vowel and trailing consonant.
        const unsigned s = c0 - 0xAC00u;
        SetHangulWeight(b, static_cast<char16_t>(0x1100 + s / 588));
        SetHangulWeight(b, static_cast<char16_t>(0x1161 + (s / 28) % 21));
        if (s % 28 != 0)
            SetHangulWeight(b, static_cast<char16_t>(0x11A7 + s % 28));
        else if (!b.IsFind())
            // The end of a syllable without a final consonant sorts before every final consonant,
            // so that a syllable comes before the same syllable with a final. Finds leave it out
            // so that an open syllable also finds the closed ones.
            b.AddNextWeights(kRankBase, 0, 0);
        return true;
    }
    return SetHangulWeight(b, c0, c0);
}

} // namespace Tailoring

bool KOR_International::SetHangulWeight(KeyBuilder& b, char16_t jamo)
{
    return Tailoring::SetHangulWeight(b, jamo);
}

bool KOR_International::SetHangulWeight(KeyBuilder& b, uint32_t codePoint, char16_t unit)
{
    return Tailoring::SetHangulWeight(b, codePoint, unit);
}

} // namespace Vireo
