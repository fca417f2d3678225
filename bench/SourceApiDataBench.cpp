// Loading the instruction block of an operator bin file (parse, sort by address, register slots,
// typed columns) against RapidJSON's plain parse of the same text, in the same run.
//
//   bench_SourceApiDataBench [--instructions=100000] [--cores=64] [--rounds=3] [--seed=7]
//
// The block comes from the seeded instruction generator of the test support (typed layout,
// register lists, a stall column).
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "bench/InstructionBenchSupport.h"
#include "framework/ServerLog.h"
#include "modules/source/SourceApiData.h"
#include "tests/support/OperatorBinBuilder.h"

namespace {


using InstructionBench::BestSeconds;
using InstructionBench::Options;

void Run(const Options& options)
{
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    const std::string text = Vorn::Test::MakeInstructionText(options.instructions, options.cores, options.seed);
    std::printf("instruction block: %zu instructions x %zu cores, %zu bytes\n", options.instructions, options.cores,
                text.size());
    size_t loaded = 0;
    const double load = BestSeconds(options.rounds, [&] {
        Vorn::Module::Source::SourceApiData data;
        data.ParseApiInstructionsJson(text);
        loaded = data.GetInstructionDtypes().size();
    });
    const double parse = BestSeconds(options.rounds, [&] {
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        if (document.HasParseError()) {
            throw std::runtime_error("the generated block does not parse");
        }
    });
    if (loaded == 0) {
        throw std::runtime_error("nothing was loaded");
    }
    std::printf("load      %.3f s (%.1f MB/s)\n", load, static_cast<double>(text.size()) / 1e6 / load);
    std::printf("bare parse %.3f s (%.1f MB/s)\n", parse, static_cast<double>(text.size()) / 1e6 / parse);
    std::printf("ratio load / parse %.2f\n", load / parse);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        Run(InstructionBench::ParseOptions(argc, argv, {100000, 64, 3, 7}));
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
