// CharacterStyle: the font, size, face, colour and option byte of a stretch of styled text,
// with a mask of the fields it sets; unset fields are inherited from the text's default style.
// BaseCharacterStyle holds the value fields; CharacterStyle adds the reference count that a
// style table keeps (never part of the value) and the font id.
//
// Thread-safety: plain values; use one object from one thread at a time.
#pragma once

#include <cstdint>

#include "Vireo/Support/Unicode.h"

namespace Vireo {

class SwapIStream;
class SwapOStream;

// How CharacterStyle::Apply merges an applied style.
enum ApplyOption : int {
    kApply_Set = 0,    // take the applied style's set fields
    kApply_Toggle = 1, // as kApply_Set, but a face group already equal to the applied one goes off
    kApply_Whole = 2   // copy the applied style whole
};

class BaseCharacterStyle
{
public:
    // Face bits.
    static constexpr uint16_t kFace_Strikethrough = 0x0001;
    static constexpr uint16_t kFace_SmallCaps = 0x0002;
    static constexpr uint16_t kFace_Superscript = 0x0004;
    static constexpr uint16_t kFace_Subscript = 0x0008;
    static constexpr uint16_t kFace_Uppercase = 0x0010;
    static constexpr uint16_t kFace_Lowercase = 0x0020;
    static constexpr uint16_t kFace_TitleCase = 0x0030;
    static constexpr uint16_t kFace_WordUnderline = 0x0040;
    static constexpr uint16_t kFace_DoubleUnderline = 0x0080;
    static constexpr uint16_t kFace_Bold = 0x0100;
    static constexpr uint16_t kFace_Italic = 0x0200;
    static constexpr uint16_t kFace_Underline = 0x0400;
    static constexpr uint16_t kFace_Outline = 0x0800;
    static constexpr uint16_t kFace_Highlight = 0x1000;
    static constexpr uint16_t kFace_Condense = 0x2000;
    static constexpr uint16_t kFace_Extend = 0x4000;

    // The bits of the multi-bit face groups.
    static constexpr uint16_t kFace_AnyUnderline = 0x04C0;
    static constexpr uint16_t kFace_Case = 0x0030;
    static constexpr uint16_t kFace_Script = 0x000C;
    static constexpr uint16_t kFace_Width = 0x6000;

    class Color
    {
    public:
        constexpr Color() noexcept = default;
        constexpr Color(uint32_t rgba) noexcept : fValue(rgba) {}
        constexpr operator uint32_t() const noexcept { return fValue; }

        uint8_t Red() const noexcept { return static_cast<uint8_t>(fValue >> 24); }
        uint8_t Green() const noexcept { return static_cast<uint8_t>(fValue >> 16); }
        uint8_t Blue() const noexcept { return static_cast<uint8_t>(fValue >> 8); }
        uint8_t Alpha() const noexcept { return static_cast<uint8_t>(fValue); }

        // "#RRGGBB" in upper-case hexadecimal; the alpha channel is left out.
        void GetAsWebColor(unistring& out) const;
        // Channels in [0, 1]; values outside are clamped, NaN counts as 0.
        static Color CreateFromFloats(float r, float g, float b, float a) noexcept;

    private:
        uint32_t fValue = 0x000000FF;
    };

    static constexpr uint32_t kColor_Black = 0x000000FF;
    static constexpr uint32_t kColor_White = 0xFFFFFFFF;
    static constexpr uint8_t kColorChannel_ON = 0xFF;

    class Mask
    {
    public:
        static constexpr uint16_t kFont = 0x0001;
        static constexpr uint16_t kSize = 0x0002;
        static constexpr uint16_t kColor = 0x0004;
        static constexpr uint16_t kBold = 0x0010;
        static constexpr uint16_t kItalic = 0x0020;
        static constexpr uint16_t kHighlight = 0x0080;
        static constexpr uint16_t kUnderline = 0x0100;
        static constexpr uint16_t kWidth = 0x0200;
        static constexpr uint16_t kStrikethrough = 0x0400;
        static constexpr uint16_t kSmallCaps = 0x0800;
        static constexpr uint16_t kCase = 0x1000;
        static constexpr uint16_t kScript = 0x2000;
        static constexpr uint16_t kOption = 0x4000;
        static constexpr uint16_t kAllFaces = 0x3FB0;
        static constexpr uint16_t kAll = 0x7FB7;

        constexpr Mask() noexcept = default;
        constexpr Mask(uint16_t bits) noexcept : fBits(bits) {}
        constexpr operator uint16_t() const noexcept { return fBits; }

        bool Has(uint16_t bits) const noexcept { return (fBits & bits) != 0; }
        void Set(uint16_t bits) noexcept { fBits = static_cast<uint16_t>(fBits | bits); }
        void Clear(uint16_t bits) noexcept { fBits = static_cast<uint16_t>(fBits & ~bits); }

        // Sets the mask bits of the groups the given face bits belong to.
        void EnableFace(uint16_t face) noexcept;
        // The face bits of every group whose mask bit is set.
        uint16_t GetEnabledFaceMask() const noexcept;
        // Every group of the given face bits is set; for face 0, every face group is.
        bool IsFaceEnabled(uint16_t face) const noexcept;

    private:
        uint16_t fBits = 0;
    };

    // One face group: its face bits and its mask bit.
    struct FaceGroup
    {
        uint16_t face;
        uint16_t mask;
    };
    // The groups in the order Apply visits them.
    static constexpr FaceGroup kFaceGroups[] = {
        {kFace_Bold, Mask::kBold},
        {kFace_Italic, Mask::kItalic},
        {kFace_Strikethrough, Mask::kStrikethrough},
        {kFace_SmallCaps, Mask::kSmallCaps},
        {kFace_Case, Mask::kCase},
        {kFace_AnyUnderline, Mask::kUnderline},
        {kFace_Highlight, Mask::kHighlight},
        {kFace_Script, Mask::kScript},
        {kFace_Width, Mask::kWidth},
    };

    // Switches the face bits on, first clearing the other kinds of each multi-bit group they
    // touch, and marks their groups set.
    void AddFace(uint16_t face) noexcept;
    // Flips the face bits and marks their groups set.
    void XorFace(uint16_t face) noexcept;
    // 1 upper case, -1 lower case, 2 title case, 0 none or the case group unset.
    int GetCaseDirection() const noexcept;

    uint16_t fSize = 12;
    uint16_t fFace = 0;
    Color fColor{kColor_Black};
    int32_t fOption = 0; // stored as one byte, never interpreted here
    Mask fMask;
};

class CharacterStyle : public BaseCharacterStyle
{
public:
    CharacterStyle() noexcept = default;
    // A copy starts with reference count 0; an assignment leaves the count alone.
    CharacterStyle(const CharacterStyle& other) noexcept : BaseCharacterStyle(other), fFont(other.fFont) {}
    CharacterStyle& operator=(const CharacterStyle& other) noexcept
    {
        BaseCharacterStyle::operator=(other);
        fFont = other.fFont;
        return *this;
    }

    // Value equality of every field but the reference count.
    bool operator==(const CharacterStyle& other) const noexcept;

    // Fills every unset field from def; the mask stays.
    void MergeDefault(const CharacterStyle& def) noexcept;
    // Same mask over every field, and equal values in every set field.
    bool ConcreteEquality(const CharacterStyle& other) const noexcept;
    // Unsets every set field equal to def's; returns the new mask.
    uint16_t Strip(const CharacterStyle& def) noexcept;
    // Takes out what removed sets.
    void StripAbstract(const CharacterStyle& removed) noexcept;
    // Unsets, within mask, the fields whose values differ in other.
    void StripDifferences(const CharacterStyle& other, Mask mask) noexcept;
    // Merges applied into this style; a value equal to base's counts as inherited.
    void Apply(const CharacterStyle& applied, const CharacterStyle* base, ApplyOption option) noexcept;
    // The face step of Apply.
    void ApplyFace(const CharacterStyle& applied, const CharacterStyle* base, ApplyOption option) noexcept;

    // Stored form: u32 length (13), mask, font, face, size (u16 each), u32 colour, u8 option.
    bool Read(SwapIStream& stream);
    bool Write(SwapOStream& stream) const;

    int32_t fRefCount = 0;
    uint16_t fFont = 0;
};

} // namespace Vireo
