// The 8-bit conversions beside ICU's converters on the same ~64 KB of Japanese text in one run:
// code page 932 through our layer and through ICU directly, and Mac Japanese (our tables) beside
// ICU's code page 932, the nearest converter ICU has. A summary line gives the ratios.
#include "Vireo/Support/Encodings.h"
#include "Vireo/Support/Unicode.h"

#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

using namespace Vireo;

const std::u16string& SampleText()
{
    static const std::u16string text = [] {
        const char16_t* pieces[] = {
            u"\u6771\u4EAC\u90FD\u6E2F\u533A\u306E\u4F1A\u8B70\u5BA4\u3067\u3001\u30C7\u30FC\u30BF\u30D9"
            u"\u30FC\u30B9\u3092\u8A2D\u8A08\u3057\u307E\u3057\u305F\u3002",
            u"Invoice 2024-0815, total 1234 yen. ",
            u"\u682A\u5F0F\u4F1A\u793E\u3068\u53D6\u5F15\u5148\u306E\u4E00\u89A7\uFF08\u6700\u65B0\uFF09\u3002\r",
        };
        std::u16string s;
        while (s.size() * 2 < 64 * 1024)
            for (const char16_t* p : pieces)
                s.append(p);
        return s;
    }();
    return text;
}

std::string Encoded(Unicode::Encoding encoding)
{
    unistring::SetupEncodingTable();
    const std::u16string& text = SampleText();
    std::string out(text.size() * 4, '\0');
    unsigned size = static_cast<unsigned>(out.size());
    Unicode::ConvertFromUTF16(out.data(), &size, text.data(), static_cast<unsigned>(text.size()), encoding);
    out.resize(size);
    return out;
}

const std::string& Cp932Bytes()
{
    static const std::string bytes = Encoded(Unicode::kEncoding_DOSJapanese);
    return bytes;
}

const std::string& MacJapaneseBytes()
{
    static const std::string bytes = Encoded(Unicode::kEncoding_MacJapanese);
    return bytes;
}

void Decode(benchmark::State& state, const std::string& in, Unicode::Encoding encoding)
{
    std::u16string out(in.size() + 16, u'\0');
    for (auto _ : state) {
        unsigned size = static_cast<unsigned>(out.size()), consumed = 0;
        Unicode::ConvertToUTF16(out.data(), &size, in.data(), static_cast<unsigned>(in.size()), &consumed, encoding);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void DecodeICU(benchmark::State& state, const std::string& in)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open("windows-31j", &err);
    std::u16string out(in.size() + 16, u'\0');
    for (auto _ : state) {
        err = U_ZERO_ERROR;
        int32_t n = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                  in.data(), static_cast<int32_t>(in.size()), &err);
        benchmark::DoNotOptimize(n);
    }
    ucnv_close(cnv);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void Encode(benchmark::State& state, Unicode::Encoding encoding)
{
    unistring::SetupEncodingTable();
    const std::u16string& in = SampleText();
    std::string out(in.size() * 4, '\0');
    for (auto _ : state) {
        unsigned size = static_cast<unsigned>(out.size());
        Unicode::ConvertFromUTF16(out.data(), &size, in.data(), static_cast<unsigned>(in.size()), encoding);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size() * 2));
}

void EncodeICU(benchmark::State& state)
{
    const std::u16string& in = SampleText();
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open("windows-31j", &err);
    std::string out(in.size() * 4, '\0');
    for (auto _ : state) {
        err = U_ZERO_ERROR;
        int32_t n = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()),
                                    reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), &err);
        benchmark::DoNotOptimize(n);
    }
    ucnv_close(cnv);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size() * 2));
}

void BM_DecodeCp932_Ours(benchmark::State& state) { Decode(state, Cp932Bytes(), Unicode::kEncoding_DOSJapanese); }
void BM_DecodeCp932_ICU(benchmark::State& state) { DecodeICU(state, Cp932Bytes()); }
void BM_DecodeMacJapanese_Ours(benchmark::State& state) { Decode(state, MacJapaneseBytes(), Unicode::kEncoding_MacJapanese); }
void BM_EncodeCp932_Ours(benchmark::State& state) { Encode(state, Unicode::kEncoding_DOSJapanese); }
void BM_EncodeCp932_ICU(benchmark::State& state) { EncodeICU(state); }
void BM_EncodeMacJapanese_Ours(benchmark::State& state) { Encode(state, Unicode::kEncoding_MacJapanese); }

BENCHMARK(BM_DecodeCp932_Ours);
BENCHMARK(BM_DecodeCp932_ICU);
BENCHMARK(BM_DecodeMacJapanese_Ours);
BENCHMARK(BM_EncodeCp932_Ours);
BENCHMARK(BM_EncodeCp932_ICU);
BENCHMARK(BM_EncodeMacJapanese_Ours);

// Prints as usual and keeps each benchmark's time per iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* ours, const char* peer) {
        const auto o = reporter.times.find(ours), p = reporter.times.find(peer);
        if (o != reporter.times.end() && p != reporter.times.end() && p->second > 0)
            std::printf("%s / %s: %.2f\n", ours, peer, o->second / p->second);
    };
    ratio("BM_DecodeCp932_Ours", "BM_DecodeCp932_ICU");
    ratio("BM_DecodeMacJapanese_Ours", "BM_DecodeCp932_ICU");
    ratio("BM_EncodeCp932_Ours", "BM_EncodeCp932_ICU");
    ratio("BM_EncodeMacJapanese_Ours", "BM_EncodeCp932_ICU");
    benchmark::Shutdown();
    return 0;
}
