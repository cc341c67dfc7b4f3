// Message queues and locks beside their standard-library peers, under 1, 4 and 8 threads:
// MsgQ against a std::deque guarded by std::mutex with a std::condition_variable, SharingLock
// against std::shared_mutex (nine reads to one write), Mutex against std::mutex. Each pair runs in
// the same process; the table at the end gives ours, the peer's and their ratio (ours / peer).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "Vireo/Support/MsgQ.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/Thread.h"

namespace {

// ---- Queues: every thread posts one message and takes one per iteration.

Vireo::MsgQ gQueue;

void BM_Queue_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        gQueue.PostNewMsg(1);
        Vireo::Msg* msg = gQueue.GetMsg();
        benchmark::DoNotOptimize(msg);
        delete msg;
    }
}

struct PeerQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Vireo::Msg*> messages;

    void Post(Vireo::Msg* msg)
    {
        {
            std::lock_guard<std::mutex> hold(mutex);
            messages.push_back(msg);
        }
        ready.notify_one();
    }
    Vireo::Msg* Get()
    {
        std::unique_lock<std::mutex> hold(mutex);
        ready.wait(hold, [this] { return !messages.empty(); });
        Vireo::Msg* msg = messages.front();
        messages.pop_front();
        return msg;
    }
};
PeerQueue gPeerQueue;

void BM_Queue_Peer(benchmark::State& state)
{
    for (auto _ : state) {
        gPeerQueue.Post(new Vireo::Msg(1));
        Vireo::Msg* msg = gPeerQueue.Get();
        benchmark::DoNotOptimize(msg);
        delete msg;
    }
}

// ---- Reader-writer locks: nine reads to one write of a shared pair.

Vireo::SharingLock gSharingLock;
std::shared_mutex gSharedMutex;
long gPair[2];

void BM_SharingLock_Ours(benchmark::State& state)
{
    Vireo::Thread* me = Vireo::Thread::CurrentThread();
    long i = 0;
    for (auto _ : state) {
        if (++i % 10 == 0) {
            gSharingLock.WriterGrab(me);
            ++gPair[0];
            ++gPair[1];
            gSharingLock.WriterRelease(me);
        } else {
            gSharingLock.ReaderGrab(me);
            benchmark::DoNotOptimize(gPair[0] + gPair[1]);
            gSharingLock.ReaderRelease(me);
        }
    }
}

void BM_SharingLock_Peer(benchmark::State& state)
{
    long i = 0;
    for (auto _ : state) {
        if (++i % 10 == 0) {
            std::unique_lock<std::shared_mutex> hold(gSharedMutex);
            ++gPair[0];
            ++gPair[1];
        } else {
            std::shared_lock<std::shared_mutex> hold(gSharedMutex);
            benchmark::DoNotOptimize(gPair[0] + gPair[1]);
        }
    }
}

// ---- Plain mutexes around a short critical section.

Vireo::Mutex gMutex;
std::mutex gStdMutex;
long gCounter;

void BM_Mutex_Ours(benchmark::State& state)
{
    Vireo::Thread* me = Vireo::Thread::CurrentThread();
    for (auto _ : state) {
        gMutex.Grab(me);
        ++gCounter;
        gMutex.Release();
    }
}

void BM_Mutex_Peer(benchmark::State& state)
{
    for (auto _ : state) {
        std::lock_guard<std::mutex> hold(gStdMutex);
        ++gCounter;
    }
}

#define VIREO_PAIR(name)                                                                                   \
    BENCHMARK(name##_Ours)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();                              \
    BENCHMARK(name##_Peer)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

VIREO_PAIR(BM_Queue)
VIREO_PAIR(BM_SharingLock)
VIREO_PAIR(BM_Mutex)

// Keeps the console output and remembers each run's time per iteration for the closing table.
class PairReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            fTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void PrintPairs() const
    {
        std::printf("\n%-32s %14s %14s %8s\n", "workload (ns per operation)", "ours", "peer", "ratio");
        for (const auto& [name, ours] : fTimes) {
            const auto mark = name.find("_Ours");
            if (mark == std::string::npos)
                continue;
            std::string peerName = name;
            peerName.replace(mark, 5, "_Peer");
            auto peer = fTimes.find(peerName);
            if (peer == fTimes.end() || peer->second <= 0)
                continue;
            std::string workload = name;
            workload.erase(mark, 5);
            std::printf("%-32s %14.1f %14.1f %8.2f\n", workload.c_str(), ours, peer->second, ours / peer->second);
        }
    }

private:
    std::map<std::string, double> fTimes;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    PairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintPairs();
    benchmark::Shutdown();
    return 0;
}
