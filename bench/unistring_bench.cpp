// UTF-8 <-> UTF-16 conversion of unistring beside ICU's u_strFromUTF8 / u_strToUTF8, on the same
// ~64 KB of mixed ASCII, Latin and CJK text, in one run; a summary line gives the ratios.
#include "Vireo/Support/Unicode.h"

#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <map>
#include <string>

using Vireo::unistring;

namespace {

// Text as a database of names and notes might hold it: English, French and German words, Japanese,
// Chinese and Korean sentences, digits and punctuation.
const unistring& SampleText()
{
    static const unistring text = [] {
        const char16_t* pieces[] = {
            u"Invoice 2024-0815 for Ms. Smith, 42 Baker Street; total: 1,234.50 USD. ",
            u"R\u00E9sum\u00E9 du caf\u00E9: cr\u00E8me br\u00FBl\u00E9e, na\u00EFve fa\u00E7ade. ",
            u"Stra\u00DFe, M\u00FCller, \u00C4rger, \u00D6l und \u00DCbermut. ",
            u"\u6771\u4EAC\u90FD\u6E2F\u533A\u306E\u4F1A\u8B70\u5BA4\u3067\u3001\u30C7\u30FC\u30BF\u30D9"
            u"\u30FC\u30B9"
            u"\u3092\u8A2D\u8A08\u3057\u307E\u3057\u305F\u3002",
            u"\u6211\u4EEC\u7684\u6570\u636E\u5E93\u5305\u542B\u4E09\u5343\u6761\u8BB0\u5F55\u3002",
            u"\uD55C\uAD6D\uC5B4 \uD14D\uC2A4\uD2B8\uC640 \uC22B\uC790 12345. ",
            u"Plain ASCII line with nothing special in it at all, just words and spaces.\r",
        };
        unistring s;
        while (s.size() * 2 < 64 * 1024)
            for (const char16_t* p : pieces)
                s.append(p);
        return s;
    }();
    return text;
}

const std::string& SampleUtf8()
{
    static const std::string bytes = [] {
        std::string b;
        SampleText().ConvertToStdString(b, Vireo::Unicode::kEncoding_UTF8);
        return b;
    }();
    return bytes;
}

void BM_Utf8ToUtf16_Ours(benchmark::State& state)
{
    const std::string& in = SampleUtf8();
    unistring out;
    for (auto _ : state) {
        out.ConvertFromNonUnichars(in.data(), static_cast<unsigned>(in.size()),
                                   Vireo::Unicode::kEncoding_UTF8);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_Utf8ToUtf16_ICU(benchmark::State& state)
{
    const std::string& in = SampleUtf8();
    std::u16string out(in.size(), u'\0');
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t len = 0;
        u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &len, in.data(),
                      static_cast<int32_t>(in.size()), &status);
        benchmark::DoNotOptimize(len);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_Utf16ToUtf8_Ours(benchmark::State& state)
{
    const unistring& in = SampleText();
    std::string out;
    for (auto _ : state) {
        in.ConvertToStdString(out, Vireo::Unicode::kEncoding_UTF8);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size() * 2));
}

void BM_Utf16ToUtf8_ICU(benchmark::State& state)
{
    const unistring& in = SampleText();
    std::string out(in.size() * 3, '\0');
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t len = 0;
        u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, in.data(),
                    static_cast<int32_t>(in.size()), &status);
        benchmark::DoNotOptimize(len);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size() * 2));
}

BENCHMARK(BM_Utf8ToUtf16_Ours);
BENCHMARK(BM_Utf8ToUtf16_ICU);
BENCHMARK(BM_Utf16ToUtf8_Ours);
BENCHMARK(BM_Utf16ToUtf8_ICU);

// Prints as usual and keeps each benchmark's time per iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter
{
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
        std::printf("%s (%zu bytes UTF-8): ours %.1f us, ICU %.1f us, ours/ICU time ratio %.2f\n", label,
                    SampleUtf8().size(), o->second / 1000.0, i->second / 1000.0, o->second / i->second);
    };
    summary("UTF-8 -> UTF-16", "BM_Utf8ToUtf16_Ours", "BM_Utf8ToUtf16_ICU");
    summary("UTF-16 -> UTF-8", "BM_Utf16ToUtf8_Ours", "BM_Utf16ToUtf8_ICU");
    return 0;
}
