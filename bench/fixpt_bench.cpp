// FixPt addition, subtraction, multiplication and division at precision 16, 100 and 800 beside
// the same decimal work in Boost.Multiprecision's cpp_dec_float (header-only decimal floating
// point) with as many significant digits as the operands and results need (twelve integer
// digits, P + 2 places, and a few more). Before timing, each pair of results is checked to agree
// to P places. Each closing line gives our time, the peer's and the ratio.
#include "Vireo/Support/FixPt.h"

#include "bench/BenchRatios.h"

#include <boost/multiprecision/cpp_dec_float.hpp>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

using Vireo::FixPt;
template <unsigned Digits> using Dec = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<Digits>>;

// Operand texts: a twelve-digit integer part and P + 2 places.
std::string Operand(int precision, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s = std::to_string(100000000000ull + rng() % 800000000000ull) + ".";
    for (int i = 0; i < precision + 2; ++i)
        s.push_back(static_cast<char>('0' + rng() % 10));
    return s;
}

FixPt Ours(int precision, const std::string& text)
{
    FixPt v(precision);
    v.SetPlain(text);
    v.SetPrecision(precision);
    return v;
}

enum Op { kAdd, kSub, kMul, kDiv };
const char* const kOpNames[] = {"add", "subtract", "multiply", "divide"};

void OursOp(Op op, const FixPt& a, const FixPt& b, FixPt& r)
{
    switch (op) {
    case kAdd: a.Add(b, r); break;
    case kSub: a.Subtract(b, r); break;
    case kMul: a.Multiply(b, r); break;
    case kDiv: a.Divide(b, r); break;
    }
}

template <class D> void PeerOp(Op op, const D& a, const D& b, D& r)
{
    switch (op) {
    case kAdd: r = a + b; break;
    case kSub: r = a - b; break;
    case kMul: r = a * b; break;
    case kDiv: r = a / b; break;
    }
}

// Our result and the peer's agree to P places: they differ by at most one unit of place P.
template <class D> void Check(Op op, int p)
{
    const std::string ta = Operand(p, 1), tb = Operand(p, 2);
    FixPt r(p);
    OursOp(op, Ours(p, ta), Ours(p, tb), r);
    D pr;
    PeerOp(op, D(ta), D(tb), pr);
    FixPt peer(p);
    peer.SetPlain(pr.str(p + 40, std::ios_base::fixed));
    FixPt diff(p);
    r.Subtract(peer, diff);
    if (diff.IsNegative()) diff.Negate();
    FixPt unit(p);
    unit = 1;
    unit.Div10(p);
    if (unit < diff) {
        std::fprintf(stderr, "%s at %d places disagrees:\n ours %s\n peer %s\n", kOpNames[op], p,
                     r.GetPlainText().c_str(), pr.str(p + 40, std::ios_base::fixed).c_str());
        std::exit(1);
    }
}

template <class D> void RegisterAt(int p)
{
    for (Op op : {kAdd, kSub, kMul, kDiv}) {
        Check<D>(op, p);
        const std::string tail = std::string(kOpNames[op]) + "/" + std::to_string(p);
        benchmark::RegisterBenchmark(("FixPt/" + tail).c_str(), [op, p](benchmark::State& st) {
            const FixPt a = Ours(p, Operand(p, 1)), b = Ours(p, Operand(p, 2));
            FixPt r(p);
            for (auto _ : st) {
                OursOp(op, a, b, r);
                benchmark::DoNotOptimize(r);
            }
        });
        benchmark::RegisterBenchmark(("cpp_dec_float/" + tail).c_str(), [op, p](benchmark::State& st) {
            const D a(Operand(p, 1)), b(Operand(p, 2));
            D r;
            for (auto _ : st) {
                PeerOp(op, a, b, r);
                benchmark::DoNotOptimize(r);
            }
        });
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Twelve integer digits, P + 2 places and a margin of six.
    RegisterAt<Dec<36>>(16);
    RegisterAt<Dec<120>>(100);
    RegisterAt<Dec<820>>(800);
    VireoBench::RatioReporter reporter;
    VireoBench::RunWith(reporter, &argc, argv);
    for (int p : {16, 100, 800})
        for (const char* op : kOpNames) {
            const std::string tail = std::string(op) + "/" + std::to_string(p);
            reporter.PrintRatio(std::string("FixPt ") + op + " at " + std::to_string(p) + " places",
                                "FixPt/" + tail, "cpp_dec_float/" + tail);
        }
    benchmark::Shutdown();
    return 0;
}
