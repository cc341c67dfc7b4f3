// Text: the styled text of the system, the value of every text field. It joins a TextBuffer
// with three style run buffers over the same positions (character styles, paragraph styles,
// spelling marks) and a selection, and keeps them in step through every edit. The virtual
// hooks, empty here, let client text objects observe each change. It also has a stored record
// (characters, then the run lists that set something) and markup exports (TextExport.cpp).
//
// Thread-safety: one Text belongs to one thread at a time; texts sharing characters may live
// on different threads (the buffer copies on write).
#pragma once

#include <cstdint>

#include "Vireo/Support/Errors.h"
#include "Vireo/Support/StyleBuffer.h"
#include "Vireo/Support/TextBuffer.h"

namespace Vireo {

class FontMapper;

class Text
{
public:
    enum SetStyleOption : int { kSetStyle_Apply = 0, kSetStyle_ApplyNoBase = 1, kSetStyle_Replace = 2 };
    static constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

    Text();
    explicit Text(const unistring& units);
    Text(const Text& other);
    Text(const Text& other, unsigned start, unsigned n);
    Text& operator=(const Text& other);
    virtual ~Text();

    // --- Whole text ---
    Error Set(const char16_t* units, unsigned n);
    Error Set(const Text& src);
    Error Set(const Text& src, unsigned start, unsigned n);
    Error Set(const TextBuffer& src, unsigned start, unsigned n);
    // 32-bit values; those above U+FFFF become surrogate pairs, invalid ones U+FFFD.
    Error AssignWideWithLength(const wchar_t* units, unsigned n);
    Error Reset(IUnicodeStreamShim* stream);
    void ResetAllStyleBuffers();
    // Replaces the characters by their UTF-8 URL-encoded form (styles go); empties the text
    // when the conversion fails.
    void URLEncode();

    // --- Editing ---
    Error Append(const char16_t* units, unsigned n);
    // 0, or 1 when the end hook disagrees; an empty src or this text itself appends nothing.
    int Append(const Text& src);
    Error Append(const Text& src, unsigned start, unsigned n);
    Error Insert(const Text& src, unsigned pos);
    // [pos, pos + count) is replaced; the new text takes the style of the first replaced unit.
    Error Replace(const Text& src, unsigned pos, unsigned count);
    Error Replace(const char16_t* units, unsigned n, unsigned pos, unsigned count);
    Error Insert(const CharacterStyle& style, const char16_t* units, unsigned pos, unsigned n);
    Error Insert(const char16_t* units, unsigned pos, unsigned n);
    Error Delete(unsigned pos, unsigned n) { return InternalDelete(pos, n, false); }
    // Replaces every line break by replacement (0: by CR LF); returns how many were replaced.
    unsigned ReplaceAllNewLines(char16_t replacement);
    // Rewrites the text into its literal form (forFind: the find-request form).
    void MakeLiteral(bool forFind);
    Error InternalDelete(unsigned pos, unsigned n, bool keepEmpty);

    // --- Client editing ---
    // Appends units in the given style; the text before keeps its own.
    Error Append(const CharacterStyle& style, const unistring& units);
    Error Append(const CharacterStyle& style, char16_t unit);
    // Deletes the selection; with keepStyle the deleted text's style stays at the caret, so that
    // typing there takes it.
    Error EraseSelection(bool keepStyle);
    // Replaces the selection by typed or pasted text and puts the caret after it.
    Error InputSelection(const Text& src);
    Error InputSelection(const char16_t* units, unsigned n);

    // --- Styles ---
    void SetStyle(const CharacterStyle& style, SetStyleOption option, unsigned pos, unsigned n);
    void GetStyle(CharacterStyle& out, unsigned pos) const;
    void GetInsertionStyle(CharacterStyle& out, unsigned pos) const;
    void GetStyle(ParagraphStyle& out, unsigned pos) const { fParaRuns.Get(out, pos); }
    void GetStyle(SpellingStyle& out, unsigned pos) const { fSpellRuns.Get(out, pos); }
    // Applies a paragraph style to every paragraph that [pos, pos + n) touches.
    void SetStyle(const ParagraphStyle& style, SetStyleOption option, unsigned pos, unsigned n);
    // Marks [pos, pos + n) for the spelling front end (client); the marks are never stored.
    void SetStyle(const SpellingStyle& style, unsigned pos, unsigned n);
    // Takes out of every character style what style sets.
    void RemoveStyle(const CharacterStyle& style);
    void TranslateCharacterStyles(StyleTranslator& translator);
    const CharacterStyle& GetDefaultCharacterStyle() const { return fCharRuns.GetDefault(); }
    const ParagraphStyle& GetDefaultParagraphStyle() const { return fParaRuns.GetDefault(); }
    void SetDefaultStyle(const CharacterStyle& style) { fCharRuns.SetDefault(style); }
    void SetDefaultStyle(const ParagraphStyle& style) { fParaRuns.SetDefault(style); }
    bool GetCommonStyle(CharacterStyle& out, unsigned pos, unsigned n) const
    {
        return fCharRuns.GetCommon(out, pos, n, IsParagraphStart(pos));
    }
    bool GetCommonStyle(ParagraphStyle& out, unsigned pos, unsigned n) const
    {
        return fParaRuns.GetCommon(out, pos, n, IsParagraphStart(pos));
    }
    unsigned CountCharacterStyleRuns() const { return fCharRuns.IsEmpty() ? 0 : fCharRuns.RunCount(); }
    // Bit 0: a character table style sets something; bit 1: a paragraph table style does.
    unsigned HasNonDefaultStyle(bool tidy);
    bool SaveCharacterStyles(SwapOStream& stream, bool strip) const
    {
        return fCharRuns.WriteToStream(stream, strip);
    }
    bool SaveParagraphStyles(SwapOStream& stream, bool strip) const
    {
        return fParaRuns.WriteToStream(stream, strip);
    }
    bool LoadCharacterStyles(SwapIStream& stream);
    bool LoadParagraphStyles(SwapIStream& stream);
    unsigned GetAdjustedParagraphStartPos(unsigned pos, unsigned n, bool keep) const;

    // --- Stored form ---
    // The stored text: the characters in the text form (unit count, compressed units), a flags
    // byte (bit 0: character runs follow, bit 1: paragraph runs follow) and, when it is not 0, a
    // u32 byte count and the run lists. false when the stream failed or a stretch of a windowed
    // text could not be read (the stream is then marked bad).
    bool PutTo(SwapOStream& out, bool strip = false) const;
    // Reads a stored text; a missing flags byte counts as 0 and bytes left in the announced
    // block are skipped. A short or damaged record leaves the text empty, fails the stream and
    // returns 20000 (2 when storage cannot be had).
    Error GetFrom(SwapIStream& in);
    // The flags byte PutTo writes: which run lists set something.
    unsigned GetStoredStyleFlags() const;

    // --- Export ---
    // Appends the CSS declarations of what a character style and a paragraph style set.
    void GetCSSStyles(Text& out, FontMapper& mapper, const CharacterStyle& style,
                      const ParagraphStyle& paragraph) const;
    // Replaces out by the text as HTML spans, one per character run, each styled by CSS;
    // attributes is copied into every opening tag.
    void GetAsCSS(Text& out, FontMapper& mapper, const unistring& attributes) const;
    // Replaces out by a numbered list of the run styles (positions from 1, ends inclusive)
    // followed by the runs' text as spans naming their style.
    void GetAsSVG(Text& out, FontMapper& mapper) const;

    // --- Access ---
    const TextBuffer& GetBuffer() const noexcept { return fChars; }
    uint32_t GetLength() const noexcept { return fChars.GetLength(); }
    const StyleBuffer<CharacterStyle>& GetCharacterRuns() const noexcept { return fCharRuns; }
    const StyleBuffer<ParagraphStyle>& GetParagraphRuns() const noexcept { return fParaRuns; }
    const StyleBuffer<SpellingStyle>& GetSpellingRuns() const noexcept { return fSpellRuns; }
    uint32_t GetSelectionStart() const noexcept { return fSelStart; }
    uint32_t GetSelectionEnd() const noexcept { return fSelEnd; }
    void SetSelection(unsigned start, unsigned end);
    void SetSelectionStartPosition(unsigned start);
    void SetSelectionEndPosition(unsigned end);

    // --- Hooks, empty here ---
    virtual void SetUpdateVisualSpelling() {}
    virtual bool IsDrawingEnabled() const { return false; }
    virtual void SetDrawingEnabled(bool) const {}
    virtual void Reset_Begin() {}
    virtual void Reset_End() {}
    virtual void Set_Begin() {}
    virtual void Set_End() {}
    virtual void Add_Begin(unsigned) {}
    virtual bool Add_End(unsigned, unsigned) { return true; }
    virtual void Insert_Begin(unsigned, unsigned) {}
    virtual void Insert_End(unsigned, unsigned, unsigned) {}
    virtual void Replace_Begin(unsigned, unsigned, unsigned) {}
    virtual void Replace_End(unsigned, unsigned, unsigned) {}
    virtual void Delete_Begin(unsigned, unsigned) {}
    virtual void Delete_End(unsigned, unsigned, unsigned) {}
    virtual void SetSelection_Begin() {}
    virtual void SetSelection_End() {}
    virtual void SetStyle_Begin(const CharacterStyle&, unsigned, unsigned) {}
    virtual void SetStyle_End(const CharacterStyle&, unsigned, unsigned) {}
    virtual void SetStyle_Begin(const ParagraphStyle&, unsigned, unsigned) {}
    virtual void SetStyle_End(const ParagraphStyle&, unsigned, unsigned) {}
    virtual void SetStyle_Begin(const SpellingStyle&, unsigned, unsigned) {}
    virtual void SetStyle_End(const SpellingStyle&, unsigned, unsigned) {}
    virtual bool GetUpdateVisualSpelling() const { return false; }

    // A line break unit: CR, LF, line separator, paragraph separator.
    static bool IsLineBreak(char16_t unit) noexcept;

protected:
    // pos is a paragraph start: inside the text, after a line break.
    bool IsParagraphStart(unsigned pos) const;
    // src holds a line break and one of its paragraph table styles sets something.
    static bool HasParagraphStyles(const Text& src);
    // The last line break before pos, or kNoPosition (so that + 1 gives 0).
    unsigned FindPrevLinebreak(unsigned pos) const;
    // The first line break at or after pos, or the length.
    unsigned FindNextLinebreak(unsigned pos) const;

    bool fFlag1 = false;
    bool fFlag2 = false;
    StyleBuffer<CharacterStyle> fCharRuns;
    StyleBuffer<ParagraphStyle> fParaRuns;
    StyleBuffer<SpellingStyle> fSpellRuns;
    TextBuffer fChars;
    uint32_t fCarried = 0;
    uint32_t fSelStart = 0;
    uint32_t fSelEnd = 0;
};

} // namespace Vireo
