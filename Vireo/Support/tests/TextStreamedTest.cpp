// Texts that stand over a UTF-16 stream: iterating values, searching and writing the stored
// record read the stream window by window, and a stream that fails is reported, never written
// as text.
#include "Vireo/Support/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Vireo/Support/Locale.h"
#include "Vireo/Support/SwapStream.h"
#include "Vireo/Support/TextIterator.h"
#include "Vireo/Support/TextServices.h"

using namespace Vireo;

namespace {

// A seekable UTF-16 source over a string; reads at or past failAt get nothing.
class Source : public std::basic_streambuf<char16_t>
{
public:
    explicit Source(std::u16string text) : fText(std::move(text)) { Place(0); }
    size_t failAt = std::u16string::npos;

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        const off_type base = dir == std::ios_base::beg   ? 0
                              : dir == std::ios_base::cur ? off_type(gptr() - eback())
                                                          : off_type(fText.size());
        return seekpos(pos_type(base + off), which);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override
    {
        const off_type p = off_type(pos);
        if (p < 0 || p > off_type(fText.size())) return pos_type(off_type(-1));
        Place(size_t(p));
        return pos;
    }
    std::streamsize xsgetn(char16_t* out, std::streamsize n) override
    {
        const size_t at = size_t(gptr() - eback());
        const size_t limit = std::min(fText.size(), failAt);
        const size_t take = at >= limit ? 0 : std::min<size_t>(size_t(n), limit - at);
        if (take > 0) std::memcpy(out, fText.data() + at, take * sizeof(char16_t));
        Place(at + take);
        return std::streamsize(take);
    }
    int_type underflow() override { return traits_type::eof(); }

private:
    void Place(size_t pos) { setg(fText.data(), fText.data() + pos, fText.data() + pos); }
    std::u16string fText;
};

struct Holder
{
    explicit Holder(std::u16string text) : source(std::move(text)) {}
    Source source;
};

class Stream : private Holder, public IUnicodeStreamShim
{
public:
    explicit Stream(std::u16string text) : Holder(std::move(text)), IUnicodeStreamShim(&source) {}
    Source& Src() { return source; }
};

// Lines of varied lengths, some empty, so that values cross the 65,536-unit windows.
std::u16string LongText(std::vector<std::u16string>& values)
{
    std::u16string s;
    for (int i = 0; s.size() < 200000; ++i) {
        const size_t n = (i % 7 == 3) ? 0 : size_t(100 + (i * 7919) % 30000);
        std::u16string line(n, char16_t(u'a' + i % 26));
        for (size_t k = 50; k < n; k += 97)
            line[k] = u' ';
        values.push_back(line);
        s += line;
        s += u'\r';
    }
    s += u"tail";
    values.push_back(u"tail");
    return s;
}

TEST(TextStreamedTest, ValuesOfAWindowedText)
{
    std::vector<std::u16string> values;
    const std::u16string s = LongText(values);
    Text t;
    ASSERT_FALSE(t.Reset(new Stream(s)));
    ASSERT_EQ(t.GetLength(), s.size());
    TextIterator it(t, Locale(Locale::kType_English));
    std::vector<std::u16string> got;
    while (it.GetNextValue()) {
        TextBuffer v;
        it.GetValue(v);
        unistring u;
        v.Get(u, 0, v.GetLength());
        got.push_back(u);
    }
    EXPECT_TRUE(got == values);
    std::vector<std::u16string> back;
    it.GetEnd();
    while (it.GetPrevValue())
        back.insert(back.begin(), s.substr(it.fValueStart, it.fValueEnd - it.fValueStart));
    EXPECT_TRUE(back == values);
    // Walking and reading never loaded the whole text.
    EXPECT_FALSE(t.GetBuffer().IsFullyLoaded());

    unsigned start = 0, end = 0;
    ASSERT_TRUE(it.FindWordFromEnd(0, start, end));
    EXPECT_EQ(s.substr(start, end - start), u"tail");
    EXPECT_EQ(TextServices::FindPrevLinebreak(t.GetBuffer(), unsigned(s.size())), unsigned(s.rfind(u'\r')));
    EXPECT_EQ(TextServices::FindLiteral(t.GetBuffer(), u"tail", 0, 4), unsigned(s.size() - 4));
}

TEST(TextStreamedTest, StoredRecordOfAWindowedText)
{
    std::vector<std::u16string> values;
    const std::u16string s = LongText(values);
    Text t;
    ASSERT_FALSE(t.Reset(new Stream(s)));
    StringSwapStream out;
    ASSERT_TRUE(t.PutTo(out));
    Text back;
    ASSERT_FALSE(back.GetFrom(out));
    unistring u;
    back.GetBuffer().Get(u, 0, back.GetLength());
    EXPECT_TRUE(u == s);

    // A stream that fails part way: nothing that looks like the text is written.
    auto* failing = new Stream(s);
    failing->Src().failAt = 100000;
    Text broken;
    ASSERT_FALSE(broken.Reset(failing));
    std::ostringstream bytes;
    SwapOStream sink(&bytes);
    EXPECT_FALSE(broken.PutTo(sink));
    EXPECT_FALSE(sink.StreamGood());
}

} // namespace
