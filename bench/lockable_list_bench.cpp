// Lockable lists beside a std::unordered_multiset guarded by std::mutex, the standard way to keep
// a set of pointers that threads add to, remove from and walk. Churn: remove one pointer of a
// list of N and add it back; Walk: visit every pointer under the lock. The table at the end gives
// ours, the peer's and their ratio (ours / peer).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "Vireo/Support/LockableList.h"

#include "BenchRatios.h"

namespace {

// N distinct heap-like addresses 16 bytes apart, and a shuffled order to touch them in.
struct Items
{
    std::vector<char> fStorage;
    std::vector<void*> fPointers;
    std::vector<void*> fOrder;
    explicit Items(std::size_t n) : fStorage(n * 16)
    {
        for (std::size_t i = 0; i < n; ++i) fPointers.push_back(fStorage.data() + i * 16);
        fOrder = fPointers;
        std::shuffle(fOrder.begin(), fOrder.end(), std::mt19937(7));
    }
};

void BM_Churn_Ours(benchmark::State& state)
{
    Items items(std::size_t(state.range(0)));
    Vireo::LockableListBaseClass list;
    for (void* p : items.fPointers) list.AtomicAddItem(p);
    std::size_t i = 0;
    for (auto _ : state) {
        void* p = items.fOrder[i++ % items.fOrder.size()];
        benchmark::DoNotOptimize(list.AtomicRemoveItem(p));
        list.AtomicAddItem(p);
    }
}

struct PeerList
{
    std::mutex fMutex;
    std::unordered_multiset<void*> fItems;
};

void BM_Churn_Peer(benchmark::State& state)
{
    Items items(std::size_t(state.range(0)));
    PeerList list;
    for (void* p : items.fPointers) list.fItems.insert(p);
    std::size_t i = 0;
    for (auto _ : state) {
        void* p = items.fOrder[i++ % items.fOrder.size()];
        {
            std::lock_guard<std::mutex> hold(list.fMutex);
            auto found = list.fItems.find(p);
            if (found != list.fItems.end()) list.fItems.erase(found);
        }
        std::lock_guard<std::mutex> hold(list.fMutex);
        list.fItems.insert(p);
    }
}

void BM_Walk_Ours(benchmark::State& state)
{
    Items items(std::size_t(state.range(0)));
    Vireo::LockableListBaseClass list;
    for (void* p : items.fPointers) list.AtomicAddItem(p);
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (Vireo::LockableListLoopBaseClass loop(list); !loop.IsDone(); loop.Next())
            sum += reinterpret_cast<uintptr_t>(loop.GetItem());
        benchmark::DoNotOptimize(sum);
    }
}

void BM_Walk_Peer(benchmark::State& state)
{
    Items items(std::size_t(state.range(0)));
    PeerList list;
    for (void* p : items.fPointers) list.fItems.insert(p);
    for (auto _ : state) {
        uintptr_t sum = 0;
        std::lock_guard<std::mutex> hold(list.fMutex);
        for (void* p : list.fItems) sum += reinterpret_cast<uintptr_t>(p);
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(BM_Churn_Ours)->Arg(100)->Arg(10000);
BENCHMARK(BM_Churn_Peer)->Arg(100)->Arg(10000);
BENCHMARK(BM_Walk_Ours)->Arg(100)->Arg(10000);
BENCHMARK(BM_Walk_Peer)->Arg(100)->Arg(10000);

// The closing table: each _Ours run beside its _Peer run, measured in the same run.
void PrintPairs(const VireoBench::RatioReporter& reporter)
{
    std::printf("\n%-32s %14s %14s %8s\n", "workload (ns per operation)", "ours", "peer", "ratio");
    const auto& times = reporter.Times();
    for (const auto& [name, ours] : times) {
        const auto mark = name.find("_Ours");
        if (mark == std::string::npos) continue;
        std::string peerName = name;
        peerName.replace(mark, 5, "_Peer");
        auto peer = times.find(peerName);
        if (peer == times.end() || peer->second <= 0) continue;
        std::string workload = name;
        workload.erase(mark, 5);
        std::printf("%-32s %14.1f %14.1f %8.2f\n", workload.c_str(), ours, peer->second, ours / peer->second);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    VireoBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintPairs(reporter);
    benchmark::Shutdown();
    return 0;
}
