// FixPt addition, multiplication and division at precision 16 and 400 beside the same decimal
// work in Boost.Multiprecision's cpp_dec_float (header-only decimal floating point) with as
// many significant digits. A summary line per operation gives our time over the peer's.
#include "Vireo/Support/FixPt.h"

#include <benchmark/benchmark.h>
#include <boost/multiprecision/cpp_dec_float.hpp>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Vireo::FixPt;
using Dec16 = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<40>>;
using Dec400 = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<420>>;

// Operand texts: a twelve-digit integer part and P + 2 places.
std::string Operand(int precision, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s = std::to_string(100000000000ull + rng() % 800000000000ull) + ".";
    for (int i = 0; i < precision + 2; ++i)
        s.push_back(static_cast<char>('0' + rng() % 10));
    return s;
}

FixPt Ours(int precision, unsigned seed)
{
    FixPt v(precision);
    v.SetPlain(Operand(precision, seed));
    v.SetPrecision(precision);
    return v;
}

enum Op { kAdd, kMul, kDiv };

template <Op op> void BM_FixPt(benchmark::State& state)
{
    const int p = static_cast<int>(state.range(0));
    const FixPt a = Ours(p, 1), b = Ours(p, 2);
    FixPt r(p);
    for (auto _ : state) {
        if constexpr (op == kAdd)
            a.Add(b, r);
        else if constexpr (op == kMul)
            a.Multiply(b, r);
        else
            a.Divide(b, r);
        benchmark::DoNotOptimize(r);
    }
}

template <Op op, class Dec> void BM_DecFloat(benchmark::State& state)
{
    const int p = static_cast<int>(state.range(0));
    const Dec a(Operand(p, 1)), b(Operand(p, 2));
    Dec r;
    for (auto _ : state) {
        if constexpr (op == kAdd)
            r = a + b;
        else if constexpr (op == kMul)
            r = a * b;
        else
            r = a / b;
        benchmark::DoNotOptimize(r);
    }
}

BENCHMARK_TEMPLATE(BM_FixPt, kAdd)->Arg(16)->Arg(400);
BENCHMARK_TEMPLATE(BM_DecFloat, kAdd, Dec16)->Arg(16);
BENCHMARK_TEMPLATE(BM_DecFloat, kAdd, Dec400)->Arg(400);
BENCHMARK_TEMPLATE(BM_FixPt, kMul)->Arg(16)->Arg(400);
BENCHMARK_TEMPLATE(BM_DecFloat, kMul, Dec16)->Arg(16);
BENCHMARK_TEMPLATE(BM_DecFloat, kMul, Dec400)->Arg(400);
BENCHMARK_TEMPLATE(BM_FixPt, kDiv)->Arg(16)->Arg(400);
BENCHMARK_TEMPLATE(BM_DecFloat, kDiv, Dec16)->Arg(16);
BENCHMARK_TEMPLATE(BM_DecFloat, kDiv, Dec400)->Arg(400);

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
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* ops[] = {"kAdd", "kMul", "kDiv"};
    for (const char* op : ops) {
        for (const char* p : {"16", "400"}) {
            const std::string ours = std::string("BM_FixPt<") + op + ">/" + p;
            const std::string peer =
                std::string("BM_DecFloat<") + op + ", " + (p[0] == '1' ? "Dec16" : "Dec400") + ">/" + p;
            const auto o = reporter.times.find(ours), q = reporter.times.find(peer);
            if (o != reporter.times.end() && q != reporter.times.end() && q->second > 0)
                std::printf("%s / %s: %.2f\n", ours.c_str(), peer.c_str(), o->second / q->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
