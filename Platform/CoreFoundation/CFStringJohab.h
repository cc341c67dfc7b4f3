// Korean Johab (code page 1361), which ICU has no converter for: the Hangul area is computed from
// the jamo bit fields; the symbols and Hanja areas are the rows of KS X 1001, read through ICU's
// code page 949 converter. Internal to the CoreFoundation stand-in.
//
// Thread-safety: the functions keep no state; the converter passed in belongs to the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <unicode/ucnv.h>

namespace CFStandIn {
namespace Johab {

// Decodes all bytes; false when any code is invalid, unmapped or cut off at the end.
bool Decode(UConverter* ks, const char* bytes, size_t count, std::u16string& out);

// Encodes the units with, per byte, the unit it came from. A character Johab lacks becomes
// lossByte, or ends the conversion when lossByte is 0. Returns the number of units converted.
size_t Encode(UConverter* ks, const char16_t* units, size_t count, char lossByte, std::string& bytes,
              std::vector<int32_t>& offsets);

} // namespace Johab
} // namespace CFStandIn
