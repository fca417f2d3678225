/*
 * Turns the JSON text of one block into load figures per core, rated from 0 to 10. Analyze lets
 * Parse build the cores; while reading, Parse also adds the figures of each sub-core to four
 * tables keyed by sub-core type. Mean and deviation are computed once all sub-cores are in and
 * before vector cores are paired, so sub-cores that pairing drops still count in the ratings.
 * Analyze then rates the sub-cores that remain. The tables are members that no call empties, so a
 * second text on the same object would be rated against the values of both.
 */
#include "modules/source/InterCoreLoad.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "common/JsonUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Source {

using JsonUtil::GetFloatByKey;
using JsonUtil::GetInt64ByKey;
using JsonUtil::GetStringByKey;
using Server::ServerLog;
using rapidjson::Value;

namespace {

// 2^-63: a smaller deviation means all values of the type are equal.
constexpr long double MIN_DEVIATION = 1.0842021724855044e-19L;
// Core i and i + 1 are paired while i stays below this.
constexpr size_t PAIRED_CORE_BOUND = 254;

// The member when `value` is an object that has it and the member is of the wanted kind.
const Value* ArrayMember(const Value& value, const char* key)
{
    // RapidJSON's FindMember may only be called on an object, so other kinds answer null first.
    // The pointer returned refers into the document and lasts no longer than it.
    if (!value.IsObject()) {
        return nullptr;
    }
    const auto member = value.FindMember(key);
    return member != value.MemberEnd() && member->value.IsArray() ? &member->value : nullptr;
}

const Value* ObjectMember(const Value& value, const char* key)
{
    if (!value.IsObject()) {
        return nullptr;
    }
    const auto member = value.FindMember(key);
    return member != value.MemberEnd() && member->value.IsObject() ? &member->value : nullptr;
}

// Negative input becomes 0, since a plain cast would turn -1 into 2^64 - 1.
uint64_t NotNegative(int64_t value)
{
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

SubCoreDetail ParseSubCore(const Value& object)
{
    SubCoreDetail subCore;
    subCore.subcoreId = static_cast<uint8_t>(GetInt64ByKey(object, "subcore_id"));
    subCore.subcoreType = GetStringByKey(object, "subcore_type");
    subCore.cycles = NotNegative(GetInt64ByKey(object, "cycles"));
    subCore.throughput = NotNegative(GetInt64ByKey(object, "throughput"));
    subCore.l2CacheHitRate = GetFloatByKey(object, "L2cache_hit_rate");
    // This object is optional. Without it both figures stay 0, and that instruction count of 0
    // still enters the statistics of the type.
    if (const Value* simt = ObjectMember(object, "simt_vf_instructions")) {
        subCore.instructions = GetInt64ByKey(*simt, "instructions");
        subCore.instructionPerCycle = GetFloatByKey(*simt, "instruction_per_cycle");
    }
    return subCore;
}

// Works in two passes, as the squared distances need the finished mean. Values 10, 20, 30 give
// mean 20, squares 100 + 0 + 100, and deviation sqrt(200 / 2) = 10.
void Summarise(SubCoreStatistics& statistics)
{
    const size_t n = statistics.values.size();
    if (n == 0) {
        return;
    }
    statistics.count = n;
    long double sum = 0;
    for (const long double value : statistics.values) {
        sum += value;
    }
    statistics.mean = sum / static_cast<long double>(n);
    // With one value the division below would be 0 / 0. The deviation of 0 makes LoadLevel answer
    // 0.
    if (n == 1) {
        statistics.standardDeviation = 0;
        return;
    }
    long double squares = 0;
    for (const long double value : statistics.values) {
        squares += (value - statistics.mean) * (value - statistics.mean);
    }
    statistics.standardDeviation = std::sqrt(squares / static_cast<long double>(n - 1));
}

}  // namespace

int32_t InterCoreLoadAnalyzer::LoadLevel(long double value, const SubCoreStatistics& statistics)
{
    // The negated comparison also catches a deviation that is not a number, which a plain "less
    // than" test would let through to the division.
    if (!(std::fabs(statistics.standardDeviation) >= MIN_DEVIATION)) {
        return 0;
    }
    // With mean 20 and deviation 10, the value 20 gives 5, 30 gives 7.31 and so level 7, and 10
    // gives 2.69 and so level 2.
    const long double level =
        10.0L / (1.0L + std::exp(-(value - statistics.mean) / statistics.standardDeviation));
    // Always within [0, 10]; a value that is not a number rates 0.
    return std::isfinite(level) ? static_cast<int32_t>(level) : 0;
}

int32_t InterCoreLoadAnalyzer::Level(const Statistics& table, const std::string& type, long double value) const
{
    const auto found = table.find(type);
    return found == table.end() ? 0 : LoadLevel(value, found->second);
}

bool InterCoreLoadAnalyzer::Analyze(const std::string& text, InterCoreLoadGraph& out, std::string* reason)
{
    auto analysis = Parse(text, reason);
    if (!analysis.has_value()) {
        return false;
    }
    // Nothing is written to the result before parsing has succeeded. The three strings are
    // replaced, while cores are appended to those already in the list.
    out.soc = std::move(analysis->soc);
    out.opType = std::move(analysis->opType);
    out.advice = std::move(analysis->advice);
    for (const CoreDetail& core : analysis->cores) {
        CoreLoadDetail detail;
        detail.coreId = core.coreId;
        for (const SubCoreDetail& subCore : core.subCores) {
            SubCoreLoadDetail load;
            // For a paired vector core the id is the one PairVectorCores assigned, so the name
            // tells which half of the pair it is.
            load.subCoreName = subCore.subcoreType + std::to_string(subCore.subcoreId);
            load.cycles.compare = subCore.cycles;
            load.throughput.compare = subCore.throughput;
            load.cacheHitRate.compare = subCore.l2CacheHitRate;
            // A negative count keeps its bits: it reads as 2^64 minus its magnitude.
            load.simtVfInstructions.compare = static_cast<uint64_t>(subCore.instructions);
            load.simtVfInstructionPerCycle.compare = subCore.instructionPerCycle;
            const std::string& type = subCore.subcoreType;
            load.cycles.level = Level(cyclesStatistics, type, static_cast<long double>(load.cycles.compare));
            load.throughput.level =
                Level(throughputStatistics, type, static_cast<long double>(load.throughput.compare));
            load.cacheHitRate.level = Level(l2CacheHitRateStatistics, type, load.cacheHitRate.compare);
            load.simtVfInstructions.level =
                Level(instructionsStatistics, type, static_cast<long double>(load.simtVfInstructions.compare));
            detail.subCoreDetails.push_back(std::move(load));
        }
        out.opDetails.push_back(std::move(detail));
    }
    return true;
}

std::optional<InterCoreLoadAnalysis> InterCoreLoadAnalyzer::Parse(const std::string& text, std::string* reason)
{
    // Stores the reason if the caller wants one and yields the empty result, so that a failing
    // path can do both in its return statement.
    const auto fail = [reason](std::string why) {
        if (reason != nullptr) {
            *reason = std::move(why);
        }
        return std::nullopt;
    };
    if (text.empty()) {
        ServerLog::Warn("Inter core load analysis json string is empty.");
        return fail("is empty.");
    }
    try {
        std::string error;
        const auto document = JsonUtil::TryParse(text, error);
        if (!document.has_value()) {
            ServerLog::Error("Try to parse inter core load analysis json string failed, error is ", error);
            return fail("is not valid JSON: " + error);
        }
        InterCoreLoadAnalysis analysis;
        analysis.soc = GetStringByKey(*document, "soc");
        analysis.opType = GetStringByKey(*document, "op_type");
        analysis.advice = GetStringByKey(*document, "advice");
        // Points into the document, which ends with this block; ParseCoreDetails copies what it
        // needs into the analysis before that.
        const Value* cores = ArrayMember(*document, "op_detail");
        if (cores == nullptr) {
            ServerLog::Warn("Try to parse inter core load analysis json failed cause op detail is not an array.");
            return fail("has no \"op_detail\" array.");
        }
        ParseCoreDetails(analysis, *cores);
        return analysis;
    } catch (const std::exception& failure) {
        ServerLog::Error("Try to parse inter core load analysis json failed, exception is ", failure.what());
        return fail(std::string("cannot be read: ") + failure.what());
    }
}

void InterCoreLoadAnalyzer::ParseCoreDetails(InterCoreLoadAnalysis& analysis, const Value& cores)
{
    // Remembered in a flag so that the block logs one warning, however many cores lack the list.
    bool lackedSubCores = false;
    for (const Value& element : cores.GetArray()) {
        CoreDetail core;
        core.coreId = static_cast<uint8_t>(GetInt64ByKey(element, "core_id"));
        if (const Value* subCores = ArrayMember(element, "core_detail")) {
            for (const Value& subElement : subCores->GetArray()) {
                core.subCores.push_back(ParseSubCore(subElement));
                AddStatistics(core.subCores.back());
            }
        } else {
            // The core is still kept, without sub-cores. Pairing goes by position, so leaving it
            // out would move later cores into other pairs.
            lackedSubCores = true;
        }
        analysis.cores.push_back(std::move(core));
    }
    ComputeStatistics();
    if (lackedSubCores) {
        ServerLog::Warn("Found sub core detail is not array when parse inter core load analysis json.");
    }
    PairVectorCores(analysis);
}

// The first sub-core of a type creates its entries. Instructions per cycle are not collected,
// which is why that figure gets no level.
void InterCoreLoadAnalyzer::AddStatistics(const SubCoreDetail& subCore)
{
    const std::string& type = subCore.subcoreType;
    cyclesStatistics[type].values.push_back(static_cast<long double>(subCore.cycles));
    throughputStatistics[type].values.push_back(static_cast<long double>(subCore.throughput));
    l2CacheHitRateStatistics[type].values.push_back(subCore.l2CacheHitRate);
    instructionsStatistics[type].values.push_back(static_cast<long double>(subCore.instructions));
}

void InterCoreLoadAnalyzer::ComputeStatistics()
{
    // The loop goes over pointers so that the member tables themselves are updated; a list of the
    // maps would hold copies.
    for (Statistics* table :
         {&l2CacheHitRateStatistics, &cyclesStatistics, &throughputStatistics, &instructionsStatistics}) {
        for (auto& [type, statistics] : *table) {
            Summarise(statistics);
        }
    }
}

// Pairs go by position in the sorted list, not by the id itself: ids 3, 5, 8 give core 0 from 3
// and 5, and core 1 from 8 alone. Other operator types keep their block order and all sub-cores.
void InterCoreLoadAnalyzer::PairVectorCores(InterCoreLoadAnalysis& analysis) const
{
    if (analysis.opType != "vector") {
        return;
    }
    auto& cores = analysis.cores;
    // Stable: cores with equal ids keep block order.
    std::stable_sort(cores.begin(), cores.end(),
                     [](const CoreDetail& a, const CoreDetail& b) { return a.coreId < b.coreId; });
    std::vector<CoreDetail> paired;
    // The last i is 252, which gives core id 126; sorted cores from position 254 on are left out.
    for (size_t i = 0; i < PAIRED_CORE_BOUND && i < cores.size(); i += 2) {
        CoreDetail core;
        core.coreId = static_cast<uint8_t>(i / 2);
        // A side without sub-cores adds nothing. If only the second side has some, its sub-core
        // stands first in the list but still carries the second id, so the id and not the position
        // tells the halves apart.
        if (!cores[i].subCores.empty()) {
            core.subCores.push_back(cores[i].subCores.front());
            core.subCores.back().subcoreId = firstVectorSubCoreId;
        }
        if (i + 1 < cores.size() && !cores[i + 1].subCores.empty()) {
            core.subCores.push_back(cores[i + 1].subCores.front());
            core.subCores.back().subcoreId = secondVectorSubCoreId;
        }
        paired.push_back(std::move(core));
    }
    cores = std::move(paired);
}

}  // namespace Vorn::Module::Source
