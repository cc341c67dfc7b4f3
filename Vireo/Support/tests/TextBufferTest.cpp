#include "Vireo/Support/TextBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Vireo/Support/SwapStream.h"
#include "Vireo/Support/Unicode.h"

using namespace Vireo;

namespace {

// A UTF-16 source over a string that records its reads and can be made to fail: reads cannot
// pass failAt, and once failAfterReads reads were served every further read gets nothing.
class UnitSource : public std::basic_streambuf<char16_t>
{
public:
    explicit UnitSource(std::u16string text) : fText(std::move(text)) { Place(0); }

    uint32_t failAt = 0xFFFFFFFFu;
    int failAfterReads = -1;
    std::vector<std::pair<uint32_t, uint32_t>> reads; // position, count asked for

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        off_type base = dir == std::ios_base::beg   ? 0
                        : dir == std::ios_base::cur ? static_cast<off_type>(gptr() - eback())
                                                    : static_cast<off_type>(fText.size());
        return seekpos(pos_type(base + off), which);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override
    {
        const off_type p = static_cast<off_type>(pos);
        if (p < 0 || p > static_cast<off_type>(fText.size())) return pos_type(off_type(-1));
        Place(static_cast<size_t>(p));
        return pos;
    }
    std::streamsize xsgetn(char16_t* out, std::streamsize n) override
    {
        const auto at = static_cast<uint32_t>(gptr() - eback());
        reads.emplace_back(at, static_cast<uint32_t>(n));
        if (failAfterReads >= 0 && static_cast<int>(reads.size()) > failAfterReads) return 0;
        const std::streamsize limit = std::min<std::streamsize>(fText.size(), failAt);
        const std::streamsize take = std::max<std::streamsize>(0, std::min<std::streamsize>(n, limit - at));
        if (take > 0) std::memcpy(out, fText.data() + at, static_cast<size_t>(take) * sizeof(char16_t));
        Place(at + static_cast<size_t>(take));
        return take;
    }
    int_type underflow() override { return traits_type::eof(); }

private:
    void Place(size_t pos)
    {
        char16_t* d = fText.data();
        setg(d, d + pos, d + pos);
    }
    std::u16string fText;
};

struct SourceHolder
{
    explicit SourceHolder(std::u16string text) : source(std::move(text)) {}
    UnitSource source;
};

class TestStream : private SourceHolder, public IUnicodeStreamShim
{
public:
    explicit TestStream(std::u16string text) : SourceHolder(std::move(text)), IUnicodeStreamShim(&source) {}
    UnitSource& Source() { return source; }
};

std::u16string Pattern(size_t n, uint32_t seed = 1)
{
    std::u16string s(n, u'\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char16_t>(u'A' + (i * 7 + seed + i / 26) % 26);
    return s;
}

std::u16string Contents(const TextBuffer& b)
{
    unistring out;
    b.Get(out, 0, b.GetLength());
    return std::u16string(out);
}

// Exposes the window step to pin its placement rules.
struct WindowProbe : TextBuffer
{
    using TextBuffer::MoveWindowTo;
};

RefCountedObjPtr<IUnicodeStreamShim> MakeStream(const std::u16string& text, TestStream** raw = nullptr)
{
    auto* stream = new TestStream(text);
    if (raw != nullptr) *raw = stream;
    return RefCountedObjPtr<IUnicodeStreamShim>(stream);
}

} // namespace

TEST(TextBufferTest, EmptyBufferReads)
{
    TextBuffer b;
    const char16_t* p = b.GetPointer(0, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    unsigned n = 5;
    EXPECT_EQ(b.TryGetPointer(0, n), nullptr);
    EXPECT_EQ(n, 0u);
    unistring out(u"x");
    b.Get(out, 0, 3);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(b.IsOneUnitPerGrapheme());
    EXPECT_EQ(b.GetCapacity(), 0u);
    EXPECT_EQ(b.GetStorage(), nullptr);
    EXPECT_TRUE(b.begin() == b.end());
}

TEST(TextBufferTest, ErrorCodesAtTheEdges)
{
    struct Case
    {
        const char* name;
        int (*op)(TextBuffer&);
        int code;
        const char16_t* after;
    };
    static const Case cases[] = {
        {"insert at length appends", [](TextBuffer& b) { return (int)b.Insert(u"xy", 5, 2).GetCode(); }, 0,
         u"helloxy"},
        {"insert past length", [](TextBuffer& b) { return (int)b.Insert(u"xy", 6, 2).GetCode(); }, 14,
         u"hello"},
        {"insert nothing past length", [](TextBuffer& b) { return (int)b.Insert(u"", 9, 0).GetCode(); }, 0,
         u"hello"},
        {"delete no position", [](TextBuffer& b) { return (int)b.Delete(0xFFFFFFFFu, 3).GetCode(); }, 0,
         u"hello"},
        {"delete past length", [](TextBuffer& b) { return (int)b.Delete(6, 1).GetCode(); }, 14, u"hello"},
        {"delete at length", [](TextBuffer& b) { return (int)b.Delete(5, 1).GetCode(); }, 0, u"hello"},
        {"delete count past end", [](TextBuffer& b) { return (int)b.Delete(2, 100).GetCode(); }, 0, u"he"},
        {"replace at length nothing", [](TextBuffer& b) { return (int)b.Replace(u"z", 5, 0).GetCode(); }, 0,
         u"hello"},
        {"replace at length one", [](TextBuffer& b) { return (int)b.Replace(u"z", 5, 1).GetCode(); }, 14,
         u"hello"},
        {"replace clipped", [](TextBuffer& b) { return (int)b.Replace(u"WXYZ", 3, 4).GetCode(); }, 0,
         u"helWX"},
        {"replace all", [](TextBuffer& b) { return (int)b.ReplaceAll(u'l', u'L').GetCode(); }, 0, u"heLLo"},
        {"ranged set past end",
         [](TextBuffer& b) {
             TextBuffer o;
             o.Set(u"abc", 3);
             return (int)b.Set(o, 3, 1).GetCode();
         },
         14, u""},
        {"ranged set at end nothing",
         [](TextBuffer& b) {
             TextBuffer o;
             o.Set(u"abc", 3);
             return (int)b.Set(o, 3, 0).GetCode();
         },
         0, u""},
        {"ranged set to the end",
         [](TextBuffer& b) {
             TextBuffer o;
             o.Set(u"abcdef", 6);
             return (int)b.Set(o, 2, 0xFFFFFFFFu).GetCode();
         },
         0, u"cdef"},
        {"append clipped",
         [](TextBuffer& b) {
             TextBuffer o;
             o.Set(u"abc", 3);
             return (int)b.Append(o, 1, 99).GetCode();
         },
         0, u"hellobc"},
        {"append from past end",
         [](TextBuffer& b) {
             TextBuffer o;
             o.Set(u"abc", 3);
             return (int)b.Append(o, 7, 2).GetCode();
         },
         0, u"hello"},
        {"insert buffer",
         [](TextBuffer& b) {
             TextBuffer o;
             o.Set(u"--", 2);
             return (int)b.Insert(o, 2).GetCode();
         },
         0, u"he--llo"},
        {"insert itself", [](TextBuffer& b) { return (int)b.Insert(b, 1).GetCode(); }, 0, u"hhelloello"},
        {"append itself", [](TextBuffer& b) { return (int)b.Append(b, 3, 2).GetCode(); }, 0, u"hellolo"},
    };
    for (const Case& c : cases) {
        TextBuffer b;
        ASSERT_EQ(b.Set(u"hello", 5).GetCode(), 0);
        EXPECT_EQ(c.op(b), c.code) << c.name;
        EXPECT_EQ(Contents(b), std::u16string(c.after)) << c.name;
    }
}

TEST(TextBufferTest, OneUnitPerGraphemeFlag)
{
    struct Case
    {
        const char16_t* units;
        unsigned n;
        bool expected;
    };
    static const Case inserts[] = {
        {u"a", 1, true}, {u"ab", 2, false}, {u"\n", 1, false}, {u"\u01A9", 1, true}, {u"\u01AA", 1, false},
    };
    for (const Case& c : inserts) {
        TextBuffer b;
        ASSERT_EQ(b.Insert(c.units, 0, c.n).GetCode(), 0);
        EXPECT_EQ(b.IsOneUnitPerGrapheme(), c.expected) << int(c.units[0]) << " n=" << c.n;
    }
    // Once cleared it stays cleared; Set with units always clears it.
    TextBuffer b;
    b.Insert(u"ab", 0, 2);
    b.Insert(u"c", 0, 1);
    EXPECT_FALSE(b.IsOneUnitPerGrapheme());
    b.Reset(0u);
    EXPECT_TRUE(b.IsOneUnitPerGrapheme());
    b.Set(u"a", 1);
    EXPECT_FALSE(b.IsOneUnitPerGrapheme());

    // Append keeps the and of both flags; Replace and ReplaceAll keep it only for small units.
    TextBuffer x, y;
    x.Insert(u"a", 0, 1);
    y.Insert(u"b", 0, 1);
    ASSERT_EQ(x.Append(y, 0, 1).GetCode(), 0);
    EXPECT_TRUE(x.IsOneUnitPerGrapheme());
    EXPECT_EQ(x.ReplaceAll(u'a', u'c').GetCode(), 0);
    EXPECT_TRUE(x.IsOneUnitPerGrapheme());
    EXPECT_EQ(x.Replace(u"\n", 0, 1).GetCode(), 0);
    EXPECT_FALSE(x.IsOneUnitPerGrapheme());
    EXPECT_EQ(Contents(x), u"\nb");
}

TEST(TextBufferTest, GrowthAndRelease)
{
    TextBuffer b;
    ASSERT_EQ(b.Insert(u"a", 0, 1).GetCode(), 0);
    EXPECT_EQ(b.GetCapacity(), 1u + 4096u);
    ASSERT_EQ(b.Reset(100u).GetCode(), 0);
    EXPECT_EQ(b.GetCapacity(), 4097u); // a large enough block is emptied in place
    ASSERT_EQ(b.Reset(0u).GetCode(), 0);
    EXPECT_EQ(b.GetCapacity(), 0u); // an emptied block above 256 units is given back
    ASSERT_EQ(b.Reset(10u).GetCode(), 0);
    EXPECT_EQ(b.GetCapacity(), 256u);
    std::u16string big = Pattern(70000);
    ASSERT_EQ(b.Insert(big.data(), 0, 70000).GetCode(), 0);
    EXPECT_EQ(b.GetCapacity(), 70000u + 65536u);
    EXPECT_EQ(Contents(b), big);
}

TEST(TextBufferTest, AllocationFailure)
{
    TextBuffer b;
    b.Set(u"keep", 4);
    EXPECT_EQ(b.Reset(0xFFFFFFFFu).GetCode(), 2);
    EXPECT_EQ(b.GetLength(), 0u);
    EXPECT_EQ(b.GetCapacity(), 0u);
    EXPECT_EQ(TextBuffer::BufferType::Construct(TextBuffer::kMaxCapacity + 1, false), nullptr);
    b.SetThrowsOnAllocationFailure(true);
    EXPECT_THROW(b.Reset(0xFFFFFFFFu), std::bad_alloc);
}

TEST(TextBufferTest, UnitsFromItsOwnStorage)
{
    TextBuffer b;
    std::u16string model = Pattern(300);
    b.Set(model.data(), 300);
    // The source lies inside the block that the insert regrows.
    ASSERT_EQ(b.Insert(b.GetPointer(0, 300), 300, 300).GetCode(), 0);
    model += model;
    EXPECT_EQ(Contents(b), model);
    ASSERT_EQ(b.Set(b.GetPointer(10, 5), 5).GetCode(), 0);
    EXPECT_EQ(Contents(b), model.substr(10, 5));
}

TEST(TextBufferTest, CopiesDoNotSeeEachOthersWrites)
{
    TextBuffer a;
    a.Set(u"shared text", 11);
    TextBuffer b(a);
    EXPECT_EQ(a.GetStorage(), b.GetStorage());
    ASSERT_EQ(b.Replace(u"S", 0, 1).GetCode(), 0);
    EXPECT_NE(a.GetStorage(), b.GetStorage());
    EXPECT_EQ(Contents(a), u"shared text");
    EXPECT_EQ(Contents(b), u"Shared text");

    // Reads that move the gap unshare too, and leave the other copy alone.
    TextBuffer c(a);
    a.Delete(3, 2); // gap now in the middle of a's private block
    TextBuffer d(a);
    ASSERT_NE(d.GetPointer(0, 9), nullptr); // straddles the gap: moves it in d only
    EXPECT_EQ(Contents(a), u"shad text");
    EXPECT_EQ(Contents(d), u"shad text");
    EXPECT_EQ(Contents(c), u"shared text");
    EXPECT_EQ(c.ReplaceAll(u't', u'T').GetCode(), 0);
    EXPECT_EQ(Contents(a), u"shad text");
}

// Edits at random places against a std::u16string, with copies taken between edits that must
// keep their own content whatever happens to the original afterwards.
TEST(TextBufferTest, RandomEditsMatchModel)
{
    std::mt19937 rng(20261217);
    auto rnd = [&](uint32_t n) { return n == 0 ? 0u : static_cast<uint32_t>(rng() % n); };
    auto randomText = [&](uint32_t n) {
        std::u16string s(n, u'\0');
        for (auto& c : s) {
            const uint32_t k = rnd(10);
            c = k == 0   ? u'\n'
                : k == 1 ? static_cast<char16_t>(0x4E00 + rnd(500))
                         : static_cast<char16_t>(u'a' + rnd(26));
        }
        return s;
    };
    struct Snapshot
    {
        TextBuffer buffer;
        std::u16string model;
    };
    for (int round = 0; round < 9; ++round) {
        TextBuffer b;
        std::u16string model;
        std::vector<TestStream*> streams;
        if (round % 3 == 1) {
            model = randomText(1000 + rnd(140000));
            TestStream* raw = nullptr;
            auto s = MakeStream(model, &raw);
            ASSERT_EQ(b.Reset(s).GetCode(), 0);
        }
        std::vector<Snapshot> snapshots;
        for (int step = 0; step < 300; ++step) {
            const uint32_t len = static_cast<uint32_t>(model.size());
            const uint32_t op = rnd(8);
            if (op == 0 || op == 1) {
                uint32_t pos = rnd(len + 2);
                std::u16string t = randomText(1 + rnd(op == 0 ? 5 : 3000));
                int code = b.Insert(t.data(), pos, static_cast<unsigned>(t.size())).GetCode();
                if (pos > len) {
                    ASSERT_EQ(code, 14);
                } else {
                    ASSERT_EQ(code, 0);
                    model.insert(pos, t);
                }
            } else if (op == 2 || op == 3) {
                uint32_t pos = rnd(len + 2);
                uint32_t n = rnd(op == 2 ? 8 : 5000);
                int code = b.Delete(pos, n).GetCode();
                if (pos > len) {
                    ASSERT_EQ(code, 14);
                } else {
                    ASSERT_EQ(code, 0);
                    model.erase(pos, n);
                }
            } else if (op == 4) {
                uint32_t pos = rnd(len + 1);
                std::u16string t = randomText(1 + rnd(50));
                int code = b.Replace(t.data(), pos, static_cast<unsigned>(t.size())).GetCode();
                if (pos >= len) {
                    ASSERT_EQ(code, 14);
                } else {
                    ASSERT_EQ(code, 0);
                    model.replace(pos, std::min<size_t>(t.size(), len - pos), t.substr(0, len - pos));
                }
            } else if (op == 5) {
                char16_t from = static_cast<char16_t>(u'a' + rnd(26)),
                         to = static_cast<char16_t>(u'A' + rnd(26));
                ASSERT_EQ(b.ReplaceAll(from, to).GetCode(), 0);
                for (auto& c : model)
                    if (c == from) c = to;
            } else if (op == 6 && !snapshots.empty()) {
                const Snapshot& s = snapshots[rnd(static_cast<uint32_t>(snapshots.size()))];
                uint32_t start = rnd(static_cast<uint32_t>(s.model.size()) + 1), n = rnd(400);
                ASSERT_EQ(b.Append(s.buffer, start, n).GetCode(), 0);
                if (start < s.model.size()) model += s.model.substr(start, n);
            } else {
                // Reads at random places, some straddling the gap, some in stretches.
                if (len != 0) {
                    uint32_t pos = rnd(len), n = 1 + rnd(std::min<uint32_t>(len - pos, 70000));
                    const char16_t* p = b.GetPointer(pos, n);
                    ASSERT_NE(p, nullptr);
                    ASSERT_EQ(std::u16string(p, n), model.substr(pos, n))
                        << "round " << round << " step " << step;
                    unsigned m = n;
                    const char16_t* q = b.TryGetPointer(pos, m);
                    ASSERT_NE(q, nullptr);
                    ASSERT_GE(m, 1u);
                    ASSERT_LE(m, n);
                    ASSERT_EQ(std::u16string(q, m), model.substr(pos, m));
                }
            }
            ASSERT_EQ(b.GetLength(), model.size());
            if (rnd(10) == 0) snapshots.push_back({TextBuffer(b), model});
            if (step % 50 == 49) {
                ASSERT_EQ(Contents(b), model) << "round " << round << " step " << step;
                for (const Snapshot& s : snapshots)
                    ASSERT_EQ(Contents(s.buffer), s.model);
            }
        }
        ASSERT_EQ(Contents(b), model);
        for (const Snapshot& s : snapshots)
            ASSERT_EQ(Contents(s.buffer), s.model);
    }
}

TEST(TextBufferTest, StreamedTextReadsWindows)
{
    const std::u16string text = Pattern(100000);
    TestStream* raw = nullptr;
    auto s = MakeStream(text, &raw);
    TextBuffer b;
    ASSERT_EQ(b.Reset(s).GetCode(), 0);
    EXPECT_EQ(b.GetLength(), 100000u);
    EXPECT_FALSE(b.IsFullyLoaded());
    EXPECT_EQ(b.GetCapacity(), 65536u);
    EXPECT_TRUE(raw->Source().reads.empty());

    EXPECT_EQ(b.GetUnit(99999), text[99999]);
    EXPECT_EQ(b.GetWindowStart(), 100000u - 65536u);
    EXPECT_EQ(b.GetHeldCount(), 65536u);
    ASSERT_EQ(raw->Source().reads.size(), 1u);
    EXPECT_EQ(raw->Source().reads[0], std::make_pair(100000u - 65536u, 65536u));

    // Moving back reads only the units the old window lacks.
    const char16_t* p = b.GetPointer(0, 10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::u16string(p, 10), text.substr(0, 10));
    EXPECT_EQ(b.GetWindowStart(), 0u);
    ASSERT_EQ(raw->Source().reads.size(), 2u);
    EXPECT_EQ(raw->Source().reads[1], std::make_pair(0u, 100000u - 65536u));
    EXPECT_EQ(std::u16string(b.GetPointer(0, 65536), 65536), text.substr(0, 65536));

    // Deleting one unit loads the rest and lets the stream go.
    ASSERT_EQ(b.Delete(50000, 1).GetCode(), 0);
    EXPECT_TRUE(b.IsFullyLoaded());
    EXPECT_EQ(s.Get()->GetReferenceCount(), 1);
    std::u16string model = text;
    model.erase(50000, 1);
    EXPECT_EQ(Contents(b), model);

    // A range longer than a window enlarges it.
    TextBuffer c;
    c.Reset(s);
    const char16_t* all = c.GetPointer(10, 99990);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(std::u16string(all, 99990), text.substr(10));
}

TEST(TextBufferTest, WindowPlacement)
{
    const std::u16string text = Pattern(100000);
    struct Case
    {
        uint32_t pos, n;
        bool forward;
        uint32_t start;
    };
    static const Case cases[] = {
        {10, 1, true, 10},
        {90000, 1, true, 100000 - 65536},
        {90000, 10, false, 90010 - 65536},
        {100, 10, false, 0},
    };
    for (const Case& c : cases) {
        WindowProbe b;
        auto s = MakeStream(text);
        ASSERT_EQ(b.Reset(s).GetCode(), 0);
        ASSERT_EQ(b.MoveWindowTo(c.pos, c.n, c.forward).GetCode(), 0);
        EXPECT_EQ(b.GetWindowStart(), c.start) << c.pos;
        EXPECT_EQ(b.GetHeldCount(), 65536u);
        unsigned n = 5;
        const char16_t* p = b.TryGetPointer(c.pos, n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::u16string(p, n), text.substr(c.pos, n));
    }
}

TEST(TextBufferTest, CopiesOfStreamedText)
{
    // Short enough: the source is loaded whole and both share the loaded block.
    {
        auto s = MakeStream(Pattern(100000));
        TextBuffer a;
        a.Reset(s);
        TextBuffer b(a);
        EXPECT_TRUE(a.IsFullyLoaded());
        EXPECT_TRUE(b.IsFullyLoaded());
        EXPECT_EQ(a.GetStorage(), b.GetStorage());
    }
    // Longer: both stay windowed over the one stream, each moving its own window.
    {
        const std::u16string text = Pattern(300000, 3);
        auto s = MakeStream(text);
        TextBuffer a;
        a.Reset(s);
        TextBuffer b(a);
        EXPECT_FALSE(b.IsFullyLoaded());
        EXPECT_EQ(b.GetUnit(299999), text[299999]);
        EXPECT_EQ(a.GetUnit(5), text[5]);
        EXPECT_EQ(b.GetWindowStart(), 300000u - 65536u);
        EXPECT_EQ(a.GetWindowStart(), 5u);
        ASSERT_EQ(a.Insert(u"!", 0, 1).GetCode(), 0);
        EXPECT_EQ(Contents(a), u"!" + text);
        EXPECT_EQ(Contents(b), text);
    }
}

TEST(TextBufferTest, FailingStreamGivesNoGarbage)
{
    const std::u16string text = Pattern(200000);
    TestStream* raw = nullptr;
    auto s = MakeStream(text, &raw);
    TextBuffer b;
    ASSERT_EQ(b.Reset(s).GetCode(), 0);
    raw->Source().failAt = 150000;

    EXPECT_EQ(b.GetUnit(10), text[10]); // the first window reads fine
    EXPECT_EQ(b.GetPointer(190000, 4), nullptr);
    EXPECT_EQ(b.GetReadError().GetCode(), 20000);
    EXPECT_EQ(b.GetHeldCount(), 0u);
    unsigned n = 8;
    EXPECT_EQ(b.TryGetPointer(190000, n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(b.GetUnit(190000), 0);
    char16_t out[4] = {1, 1, 1, 1};
    b.Get(out, 199998, 4);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 1); // only the units of the text are touched

    EXPECT_EQ(b.LoadFromStream().GetCode(), 20000);
    EXPECT_EQ(b.Insert(u"x", 5, 1).GetCode(), 20000);
    EXPECT_EQ(b.Delete(5, 1).GetCode(), 20000);
    EXPECT_EQ(b.Replace(u"x", 5, 1).GetCode(), 20000);
    EXPECT_EQ(b.ReplaceAll(u'A', u'B').GetCode(), 20000);
    TextBuffer copy;
    EXPECT_EQ(copy.Set(b, 149990, 20).GetCode(), 20000);
    EXPECT_EQ(copy.GetLength(), 0u);
    EXPECT_EQ(b.GetLength(), 200000u);
    EXPECT_FALSE(b.IsFullyLoaded());

    // The text itself is not lost: once the stream recovers the window is fetched again.
    raw->Source().failAt = 0xFFFFFFFFu;
    EXPECT_EQ(b.GetUnit(190000), text[190000]);
    EXPECT_EQ(b.GetReadError().GetCode(), 0);
    ASSERT_EQ(b.Insert(u"x", 5, 1).GetCode(), 0);
    EXPECT_EQ(Contents(b), text.substr(0, 5) + u"x" + text.substr(5));

    // A stream that dies between reads of one operation fails it as a whole.
    TextBuffer c;
    TestStream* raw2 = nullptr;
    auto s2 = MakeStream(text, &raw2);
    c.Reset(s2);
    c.GetUnit(199999);
    raw2->Source().failAfterReads = static_cast<int>(raw2->Source().reads.size()) + 1;
    EXPECT_EQ(c.Delete(1000, 10).GetCode(), 20000);
    EXPECT_EQ(c.GetLength(), 200000u);
}

TEST(TextBufferTest, MissingOrEmptyStream)
{
    TextBuffer b;
    RefCountedObjPtr<IUnicodeStreamShim> none;
    EXPECT_EQ(b.Reset(none).GetCode(), 0);
    EXPECT_EQ(b.GetLength(), 0u);
    EXPECT_TRUE(b.IsFullyLoaded());
    auto empty = MakeStream(u"");
    EXPECT_EQ(b.Reset(empty).GetCode(), 0);
    EXPECT_TRUE(b.IsFullyLoaded());
    EXPECT_EQ(empty.Get()->GetReferenceCount(), 1);
}

TEST(TextBufferTest, IteratorsStopAtTheLimit)
{
    TextBuffer b;
    b.Set(u"abc", 3);
    std::u16string seen;
    for (auto it = b.begin(); !(it == b.end()); ++it)
        seen.push_back(*it);
    EXPECT_EQ(seen, u"abc");
    TextBuffer::const_iterator it(&b, 2, 3);
    ++it;
    ++it;
    EXPECT_EQ(it.GetPosition(), 3u);
    EXPECT_EQ(*it, 0);
}

// Copies of one buffer edited and read on several threads at once: every thread sees only its
// own writes, and copies over one shared stream read their windows safely.
TEST(TextBufferTest, CopiesOnSeveralThreads)
{
    const std::u16string text = Pattern(300000, 5);
    auto s = MakeStream(text);
    TextBuffer streamed;
    streamed.Reset(s);
    TextBuffer loaded;
    loaded.Set(text.data(), 20000);

    constexpr int kThreads = 4;
    std::vector<TextBuffer> streamedCopies(kThreads, streamed), loadedCopies(kThreads, loaded);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            TextBuffer& mine = loadedCopies[t];
            std::u16string model = text.substr(0, 20000);
            for (int i = 0; i < 300; ++i) {
                const char16_t unit = static_cast<char16_t>(u'0' + t);
                const uint32_t pos = rng() % (model.size() + 1);
                if (mine.Insert(&unit, pos, 1).GetCode() != 0) ++failures;
                model.insert(pos, 1, unit);
                const uint32_t at = rng() % 300000;
                if (streamedCopies[t].GetUnit(at) != text[at]) ++failures;
            }
            if (Contents(mine) != model) ++failures;
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Contents(loaded), text.substr(0, 20000));
}

// The stored form is the one a unistring has, plus a flags byte 0; reading skips style blocks.
TEST(TextBufferTest, StoredFormMatchesTextForm)
{
    std::mt19937 rng(1105);
    std::vector<std::u16string> texts = {
        u"", u"abc", u"line\nfeed", u"\u65E5\u672C\u8A9E", u"\xD83D\xDE00 emoji", Pattern(70000)};
    std::u16string mixed(5000, u'\0');
    for (auto& c : mixed)
        c = static_cast<char16_t>(rng() % 3 == 0 ? 0x3040 + rng() % 96 : u'a' + rng() % 26);
    texts.push_back(mixed);
    for (const std::u16string& text : texts) {
        StringSwapStream expected;
        expected.Put(unistring(text));
        expected.Put(static_cast<uint8_t>(0));

        // Written from a loaded buffer with its gap inside, and from a windowed one.
        TextBuffer loaded;
        loaded.Set(text.data(), static_cast<unsigned>(text.size()));
        if (text.size() > 2) {
            loaded.Delete(1, 1);
            loaded.Insert(text.data() + 1, 1, 1);
        }
        TextBuffer streamed;
        auto s = MakeStream(text);
        streamed.Reset(s);
        for (const TextBuffer* b : {&loaded, &streamed}) {
            StringSwapStream out;
            b->PutTo(out);
            ASSERT_TRUE(out.good());
            ASSERT_EQ(out.str(), expected.str()) << text.size();
        }

        // Read back, followed by a style block to skip and a marker after it.
        StringSwapStream in;
        in.Put(unistring(text));
        in.Put(static_cast<uint8_t>(1));
        in.Put(static_cast<uint32_t>(3));
        in.PutBytes("xyz", 3);
        in.Put(static_cast<uint32_t>(0xC0FFEEu));
        TextBuffer back;
        back.Set(u"old", 3);
        ASSERT_EQ(back.GetFrom(in).GetCode(), 0);
        EXPECT_TRUE(back.IsFullyLoaded());
        EXPECT_EQ(Contents(back), text);
        uint32_t marker = 0;
        in.Get(marker);
        EXPECT_EQ(marker, 0xC0FFEEu);
    }
}

TEST(TextBufferTest, BadStoredFormsLeaveAnEmptyBuffer)
{
    StringSwapStream good;
    good.Put(unistring(Pattern(3000)));
    const std::string bytes = good.str();
    const std::string bad[] = {
        bytes.substr(0, bytes.size() - 1), // cut short
        bytes.substr(0, 1),                // a count and no bytes
        std::string(),                     // nothing at all
        std::string("\xFF\xFF\xFF\xFF\xFF\xFF", 6),
    };
    for (const std::string& b : bad) {
        StringSwapStream in(b);
        TextBuffer back;
        back.Set(u"old", 3);
        EXPECT_EQ(back.GetFrom(in).GetCode(), 20000) << b.size();
        EXPECT_EQ(back.GetLength(), 0u);
    }

    // A source failing while it is written marks the output bad.
    const std::u16string text = Pattern(100000);
    TestStream* raw = nullptr;
    auto s = MakeStream(text, &raw);
    TextBuffer streamed;
    streamed.Reset(s);
    raw->Source().failAt = 80000;
    StringSwapStream out;
    streamed.PutTo(out);
    EXPECT_FALSE(out.good());
}

// Damaged stored texts: every read either succeeds with the announced number of units or
// fails with 20000 and an empty buffer.
TEST(TextBufferTest, DamagedStoredTextsNeverGiveGarbage)
{
    std::mt19937 rng(57);
    StringSwapStream good;
    good.Put(unistring(u"Quillbase \u65E5\u672C\u8A9E text \xD83D\xDE00 and more text"));
    const std::string original = good.str();
    for (int round = 0; round < 500; ++round) {
        std::string bytes = original;
        const int flips = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < flips; ++i)
            bytes[rng() % bytes.size()] = static_cast<char>(rng());
        if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
        StringSwapStream in(bytes);
        TextBuffer back;
        const int code = back.GetFrom(in).GetCode();
        if (code == 0) {
            StringSwapStream count(bytes);
            uint32_t announced = 0;
            ASSERT_TRUE(count.GetTextCount(announced));
            EXPECT_EQ(back.GetLength(), announced);
        } else {
            EXPECT_EQ(code, 20000);
            EXPECT_EQ(back.GetLength(), 0u);
        }
    }
}
