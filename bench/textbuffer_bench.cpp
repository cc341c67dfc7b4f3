// Text buffers and bit lists beside the standard containers they stand in for: typing at a
// moving cursor into a gap buffer against std::u16string::insert, copying a text and writing
// once to the copy, and adding and testing sparse record ids in a BitList against std::set.
#include "Vireo/Support/BitList.h"
#include "Vireo/Support/TextBuffer.h"

#include "bench/BenchRatios.h"

#include <benchmark/benchmark.h>

#include <random>
#include <set>
#include <string>

namespace {

constexpr unsigned kTextLength = 200000;

std::u16string MakeText()
{
    std::u16string text(kTextLength, u'a');
    for (unsigned i = 0; i < kTextLength; ++i)
        text[i] = static_cast<char16_t>(u'a' + i % 26);
    return text;
}

// Typing: runs of single-unit inserts at a cursor that jumps now and then.
void BM_TextBufferTyping(benchmark::State& state)
{
    const std::u16string text = MakeText();
    for (auto _ : state) {
        Vireo::TextBuffer buffer;
        buffer.Set(text.data(), kTextLength);
        unsigned cursor = 1000;
        for (unsigned i = 0; i < 20000; ++i) {
            if (i % 500 == 0) cursor = (cursor * 7919u) % buffer.GetLength();
            const char16_t unit = u'x';
            buffer.Insert(&unit, cursor++, 1);
        }
        benchmark::DoNotOptimize(buffer.GetLength());
    }
}
BENCHMARK(BM_TextBufferTyping);

void BM_PeerU16StringTyping(benchmark::State& state)
{
    const std::u16string text = MakeText();
    for (auto _ : state) {
        std::u16string buffer = text;
        size_t cursor = 1000;
        for (unsigned i = 0; i < 20000; ++i) {
            if (i % 500 == 0) cursor = (cursor * 7919u) % buffer.size();
            buffer.insert(cursor++, 1, u'x');
        }
        benchmark::DoNotOptimize(buffer.size());
    }
}
BENCHMARK(BM_PeerU16StringTyping);

// Copies that are mostly only read: sharing costs one reference until the first write.
void BM_TextBufferCopyThenRead(benchmark::State& state)
{
    const std::u16string text = MakeText();
    Vireo::TextBuffer source;
    source.Set(text.data(), kTextLength);
    for (auto _ : state) {
        Vireo::TextBuffer copy(source);
        benchmark::DoNotOptimize(copy.GetUnit(kTextLength / 2));
    }
}
BENCHMARK(BM_TextBufferCopyThenRead);

void BM_PeerU16StringCopyThenRead(benchmark::State& state)
{
    const std::u16string text = MakeText();
    for (auto _ : state) {
        std::u16string copy(text);
        benchmark::DoNotOptimize(copy[kTextLength / 2]);
    }
}
BENCHMARK(BM_PeerU16StringCopyThenRead);

void BM_BitListAddAndTest(benchmark::State& state)
{
    for (auto _ : state) {
        std::mt19937 rng(7);
        Vireo::BitList list;
        for (int i = 0; i < 100000; ++i)
            list.Add(rng() % 2000000);
        unsigned hits = 0;
        for (int i = 0; i < 100000; ++i)
            hits += list.IsSet(rng() % 2000000);
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_BitListAddAndTest);

void BM_PeerStdSetAddAndTest(benchmark::State& state)
{
    for (auto _ : state) {
        std::mt19937 rng(7);
        std::set<unsigned> set;
        for (int i = 0; i < 100000; ++i)
            set.insert(rng() % 2000000);
        unsigned hits = 0;
        for (int i = 0; i < 100000; ++i)
            hits += set.count(rng() % 2000000);
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_PeerStdSetAddAndTest);

} // namespace

int main(int argc, char** argv)
{
    VireoBench::RatioReporter reporter;
    VireoBench::RunWith(reporter, &argc, argv);
    reporter.PrintRatio("Typing into a text buffer vs u16string", "BM_TextBufferTyping", "BM_PeerU16StringTyping");
    reporter.PrintRatio("Copy then read vs u16string", "BM_TextBufferCopyThenRead", "BM_PeerU16StringCopyThenRead");
    reporter.PrintRatio("Bit list add and test vs std::set", "BM_BitListAddAndTest", "BM_PeerStdSetAddAndTest");
    benchmark::Shutdown();
    return 0;
}
