#pragma once
// Drives an algorithm class in the order the Summary handlers use: slot 2, then slots 3 and 4
// under one lock (an arrangement); or slot 5 under one lock (a performance pass).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/BaseModule.h"
#include "tests/modules/summary/parallel/OpenAlgorithm.h"
#include "tests/modules/summary/parallel/ParallelTestConfigs.h"

namespace Vorn::Test {

template <typename Algorithm>
class AlgorithmDriver {
public:
    // Slot 2 with `config`, then slots 3 and 4; false when either fails (text in `error`).
    bool Arrange(const std::string& dimension, const Protocol::ParallelStrategyConfig& config)
    {
        algorithm.SetStrategyConfig(config);
        const auto lock = algorithm.Lock();
        error.clear();
        return algorithm.UpdateParallelView(dimension, config, error) && algorithm.GetConnections(error);
    }

    // Slot 5 for `dimension` and `config`; the entries in `performance`.
    bool Performance(const std::string& dimension, const Protocol::ParallelStrategyConfig& config,
                     const Module::Summary::StepStatisticMap& data)
    {
        performance.clear();
        error.clear();
        const auto lock = algorithm.Lock();
        return algorithm.GetPerformanceIndicator({"", dimension, config}, data, performance, error);
    }

    // The entry of box `index` in `performance`; null when there is none.
    const Module::Summary::ElementPerformance* Entry(uint32_t index) const
    {
        for (const auto& entry : performance) {
            if (entry.index == index) {
                return &entry;
            }
        }
        return nullptr;
    }

    OpenAlgorithm<Algorithm> algorithm;
    std::string error;
    std::vector<Module::Summary::ElementPerformance> performance;
};

// What slot 5 gives at one dimension: the number of boxes and one value of box 0.
struct DimensionCase {
    const char* dimension;
    size_t boxes;
    const char* key;
    double first;
};

template <typename Algorithm>
void ExpectDimensionCases(AlgorithmDriver<Algorithm>& drive, const Protocol::ParallelStrategyConfig& config,
                          const Module::Summary::StepStatisticMap& data, const std::vector<DimensionCase>& cases)
{
    for (const auto& c : cases) {
        ASSERT_TRUE(drive.Performance(c.dimension, config, data)) << c.dimension << ": " << drive.error;
        EXPECT_EQ(drive.performance.size(), c.boxes) << c.dimension;
        ASSERT_NE(drive.Entry(0), nullptr) << c.dimension;
        EXPECT_DOUBLE_EQ(drive.Entry(0)->values.at(c.key), c.first) << c.dimension;
    }
}

// The code recorded for the current request, 0 when none.
inline int32_t RecordedCode()
{
    const auto error = Module::ModuleRequestHandler::GetRequestContextError();
    return error.has_value() ? error->code : 0;
}

// Clears the recorded request error around each test.
class RequestErrorTest : public ::testing::Test {
protected:
    void SetUp() override { Module::ModuleRequestHandler::ClearRequestContextError(); }
    void TearDown() override { Module::ModuleRequestHandler::ClearRequestContextError(); }
};

// Step statistics of one rank that computes `computing` (other times 0).
inline Module::Summary::StepStatisticData Computing(double computing)
{
    Module::Summary::StepStatisticData data;
    data.computing = computing;
    return data;
}

// Ranks 0 .. count − 1, rank r computing r + 1.
inline Module::Summary::StepStatisticMap CountingRanks(uint32_t count)
{
    Module::Summary::StepStatisticMap data;
    for (uint32_t rank = 0; rank < count; ++rank) {
        data[rank] = Computing(rank + 1);
    }
    return data;
}

}  // namespace Vorn::Test
