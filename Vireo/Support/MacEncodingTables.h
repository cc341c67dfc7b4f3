// The byte-to-Unicode tables of the classic Mac encodings that the ICU converters lack
// (Japanese, Korean, Traditional Chinese, Arabic, Hebrew, Symbol, Dingbats), generated from the
// vendor mapping files by tools/gen_mac_encodings.py. The encoding layer (Encodings.cpp) decodes
// with them directly and builds the reverse direction from them once, on first use.
//
// Thread-safety: constant data, readable from any thread.
#pragma once

#include <cstdint>

namespace Vireo {
namespace MacEncodings {

// A code (single byte, or lead byte * 256 + trail byte) that maps to several UTF-16 units.
struct MacSequence {
    uint16_t code;
    uint16_t offset; // into MacEncodingTable::sequenceUnits
    uint16_t length;
};

// Cell markers: no character, or a character found in the sequence list.
constexpr uint16_t kCellNone = 0xFFFF;
constexpr uint16_t kCellSequence = 0xFFFE;

struct MacEncodingTable {
    const char* name;          // the mapping file it came from
    const uint16_t* single;    // 256 cells
    const uint8_t* leadRow;    // 256 entries: 0, or 1 + the row of a lead byte; null if single-byte
    const uint16_t* rows;      // (trailLast - trailFirst + 1) cells per row
    uint8_t trailFirst;
    uint8_t trailLast;
    const MacSequence* sequences; // sorted by code
    uint32_t sequenceCount;
    const char16_t* sequenceUnits;
};

extern const MacEncodingTable kMacJapaneseTable;
extern const MacEncodingTable kMacKoreanTable;
extern const MacEncodingTable kMacChineseTradTable;
extern const MacEncodingTable kMacArabicTable;
extern const MacEncodingTable kMacHebrewTable;
extern const MacEncodingTable kMacSymbolTable;
extern const MacEncodingTable kMacDingbatsTable;

} // namespace MacEncodings
} // namespace Vireo
