// ParagraphStyle: indents, line height, spacing, alignment, tab stops and two small options of
// a paragraph, with a mask of the fields it sets; unset fields come from the text's default.
// The reference count is kept by a style table and is never part of the value. Also the
// StyleTranslator interface, which rewrites the database-dependent fields of styles.
//
// Thread-safety: plain values; use one object from one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "Vireo/Support/CharacterStyle.h"
#include "Vireo/Support/Coordinate.h"

namespace Vireo {

class ParagraphStyle
{
public:
    enum Justification : uint32_t {
        kJustify_Left = 1,
        kJustify_Center = 2,
        kJustify_Right = 3,
        kJustify_Full = 4
    };
    // 0 counts lines; 1-3 are lengths that the client converts.
    using SpaceUnits = uint32_t;
    static constexpr SpaceUnits kUnits_Lines = 0;

    class Mask
    {
    public:
        static constexpr uint16_t kLeftIndent = 0x0001;
        static constexpr uint16_t kFirstIndent = 0x0002;
        static constexpr uint16_t kRightIndent = 0x0004;
        static constexpr uint16_t kLineHeight = 0x0008;
        static constexpr uint16_t kSpaceAbove = 0x0010;
        static constexpr uint16_t kSpaceBelow = 0x0020;
        static constexpr uint16_t kAlignment = 0x0080;
        static constexpr uint16_t kTabs = 0x0100;
        static constexpr uint16_t kTwoBitOption = 0x0200;
        static constexpr uint16_t kOneBitOption = 0x0400;
        static constexpr uint16_t kAll = 0x07BF;

        constexpr Mask() noexcept = default;
        constexpr Mask(uint16_t bits) noexcept : fBits(bits) {}
        constexpr operator uint16_t() const noexcept { return fBits; }
        bool Has(uint16_t bits) const noexcept { return (fBits & bits) != 0; }
        void Set(uint16_t bits) noexcept { fBits = static_cast<uint16_t>(fBits | bits); }
        void Clear(uint16_t bits) noexcept { fBits = static_cast<uint16_t>(fBits & ~bits); }

    private:
        uint16_t fBits = 0;
    };

    struct TabInfo
    {
        Coord fPosition;
        uint32_t fKind = 0; // stored as one byte
        char16_t fFillChar = 0;
        char16_t fAlignChar = 0;

        bool operator==(const TabInfo& o) const noexcept
        {
            return double(fPosition) == double(o.fPosition) && fKind == o.fKind && fFillChar == o.fFillChar &&
                   fAlignChar == o.fAlignChar;
        }
    };

    // Bytes of one stored tab stop, and of the stored form without tabs.
    static constexpr uint32_t kTabRecordSize = 9;
    static constexpr uint32_t kFixedStoredLength = 36;

    ParagraphStyle() = default;
    // A copy starts with reference count 0; an assignment leaves the count alone.
    ParagraphStyle(const ParagraphStyle& other) { CopyValue(other); }
    ParagraphStyle& operator=(const ParagraphStyle& other)
    {
        if (&other != this) CopyValue(other);
        return *this;
    }

    // Value equality of every field but the reference count.
    bool operator==(const ParagraphStyle& other) const noexcept;

    // Fills every unset field from def; the mask stays.
    void MergeDefault(const ParagraphStyle& def);
    // Same mask over every field, and equal values in every set field.
    bool ConcreteEquality(const ParagraphStyle& other) const noexcept;
    // Unsets every set field equal to def's.
    void Strip(const ParagraphStyle& def) noexcept;
    // Unsets, within mask, the fields whose values differ in other.
    void StripDifferences(const ParagraphStyle& other, Mask mask) noexcept;
    // Field by field as CharacterStyle::Apply: a value equal to base's counts as inherited.
    void Apply(const ParagraphStyle& applied, const ParagraphStyle* base, ApplyOption option);

    // Inserts a tab stop in position order (replacing one at the same position); marks tabs set.
    void InsertTab(const TabInfo& tab);
    // Appends a tab stop after the others, whatever its position; marks tabs set.
    void InsertTabIndexed(const TabInfo& tab);

    // Stored form; see the source for its layout. At most 255 tab stops are written.
    bool Read(SwapIStream& stream);
    bool Write(SwapOStream& stream, bool withTabs) const;

    int32_t fRefCount = 0;
    Coord fLeftIndent{0.0};
    Coord fFirstIndent{0.0};
    Coord fRightIndent{0.0};
    Coord fLineHeight{1.0};
    Coord fSpaceAbove{0.0};
    Coord fSpaceBelow{0.0};
    Justification fAlignment = kJustify_Left;
    SpaceUnits fLineHeightUnits = kUnits_Lines;
    SpaceUnits fSpaceAboveUnits = kUnits_Lines;
    SpaceUnits fSpaceBelowUnits = kUnits_Lines;
    std::vector<TabInfo> fTabs;
    uint32_t fTwoBitOption = 0;
    uint32_t fOneBitOption = 0;
    Mask fMask;

private:
    void CopyValue(const ParagraphStyle& other);
};

// Rewrites the fields of a style that depend on the database it came from (font ids).
class StyleTranslator
{
public:
    virtual ~StyleTranslator() {}
    virtual void Translate(CharacterStyle& style) = 0;
    virtual void Translate(ParagraphStyle& style) = 0;
};

} // namespace Vireo
