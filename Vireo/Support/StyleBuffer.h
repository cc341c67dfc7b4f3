// StyleBuffer<T>: which style applies to which range of a text. It holds a default style, a
// table of the distinct styles in use (each counting the runs that name it) and a sorted list
// of runs; the text's characters live elsewhere, so the owning text calls the shifting and
// removal operations after each edit. Used with CharacterStyle, ParagraphStyle and
// SpellingStyle; the first two have a stored form.
//
// Thread-safety: none; a buffer belongs to one text and is used by one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <istream>
#include <memory>
#include <type_traits>
#include <vector>

#include "Vireo/Support/CharacterStyle.h"
#include "Vireo/Support/ParagraphStyle.h"
#include "Vireo/Support/SpellingStyle.h"
#include "Vireo/Support/SwapStream.h"

namespace Vireo {

// One run: where it starts and which table style it names; kNoStyle marks an end marker, a
// run that only records where the styled text ends.
struct StyleRun
{
    static constexpr uint32_t kNoStyle = 0xFFFFFFFFu;

    uint32_t fStart = 0;
    uint32_t fStyle = kNoStyle;

    bool IsEndMarker() const noexcept { return fStyle == kNoStyle; }
    bool operator==(const StyleRun&) const noexcept = default;
};

template <class T> class StyleBuffer
{
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    StyleBuffer() = default;
    explicit StyleBuffer(const T& def) : fDefault(def) {}
    StyleBuffer(const StyleBuffer& src) : fDefault(src.fDefault) { Set(src); }
    // The default style of src, then its runs over [start, end) moved to start at 0.
    StyleBuffer(const StyleBuffer& src, uint32_t start, uint32_t end) : fDefault(src.fDefault)
    {
        Set(src, start, end);
    }
    StyleBuffer& operator=(const StyleBuffer& src)
    {
        if (&src != this) {
            fDefault = src.fDefault;
            Set(src);
        }
        return *this;
    }

    // --- Inspection ---------------------------------------------------------------------

    const T& GetDefault() const noexcept { return fDefault; }
    const std::vector<StyleRun>& GetRuns() const noexcept { return fRuns; }
    size_t GetStyleCount() const noexcept { return fStyles.size(); }
    const T& GetTableStyle(uint32_t index) const { return *fStyles.at(index); }
    bool IsEmpty() const noexcept { return fRuns.empty(); }

    // Index of the last run starting at or before pos; 0 when pos lies before the first run.
    // The list must not be empty.
    uint32_t FindRun(uint32_t pos) const noexcept
    {
        auto it = std::upper_bound(fRuns.begin(), fRuns.end(), pos,
                                   [](uint32_t p, const StyleRun& r) { return p < r.fStart; });
        return it == fRuns.begin() ? 0 : static_cast<uint32_t>(it - fRuns.begin() - 1);
    }

    // The run that gives the style at pos, stepping back over an end marker; kNone when none.
    uint32_t FindValidRun(uint32_t pos) const noexcept
    {
        if (fRuns.empty()) return kNone;
        uint32_t r = FindRun(pos);
        if (fRuns[r].IsEndMarker() && r > 0) --r;
        return fRuns[r].IsEndMarker() ? kNone : r;
    }

    // Runs up to and including the last styled one; 1 for an empty list.
    uint32_t RunCount() const noexcept
    {
        if (fRuns.empty()) return 1;
        size_t n = fRuns.size();
        while (n > 0 && fRuns[n - 1].IsEndMarker())
            --n;
        return static_cast<uint32_t>(n);
    }

    uint32_t GetNextRunStart(uint32_t pos) const noexcept
    {
        if (fRuns.empty()) return kNone;
        uint32_t r = FindRun(pos);
        return r + 1 < fRuns.size() ? fRuns[r + 1].fStart : kNone;
    }

    bool IsStartOfRun(uint32_t pos) const noexcept
    {
        if (fRuns.empty()) return pos == 0;
        return fRuns[FindRun(pos)].fStart == pos;
    }

    // Two runs start at pos: the first is an empty run holding the style typed text takes.
    bool HasEmptyRun(uint32_t pos) const noexcept
    {
        if (fRuns.size() < 2) return false;
        uint32_t r = FindRun(pos);
        return r > 0 && fRuns[r].fStart == pos && fRuns[r - 1].fStart == pos;
    }

    // A copy (reference count 0) of the style at pos, or of the default.
    T Get(uint32_t pos) const
    {
        T out(fDefault);
        Get(out, pos);
        return out;
    }
    void Get(T& out, uint32_t pos) const
    {
        uint32_t r = FindValidRun(pos);
        out = r == kNone ? fDefault : *fStyles[fRuns[r].fStyle];
    }

    // The style text typed at pos takes: an empty run at pos wins; at a paragraph start the
    // text after pos gives it, elsewhere the text before pos.
    const T& GetInsertionStyle(uint32_t pos, bool atParagraphStart) const
    {
        uint32_t r = FindValidRun(pos);
        if (r == kNone) return fDefault;
        if (r > 0 && fRuns[r].fStart == pos) {
            if (!(atParagraphStart && fRuns[r - 1].fStart < pos)) {
                // A styled run followed by an end marker at pos is the empty run at the end.
                if (r + 1 < fRuns.size() && fRuns[r + 1].fStart == pos) return StyleOf(r);
                return StyleOf(r - 1);
            }
        }
        return StyleOf(r);
    }

    // --- Style table --------------------------------------------------------------------

    // Reuses an equal table style (count + 1) or appends a copy with count 1.
    uint32_t AddStyleRef(const T& style)
    {
        for (size_t i = 0; i < fStyles.size(); ++i) {
            if (fStyles[i]->ConcreteEquality(style)) {
                ++fStyles[i]->fRefCount;
                return static_cast<uint32_t>(i);
            }
        }
        fStyles.push_back(std::make_unique<T>(style));
        fStyles.back()->fRefCount = 1;
        return static_cast<uint32_t>(fStyles.size() - 1);
    }

    // Count - 1; a style no run names any more leaves the table and the indices above it drop.
    void RemoveStyleRef(uint32_t index)
    {
        if (index == StyleRun::kNoStyle || index >= fStyles.size()) return;
        if (--fStyles[index]->fRefCount > 0) return;
        fStyles.erase(fStyles.begin() + index);
        for (auto& run : fRuns)
            if (!run.IsEndMarker() && run.fStyle > index) --run.fStyle;
    }

    // --- Run operations -----------------------------------------------------------------

    // Duplicates a styled run and gives the copy the start pos; an end marker only takes pos.
    void SplitRun(uint32_t index, uint32_t pos)
    {
        if (index >= fRuns.size()) return;
        if (fRuns[index].IsEndMarker()) {
            fRuns[index].fStart = pos;
            return;
        }
        StyleRun copy{pos, fRuns[index].fStyle};
        ++fStyles[copy.fStyle]->fRefCount;
        fRuns.insert(fRuns.begin() + index + 1, copy);
    }

    // Removes a run and its reference; when the runs now meeting at index name the same style
    // the second goes too. Returns the number of runs removed.
    uint32_t RemoveRunAt(uint32_t index)
    {
        if (index >= fRuns.size()) return 0;
        EraseRun(index);
        if (index > 0 && index < fRuns.size() && fRuns[index - 1].fStyle == fRuns[index].fStyle) {
            EraseRun(index);
            return 2;
        }
        return 1;
    }

    bool CombineWithPrevious(uint32_t index)
    {
        if (index == 0 || index >= fRuns.size()) return false;
        const StyleRun& a = fRuns[index - 1];
        const StyleRun& b = fRuns[index];
        if (a.fStyle != b.fStyle || a.fStart == b.fStart) return false;
        EraseRun(index);
        return true;
    }

    bool CombineWithNext(uint32_t index)
    {
        if (index >= fRuns.size()) return false;
        return CombineWithPrevious(index + 1);
    }

    // Gives a run a new style; with combine, a run whose predecessor already has it goes.
    // Returns the number of runs removed.
    uint32_t ReplaceRun(uint32_t index, const T& style, bool combine)
    {
        if (index >= fRuns.size()) return 0;
        if (combine && index > 0 && StyleEquals(index - 1, style)) return RemoveRunAt(index);
        if (StyleEquals(index, style)) return 0;
        uint32_t old = fRuns[index].fStyle;
        fRuns[index].fStyle = StyleRun::kNoStyle;
        RemoveStyleRef(old);
        fRuns[index].fStyle = AddStyleRef(style);
        return 0;
    }

    // Styles the text from pos to the next run boundary with style completed from def.
    // Returns the index of the run that now holds pos.
    uint32_t AddRun(T style, uint32_t pos, const T& def, bool combine)
    {
        return AddRunImpl(std::move(style), pos, def, combine, true);
    }

private:
    // joinReplaced lets a restyled run at pos fold into an equal predecessor; copying runs
    // into a range turns it off, since the fold may also swallow the boundary after the range.
    uint32_t AddRunImpl(T style, uint32_t pos, const T& def, bool combine, bool joinReplaced)
    {
        style.MergeDefault(def);
        if constexpr (requires { style.fMask; })
            style.fMask = static_cast<uint16_t>(style.fMask | def.fMask);
        if (fRuns.empty()) {
            if (pos == 0) {
                fRuns.push_back({0, AddStyleRef(style)});
                return 0;
            }
            AddRun(T(fDefault), 0, def, combine);
        }
        uint32_t r = FindRun(pos);
        StyleRun& run = fRuns[r];
        if (pos < run.fStart) {
            if (StyleEquals(r, style)) {
                run.fStart = pos;
                return r;
            }
            return InsertRun(r, pos, style);
        }
        if (run.fStart == pos) {
            uint32_t removed = ReplaceRun(r, style, joinReplaced);
            return removed > 0 && r > 0 ? r - 1 : r;
        }
        if (StyleEquals(r, style)) return r;
        if (combine && r + 1 < fRuns.size() && StyleEquals(r + 1, style)) {
            fRuns[r + 1].fStart = pos;
            return r;
        }
        return InsertRun(r + 1, pos, style);
    }

public:
    // Merges style into every run of [pos, pos + n), or into the insertion style at pos for
    // n = 0, by T::Apply(style, base, option).
    void Apply(const T& style, uint32_t pos, uint32_t n, const T* base, ApplyOption option,
               bool atParagraphStart)
    {
        if (fRuns.empty()) AddRun(T(fDefault), 0, fDefault, true);
        uint32_t i = FindRun(pos);
        if (n == 0 && i > 0 && fRuns[i - 1].fStart == pos && fRuns[i].fStart == pos) {
            T copy(*fStyles[fRuns[i - 1].fStyle]);
            copy.Apply(style, base, option);
            ReplaceRun(i - 1, copy, true);
            return;
        }
        const bool splitStart = !fRuns[i].IsEndMarker() && fRuns[i].fStart < pos;
        uint32_t first = i;
        uint32_t last = i;
        if (n == 0) {
            if (i > 0 && !splitStart && !atParagraphStart)
                SplitRun(i - 1, pos);
            else
                SplitRun(i, pos);
        } else {
            uint32_t end = pos + n;
            uint32_t j = FindRun(end);
            if (fRuns[j].fStart == end) {
                last = j > 0 ? j - 1 : 0;
            } else {
                SplitRun(j, end);
                last = j;
            }
        }
        if (splitStart) {
            SplitRun(i, pos);
            ++first;
            ++last;
        }
        const bool combine = n > 0 || !atParagraphStart;
        uint32_t k = first;
        while (k <= last && k < fRuns.size() && !fRuns[k].IsEndMarker()) {
            T copy(*fStyles[fRuns[k].fStyle]);
            copy.Apply(style, base, option);
            // Only the restyled run may go here: a join that also removed the next run would
            // drop a run the walk has not restyled yet. The end is joined after the walk.
            uint32_t m = 0;
            if (combine && k > 0 && StyleEquals(k - 1, copy)) {
                EraseRun(k);
                m = 1;
            } else {
                ReplaceRun(k, copy, false);
            }
            if (m > 0)
                last = last >= m ? last - m : 0;
            else
                ++k;
        }
        CombineWithNext(last);
    }

    // Shifts the runs after an insertion of delta units at pos; a run starting exactly at pos
    // moves with the following text, an empty run before it stays and covers the insertion.
    void AdjustRuns(uint32_t pos, uint32_t delta, bool combine)
    {
        if (fRuns.empty()) return;
        uint32_t c = FindRun(pos);
        uint32_t first = (c == 0 || fRuns[c].fStart < pos) ? c + 1 : c;
        for (size_t k = first; k < fRuns.size(); ++k)
            fRuns[k].fStart += delta;
        if (combine && first < fRuns.size()) CombineWithPrevious(first);
    }

    // After n units of src's text were inserted at pos: copies src's runs over them.
    void InsertRuns(const StyleBuffer& src, uint32_t pos, uint32_t n, const T& def, bool combine)
    {
        if (&src == this) return;
        if (src.fRuns.empty()) {
            AdjustRuns(pos, n, true);
            return;
        }
        OpenRange(pos, n, def);
        // Runs are added without joining forward: a run pulled back over the following text
        // would lose the boundary at pos + n that the later src runs rely on. The edges of the
        // range are joined afterwards instead.
        for (const StyleRun& run : src.fRuns) {
            // A run at or past src's end covers none of the inserted units.
            if (run.IsEndMarker() || run.fStart >= n) continue;
            AddRunImpl(T(*src.fStyles[run.fStyle]), run.fStart + pos, def, false, false);
        }
        if (combine) JoinEdges(pos, n);
    }

    // After src's units [srcStart, srcEnd) were inserted at pos: copies their runs over them.
    void InsertRuns(const StyleBuffer& src, uint32_t pos, uint32_t srcStart, uint32_t srcEnd, const T& def)
    {
        if (&src == this || src.fRuns.empty() || srcEnd <= srcStart) return;
        const uint32_t n = srcEnd - srcStart;
        OpenRange(pos, n, def);
        const uint32_t count = src.RunCount();
        for (uint32_t i = src.FindRun(srcStart); i < count && src.fRuns[i].fStart < srcEnd; ++i) {
            const StyleRun& run = src.fRuns[i];
            if (run.IsEndMarker()) continue;
            uint32_t at = run.fStart < srcStart ? pos : pos + (run.fStart - srcStart);
            AddRunImpl(T(*src.fStyles[run.fStyle]), at, def, false, false);
        }
        JoinEdges(pos, n);
    }

    // Before n units at pos are deleted: removes their runs. With keepEmpty an empty run at
    // pos keeps the deleted text's style.
    void RemoveRuns(uint32_t pos, uint32_t n, bool keepEmpty)
    {
        if (n == 0 || fRuns.empty()) return;
        uint32_t c = FindRun(pos);
        uint32_t first = c + 1;
        bool atLastStart = false;
        if (keepEmpty) {
            atLastStart = pos == fRuns.back().fStart;
            if (fRuns[c].fStart == pos) SplitRun(c, pos);
        } else if (fRuns[c].fStart == pos) {
            first = c;
        }
        const uint32_t e = pos + n;
        uint32_t j = FindRun(e);
        if (j >= first && fRuns[j].fStart < e && (j + 1 == fRuns.size() || fRuns[j + 1].fStart > e))
            fRuns[j].fStart = e;
        while (first < fRuns.size() && fRuns[first].fStart < e)
            RemoveRunAt(first);
        for (size_t k = first; k < fRuns.size(); ++k)
            fRuns[k].fStart -= n;
        const size_t size = fRuns.size();
        if (atLastStart && size >= 2 && fRuns[size - 1].fStart == pos && fRuns[size - 2].fStart != pos)
            SplitRun(static_cast<uint32_t>(fRuns[size - 1].IsEndMarker() ? size - 2 : size - 1), pos);
    }

    void RemoveEmptyRun(uint32_t pos)
    {
        if (fRuns.size() < 2) return;
        uint32_t r = FindRun(pos);
        if (r > 0 && fRuns[r].fStart == pos && fRuns[r - 1].fStart == pos) RemoveRunAt(r - 1);
    }

    // Drops the runs beyond the text's end. A run starting exactly at length becomes an end
    // marker (endMarker) or keeps its style with an end marker after it (paragraphs).
    void TruncateRuns(uint32_t length, bool endMarker)
    {
        for (size_t k = fRuns.size(); k-- > 1;) {
            if (fRuns[k].fStart > length) {
                EraseRun(static_cast<uint32_t>(k));
                continue;
            }
            if (fRuns[k].fStart == length) {
                if (endMarker) {
                    uint32_t old = fRuns[k].fStyle;
                    fRuns[k].fStyle = StyleRun::kNoStyle;
                    RemoveStyleRef(old);
                } else if (!fRuns.back().IsEndMarker()) {
                    fRuns.push_back({length, StyleRun::kNoStyle});
                }
            }
            break;
        }
        if (fRuns.size() == 1 && fRuns[0].IsEndMarker()) fRuns.clear();
    }

    // --- Whole-buffer operations --------------------------------------------------------

    // Copies src's table (with counts) and runs; this buffer's own default completes them.
    void Set(const StyleBuffer& src)
    {
        if (&src == this) return;
        Clear();
        fStyles.reserve(src.fStyles.size());
        for (const auto& s : src.fStyles) {
            fStyles.push_back(std::make_unique<T>(*s));
            fStyles.back()->fRefCount = s->fRefCount;
        }
        fRuns = src.fRuns;
        ApplyDefault();
    }

    // Copies src's runs over [start, end), moved to start at 0.
    void Set(const StyleBuffer& src, uint32_t start, uint32_t end)
    {
        if (&src == this) {
            StyleBuffer copy(*this);
            Set(copy, start, end);
            return;
        }
        Clear();
        if (src.fRuns.empty()) return;
        const uint32_t count = src.RunCount();
        for (uint32_t i = src.FindRun(start); i < count && src.fRuns[i].fStart < end; ++i) {
            const StyleRun& run = src.fRuns[i];
            if (run.IsEndMarker()) continue;
            AddRun(T(*src.fStyles[run.fStyle]), run.fStart < start ? 0 : run.fStart - start, fDefault, true);
        }
    }

    // Completes every table style from the default style.
    void ApplyDefault()
    {
        for (auto& s : fStyles)
            s->MergeDefault(fDefault);
    }

    void Clear() noexcept
    {
        fStyles.clear();
        fRuns.clear();
    }

    // Copies style into the default (mask cleared) when it differs, then completes the table.
    void SetDefault(const T& style)
    {
        if (!(fDefault == style)) {
            fDefault = style;
            fDefault.fMask = 0;
        }
        ApplyDefault();
    }

    // The style common to [pos, pos + n): with n = 0 the insertion style; otherwise the style
    // at pos with every field unset in which a later run of the range differs. True when the
    // range lies in one run.
    bool GetCommon(T& out, uint32_t pos, uint32_t n, bool atParagraphStart) const
    {
        if (fRuns.empty()) {
            out = fDefault;
            out.fMask = T::Mask::kAll;
            return true;
        }
        if (n == 0) {
            out = GetInsertionStyle(pos, atParagraphStart);
            out.fMask = T::Mask::kAll;
            return true;
        }
        const uint64_t end = uint64_t(pos) + n;
        uint32_t r = FindValidRun(pos);
        out = r == kNone ? fDefault : StyleOf(r);
        out.fMask = T::Mask::kAll;
        bool oneRun = true;
        for (size_t k = (r == kNone ? FindRun(pos) : r) + 1; k < fRuns.size() && fRuns[k].fStart < end; ++k) {
            const bool empty = k + 1 < fRuns.size() && fRuns[k + 1].fStart == fRuns[k].fStart;
            if (fRuns[k].IsEndMarker() || empty) continue;
            out.StripDifferences(StyleOf(uint32_t(k)), T::Mask::kAll);
            oneRun = false;
        }
        return oneRun;
    }

    // Moves what the whole text has in common into the default style; returns the mask of
    // that common style.
    uint16_t RefactorStyles(uint32_t length)
    {
        std::vector<StyleRun> kept;
        for (size_t k = 0; k < fRuns.size(); ++k) {
            const StyleRun& run = fRuns[k];
            const bool empty = k + 1 < fRuns.size() && fRuns[k + 1].fStart == run.fStart;
            if (!run.IsEndMarker() && !empty && (run.fStart < length || run.fStart == 0)) kept.push_back(run);
        }
        fRuns = std::move(kept);
        RebuildTable([](T&) {});
        T common;
        GetCommon(common, 0, kNone, false);
        fDefault.Apply(common, nullptr, kApply_Set);
        fDefault.fMask = 0;
        StripDefault();
        return static_cast<uint16_t>(common.fMask);
    }

    // Strips the default from every table style; a single run that sets nothing goes.
    void StripDefault()
    {
        RebuildTable([this](T& style) { style.Strip(fDefault); });
        if (fRuns.size() == 1 && !fRuns[0].IsEndMarker() && (StyleOf(0).fMask & T::Mask::kAll) == 0) Clear();
    }

    // Gives every text a run and makes every table style set all its fields.
    void DefactorRuns()
    {
        if (fRuns.empty()) AddRun(T(fDefault), 0, fDefault, true);
        RebuildTable([](T& style) { style.fMask = T::Mask::kAll; });
    }

    // --- Stored form --------------------------------------------------------------------

    // u32 run count, per run u32 start and u32 style index, u32 style count, per style u32
    // reference count and the style's stored form. Nothing at all for an unstyled buffer.
    bool WriteToStream(SwapOStream& stream, bool strip) const
    {
        if (fRuns.empty() || fStyles.empty()) return true;
        const uint32_t count = RunCount();
        stream.Put(count);
        for (uint32_t i = 0; i < count; ++i) {
            stream.Put(fRuns[i].fStart);
            stream.Put(fRuns[i].fStyle);
        }
        stream.Put(static_cast<uint32_t>(fStyles.size()));
        bool ok = stream.StreamGood();
        for (const auto& s : fStyles) {
            stream.Put(static_cast<uint32_t>(s->fRefCount));
            if (strip) {
                T copy(*s);
                copy.Strip(fDefault);
                ok = WriteStyle(copy, stream);
            } else {
                ok = WriteStyle(*s, stream);
            }
            if (!ok) return false;
        }
        return ok;
    }

    // Reads the stored form; never leaves a half-read buffer. The runs are checked against
    // the table (starts in order from 0, indices in range) and the counts rebuilt from them.
    bool ReadFromStream(SwapIStream& stream)
    {
        Clear();
        uint32_t count = 0;
        stream.Get(count);
        if (stream.StreamFailed() || count == 0) return true;
        // Each run takes 8 bytes, so a hostile count fails at the stream's end, not here.
        fRuns.reserve(std::min<uint32_t>(count, kMaxReserve));
        for (uint32_t i = 0; i < count; ++i) {
            StyleRun run;
            stream.Get(run.fStart);
            stream.Get(run.fStyle);
            if (stream.StreamFailed()) return Fail();
            if (!run.IsEndMarker()) fRuns.push_back(run);
        }
        uint32_t styleCount = 0;
        stream.Get(styleCount);
        if (stream.StreamFailed()) return Fail();
        fStyles.reserve(std::min<uint32_t>(styleCount, kMaxReserve));
        for (uint32_t i = 0; i < styleCount; ++i) {
            uint32_t refCount = 0;
            stream.Get(refCount);
            if (stream.StreamFailed() || AtEnd(stream)) return Fail();
            auto style = std::make_unique<T>();
            if (!style->Read(stream) || stream.StreamFailed()) return Fail();
            fStyles.push_back(std::move(style));
        }
        if (!CheckAndRecount()) return Fail();
        return true;
    }

private:
    static constexpr uint32_t kMaxReserve = 4096;

    const T& StyleOf(uint32_t run) const { return *fStyles[fRuns[run].fStyle]; }

    bool StyleEquals(uint32_t run, const T& style) const
    {
        return !fRuns[run].IsEndMarker() && fStyles[fRuns[run].fStyle]->ConcreteEquality(style);
    }

    uint32_t InsertRun(uint32_t at, uint32_t pos, const T& style)
    {
        uint32_t index = AddStyleRef(style);
        fRuns.insert(fRuns.begin() + at, StyleRun{pos, index});
        return at;
    }

    void EraseRun(uint32_t index)
    {
        uint32_t style = fRuns[index].fStyle;
        fRuns.erase(fRuns.begin() + index);
        RemoveStyleRef(style);
    }

    // Makes [pos, pos + n) one stretch of the style at pos, ready for copied runs.
    void OpenRange(uint32_t pos, uint32_t n, const T& def)
    {
        if (fRuns.empty()) AddRun(T(fDefault), 0, def, true);
        SplitRun(FindRun(pos), pos);
        AdjustRuns(pos, n, false);
    }

    // Changes every table style, then rebuilds the table from the runs so that styles made
    // equal by the change are shared again and equal neighbours are joined.
    template <class F> void RebuildTable(F change)
    {
        std::vector<std::unique_ptr<T>> old = std::move(fStyles);
        fStyles.clear();
        for (auto& style : old)
            change(*style);
        for (auto& run : fRuns)
            if (!run.IsEndMarker() && run.fStyle < old.size()) run.fStyle = AddStyleRef(*old[run.fStyle]);
        for (uint32_t k = 1; k < fRuns.size();)
            if (!CombineWithPrevious(k)) ++k;
    }

    // Joins equal-styled neighbours at both ends of an inserted range [pos, pos + n).
    void JoinEdges(uint32_t pos, uint32_t n)
    {
        if (fRuns.empty()) return;
        CombineWithPrevious(FindRun(pos + n));
        CombineWithPrevious(FindRun(pos));
    }

    static bool WriteStyle(const T& style, SwapOStream& stream)
    {
        if constexpr (std::is_same_v<T, ParagraphStyle>)
            return style.Write(stream, false);
        else
            return style.Write(stream);
    }

    static bool AtEnd(SwapIStream& stream)
    {
        std::istream* in = stream.GetIStream();
        return in == nullptr ||
               std::istream::traits_type::eq_int_type(in->peek(), std::istream::traits_type::eof());
    }

    bool Fail()
    {
        Clear();
        return false;
    }

    // Stored runs are trusted by every later operation, so they are checked here: the first
    // starts at 0, starts never decrease, indices name table styles. Counts are rebuilt from
    // the runs and styles no run names are dropped.
    bool CheckAndRecount()
    {
        if (fRuns.empty()) {
            fStyles.clear();
            return true;
        }
        if (fRuns[0].fStart != 0) return false;
        for (size_t k = 0; k < fRuns.size(); ++k) {
            if (fRuns[k].fStyle >= fStyles.size()) return false;
            if (k > 0 && fRuns[k].fStart < fRuns[k - 1].fStart) return false;
        }
        for (auto& s : fStyles)
            s->fRefCount = 0;
        for (const auto& r : fRuns)
            ++fStyles[r.fStyle]->fRefCount;
        for (size_t i = fStyles.size(); i-- > 0;) {
            if (fStyles[i]->fRefCount > 0) continue;
            fStyles.erase(fStyles.begin() + static_cast<std::ptrdiff_t>(i));
            for (auto& r : fRuns)
                if (r.fStyle > i) --r.fStyle;
        }
        return true;
    }

    T fDefault;
    std::vector<std::unique_ptr<T>> fStyles;
    std::vector<StyleRun> fRuns;
};

extern template class StyleBuffer<CharacterStyle>;
extern template class StyleBuffer<ParagraphStyle>;

} // namespace Vireo
