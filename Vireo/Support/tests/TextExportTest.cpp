// The markup exports of styled text: CSS declarations against golden text, HTML spans and the
// style list, and the HTML read back by Python's html.parser (text, spans and attributes).
#include "Vireo/Support/Text.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Vireo/Support/Fonts.h"

using namespace Vireo;

namespace {

using CMask = BaseCharacterStyle::Mask;

std::string Narrow(const Text& t)
{
    unistring u;
    t.GetBuffer().Get(u, 0, t.GetLength());
    std::string out;
    u.ConvertToStdString(out, Unicode::kEncoding_UTF8);
    return out;
}

CharacterStyle Style(uint16_t mask, uint16_t face = 0, uint16_t size = 12)
{
    CharacterStyle s;
    s.fMask = mask;
    s.fFace = face;
    s.fSize = size;
    return s;
}

ParagraphStyle Aligned(uint32_t alignment)
{
    ParagraphStyle p;
    p.fAlignment = ParagraphStyle::Justification(alignment);
    p.fMask = ParagraphStyle::Mask::kAlignment;
    return p;
}

FontMapTable& Fonts()
{
    static FontMapTable table;
    static bool once = [] {
        table.SetRow(3, unistring(u"Helvetica-Bold"), unistring(u"Helvetica"));
        table.SetRow(4, unistring(u"Evil"), unistring(u"Ev'il\"><b>\\x"));
        return true;
    }();
    (void)once;
    return table;
}

std::string Css(const CharacterStyle& s, const ParagraphStyle& p = ParagraphStyle())
{
    Text out;
    Text().GetCSSStyles(out, Fonts(), s, p);
    return Narrow(out);
}

TEST(TextExportTest, CSSDeclarations)
{
    using C = CharacterStyle;
    CharacterStyle font = Style(CMask::kFont);
    font.fFont = 3;
    CharacterStyle red = Style(CMask::kColor);
    red.fColor = 0xFF0000FFu;
    struct Case
    {
        CharacterStyle style;
        std::string css;
    };
    const Case cases[] = {
        {Style(0), ""},
        {Style(CMask::kBold, C::kFace_Bold), "font-weight: bold;"},
        {Style(CMask::kBold, 0), "font-weight: normal;"},
        {Style(CMask::kScript, C::kFace_Superscript), "font-size: 6px;vertical-align: text-top;"},
        {Style(CMask::kScript, C::kFace_Subscript, 13), "font-size: 7px;vertical-align: text-bottom;"},
        {Style(CMask::kSize, 0, 18), "font-size: 18px;"},
        {font, "font-family: 'Helvetica';"},
        {red, "color: #FF0000;"},
        {Style(CMask::kHighlight, C::kFace_Highlight), "background-color: #FFFF00;"},
        {Style(CMask::kItalic, C::kFace_Italic), "font-style:italic;"},
        {Style(CMask::kUnderline, 0), "text-decoration:none;"},
        {Style(CMask::kUnderline | CMask::kStrikethrough, C::kFace_DoubleUnderline | C::kFace_Strikethrough),
         "text-decoration:underline line-through ;"},
        {Style(CMask::kSmallCaps, C::kFace_SmallCaps), "font-variant:small-caps;"},
        {Style(CMask::kWidth, C::kFace_Condense), "letter-spacing: -2px;"},
        {Style(CMask::kWidth, C::kFace_Extend), "letter-spacing: 2px;"},
        {Style(CMask::kCase, C::kFace_TitleCase), "text-transform: capitalize;"},
        {Style(CMask::kCase, C::kFace_Lowercase), "text-transform: lowercase;"},
        {Style(CMask::kCase, 0), "text-transform: none;"},
        {Style(CMask::kBold | CMask::kItalic | CMask::kSize, C::kFace_Bold, 10),
         "font-size: 10px;font-weight: bold;font-style:normal;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Css(c.style), c.css);
    EXPECT_EQ(Css(Style(0), Aligned(4)), "text-align: full;");
    EXPECT_EQ(Css(Style(0), Aligned(3)), "text-align: right;");
    EXPECT_EQ(Css(Style(0), Aligned(2)), "text-align: center;");
    EXPECT_EQ(Css(Style(0), Aligned(1)), "text-align: left;");
    EXPECT_EQ(Css(Style(CMask::kBold, C::kFace_Bold), Aligned(2)), "font-weight: bold;text-align: center;");
}

TEST(TextExportTest, EmptyAndUnstyledTexts)
{
    Text out{unistring(u"stale")};
    Text().GetAsCSS(out, Fonts(), unistring(u"class=\"x\""));
    EXPECT_EQ(out.GetLength(), 0u);
    out.Set(u"stale", 5);
    Text().GetAsSVG(out, Fonts());
    EXPECT_EQ(out.GetLength(), 0u);

    Text plain{unistring(u"a<b & \u00E9")};
    plain.GetAsCSS(out, Fonts(), unistring(u"id=1"));
    EXPECT_EQ(Narrow(out), "<span style=\"\" id=1>a&lt;b &amp; &eacute;</span>");
}

TEST(TextExportTest, TwoRunsAsSpansAndStyleList)
{
    Text t{unistring(u"Hi <there>")};
    t.SetStyle(Style(CMask::kBold, CharacterStyle::kFace_Bold), Text::kSetStyle_Apply, 3, 7);
    Text out;
    t.GetAsCSS(out, Fonts(), unistring());
    EXPECT_EQ(Narrow(out),
              "<span style=\"\" >Hi </span><span style=\"font-weight: bold;\" >&lt;there&gt;</span>");
    t.GetAsSVG(out, Fonts());
    EXPECT_EQ(Narrow(out), "<stylelist>\r"
                           "<style#0>\"\", begin: 1, end: 3</style> \r"
                           "<style#1>\"font-weight: bold;\", begin: 4, end: 10</style> \r"
                           "</stylelist>\r<data>\r"
                           "<span style=\"0\">Hi </span>\r"
                           "<span style=\"1\">&lt;there&gt;</span>\r"
                           "</data>");
    // Exporting into the text itself works from a copy.
    t.GetAsCSS(t, Fonts(), unistring());
    EXPECT_EQ(Narrow(t),
              "<span style=\"\" >Hi </span><span style=\"font-weight: bold;\" >&lt;there&gt;</span>");
}

TEST(TextExportTest, OutputHooksSeeEachRun)
{
    struct Watch : Text
    {
        std::vector<unsigned> added;
        void Add_Begin(unsigned n) override { added.push_back(n); }
    } out;
    Text t{unistring(u"abcdefghijklmno")};
    t.SetStyle(Style(CMask::kSize, 0, 20), Text::kSetStyle_Apply, 4, 5);
    t.GetAsCSS(out, Fonts(), unistring());
    // The run texts (4, 5 and 6 units, lengths no literal has) are added between the literals.
    std::vector<unsigned> runs;
    for (unsigned n : out.added)
        if (n >= 4 && n <= 6) runs.push_back(n);
    EXPECT_EQ(runs, (std::vector<unsigned>{4, 5, 6}));
}

// Runs python3's html.parser over the HTML and prints, per span, the hex of its style attribute
// and of its unescaped text (<br/> as a newline), one span per line; "ERROR" when the markup is
// anything but a flat sequence of spans.
std::vector<std::string> ParseWithPython(const std::vector<std::string>& htmls)
{
    // Test processes run side by side: each works in its own folder.
    const std::string dir = testing::TempDir() + "text_export_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string script = dir + "/text_export_parse.py";
    std::string files;
    for (size_t i = 0; i < htmls.size(); ++i) {
        const std::string in = dir + "/text_export_in" + std::to_string(i) + ".html";
        std::ofstream(in, std::ios::binary) << htmls[i];
        files += " '" + in + "'";
    }
    std::ofstream(script) << R"(import sys, html.parser
class P(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.depth = 0; self.out = []; self.bad = False
    def handle_starttag(self, tag, attrs):
        if tag == 'br' and self.depth: self.out[-1][1] += '\n'; return
        if tag != 'span' or self.depth: self.bad = True
        self.depth += 1; self.out.append([dict(attrs).get('style') or '', ''])
    def handle_startendtag(self, tag, attrs):
        if tag == 'br' and self.depth: self.out[-1][1] += '\n'
        else: self.bad = True
    def handle_endtag(self, tag):
        if tag != 'span' or not self.depth: self.bad = True
        self.depth -= 1
    def handle_data(self, data):
        if not self.depth: self.bad = True
        else: self.out[-1][1] += data
for name in sys.argv[1:]:
    p = P(); p.feed(open(name, encoding='utf-8').read()); p.close()
    if p.bad or p.depth: print('ERROR')
    else:
        for style, text in p.out: print(style.encode().hex(), text.encode().hex())
    print('END')
)";
    std::vector<std::string> results;
    FILE* pipe = popen(("python3 '" + script + "'" + files + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return results;
    std::string all;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, pipe))
        all.append(buf, n);
    pclose(pipe);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::istringstream lines(all);
    std::string line, current;
    while (std::getline(lines, line)) {
        if (line == "END") {
            results.push_back(current);
            current.clear();
        } else {
            current += line + "\n";
        }
    }
    return results;
}

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(TextExportTest, HtmlParsesBackToTheText)
{
    if (std::system("python3 -c 'import html.parser' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 missing";
    std::mt19937 rng(17);
    const char* pieces[] = {"a",  "<",   ">",     "&",       "\"", "'",       " ",
                            "\r", "x=1", "&amp;", "</span>", "\\", "\xC3\xA9"};
    std::vector<std::string> plains, htmls;
    std::vector<unsigned> runCounts;
    for (int round = 0; round < 30; ++round) {
        std::string plain;
        for (int i = 0; i < 15; ++i)
            plain += pieces[rng() % std::size(pieces)];
        unistring wide;
        ASSERT_TRUE(wide.ConvertFromStdString(plain, Unicode::kEncoding_UTF8));
        Text t{wide};
        for (unsigned pos = 0; pos < t.GetLength(); pos += 1 + rng() % 6) {
            CharacterStyle s = Style(CMask::kSize | CMask::kFont, 0, uint16_t(8 + rng() % 3));
            s.fFont = rng() % 2 ? 3 : 4; // font 4 has quotes and markup in its family name
            t.SetStyle(s, Text::kSetStyle_Apply, pos, t.GetLength() - pos);
        }
        Text out;
        t.GetAsCSS(out, Fonts(), unistring(u"class=\"run\""));
        plains.push_back(plain);
        htmls.push_back(Narrow(out));
        runCounts.push_back(t.CountCharacterStyleRuns());
    }
    const std::vector<std::string> results = ParseWithPython(htmls);
    ASSERT_EQ(results.size(), htmls.size());
    for (size_t round = 0; round < results.size(); ++round) {
        SCOPED_TRACE(round);
        const std::string& parsed = results[round];
        const std::string& plain = plains[round];
        ASSERT_EQ(parsed.find("ERROR"), std::string::npos) << htmls[round];
        std::istringstream lines(parsed);
        std::string styleHex, textHex, joined;
        size_t spans = 0;
        while (lines >> styleHex >> textHex) {
            ++spans;
            const std::string style = Unhex(styleHex);
            EXPECT_EQ(style.rfind("font-family: '", 0), 0u) << style;
            EXPECT_NE(style.find("px;"), std::string::npos) << style;
            joined += Unhex(textHex);
        }
        EXPECT_EQ(spans, size_t(runCounts[round]));
        std::string expected = plain;
        for (char& c : expected)
            if (c == '\r') c = '\n';
        EXPECT_EQ(joined, expected);
    }
}

} // namespace
