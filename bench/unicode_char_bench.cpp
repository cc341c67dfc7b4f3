// Per-character services beside ICU on the same ~64 KB of mixed Latin, CJK and Hangul text, in one
// run: general category (u_charType), lower-case mapping (u_tolower) and grapheme counting (ICU's
// character break iterator). A summary line per pair gives the time ratio.
#include "Vireo/Support/UnicodeChar.h"

#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

const std::u16string& SampleText()
{
    static const std::u16string text = [] {
        const char16_t* pieces[] = {
            u"Invoice 2024-0815 for Ms. Smith, 42 Baker Street; total: 1,234.50 USD. ",
            u"R\u00E9sume\u0301 du cafe\u0301: cr\u00E8me br\u00FBl\u00E9e, na\u00EFve fa\u00E7ade. ",
            u"\u6771\u4EAC\u90FD\u6E2F\u533A\u306E\u4F1A\u8B70\u5BA4\u3067\u3001\u30C7\u30FC\u30BF\u30D9\u30FC\u30B9",
            u"\uD55C\uAD6D\uC5B4 \u1100\u1161\u11A8 \uC22B\uC790 12345.\r\n",
            u"\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E ",
        };
        std::u16string s;
        while (s.size() * 2 < 64 * 1024)
            for (const char16_t* p : pieces) s.append(p);
        return s;
    }();
    return text;
}

void BM_Category_Ours(benchmark::State& state)
{
    const std::u16string& text = SampleText();
    for (auto _ : state) {
        unsigned sum = 0;
        for (char16_t c : text) sum += Vireo::Unicode::GetCategory(c);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_Category_ICU(benchmark::State& state)
{
    const std::u16string& text = SampleText();
    for (auto _ : state) {
        unsigned sum = 0;
        for (char16_t c : text) sum += static_cast<unsigned>(u_charType(c));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_Lower_Ours(benchmark::State& state)
{
    const std::u16string& text = SampleText();
    for (auto _ : state) {
        unsigned sum = 0;
        for (char16_t c : text) sum += Vireo::Unicode::FoldCase(c, Vireo::Unicode::kCaseLower, 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_Lower_ICU(benchmark::State& state)
{
    const std::u16string& text = SampleText();
    for (auto _ : state) {
        unsigned sum = 0;
        for (char16_t c : text) sum += static_cast<unsigned>(u_tolower(c));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_Graphemes_Ours(benchmark::State& state)
{
    const std::u16string& text = SampleText();
    const char16_t* begin = text.data();
    const char16_t* end = text.data() + text.size();
    for (auto _ : state) benchmark::DoNotOptimize(Vireo::Unicode::CountGraphemes(begin, end));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_Graphemes_ICU(benchmark::State& state)
{
    const std::u16string& text = SampleText();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    const icu::UnicodeString u(text.data(), static_cast<int32_t>(text.size()));
    for (auto _ : state) {
        it->setText(u);
        size_t count = 0;
        for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK(BM_Category_Ours);
BENCHMARK(BM_Category_ICU);
BENCHMARK(BM_Lower_Ours);
BENCHMARK(BM_Lower_ICU);
BENCHMARK(BM_Graphemes_Ours);
BENCHMARK(BM_Graphemes_ICU);

// Prints as usual and keeps each benchmark's time per iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto summary = [&](const char* label, const char* ours, const char* icu) {
        const auto o = reporter.times.find(ours);
        const auto i = reporter.times.find(icu);
        if (o == reporter.times.end() || i == reporter.times.end() || i->second <= 0) return;
        std::printf("%s (%zu units): ours %.1f us, ICU %.1f us, ours/ICU time ratio %.2f\n", label,
                    SampleText().size(), o->second / 1000.0, i->second / 1000.0, o->second / i->second);
    };
    summary("general category", "BM_Category_Ours", "BM_Category_ICU");
    summary("lower case", "BM_Lower_Ours", "BM_Lower_ICU");
    summary("grapheme count", "BM_Graphemes_Ours", "BM_Graphemes_ICU");
    return 0;
}
