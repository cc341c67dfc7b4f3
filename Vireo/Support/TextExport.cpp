// The markup exports of a styled text: CSS declarations of its styles, HTML spans per
// character run, and a numbered style list with the runs' text.
#include <string>

#include "Vireo/Support/Fonts.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/TextServices.h"

namespace Vireo {

namespace {

void AppendLiteral(Text& out, const char* literal)
{
    std::u16string units;
    while (*literal)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(*literal++)));
    out.Append(units.data(), static_cast<unsigned>(units.size()));
}

void AppendUnits(Text& out, const std::u16string& units)
{
    out.Append(units.data(), static_cast<unsigned>(units.size()));
}

void AppendNumber(Text& out, unsigned long long value)
{
    AppendLiteral(out, std::to_string(value).c_str());
}

// A family name goes inside a quoted CSS string inside a quoted HTML attribute: the characters
// that would end either are escaped, so a font name can never change the markup around it.
std::u16string EscapeFamilyName(const unistring& name)
{
    std::u16string out;
    for (char16_t c : name) {
        switch (c) {
        case u'\'':
            out += u"\\27 ";
            break;
        case u'\\':
            out += u"\\5C ";
            break;
        case u'"':
            out += u"&quot;";
            break;
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

void Text::GetCSSStyles(Text& out, FontMapper& mapper, const CharacterStyle& style,
                        const ParagraphStyle& paragraph) const
{
    using M = CharacterStyle::Mask;
    const uint16_t mask = style.fMask;
    const uint16_t face = style.fFace;
    if (mask & M::kFont) {
        AppendLiteral(out, "font-family: '");
        AppendUnits(out, EscapeFamilyName(mapper.GetFamilyName(style.fFont)));
        AppendLiteral(out, "';");
    }
    const bool script = (face & CharacterStyle::kFace_Script) != 0;
    if (mask & (M::kSize | M::kScript)) {
        AppendLiteral(out, "font-size: ");
        // Raised and lowered text is drawn at half size.
        AppendNumber(out, (mask & M::kScript) && script ? (style.fSize + 1u) / 2u : style.fSize);
        AppendLiteral(out, "px;");
    }
    if (mask & M::kColor) {
        unistring web;
        style.fColor.GetAsWebColor(web);
        AppendLiteral(out, "color: ");
        AppendUnits(out, web);
        AppendLiteral(out, ";");
    }
    if (mask & M::kAllFaces) {
        if (mask & M::kHighlight) {
            AppendLiteral(out, "background-color: ");
            AppendLiteral(out, (face & CharacterStyle::kFace_Highlight) ? "#FFFF00;" : "normal;");
        }
        if (mask & M::kBold) {
            AppendLiteral(out, "font-weight: ");
            AppendLiteral(out, (face & CharacterStyle::kFace_Bold) ? "bold;" : "normal;");
        }
        if (mask & M::kItalic) {
            AppendLiteral(out, "font-style:");
            AppendLiteral(out, (face & CharacterStyle::kFace_Italic) ? "italic;" : "normal;");
        }
        if (mask & (M::kUnderline | M::kStrikethrough)) {
            const bool under = (mask & M::kUnderline) && (face & CharacterStyle::kFace_AnyUnderline);
            const bool strike = (mask & M::kStrikethrough) && (face & CharacterStyle::kFace_Strikethrough);
            AppendLiteral(out, "text-decoration:");
            if (!under && !strike) AppendLiteral(out, "none");
            if (under) AppendLiteral(out, "underline ");
            if (strike) AppendLiteral(out, "line-through ");
            AppendLiteral(out, ";");
        }
        if (mask & M::kSmallCaps) {
            AppendLiteral(out, "font-variant:");
            AppendLiteral(out, (face & CharacterStyle::kFace_SmallCaps) ? "small-caps;" : "normal;");
        }
        if (mask & M::kWidth) {
            AppendLiteral(out, "letter-spacing: ");
            if (face & CharacterStyle::kFace_Condense)
                AppendLiteral(out, "-2px;");
            else if (face & CharacterStyle::kFace_Extend)
                AppendLiteral(out, "2px;");
            else
                AppendLiteral(out, "normal;");
        }
        if (mask & M::kCase) {
            AppendLiteral(out, "text-transform: ");
            switch (face & CharacterStyle::kFace_Case) {
            case CharacterStyle::kFace_Uppercase:
                AppendLiteral(out, "uppercase;");
                break;
            case CharacterStyle::kFace_Lowercase:
                AppendLiteral(out, "lowercase;");
                break;
            case CharacterStyle::kFace_TitleCase:
                AppendLiteral(out, "capitalize;");
                break;
            default:
                AppendLiteral(out, "none;");
            }
        }
        if ((mask & M::kScript) && script) {
            AppendLiteral(out, "vertical-align: ");
            AppendLiteral(out, (face & CharacterStyle::kFace_Superscript) ? "text-top;" : "text-bottom;");
        }
    }
    if (paragraph.fMask & ParagraphStyle::Mask::kAlignment) {
        AppendLiteral(out, "text-align: ");
        switch (paragraph.fAlignment) {
        case ParagraphStyle::kJustify_Full:
            AppendLiteral(out, "full;");
            break;
        case ParagraphStyle::kJustify_Right:
            AppendLiteral(out, "right;");
            break;
        case ParagraphStyle::kJustify_Center:
            AppendLiteral(out, "center;");
            break;
        default:
            AppendLiteral(out, "left;");
        }
    }
}

namespace {

// The runs of a text as [start, end) pairs: one for the whole text when it has no runs.
template <class F> void ForEachRun(const Text& text, F visit)
{
    const unsigned len = text.GetLength();
    const auto& runs = text.GetCharacterRuns();
    unsigned index = 0;
    for (unsigned pos = 0; pos < len; ++index) {
        unsigned next = runs.IsEmpty() ? len : runs.GetNextRunStart(pos);
        // A run list that does not move forward ends the walk rather than looping.
        if (next == StyleBuffer<CharacterStyle>::kNone || next > len || next <= pos) next = len;
        visit(index, pos, next);
        pos = next;
    }
}

} // namespace

void Text::GetAsCSS(Text& out, FontMapper& mapper, const unistring& attributes) const
{
    if (&out == this) {
        const Text copy(*this);
        copy.GetAsCSS(out, mapper, attributes);
        return;
    }
    out.Reset(nullptr);
    ForEachRun(*this, [&](unsigned, unsigned start, unsigned end) {
        AppendLiteral(out, "<span style=\"");
        CharacterStyle style;
        GetStyle(style, start);
        GetCSSStyles(out, mapper, style, fParaRuns.Get(start));
        AppendLiteral(out, "\" ");
        AppendUnits(out, attributes);
        AppendLiteral(out, ">");
        const unsigned count = end - start;
        out.Add_Begin(count);
        const unsigned old = out.GetLength();
        out.fChars.Append(fChars, start, count);
        out.Add_End(old, count);
        TextServices::HTMLEncode(out.fChars, old, count);
        AppendLiteral(out, "</span>");
    });
}

void Text::GetAsSVG(Text& out, FontMapper& mapper) const
{
    if (&out == this) {
        const Text copy(*this);
        copy.GetAsSVG(out, mapper);
        return;
    }
    out.Reset(nullptr);
    if (GetLength() == 0) return;
    AppendLiteral(out, "<stylelist>\r");
    ForEachRun(*this, [&](unsigned k, unsigned start, unsigned end) {
        AppendLiteral(out, "<style#");
        AppendNumber(out, k);
        AppendLiteral(out, ">\"");
        CharacterStyle style;
        GetStyle(style, start);
        GetCSSStyles(out, mapper, style, fParaRuns.Get(start));
        AppendLiteral(out, "\", begin: ");
        AppendNumber(out, start + 1ull);
        AppendLiteral(out, ", end: ");
        AppendNumber(out, end);
        AppendLiteral(out, "</style> \r");
    });
    AppendLiteral(out, "</stylelist>\r<data>\r");
    ForEachRun(*this, [&](unsigned k, unsigned start, unsigned end) {
        AppendLiteral(out, "<span style=\"");
        AppendNumber(out, k);
        AppendLiteral(out, "\">");
        const unsigned count = end - start;
        out.Add_Begin(count);
        const unsigned old = out.GetLength();
        out.fChars.Append(fChars, start, count);
        out.Add_End(old, count);
        TextServices::HTMLEncode(out.fChars, old, count);
        AppendLiteral(out, "</span>\r");
    });
    AppendLiteral(out, "</data>");
}

} // namespace Vireo
