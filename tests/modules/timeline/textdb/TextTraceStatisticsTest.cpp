// Summary statistics of an imported rank: compute units, communication, steps and the AI
// core frequency curve.
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/modules/timeline/textdb/TextQueryTestSupport.h"
#include "tests/support/LogCapture.h"

using Vorn::Protocol::AICoreFreqPoint;
using Vorn::Protocol::ExpAnaAICoreFreqParams;
using Vorn::Protocol::ExpAnaAICoreFreqResult;
using Vorn::Protocol::SummaryStatisticParams;
using Vorn::Protocol::SummaryStatisticsItem;
using Vorn::Test::LogCapture;
using namespace TextQueryTest;

namespace {

// The compute and communication queries below take their step from this one field. An empty id
// means the whole trace to both, and the compute query reads "ALL" the same way.
SummaryStatisticParams Step(const std::string& stepId)
{
    SummaryStatisticParams params;
    params.stepId = stepId;
    return params;
}

// acceleratorCore -> (duration, utilization)
std::map<std::string, std::pair<double, double>> ByCore(const std::vector<SummaryStatisticsItem>& items)
{
    // A map makes the comparison independent of row order; of two rows for one core the later
    // would replace the earlier. The overlap type must be empty because the communication
    // statistics share this item type, filling that field and leaving the core empty.
    std::map<std::string, std::pair<double, double>> byCore;
    for (const SummaryStatisticsItem& item : items) {
        EXPECT_TRUE(item.overlapType.empty());
        byCore[item.acceleratorCore] = {item.duration, item.utilization};
    }
    return byCore;
}

KernelRow Kernel(const std::string& core, int64_t duration, const std::string& step)
{
    // The name joins core and step, so kernels of one core in different steps do not share a name.
    KernelRow kernel;
    kernel.name = core + "_" + step;
    kernel.opType = "Op";
    kernel.core = core;
    kernel.duration = duration;
    kernel.stepId = step;
    return kernel;
}

TEST(TextTraceStatisticsTest, ComputeTimePerKindWithAndWithoutStep)
{
    // AI_CORE sums to 10 + 30 = 40, AI_CPU to 20 and AI_VECTOR_CORE to 40, so shares are taken of
    // 100: 0.4, 0.2 and 0.4. HOST_CPU and COMMUNICATION hold 200 more, which would lower the
    // shares if it entered the total. MIX_AIV keeps its row with a duration of 0.
    Scenario scenario;
    scenario.Add(Kernel("AI_CORE", 10, "1")).Add(Kernel("AI_CORE", 30, "3")).Add(Kernel("AI_CPU", 20, "3"));
    scenario.Add(Kernel("AI_VECTOR_CORE", 40, "1")).Add(Kernel("MIX_AIV", 0, "3"));
    scenario.Add(Kernel("HOST_CPU", 100, "3")).Add(Kernel("COMMUNICATION", 100, "3"));  // not compute kinds
    auto& db = scenario.Open();

    using Expected = std::map<std::string, std::pair<double, double>>;
    const Expected allSteps = {{"AI_CORE", {40, 0.4}}, {"AI_CPU", {20, 0.2}}, {"AI_VECTOR_CORE", {40, 0.4}},
                               {"MIX_AIV", {0, 0}}};
    // The total is taken within the step: step 3 has 30 + 20 = 50 in compute kinds, so its shares
    // are 0.6 and 0.4. A step without kernels succeeds with no rows.
    const std::vector<std::pair<std::string, Expected>> cases = {
        {"ALL", allSteps},
        {"", allSteps},
        {"3", {{"AI_CORE", {30, 0.6}}, {"AI_CPU", {20, 0.4}}, {"MIX_AIV", {0, 0}}}},
        {"7", {}},
    };
    for (const auto& [stepId, expected] : cases) {
        std::vector<SummaryStatisticsItem> items;
        ASSERT_TRUE(db.QueryComputeStatisticsData(Step(stepId), items)) << stepId;
        EXPECT_EQ(ByCore(items), expected) << stepId;
    }
}

TEST(TextTraceStatisticsTest, AllDurationsZeroGiveNoShare)
{
    // With a total of 0 a plain division would give NaN, which equals nothing and would fail the
    // comparison. The share is 0 instead, and both rows stay.
    Scenario scenario;
    scenario.Add(Kernel("AI_CORE", 0, "1")).Add(Kernel("AI_CPU", 0, "1"));
    std::vector<SummaryStatisticsItem> items;
    ASSERT_TRUE(scenario.Open().QueryComputeStatisticsData(Step("ALL"), items));
    EXPECT_EQ(ByCore(items), (std::map<std::string, std::pair<double, double>>{{"AI_CORE", {0, 0}},
                                                                              {"AI_CPU", {0, 0}}}));
}

// Two communication lanes of one device: all communication 8.6 us, of which 2.5 us overlap
// nothing; ProfilerStep#3 covers the slices that start in [10000, 20000].
class CommunicationStatisticsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scenario.Add(ProcessRow("2", "Overlap Analysis"));
        // Lanes are told apart by thread name: track 10 holds 5600 + 3000 = 8600 ns and track 11
        // holds 1000 + 1500 = 2500 ns. The 90000 ns of the Computing lane sit in the same process
        // and must enter neither figure.
        scenario.Add(ThreadRow(10, "10", "2", "Communication")).Add(ThreadRow(11, "11", "2", NOT_OVERLAPPED));
        scenario.Add(ThreadRow(12, "12", "2", "Computing")).Add(ThreadRow(20, "20", "100", "Steps"));
        scenario.Add(SliceRow(10, 1000, 5600, "Communication")).Add(SliceRow(10, 12000, 3000, "Communication"));
        scenario.Add(SliceRow(11, 1000, 1000, NOT_OVERLAPPED)).Add(SliceRow(11, 12000, 1500, NOT_OVERLAPPED));
        scenario.Add(SliceRow(12, 1000, 90000, "Computing"));
        // The marker runs from 10000 to 20000, so the slices at 12000 belong to the step and those
        // at 1000 do not.
        scenario.Add(SliceRow(20, 10000, 10000, "ProfilerStep#3"));
    }

    // Opens the scenario on the call, so a test can still add SQL before it. Two items are
    // expected whatever the step, the overlapped one first, even when both are 0.
    std::map<std::string, double> Query(const std::string& stepId)
    {
        std::vector<SummaryStatisticsItem> items;
        EXPECT_TRUE(scenario.Open().QueryCommunicationStatisticsData(Step(stepId), items));
        std::map<std::string, double> byType;
        for (const SummaryStatisticsItem& item : items) {
            EXPECT_TRUE(item.acceleratorCore.empty());
            EXPECT_EQ(item.utilization, 0);
            byType[item.overlapType] = item.duration;
        }
        EXPECT_EQ(items.size(), 2u);
        EXPECT_EQ(items.at(0).overlapType, OVERLAPPED);
        return byType;
    }

    static constexpr const char* NOT_OVERLAPPED = "Communication(Not Overlapped)";
    static constexpr const char* OVERLAPPED = "Communication(Overlapped)";
    Scenario scenario;
};

TEST_F(CommunicationStatisticsTest, WholeTraceAndOneStep)
{
    // Whole microseconds per lane: 8600 ns -> 8, 2500 ns -> 2.
    EXPECT_EQ(Query(""), (std::map<std::string, double>{{OVERLAPPED, 6}, {NOT_OVERLAPPED, 2}}));
    // The step holds 3000 and 1500 ns, cut to 3 and 1 before the subtraction, so the overlapped
    // part is 3 - 1 = 2. Subtracting first would leave 1500 ns and give 1.
    EXPECT_EQ(Query("3"), (std::map<std::string, double>{{OVERLAPPED, 2}, {NOT_OVERLAPPED, 1}}));
}

TEST_F(CommunicationStatisticsTest, StepWithoutMarkerGivesZero)
{
    // A step without a marker is no failure and does not fall back to the whole trace.
    EXPECT_EQ(Query("9"), (std::map<std::string, double>{{OVERLAPPED, 0}, {NOT_OVERLAPPED, 0}}));
}

TEST_F(CommunicationStatisticsTest, WithoutNotOverlappedLaneAllIsOverlapped)
{
    // Added after the inserts of SetUp and before Query opens the scenario. The missing lane
    // counts as 0, so all of the 8 is overlapped.
    scenario.Add("DELETE FROM thread WHERE track_id = 11;");
    EXPECT_EQ(Query(""), (std::map<std::string, double>{{OVERLAPPED, 8}, {NOT_OVERLAPPED, 0}}));
}

TEST_F(CommunicationStatisticsTest, OfTwoCommunicationLanesTheLastCounts)
{
    // The second lane holds 4000 ns, so the result is 4 - 2 = 2. The first lane would give 8 - 2 =
    // 6, and both summed 12 - 2 = 10.
    scenario.Add(ThreadRow(13, "13", "3", "Communication")).Add(SliceRow(13, 1000, 4000, "Communication"));
    EXPECT_EQ(Query(""), (std::map<std::string, double>{{OVERLAPPED, 2}, {NOT_OVERLAPPED, 2}}));
}

TEST(TextTraceStatisticsTest, StepDurationFromMarkerSlice)
{
    Scenario scenario;
    // The slice with duration -10 has the right name but is passed over, and ProfilerStep#30 must
    // not match step 3 by its beginning. What remains runs from 1000 to 1000 + 3000 = 4000.
    scenario.Add(SliceRow(1, 5000, -10, "ProfilerStep#3")).Add(SliceRow(1, 1000, 3000, "ProfilerStep#3"));
    scenario.Add(SliceRow(1, 9000, 10, "ProfilerStep#30"));
    auto& db = scenario.Open();

    uint64_t start = 1;
    uint64_t end = 2;
    ASSERT_TRUE(db.QueryStepDuration("3", start, end));
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(uint64_t{1000}, uint64_t{4000}));

    // Set again because a step without a marker returns true and leaves both values as they came
    // in. The return value alone does not tell a caller whether the step was found.
    start = 1;
    end = 2;
    ASSERT_TRUE(db.QueryStepDuration("4", start, end));
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(uint64_t{1}, uint64_t{2}));
}

// Frequency samples of device 2 (pid 34: low five bits 2) and one of device 3.
class AICoreFreqTest : public ::testing::Test {
protected:
    // Surrounds the samples with rows a query for device 2 has to leave out: pid 35 has 3 in its
    // low five bits, and the HBM counter sits on the right process under another name. At 50 and
    // 60 they come before the samples, so their 100 and 1 would show up as the first points.
    void AddSamples(const std::vector<std::pair<int64_t, std::string>>& samples)
    {
        scenario.Add(ProcessRow("34", "AI Core Freq")).Add(ThreadRow(1, "7", "34", "freq"));
        scenario.Add(ProcessRow("35", "AI Core Freq")).Add(ThreadRow(2, "8", "35", "freq"));
        scenario.Add(CounterRow("35", "AI Core Freq", 50, R"({"MHz":"100"})"));
        scenario.Add(CounterRow("34", "HBM", 60, R"({"MHz":"1"})"));
        for (const auto& [timestamp, args] : samples) {
            scenario.Add(CounterRow("34", "AI Core Freq", timestamp, args));
        }
    }

    // The two bounds go in and out: the query starts from the caller's values. The lane's pid and
    // tid arrive in the member result.
    std::vector<std::pair<uint64_t, uint64_t>> Query(uint64_t& maxFrequency, uint64_t& minFrequency)
    {
        ExpAnaAICoreFreqParams params;
        params.deviceId = "2";
        std::vector<AICoreFreqPoint> points;
        EXPECT_TRUE(scenario.Open().QueryAICoreFreqData(params, result, points, maxFrequency, minFrequency));
        std::vector<std::pair<uint64_t, uint64_t>> pairs;
        for (const AICoreFreqPoint& point : points) {
            pairs.emplace_back(point.timestamp, point.frequency);
        }
        return pairs;
    }

    Scenario scenario;
    ExpAnaAICoreFreqResult result;
};

TEST_F(AICoreFreqTest, FrequencyTextsAndStopAtNumber)
{
    // Samples are read by time and not in insertion order, so 500 comes last. The text 1800.5 is
    // cut to 1800, and an empty text or a word reads as 0. At 400 the frequency is a JSON number
    // and not a text, which ends the reading: the points so far are kept and the 1000 at 500 is
    // not reached.
    AddSamples({{500, R"({"MHz":"1000"})"},
                {100, R"({"MHz":"1800"})"},
                {200, R"({"MHz":"1800.5"})"},
                {300, R"({"MHz":""})"},
                {350, R"({"MHz":"fast"})"},
                {400, R"({"MHz":1800})"}});
    LogCapture log;
    uint64_t maxFrequency = 0;
    // The largest value lets any sample lower the minimum. It ends at 0 because the unreadable
    // texts at 300 and 350 count as samples of 0.
    uint64_t minFrequency = std::numeric_limits<uint64_t>::max();

    const auto points = Query(maxFrequency, minFrequency);

    EXPECT_EQ(points, (std::vector<std::pair<uint64_t, uint64_t>>{{100, 1800}, {200, 1800}, {300, 0}, {350, 0}}));
    EXPECT_EQ(maxFrequency, 1800u);
    EXPECT_EQ(minFrequency, 0u);
    EXPECT_EQ(log.Count("Invalid AI core freq data structure detected."), 1u);
    EXPECT_EQ(result.pid, "34");
    EXPECT_EQ(result.tid, "7");
}

TEST_F(AICoreFreqTest, BoundsOnlyWidenAndBadJsonStops)
{
    // The first sample lies between the given bounds 1000 and 2000 and moves neither. The text at
    // 200 is not JSON and ends the reading, so the 900 at 300, which would have lowered the
    // minimum, is not reached.
    AddSamples({{100, R"({"MHz":"1500"})"}, {200, "MHz=1"}, {300, R"({"MHz":"900"})"}});
    LogCapture log;
    uint64_t maxFrequency = 2000;
    uint64_t minFrequency = 1000;

    EXPECT_EQ(Query(maxFrequency, minFrequency), (std::vector<std::pair<uint64_t, uint64_t>>{{100, 1500}}));
    EXPECT_EQ(maxFrequency, 2000u);
    EXPECT_EQ(minFrequency, 1000u);
    EXPECT_EQ(log.Count("Parse AI core freq data Failed."), 1u);
}

}  // namespace
