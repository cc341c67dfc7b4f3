// Error values on their hot paths beside the plain types they stand in for: returning a plain
// code against returning an int, and copying an error with attached detail against copying a
// std::shared_ptr. Also xorset against a byte-by-byte loop over a page.
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/Errors.h"

#include "bench/BenchRatios.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

__attribute__((noinline)) Vireo::Error ReturnsError(int i)
{
    return Vireo::Error(i & 1 ? 0 : 20401);
}

__attribute__((noinline)) int ReturnsInt(int i)
{
    return i & 1 ? 0 : 20401;
}

void BM_PlainErrorReturn(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        Vireo::Error e = ReturnsError(i++);
        benchmark::DoNotOptimize(e.GetCode());
    }
}
BENCHMARK(BM_PlainErrorReturn);

void BM_PeerIntReturn(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ReturnsInt(i++));
}
BENCHMARK(BM_PeerIntReturn);

void BM_AttachedErrorCopy(benchmark::State& state)
{
    Vireo::Error e;
    e.Set(Vireo::ErrorDetail(20402, 5, 4096));
    for (auto _ : state) {
        Vireo::Error copy(e);
        benchmark::DoNotOptimize(copy.GetIndex());
    }
}
BENCHMARK(BM_AttachedErrorCopy)->Threads(1)->Threads(4);

void BM_PeerSharedPtrCopy(benchmark::State& state)
{
    auto detail = std::make_shared<Vireo::ErrorDetail>(20402, 5, 4096);
    for (auto _ : state) {
        std::shared_ptr<Vireo::ErrorDetail> copy(detail);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_PeerSharedPtrCopy)->Threads(1)->Threads(4);

void BM_XorSetPage(benchmark::State& state)
{
    alignas(16) static unsigned char target[4096], pad[4096];
    benchmark::DoNotOptimize(target);
    benchmark::DoNotOptimize(pad);
    for (auto _ : state) {
        Vireo::xorset(target, pad, sizeof target);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_XorSetPage);

void BM_PeerByteLoopPage(benchmark::State& state)
{
    alignas(16) static unsigned char target[4096], pad[4096];
    benchmark::DoNotOptimize(target);
    benchmark::DoNotOptimize(pad);
    for (auto _ : state) {
        for (unsigned i = 0; i < sizeof target; ++i)
            target[i] ^= pad[i];
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_PeerByteLoopPage);

} // namespace

int main(int argc, char** argv)
{
    VireoBench::RatioReporter reporter;
    VireoBench::RunWith(reporter, &argc, argv);
    reporter.PrintRatio("Plain error return vs int return", "BM_PlainErrorReturn", "BM_PeerIntReturn");
    reporter.PrintRatio("Attached error copy vs shared_ptr copy, 1 thread", "BM_AttachedErrorCopy/threads:1", "BM_PeerSharedPtrCopy/threads:1");
    reporter.PrintRatio("Attached error copy vs shared_ptr copy, 4 threads", "BM_AttachedErrorCopy/threads:4", "BM_PeerSharedPtrCopy/threads:4");
    reporter.PrintRatio("Page mask vs byte loop", "BM_XorSetPage", "BM_PeerByteLoopPage");
    benchmark::Shutdown();
    return 0;
}
