// Detail blocks of an operator bin file as the details tab reads them, each request reading and
// parsing its block again:
// - "memory graph" of one core out of a block of about --megabytes MiB (default 50), against a
//   bare RapidJSON parse of the same text held in memory, in the same run; the peak RSS of the
//   first such read;
// - the compared "memory table" of --rows rows per side (default 10^4): both reads and the merge,
//   against the two reads alone.
//
//   bench_SourceDetailsBench [--megabytes=50] [--rows=10000] [--rounds=3]
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "bench/BenchBasics.h"
#include "bench/InstructionBenchSupport.h"
#include "bench/ProfilerBenchSupport.h"
#include "common/JsonUtil.h"
#include "framework/ServerLog.h"
#include "modules/source/DataBlock.h"
#include "modules/source/DetailsCompare.h"
#include "modules/source/DetailsData.h"
#include "modules/source/SourceFileParser.h"
#include "tests/support/OperatorBinBuilder.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vorn::Module::Source;
using InstructionBench::BestSeconds;

struct Options {
    size_t megabytes = 50;
    size_t rows = 10000;
    int rounds = 3;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"megabytes", "rows", "rounds"});
    options.megabytes = Bench::ArgNumber(argc, argv, "megabytes", options.megabytes);
    options.rows = Bench::ArgNumber(argc, argv, "rows", options.rows);
    options.rounds = Bench::ArgNumber(argc, argv, "rounds", options.rounds);
    return options;
}

// Cores "0", "1", ... until the text passes `bytes`; each with eight memory paths.
std::string MemoryGraphText(size_t bytes)
{
    std::ostringstream text;
    text << R"({"core_memory_map":[)";
    // The length is checked before a core is added, so the text passes the limit by less than one
    // core plus the closing brackets. MemoryGraph asks for core "7", so at least eight cores must
    // fit; a limit of 0 gives an empty list.
    for (size_t core = 0; static_cast<size_t>(text.tellp()) < bytes; ++core) {
        text << (core ? "," : "") << R"({"core_no":")" << core << R"(","op_type":"vec","soc":"S","advice":["a","b"],)"
             << R"("memory_unit":[)";
        // The numbers come from the indexes, so neighbouring records differ: core 2, path 3 gives
        // request "17", bandwidth "3.5" and peak ratio "0.3".
        for (int path = 0; path < 8; ++path) {
            text << (path ? "," : "") << R"({"memory_path":"P)" << path << R"(","request":")" << core * 7 + path
                 << R"(","request_suffix":"K","bandwidth":")" << path << R"(.5","bandwidth_suffix":"GB/s",)"
                 << R"("peak_ratio":"0.)" << path << R"(","display":1})";
        }
        text << R"(],"L2cache":{"hit":"1","miss":"2","total_request":"3","hit_ratio":"0.3"},)"
             << R"("Vector":{"cycle":"1","total_cycles":"2","ratio":"0.5"},"Cube":{"cycle":"3"}})";
    }
    text << "]}";
    return text.str();
}

// Builds one table in block "7", the id both reads ask for. `shift` changes the first and last
// value of a row and leaves its name and the middle values alike, so the two sides have matching
// rows that differ. Row 5 holds 8, 10.25, 0.5, 3 with shift 3 and 6, 10.25, 0.5, 1 with shift 1.
std::string MemoryTableText(size_t rows, int shift)
{
    std::ostringstream text;
    text << R"({"table_per_block":[{"block_id":"7","table_op_type":"vec","advice":["a"],"table_detail":[)"
         << R"({"table_name":"t","size":["4",")" << rows << R"("],"header_name":["h1","h2","h3","h4"],"row":[)";
    for (size_t row = 0; row < rows; ++row) {
        text << (row ? "," : "") << R"({"name":"r)" << row << R"(","value":[")" << row + shift << R"(",")"
             << row * 2 << R"(.25","0.5",")" << shift << R"("]})";
    }
    text << "]}]}]}";
    return text.str();
}

struct IndexedBin {
    std::string path;
    BlockIndex index;
};

// Writes a file with a single block and indexes it from disk, with a parser made just for this
// call. The index fits only the file at the returned path, so the two are kept together.
IndexedBin Write(const std::filesystem::path& path, uint8_t type, const std::string& text)
{
    Vorn::Test::OperatorBinBuilder bin;
    bin.AddJson(type, text);
    IndexedBin written{bin.Write(path), {}};
    std::ifstream stream(written.path, std::ios::binary);
    SourceFileParser().BuildBlockIndex(stream, static_cast<int64_t>(bin.Bytes().size()), written.index);
    return written;
}

void MemoryGraph(const Options& options, const std::filesystem::path& dir)
{
    IndexedBin bin;
    size_t bytes = 0;
    {
        // The text lives only in this scope, so it is released before the first read.
        const std::string text = MemoryGraphText(options.megabytes << 20);
        bytes = text.size();
        bin = Write(dir / "graph.bin", DETAILS_MEMORY_GRAPH, text);
    }
    // A peak does not fall again, so this figure already includes making the text and writing the
    // file. The figure after the read is higher only if the read needed more than that.
    const int64_t before = Bench::PeakRssMiB();
    std::vector<Vorn::Protocol::DetailsMemoryGraph> graphs;
    // This read stands outside the timing and checks that exactly one graph is found, since the
    // timed rounds below ignore the result.
    if (!ReadDetailsMemoryGraph("7", bin.path, bin.index, graphs) || graphs.size() != 1) {
        throw std::runtime_error("the memory graph was not read");
    }
    const int64_t after = Bench::PeakRssMiB();
    const double read = BestSeconds(options.rounds, [&] {
        // One vector serves all rounds; emptying it drops the previous graph, and that release is
        // part of the time.
        graphs.clear();
        ReadDetailsMemoryGraph("7", bin.path, bin.index, graphs);
    });
    // Fetched only after the second peak figure, so this copy does not count in it. The bare parse
    // then works from memory, without file access.
    const std::string text = ReadFirstBlockText(bin.path, bin.index, DETAILS_MEMORY_GRAPH);
    const double parse = BestSeconds(options.rounds, [&] {
        // A new document each round, so its allocation and release are timed along with the parse.
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        if (document.HasParseError()) {
            throw std::runtime_error("the text did not parse");
        }
    });
    std::string error;
    const double safeParse = BestSeconds(options.rounds, [&] { Vorn::JsonUtil::TryParse(text, error); });
    const double blockRead =
        BestSeconds(options.rounds, [&] { ReadFirstBlockText(bin.path, bin.index, DETAILS_MEMORY_GRAPH); });
    // Each of these two is the best of its own rounds, timed apart from the whole read, so they
    // need not add up to it.
    std::printf("of which: the block's read %.1f ms, the depth-limited parse %.1f ms\n", blockRead * 1000,
                safeParse * 1000);
    std::printf("memory graph of one core, %.1f MiB block: %.1f ms; bare parse %.1f ms; ratio %.2f (goal <= 1.5)\n",
                static_cast<double>(bytes) / (1 << 20), read * 1000, parse * 1000, read / parse);
    std::printf("peak RSS: %lld MiB before the first read, %lld MiB after it\n", static_cast<long long>(before),
                static_cast<long long>(after));
}

void ComparedMemoryTable(const Options& options, const std::filesystem::path& dir)
{
    const IndexedBin opened = Write(dir / "opened.bin", DETAILS_MEMORY_TABLE, MemoryTableText(options.rows, 3));
    const IndexedBin baseline = Write(dir / "baseline.bin", DETAILS_MEMORY_TABLE, MemoryTableText(options.rows, 1));
    size_t merged = 0;
    const double compared = BestSeconds(options.rounds, [&] {
        std::vector<Vorn::Protocol::DetailsMemoryTable> compare;
        std::vector<Vorn::Protocol::DetailsMemoryTable> base;
        ReadDetailsMemoryTable("7", opened.path, opened.index, compare);
        ReadDetailsMemoryTable("7", baseline.path, baseline.index, base);
        // The merge takes over the opened side's tables, so they must be read anew in each round.
        // The at() calls throw when the result has no table, which ends the run instead of
        // reporting a time for empty work.
        const auto tables = MergeMemoryTables(std::move(compare), base);
        merged = tables.at(0).tableDetail.at(0).row.size();
    });
    // The same two reads without the merge. What `compared` has beyond this is the merge: a ratio
    // of 1.20 means it adds a fifth to the reads.
    const double reads = BestSeconds(options.rounds, [&] {
        std::vector<Vorn::Protocol::DetailsMemoryTable> compare;
        std::vector<Vorn::Protocol::DetailsMemoryTable> base;
        ReadDetailsMemoryTable("7", opened.path, opened.index, compare);
        ReadDetailsMemoryTable("7", baseline.path, baseline.index, base);
    });
    std::printf("compared memory table, %zu rows per side (%zu merged): %.1f ms; the two reads %.1f ms; ratio %.2f\n",
                options.rows, merged, compared * 1000, reads * 1000, compared / reads);
}

}  // namespace

int main(int argc, char** argv)
{
    // The options are parsed inside the try too, so an exception from them ends like one from a
    // benchmark, with its message on stderr and exit code 1.
    try {
        const Options options = ParseOptions(argc, argv);
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        Vorn::Test::TempDir dir("pendrask-bench-source-details");
        MemoryGraph(options, dir.Path());
        ComparedMemoryTable(options, dir.Path());
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
