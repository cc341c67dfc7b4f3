#include "Vireo/Support/StyleBuffer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Vireo;

namespace {

using CMask = BaseCharacterStyle::Mask;
using CharBuffer = StyleBuffer<CharacterStyle>;
constexpr uint32_t kNone = 0xFFFFFFFFu;

std::string Hex(const std::string& bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

CharacterStyle Sized(uint16_t size)
{
    CharacterStyle s;
    s.fSize = size;
    s.fMask = CMask::kSize;
    return s;
}

CharacterStyle Bold()
{
    CharacterStyle s;
    s.fFace = BaseCharacterStyle::kFace_Bold;
    s.fMask = CMask::kBold;
    return s;
}

uint16_t SizeAt(const CharBuffer& b, uint32_t pos)
{
    return b.Get(pos).fSize;
}

std::string Dump(const CharBuffer& b)
{
    std::string out;
    for (const auto& r : b.GetRuns()) {
        out += std::to_string(r.fStart) + ":";
        out += r.IsEndMarker() ? std::string("end")
                               : std::to_string(b.GetTableStyle(r.fStyle).fSize) + "/" +
                                     std::to_string(b.GetTableStyle(r.fStyle).fMask);
        out += " ";
    }
    return out;
}

bool SameLook(const CharacterStyle& a, const CharacterStyle& b)
{
    return a.fSize == b.fSize && a.fFace == b.fFace && a.fColor == b.fColor && a.fFont == b.fFont &&
           a.fOption == b.fOption;
}

std::vector<StyleRun> Runs(std::initializer_list<StyleRun> runs)
{
    return runs;
}

// The bookkeeping every operation must keep.
template <class T> void ExpectSound(const StyleBuffer<T>& b, uint32_t length)
{
    const auto& runs = b.GetRuns();
    std::vector<int32_t> counts(b.GetStyleCount(), 0);
    for (size_t k = 0; k < runs.size(); ++k) {
        if (k == 0) {
            EXPECT_EQ(runs[k].fStart, 0u);
        } else {
            EXPECT_LE(runs[k - 1].fStart, runs[k].fStart) << "run " << k;
        }
        EXPECT_LE(runs[k].fStart, length) << "run " << k;
        if (runs[k].IsEndMarker()) {
            EXPECT_EQ(k + 1, runs.size()) << "end marker not last";
            continue;
        }
        ASSERT_LT(runs[k].fStyle, b.GetStyleCount());
        ++counts[runs[k].fStyle];
    }
    for (size_t i = 0; i < counts.size(); ++i) {
        EXPECT_GT(counts[i], 0) << "unused style " << i;
        EXPECT_EQ(counts[i], b.GetTableStyle(uint32_t(i)).fRefCount) << "count of style " << i;
        for (size_t j = i + 1; j < counts.size(); ++j)
            EXPECT_FALSE(b.GetTableStyle(uint32_t(i)).ConcreteEquality(b.GetTableStyle(uint32_t(j))));
    }
}

} // namespace

TEST(StyleBufferTest, EmptyBuffer)
{
    CharBuffer b;
    EXPECT_EQ(b.Get(5).fSize, 12);
    EXPECT_EQ(b.RunCount(), 1u);
    EXPECT_EQ(b.GetNextRunStart(0), kNone);
    EXPECT_EQ(b.FindValidRun(0), kNone);
    EXPECT_TRUE(b.IsStartOfRun(0));
    EXPECT_FALSE(b.IsStartOfRun(1));
    StringSwapStream out;
    EXPECT_TRUE(b.WriteToStream(out, false));
    EXPECT_TRUE(out.str().empty());
}

TEST(StyleBufferTest, AddRunSharesEqualStyles)
{
    CharBuffer b;
    CharacterStyle def;
    EXPECT_EQ(b.AddRun(Sized(10), 0, def, true), 0u);
    CharacterStyle other = Sized(10);
    other.fColor = 0x123456FF;                    // differs only in a field neither sets
    EXPECT_EQ(b.AddRun(other, 6, def, true), 0u); // same style as run 0: nothing added
    EXPECT_EQ(b.AddRun(Sized(20), 3, def, true), 1u);
    EXPECT_EQ(b.AddRun(Sized(10), 6, def, true), 2u);
    EXPECT_EQ(b.GetStyleCount(), 2u);
    EXPECT_EQ(b.GetRuns(), Runs({{0, 0}, {3, 1}, {6, 0}}));
    EXPECT_EQ(b.GetTableStyle(0).fRefCount, 2);
    // Restyling the middle run like its neighbours joins all three.
    EXPECT_EQ(b.ReplaceRun(1, Sized(10), true), 2u);
    EXPECT_EQ(b.GetRuns(), Runs({{0, 0}}));
    EXPECT_EQ(b.GetStyleCount(), 1u);
    ExpectSound(b, 10);
}

TEST(StyleBufferTest, ApplyAtInsertionPoint)
{
    CharBuffer b;
    CharacterStyle def;
    b.AddRun(Sized(10), 0, def, true);
    b.AddRun(Sized(20), 10, def, true);
    // Inside a run: before, an empty run with the applied style, the rest.
    b.Apply(Bold(), 5, 0, nullptr, kApply_Set, false);
    ASSERT_EQ(b.GetRuns().size(), 4u);
    EXPECT_EQ(b.GetRuns()[1].fStart, 5u);
    EXPECT_EQ(b.GetRuns()[2].fStart, 5u);
    EXPECT_TRUE(b.HasEmptyRun(5));
    EXPECT_NE(b.GetInsertionStyle(5, false).fFace & BaseCharacterStyle::kFace_Bold, 0);
    EXPECT_EQ(b.GetInsertionStyle(5, false).fSize, 10);
    EXPECT_EQ(b.Get(5).fFace, 0);
    // Again at the same place: only the empty run changes.
    b.Apply(Sized(30), 5, 0, nullptr, kApply_Set, false);
    ASSERT_EQ(b.GetRuns().size(), 4u);
    EXPECT_EQ(b.GetInsertionStyle(5, false).fSize, 30);
    EXPECT_EQ(SizeAt(b, 5), 10);
    ExpectSound(b, 20);

    // At a run start after a line break: based on the following run, else on the preceding.
    for (bool para : {true, false}) {
        CharBuffer c;
        c.AddRun(Sized(10), 0, def, true);
        c.AddRun(Sized(20), 10, def, true);
        c.Apply(Bold(), 10, 0, nullptr, kApply_Set, para);
        ASSERT_TRUE(c.HasEmptyRun(10));
        const CharacterStyle& ins = c.GetInsertionStyle(10, para);
        EXPECT_EQ(ins.fSize, para ? 20 : 10);
        EXPECT_TRUE(ins.fMask.Has(CMask::kBold));
        ExpectSound(c, 20);
    }
}

TEST(StyleBufferTest, ApplyChangingNothingMerges)
{
    CharBuffer b;
    CharacterStyle def;
    b.AddRun(Sized(10), 0, def, true);
    b.AddRun(Sized(20), 4, def, true);
    b.AddRun(Sized(10), 8, def, true);
    b.Apply(Sized(10), 4, 4, nullptr, kApply_Set, false);
    EXPECT_EQ(b.GetRuns(), Runs({{0, 0}}));
    EXPECT_EQ(b.GetStyleCount(), 1u);
    ExpectSound(b, 12);
}

TEST(StyleBufferTest, AdjustRemoveAndTruncate)
{
    CharacterStyle def;
    {
        CharBuffer b;
        b.AddRun(Sized(10), 0, def, true);
        b.AddRun(Sized(20), 4, def, true);
        b.AdjustRuns(4, 5, true);
        EXPECT_EQ(b.GetRuns()[1].fStart, 9u);
        // An empty run at pos stays and covers the insertion.
        b.Apply(Bold(), 9, 0, nullptr, kApply_Set, false);
        b.AdjustRuns(9, 3, true);
        EXPECT_EQ(b.GetRuns()[1].fStart, 9u);
        EXPECT_EQ(b.GetRuns()[2].fStart, 12u);
        EXPECT_TRUE(b.Get(10).fMask.Has(CMask::kBold));
        ExpectSound(b, 20);
    }
    {
        CharBuffer b;
        b.AddRun(Sized(10), 0, def, true);
        b.AddRun(Sized(20), 4, def, true);
        b.AddRun(Sized(30), 8, def, true);
        b.RemoveRuns(4, 4, true); // the whole middle run, keeping an empty run of it
        EXPECT_TRUE(b.HasEmptyRun(4));
        EXPECT_EQ(b.GetInsertionStyle(4, false).fSize, 20);
        EXPECT_EQ(SizeAt(b, 4), 30);
        ExpectSound(b, 8);
        b.RemoveEmptyRun(4);
        EXPECT_FALSE(b.HasEmptyRun(4));
        ExpectSound(b, 8);
    }
    {
        CharBuffer b;
        b.AddRun(Sized(10), 0, def, true);
        b.AddRun(Sized(20), 4, def, true);
        CharBuffer p(b);
        b.TruncateRuns(4, true);
        EXPECT_EQ(b.GetRuns(), Runs({{0, 0}, {4, kNone}}));
        EXPECT_EQ(b.GetStyleCount(), 1u);
        EXPECT_EQ(b.RunCount(), 1u);
        p.TruncateRuns(4, false);
        EXPECT_EQ(p.GetRuns(), Runs({{0, 0}, {4, 1}, {4, kNone}}));
        ExpectSound(b, 4);
        ExpectSound(p, 4);
    }
}

TEST(StyleBufferTest, RangeCopyAndInsertRuns)
{
    CharacterStyle def;
    CharBuffer src;
    src.AddRun(Sized(10), 0, def, true);
    src.AddRun(Sized(20), 3, def, true);
    src.AddRun(Sized(30), 6, def, true);
    CharBuffer part(src, 4, 7);
    EXPECT_EQ(SizeAt(part, 0), 20);
    EXPECT_EQ(SizeAt(part, 2), 30);
    EXPECT_EQ(part.GetRuns(), Runs({{0, 0}, {2, 1}}));

    CharBuffer dst;
    dst.AddRun(Sized(40), 0, def, true);
    dst.InsertRuns(src, 2, 3, 7, def); // units [3, 7) of src inserted at 2 of a 5-unit text
    std::vector<uint16_t> want = {40, 40, 20, 20, 20, 30, 40, 40, 40};
    for (uint32_t u = 0; u < want.size(); ++u)
        EXPECT_EQ(SizeAt(dst, u), want[u]) << u;
    ExpectSound(dst, 9);
}

// Random edits checked against a model that keeps one style per unit.
TEST(StyleBufferTest, RandomEditsMatchPerUnitModel)
{
    std::mt19937 rng(20261217);
    auto rnd = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    const CharacterStyle def;
    auto randomStyle = [&]() {
        switch (rnd(0, 3)) {
        case 0:
            return Sized(uint16_t(8 + 2 * rnd(0, 3)));
        case 1: {
            CharacterStyle s = Bold();
            if (rnd(0, 1)) s.fFace = 0;
            return s;
        }
        case 2: {
            CharacterStyle s;
            s.fColor = rnd(0, 1) ? 0xFF0000FF : 0x0000FFFF;
            s.fMask = CMask::kColor;
            return s;
        }
        default: {
            CharacterStyle s = Sized(uint16_t(8 + 2 * rnd(0, 3)));
            s.fMask = CMask::kAll;
            return s;
        }
        }
    };

    for (int round = 0; round < 100; ++round) {
        CharBuffer b;
        std::vector<CharacterStyle> model(rnd(0, 12), def);
        for (int step = 0; step < 80; ++step) {
            const uint32_t len = uint32_t(model.size());
            const uint32_t op = rnd(0, 4);
            const std::string before = Dump(b);
            std::string what;
            if (op == 0 && len > 0) {
                uint32_t pos = rnd(0, len - 1), n = rnd(1, len - pos);
                CharacterStyle s = randomStyle();
                ApplyOption option = rnd(0, 2) == 0 ? kApply_Whole : (rnd(0, 1) ? kApply_Toggle : kApply_Set);
                b.Apply(s, pos, n, nullptr, option, false);
                b.TruncateRuns(len, true);
                for (uint32_t u = pos; u < pos + n; ++u)
                    model[u].Apply(s, nullptr, option);
                what = "apply " + std::to_string(pos) + "+" + std::to_string(n);
            } else if (op == 1) {
                uint32_t pos = rnd(0, len), n = rnd(1, 4);
                CharacterStyle ins = pos > 0 ? model[pos - 1] : (len > 0 ? model[0] : b.Get(0));
                b.AdjustRuns(pos, n, true);
                model.insert(model.begin() + pos, n, ins);
                what = "insert " + std::to_string(pos) + "+" + std::to_string(n);
            } else if (op == 2 && len > 0) {
                uint32_t pos = rnd(0, len - 1), n = rnd(1, len - pos);
                b.RemoveRuns(pos, n, false);
                b.TruncateRuns(len - n, true);
                model.erase(model.begin() + pos, model.begin() + pos + n);
                what = "delete " + std::to_string(pos) + "+" + std::to_string(n);
            } else if (op == 3) {
                uint32_t m = rnd(1, 6), pos = rnd(0, len);
                CharBuffer src;
                std::vector<CharacterStyle> srcModel(m, def);
                for (int k = int(rnd(0, 2)); k > 0; --k) {
                    uint32_t p = rnd(0, m - 1), n = rnd(1, m - p);
                    CharacterStyle s = randomStyle();
                    src.Apply(s, p, n, nullptr, kApply_Whole, false);
                    src.TruncateRuns(m, true);
                    for (uint32_t u = p; u < p + n; ++u)
                        srcModel[u].Apply(s, nullptr, kApply_Whole);
                }
                if (src.IsEmpty()) {
                    CharacterStyle ins = pos > 0 ? model[pos - 1] : (len > 0 ? model[0] : b.Get(0));
                    srcModel.assign(m, ins);
                }
                b.InsertRuns(src, pos, m, def, rnd(0, 1) == 1);
                model.insert(model.begin() + pos, srcModel.begin(), srcModel.end());
                what = "insert runs " + std::to_string(pos) + "+" + std::to_string(m);
            } else {
                // Stored form round trip, and a range copy.
                StringSwapStream io;
                const bool strip = rnd(0, 1) == 1;
                ASSERT_TRUE(b.WriteToStream(io, strip));
                CharBuffer r;
                if (!io.str().empty()) {
                    ASSERT_TRUE(r.ReadFromStream(io));
                    r.ApplyDefault();
                }
                // Stripping unsets fields equal to the default, so only the completed values must agree.
                for (uint32_t u = 0; u < len; ++u)
                    ASSERT_TRUE(strip ? SameLook(r.Get(u), b.Get(u)) : r.Get(u).ConcreteEquality(b.Get(u)))
                        << u;
                if (len > 0) {
                    uint32_t s = rnd(0, len - 1), e = rnd(s + 1, len);
                    CharBuffer part(b, s, e);
                    ExpectSound(part, e - s);
                    for (uint32_t u = s; u < e; ++u)
                        ASSERT_TRUE(part.Get(u - s).ConcreteEquality(model[u]))
                            << "range " << s << "-" << e << " at " << u;
                }
                continue;
            }
            SCOPED_TRACE(what + " in round " + std::to_string(round) + " step " + std::to_string(step));
            ExpectSound(b, uint32_t(model.size()));
            for (uint32_t u = 0; u < model.size(); ++u)
                ASSERT_TRUE(b.Get(u).ConcreteEquality(model[u]))
                    << "unit " << u << " runs before " << before << " after " << Dump(b);
            if (HasFailure()) return;
        }
    }
}

TEST(StyleBufferTest, StoredFormGoldenBytes)
{
    CharBuffer b;
    CharacterStyle def;
    b.AddRun(Sized(10), 0, def, true);
    b.AddRun(Sized(20), 3, def, true);
    b.TruncateRuns(5, true);
    StringSwapStream out;
    ASSERT_TRUE(b.WriteToStream(out, false));
    const std::string golden = "00000002"
                               "00000000"
                               "00000000"
                               "00000003"
                               "00000001"
                               "00000002"
                               "00000001"
                               "0000000d"
                               "0002"
                               "0000"
                               "0000"
                               "000a"
                               "000000ff"
                               "00"
                               "00000001"
                               "0000000d"
                               "0002"
                               "0000"
                               "0000"
                               "0014"
                               "000000ff"
                               "00";
    EXPECT_EQ(Hex(out.str()), golden);

    // Stripped: the sizes stay (they differ from the default) and the rest was unset anyway.
    CharBuffer c;
    c.AddRun(Sized(12), 0, def, true);
    StringSwapStream stripped;
    ASSERT_TRUE(c.WriteToStream(stripped, true));
    EXPECT_EQ(Hex(stripped.str()), "00000001"
                                   "00000000"
                                   "00000000"
                                   "00000001"
                                   "00000001"
                                   "0000000d"
                                   "0000"
                                   "0000"
                                   "0000"
                                   "000c"
                                   "000000ff"
                                   "00");

    // An end marker in the middle of a paragraph list is not written.
    StyleBuffer<ParagraphStyle> p;
    ParagraphStyle ps;
    ps.fAlignment = ParagraphStyle::kJustify_Right;
    ps.fMask = ParagraphStyle::Mask::kAlignment;
    p.AddRun(ps, 0, ParagraphStyle(), true);
    p.TruncateRuns(0, false);
    StringSwapStream pout;
    ASSERT_TRUE(p.WriteToStream(pout, false));
    EXPECT_EQ(Hex(pout.str().substr(0, 16)), "000000010000000000000000"
                                             "00000001");

    StringSwapStream in(out.str());
    CharBuffer r;
    ASSERT_TRUE(r.ReadFromStream(in));
    EXPECT_EQ(r.GetRuns(), Runs({{0, 0}, {3, 1}}));
    EXPECT_EQ(SizeAt(r, 4), 20);
}

TEST(StyleBufferTest, HostileStoredInput)
{
    const std::string style10 = "00000001"
                                "0000000d"
                                "0002"
                                "0000"
                                "0000"
                                "000a"
                                "000000ff"
                                "00";
    const std::string good = "00000001"
                             "00000000"
                             "00000000"
                             "00000001" +
                             style10;
    {
        StringSwapStream in(Unhex(good));
        CharBuffer r;
        ASSERT_TRUE(r.ReadFromStream(in));
        ExpectSound(r, 1);
    }
    struct Case
    {
        const char* name;
        std::string hex;
        bool ok;
        size_t runs;
    } cases[] = {
        {"count 0", "00000000", true, 0},
        {"nothing at all", "", true, 0},
        {"huge run count",
         "ffffffff"
         "00000000"
         "00000000",
         false, 0},
        {"huge style count",
         "00000001"
         "00000000"
         "00000000"
         "7fffffff" +
             style10,
         false, 0},
        {"style index past table",
         "00000001"
         "00000000"
         "00000005"
         "00000001" +
             style10,
         false, 0},
        {"first run not at 0",
         "00000001"
         "00000004"
         "00000000"
         "00000001" +
             style10,
         false, 0},
        {"starts going back",
         "00000002"
         "00000000"
         "00000000"
         "00000000"
         "00000000"
         "00000001" +
             style10,
         true, 2},
        {"starts decreasing",
         "00000002"
         "00000000"
         "00000000"
         "00000005"
         "00000000"
         "00000000"
         "00000000"
         "00000001" +
             style10,
         false, 0},
        {"style cut short", good.substr(0, good.size() - 10), false, 0},
        {"style count missing",
         "00000001"
         "00000000"
         "00000000",
         false, 0},
        {"only a reference count",
         "00000001"
         "00000000"
         "00000000"
         "00000001"
         "00000001",
         false, 0},
        {"style length too small",
         "00000001"
         "00000000"
         "00000000"
         "00000001"
         "00000001"
         "00000003"
         "0002",
         false, 0},
        {"end marker dropped",
         "00000002"
         "00000000"
         "00000000"
         "00000003"
         "ffffffff"
         "00000001" +
             style10,
         true, 1},
    };
    for (const auto& c : cases) {
        StringSwapStream in(Unhex(c.hex));
        CharBuffer r;
        r.AddRun(Sized(40), 0, CharacterStyle(), true);
        EXPECT_EQ(r.ReadFromStream(in), c.ok) << c.name;
        EXPECT_EQ(r.GetRuns().size(), c.runs) << c.name;
        if (c.ok)
            ExpectSound(r, 100);
        else
            EXPECT_EQ(r.GetStyleCount(), 0u) << c.name;
    }
}

TEST(StyleBufferTest, ReadRecountsReferencesAndDropsUnusedStyles)
{
    const std::string style10 = "0000000d"
                                "0002"
                                "0000"
                                "0000"
                                "000a"
                                "000000ff"
                                "00";
    const std::string style20 = "0000000d"
                                "0002"
                                "0000"
                                "0000"
                                "0014"
                                "000000ff"
                                "00";
    // Two runs name style 1; style 0 is named by none; the stored counts are wrong.
    StringSwapStream in(Unhex("00000002"
                              "00000000"
                              "00000001"
                              "00000004"
                              "00000001"
                              "00000002"
                              "00000007" +
                              style10 + "00000000" + style20));
    CharBuffer r;
    ASSERT_TRUE(r.ReadFromStream(in));
    EXPECT_EQ(r.GetStyleCount(), 1u);
    EXPECT_EQ(r.GetRuns(), Runs({{0, 0}, {4, 0}}));
    EXPECT_EQ(r.GetTableStyle(0).fRefCount, 2);
    EXPECT_EQ(SizeAt(r, 5), 20);
    ExpectSound(r, 10);
}

TEST(StyleBufferTest, SpellingRunsFollowEdits)
{
    StyleBuffer<SpellingStyle> s;
    EXPECT_EQ(s.FindRun(0), 0u);
    s.AdjustRuns(0, 3, true);
    s.RemoveRuns(0, 1, false);
    s.TruncateRuns(2, true);
    s.Clear();
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.GetNextRunStart(0), kNone);
}

TEST(StyleBufferTest, CommonStyleAndRefactoring)
{
    CharacterStyle def;
    CharBuffer b;
    CharacterStyle a = Sized(10), c = Sized(10);
    a.AddFace(BaseCharacterStyle::kFace_Bold);
    c.AddFace(BaseCharacterStyle::kFace_Italic);
    b.AddRun(a, 0, def, true);
    b.AddRun(c, 5, def, true);
    CharacterStyle out;
    EXPECT_TRUE(b.GetCommon(out, 1, 3, false));
    EXPECT_EQ(uint16_t(out.fMask), CMask::kAll);
    EXPECT_FALSE(b.GetCommon(out, 1, 6, false));
    EXPECT_TRUE(out.fMask.Has(CMask::kSize));
    EXPECT_FALSE(out.fMask.Has(CMask::kBold));
    EXPECT_FALSE(out.fMask.Has(CMask::kItalic));
    EXPECT_TRUE(out.fMask.Has(CMask::kColor));

    // The shared size moves into the default; the runs keep only their faces.
    uint16_t mask = b.RefactorStyles(10);
    EXPECT_TRUE(mask & CMask::kSize);
    EXPECT_EQ(b.GetDefault().fSize, 10);
    EXPECT_EQ(uint16_t(b.GetDefault().fMask), 0);
    ASSERT_EQ(b.GetStyleCount(), 2u);
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_FALSE(b.GetTableStyle(i).fMask.Has(CMask::kSize));
    ExpectSound(b, 10);

    // Marking every field set makes styles equal in value share one entry.
    CharBuffer d;
    CharacterStyle plain;
    CharacterStyle sized12 = Sized(12);
    d.AddRun(plain, 0, def, true);
    d.AddRun(sized12, 4, def, true);
    EXPECT_EQ(d.GetStyleCount(), 2u);
    d.DefactorRuns();
    EXPECT_EQ(d.GetStyleCount(), 1u);
    EXPECT_EQ(d.GetRuns().size(), 1u);
    ExpectSound(d, 8);
    d.StripDefault();
    EXPECT_TRUE(d.IsEmpty());
}

// Insertion-point styles, empty runs kept by deletions and paragraph truncation: no model for
// the insertion styles, but the bookkeeping must hold and every unit must keep its style
// through edits that do not touch it.
TEST(StyleBufferTest, RandomEmptyRunEditsKeepBookkeeping)
{
    std::mt19937 rng(7);
    auto rnd = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    const CharacterStyle def;
    for (int round = 0; round < 100; ++round) {
        CharBuffer b;
        uint32_t len = rnd(1, 15);
        for (int step = 0; step < 60; ++step) {
            std::vector<uint16_t> sizes;
            for (uint32_t u = 0; u < len; ++u)
                sizes.push_back(b.Get(u).fSize);
            const uint32_t op = rnd(0, 3);
            if (op == 0) {
                uint32_t pos = rnd(0, len);
                b.Apply(Sized(uint16_t(8 + 2 * rnd(0, 3))), pos, 0, nullptr, kApply_Set, rnd(0, 1) == 1);
                b.TruncateRuns(len, true);
                for (uint32_t u = 0; u < len; ++u)
                    ASSERT_EQ(b.Get(u).fSize, sizes[u]) << "apply at " << pos;
            } else if (op == 1 && len > 1) {
                uint32_t pos = rnd(0, len - 1), n = rnd(1, len - pos);
                b.RemoveRuns(pos, n, true);
                b.TruncateRuns(len - n, true);
                sizes.erase(sizes.begin() + pos, sizes.begin() + pos + n);
                len -= n;
                for (uint32_t u = 0; u < len; ++u)
                    ASSERT_EQ(b.Get(u).fSize, sizes[u]) << "delete " << pos;
            } else if (op == 2) {
                uint32_t pos = rnd(0, len), n = rnd(1, 3);
                const uint16_t typed = b.GetInsertionStyle(pos, false).fSize;
                const bool empty = b.HasEmptyRun(pos);
                b.AdjustRuns(pos, n, true);
                len += n;
                // Typed units take the insertion style, from an empty run or from the text before.
                for (uint32_t u = pos; u < pos + n; ++u)
                    ASSERT_EQ(b.Get(u).fSize, typed)
                        << "typed at " << pos << (empty ? " over an empty run" : "");
                b.RemoveEmptyRun(pos + n);
            } else if (len > 0) {
                uint32_t pos = rnd(0, len - 1), n = rnd(1, len - pos);
                b.Apply(Sized(uint16_t(8 + 2 * rnd(0, 3))), pos, n, nullptr, kApply_Whole, false);
                b.TruncateRuns(len, true);
            }
            ExpectSound(b, len);
            if (HasFailure()) return;
        }
    }
}
