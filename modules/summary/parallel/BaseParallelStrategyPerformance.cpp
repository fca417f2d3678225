// Performance indicators per view box, and the advice texts drawn from them.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "framework/ServerLog.h"
#include "modules/summary/parallel/BaseParallelStrategyAlgorithm.h"

namespace Vorn::Module::Summary {

namespace {

// Doubles as the marker for a minimum that no value has lowered yet. RoundToThousandth turns
// exactly this value into 0, and FiniteSum never returns it, so a clamped sum cannot be mistaken
// for the marker.
constexpr double LARGEST = std::numeric_limits<double>::max();
// Share of the mean step time that a max-min difference must exceed before a text is issued.
constexpr double ADVICE_THRESHOLD = 0.05;

// Indexed in step with the value array in GenerateAdvice: computing, then overlapped, then free.
// Reordering one without the other attaches the wrong text to a difference.
const char* const ADVICE_PREFIXES[3] = {
    "Computing has some issues, because the max difference of \"Computing\" has reached ",
    "Communication has some issues, because the max difference of \"Communication(Not Overlapped)\" has reached ",
    "Free has some issues, because the max difference of \"Free\" has reached ",
};

// From here on a double holds no thousandths to round, and value * 1000 could overflow.
constexpr double NO_FRACTION_BELOW = 1e15;

// A minimum record: every tracked field at the largest finite double.
StepStatisticData MinimumStart()
{
    // Fields not assigned below keep the defaults of StepStatisticData and take no part in the
    // minimum search.
    StepStatisticData record;
    record.computing = record.pureCommunication = record.overlapCommunication = LARGEST;
    record.communication = record.free = record.npuTime = LARGEST;
    return record;
}

void Raise(double& target, double value)
{
    // The argument order matters for NaN: std::max keeps its first argument when the comparison is
    // false, so a NaN value leaves the target unchanged.
    target = std::max(target, value);
}

void Lower(double& target, double value)
{
    // As in Raise, a NaN value compares false and the target stays.
    target = std::min(target, value);
}

// A NaN counts as not 0, as in a plain comparison.
bool IsZero(double value)
{
    return value == 0;
}

// The group's minimum record; the starting record when none was stored.
StepStatisticData MinimumOf(const std::unordered_map<uint32_t, StepStatisticData>& minima, uint32_t group)
{
    const auto it = minima.find(group);
    return it == minima.end() ? MinimumStart() : it->second;
}

double ValueOf(const std::unordered_map<std::string, double>& values, const char* key)
{
    // A missing key reads as 0, so a record without one of the values still counts in the advice
    // figures.
    const auto it = values.find(key);
    return it == values.end() ? 0 : it->second;
}

// The fourteen values of a tensor or context group. `roundAll` rounds the maxima and minima
// too; otherwise only the ranges and the NPU times are rounded.
std::unordered_map<std::string, double> GroupValues(const StepStatisticData& max, const StepStatisticData& min,
                                                    bool roundAll)
{
    using Base = BaseParallelStrategyAlgorithm;
    const auto plain = [roundAll](double value) { return roundAll ? Base::RoundToThousandth(value) : value; };
    std::unordered_map<std::string, double> values;
    // The range comes from the unrounded inputs, so it can differ from the difference of the
    // displayed numbers. With max 2.0004 and min 1.0006, rounding gives 2 and 1.001, but the range
    // is 0.9998 rounded to 1, not 0.999.
    const auto add = [&](const std::string& key, double maxValue, double minValue, bool rounded) {
        values[key + "Max"] = rounded ? Base::RoundToThousandth(maxValue) : plain(maxValue);
        values[key + "Min"] = rounded ? Base::RoundToThousandth(minValue) : plain(minValue);
        values[key + "Range"] = Base::RoundToThousandth(Base::FiniteSum(maxValue, -minValue));
    };
    add("computing", max.computing, min.computing, false);
    add("communication", max.communication, min.communication, false);
    add("free", max.free, min.free, false);
    add("npuTime", max.npuTime, min.npuTime, true);
    values["overlappedMax"] = plain(max.pureCommunication);
    values["overlappedMin"] = plain(min.pureCommunication);
    return values;
}

}  // namespace

double BaseParallelStrategyAlgorithm::Thousandths(double value)
{
    // Infinities also leave here unchanged. A NaN fails the test and passes through the rounding
    // as NaN.
    if (std::fabs(value) >= NO_FRACTION_BELOW) {
        return value;
    }
    // Rounds to the nearest thousandth, halves away from zero: 1.23456 becomes 1234.56, then 1235,
    // then 1.235.
    return std::round(value * 1000) / 1000;
}

double BaseParallelStrategyAlgorithm::RoundToThousandth(double value)
{
    // Neighbouring doubles near LARGEST lie far more than 1e-9 apart, so the second test matches
    // LARGEST alone. A minimum that was never lowered is thus shown as 0 instead of a number with
    // 309 digits.
    if (std::fabs(value) < 1e-9 || std::fabs(value - LARGEST) < 1e-9) {
        return 0;
    }
    return Thousandths(value);
}

double BaseParallelStrategyAlgorithm::FiniteSum(double a, double b)
{
    // One step below LARGEST, which keeps clamped results distinct from the minimum marker.
    static const double largest = std::nextafter(LARGEST, 0.0);
    const double sum = a + b;
    // NaN has to leave here: it would fail the sign test below and come out as -largest.
    if (std::isnan(sum) || std::fabs(sum) <= largest) {
        return sum;
    }
    return sum > 0 ? largest : -largest;
}

// Splits the ranks into consecutive blocks of tpStride and stores the largest and smallest value
// of each field per block. A block already in tpGroupMax is skipped, so its record stays as first
// computed and `data` is not read for it again.
void BaseParallelStrategyAlgorithm::CalculateTpGroupIndicators(const StepStatisticMap& data)
{
    if (worldRanks == 0) {
        return;
    }
    if (tpStride == 0) {
        Server::ServerLog::Error("[Summary] Failed to calculate tensor-parallel group indicators. TP size is 0.");
        return;
    }
    uint32_t group = 0;
    // With 10 ranks and a stride of 4, the groups cover ranks 0-3, 4-7 and 8-9; the last one is
    // cut at worldRanks. The 64-bit counter keeps the additions from wrapping at the 32-bit limit.
    for (uint64_t first = 0; first < worldRanks; first += tpStride, ++group) {
        if (tpGroupMax.count(group) != 0) {
            continue;
        }
        StepStatisticData max;
        StepStatisticData min = MinimumStart();
        for (uint64_t rank = first; rank < first + tpStride && rank < worldRanks; ++rank) {
            const auto it = data.find(static_cast<uint32_t>(rank));
            // Ranks without statistics are left out rather than counted as 0, which would pull the
            // minima down to 0.
            if (it == data.end()) {
                continue;
            }
            const StepStatisticData& value = it->second;
            Raise(max.computing, value.computing);
            Raise(max.pureCommunication, value.pureCommunication);
            Raise(max.overlapCommunication, value.overlapCommunication);
            Raise(max.communication, value.communication);
            Raise(max.free, value.free);
            Raise(max.npuTime, value.npuTime);
            Lower(min.computing, value.computing);
            Lower(min.pureCommunication, value.pureCommunication);
            Lower(min.overlapCommunication, value.overlapCommunication);
            Lower(min.communication, value.communication);
            Lower(min.free, value.free);
            Lower(min.npuTime, value.npuTime);
        }
        // A group whose largest computing time is 0 is not stored. The getters then omit it, and
        // the next call tries it again. Both maps are filled together so that each maximum has its
        // minimum.
        if (!IsZero(max.computing)) {
            tpGroupMax[group] = max;
            tpGroupMin[group] = min;
        }
    }
}

// Needs CalculateTpGroupIndicators to have run, because it reads tpGroupMax and tpGroupMin and not
// the ranks. Taking the maximum of maxima and the minimum of minima gives the same extremes as
// scanning the ranks of those groups directly.
void BaseParallelStrategyAlgorithm::CalculateCpGroupIndicators()
{
    const uint32_t tpSize = config.tpSize;
    const uint32_t cpSize = config.cpSize;
    // A tpSize of 0 does not return here, since no unsigned count is below 0. It reaches the next
    // check and is logged before the division.
    if (worldRanks < tpSize) {
        return;
    }
    if (tpSize == 0 || cpSize == 0) {
        Server::ServerLog::Error(
            "[Summary] Failed to calculate context-parallel group indicators. TP or CP size is 0.");
        return;
    }
    const uint32_t tpGroups = worldRanks / tpSize;
    uint32_t group = 0;
    uint64_t first = 0;
    // Each pass joins cpSize neighbouring tensor groups. With 8 tensor groups and cpSize 2, group
    // 0 takes tensor groups 0 and 1, group 1 takes 2 and 3, up to group 3 with 6 and 7.
    do {
        if (cpGroupMax.count(group) == 0) {
            StepStatisticData max;
            StepStatisticData min = MinimumStart();
            for (uint64_t j = first; j < first + cpSize && j < worldRanks; ++j) {
                const auto maxIt = tpGroupMax.find(static_cast<uint32_t>(j));
                if (maxIt == tpGroupMax.end()) {
                    continue;
                }
                const StepStatisticData& groupMax = maxIt->second;
                const StepStatisticData groupMin = MinimumOf(tpGroupMin, static_cast<uint32_t>(j));
                // overlapCommunication is not carried up to this level; GroupValues does not read
                // it.
                Raise(max.computing, groupMax.computing);
                Raise(max.communication, groupMax.communication);
                Raise(max.pureCommunication, groupMax.pureCommunication);
                Raise(max.free, groupMax.free);
                Raise(max.npuTime, groupMax.npuTime);
                Lower(min.computing, groupMin.computing);
                Lower(min.communication, groupMin.communication);
                Lower(min.pureCommunication, groupMin.pureCommunication);
                Lower(min.free, groupMin.free);
                Lower(min.npuTime, groupMin.npuTime);
            }
            if (!IsZero(max.computing)) {
                cpGroupMax[group] = max;
                cpGroupMin[group] = min;
            }
        }
        first += cpSize;
        ++group;
    } while (first < tpGroups);
}

// Adds up the maxima of up to ppSize context groups, starting at `first` and `step` apart, and
// stores the result under the current counter. `step` must not be 0, or the loop would not
// advance; the strided caller meets this because its loop body runs only when dpSize is above 0.
void BaseParallelStrategyAlgorithm::SumDpGroupIndicator(uint32_t first, uint32_t step, uint32_t& counter)
{
    const uint32_t key = counter;
    // Advanced before any early return, so a group that is already stored or has no data still
    // uses up its number and later groups keep their keys.
    counter = key + 1;
    if (dpGroupSum.count(key) != 0) {
        return;
    }
    if (cpStride == 0) {
        Server::ServerLog::Error("[Summary] Failed to sum data-parallel group indicators. TP or CP size is 0.");
        return;
    }
    StepStatisticData sum;
    const uint64_t groups = worldRanks / cpStride;
    // With first 1, step 2 and ppSize 3, the end is 7 and the context groups 1, 3 and 5 are added.
    const uint64_t end = static_cast<uint64_t>(first) + static_cast<uint64_t>(step) * config.ppSize;
    for (uint64_t g = first; g < end && g < groups; g += step) {
        const auto it = cpGroupMax.find(static_cast<uint32_t>(g));
        if (it == cpGroupMax.end()) {
            continue;
        }
        // FiniteSum keeps very large inputs from turning the total into infinity.
        sum.computing = FiniteSum(sum.computing, it->second.computing);
        sum.communication = FiniteSum(sum.communication, it->second.communication);
        sum.pureCommunication = FiniteSum(sum.pureCommunication, it->second.pureCommunication);
        sum.free = FiniteSum(sum.free, it->second.free);
    }
    if (!IsZero(sum.computing)) {
        dpGroupSum[key] = sum;
    }
}

// Members of one group lie dpSize apart. With dpSize 2 and ppSize 3, group 0 sums context groups
// 0, 2 and 4, and group 1 sums 1, 3 and 5.
void BaseParallelStrategyAlgorithm::CalculateDpGroupIndicators()
{
    uint32_t counter = 0;
    for (uint32_t i = 0; i < config.dpSize; ++i) {
        SumDpGroupIndicator(i, config.dpSize, counter);
    }
}

// Members of one group are adjacent, in contrast to the strided variant. With ppSize 3, group 0
// sums context groups 0, 1 and 2, and group 1 sums 3, 4 and 5.
void BaseParallelStrategyAlgorithm::CalculateDpGroupIndicatorsPpInner()
{
    if (worldRanks < cpStride) {
        return;
    }
    // Guards both the division by cpStride and the loop step: with ppSize 0, `first` would stay at
    // 0 and the loop would not end.
    if (cpStride == 0 || config.ppSize == 0) {
        Server::ServerLog::Error("[Summary] Failed to calculate data-parallel group indicators. A size is 0.");
        return;
    }
    const uint32_t groups = worldRanks / cpStride;
    uint32_t counter = 0;
    uint64_t first = 0;
    do {
        SumDpGroupIndicator(static_cast<uint32_t>(first), 1, counter);
        first += config.ppSize;
    } while (first < groups);
}

void BaseParallelStrategyAlgorithm::GetRankPerformance(const StepStatisticMap& data,
                                                       std::vector<ElementPerformance>& performance)
{
    const auto lock = Lock();
    std::vector<uint32_t> ranks;
    ranks.reserve(data.size());
    for (const auto& entry : data) {
        ranks.push_back(entry.first);
    }
    // Gives the result in ascending rank order and puts the highest rank last, which the limit
    // below relies on.
    std::sort(ranks.begin(), ranks.end());
    uint64_t count = worldRanks;
    // The limit normally reaches past the highest rank, so no rank is dropped: with worldRanks 8
    // and ranks 0 and 9 it is 10. If the largest 32-bit value occurs as a rank, the limit stays at
    // worldRanks and ranks from there on are left out.
    if (!ranks.empty() && ranks.back() != std::numeric_limits<uint32_t>::max()) {
        count = std::max<uint64_t>(static_cast<uint64_t>(ranks.back()) + 1, worldRanks);
    }
    for (uint32_t rank : ranks) {
        if (rank >= count) {
            break;
        }
        const StepStatisticData& s = data.at(rank);
        // Base of both ratios; a negative preparing time counts as 0. Computing 60,
        // pureCommunication 20, free 15 and preparing 5 give 100, hence a computingRatio of 60. A
        // total of 0 yields ratios of 0 instead of a division by zero.
        const double total =
            FiniteSum(FiniteSum(s.pureCommunication, s.computing), FiniteSum(s.free, std::max(s.preparing, 0.0)));
        const bool hasTotal = total != 0;  // a NaN total counts as present
        performance.push_back(
            {rank,
             {{"preparing", Thousandths(s.preparing)},
              {"computing", Thousandths(s.computing)},
              {"pureComputing", Thousandths(FiniteSum(s.computing, -s.overlapCommunication))},
              {"communication", Thousandths(s.communication)},
              {"notOverlapped", Thousandths(s.overlapCommunication)},
              {"overlapped", Thousandths(s.pureCommunication)},
              {"excludeReceive", Thousandths(s.pureCommunicationExcludeReceive)},
              {"free", Thousandths(s.free)},
              {"stage", Thousandths(s.stage)},
              {"bubble", Thousandths(s.bubble)},
              {"computingRatio", hasTotal ? Thousandths(s.computing / total * 100) : 0},
              {"communicationRatio", hasTotal ? Thousandths(s.communication / total * 100) : 0}}});
    }
}

void BaseParallelStrategyAlgorithm::GetTpGroupPerformance(std::vector<ElementPerformance>& performance)
{
    const auto lock = Lock();
    if (tpStride == 0) {
        Server::ServerLog::Error("[Summary] Failed to get tensor-parallel group performance. TP size is 0.");
        return;
    }
    if (worldRanks < tpStride) {
        return;
    }
    const uint32_t groups = std::max<uint32_t>(worldRanks / tpStride, 1);
    for (uint32_t g = 0; g < groups; ++g) {
        const auto it = tpGroupMax.find(g);
        if (it != tpGroupMax.end()) {
            // Passes false, so maxima and minima go out unrounded except for npuTime, while
            // context groups are rounded throughout.
            performance.push_back({g, GroupValues(it->second, MinimumOf(tpGroupMin, g), false)});
        }
    }
}

void BaseParallelStrategyAlgorithm::GetCpGroupPerformance(std::vector<ElementPerformance>& performance) const
{
    if (cpStride == 0) {
        Server::ServerLog::Error("[Summary] Failed to get context-parallel group performance. TP or CP size is 0.");
        return;
    }
    if (worldRanks < cpStride) {
        return;
    }
    const uint32_t groups = std::max<uint32_t>(worldRanks / cpStride, 1);
    for (uint32_t c = 0; c < groups; ++c) {
        const auto maxIt = cpGroupMax.find(c);
        if (maxIt == cpGroupMax.end()) {
            continue;
        }
        performance.push_back({c, GroupValues(maxIt->second, MinimumOf(cpGroupMin, c), true)});
    }
}

void BaseParallelStrategyAlgorithm::GetDpGroupPerformance(std::vector<ElementPerformance>& performance) const
{
    for (const auto& [group, sum] : dpGroupSum) {
        performance.push_back({group,
                               {{"Sum of Max computing", RoundToThousandth(sum.computing)},
                                {"Sum of Max communication", RoundToThousandth(sum.communication)},
                                {"Sum of Max overlapped", RoundToThousandth(sum.pureCommunication)},
                                {"Sum of Max free", RoundToThousandth(sum.free)}}});
    }
}

// Each level is built from the one below, so the stages must run in this order: tensor groups,
// context groups, then data groups. The work stops at the level the dimension maps to. Returns
// false, with nothing appended, when the plan does not list the dimension.
bool BaseParallelStrategyAlgorithm::ComputePerformanceByPlan(const std::string& dimensionText,
                                                             const StepStatisticMap& data, const BoxPlan& plan,
                                                             DpGrouping grouping,
                                                             std::vector<ElementPerformance>& performance)
{
    const auto planned =
        std::find_if(plan.begin(), plan.end(), [&](const auto& entry) { return entry.first == dimensionText; });
    const bool known = planned != plan.end();
    // An unlisted dimension takes the data-group path: all group levels are still computed and
    // stored, and only the output is skipped.
    const PerformanceBox box = known ? planned->second : PerformanceBox::DP_GROUP;
    if (known && box == PerformanceBox::RANK) {
        GetRankPerformance(data, performance);
        return true;
    }
    CalculateTpGroupIndicators(data);
    if (known && box == PerformanceBox::TP_GROUP) {
        GetTpGroupPerformance(performance);
        return true;
    }
    CalculateCpGroupIndicators();
    if (known && box == PerformanceBox::CP_GROUP) {
        GetCpGroupPerformance(performance);
        return true;
    }
    if (grouping == DpGrouping::STRIDED) {
        CalculateDpGroupIndicators();
    } else {
        CalculateDpGroupIndicatorsPpInner();
    }
    if (known) {
        GetDpGroupPerformance(performance);
    }
    return known;
}

const BaseParallelStrategyAlgorithm::BoxPlan& BaseParallelStrategyAlgorithm::BoxesWithContextView()
{
    static const BoxPlan boxes = {
        {DIMENSION_EP_DP_PP_CP_TP, PerformanceBox::RANK},
        {DIMENSION_EP_DP_PP_CP, PerformanceBox::TP_GROUP},
        {DIMENSION_EP_DP_PP, PerformanceBox::CP_GROUP},
        {DIMENSION_EP_DP, PerformanceBox::DP_GROUP},
    };
    return boxes;
}

// Here the dimension that BoxesWithContextView maps to context groups shows tensor groups instead.
// DIMENSION_EP_DP_PP_CP is absent, so asking for it with this plan ends in the "Unexpected
// dimension" error.
const BaseParallelStrategyAlgorithm::BoxPlan& BaseParallelStrategyAlgorithm::BoxesWithoutContextView()
{
    static const BoxPlan boxes = {
        {DIMENSION_EP_DP_PP_CP_TP, PerformanceBox::RANK},
        {DIMENSION_EP_DP_PP, PerformanceBox::TP_GROUP},
        {DIMENSION_EP_DP, PerformanceBox::DP_GROUP},
    };
    return boxes;
}

bool BaseParallelStrategyAlgorithm::GetPerformanceByPlan(const PerformanceQueryParams& params,
                                                         const StepStatisticMap& data,
                                                         std::vector<ElementPerformance>& performance,
                                                         std::string& error, const PerformancePlan& plan)
{
    const std::string prefix = std::string("Failed to get parallelism performance indicator for ") + plan.subject;
    // Stored groups are keyed by number alone, and their meaning depends on the sizes in `config`,
    // so a query for other sizes is refused before anything is computed.
    if (!(params.config == config)) {
        error = prefix + ". Unexpected parallel config.";
        return false;
    }
    // Must be set before the calculation, which takes its loop limits from it. Sizes tp 2, pp 2,
    // dp 4 and cp 2 give 32 ranks when the plan counts context and 16 when it does not. cpStride
    // is not set here and has to hold its value already.
    worldRanks = config.tpSize * config.ppSize * config.dpSize * (plan.countsContext ? config.cpSize : 1);
    tpStride = config.tpSize;
    if (!ComputePerformanceByPlan(params.dimension, data, plan.boxes, plan.grouping, performance)) {
        error = prefix + ". Unexpected dimension.";
        return false;
    }
    return true;
}

void BaseParallelStrategyAlgorithm::GetAdvice(const std::string& dimensionText, std::vector<std::string>& advice,
                                              const std::vector<ElementPerformance>& performance)
{
    GenerateAdvice(dimensionText, advice, performance);
}

void BaseParallelStrategyAlgorithm::GenerateAdvice(const std::string& dimensionText, std::vector<std::string>& advice,
                                                   const std::vector<ElementPerformance>& performance)
{
    // The keys read below are those written by GetRankPerformance, so other dimensions get no
    // advice.
    if (dimensionText != DIMENSION_EP_DP_PP_CP_TP) {
        return;
    }
    std::array<double, 3> maxima = {0, 0, 0};
    std::array<double, 3> minima = {LARGEST, LARGEST, LARGEST};
    double sum = 0;
    for (const auto& entry : performance) {
        const std::array<double, 3> values = {ValueOf(entry.values, "computing"), ValueOf(entry.values, "overlapped"),
                                              ValueOf(entry.values, "free")};
        for (size_t i = 0; i < values.size(); ++i) {
            Raise(maxima[i], values[i]);
            Lower(minima[i], values[i]);
        }
        sum += values[0] + values[1] + values[2] + std::max(ValueOf(entry.values, "preparing"), 0.0);
    }
    // An empty list would leave the minima at LARGEST and divide by a size of 0; a sum of 0 would
    // make the mean a zero divisor.
    if (performance.empty() || sum == 0) {
        return;
    }
    // Two ranks with computing 100 and 80, overlapped 10 and 10, free 5 and 15 and no preparing
    // sum to 220, a mean of 110. Computing differs by 20, a share of about 0.18, and free by 10,
    // about 0.09, so both get a text; overlapped differs by 0 and gets none.
    AppendAdvice(maxima, minima, sum / static_cast<double>(performance.size()), advice);
}

void BaseParallelStrategyAlgorithm::AppendAdvice(const std::array<double, 3>& maxima,
                                                 const std::array<double, 3>& minima, double meanStepTime,
                                                 std::vector<std::string>& advice)
{
    for (size_t i = 0; i < maxima.size(); ++i) {
        const double difference = maxima[i] - minima[i];
        // The comparison is strict: a difference of 5 at a mean of 100 gives no advice. A NaN
        // share compares false and gives none either.
        if (difference / meanStepTime > ADVICE_THRESHOLD) {
            char value[64];
            // The value is rounded to thousandths but printed with six decimals, so 20 reads
            // "20.000000us.". Text beyond 63 characters is cut off, and the buffer stays
            // terminated.
            std::snprintf(value, sizeof(value), "%f", RoundToThousandth(difference));
            advice.push_back(std::string(ADVICE_PREFIXES[i]) + value + "us.");
        }
    }
}

}  // namespace Vorn::Module::Summary
