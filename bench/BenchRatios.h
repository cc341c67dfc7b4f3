// A console reporter for the benchmarks that pair our code with a peer: it prints the usual
// table and keeps each run's time per iteration, so that a closing line per pair gives our
// figure, the peer's and their ratio (ours / peer), all measured in the same run.
//
// Thread-safety: used by the benchmark's main thread only.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace VireoBench {

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                fTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
    }

    // Prints "label: ours X ns, peer Y ns, ratio Z" when both runs took place; returns the
    // ratio (0 when either is missing).
    double PrintRatio(const std::string& label, const std::string& ours, const std::string& peer) const
    {
        const auto o = fTimes.find(ours), p = fTimes.find(peer);
        if (o == fTimes.end() || p == fTimes.end() || p->second <= 0) return 0;
        const double ratio = o->second / p->second;
        std::printf("%-44s ours %12.1f ns  peer %12.1f ns  ratio %5.2f\n", label.c_str(), o->second, p->second,
                    ratio);
        return ratio;
    }

    const std::map<std::string, double>& Times() const { return fTimes; }

private:
    std::map<std::string, double> fTimes;
};

// Runs the registered benchmarks with the reporter; the caller prints its pairs afterwards.
inline void RunWith(RatioReporter& reporter, int* argc, char** argv)
{
    benchmark::Initialize(argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
}

} // namespace VireoBench
