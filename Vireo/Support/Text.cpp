#include "Vireo/Support/Text.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "Vireo/Support/UnicodeChar.h"

namespace Vireo {

namespace {

constexpr int kErrorRange = 14;
constexpr int kErrorMemory = 2;
constexpr int kErrorStream = 20000;
// A stored style block is read in slices of this size, so that a damaged byte count costs no
// more memory than the bytes the stream really holds.
constexpr size_t kBlockSlice = 65536;

} // namespace

Text::Text() = default;

Text::Text(const unistring& units)
{
    fChars.Set(units.data(), static_cast<unsigned>(units.size()));
}

Text::Text(const Text& other)
    : fCharRuns(other.fCharRuns.GetDefault()), fParaRuns(other.fParaRuns.GetDefault())
{
    Set(other);
}

Text::Text(const Text& other, unsigned start, unsigned n)
    : fCharRuns(other.fCharRuns, start,
                start + std::min<uint32_t>(n, other.GetLength() > start ? other.GetLength() - start : 0)),
      fParaRuns(other.fParaRuns, start,
                start + std::min<uint32_t>(n, other.GetLength() > start ? other.GetLength() - start : 0)),
      fCarried(other.fCarried)
{
    fChars.Set(other.fChars, start, n);
}

Text& Text::operator=(const Text& other)
{
    Set(other);
    return *this;
}

Text::~Text() = default;

bool Text::IsLineBreak(char16_t unit) noexcept
{
    return unit == u'\r' || unit == u'\n' || unit == 0x2028 || unit == 0x2029;
}

bool Text::IsParagraphStart(unsigned pos) const
{
    return pos > 0 && pos < GetLength() && IsLineBreak(fChars.GetUnit(pos - 1));
}

unsigned Text::FindPrevLinebreak(unsigned pos) const
{
    for (unsigned i = std::min(pos, GetLength()); i-- > 0;)
        if (IsLineBreak(fChars.GetUnit(i))) return i;
    return kNoPosition;
}

unsigned Text::FindNextLinebreak(unsigned pos) const
{
    const unsigned len = GetLength();
    for (unsigned i = pos; i < len; ++i)
        if (IsLineBreak(fChars.GetUnit(i))) return i;
    return len;
}

// --- Whole text -----------------------------------------------------------------------------

Error Text::Set(const char16_t* units, unsigned n)
{
    Set_Begin();
    Reset(nullptr);
    Error e = fChars.Set(units, n);
    Set_End();
    return e;
}

Error Text::Set(const Text& src)
{
    if (&src == this) return Error();
    Set_Begin();
    fCharRuns.Set(src.fCharRuns);
    fParaRuns.Set(src.fParaRuns);
    fSpellRuns.Clear();
    SetUpdateVisualSpelling();
    Error e = fChars.Set(src.fChars);
    if (!e) {
        fSelStart = src.fSelStart;
        fSelEnd = src.fSelEnd;
    }
    fCarried = src.fCarried;
    Set_End();
    return e;
}

Error Text::Set(const Text& src, unsigned start, unsigned n)
{
    if (&src == this) {
        const unsigned len = GetLength();
        if (start >= len) return InternalDelete(0, len, false);
        const unsigned end = start + std::min(n, len - start);
        Error e = InternalDelete(end, len - end, false);
        if (!e) e = InternalDelete(0, start, false);
        return e;
    }
    Set_Begin();
    const unsigned srcLen = src.GetLength();
    n = start >= srcLen ? 0 : std::min(n, srcLen - start);
    Error e = fChars.Set(src.fChars, start, n);
    if (!e) {
        fCharRuns.Set(src.fCharRuns, start, start + n);
        fParaRuns.Set(src.fParaRuns, start, start + n);
        fSpellRuns.Clear();
        SetUpdateVisualSpelling();
    }
    Set_End();
    return e;
}

Error Text::Set(const TextBuffer& src, unsigned start, unsigned n)
{
    Set_Begin();
    ResetAllStyleBuffers();
    Error e = fChars.Set(src, start, n);
    Set_End();
    return e;
}

Error Text::AssignWideWithLength(const wchar_t* units, unsigned n)
{
    Error e = Reset(nullptr);
    for (unsigned i = 0; i < n && !e; ++i) {
        uint32_t v = static_cast<uint32_t>(units[i]);
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
        if (v < 0x10000) {
            const char16_t one = static_cast<char16_t>(v);
            e = Append(&one, 1);
        } else {
            const char16_t pair[2] = {static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10)),
                                      static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
            e = Append(pair, 2);
        }
    }
    return e;
}

Error Text::Reset(IUnicodeStreamShim* stream)
{
    Reset_Begin();
    ResetAllStyleBuffers();
    Error e;
    if (stream != nullptr) {
        RefCountedObjPtr<IUnicodeStreamShim> holder(stream);
        e = fChars.Reset(holder);
    } else {
        e = fChars.Reset(0u);
    }
    Reset_End();
    return e;
}

void Text::URLEncode()
{
    unistring units;
    fChars.Get(units, 0, GetLength());
    std::string encoded;
    if (units.size() != GetLength() || !units.ConvertToUTF8URL(encoded)) {
        Reset(nullptr);
        return;
    }
    // The encoded form is plain ASCII.
    const std::u16string wide(encoded.begin(), encoded.end());
    if (Set(wide.data(), static_cast<unsigned>(wide.size()))) Reset(nullptr);
}

void Text::ResetAllStyleBuffers()
{
    fCharRuns.Clear();
    fParaRuns.Clear();
    fSpellRuns.Clear();
}

void Text::SetSelection(unsigned start, unsigned end)
{
    SetSelection_Begin();
    fSelStart = start;
    fSelEnd = end;
    SetSelection_End();
}

void Text::SetSelectionStartPosition(unsigned start)
{
    SetSelection_Begin();
    fSelStart = start;
    SetSelection_End();
}

void Text::SetSelectionEndPosition(unsigned end)
{
    SetSelection_Begin();
    fSelEnd = end;
    SetSelection_End();
}

// --- Editing --------------------------------------------------------------------------------

unsigned Text::GetAdjustedParagraphStartPos(unsigned pos, unsigned n, bool keep) const
{
    const unsigned len = GetLength();
    if (n >= len || pos >= len - n) return pos;
    return IsParagraphStart(pos) && !keep ? pos + 1 : pos;
}

Error Text::Append(const char16_t* units, unsigned n)
{
    Add_Begin(n);
    const unsigned old = GetLength();
    Error e = fChars.Insert(units, old, n);
    if (!e) {
        fCharRuns.AdjustRuns(old, n, true);
        fParaRuns.AdjustRuns(GetAdjustedParagraphStartPos(old, n, false), n, true);
    }
    Add_End(old, n);
    return e;
}

bool Text::HasParagraphStyles(const Text& src)
{
    bool styled = false;
    for (size_t i = 0; i < src.fParaRuns.GetStyleCount() && !styled; ++i)
        styled = (src.fParaRuns.GetTableStyle(uint32_t(i)).fMask & ParagraphStyle::Mask::kAll) != 0;
    return styled && src.FindNextLinebreak(0) < src.GetLength();
}

int Text::Append(const Text& src)
{
    if (&src == this || src.GetLength() == 0) return 0;
    const unsigned n = src.GetLength();
    Add_Begin(n);
    const unsigned b = GetLength();
    unsigned endPos = b;
    if (!fChars.Insert(src.fChars, b)) {
        const CharacterStyle def = fCharRuns.GetDefault();
        fCharRuns.Apply(def, b, 0, &def, kApply_Whole, false);
        fCharRuns.InsertRuns(src.fCharRuns, b, n, def, true);
        fCharRuns.RemoveEmptyRun(b);
        if (HasParagraphStyles(src)) {
            fParaRuns.InsertRuns(src.fParaRuns, b, n, fParaRuns.GetDefault(), true);
            // The paragraph that held the old end keeps one style from its start on.
            const unsigned c = FindPrevLinebreak(b) + 1;
            fParaRuns.RemoveRuns(c, b - c, false);
            fParaRuns.AdjustRuns(GetAdjustedParagraphStartPos(c, 1, false), b - c, true);
            endPos = c;
        } else {
            fParaRuns.AdjustRuns(b, n, true);
        }
    }
    return Add_End(endPos, n) ? 0 : 1;
}

Error Text::Append(const Text& src, unsigned start, unsigned n)
{
    const unsigned srcLen = src.GetLength();
    if (&src == this || start >= srcLen) return Error();
    n = std::min(n, srcLen - start);
    Add_Begin(n);
    const unsigned b = GetLength();
    Error e = fChars.Append(src.fChars, start, n);
    if (!e) {
        const CharacterStyle def = fCharRuns.GetDefault();
        fCharRuns.Apply(def, b, 0, &def, kApply_Whole, false);
        fCharRuns.InsertRuns(src.fCharRuns, b, start, start + n, def);
        fCharRuns.RemoveEmptyRun(b);
        if (HasParagraphStyles(src)) {
            fParaRuns.InsertRuns(src.fParaRuns, b, start, start + n, fParaRuns.GetDefault());
            const unsigned c = FindPrevLinebreak(b) + 1;
            fParaRuns.RemoveRuns(c, b - c, false);
            fParaRuns.AdjustRuns(GetAdjustedParagraphStartPos(c, 1, false), b - c, true);
        } else {
            fParaRuns.AdjustRuns(GetAdjustedParagraphStartPos(b, 1, false), n, true);
        }
    }
    Add_End(b, n);
    return e;
}

Error Text::Insert(const Text& src, unsigned pos)
{
    if (&src == this) return Error();
    const unsigned n = src.GetLength();
    Insert_Begin(pos, n);
    Error e = fChars.Insert(src.fChars, pos);
    if (e) {
        Insert_End(pos, pos, n);
        return e;
    }
    const CharacterStyle around = fCharRuns.GetInsertionStyle(pos, false);
    fCharRuns.InsertRuns(src.fCharRuns, pos, n, around, false);
    fSpellRuns.AdjustRuns(pos, n, true);
    if (HasParagraphStyles(src)) {
        fParaRuns.InsertRuns(src.fParaRuns, pos, n, fParaRuns.GetDefault(), false);
        const unsigned p = FindPrevLinebreak(pos) + 1;
        fParaRuns.RemoveRuns(p, pos - p, false);
        fParaRuns.AdjustRuns(GetAdjustedParagraphStartPos(p, 1, false), pos - p, true);
        // The paragraph continuing after the insertion keeps one style.
        const unsigned end = pos + n;
        const unsigned u = FindPrevLinebreak(end) + 1;
        fParaRuns.RemoveRuns(u, end - u, false);
        fParaRuns.AdjustRuns(GetAdjustedParagraphStartPos(u, 1, false), end - u, true);
        Insert_End(p, pos, n);
        return e;
    }
    fParaRuns.AdjustRuns(GetAdjustedParagraphStartPos(pos, n, false), n, true);
    Insert_End(pos, pos, n);
    return e;
}

Error Text::Replace(const Text& src, unsigned pos, unsigned count)
{
    const unsigned n = src.GetLength();
    Replace_Begin(pos, count, n);
    CharacterStyle first;
    GetStyle(first, pos);
    Error e = InternalDelete(pos, count, false);
    if (!e && n > 0) {
        const CharacterStyle def = fCharRuns.GetDefault();
        fCharRuns.Apply(first, pos, 0, &def, kApply_Whole, IsParagraphStart(pos));
        e = Insert(src, pos);
    }
    Replace_End(pos, count, n);
    return e;
}

Error Text::Replace(const char16_t* units, unsigned n, unsigned pos, unsigned count)
{
    Replace_Begin(pos, count, n);
    CharacterStyle first;
    GetStyle(first, pos);
    Error e = InternalDelete(pos, count, false);
    if (!e) e = Insert(first, units, pos, n);
    Replace_End(pos, count, n);
    return e;
}

Error Text::Insert(const CharacterStyle& style, const char16_t* units, unsigned pos, unsigned n)
{
    Insert_Begin(pos, n);
    const CharacterStyle following = fCharRuns.Get(pos);
    Error e = fChars.Insert(units, pos, n);
    if (!e) {
        const CharacterStyle& def = fCharRuns.GetDefault();
        fCharRuns.AdjustRuns(pos, n, true);
        fSpellRuns.AdjustRuns(pos, n, true);
        // Not joined forward: a following run of the same style would be pulled back over
        // the text after the insertion before that text gets its own style back.
        fCharRuns.AddRun(style, pos, def, false);
        // At the end there is no following text to give its style back to.
        if (pos + n < GetLength()) fCharRuns.AddRun(following, pos + n, def, true);
        fCharRuns.CombineWithPrevious(fCharRuns.FindRun(pos));
        fParaRuns.AdjustRuns(GetAdjustedParagraphStartPos(pos, 1, false), n, true);
    }
    Insert_End(pos, pos, n);
    return e;
}

Error Text::Insert(const char16_t* units, unsigned pos, unsigned n)
{
    Insert_Begin(pos, n);
    const bool keep = fCharRuns.HasEmptyRun(pos);
    Error e = fChars.Insert(units, pos, n);
    if (!e) {
        const unsigned at = GetAdjustedParagraphStartPos(pos, n, keep);
        fCharRuns.AdjustRuns(at, n, true);
        fSpellRuns.AdjustRuns(at, n, true);
        fParaRuns.AdjustRuns(GetAdjustedParagraphStartPos(pos, n, false), n, true);
    }
    Insert_End(pos, pos, n);
    return e;
}

Error Text::InternalDelete(unsigned pos, unsigned n, bool keepEmpty)
{
    if (pos == kNoPosition) return Error();
    const unsigned len = GetLength();
    if (pos > len) return Error(kErrorRange);
    n = std::min(n, len - pos);
    if (n == 0) return Error();
    const unsigned e = pos + n;
    // A windowed text is loaded whole first, so that a failure leaves the runs untouched.
    if (Error load = fChars.LoadFromStream()) {
        Delete_Begin(pos, n);
        Delete_End(0, pos, n);
        return load;
    }
    if (keepEmpty) fCharRuns.RemoveEmptyRun(e);
    Delete_Begin(pos, n);

    unsigned paraStart = 0;
    if (!fParaRuns.IsEmpty()) {
        const unsigned f = fParaRuns.GetNextRunStart(pos);
        if (e == len) {
            fParaRuns.TruncateRuns(pos, false);
        } else if (e < f || (fParaRuns.IsStartOfRun(pos) && fParaRuns.IsStartOfRun(e))) {
            fParaRuns.RemoveRuns(pos, n, false);
        } else {
            // The rest of the paragraph that loses its start takes the paragraph style at pos.
            const unsigned g = FindNextLinebreak(e);
            const unsigned h = fParaRuns.GetNextRunStart(e);
            const unsigned l = std::min(h - 1, g) - e + 1;
            fParaRuns.RemoveRuns(pos, n + l, false);
            fParaRuns.AdjustRuns(pos, l, true);
        }
        if (!fParaRuns.IsEmpty()) paraStart = fParaRuns.GetRuns()[fParaRuns.FindRun(pos)].fStart;
    }

    fCharRuns.RemoveRuns(pos, n, keepEmpty);
    fSpellRuns.RemoveRuns(pos, n, keepEmpty);
    Error err = fChars.Delete(pos, n);
    fSpellRuns.RemoveEmptyRun(pos);
    const unsigned newLen = GetLength();
    fCharRuns.TruncateRuns(newLen, true);
    fSpellRuns.TruncateRuns(newLen, true);
    fParaRuns.TruncateRuns(newLen, false);

    uint32_t& s = fSelStart;
    uint32_t& t = fSelEnd;
    if (s == kNoPosition) {
        // No selection: the sentinel must not be moved as if it were a position.
    } else if (s >= e) {
        s -= n;
        t -= n;
    } else if (pos >= t) {
        // deletion after the selection
    } else if (pos < s && e < t) {
        s = pos;
        t -= n;
    } else if (t < e && pos >= s) {
        t = pos;
    } else if (pos <= s && e >= t) {
        s = t = pos;
    } else {
        t -= n;
    }

    Delete_End(paraStart, pos, n);
    return err;
}

unsigned Text::ReplaceAllNewLines(char16_t replacement)
{
    if (replacement == 0xFFFF || GetLength() == 0) return 0;
    if (fChars.LoadFromStream()) return 0;
    unsigned count = 0;
    for (unsigned i = 0; i < GetLength();) {
        const char16_t u = fChars.GetUnit(i);
        unsigned width = 1;
        unsigned cp = u;
        if (Unicode::IsHighSurrogate(u) && i + 1 < GetLength() &&
            Unicode::IsLowSurrogate(fChars.GetUnit(i + 1))) {
            cp = 0x10000 + ((unsigned(u) - 0xD800) << 10) + (unsigned(fChars.GetUnit(i + 1)) - 0xDC00);
            width = 2;
        }
        const unsigned cat = Unicode::GetCategory(cp);
        const bool isBreak =
            IsLineBreak(u) || cat == Unicode::kCat_LineSeparator || cat == Unicode::kCat_ParagraphSeparator;
        if (!isBreak) {
            i += width;
            continue;
        }
        const bool crlf = u == u'\r' && i + 1 < GetLength() && fChars.GetUnit(i + 1) == u'\n';
        const char16_t brk = crlf ? 0 : u;
        if (crlf) width = 2;
        if (brk == replacement && width == 1) {
            i += 1;
            continue;
        }
        if (crlf && replacement == 0) {
            i += 2;
            continue;
        }
        if (replacement != 0) {
            // The break's units give way to the one replacement unit.
            if (width == 2) InternalDelete(i + 1, 1, false);
            fChars.Replace(&replacement, i, 1);
            i += 1;
        } else {
            const char16_t cr = u'\r';
            if (width == 2) InternalDelete(i + 1, 1, false);
            fChars.Replace(&cr, i, 1);
            Insert(u"\n", i + 1, 1);
            i += 2;
        }
        ++count;
    }
    return count;
}

void Text::MakeLiteral(bool forFind)
{
    if (fChars.LoadFromStream()) return;
    auto isWhitespace = [](char16_t c) {
        const unsigned cat = Unicode::GetCategory(c);
        return (c >= 0x09 && c <= 0x0D) || cat == Unicode::kCat_SpaceSeparator ||
               cat == Unicode::kCat_LineSeparator || cat == Unicode::kCat_ParagraphSeparator;
    };
    for (unsigned i = 0; i < GetLength(); ++i) {
        char16_t u = fChars.GetUnit(i);
        // The escape decision looks at what the unit was, so a CR shown as a pilcrow stays bare.
        const char16_t a = Unicode::ConvertToASCII(u);
        if (u == 0xE004) {
            u = u'\r';
            fChars.Replace(&u, i, 1);
        }
        if (!forFind && u == u'\r') {
            u = 0x00B6;
            fChars.Replace(&u, i, 1);
        }
        bool escape = a == u'"' || a == 0x00B6;
        if (!forFind && a == u'\\') {
            if (i + 1 >= GetLength()) {
                escape = true;
            } else {
                const char16_t next = fChars.GetUnit(i + 1);
                const char16_t na = Unicode::ConvertToASCII(next);
                escape = na == u'"' || na == u'\\' || na == 0x00B6 || next == u'\r';
            }
        }
        if (forFind) {
            static const char16_t kSpecial[] = u"!#*.<=>?~@\u2264\u2265\u2026\\";
            escape = escape || u == u' ' || u == 0x3000 || isWhitespace(u) ||
                     std::char_traits<char16_t>::find(kSpecial, std::char_traits<char16_t>::length(kSpecial),
                                                      a) != nullptr;
        }
        if (escape) {
            Insert(u"\\", i, 1);
            ++i;
        }
    }
}

// --- Client editing -------------------------------------------------------------------------

Error Text::Append(const CharacterStyle& style, const unistring& units)
{
    const unsigned n = static_cast<unsigned>(units.size());
    if (n == 0) return Error();
    Add_Begin(n);
    const unsigned old = GetLength();
    Error e = fChars.Insert(units.data(), old, n);
    if (!e) {
        fCharRuns.AdjustRuns(old, n, true);
        fSpellRuns.AdjustRuns(old, n, true);
        fCharRuns.AddRun(style, old, fCharRuns.GetDefault(), true);
        fCharRuns.TruncateRuns(GetLength(), true);
        fParaRuns.AdjustRuns(GetAdjustedParagraphStartPos(old, n, false), n, true);
    }
    Add_End(old, n);
    return e;
}

Error Text::Append(const CharacterStyle& style, char16_t unit)
{
    return Append(style, unistring(1, unit));
}

Error Text::EraseSelection(bool keepStyle)
{
    const unsigned s = std::min(fSelStart, fSelEnd);
    const unsigned t = std::max(fSelStart, fSelEnd);
    if (s >= GetLength() || s == t) return Error();
    return InternalDelete(s, t - s, keepStyle);
}

Error Text::InputSelection(const Text& src)
{
    if (&src == this) return Error();
    const unsigned s = std::min(std::min(fSelStart, fSelEnd), GetLength());
    Error e = EraseSelection(true);
    if (!e) e = Insert(src, s);
    if (!e) SetSelection(s + src.GetLength(), s + src.GetLength());
    return e;
}

Error Text::InputSelection(const char16_t* units, unsigned n)
{
    const unsigned s = std::min(std::min(fSelStart, fSelEnd), GetLength());
    Error e = EraseSelection(true);
    if (!e) e = Insert(units, s, n);
    if (!e) SetSelection(s + n, s + n);
    return e;
}

// --- Styles ---------------------------------------------------------------------------------

void Text::SetStyle(const ParagraphStyle& style, SetStyleOption option, unsigned pos, unsigned n)
{
    fChars.LoadFromStream();
    const unsigned len = GetLength();
    pos = std::min(pos, len);
    n = std::min(n, len - pos);
    // Paragraph styles cover whole paragraphs: from the start of the first one touched to the
    // end (break included) of the last.
    const unsigned first = FindPrevLinebreak(pos) + 1;
    const unsigned lastUnit = n > 0 ? pos + n - 1 : pos;
    const unsigned brk = FindNextLinebreak(lastUnit);
    const unsigned end = brk < len ? brk + 1 : len;
    SetStyle_Begin(style, first, end - first);
    const ParagraphStyle base = fParaRuns.GetDefault();
    const ApplyOption apply = option == kSetStyle_Replace ? kApply_Whole : kApply_Set;
    fParaRuns.Apply(style, first, end - first, option == kSetStyle_ApplyNoBase ? nullptr : &base, apply,
                    IsParagraphStart(first));
    fParaRuns.TruncateRuns(len, false);
    SetStyle_End(style, first, end - first);
}

namespace {

// Changes the style of every styled run of a character run list, then joins runs made equal.
template <class F> void RestyleRuns(StyleBuffer<CharacterStyle>& runs, F change)
{
    for (uint32_t k = 0; k < runs.GetRuns().size(); ++k) {
        const StyleRun run = runs.GetRuns()[k];
        if (run.IsEndMarker()) continue;
        CharacterStyle copy = runs.GetTableStyle(run.fStyle);
        change(copy);
        runs.ReplaceRun(k, copy, false);
    }
    for (uint32_t k = 1; k < runs.GetRuns().size();)
        if (!runs.CombineWithPrevious(k)) ++k;
}

} // namespace

void Text::RemoveStyle(const CharacterStyle& style)
{
    fChars.LoadFromStream();
    SetStyle_Begin(style, GetLength(), 0);
    RestyleRuns(fCharRuns, [&](CharacterStyle& s) { s.StripAbstract(style); });
    SetStyle_End(style, GetLength(), 0);
}

void Text::TranslateCharacterStyles(StyleTranslator& translator)
{
    RestyleRuns(fCharRuns, [&](CharacterStyle& s) { translator.Translate(s); });
}

void Text::SetStyle(const CharacterStyle& style, SetStyleOption option, unsigned pos, unsigned n)
{
    fChars.LoadFromStream();
    const unsigned len = GetLength();
    n = pos >= len ? 0 : std::min(n, len - pos);
    SetStyle_Begin(style, pos, n);
    if (n > 0 || pos == fSelStart) {
        const CharacterStyle& def = fCharRuns.GetDefault();
        const CharacterStyle defCopy = def;
        const CharacterStyle* base = option == kSetStyle_ApplyNoBase ? nullptr : &defCopy;
        const ApplyOption apply = option == kSetStyle_Replace ? kApply_Whole : kApply_Set;
        fCharRuns.Apply(style, pos, n, base, apply, IsParagraphStart(pos));
        fCharRuns.TruncateRuns(len, true);
    }
    SetStyle_End(style, pos, n);
}

void Text::SetStyle(const SpellingStyle& style, unsigned pos, unsigned n)
{
    fChars.LoadFromStream();
    const unsigned len = GetLength();
    n = pos >= len ? 0 : std::min(n, len - pos);
    SetStyle_Begin(style, pos, n);
    if (n > 0) {
        fSpellRuns.Apply(style, pos, n, nullptr, kApply_Whole, false);
        fSpellRuns.TruncateRuns(len, true);
    }
    SetStyle_End(style, pos, n);
}

void Text::GetStyle(CharacterStyle& out, unsigned pos) const
{
    if (pos >= GetLength())
        GetInsertionStyle(out, pos);
    else
        fCharRuns.Get(out, pos);
}

void Text::GetInsertionStyle(CharacterStyle& out, unsigned pos) const
{
    out = fCharRuns.GetInsertionStyle(pos, IsParagraphStart(pos));
}

unsigned Text::HasNonDefaultStyle(bool tidy)
{
    if (tidy && fSelStart != kNoPosition) {
        fCharRuns.RemoveEmptyRun(fSelStart);
        fParaRuns.RemoveEmptyRun(GetLength());
    }
    unsigned bits = 0;
    for (size_t i = 0; i < fCharRuns.GetStyleCount(); ++i)
        if ((fCharRuns.GetTableStyle(uint32_t(i)).fMask & CharacterStyle::Mask::kAll) != 0) bits |= 1;
    for (size_t i = 0; i < fParaRuns.GetStyleCount(); ++i)
        if ((fParaRuns.GetTableStyle(uint32_t(i)).fMask & ParagraphStyle::Mask::kAll) != 0) bits |= 2;
    return bits;
}

bool Text::LoadCharacterStyles(SwapIStream& stream)
{
    if (!fCharRuns.ReadFromStream(stream)) return false;
    fCharRuns.ApplyDefault();
    return true;
}

bool Text::LoadParagraphStyles(SwapIStream& stream)
{
    if (!fParaRuns.ReadFromStream(stream)) return false;
    fParaRuns.ApplyDefault();
    return true;
}

// --- Stored form ----------------------------------------------------------------------------

unsigned Text::GetStoredStyleFlags() const
{
    unsigned bits = 0;
    for (size_t i = 0; i < fCharRuns.GetStyleCount(); ++i)
        if ((fCharRuns.GetTableStyle(uint32_t(i)).fMask & CharacterStyle::Mask::kAll) != 0) bits |= 1;
    for (size_t i = 0; i < fParaRuns.GetStyleCount(); ++i)
        if ((fParaRuns.GetTableStyle(uint32_t(i)).fMask & ParagraphStyle::Mask::kAll) != 0) bits |= 2;
    return bits;
}

bool Text::PutTo(SwapOStream& out, bool strip) const
{
    auto bad = [&out] {
        if (out.GetOStream() != nullptr) out.GetOStream()->setstate(std::ios_base::badbit);
        return false;
    };
    const unsigned len = GetLength();
    unistring units;
    fChars.Get(units, 0, len);
    // A window of a stored text that could not be read: what would be written is no text.
    if (units.size() != len) return bad();
    out.Put(units);
    const unsigned flags = GetStoredStyleFlags();
    out.Put(static_cast<uint8_t>(flags));
    if (flags == 0) return out.StreamGood();
    std::ostringstream bytes;
    SwapOStream block(&bytes);
    bool ok = true;
    if (flags & 1) ok = SaveCharacterStyles(block, strip);
    if (ok && (flags & 2)) ok = SaveParagraphStyles(block, strip);
    if (!ok || !block.StreamGood()) return bad();
    const std::string stored = bytes.str();
    if (stored.size() > UINT32_MAX) return bad();
    out.Put(static_cast<uint32_t>(stored.size()));
    out.PutBytes(stored.data(), stored.size());
    return out.StreamGood();
}

Error Text::GetFrom(SwapIStream& in)
{
    Set_Begin();
    ResetAllStyleBuffers();
    fChars.Reset(0u);
    fSelStart = fSelEnd = 0;
    auto fail = [&](int code) {
        ResetAllStyleBuffers();
        fChars.Reset(0u);
        in.SetFailed();
        Set_End();
        return Error(code);
    };

    unistring units;
    in.Get(units);
    if (in.StreamFailed()) return fail(kErrorStream);
    if (fChars.Set(units.data(), static_cast<unsigned>(units.size()))) return fail(kErrorMemory);

    // A text may be the last thing in its stream: a missing flags byte means no styles.
    std::istream* is = in.GetIStream();
    if (std::istream::traits_type::eq_int_type(is->peek(), std::istream::traits_type::eof())) {
        is->clear(is->rdstate() & ~std::ios_base::eofbit);
        Set_End();
        return Error();
    }
    uint8_t flags = 0;
    in.Get(flags);
    if (in.StreamFailed()) return fail(kErrorStream);
    if (flags == 0) {
        Set_End();
        return Error();
    }
    uint32_t length = 0;
    in.Get(length);
    if (in.StreamFailed()) return fail(kErrorStream);
    std::string block;
    while (block.size() < length) {
        const size_t take = std::min<size_t>(kBlockSlice, length - block.size());
        const size_t old = block.size();
        block.resize(old + take);
        if (!in.GetBytes(block.data() + old, take)) return fail(kErrorStream);
    }
    if (flags & 3) {
        BufferSwapIStream runs(block.data(), static_cast<unsigned>(block.size()), false);
        if ((flags & 1) && !LoadCharacterStyles(runs)) return fail(kErrorStream);
        if ((flags & 2) && !LoadParagraphStyles(runs)) return fail(kErrorStream);
        // Every later edit trusts run starts to lie within the text.
        const unsigned len = GetLength();
        for (const StyleRun& r : fCharRuns.GetRuns())
            if (r.fStart > len) return fail(kErrorStream);
        for (const StyleRun& r : fParaRuns.GetRuns())
            if (r.fStart > len) return fail(kErrorStream);
    }
    Set_End();
    return Error();
}

} // namespace Vireo
