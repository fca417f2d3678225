#pragma once
// What the benchmarks of an instruction block share: their options and the best-of-N clock.
//   --instructions=100000 --cores=64 --rounds=3 --seed=7

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace InstructionBench {

struct Options {
    size_t instructions = 100000;
    size_t cores = 64;
    int rounds = 3;
    uint32_t seed = 7;
};

inline Options ParseOptions(int argc, char** argv, Options options)
{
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

// The shortest of `rounds` runs of `work`, in seconds.
template <typename Work>
double BestSeconds(int rounds, Work work)
{
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        const auto began = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    return best;
}

}  // namespace InstructionBench
