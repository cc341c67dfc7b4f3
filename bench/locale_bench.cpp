// Locales on their hot paths beside the plain types they stand in for: copying a Locale against
// copying a std::shared_ptr, and a format question of the frozen system snapshot against the
// same question put to ICU directly (what asking the operating system each time would cost).
#include "Vireo/Support/Locale.h"

#include "bench/BenchRatios.h"

#include <benchmark/benchmark.h>

#include <memory>

#include <unicode/unum.h>

namespace {

void BM_LocaleCopy(benchmark::State& state)
{
    const Vireo::Locale german(Vireo::Locale::kType_German);
    for (auto _ : state) {
        Vireo::Locale copy(german);
        benchmark::DoNotOptimize(&copy);
    }
}
BENCHMARK(BM_LocaleCopy);

void BM_PeerSharedPtrCopy(benchmark::State& state)
{
    const auto shared = std::make_shared<int>(25);
    for (auto _ : state) {
        std::shared_ptr<int> copy(shared);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_PeerSharedPtrCopy);

void BM_SystemSnapshotDecimalPoint(benchmark::State& state)
{
    const Vireo::Locale system(Vireo::Locale::kType_System);
    for (auto _ : state)
        benchmark::DoNotOptimize(system.GetInternational().GetDecimalPoint());
}
BENCHMARK(BM_SystemSnapshotDecimalPoint);

void BM_PeerICUDecimalPoint(benchmark::State& state)
{
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        UNumberFormat* format = unum_open(UNUM_DECIMAL, nullptr, 0, "de_DE", nullptr, &status);
        char16_t point[8];
        benchmark::DoNotOptimize(unum_getSymbol(format, UNUM_DECIMAL_SEPARATOR_SYMBOL, point, 8, &status));
        unum_close(format);
    }
}
BENCHMARK(BM_PeerICUDecimalPoint);

void BM_LocaleEqualityOfTwoObjects(benchmark::State& state)
{
    const Vireo::Locale german(Vireo::Locale::kType_German);
    const Vireo::Locale danish(Vireo::Locale::kType_Danish);
    for (auto _ : state)
        benchmark::DoNotOptimize(german == danish);
}
BENCHMARK(BM_LocaleEqualityOfTwoObjects);

} // namespace

int main(int argc, char** argv)
{
    VireoBench::RatioReporter reporter;
    VireoBench::RunWith(reporter, &argc, argv);
    reporter.PrintRatio("Locale copy vs shared_ptr copy", "BM_LocaleCopy", "BM_PeerSharedPtrCopy");
    reporter.PrintRatio("System decimal point vs ICU", "BM_SystemSnapshotDecimalPoint", "BM_PeerICUDecimalPoint");
    benchmark::Shutdown();
    return 0;
}
