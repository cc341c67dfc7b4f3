#include "Vireo/Support/CharacterStyle.h"

#include <cmath>
#include <istream>

#include "Vireo/Support/SwapStream.h"

namespace Vireo {

namespace {

constexpr uint32_t kStoredLength = 13;
constexpr uint32_t kMinStoredLength = 12;

uint16_t GroupBitsOf(uint16_t face) noexcept
{
    uint16_t mask = 0;
    for (const auto& g : BaseCharacterStyle::kFaceGroups)
        if ((face & g.face) != 0) mask = static_cast<uint16_t>(mask | g.mask);
    return mask;
}

uint8_t ChannelFromFloat(float v) noexcept
{
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 0xFF;
    return static_cast<uint8_t>(std::lround(v * 255.0f));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// BaseCharacterStyle

void BaseCharacterStyle::Color::GetAsWebColor(unistring& out) const
{
    static const char kHex[] = "0123456789ABCDEF";
    out.clear();
    out.push_back(u'#');
    for (uint8_t c : {Red(), Green(), Blue()}) {
        out.push_back(static_cast<char16_t>(kHex[c >> 4]));
        out.push_back(static_cast<char16_t>(kHex[c & 0x0F]));
    }
}

BaseCharacterStyle::Color BaseCharacterStyle::Color::CreateFromFloats(float r, float g, float b,
                                                                      float a) noexcept
{
    return Color((uint32_t(ChannelFromFloat(r)) << 24) | (uint32_t(ChannelFromFloat(g)) << 16) |
                 (uint32_t(ChannelFromFloat(b)) << 8) | uint32_t(ChannelFromFloat(a)));
}

void BaseCharacterStyle::Mask::EnableFace(uint16_t face) noexcept
{
    Set(GroupBitsOf(face));
}

uint16_t BaseCharacterStyle::Mask::GetEnabledFaceMask() const noexcept
{
    uint16_t face = 0;
    for (const auto& g : kFaceGroups)
        if (Has(g.mask)) face = static_cast<uint16_t>(face | g.face);
    return face;
}

bool BaseCharacterStyle::Mask::IsFaceEnabled(uint16_t face) const noexcept
{
    uint16_t groups = face == 0 ? Mask::kAllFaces : GroupBitsOf(face);
    return (fBits & groups) == groups;
}

void BaseCharacterStyle::AddFace(uint16_t face) noexcept
{
    uint16_t cleared = fFace;
    for (uint16_t group : {kFace_AnyUnderline, kFace_Case, kFace_Script, kFace_Width})
        if ((face & group) != 0) cleared = static_cast<uint16_t>(cleared & ~group);
    fFace = static_cast<uint16_t>(cleared | face);
    fMask.EnableFace(face);
}

void BaseCharacterStyle::XorFace(uint16_t face) noexcept
{
    fFace = static_cast<uint16_t>(fFace ^ face);
    fMask.EnableFace(face);
}

int BaseCharacterStyle::GetCaseDirection() const noexcept
{
    if (!fMask.Has(Mask::kCase)) return 0;
    switch (fFace & kFace_Case) {
    case kFace_Uppercase:
        return 1;
    case kFace_Lowercase:
        return -1;
    case kFace_TitleCase:
        return 2;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// CharacterStyle

bool CharacterStyle::operator==(const CharacterStyle& other) const noexcept
{
    return fSize == other.fSize && fFace == other.fFace && fColor == other.fColor &&
           fOption == other.fOption && fMask == other.fMask && fFont == other.fFont;
}

void CharacterStyle::MergeDefault(const CharacterStyle& def) noexcept
{
    if (&def == this) return;
    if (!fMask.Has(Mask::kFont)) fFont = def.fFont;
    if (!fMask.Has(Mask::kSize)) fSize = def.fSize;
    if (!fMask.Has(Mask::kColor)) fColor = def.fColor;
    if (!fMask.Has(Mask::kOption)) fOption = def.fOption;
    if ((fMask & Mask::kAllFaces) == 0) {
        fFace = def.fFace;
    } else {
        for (const auto& g : kFaceGroups)
            if (!fMask.Has(g.mask)) fFace = static_cast<uint16_t>((fFace & ~g.face) | (def.fFace & g.face));
    }
}

bool CharacterStyle::ConcreteEquality(const CharacterStyle& other) const noexcept
{
    uint16_t m = fMask & Mask::kAll;
    if (m != (other.fMask & Mask::kAll)) return false;
    if ((m & Mask::kFont) && fFont != other.fFont) return false;
    if ((m & Mask::kSize) && fSize != other.fSize) return false;
    if ((m & Mask::kColor) && fColor != other.fColor) return false;
    if ((m & Mask::kOption) && fOption != other.fOption) return false;
    for (const auto& g : kFaceGroups)
        if ((m & g.mask) && (fFace & g.face) != (other.fFace & g.face)) return false;
    return true;
}

uint16_t CharacterStyle::Strip(const CharacterStyle& def) noexcept
{
    if (fMask.Has(Mask::kFont) && fFont == def.fFont) fMask.Clear(Mask::kFont);
    if (fMask.Has(Mask::kSize) && fSize == def.fSize) fMask.Clear(Mask::kSize);
    if (fMask.Has(Mask::kColor) && fColor == def.fColor) fMask.Clear(Mask::kColor);
    if (fMask.Has(Mask::kOption) && fOption == def.fOption) fMask.Clear(Mask::kOption);
    for (const auto& g : kFaceGroups)
        if (fMask.Has(g.mask) && (fFace & g.face) == (def.fFace & g.face)) fMask.Clear(g.mask);
    return fMask;
}

void CharacterStyle::StripAbstract(const CharacterStyle& removed) noexcept
{
    const Mask rm = removed.fMask;
    if ((rm & Mask::kAll) == 0) return;
    auto both = [&](uint16_t bit) { return fMask.Has(bit) && rm.Has(bit); };
    if (both(Mask::kFont) && fFont == removed.fFont) fMask.Clear(Mask::kFont);
    if (both(Mask::kSize) && fSize == removed.fSize) fMask.Clear(Mask::kSize);
    if (both(Mask::kColor) && fColor == removed.fColor) fMask.Clear(Mask::kColor);
    for (const auto& g : kFaceGroups) {
        if (!both(g.mask)) continue;
        const uint16_t mine = fFace & g.face;
        const uint16_t theirs = removed.fFace & g.face;
        bool strip = mine == theirs;
        if (g.face == kFace_AnyUnderline || g.face == kFace_Highlight || g.face == kFace_Script ||
            g.face == kFace_Width)
            strip = strip || (mine & theirs) != 0;
        else if (g.face == kFace_Case)
            strip = strip || theirs == kFace_TitleCase;
        if (g.face == kFace_Width || g.face == kFace_Script) strip = (mine & theirs) != 0;
        if (strip) {
            fFace = static_cast<uint16_t>(fFace & ~g.face);
            fMask.Clear(g.mask);
        }
    }
    if (both(Mask::kOption) && fOption == removed.fOption) fMask.Clear(Mask::kOption);
}

void CharacterStyle::StripDifferences(const CharacterStyle& other, Mask mask) noexcept
{
    auto differs = [&](uint16_t bit, bool valueDiffers) {
        if (mask.Has(bit) && valueDiffers) fMask.Clear(bit);
    };
    differs(Mask::kFont, fFont != other.fFont);
    differs(Mask::kSize, fSize != other.fSize);
    differs(Mask::kColor, fColor != other.fColor);
    differs(Mask::kOption, fOption != other.fOption);
    for (const auto& g : kFaceGroups)
        differs(g.mask, (fFace & g.face) != (other.fFace & g.face));
}

void CharacterStyle::Apply(const CharacterStyle& applied, const CharacterStyle* base,
                           ApplyOption option) noexcept
{
    if (option == kApply_Whole) {
        if (&applied == this) return;
        fFont = applied.fFont;
        fFace = applied.fFace;
        fSize = applied.fSize;
        fColor = applied.fColor;
        fMask = applied.fMask;
        fOption = applied.fOption;
        return;
    }
    const Mask am = applied.fMask;
    if (am.Has(Mask::kFont)) {
        fFont = applied.fFont;
        fMask.Set(Mask::kFont);
        if (base != nullptr && base->fFont == fFont) fMask.Clear(Mask::kFont);
    }
    if (am.Has(Mask::kSize)) {
        if (applied.fSize == 0) {
            fMask.Clear(Mask::kSize);
        } else {
            fSize = applied.fSize;
            fMask.Set(Mask::kSize);
        }
        if (base != nullptr && base->fSize == fSize) fMask.Clear(Mask::kSize);
    }
    if (am.Has(Mask::kColor)) {
        fColor = applied.fColor;
        fMask.Set(Mask::kColor);
        if (base != nullptr && base->fColor == fColor) fMask.Clear(Mask::kColor);
    }
    ApplyFace(applied, base, option);
    if (am.Has(Mask::kOption)) {
        fOption = applied.fOption;
        fMask.Set(Mask::kOption);
        if (base != nullptr && base->fOption == fOption) fMask.Clear(Mask::kOption);
    }
}

void CharacterStyle::ApplyFace(const CharacterStyle& applied, const CharacterStyle* base,
                               ApplyOption option) noexcept
{
    if ((applied.fMask & Mask::kAllFaces) == 0) return;
    uint16_t face = 0;
    Mask mask(static_cast<uint16_t>(fMask & ~Mask::kAllFaces));
    for (const auto& g : kFaceGroups) {
        if (applied.fMask.Has(g.mask)) {
            uint16_t bits = applied.fFace & g.face;
            if (option == kApply_Toggle && (fFace & g.face) == bits) bits = 0;
            face = static_cast<uint16_t>(face | bits);
            if (base == nullptr || (base->fFace & g.face) != bits) mask.Set(g.mask);
        } else {
            face = static_cast<uint16_t>(face | (fFace & g.face));
            if (fMask.Has(g.mask)) mask.Set(g.mask);
        }
    }
    // The outline bit belongs to no group and so is kept.
    fFace = static_cast<uint16_t>(face | (fFace & kFace_Outline));
    fMask = mask;
}

bool CharacterStyle::Read(SwapIStream& stream)
{
    std::istream* in = stream.GetIStream();
    if (in == nullptr) return false;
    if (!stream.StreamFailed() &&
        std::istream::traits_type::eq_int_type(in->peek(), std::istream::traits_type::eof())) {
        in->clear(in->rdstate() & ~std::ios_base::eofbit);
        return true;
    }
    uint32_t length = 0;
    stream.Get(length);
    if (stream.StreamFailed()) return false;
    if (length < kMinStoredLength) {
        stream.SetFailed();
        return false;
    }
    uint16_t mask = 0;
    stream.Get(mask);
    stream.Get(fFont);
    stream.Get(fFace);
    stream.Get(fSize);
    uint32_t color = 0;
    stream.Get(color);
    fColor = color;
    fMask = mask;
    if (length >= kStoredLength) {
        uint8_t option = 0;
        stream.Get(option);
        fOption = option;
        if (length > kStoredLength) stream.Skip(length - kStoredLength);
    }
    return !stream.StreamFailed();
}

bool CharacterStyle::Write(SwapOStream& stream) const
{
    stream.Put(kStoredLength);
    stream.Put(static_cast<uint16_t>(fMask));
    stream.Put(fFont);
    stream.Put(fFace);
    stream.Put(fSize);
    stream.Put(static_cast<uint32_t>(fColor));
    stream.Put(static_cast<uint8_t>(fOption));
    return stream.StreamGood();
}

} // namespace Vireo
