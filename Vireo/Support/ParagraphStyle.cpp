#include "Vireo/Support/ParagraphStyle.h"

#include <algorithm>

#include "Vireo/Support/SwapStream.h"

namespace Vireo {

namespace {

// A NaN is never equal, not even to itself.
bool SameCoord(Coord a, Coord b) noexcept
{
    return double(a) == double(b);
}

// One stored form field at a time: which mask bit governs it and how two styles compare on it.
struct FieldOps
{
    uint16_t bit;
    bool (*equal)(const ParagraphStyle&, const ParagraphStyle&);
    void (*copy)(ParagraphStyle&, const ParagraphStyle&);
};

const FieldOps kFields[] = {
    {ParagraphStyle::Mask::kLeftIndent,
     [](const ParagraphStyle& a, const ParagraphStyle& b) { return SameCoord(a.fLeftIndent, b.fLeftIndent); },
     [](ParagraphStyle& a, const ParagraphStyle& b) { a.fLeftIndent = b.fLeftIndent; }},
    {ParagraphStyle::Mask::kFirstIndent,
     [](const ParagraphStyle& a, const ParagraphStyle& b) {
         return SameCoord(a.fFirstIndent, b.fFirstIndent);
     },
     [](ParagraphStyle& a, const ParagraphStyle& b) { a.fFirstIndent = b.fFirstIndent; }},
    {ParagraphStyle::Mask::kRightIndent,
     [](const ParagraphStyle& a, const ParagraphStyle& b) {
         return SameCoord(a.fRightIndent, b.fRightIndent);
     },
     [](ParagraphStyle& a, const ParagraphStyle& b) { a.fRightIndent = b.fRightIndent; }},
    {ParagraphStyle::Mask::kLineHeight,
     [](const ParagraphStyle& a, const ParagraphStyle& b) {
         return SameCoord(a.fLineHeight, b.fLineHeight) && a.fLineHeightUnits == b.fLineHeightUnits;
     },
     [](ParagraphStyle& a, const ParagraphStyle& b) {
         a.fLineHeight = b.fLineHeight;
         a.fLineHeightUnits = b.fLineHeightUnits;
     }},
    {ParagraphStyle::Mask::kSpaceAbove,
     [](const ParagraphStyle& a, const ParagraphStyle& b) {
         return SameCoord(a.fSpaceAbove, b.fSpaceAbove) && a.fSpaceAboveUnits == b.fSpaceAboveUnits;
     },
     [](ParagraphStyle& a, const ParagraphStyle& b) {
         a.fSpaceAbove = b.fSpaceAbove;
         a.fSpaceAboveUnits = b.fSpaceAboveUnits;
     }},
    {ParagraphStyle::Mask::kSpaceBelow,
     [](const ParagraphStyle& a, const ParagraphStyle& b) {
         return SameCoord(a.fSpaceBelow, b.fSpaceBelow) && a.fSpaceBelowUnits == b.fSpaceBelowUnits;
     },
     [](ParagraphStyle& a, const ParagraphStyle& b) {
         a.fSpaceBelow = b.fSpaceBelow;
         a.fSpaceBelowUnits = b.fSpaceBelowUnits;
     }},
    {ParagraphStyle::Mask::kAlignment,
     [](const ParagraphStyle& a, const ParagraphStyle& b) { return a.fAlignment == b.fAlignment; },
     [](ParagraphStyle& a, const ParagraphStyle& b) { a.fAlignment = b.fAlignment; }},
    {ParagraphStyle::Mask::kTabs,
     [](const ParagraphStyle& a, const ParagraphStyle& b) { return a.fTabs == b.fTabs; },
     [](ParagraphStyle& a, const ParagraphStyle& b) { a.fTabs = b.fTabs; }},
    {ParagraphStyle::Mask::kTwoBitOption,
     [](const ParagraphStyle& a, const ParagraphStyle& b) { return a.fTwoBitOption == b.fTwoBitOption; },
     [](ParagraphStyle& a, const ParagraphStyle& b) { a.fTwoBitOption = b.fTwoBitOption; }},
    {ParagraphStyle::Mask::kOneBitOption,
     [](const ParagraphStyle& a, const ParagraphStyle& b) { return a.fOneBitOption == b.fOneBitOption; },
     [](ParagraphStyle& a, const ParagraphStyle& b) { a.fOneBitOption = b.fOneBitOption; }},
};

constexpr uint32_t kMaxStoredTabs = 255;
// Bytes before the options byte: the fixed form minus that byte.
constexpr int64_t kFixedPartBeforeOptions = ParagraphStyle::kFixedStoredLength - 1;

} // namespace

void ParagraphStyle::CopyValue(const ParagraphStyle& o)
{
    fLeftIndent = o.fLeftIndent;
    fFirstIndent = o.fFirstIndent;
    fRightIndent = o.fRightIndent;
    fLineHeight = o.fLineHeight;
    fSpaceAbove = o.fSpaceAbove;
    fSpaceBelow = o.fSpaceBelow;
    fAlignment = o.fAlignment;
    fLineHeightUnits = o.fLineHeightUnits;
    fSpaceAboveUnits = o.fSpaceAboveUnits;
    fSpaceBelowUnits = o.fSpaceBelowUnits;
    fTabs = o.fTabs;
    fTwoBitOption = o.fTwoBitOption;
    fOneBitOption = o.fOneBitOption;
    fMask = o.fMask;
}

bool ParagraphStyle::operator==(const ParagraphStyle& other) const noexcept
{
    if (fMask != other.fMask) return false;
    for (const auto& f : kFields)
        if (!f.equal(*this, other)) return false;
    return true;
}

void ParagraphStyle::MergeDefault(const ParagraphStyle& def)
{
    if (&def == this) return;
    for (const auto& f : kFields)
        if (!fMask.Has(f.bit)) f.copy(*this, def);
}

bool ParagraphStyle::ConcreteEquality(const ParagraphStyle& other) const noexcept
{
    if ((fMask & Mask::kAll) != (other.fMask & Mask::kAll)) return false;
    for (const auto& f : kFields)
        if (fMask.Has(f.bit) && !f.equal(*this, other)) return false;
    return true;
}

void ParagraphStyle::Strip(const ParagraphStyle& def) noexcept
{
    for (const auto& f : kFields)
        if (fMask.Has(f.bit) && f.equal(*this, def)) fMask.Clear(f.bit);
}

void ParagraphStyle::StripDifferences(const ParagraphStyle& other, Mask mask) noexcept
{
    for (const auto& f : kFields)
        if (mask.Has(f.bit) && !f.equal(*this, other)) fMask.Clear(f.bit);
}

void ParagraphStyle::Apply(const ParagraphStyle& applied, const ParagraphStyle* base, ApplyOption option)
{
    if (&applied == this) return;
    if (option == kApply_Whole) {
        CopyValue(applied);
        return;
    }
    for (const auto& f : kFields) {
        if (!applied.fMask.Has(f.bit)) continue;
        f.copy(*this, applied);
        fMask.Set(f.bit);
        if (base != nullptr && f.equal(*this, *base)) fMask.Clear(f.bit);
    }
}

void ParagraphStyle::InsertTab(const TabInfo& tab)
{
    auto it = std::find_if(fTabs.begin(), fTabs.end(),
                           [&](const TabInfo& t) { return !(double(t.fPosition) < double(tab.fPosition)); });
    if (it != fTabs.end() && SameCoord(it->fPosition, tab.fPosition))
        *it = tab;
    else
        fTabs.insert(it, tab);
    fMask.Set(Mask::kTabs);
}

void ParagraphStyle::InsertTabIndexed(const TabInfo& tab)
{
    fTabs.push_back(tab);
    fMask.Set(Mask::kTabs);
}

// Layout, big-endian: u32 length of what follows; u16 mask; left, first-line and right indents
// and line height (floats); u8 line-height units; float space above; u8 its units; float space
// below; u8 its units; u8 alignment; u8 tab count; u32 tab record size; the tabs (float
// position, u8 kind, u16 fill, u16 alignment character); u8 options (two-bit option in bits
// 0-1, one-bit option in bit 2).
bool ParagraphStyle::Write(SwapOStream& stream, bool withTabs) const
{
    const bool tabs = withTabs || fMask.Has(Mask::kTabs);
    const uint32_t tabCount =
        tabs ? static_cast<uint32_t>(std::min<size_t>(fTabs.size(), kMaxStoredTabs)) : 0;
    stream.Put(static_cast<uint32_t>(kFixedStoredLength + kTabRecordSize * tabCount));
    stream.Put(static_cast<uint16_t>(fMask));
    stream.Put(fLeftIndent);
    stream.Put(fFirstIndent);
    stream.Put(fRightIndent);
    stream.Put(fLineHeight);
    stream.Put(static_cast<uint8_t>(fLineHeightUnits));
    stream.Put(fSpaceAbove);
    stream.Put(static_cast<uint8_t>(fSpaceAboveUnits));
    stream.Put(fSpaceBelow);
    stream.Put(static_cast<uint8_t>(fSpaceBelowUnits));
    stream.Put(static_cast<uint8_t>(fAlignment));
    if (tabs) {
        stream.Put(static_cast<uint8_t>(tabCount));
        stream.Put(kTabRecordSize);
        for (uint32_t i = 0; i < tabCount; ++i) {
            const TabInfo& t = fTabs[i];
            stream.Put(t.fPosition);
            stream.Put(static_cast<uint8_t>(t.fKind));
            stream.Put(static_cast<uint16_t>(t.fFillChar));
            stream.Put(static_cast<uint16_t>(t.fAlignChar));
        }
    } else {
        stream.Put(uint8_t(0));
        stream.Put(uint32_t(0));
    }
    stream.Put(static_cast<uint8_t>((fTwoBitOption & 3u) | (fOneBitOption == 1 ? 4u : 0u)));
    return stream.StreamGood();
}

bool ParagraphStyle::Read(SwapIStream& stream)
{
    fTabs.clear();
    uint32_t length = 0;
    stream.Get(length);
    if (stream.StreamFailed()) return false;
    int64_t remaining = int64_t(length) - kFixedPartBeforeOptions;
    if (remaining < 0) {
        stream.SetFailed();
        return false;
    }
    uint16_t mask = 0;
    stream.Get(mask);
    fMask = mask;
    stream.Get(fLeftIndent);
    stream.Get(fFirstIndent);
    stream.Get(fRightIndent);
    stream.Get(fLineHeight);
    uint8_t byte = 0;
    stream.Get(byte);
    fLineHeightUnits = byte;
    stream.Get(fSpaceAbove);
    stream.Get(byte);
    fSpaceAboveUnits = byte;
    stream.Get(fSpaceBelow);
    stream.Get(byte);
    fSpaceBelowUnits = byte;
    stream.Get(byte);
    fAlignment = static_cast<Justification>(byte);
    uint8_t tabCount = 0;
    uint32_t recordSize = 0;
    stream.Get(tabCount);
    stream.Get(recordSize);
    if (stream.StreamFailed()) return false;
    // A record shorter than a tab stop cannot hold one.
    if (tabCount > 0 && recordSize < kTabRecordSize) {
        stream.SetFailed();
        return false;
    }
    fTabs.reserve(tabCount);
    for (unsigned i = 0; i < tabCount; ++i) {
        if (remaining - int64_t(recordSize) < 0) {
            stream.SetFailed();
            return false;
        }
        TabInfo t;
        uint8_t kind = 0;
        uint16_t fill = 0, align = 0;
        stream.Get(t.fPosition);
        stream.Get(kind);
        stream.Get(fill);
        stream.Get(align);
        if (recordSize > kTabRecordSize) stream.Skip(recordSize - kTabRecordSize);
        if (stream.StreamFailed()) return false;
        t.fKind = kind;
        t.fFillChar = fill;
        t.fAlignChar = align;
        fTabs.push_back(t);
        remaining -= recordSize;
    }
    if (remaining >= 1) {
        uint8_t options = 0;
        stream.Get(options);
        fTwoBitOption = options & 3u;
        fOneBitOption = (options & 4u) ? 1u : 0u;
        if (remaining > 1) stream.Skip(uint64_t(remaining - 1));
    }
    return !stream.StreamFailed();
}

} // namespace Vireo
