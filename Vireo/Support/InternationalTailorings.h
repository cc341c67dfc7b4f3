// The per-language collation rules, one function for each language class that tailors its
// weights; TailorWeightsOfType picks one by type number.
//
// Thread-safety: the rules read only the builder and constant tables.
#pragma once

#include "Vireo/Support/KeyBuilder.h"

namespace Vireo {
namespace Tailoring {

bool UnicodeRaw(KeyBuilder& b);
bool Catalog(KeyBuilder& b);

bool CES(KeyBuilder& b);
bool SLK(KeyBuilder& b);
bool SLV(KeyBuilder& b);
bool POL(KeyBuilder& b);
bool RON(KeyBuilder& b);
bool TUR(KeyBuilder& b);
bool SPA(KeyBuilder& b);
bool SPA_traditional(KeyBuilder& b);
bool HRV(KeyBuilder& b);
bool CAT(KeyBuilder& b);
bool DAN(KeyBuilder& b);
bool SWE_qbi(KeyBuilder& b);
bool SWE(KeyBuilder& b);
bool ISL(KeyBuilder& b);
bool DEU(KeyBuilder& b);
bool HUN(KeyBuilder& b);
bool LV(KeyBuilder& b);
bool LT(KeyBuilder& b);
bool ET(KeyBuilder& b);
bool VI(KeyBuilder& b);
bool JPN(KeyBuilder& b);
bool AR(KeyBuilder& b);
bool HI(KeyBuilder& b);
bool UKR(KeyBuilder& b);
bool FA(KeyBuilder& b);
bool TH(KeyBuilder& b);
bool ELL_Mixed(KeyBuilder& b);

// Chinese ideographs by reading and by strokes: one primary from the language's rank table.
bool CHI(KeyBuilder& b);
bool CHI_stroke(KeyBuilder& b);
// Korean: syllables as their jamo, other ranked characters by the Korean rank table.
bool KOR(KeyBuilder& b);
// The Korean rank element of a jamo, or of a code point that is the builder's current unit; each
// answers whether the character had a rank (and so an element was added).
bool SetHangulWeight(KeyBuilder& b, char16_t jamo);
bool SetHangulWeight(KeyBuilder& b, uint32_t codePoint, char16_t unit);

} // namespace Tailoring
} // namespace Vireo
