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

#include "framework/ServerLog.h"
#include "modules/source/SourceApiData.h"
#include "tests/support/OperatorBinBuilder.h"

namespace {

using Clock = std::chrono::steady_clock;

// The defaults hold for each option that is not given. The seed fixes the generator's input, so it
// has to be the same in two runs that are to be compared.
struct Options {
    size_t instructions = 100000;
    size_t cores = 64;
    int rounds = 3;
    uint32_t seed = 7;
};

// Accepts only the form --name=value. Each test matches the prefix at position 0, "=" included, so
// value() always finds its "=". Any other argument throws, and so does a value that does not start
// with a number; main prints the message and returns 1.
Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&arg]() { return std::stoull(arg.substr(arg.find('=') + 1)); };
        if (arg.rfind("--instructions=", 0) == 0) {
            options.instructions = value();
        } else if (arg.rfind("--cores=", 0) == 0) {
            options.cores = value();
        } else if (arg.rfind("--rounds=", 0) == 0) {
            options.rounds = static_cast<int>(value());
        } else if (arg.rfind("--seed=", 0) == 0) {
            options.seed = static_cast<uint32_t>(value());
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    }
    return options;
}

// Keeps the shortest round, not a mean or median: 0.31, 0.28 and 0.30 s give 0.28. The start value
// is larger than any real time, so the first round always replaces it. What the work throws passes
// through to the caller.
template <typename Work>
double BestSeconds(int rounds, Work work)
{
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        const auto began = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - began).count());
    }
    return best;
}

void Run(const Options& options)
{
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    const std::string text = Vorn::Test::MakeInstructionText(options.instructions, options.cores, options.seed);
    std::printf("instruction block: %zu instructions x %zu cores, %zu bytes\n", options.instructions, options.cores,
                text.size());
    // Set by each load and checked after the timing, so a load that produced no column types ends
    // the run before any figure is printed.
    size_t loaded = 0;
    // A new object per round, so no round profits from data an earlier one left. It is destroyed
    // inside the timed work, as the RapidJSON document is in the bare parse, so both figures
    // include the teardown.
    const double load = BestSeconds(options.rounds, [&] {
        Vorn::Module::Source::SourceApiData data;
        data.ParseApiInstructionsJson(text);
        loaded = data.GetInstructionDtypes().size();
    });
    const double parse = BestSeconds(options.rounds, [&] {
        rapidjson::Document document;
        // This form of Parse leaves the source text unchanged, so every round parses the same
        // bytes.
        document.Parse(text.c_str(), text.size());
        if (document.HasParseError()) {
            throw std::runtime_error("the generated block does not parse");
        }
    });
    if (loaded == 0) {
        throw std::runtime_error("nothing was loaded");
    }
    // MB here means 10^6 bytes: 50000000 bytes loaded in 0.5 s are printed as 100.0 MB/s.
    std::printf("load      %.3f s (%.1f MB/s)\n", load, static_cast<double>(text.size()) / 1e6 / load);
    std::printf("bare parse %.3f s (%.1f MB/s)\n", parse, static_cast<double>(text.size()) / 1e6 / parse);
    std::printf("ratio load / parse %.2f\n", load / parse);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        Run(ParseOptions(argc, argv));
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
