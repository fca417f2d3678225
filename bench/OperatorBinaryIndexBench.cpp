// How long the block index of an operator-profiling binary takes against the bare walk over
// the same headers (read 12 bytes, seek over the payload), on a generated file of `--blocks`
// blocks of `--payload` bytes each (types cycling through 1..15).
//
//   bench_OperatorBinaryIndexBench [--blocks=1000000] [--payload=64] [--runs=5]
//
// The file is written to a temporary folder removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchBasics.h"
#include "framework/ServerLog.h"
#include "modules/source/SourceFileParser.h"
#include "tests/support/TempDir.h"

using namespace Vorn::Module::Source;
using Clock = std::chrono::steady_clock;

namespace {

// Writes a synthetic binary, walks its headers by hand, has SourceFileParser index the same file,
// and compares the median times. WriteFile and BareWalk must agree on one layout: a 12-byte header
// followed by the payload, with SOURCE_CODE blocks longer than their header says. The walked block
// count doubles as the check on the index, so a mismatch ends the program before any figure is
// printed.
void WriteFile(const std::string& path, uint64_t blocks, uint64_t payload)
{
    std::ofstream out(path, std::ios::binary);
    const std::string body(payload, 'x');
    // A SOURCE_CODE block carries the path field on top of the payload, but its header length
    // leaves that field out; BareWalk has to add the same bytes back.
    const std::string sourceBody(payload + SourceFileParser::SOURCE_PATH_FIELD_BYTES, 's');
    for (uint64_t i = 0; i < blocks; ++i) {
        const uint8_t type = static_cast<uint8_t>(i % 15 + 1);
        char header[12] = {};
        for (int b = 0; b < 8; ++b) {
            // The length goes out low byte first: a payload of 300 (0x012C) gives 0x2C, 0x01 and
            // six zeros.
            header[b] = static_cast<char>((payload >> (8 * b)) & 0xFF);
        }
        header[8] = static_cast<char>(type);
        header[10] = 0x5A;
        header[11] = 0x5A;
        out.write(header, sizeof(header));
        const std::string& data = type == SOURCE_CODE ? sourceBody : body;
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
}

// The headers read and skipped, nothing kept: the least any index needs.
uint64_t BareWalk(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    uint64_t count = 0;
    unsigned char header[12];
    // After the last block the seek stands at the end of the file, so the next read fails and ends
    // the loop; a partial header is not counted.
    while (in.read(reinterpret_cast<char*>(header), sizeof(header))) {
        uint64_t length = 0;
        // Starting at the high byte undoes the order WriteFile used: 0x01, then 0x2C, gives 300
        // again.
        for (int b = 7; b >= 0; --b) {
            length = (length << 8) | header[b];
        }
        if (header[8] == SOURCE_CODE) {
            length += SourceFileParser::SOURCE_PATH_FIELD_BYTES;
        }
        in.seekg(static_cast<std::streamoff>(length), std::ios::cur);
        ++count;
    }
    return count;
}

}  // namespace

int main(int argc, char** argv)
{
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    const uint64_t blocks = Bench::ArgNumber<uint64_t>(argc, argv, "blocks", 1000000);
    const uint64_t payload = Bench::ArgNumber<uint64_t>(argc, argv, "payload", 64);
    const uint64_t runs = Bench::ArgNumber<uint64_t>(argc, argv, "runs", 5);
    Vorn::Test::TempDir dir("pendrask-bin-bench");
    const std::string path = (dir.Path() / "op.bin").string();
    WriteFile(path, blocks, payload);
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
    std::vector<double> indexTimes;
    std::vector<double> bareTimes;
    size_t indexed = 0;
    for (uint64_t run = 0; run < runs; ++run) {
        auto start = Clock::now();
        const uint64_t walked = BareWalk(path);
        bareTimes.push_back(Bench::Seconds(Clock::now() - start));
        // Parser and index are new in each run, so no run finds positions left by an earlier one.
        SourceFileParser parser;
        std::ifstream in(path, std::ios::binary);
        BlockIndex index;
        start = Clock::now();
        const bool ok = parser.BuildBlockIndex(in, size, index);
        indexTimes.push_back(Bench::Seconds(Clock::now() - start));
        indexed = 0;
        for (const auto& [type, positions] : index) {
            indexed += positions.size();
        }
        if (!ok || indexed != walked) {
            std::fprintf(stderr, "index failed: %zu of %llu blocks\n", indexed, static_cast<unsigned long long>(walked));
            return 1;
        }
    }
    std::sort(indexTimes.begin(), indexTimes.end());
    std::sort(bareTimes.begin(), bareTimes.end());
    // The middle of the sorted times; an even count takes the upper one, so 4 runs give the third
    // smallest.
    const double index = indexTimes[indexTimes.size() / 2];
    const double bare = bareTimes[bareTimes.size() / 2];
    std::printf("blocks %llu, file %.1f MiB: index %.3f s (median of %llu), bare walk %.3f s, ratio %.2f\n",
                static_cast<unsigned long long>(blocks), static_cast<double>(size) / (1024.0 * 1024.0), index,
                static_cast<unsigned long long>(runs), bare, index / bare);
    return 0;
}
