// The keys below a stored field value that only the stored form of values uses: the style-run
// streams of a styled text sit under K + KEnd + KCharacterRunKey and K + KEnd + KParagraphRunKey.
// KBegin and KEnd themselves come from the storage engine; the schema's vocabulary has no use
// for these two.
//
// Thread-safety: constant bytes, read-only.
#pragma once

namespace Vireo {

// 02 01 01: the character-style runs of a styled value.
inline constexpr unsigned char KCharacterRunKey[3] = {0x02, 0x01, 0x01};
// 02 01 02: the paragraph-style runs of a styled value.
inline constexpr unsigned char KParagraphRunKey[3] = {0x02, 0x01, 0x02};

} // namespace Vireo
