// The snapshot import's hash of a generated 1 GiB file against plain buffered reads of it in
// the same run (goal: at most 1.5x), and the up-to-date check of 20 generated slices.
//
//   bench_SnapshotImportBench [--megabytes=1024]

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/BenchBasics.h"
#include "common/FileHash.h"
#include "framework/ServerLog.h"
#include "modules/snapshot/MemSnapshotDatabase.h"
#include "modules/snapshot/SnapshotParser.h"
#include "tests/support/SnapshotSliceDbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fractional milliseconds from start to the moment of the call. A caller that measures several
// steps must set start again before each, as main does.
double Millis(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    using Vorn::Module::MemSnapshot::SnapshotParser;
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    const int64_t megabytes = Bench::ArgNumber<int64_t>(argc, argv, "megabytes", 1024);
    Vorn::Test::TempDir dir{"pendrask-bench-snapshot-import"};
    const std::string pickle = (dir / "big.pickle").string();
    {
        std::ofstream out(pickle, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        // 131 is odd, so any 256 neighbouring bytes of the pattern all differ; byte 2 is 262 &
        // 0xff = 6.
        for (size_t i = 0; i < chunk.size(); ++i) {
            chunk[i] = static_cast<char>((i * 131) & 0xff);
        }
        // Only the first byte changes between chunks, which keeps the filling cheap and still
        // makes neighbouring chunks differ. It repeats after 256 chunks. A chunk is 1 MiB, so the
        // loop count is the file size in MiB.
        for (int64_t i = 0; i < megabytes; ++i) {
            chunk[0] = static_cast<char>(i);
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    // The plain read runs before the hash, so the hash meets a file that has already been read
    // through once.
    auto start = Clock::now();
    {
        std::ifstream in(pickle, std::ios::binary);
        std::vector<char> buffer(1 << 16);
        size_t total = 0;
        // A short last read sets the stream's fail state but still delivers bytes, which gcount()
        // reports; without the second test they would be lost. The read after it delivers 0 and
        // ends the loop.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            total += static_cast<size_t>(in.gcount());
        }
        if (total == 0) {
            std::cerr << "nothing read\n";
        }
    }
    const double read = Millis(start);
    start = Clock::now();
    const std::string hash = Vorn::Module::ComputeFileSha256(pickle, SnapshotParser::CACHE_VERSION_TAG);
    const double hashing = Millis(start);
    std::cout << "hash of " << megabytes << " MiB: " << hashing << " ms, buffered read " << read << " ms, ratio "
              << hashing / read << " (goal at most 1.5)\n";
    // The large file is no longer needed and gives its disk space back before the slices are
    // written.
    std::filesystem::remove(pickle);

    // Twenty ready slices with caches, as a complete earlier import leaves them.
    const std::string small = (dir / "small.pickle").string();
    // The unnamed stream is destroyed at the end of this statement, so the content is in the file
    // before the next line hashes it.
    std::ofstream(small) << "content";
    // The hash goes both into the manifest and to Init below, so both sides hold the same value,
    // made with the same version tag.
    const std::string smallHash = Vorn::Module::ComputeFileSha256(small, SnapshotParser::CACHE_VERSION_TAG);
    Vorn::Test::ManifestDevice device;
    constexpr int64_t perSlice = 5000;
    device.eventCount = 20 * perSlice;
    // Slices join without gaps, and the last id is inclusive: index 3 holds 15000 to 19999.
    // Together they make up the 100000 events set as the device's eventCount.
    for (int32_t index = 0; index < 20; ++index) {
        const std::string file = "slice_" + std::to_string(index) + ".db";
        const std::string path = small + ".quorlet/" + file;
        Vorn::Test::SnapshotSliceDbBuilder::Generated("0", index * perSlice, perSlice).Write(path);
        Vorn::Module::FullDb::MemSnapshotDatabase::BuildAllocationCache(path, "0");
        device.slices.push_back({index, index * perSlice, (index + 1) * perSlice - 1, file, true});
    }
    // The manifest comes last, when the slices and caches it describes are on disk.
    Vorn::Test::WriteSliceManifest(small, Vorn::Test::SliceManifestJson({{"0", device}}, "complete", smallHash,
                                                                        perSlice));
    SnapshotParser parser;
    const uint64_t import = parser.GetContext().Init(small, small + ".quorlet/parse.log", small + ".quorlet", smallHash);
    // The clock is set again after Init, so the figure holds the check alone. The check returns
    // true for stale artifacts.
    start = Clock::now();
    const bool stale = parser.VerifyArtifacts(import);
    std::cout << "up-to-date check of 20 slices: " << Millis(start) << " ms (" << (stale ? "stale" : "up to date")
              << ")\n";
    return 0;
}
