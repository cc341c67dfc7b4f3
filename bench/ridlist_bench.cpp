// Record-id lists beside CRoaring: intersection, union, difference, count, rank and select on
// lists of 1,000,000 ids at densities 1%, 50% and 99% (ids drawn from 1 to 1,000,000 / density).
// Our lists live in a database file, as found sets do, and are read block by block through the
// storage engine; CRoaring's bitmaps live in memory. Each pair is printed with its ratio.
#include "BenchRatios.h"

#include "Vireo/DBEngine/Query/DBRidList.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/UniversalPath.h"
#include "Vireo/Support/Unicode.h"

#include <roaring/roaring.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Vireo;

namespace {

constexpr size_t kIds = 1000000;
constexpr int kDensities[] = {1, 50, 99};
constexpr int kProbes = 200;

struct Pair {
    std::unique_ptr<DBRidList> a, b, out;
    roaring_bitmap_t* ra = nullptr;
    roaring_bitmap_t* rb = nullptr;
    std::vector<RecordId> probes; // ids for rank
    std::vector<int64_t> ranks;   // positions for select
};

std::unique_ptr<HBFile> gFile;
Pair gPairs[3];

std::vector<uint32_t> Draw(int density, unsigned seed)
{
    const uint64_t range = kIds * 100 / static_cast<uint64_t>(density);
    std::mt19937_64 random(seed);
    std::vector<uint32_t> ids;
    ids.reserve(kIds);
    // Each id of the range is taken with probability density / 100.
    for (uint64_t id = 1; id <= range && ids.size() < kIds; ++id)
        if (random() % 100 < static_cast<uint64_t>(density)) ids.push_back(static_cast<uint32_t>(id));
    return ids;
}

void Setup()
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vireo_ridlist_bench";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    UniversalPath path;
    path.SetCommandLineFormat(unistring((folder / "rids.qbd12").string(), Unicode::kEncoding_UTF8), false);
    HBEngine::Startup(true, 512 * 1024, nullptr, false);
    gFile = std::make_unique<HBFile>(path);
    if (gFile->CreateOpen(nullptr, nullptr)) {
        std::fprintf(stderr, "cannot create the bench file\n");
        std::exit(1);
    }
    HBPosition root(gFile.get());
    for (int i = 0; i < 3; ++i) {
        Pair& p = gPairs[i];
        const auto idsA = Draw(kDensities[i], 1 + i), idsB = Draw(kDensities[i], 11 + i);
        p.a = std::make_unique<DBRidList>(root, HBKey<2>(static_cast<unsigned char>(0x70 + 3 * i)));
        p.b = std::make_unique<DBRidList>(root, HBKey<2>(static_cast<unsigned char>(0x71 + 3 * i)));
        p.out = std::make_unique<DBRidList>(root, HBKey<2>(static_cast<unsigned char>(0x72 + 3 * i)));
        for (uint32_t id : idsA) p.a->Add(id);
        for (uint32_t id : idsB) p.b->Add(id);
        p.a->Flush(true);
        p.b->Flush(true);
        p.ra = roaring_bitmap_of_ptr(idsA.size(), idsA.data());
        p.rb = roaring_bitmap_of_ptr(idsB.size(), idsB.data());
        roaring_bitmap_run_optimize(p.ra);
        roaring_bitmap_run_optimize(p.rb);
        std::mt19937_64 random(99);
        for (int k = 0; k < kProbes; ++k) {
            p.probes.push_back(idsA[random() % idsA.size()]);
            p.ranks.push_back(static_cast<int64_t>(random() % idsA.size()) + 1);
        }
    }
}

void Ours(benchmark::State& state, int which, int op)
{
    Pair& p = gPairs[which];
    for (auto _ : state) {
        switch (op) {
        case 0: p.out->AndRids(*p.a, *p.b); break;
        case 1: p.out->OrRids(*p.a, *p.b); break;
        case 2: p.out->DiffRids(*p.a, *p.b); break;
        case 3: {
            // A list bound afresh to its node knows no count and must count its blocks.
            DBRidList again(p.a->GetRidListPosition(), HBKey<2>());
            benchmark::DoNotOptimize(again.GetCount());
            break;
        }
        case 4:
            for (RecordId id : p.probes) benchmark::DoNotOptimize(p.a->Rank(id));
            break;
        case 5:
            for (int64_t n : p.ranks) benchmark::DoNotOptimize(p.a->Select(n));
            break;
        }
    }
}

void Peer(benchmark::State& state, int which, int op)
{
    Pair& p = gPairs[which];
    for (auto _ : state) {
        switch (op) {
        case 0: roaring_bitmap_free(roaring_bitmap_and(p.ra, p.rb)); break;
        case 1: roaring_bitmap_free(roaring_bitmap_or(p.ra, p.rb)); break;
        case 2: roaring_bitmap_free(roaring_bitmap_andnot(p.ra, p.rb)); break;
        case 3: benchmark::DoNotOptimize(roaring_bitmap_get_cardinality(p.ra)); break;
        case 4:
            for (RecordId id : p.probes) benchmark::DoNotOptimize(roaring_bitmap_rank(p.ra, static_cast<uint32_t>(id)));
            break;
        case 5:
            for (int64_t n : p.ranks) {
                uint32_t element = 0;
                benchmark::DoNotOptimize(roaring_bitmap_select(p.ra, static_cast<uint32_t>(n - 1), &element));
            }
            break;
        }
    }
}

const char* kOps[] = {"AND", "OR", "DIFF", "count", "rank200", "select200"};

} // namespace

int main(int argc, char** argv)
{
    Setup();
    for (int i = 0; i < 3; ++i)
        for (int op = 0; op < 6; ++op) {
            const std::string name = std::string(kOps[op]) + "/" + std::to_string(kDensities[i]) + "%";
            benchmark::RegisterBenchmark(("Ours/" + name).c_str(), Ours, i, op);
            benchmark::RegisterBenchmark(("CRoaring/" + name).c_str(), Peer, i, op);
        }
    VireoBench::RatioReporter reporter;
    VireoBench::RunWith(reporter, &argc, argv);
    for (int i = 0; i < 3; ++i)
        for (int op = 0; op < 6; ++op) {
            const std::string name = std::string(kOps[op]) + "/" + std::to_string(kDensities[i]) + "%";
            reporter.PrintRatio(name, "Ours/" + name, "CRoaring/" + name);
        }
    for (Pair& p : gPairs) {
        p.a.reset(), p.b.reset(), p.out.reset();
        roaring_bitmap_free(p.ra), roaring_bitmap_free(p.rb);
    }
    gFile->Close();
    gFile.reset();
    HBEngine::Shutdown();
    return 0;
}
