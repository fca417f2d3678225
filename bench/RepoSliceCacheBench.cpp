// Memory and lock behaviour of the track slice cache on a generated trace of 10^7 slices.
//
// The cache may hold 10^8 slices (its capacity), each a SimpleSlice that owns its name, so
// its footprint decides whether a large trace fits in memory. This program fills a cache
// with 10 tracks of 10^6 slices (what a text trace of that size caches: meta type 27 reads
// a lane whole) in two name profiles, and reports the heap the cache holds per slice, the
// process's RSS, and the cost of reading a track back against a bare copy of the same list.
// A probe thread reads a flag in a loop meanwhile: its longest wait for the cache's lock
// shows that whole lists are never copied under it.
//
//   bench_RepoSliceCacheBench [--tracks=10] [--slices=1000000] [--seed=26]

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchBasics.h"
#include "modules/timeline/cache/RepoSliceCache.h"

namespace {

using Vorn::Module::Timeline::RepoSliceCache;
using Vorn::Module::Timeline::SimpleSlice;
using Vorn::Module::Timeline::SliceQuery;
using Clock = std::chrono::steady_clock;

struct Options {
    uint64_t tracks = 10;
    uint64_t slicesPerTrack = 1000000;
    uint64_t seed = 26;
};

Options ReadOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto value = [&argument](const char* name) -> const char* {
            const std::string prefix = std::string(name) + "=";
            return argument.rfind(prefix, 0) == 0 ? argument.c_str() + prefix.size() : nullptr;
        };
        if (const char* v = value("--tracks")) {
            options.tracks = std::strtoull(v, nullptr, 10);
        } else if (const char* v = value("--slices")) {
            options.slicesPerTrack = std::strtoull(v, nullptr, 10);
        } else if (const char* v = value("--seed")) {
            options.seed = std::strtoull(v, nullptr, 10);
        } else {
            std::fprintf(stderr, "unknown option %s\n", argument.c_str());
            std::exit(2);
        }
    }
    return options;
}

// Heap bytes in use, large blocks (mapped on their own) included.
uint64_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A "Vm...:" figure of /proc/self/status, in MiB.
double StatusMiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
        }
    }
    return 0.0;
}

double MiB(uint64_t bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Operator and kernel names as profilers write them: half fit the string's inline buffer
// (15 bytes), half are longer and live on the heap.
std::vector<std::string> NamePool(std::mt19937_64& random)
{
    const char* shortNames[] = {"MatMul", "Add", "Cast", "aten::add", "aten::mul", "ReduceSum", "Transpose",
                                "Conv2D", "Relu", "Gelu", "Softmax", "LayerNorm", "aten::to", "Slice"};
    const char* longStems[] = {"aten::convolution_backward", "Optimizer.step#SGD.step", "ProfilerStep#",
                               "TrellopAllReduce__", "aten::scaled_dot_product_attention", "FlashAttentionScore_",
                               "MatMulV2_fused_bias_add_", "torch/nn/modules/module.py(1501): _call_impl"};
    std::vector<std::string> pool(shortNames, shortNames + std::size(shortNames));
    for (int i = 0; static_cast<size_t>(i) < std::size(shortNames); ++i) {
        pool.push_back(std::string(longStems[random() % std::size(longStems)]) + std::to_string(random() % 100000));
    }
    return pool;
}

// One track's slices in start order, nested a few levels deep.
std::vector<SimpleSlice> GenerateTrack(uint64_t firstId, uint64_t count, const std::vector<std::string>& names,
                                       std::mt19937_64& random)
{
    std::vector<SimpleSlice> slices;
    slices.reserve(count);
    uint64_t time = 1700000000000000000ULL;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t duration = 1000 + random() % 50000;
        const uint32_t depth = static_cast<uint32_t>(random() % 6);
        slices.push_back({firstId + i, time, time + duration, depth,
                          names.empty() ? std::string() : names[random() % names.size()]});
        time += 500 + random() % 20000;
    }
    return slices;
}

SliceQuery WholeTrack()
{
    SliceQuery query;
    query.rankId = Vorn::Module::RankId("0");
    query.metaType = 27;
    return RepoSliceCache::WidenQueryRange(query);
}

// Fills a cache with the tracks, one generated list at a time, and reports what it holds.
void MeasureFootprint(const Options& options, const char* profile, bool withNames)
{
    std::mt19937_64 random(options.seed);
    const std::vector<std::string> names = withNames ? NamePool(random) : std::vector<std::string>{};
    const uint64_t before = HeapInUse();
    const double rssBefore = StatusMiB("VmRSS");
    RepoSliceCache cache;
    Clock::duration putTime{};
    for (uint64_t track = 0; track < options.tracks; ++track) {
        const auto slices = GenerateTrack(track * options.slicesPerTrack, options.slicesPerTrack, names, random);
        const auto start = Clock::now();
        cache.PutSlices(std::to_string(track), slices, WholeTrack());
        putTime += Clock::now() - start;
    }
    const uint64_t held = HeapInUse() - before;
    const uint64_t total = options.tracks * options.slicesPerTrack;
    std::printf("%-14s %llu slices: cache heap %.0f MiB, %.1f bytes per slice (SimpleSlice itself %zu); "
                "RSS %.0f -> %.0f MiB; put %.1f ms per 10^6 slices\n",
                profile, static_cast<unsigned long long>(total), MiB(held),
                static_cast<double>(held) / static_cast<double>(total), sizeof(SimpleSlice), rssBefore,
                StatusMiB("VmRSS"), Bench::Milliseconds(putTime) * 1e6 / static_cast<double>(total));
    std::printf("%-14s projected at the capacity of 10^8 slices: %.1f GiB\n", profile,
                static_cast<double>(held) / static_cast<double>(total) * 1e8 / (1024.0 * 1024.0 * 1024.0));
    cache.Clear();
    malloc_trim(0);
    std::printf("%-14s after Clear: heap %+.1f MiB against the start\n", profile,
                (static_cast<double>(HeapInUse()) - static_cast<double>(before)) / (1024.0 * 1024.0));
}

// Takes the cache's lock in a loop on its own thread and keeps the longest wait.
class LockProbe {
public:
    explicit LockProbe(RepoSliceCache& cache) : thread([this, &cache] { Run(cache); }) {}
    ~LockProbe() { Stop(); }

    void Stop()
    {
        stop = true;
        if (thread.joinable()) {
            thread.join();
        }
    }
    uint64_t Takes() const { return takes; }
    uint64_t WaitsOverOneMs() const { return slowTakes; }
    double LongestWaitMs() const { return Bench::Milliseconds(longestWait); }

private:
    void Run(RepoSliceCache& cache)
    {
        const std::string key = "0@0";
        while (!stop.load()) {
            const auto start = Clock::now();
            if (cache.GetPythonFunctionFlag(key) != RepoSliceCache::NO_PYTHON_FUNCTION) {
                std::abort();
            }
            const auto waited = Clock::now() - start;
            longestWait = std::max(longestWait, waited);
            slowTakes += waited > std::chrono::milliseconds(1) ? 1 : 0;
            ++takes;
        }
    }

    std::atomic<bool> stop{false};
    Clock::duration longestWait{};
    uint64_t takes = 0;
    uint64_t slowTakes = 0;
    std::thread thread;
};

void PrintProbe(const char* what, const LockProbe& probe)
{
    std::printf("  lock probe %s: %llu takes, %llu over 1 ms, longest %.3f ms\n", what,
                static_cast<unsigned long long>(probe.Takes()),
                static_cast<unsigned long long>(probe.WaitsOverOneMs()), probe.LongestWaitMs());
}

// Reads one big track back, and replaces it, while a probe thread takes the lock in a loop.
void MeasureReads(const Options& options)
{
    std::mt19937_64 random(options.seed);
    const auto names = NamePool(random);
    const auto slices = GenerateTrack(0, options.slicesPerTrack, names, random);
    RepoSliceCache cache;
    cache.PutSlices("0", slices, WholeTrack());
    cache.SetPythonFunctionFlag("0@0", RepoSliceCache::NO_PYTHON_FUNCTION);

    constexpr int ROUNDS = 7;
    std::vector<double> bare;
    std::vector<double> copied;
    std::vector<double> shared;
    std::vector<double> replaced;
    {
        // The same copies with nobody else on the cache: the machine's own scheduling noise.
        LockProbe idle(cache);
        for (int round = 0; round < ROUNDS; ++round) {
            const auto start = Clock::now();
            std::vector<SimpleSlice> copy = slices;
            bare.push_back(Bench::Milliseconds(Clock::now() - start));
        }
        idle.Stop();
        PrintProbe("while only bare copies run", idle);
    }
    LockProbe probe(cache);
    for (int round = 0; round < ROUNDS; ++round) {
        auto start = Clock::now();
        auto got = cache.GetSlices("0", "0", WholeTrack());
        copied.push_back(Bench::Milliseconds(Clock::now() - start));
        if (got.size() != slices.size()) {
            std::abort();
        }

        start = Clock::now();
        auto handle = cache.GetSharedSlices("0", "0", WholeTrack());
        shared.push_back(Bench::Milliseconds(Clock::now() - start));

        start = Clock::now();
        cache.PutSlices("0", got, WholeTrack());
        replaced.push_back(Bench::Milliseconds(Clock::now() - start));
    }
    probe.Stop();

    const double bareMedian = Bench::Median(bare);
    std::printf("a track of %llu slices, median of %d: bare vector copy %.1f ms; GetSlices %.1f ms (%.2fx); "
                "GetSharedSlices %.4f ms; PutSlices replacing it %.1f ms (%.2fx)\n",
                static_cast<unsigned long long>(options.slicesPerTrack), ROUNDS, bareMedian, Bench::Median(copied),
                Bench::Median(copied) / bareMedian, Bench::Median(shared), Bench::Median(replaced),
                Bench::Median(replaced) / bareMedian);
    PrintProbe("while the cache is read and replaced", probe);
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ReadOptions(argc, argv);
    MeasureFootprint(options, "with names", true);
    MeasureFootprint(options, "empty names", false);
    MeasureReads(options);
    std::printf("peak RSS %.0f MiB\n", StatusMiB("VmHWM"));
    return 0;
}
