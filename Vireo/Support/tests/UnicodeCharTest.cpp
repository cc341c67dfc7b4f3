// Character tables and services, checked against the Unicode data files kept in data/unicode and
// against ICU's normaliser where it gives an independent answer.
#include "Vireo/Support/UnicodeChar.h"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Vireo;
using namespace Vireo::Unicode;

namespace {

std::string DataPath(const char* relative) { return std::string(VIREO_SOURCE_DIR) + "/data/unicode/" + relative; }

std::vector<std::string> Split(const std::string& line, char sep)
{
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, sep))
        out.push_back(field);
    if (!line.empty() && line.back() == sep) out.emplace_back();
    return out;
}

unsigned Hex(const std::string& s) { return s.empty() ? 0 : static_cast<unsigned>(std::stoul(s, nullptr, 16)); }

struct UcdRow
{
    std::string category;
    unsigned combiningClass = 0;
    unsigned upper = 0, lower = 0, title = 0;
    std::string decomposition;
};

// Every code point of a UnicodeData file, with the First/Last ranges expanded.
std::map<unsigned, UcdRow> ReadUnicodeData(const std::string& path)
{
    std::map<unsigned, UcdRow> rows;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::string line;
    unsigned rangeFirst = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> f = Split(line, ';');
        if (f.size() < 15) continue;
        const unsigned cp = Hex(f[0]);
        UcdRow row;
        row.category = f[2];
        row.combiningClass = static_cast<unsigned>(std::stoul(f[3]));
        row.decomposition = f[5];
        row.upper = Hex(f[12]);
        row.lower = Hex(f[13]);
        row.title = Hex(f[14]);
        if (f[1].find(", First>") != std::string::npos) {
            rangeFirst = cp;
            continue;
        }
        if (f[1].find(", Last>") != std::string::npos) {
            for (unsigned c = rangeFirst; c <= cp; ++c)
                rows[c] = row;
            continue;
        }
        rows[cp] = row;
    }
    return rows;
}

const std::map<unsigned, UcdRow>& Ucd52()
{
    static const std::map<unsigned, UcdRow> rows = ReadUnicodeData(DataPath("ucd-5.2.0/UnicodeData.txt"));
    return rows;
}

unsigned ExpectedCategory(unsigned cp, const std::string& name)
{
    static const std::map<unsigned, unsigned> overrides = {
        {0x0009, 7}, {0x000B, 7}, {0x000C, 7}, {0x200B, 7}, {0x000A, 9}, {0x000D, 9}, {0x00A0, 11},
        {0x2011, 11}, {0x202F, 11}, {0x00AD, 21}, {0x00AB, 22}, {0x00BB, 23}};
    static const std::map<std::string, unsigned> numbers = {
        {"Mn", 1}, {"Mc", 2}, {"Me", 3}, {"Nd", 4}, {"Nl", 5}, {"No", 6}, {"Zs", 7}, {"Zl", 8},
        {"Zp", 9}, {"Cc", 10}, {"Cf", 11}, {"Cs", 12}, {"Co", 13}, {"Lu", 15}, {"Ll", 16}, {"Lt", 17},
        {"Lm", 18}, {"Lo", 19}, {"Pc", 20}, {"Pd", 21}, {"Ps", 22}, {"Pe", 23}, {"Po", 24}, {"Sm", 25},
        {"Sc", 26}, {"Sk", 27}, {"So", 28}, {"Pi", 29}, {"Pf", 30}};
    if (auto o = overrides.find(cp); o != overrides.end()) return o->second;
    auto n = numbers.find(name);
    EXPECT_NE(n, numbers.end()) << name;
    return n == numbers.end() ? 0 : n->second;
}

unistring U(std::u16string s) { return unistring(std::move(s)); }

std::u16string Nfkc(const std::u16string& s)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    EXPECT_TRUE(U_SUCCESS(status));
    icu::UnicodeString out = nfkc->normalize(icu::UnicodeString(s.data(), static_cast<int32_t>(s.size())), status);
    return std::u16string(out.getBuffer(), static_cast<size_t>(out.length()));
}

} // namespace

// ---- Tables against UnicodeData.txt ------------------------------------------------------------

TEST(UnicodeCharTables, EveryCodePointMatchesUnicodeData)
{
    const auto& ucd = Ucd52();
    ASSERT_GT(ucd.size(), 200000u); // ranges expanded
    unsigned checked = 0;
    for (unsigned cp = 0; cp < kTableLimit; ++cp) {
        auto it = ucd.find(cp);
        const unsigned category = it == ucd.end() ? 0 : ExpectedCategory(cp, it->second.category);
        const unsigned cls = it == ucd.end() ? 0 : it->second.combiningClass;
        ASSERT_EQ(GetCategory(cp), category) << std::hex << cp;
        ASSERT_EQ(gCategoryTable[cp >> 8][cp & 0xFF], category) << std::hex << cp;
        ASSERT_EQ(GetCombiningClass(cp), cls) << std::hex << cp;

        unsigned upper = 0, lower = 0, title = 0;
        if (it != ucd.end()) {
            upper = it->second.upper;
            lower = it->second.lower;
            title = it->second.title ? it->second.title : upper;
        }
        const CaseMapping& row = gCaseTable[cp >> 8][cp & 0xFF];
        ASSERT_EQ(row.upper, upper) << std::hex << cp;
        ASSERT_EQ(row.lower, lower) << std::hex << cp;
        ASSERT_EQ(row.title, title) << std::hex << cp;
        if (cp <= 0xFFFF) {
            const char16_t c = static_cast<char16_t>(cp);
            ASSERT_EQ(FoldCase(c, kCaseUpper, 0), upper ? static_cast<char16_t>(upper) : c) << std::hex << cp;
            ASSERT_EQ(FoldCase(c, kCaseLower, 0), lower ? static_cast<char16_t>(lower) : c) << std::hex << cp;
            ASSERT_EQ(FoldCase(c, kCaseTitle, 0), title ? static_cast<char16_t>(title) : c) << std::hex << cp;
        }
        ++checked;
    }
    EXPECT_EQ(checked, kTableLimit);
    EXPECT_EQ(gCategoryTable[kTableSlotCount - 1], nullptr);
    EXPECT_EQ(gClassTable[kTableSlotCount - 1], nullptr);
    EXPECT_EQ(gCaseTable[kTableSlotCount - 1], nullptr);
    EXPECT_EQ(gCompCollationTable[kTableSlotCount - 1], nullptr);
}

TEST(UnicodeCharTables, PagesWithoutDataShareOnePage)
{
    // Unassigned pages of all three tables are one shared page, not copies.
    EXPECT_EQ(gCategoryTable[0x2F0], gCategoryTable[0x2F1]);
    EXPECT_EQ(gClassTable[0x50], gClassTable[0x2FA]);
    EXPECT_EQ(gCaseTable[0x30], gCaseTable[0x2FA]);
    // Exactly these pages hold case mappings (Deseret's page is out of reach of the services),
    // and exactly these pages beyond the BMP hold combining classes.
    const std::set<unsigned> casePages = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x10, 0x1D, 0x1E, 0x1F,
                                          0x21, 0x24, 0x2C, 0x2D, 0xA6, 0xA7, 0xFF, 0x104};
    const std::set<unsigned> classPagesBeyondBmp = {0x101, 0x10A, 0x110, 0x1D1, 0x1D2};
    for (unsigned page = 0; page < kTableSlotCount - 1; ++page) {
        EXPECT_EQ(gCaseTable[page] != gCaseTable[0x30], casePages.count(page) == 1) << std::hex << page;
        if (page > 0xFF) {
            EXPECT_EQ(gClassTable[page] != gClassTable[0x50], classPagesBeyondBmp.count(page) == 1)
                << std::hex << page;
        }
    }
}

TEST(UnicodeCharTables, CategoryBeyondTablesIsControl)
{
    EXPECT_EQ(GetCategory(0x2FB00), 10u);
    EXPECT_EQ(GetCategory(0xE0001), 10u);
    EXPECT_EQ(GetCategory(0x10FFFF), 10u);
    EXPECT_EQ(GetCategory(0xFFFFFFFFu), 10u);
    EXPECT_EQ(GetCombiningClass(0x2FB00), 0u);
    EXPECT_EQ(GetCombiningClass(0x1D165), 216u);
}

TEST(UnicodeCharTables, CaseTellingRows)
{
    struct Row { unsigned cp, upper, lower, title; };
    const Row rows[] = {
        {0x01C4, 0, 0x01C6, 0x01C5}, {0x00DF, 0, 0, 0}, {0x1E9E, 0, 0x00DF, 0},
        {0x0130, 0, 0x0069, 0},      {0x0131, 0x0049, 0, 0x0049}, {0x2126, 0, 0x03C9, 0},
        {0x0061, 0x0041, 0, 0x0041}, {0x10400, 0, 0x10428, 0}};
    for (const Row& r : rows) {
        const CaseMapping& m = gCaseTable[r.cp >> 8][r.cp & 0xFF];
        EXPECT_EQ(m.upper, r.upper) << std::hex << r.cp;
        EXPECT_EQ(m.lower, r.lower) << std::hex << r.cp;
        EXPECT_EQ(m.title, r.title) << std::hex << r.cp;
    }
}

// ---- Collation elements against allkeys.txt ----------------------------------------------------

TEST(UnicodeCharCollation, ElementsMatchAllKeys)
{
    std::ifstream in(DataPath("uca-5.2.0/allkeys.txt"));
    ASSERT_TRUE(in.good());
    std::string line;
    std::map<unsigned, std::vector<SortWeight>> expected;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        if (line.empty() || line[0] == '@') continue;
        const size_t semi = line.find(';');
        if (semi == std::string::npos) continue;
        std::istringstream keys(line.substr(0, semi));
        std::vector<unsigned> cps;
        std::string k;
        while (keys >> k)
            cps.push_back(Hex(k));
        if (cps.size() != 1) continue; // contractions belong to the tailorings
        std::vector<SortWeight> elements;
        for (size_t pos = line.find('[', semi); pos != std::string::npos; pos = line.find('[', pos + 1)) {
            const size_t close = line.find(']', pos);
            std::vector<std::string> w = Split(line.substr(pos + 2, close - pos - 2), '.');
            ASSERT_EQ(w.size(), 4u) << line;
            elements.push_back({static_cast<unsigned short>(line[pos + 1] == '*' ? 1 : 0),
                                static_cast<unsigned short>(Hex(w[0])), static_cast<unsigned short>(Hex(w[1])),
                                static_cast<unsigned short>(Hex(w[2])), Hex(w[3])});
        }
        expected[cps[0]] = elements;
    }
    ASSERT_GT(expected.size(), 20000u);

    // Every listed code point of the table's range, and a sample of the unlisted ones.
    unsigned compared = 0;
    for (const auto& [cp, elements] : expected) {
        unsigned short count = 99;
        const SortWeight* w = GetCompSortWeights(count, cp);
        if (cp >= kTableLimit) {
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(w, &gBogusSortWeight);
            continue;
        }
        ASSERT_EQ(count, elements.size()) << std::hex << cp;
        for (size_t i = 0; i < elements.size(); ++i) {
            ASSERT_EQ(w[i].flags, elements[i].flags) << std::hex << cp;
            ASSERT_EQ(w[i].primary, elements[i].primary) << std::hex << cp;
            ASSERT_EQ(w[i].secondary, elements[i].secondary) << std::hex << cp;
            ASSERT_EQ(w[i].tertiary, elements[i].tertiary) << std::hex << cp;
            ASSERT_EQ(w[i].codePoint, elements[i].codePoint) << std::hex << cp;
        }
        EXPECT_EQ(GetBaseSortWeight(cp), w);
        ++compared;
    }
    EXPECT_GT(compared, 20000u);
    for (unsigned cp = 0; cp < kTableLimit; cp += 97) {
        if (expected.count(cp)) continue;
        unsigned short count = 99;
        EXPECT_EQ(GetCompSortWeights(count, cp), &gBogusSortWeight) << std::hex << cp;
        EXPECT_EQ(count, 0u);
    }
}

TEST(UnicodeCharCollation, TellingRowsAndDerivedCharacters)
{
    struct Row { unsigned cp; unsigned index; SortWeight w; };
    const Row rows[] = {
        {0x0041, 0, {0, 0x120F, 0x0020, 0x0008, 0x41}}, {0x0061, 0, {0, 0x120F, 0x0020, 0x0002, 0x61}},
        {0x00C0, 0, {0, 0x120F, 0x0020, 0x0008, 0x41}}, {0x00C0, 1, {0, 0, 0x0035, 0x0002, 0x300}},
        {0x0020, 0, {1, 0x020A, 0x0020, 0x0002, 0x20}}, {0x0030, 0, {0, 0x1205, 0x0020, 0x0002, 0x30}},
        {0x0000, 0, {0, 0, 0, 0, 0}},                   {0xF900, 0, {0, 0xFB41, 0x0020, 0x0002, 0x8C48}},
        {0x2F800, 0, {0, 0xFB40, 0x0020, 0x0002, 0x4E3D}}};
    for (const Row& r : rows) {
        unsigned short count = 0;
        const SortWeight* w = GetCompSortWeights(count, r.cp);
        ASSERT_GT(count, r.index) << std::hex << r.cp;
        EXPECT_EQ(w[r.index].flags, r.w.flags);
        EXPECT_EQ(w[r.index].primary, r.w.primary) << std::hex << r.cp;
        EXPECT_EQ(w[r.index].secondary, r.w.secondary) << std::hex << r.cp;
        EXPECT_EQ(w[r.index].tertiary, r.w.tertiary) << std::hex << r.cp;
        EXPECT_EQ(w[r.index].codePoint, r.w.codePoint) << std::hex << r.cp;
    }
    unsigned short count = 5;
    EXPECT_EQ(GetCompSortWeights(count, 0x00C0)[0].primary, 0x120F);
    EXPECT_EQ(count, 2u);
    // Han ideographs and Hangul syllables get derived weights, so they have no elements here.
    for (unsigned cp : {0x4E00u, 0x9FCBu, 0x3400u, 0xAC00u, 0xD7A3u, 0x20000u, 0x2FAFFu, 0x2FB00u, 0x1F600u}) {
        count = 5;
        EXPECT_EQ(GetCompSortWeights(count, cp), &gBogusSortWeight) << std::hex << cp;
        EXPECT_EQ(count, 0u) << std::hex << cp;
        EXPECT_EQ(GetBaseSortWeight(cp), &gBogusSortWeight) << std::hex << cp;
    }
    EXPECT_EQ(gBogusSortWeight.flags, 0);
    EXPECT_EQ(gBogusSortWeight.primary, 0xFFFF);
    EXPECT_EQ(gBogusSortWeight.secondary, 0xFFFF);
    EXPECT_EQ(gBogusSortWeight.tertiary, 0xFFFF);
    EXPECT_EQ(gBogusSortWeight.codePoint, 0xFFFFu);
    EXPECT_EQ(sizeof(SortWeight), 12u);
}

// ---- Hash decomposition ------------------------------------------------------------------------

TEST(UnicodeCharHashDecompose, TellingRows)
{
    struct Row { char16_t c; char16_t d[3]; };
    const Row rows[] = {
        {0x0386, {0x0391, 0x030D, 0}}, {0x0390, {0x03B9, 0x0344, 0}}, {0x04D4, {0x00C6, 0, 0}},
        {0x04D8, {0x018F, 0, 0}},      {0x1E1C, {0x0114, 0x0327, 0}}, {0x1EAC, {0x00C2, 0x0323, 0}},
        {0x1F71, {0x03B1, 0x0301, 0}}, {0x2241, {0x007E, 0x0338, 0}}, {0xFB2C, {0x05E9, 0x05BC, 0x05C1}},
        {0x01E0, {0x0041, 0x0307, 0x0304}}, {0x00C0, {0x0041, 0x0300, 0}}, {0x3070, {0x306F, 0x3099, 0}},
        // Added in Unicode 3.0 and later, or on pages without entries: no decomposition.
        {0x01F8, {0, 0, 0}}, {0x0218, {0, 0, 0}}, {0x0233, {0, 0, 0}}, {0x0400, {0, 0, 0}},
        {0x040D, {0, 0, 0}}, {0x0450, {0, 0, 0}}, {0x045D, {0, 0, 0}}, {0xFB1D, {0, 0, 0}},
        {0xF900, {0, 0, 0}}, {0xAC00, {0, 0, 0}}, {0x0041, {0, 0, 0}}};
    for (const Row& r : rows) {
        const char16_t* d = GetHashDecomposition(r.c);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(d[i], r.d[i]) << std::hex << unsigned(r.c) << " unit " << i;
    }
    EXPECT_EQ(GetHashDecomposition(0xF900), sNullHashElement);
    EXPECT_EQ(sHashCompositeTable[0x03], sHashCompositePage03);
    EXPECT_EQ(sHashCompositeTable[0xFB], sHashCompositePageFB);
    EXPECT_EQ(sHashCompositeTable[0x05], nullptr);
}

TEST(UnicodeCharHashDecompose, Strings)
{
    struct Case { std::u16string in; bool mark; std::u16string out; };
    const Case cases[] = {
        {u"\u01E0", false, u"A\u0307\u0304"},
        {u"\u0301", true, u" \u0301"},
        {u"\u0301", false, u"\u0301"},
        {u"x\u0301", true, u"x\u0301"},
        {u"", true, u""},
        // Recursive: U+1EAC is U+00C2 U+0323, U+00C2 is A U+0302; the dot below sorts first.
        {u"\u1EAC", false, u"A\u0323\u0302"},
        {u"\u1E1C", false, u"E\u0327\u0306"},
        // Marks reorder by class within a run only; equal classes keep their order.
        {u"a\u0301\u0316b\u0301", false, u"a\u0316\u0301b\u0301"},
        {u"a\u0301\u0300", false, u"a\u0301\u0300"},
        {u"\u00E0\u0323", false, u"a\u0323\u0300"},
        {u"\u0390", false, u"\u03B9\u0308\u0301"},
        {u"\u0386", false, u"\u0391\u030D"},
        {u"\uFB2C", false, u"\u05E9\u05BC\u05C1"},
    };
    for (const Case& c : cases) {
        unistring out;
        HashDecompose(out, U(c.in), c.mark);
        EXPECT_EQ(std::u16string(out), c.out);
    }
    unistring out = U(u"keep");
    HashDecompose(out, U(u"\u00C0"), false);
    EXPECT_EQ(std::u16string(out), u"keepA\u0300"); // appended
    HashDecompose(out, U(u""), false);
    EXPECT_TRUE(out.empty());
    unistring same = U(u"\u00C0\u00E9");
    HashDecompose(same, same, false);
    EXPECT_EQ(std::u16string(same), u"\u00C0\u00E9A\u0300e\u0301");
}

TEST(UnicodeCharHashDecompose, AgreesWithPreVersion3Decompositions)
{
    // Outside Greek and the Cyrillic letters that hash as Latin ones, full decomposition gives the
    // canonical decomposition of Unicode 2.1.9 in canonical order.
    const std::map<unsigned, UcdRow> old = ReadUnicodeData(DataPath("ucd-2.1.9/UnicodeData-2.1.9.txt"));
    std::function<void(unsigned, std::u16string&)> full = [&](unsigned cp, std::u16string& out) {
        auto it = old.find(cp);
        if (it == old.end() || it->second.decomposition.empty() || it->second.decomposition[0] == '<') {
            out.push_back(static_cast<char16_t>(cp));
            return;
        }
        std::istringstream parts(it->second.decomposition);
        std::string p;
        while (parts >> p)
            full(Hex(p), out);
    };
    const std::vector<unsigned> pages = {0x00, 0x01, 0x02, 0x03, 0x04, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                                         0x0E, 0x0F, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x30, 0xFB};
    unsigned decomposing = 0;
    for (unsigned page : pages) {
        for (unsigned low = 0; low < 256; ++low) {
            const unsigned cp = page << 8 | low;
            if (GetHashDecomposition(static_cast<char16_t>(cp))[0] != 0) ++decomposing;
            if ((cp >= 0x0370 && cp <= 0x03FF) || (cp >= 0x1F00 && cp <= 0x1FFF) || (cp >= 0x04D4 && cp <= 0x04DB))
                continue;
            std::u16string expected;
            full(cp, expected);
            // Canonical order by the classes of today's table (unchanged for these marks).
            for (size_t i = 1; i < expected.size(); ++i)
                for (size_t j = i; j > 0 && GetCombiningClass(expected[j]) != 0 &&
                                   GetCombiningClass(expected[j - 1]) > GetCombiningClass(expected[j]);
                     --j)
                    std::swap(expected[j], expected[j - 1]);
            unistring out;
            HashDecompose(out, U(std::u16string(1, static_cast<char16_t>(cp))), false);
            EXPECT_EQ(std::u16string(out), expected) << std::hex << cp;
        }
    }
    EXPECT_GE(decomposing, 980u);
    EXPECT_LE(decomposing, 987u);
}

// ---- Case services -----------------------------------------------------------------------------

TEST(UnicodeCharCase, FoldCaseUnits)
{
    struct Case { char16_t c; CaseDirection dir; int locale; char16_t out; };
    const Case cases[] = {
        {u'a', kCaseUpper, 0, u'A'},        {u'A', kCaseLower, 0, u'a'},        {u'I', kCaseLower, 0, u'i'},
        {u'I', kCaseLower, 43, 0x0131},     {u'i', kCaseUpper, 43, 0x0130},     {u'i', kCaseTitle, 43, 0x0130},
        {u'i', kCaseUpper, 0, u'I'},        {0x0131, kCaseUpper, 43, u'I'},     {0x0130, kCaseLower, 43, u'i'},
        {0x01C6, kCaseTitle, 0, 0x01C5},    {0x01C6, kCaseUpper, 0, 0x01C4},    {0x00DF, kCaseUpper, 0, 0x00DF},
        {0x2126, kCaseLower, 0, 0x03C9},    {0xFF41, kCaseUpper, 0, 0xFF21},    {u'5', kCaseUpper, 0, u'5'},
        {0xD801, kCaseLower, 0, 0xD801},    {u'a', static_cast<CaseDirection>(7), 0, u'a'}};
    for (const Case& c : cases)
        EXPECT_EQ(FoldCase(c.c, c.dir, c.locale), c.out) << std::hex << unsigned(c.c) << " " << c.dir;
}

TEST(UnicodeCharCase, FoldCaseStrings)
{
    struct Case { std::u16string in; CaseDirection dir; int locale; std::u16string out; };
    const Case cases[] = {
        {u"hello wORLD", kCaseTitle, 0, u"Hello World"},
        {u"o'neil", kCaseTitle, 0, u"O'neil"},
        {u"istanbul", kCaseTitle, 43, u"\u0130stanbul"},
        {u"ISTANBUL", kCaseLower, 43, u"\u0131stanbul"},
        {u"ISTANBUL", kCaseTitle, 43, u"Istanbul"},
        {u"xISTANBUL", kCaseTitle, 43, u"X\u0131stanbul"},
        {u"a\tb\nc\rd\u3000e\u2029f\u00A0g", kCaseTitle, 0, u"A\tB\nC\rD\u3000E\u2029F\u00A0g"},
        {u"\u01C4a", kCaseTitle, 0, u"\u01C5a"},
        {u"mIxEd", kCaseUpper, 0, u"MIXED"},
        {u"", kCaseTitle, 0, u""},
    };
    for (const Case& c : cases) {
        unistring text = U(c.in);
        FoldCase(text, c.dir, c.locale);
        EXPECT_EQ(std::u16string(text), c.out);
        unistring out = U(u"stale");
        FoldCase(out, U(c.in), c.dir, c.locale);
        EXPECT_EQ(std::u16string(out), c.out);
    }
    unistring same = U(u"one two");
    FoldCase(same, same, kCaseTitle, 0);
    EXPECT_EQ(std::u16string(same), u"One Two");
}

TEST(UnicodeCharCase, FoldAll)
{
    struct Case { char16_t c, next; int locale; char16_t out; bool absorbed; };
    const Case cases[] = {
        {0xFF76, 0xFF9E, 0, 0x30AC, true},  {0xFF76, u'x', 0, 0x30AB, false}, {0xFF8A, 0xFF9F, 0, 0x30D1, true},
        {0xFF71, 0xFF9E, 0, 0x30A2, false}, {0xFF21, 0, 0, u'a', false},      {0x3000, 0, 0, u' ', false},
        {u'I', 0, 43, 0x0131, false},       {u'I', 0, 0, u'i', false},         {0x00C9, 0, 0, 0x00E9, false},
        {0x30AB, 0xFF9E, 0, 0x30AB, false}, {0x4E00, 0, 0, 0x4E00, false},     {0xFF29, 0, 43, u'i', false}};
    for (const Case& c : cases) {
        char16_t out = 0;
        EXPECT_EQ(FoldAll(c.c, c.next, out, c.locale), c.absorbed) << std::hex << unsigned(c.c);
        EXPECT_EQ(out, c.out) << std::hex << unsigned(c.c);
    }
}

// ---- Width and kana ----------------------------------------------------------------------------

TEST(UnicodeCharKana, HalfWidthKanaAgreesWithCompatibilityComposition)
{
    for (char16_t c = kHalfKanaFirst; c <= kHalfKanaLast; ++c) {
        char16_t out = 0;
        ASSERT_EQ(GetAsKanaZenkaku(c, u'x', out), 1);
        EXPECT_EQ(std::u16string(1, out), Nfkc(std::u16string(1, c))) << std::hex << unsigned(c);
        for (char16_t mark : {char16_t(0xFF9E), char16_t(0xFF9F)}) {
            const std::u16string composed = Nfkc(std::u16string{c, mark});
            out = 0;
            const int used = GetAsKanaZenkaku(c, mark, out);
            if (composed.size() == 1) {
                EXPECT_EQ(used, 2) << std::hex << unsigned(c);
                EXPECT_EQ(out, composed[0]) << std::hex << unsigned(c);
            } else {
                EXPECT_EQ(used, 1) << std::hex << unsigned(c);
                EXPECT_EQ(out, composed[0]) << std::hex << unsigned(c);
            }
        }
    }
    char16_t out = u'?';
    EXPECT_EQ(GetAsKanaZenkaku(0xFF64, 0, out), 0);
    EXPECT_EQ(GetAsKanaZenkaku(0xFF9E, 0, out), 0);
    EXPECT_EQ(out, u'?');
}

TEST(UnicodeCharKana, HalfWidthOfFullWidthKanaRoundTrips)
{
    unsigned withForm = 0;
    for (char16_t c = kFullKanaFirst; c <= kFullKanaLast; ++c) {
        unistring half = U(u"stale");
        const size_t n = GetAsKanaHankaku(c, half);
        EXPECT_EQ(n, half.size());
        if (n == 0) continue;
        ++withForm;
        EXPECT_EQ(Nfkc(half), std::u16string(1, c)) << std::hex << unsigned(c);
        char16_t back = 0;
        EXPECT_EQ(GetAsKanaZenkaku(half[0], n > 1 ? half[1] : 0, back), static_cast<int>(n));
        EXPECT_EQ(back, c);
    }
    EXPECT_GT(withForm, 80u);
    unistring half;
    EXPECT_EQ(GetAsKanaHankaku(0x30AC, half), 2u);
    EXPECT_EQ(std::u16string(half), u"\uFF76\uFF9E");
    EXPECT_EQ(GetAsKanaHankaku(0x30F5, half), 0u); // small ka: no half-width form
    EXPECT_TRUE(half.empty());
    EXPECT_EQ(GetAsKanaHankaku(u'a', half), 0u);
}

TEST(UnicodeCharKana, HiraganaAndKatakana)
{
    struct Case { char16_t c, next; int used; char16_t out; };
    const Case cases[] = {
        {0xFF76, 0xFF9E, 2, 0x304C}, {0xFF71, 0, 1, 0x3042},      {0xFF65, 0, 1, 0xFF65},
        {0xFF66, 0xFF9E, 2, 0x30FA}, {0xFF73, 0xFF9E, 2, 0x30F4}, {0xFF9C, 0xFF9E, 2, 0x30F7},
        {0xFF66, 0, 1, 0x3092},      {0xFF8A, 0xFF9F, 2, 0x3071}, {0xFF70, 0, 1, 0x30FC},
        {0x30A2, 0, 1, 0x3042},      {0x30F6, 0, 1, 0x3096},      {0x30F7, 0, 0, 0},
        {0x3042, 0, 0, 0},           {u'a', 0, 0, 0}};
    for (const Case& c : cases) {
        char16_t out = 0;
        EXPECT_EQ(GetAsHiragana(c.c, c.next, out), c.used) << std::hex << unsigned(c.c);
        if (c.used) {
            EXPECT_EQ(out, c.out) << std::hex << unsigned(c.c);
        }
    }
    char16_t out = 0;
    EXPECT_TRUE(GetAsKatakana(0x3041, out));
    EXPECT_EQ(out, 0x30A1);
    EXPECT_TRUE(GetAsKatakana(0x3096, out));
    EXPECT_EQ(out, 0x30F6);
    EXPECT_TRUE(GetAsKatakana(0x309E, out));
    EXPECT_EQ(out, 0x30FE);
    out = u'?';
    EXPECT_FALSE(GetAsKatakana(0x3097, out));
    EXPECT_FALSE(GetAsKatakana(0x30A2, out));
    EXPECT_EQ(out, u'?');
}

TEST(UnicodeCharKana, KanjiNumerals)
{
    const char16_t modern[] = {0x3007, 0x4E00, 0x4E8C, 0x4E09, 0x56DB, 0x4E94, 0x516D, 0x4E03, 0x516B, 0x4E5D};
    const char16_t old[] = {0x3007, 0x58F1, 0x5F10, 0x53C2, 0x56DB, 0x4F0D, 0x516D, 0x4E03, 0x516B, 0x4E5D};
    for (int d = 0; d < 10; ++d) {
        char16_t out = 0;
        EXPECT_TRUE(GetAsKanjiNumeral(static_cast<char16_t>(u'0' + d), out));
        EXPECT_EQ(out, modern[d]);
        EXPECT_TRUE(GetAsKanjiNumeral(static_cast<char16_t>(0xFF10 + d), out));
        EXPECT_EQ(out, modern[d]);
        EXPECT_TRUE(GetAsOldKanjiNumeral(static_cast<char16_t>(u'0' + d), out));
        EXPECT_EQ(out, old[d]);
        EXPECT_EQ(sToKanjiNumeral[d], modern[d]);
        EXPECT_EQ(sToKanjiNumeral[16 + d], old[d]);
    }
    char16_t out = u'?';
    EXPECT_FALSE(GetAsOldKanjiNumeral(0xFF11, out));
    EXPECT_FALSE(GetAsKanjiNumeral(u'a', out));
    EXPECT_EQ(out, u'?');
}

TEST(UnicodeCharWidth, RomanHankakuAndZenkaku)
{
    const std::pair<char16_t, char16_t> pairs[] = {
        {0x3000, u' '},    {0x3003, 0x2033}, {0x300A, 0x00AB}, {0x300B, 0x00BB},
        {0x301D, 0x201C},  {0x301E, 0x201D}};
    for (auto [wide, narrow] : pairs) {
        char16_t out = 0;
        EXPECT_TRUE(GetAsRomanHankaku(wide, out));
        EXPECT_EQ(out, narrow);
        EXPECT_TRUE(GetAsRomanZenkaku(narrow, out));
        EXPECT_EQ(out, wide);
    }
    for (char16_t c = 0x21; c <= 0x7E; ++c) {
        char16_t wide = 0, back = 0;
        ASSERT_TRUE(GetAsRomanZenkaku(c, wide));
        ASSERT_TRUE(GetAsRomanHankaku(wide, back));
        EXPECT_EQ(back, c);
        EXPECT_EQ(std::u16string(1, c), Nfkc(std::u16string(1, wide)));
    }
    const std::pair<char16_t, char16_t> oneWay[] = {
        {0x3008, u'<'},    {0x3009, u'>'},    {0xFFE0, 0x00A2}, {0xFFE1, 0x00A3}, {0xFFE2, 0x00AC},
        {0xFFE3, 0x00AF},  {0xFFE4, 0x00A6},  {0xFFE5, 0x00A5}, {0xFFE6, 0x20A9}};
    for (auto [wide, narrow] : oneWay) {
        char16_t out = 0;
        EXPECT_TRUE(GetAsRomanHankaku(wide, out));
        EXPECT_EQ(out, narrow);
    }
    char16_t out = u'?';
    EXPECT_FALSE(GetAsRomanHankaku(u'a', out));
    EXPECT_FALSE(GetAsRomanHankaku(0xFF5F, out));
    EXPECT_FALSE(GetAsRomanZenkaku(0x00A2, out));
    EXPECT_FALSE(GetAsRomanZenkaku(0x7F, out));
    EXPECT_EQ(out, u'?');
}

TEST(UnicodeCharWidth, ConvertToASCII)
{
    const std::pair<char16_t, char16_t> cases[] = {
        {0x201C, u'"'}, {0x201F, u'"'}, {0x3000, u' '}, {0x00A0, u' '}, {0x2003, u' '},  {0x200B, u' '},
        {0x00E9, 0x00E9}, {u'a', u'a'}, {0x0085, 0x0085}, {0xFF01, u'!'}, {0xFF5E, u'~'},
        {0x00AD, u'-'}, {0x2212, u'-'}, {0x2019, u'\''}, {0x02C6, u'^'}, {0x02CB, u'`'},
        {0x02CD, u'_'}, {0x301C, u'~'}, {0x3001, u','}, {0xFF64, u','}, {0x061B, u';'},
        {0x061F, u'?'}, {0x066A, u'%'}, {0x3002, u'.'}, {0xFF61, u'.'}, {0x2039, u'<'},
        {0x232A, u'>'}, {0x2044, u'/'}, {0x2217, u'*'}, {0x2223, u'|'}, {0xFE55, u':'},
        {0xFE57, u'!'}, {0xFE59, u'('}, {0xFE5A, u')'}, {0xFE5B, u'{'}, {0xFE5C, u'}'},
        {0xFE5F, u'#'}, {0xFE60, u'&'}, {0xFE62, u'+'}, {0xFE66, u'='}, {0xFE68, u'\\'},
        {0xFE69, u'$'}, {0xFE6B, u'@'}, {0xFE6A, u'%'}, {0x4E00, 0x4E00}};
    for (auto [in, out] : cases)
        EXPECT_EQ(ConvertToASCII(in), out) << std::hex << unsigned(in);
}

TEST(UnicodeCharWidth, NormalizeASCIIAlpha)
{
    const std::pair<char16_t, char16_t> cases[] = {
        {u'a', u'A'}, {u'z', u'Z'}, {u'A', u'A'}, {0xFF41, u'A'}, {0xFF3A, u'Z'}, {0xFF10, 0xFF10},
        {0x00E9, 0x00E9}, {u'1', u'1'}, {u'{', u'{'}};
    for (auto [in, out] : cases)
        EXPECT_EQ(NormalizeASCIIAlpha(in), out) << std::hex << unsigned(in);
}

// ---- Small services ----------------------------------------------------------------------------

TEST(UnicodeCharSmall, HexAndScalarValues)
{
    const char16_t digits[] = u"0123456789ABCDEF";
    for (unsigned n = 0; n < 256; ++n) {
        EXPECT_EQ(NybbleToHex(static_cast<unsigned char>(n)), digits[n & 0xF]);
    }
    for (char16_t c = 0; c < 0x180; ++c) {
        int value = 99;
        const bool ok = DecodeHexNybble(c, value);
        int expected = -1;
        if (c >= u'0' && c <= u'9') expected = c - u'0';
        if (c >= u'a' && c <= u'f') expected = c - u'a' + 10;
        if (c >= u'A' && c <= u'F') expected = c - u'A' + 10;
        EXPECT_EQ(ok, expected >= 0) << unsigned(c);
        EXPECT_EQ(value, expected) << unsigned(c);
    }
    int value = 0;
    EXPECT_FALSE(DecodeHexNybble(0xFF10, value));
    EXPECT_EQ(ScalarValue(0xD83D, 0xDE00), 0x1F600u);
    EXPECT_EQ(ScalarValue(0xD800, 0xDC00), 0x10000u);
    EXPECT_EQ(ScalarValue(0xDBFF, 0xDFFF), 0x10FFFFu);
    EXPECT_EQ(ScalarValue(0xD83D, u'a'), 0xD83Du);
    EXPECT_EQ(ScalarValue(u'a', 0xDE00), unsigned(u'a'));
    EXPECT_EQ(ScalarValue(0xDE00, 0xD83D), 0xDE00u);
}

// ---- Graphemes ---------------------------------------------------------------------------------

TEST(UnicodeCharGrapheme, BoundaryRules)
{
    struct Case { char16_t prev, cur; bool boundary; };
    const Case cases[] = {
        {0xD83D, 0xDE00, false}, // surrogate pair
        {0x000D, 0x000A, false}, {0x000A, 0x000D, true}, {0x000D, u'a', true}, {u'a', 0x000A, true},
        {u'a', 0x000D, true},    {0x000A, 0x0301, true}, {u'a', 0x0007, true}, {0x0007, 0x0301, true},
        {u'a', 0x200D, true},    {0x200D, u'a', true},
        {0x1100, 0x1100, false}, {0x1100, 0x1161, false}, {0x1100, 0x11A8, false}, {0x1100, u'a', true},
        {0x1161, 0x1161, false}, {0x1161, 0x11A8, false}, {0x11A8, 0x11A8, false}, {0x11A8, 0x1161, true},
        {u'a', 0x1161, true},    {u'a', 0x11A8, true},    {0x1161, 0x1100, true},  {u'a', 0x1100, true},
        {0x1161, u'a', true},    {0x11A8, 0x0301, true},
        {0x094D, 0x0915, false}, {0x0915, 0x094D, false}, {0x0915, 0x0301, false}, {u'e', 0x0301, false},
        {0x0915, 0x0915, true},  {u'a', u'b', true},      {0x1039, 0x1000, false}, {u'a', 0x093F, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsComplexGraphemeBreak(c.prev, c.cur), c.boundary)
            << std::hex << unsigned(c.prev) << " " << unsigned(c.cur);
}

TEST(UnicodeCharGrapheme, CountAndNext)
{
    struct Case { std::u16string text; size_t count; };
    const Case cases[] = {
        {u"", 0},
        {u"e\u0301x", 2},
        {u"\r\n", 1},
        {u"\n\r", 2},
        {u"abc", 3},
        {u"\U0001F600a", 2},
        {u"\u1100\u1161\u11A8\u1100", 2},
        {u"\u0915\u094D\u0937", 1},
        {u"a\u0301\u0302\u0303", 1},
        {u"\u00E9\u0301", 1},
        {u"\u01A9\u0301", 1},   // the mark still joins its base
        {u"\u0301\u0301", 1},
        {u"a\n\u0301", 3},
    };
    for (const Case& c : cases) {
        const char16_t* begin = c.text.data();
        const char16_t* end = c.text.data() + c.text.size();
        EXPECT_EQ(CountGraphemes(begin, end), c.count) << c.text.size();
    }
    const std::u16string text = u"e\u0301x";
    EXPECT_EQ(NextGrapheme(text.begin(), text.end()) - text.begin(), 2);
    EXPECT_EQ(NextGrapheme(text.begin() + 2, text.end()), text.end());
    EXPECT_EQ(NextGrapheme(text.end(), text.end()), text.end());
    const char16_t* nothing = nullptr;
    EXPECT_EQ(CountGraphemes(nothing, nothing), 0u);
}

TEST(UnicodeCharGrapheme, Truncate)
{
    struct Case { std::u16string in; size_t n; TruncateOption option; std::u16string out; bool cut; };
    const Case cases[] = {
        {u"abcdef", 3, kTruncateWithEllipsis, u"ab\u2026", true},
        {u"abcdef", 6, kTruncateWithEllipsis, u"abcdef", false},
        {u"abcdef", 9, kTruncateNoMark, u"abcdef", false},
        {u"abcdef", 3, kTruncateNoMark, u"abc", true},
        {u"abcdef", 0, kTruncateWithEllipsis, u"", true},
        {u"abcdef", 1, kTruncateWithEllipsis, u"\u2026", true},
        {u"e\u0301e\u0301e\u0301", 2, kTruncateNoMark, u"e\u0301e\u0301", true},
        {u"\U0001F600\U0001F600", 1, kTruncateNoMark, u"\U0001F600", true},
        {u"", 0, kTruncateNoMark, u"", false},
    };
    for (const Case& c : cases) {
        unistring out = U(u"stale");
        EXPECT_EQ(TruncateGraphemes(out, U(c.in), c.n, c.option), c.cut);
        EXPECT_EQ(std::u16string(out), c.out);
        unistring same = U(c.in);
        EXPECT_EQ(TruncateGraphemes(same, same, c.n, c.option), c.cut);
        EXPECT_EQ(std::u16string(same), c.out);
    }
}

// ---- Word and line breaks ----------------------------------------------------------------------

TEST(UnicodeCharBreaks, WordBreakClasses)
{
    const std::pair<unsigned, WordBreakClass> cases[] = {
        {0x30FC, kWordBreak_ProlongedSound}, {0x3042, kWordBreak_Hiragana},   {0xAC00, kWordBreak_Ideographic},
        {u'a', kWordBreak_Alphabetic},       {0x0301, kWordBreak_Extending},  {0x0035, kWordBreak_Numeric},
        {u' ', kWordBreak_Break},            {u',', kWordBreak_Break},        {u'+', kWordBreak_Break},
        {0x0007, kWordBreak_Extending},      {0x200D, kWordBreak_Extending},  {0x00A0, kWordBreak_Extending},
        {0x2028, kWordBreak_Break},          {0x000A, kWordBreak_Break},      {0x4E00, kWordBreak_Ideographic},
        {0x3400, kWordBreak_Ideographic},    {0x30A2, kWordBreak_Katakana},   {0x31F0, kWordBreak_Katakana},
        {0x3131, kWordBreak_Ideographic},    {0x3005, kWordBreak_Ideographic}, {0x2E80, kWordBreak_Break},
        {0x2F00, kWordBreak_Break},          {0xFF71, kWordBreak_Katakana},   {0xFF70, kWordBreak_ProlongedSound},
        {0xFFA1, kWordBreak_Ideographic},    {0xFB01, kWordBreak_Alphabetic}, {0x20000, kWordBreak_Ideographic},
        {0x2F800, kWordBreak_Ideographic},   {0x10400, kWordBreak_Alphabetic}, {0x2FB00, kWordBreak_Extending},
        {0x1F600, kWordBreak_Alphabetic},         {0x0378, kWordBreak_Alphabetic}, {0x2E31, kWordBreak_Break},
        {0x309B, kWordBreak_Break},          {0x3099, kWordBreak_Extending},  {0xD800, kWordBreak_Extending},
        {0x00E9, kWordBreak_Alphabetic},     {0x05D0, kWordBreak_Alphabetic}, {0x4DB6, kWordBreak_Alphabetic}};
    for (auto [cp, cls] : cases)
        EXPECT_EQ(GetWordBreakClass(cp), cls) << std::hex << cp;
}

TEST(UnicodeCharBreaks, ClassesWithSurrogates)
{
    const char16_t text[] = {0xD840, 0xDC00, u'a', 0xDC00, u'1', 0xD840};
    const unsigned count = 6;
    struct Case { unsigned index; WordBreakClass fwd, rev; };
    const Case cases[] = {
        {0, kWordBreak_Ideographic, kWordBreak_Ideographic}, // U+20000
        {1, kWordBreak_Ideographic, kWordBreak_Ideographic},
        {2, kWordBreak_Alphabetic, kWordBreak_Alphabetic},
        {3, kWordBreak_Alphabetic, kWordBreak_Alphabetic},  // lone low surrogate: the unit before
        {4, kWordBreak_Numeric, kWordBreak_Numeric},
        {5, kWordBreak_Alphabetic, kWordBreak_Alphabetic}}; // high surrogate at the end
    for (const Case& c : cases) {
        EXPECT_EQ(GetWordBreakClassFwd(text, count, c.index), c.fwd) << c.index;
        EXPECT_EQ(GetWordBreakClassRev(text, count, c.index), c.rev) << c.index;
    }
    const char16_t low[] = {0xDC00, u'a'};
    EXPECT_EQ(GetWordBreakClassFwd(low, 2, 0), kWordBreak_Break);
    EXPECT_EQ(GetWordBreakClassRev(low, 2, 0), kWordBreak_Alphabetic);
    const char16_t lone[] = {0xD840, u'a'};
    EXPECT_EQ(GetWordBreakClassFwd(lone, 2, 0), kWordBreak_Extending); // no pair: the surrogate itself
    EXPECT_EQ(GetWordBreakClassFwd(text, count, 9), kWordBreak_Break);  // out of range
}

TEST(UnicodeCharBreaks, KataHiraBreak)
{
    using W = WordBreakClass;
    const W H = kWordBreak_Hiragana, K = kWordBreak_Katakana, P = kWordBreak_ProlongedSound,
            V = kWordBreak_VoicedSound, A = kWordBreak_Alphabetic, B = kWordBreak_Break;
    struct Case { W a, b, c; bool brk; };
    const Case cases[] = {
        {H, V, P, false}, {H, V, H, false}, {H, V, K, true},  {P, V, H, false}, {P, V, K, false},
        {P, V, P, true},  {K, V, K, false}, {K, V, P, false}, {K, V, H, true},  {A, V, A, true},
        {V, H, A, false}, {V, K, A, false}, {V, A, A, true},  {V, B, V, true},
        {A, B, A, false}, {A, B, K, true},  {H, B, H, false}, {B, B, B, false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsKataHiraBreak(c.a, c.b, c.c), c.brk) << c.a << " " << c.b << " " << c.c;
}

TEST(UnicodeCharBreaks, LineAndValueBreaks)
{
    const char16_t text[] = {u'a', 0x000A, 0x000D, 0x2028, 0x2029, 0xD83D, 0xDE00, 0x0085, 0xD83D};
    const unsigned count = 9;
    struct Case { unsigned index; bool brk; bool surrogate; };
    const Case cases[] = {{0, false, false}, {1, true, false}, {2, true, false}, {3, true, false},
                          {4, true, false},  {5, false, true}, {7, false, false}, {8, false, true},
                          {12, false, false}};
    for (const Case& c : cases) {
        bool surrogate = !c.surrogate;
        EXPECT_EQ(IsLineBreakFwd(text, count, c.index, surrogate), c.brk) << c.index;
        EXPECT_EQ(surrogate, c.surrogate) << c.index;
        surrogate = !c.surrogate;
        EXPECT_EQ(IsValueBreakFwd(text, count, c.index, surrogate), c.brk) << c.index;
        EXPECT_EQ(surrogate, c.surrogate) << c.index;
    }
}

// ---- Character-class facet ---------------------------------------------------------------------

TEST(UnicodeCharFacet, ClassifiesFromCategories)
{
    using M = std::ctype_base;
    struct Case { char16_t c; M::mask mask; bool is; };
    const Case cases[] = {
        {u'a', M::alpha, true},   {0x4E00, M::alpha, true}, {u'1', M::alpha, false}, {0x0663, M::digit, true},
        {0x2163, M::digit, true}, {0x00B2, M::digit, true}, {u'a', M::digit, false}, {u'a', M::alnum, true},
        {u'7', M::alnum, true},   {u'-', M::alnum, false},  {u'A', M::upper, true},  {u'a', M::upper, false},
        {u'a', M::lower, true},   {0x01C5, M::lower, false}, {u',', M::punct, true}, {0x00AB, M::punct, true},
        {0x00BB, M::punct, true}, {u'+', M::punct, false},  {u'+', M::graph, true},  {u'a', M::graph, true},
        {u' ', M::graph, false},  {0x0007, M::cntrl, true}, {0x00A0, M::cntrl, true}, {0xE000, M::cntrl, true},
        {u' ', M::space, true},   {u'\t', M::space, true},  {u'\n', M::space, true}, {0x3000, M::space, true},
        {0x0085, M::space, false}, {0x00A0, M::space, false}, {u'f', M::xdigit, true}, {u'G', M::xdigit, false},
        {0xFF10, M::xdigit, false}, {u'a', M::print, true}, {0x0301, M::print, true}, {u' ', M::print, false},
        {0x0378, M::print, true}, {u' ', M::blank, false},  {u'a', static_cast<M::mask>(M::alpha | M::upper), false}};
    std::locale loc(std::locale::classic(), new unichar_do_is);
    const auto& facet = std::use_facet<std::ctype<char16_t>>(loc);
    for (const Case& c : cases) {
        EXPECT_EQ(unichar_is(c.mask, c.c), c.is) << std::hex << unsigned(c.c) << " " << c.mask;
        EXPECT_EQ(facet.is(c.mask, c.c), c.is) << std::hex << unsigned(c.c) << " " << c.mask;
    }
    EXPECT_TRUE(std::isalpha(u'\u00E9', loc));
    EXPECT_TRUE(std::isspace(u'\u2029', loc));
    EXPECT_EQ(std::toupper(u'\u00E9', loc), u'\u00C9');
    EXPECT_EQ(std::tolower(u'\u0130', loc), u'i');
    EXPECT_EQ(facet.widen('A'), u'A');
    EXPECT_EQ(facet.narrow(u'\u00E9', '?'), '?');
    EXPECT_EQ(facet.narrow(u'z', '?'), 'z');

    const char16_t text[] = u"a1 \u00C9";
    std::ctype_base::mask vec[4] = {};
    facet.is(text, text + 4, vec);
    EXPECT_TRUE(vec[0] & M::lower);
    EXPECT_TRUE(vec[0] & M::alpha);
    EXPECT_TRUE(vec[0] & M::xdigit);
    EXPECT_TRUE(vec[1] & M::digit);
    EXPECT_TRUE(vec[2] & M::space);
    EXPECT_FALSE(vec[2] & M::print);
    EXPECT_TRUE(vec[3] & M::upper);
    EXPECT_EQ(facet.scan_is(M::space, text, text + 4), text + 2);
    EXPECT_EQ(facet.scan_not(M::alnum, text, text + 4), text + 2);
}
