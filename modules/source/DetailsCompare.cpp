#include "modules/source/DetailsCompare.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>
#include <unordered_map>

#include "common/NumberUtil.h"
#include "modules/source/SourceFileParser.h"

namespace Vorn::Module::Source {

using namespace Vorn::Protocol;

namespace {

constexpr int DECIMAL_PRECISION = 3;
constexpr int64_t INT64_HIGHEST = std::numeric_limits<int64_t>::max();
constexpr int64_t INT64_LOWEST = std::numeric_limits<int64_t>::min();
constexpr const char* PLACEHOLDER = "-";

// The map's entries as a list, moved out.
template <typename Key, typename Value>
std::vector<Value> Entries(std::unordered_map<Key, Value>& map)
{
    std::vector<Value> list;
    list.reserve(map.size());
    for (auto& [key, value] : map) {
        list.push_back(std::move(value));
    }
    return list;
}

uint64_t ReadUnsigned(const std::string& text)
{
    try {
        return text.empty() ? 0 : std::stoull(text);
    } catch (const std::exception&) {
        return 0;  // no number, or out of range
    }
}

std::string TrimTrailingZeros(std::string text)
{
    if (text.empty() || text.back() != '0') {
        return text;
    }
    const size_t last = text.find_last_not_of('0');
    if (last == std::string::npos) {
        return "0";
    }
    text.erase(text[last] == '.' ? last : last + 1);
    return text;
}

template <typename T>
void CompareMetric(LoadMetric<T>& entry, const LoadMetric<T>& baseline)
{
    entry.baseline = baseline.compare;
    if constexpr (std::is_integral_v<T>) {
        entry.diff = SaturatedDifference(entry.compare, entry.baseline);
    } else {
        entry.diff = entry.compare - entry.baseline;
    }
}

}  // namespace

// ---- Differences ----

int64_t SaturatedDifference(uint64_t x, uint64_t y)
{
    if (x >= y) {
        const uint64_t difference = x - y;
        return difference > static_cast<uint64_t>(INT64_HIGHEST) ? INT64_HIGHEST : static_cast<int64_t>(difference);
    }
    const uint64_t magnitude = y - x;
    const uint64_t lowestMagnitude = static_cast<uint64_t>(INT64_HIGHEST) + 1;
    if (magnitude >= lowestMagnitude) {
        return INT64_LOWEST;
    }
    return -static_cast<int64_t>(magnitude);
}

int64_t SaturatedDifference(int64_t x, int64_t y)
{
    int64_t difference = 0;
    if (__builtin_sub_overflow(x, y, &difference)) {
        return y < 0 ? INT64_HIGHEST : INT64_LOWEST;
    }
    return difference;
}

std::string SubtractDecimalText(const std::string& compare, const std::string& baseline)
{
    if (compare.empty() || baseline.empty()) {
        return {};
    }
    const std::string printed = StringUtil::SubtractToStringAdaptive(compare, baseline, DECIMAL_PRECISION);
    // "inf", "-inf", "nan": a difference that is not a number is no difference.
    const size_t first = printed.find_first_not_of('-');
    if (first == std::string::npos || std::isdigit(static_cast<unsigned char>(printed[first])) == 0) {
        return {};
    }
    return TrimTrailingZeros(printed);
}

std::string SubtractIntegerText(const std::string& compare, const std::string& baseline)
{
    return std::to_string(SaturatedDifference(ReadUnsigned(compare), ReadUnsigned(baseline)));
}

// ---- Compute workload ----

std::string MakeLoadInfoKey(const DetailsLoadInfoItem& item)
{
    return item.blockId + "_" + item.blockType + item.name;
}

DetailsLoadInfoData MergeLoadInfoItems(const LoadItems& compare, const LoadItems& baseline)
{
    std::unordered_map<std::string, CompareItem<DetailsLoadInfoItem>> merged;
    for (const auto& item : compare) {
        auto& entry = merged[MakeLoadInfoKey(item.compare)] = item;
        for (DetailsLoadInfoItem* side : {&entry.baseline, &entry.diff}) {
            side->blockId = entry.compare.blockId;
            side->blockType = entry.compare.blockType;
            side->name = entry.compare.name;
            side->unit = entry.compare.unit;
        }
    }
    for (const auto& item : baseline) {
        const DetailsLoadInfoItem& b = item.compare;
        const auto found = merged.find(MakeLoadInfoKey(b));
        if (found == merged.end()) {
            continue;
        }
        auto& entry = found->second;
        const DetailsLoadInfoItem& c = entry.compare;
        entry.diff = {b.blockId,
                      b.blockType,
                      b.name,
                      b.unit,
                      SubtractDecimalText(c.value, b.value),
                      SubtractDecimalText(c.originValue, b.originValue)};
        entry.baseline = b;
    }
    DetailsLoadInfoData data;
    for (auto& [key, entry] : merged) {
        data.detailDataList.push_back(std::move(entry));
    }
    return data;
}

bool FillLoadInfoResponse(const SourceDetailsLoadInfoRequest& request, DetailsLoadInfoResponse& response,
                          std::string& reason)
{
    auto& parser = SourceFileParser::Instance();
    DetailsLoadInfo opened;
    if (!parser.GetDetailsLoadInfo(opened, false, &reason)) {
        return false;
    }
    response.blockIdList = std::move(opened.blockIdList);
    response.chartData = std::move(opened.chartData);
    response.tableData = std::move(opened.tableData);
    DetailsLoadInfo baseline;
    if (request.isCompared && parser.GetDetailsLoadInfo(baseline, true)) {
        response.chartData = MergeLoadInfoItems(response.chartData.detailDataList, baseline.chartData.detailDataList);
        response.tableData = MergeLoadInfoItems(response.tableData.detailDataList, baseline.tableData.detailDataList);
    }
    return true;
}

// ---- Memory graph ----

CompareItem<L2CacheInfo> CompareL2CacheInfo(const L2CacheInfo& compare, const L2CacheInfo& baseline)
{
    CompareItem<L2CacheInfo> item{baseline, compare, {}};
    item.diff = {SubtractDecimalText(compare.hit, baseline.hit), SubtractDecimalText(compare.miss, baseline.miss),
                 SubtractDecimalText(compare.totalRequest, baseline.totalRequest),
                 SubtractDecimalText(compare.hitRatio, baseline.hitRatio)};
    return item;
}

CompareItem<ComputeUnitCycles> CompareComputeUnitCycles(const ComputeUnitCycles& compare,
                                                        const ComputeUnitCycles& baseline)
{
    CompareItem<ComputeUnitCycles> item{baseline, compare, {}};
    item.diff = {SubtractDecimalText(compare.cycle, baseline.cycle),
                 SubtractDecimalText(compare.totalCycles, baseline.totalCycles),
                 SubtractDecimalText(compare.ratio, baseline.ratio)};
    return item;
}

MemoryUnits MergeMemoryUnits(MemoryUnits compare, const MemoryUnits& baseline)
{
    std::unordered_map<std::string, CompareItem<MemoryUnitInfo>> merged;
    for (auto& item : compare) {
        const std::string key = item.compare.memoryPath;
        merged[key] = std::move(item);
    }
    for (const auto& item : baseline) {
        const MemoryUnitInfo& b = item.compare;
        if (const auto found = merged.find(b.memoryPath); found != merged.end()) {
            const MemoryUnitInfo& c = found->second.compare;
            found->second.diff = {b.memoryPath,
                                  SubtractIntegerText(c.request, b.request),
                                  c.requestSuffix,
                                  SubtractDecimalText(c.bandwidth, b.bandwidth),
                                  c.bandwidthSuffix,
                                  SubtractDecimalText(c.peakRatio, b.peakRatio),
                                  c.display};
        }
        // A path only the baseline has keeps empty compare and diff records.
        merged[b.memoryPath].baseline = b;
    }
    return Entries(merged);
}

std::vector<DetailsMemoryGraph> MergeMemoryGraphs(std::vector<DetailsMemoryGraph> compare,
                                                  const std::vector<DetailsMemoryGraph>& baseline)
{
    std::unordered_map<std::string, DetailsMemoryGraph> merged;
    for (auto& graph : compare) {
        const std::string key = graph.blockId;
        merged[key] = std::move(graph);
    }
    for (const auto& b : baseline) {
        auto& m = merged[b.blockId];
        if (m.blockId.empty()) {
            m.blockId = b.blockId;
            m.blockType = b.blockType;
            m.chipType = b.chipType;
        }
        m.advice.clear();
        m.l2Cache = CompareL2CacheInfo(m.l2Cache.compare, b.l2Cache.compare);
        m.vector = CompareComputeUnitCycles(m.vector.compare, b.vector.compare);
        m.vector1 = CompareComputeUnitCycles(m.vector1.compare, b.vector1.compare);
        m.cube = CompareComputeUnitCycles(m.cube.compare, b.cube.compare);
        m.memoryUnit = MergeMemoryUnits(std::move(m.memoryUnit), b.memoryUnit);
    }
    return Entries(merged);
}

bool FillMemoryGraphResponse(const DetailsMemoryGraphRequest& request, DetailsMemoryGraphResponse& response,
                             std::string& reason)
{
    auto& parser = SourceFileParser::Instance();
    std::vector<DetailsMemoryGraph> opened;
    if (!parser.GetDetailsMemoryGraph(opened, false, request.blockId, &reason)) {
        return false;
    }
    response.coreMemory = std::move(opened);
    std::vector<DetailsMemoryGraph> baseline;
    if (request.isCompared && parser.GetDetailsMemoryGraph(baseline, true, request.blockId)) {
        response.coreMemory = MergeMemoryGraphs(std::move(response.coreMemory), baseline);
    }
    return true;
}

// ---- Memory table ----

TableRows MergeTableRows(TableRows compare, const TableRows& baseline)
{
    std::unordered_map<std::string, CompareItem<DetailsTableRow>> merged;
    for (auto& row : compare) {
        const std::string key = row.compare.name;
        merged[key] = std::move(row);
    }
    for (const auto& row : baseline) {
        const DetailsTableRow& b = row.compare;
        const auto found = merged.find(b.name);
        if (found == merged.end()) {
            continue;
        }
        auto& entry = found->second;
        const DetailsTableRow& c = entry.compare;
        const size_t shared = std::min(c.value.size(), b.value.size());
        if (entry.diff.value.size() < c.value.size()) {
            entry.diff.value.resize(c.value.size(), PLACEHOLDER);
        }
        for (size_t i = 0; i < shared; ++i) {
            entry.diff.value[i] = SubtractDecimalText(c.value[i], b.value[i]);
        }
        entry.baseline = b;
    }
    return Entries(merged);
}

std::vector<MemoryTableDetail> MergeMemoryTableDetails(std::vector<MemoryTableDetail> compare,
                                                       const std::vector<MemoryTableDetail>& baseline)
{
    std::unordered_map<std::string, MemoryTableDetail> merged;
    for (auto& table : compare) {
        const std::string key = table.tableName;
        merged[key] = std::move(table);
    }
    for (const auto& b : baseline) {
        const auto found = merged.find(b.tableName);
        if (found == merged.end()) {
            continue;
        }
        auto& entry = found->second;
        entry.row = MergeTableRows(std::move(entry.row), b.row);
        entry.size = {std::to_string(entry.headerName.size()), std::to_string(entry.row.size())};
    }
    return Entries(merged);
}

std::vector<DetailsMemoryTable> MergeMemoryTables(std::vector<DetailsMemoryTable> compare,
                                                  const std::vector<DetailsMemoryTable>& baseline)
{
    std::unordered_map<std::string, DetailsMemoryTable> merged;
    for (auto& block : compare) {
        const std::string key = block.blockId;
        auto& entry = merged[key] = std::move(block);
        for (auto& table : entry.tableDetail) {
            for (auto& row : table.row) {
                const DetailsTableRow placeholders{row.compare.name,
                                                   std::vector<std::string>(row.compare.value.size(), PLACEHOLDER)};
                row.baseline = placeholders;
                row.diff = placeholders;
            }
        }
    }
    for (const auto& b : baseline) {
        auto& m = merged[b.blockId];
        if (m.blockId.empty()) {
            m.blockId = b.blockId;
            m.tableOpType = b.tableOpType;
            m.advice.clear();
        }
        m.tableDetail = MergeMemoryTableDetails(std::move(m.tableDetail), b.tableDetail);
    }
    return Entries(merged);
}

bool FillMemoryTableResponse(const DetailsMemoryTableRequest& request, DetailsMemoryTableResponse& response,
                             std::string& reason)
{
    auto& parser = SourceFileParser::Instance();
    std::vector<DetailsMemoryTable> opened;
    if (!parser.GetDetailsMemoryTable(opened, false, request.blockId, &reason)) {
        return false;
    }
    response.memoryTable = std::move(opened);
    std::vector<DetailsMemoryTable> baseline;
    if (request.isCompared && parser.GetDetailsMemoryTable(baseline, true, request.blockId)) {
        response.memoryTable = MergeMemoryTables(std::move(response.memoryTable), baseline);
    }
    return true;
}

// ---- Inter-core load ----

std::vector<SubCoreLoadDetail> MergeSubCoreLoadDetails(std::vector<SubCoreLoadDetail> compare,
                                                       const std::vector<SubCoreLoadDetail>& baseline)
{
    std::unordered_map<std::string, SubCoreLoadDetail> merged;
    for (auto& subCore : compare) {
        const std::string key = subCore.subCoreName;
        merged[key] = std::move(subCore);
    }
    for (const auto& s : baseline) {
        const auto found = merged.find(s.subCoreName);
        if (found == merged.end()) {
            continue;
        }
        auto& entry = found->second;
        CompareMetric(entry.cycles, s.cycles);
        CompareMetric(entry.throughput, s.throughput);
        CompareMetric(entry.cacheHitRate, s.cacheHitRate);
        CompareMetric(entry.simtVfInstructions, s.simtVfInstructions);
        CompareMetric(entry.simtVfInstructionPerCycle, s.simtVfInstructionPerCycle);
    }
    return Entries(merged);
}

std::vector<CoreLoadDetail> MergeCoreLoadDetails(std::vector<CoreLoadDetail> compare,
                                                 const std::vector<CoreLoadDetail>& baseline)
{
    std::unordered_map<uint8_t, CoreLoadDetail> merged;
    for (auto& core : compare) {
        const uint8_t key = core.coreId;
        merged[key] = std::move(core);
    }
    for (const auto& b : baseline) {
        const auto found = merged.find(b.coreId);
        if (found != merged.end()) {
            found->second.subCoreDetails =
                MergeSubCoreLoadDetails(std::move(found->second.subCoreDetails), b.subCoreDetails);
        }
    }
    return Entries(merged);
}

bool FillInterCoreLoadGraphResponse(const DetailsInterCoreLoadGraphRequest& request,
                                    DetailsInterCoreLoadGraphResponse& response, std::string& reason)
{
    auto& parser = SourceFileParser::Instance();
    InterCoreLoadGraph opened;
    if (!parser.GetInterCoreLoadAnalysis(opened, false, &reason)) {
        return false;
    }
    response.graph = std::move(opened);
    InterCoreLoadGraph baseline;
    if (request.isCompared && parser.GetInterCoreLoadAnalysis(baseline, true)) {
        response.graph.opDetails = MergeCoreLoadDetails(std::move(response.graph.opDetails), baseline.opDetails);
    }
    return true;
}

// ---- Top warp-stall reasons ----

std::vector<CompareItem<TopWarpStallReason>> MergeTopWarpStallReasons(const std::vector<TopWarpStallReason>& compare,
                                                                      const std::vector<TopWarpStallReason>& baseline)
{
    std::unordered_map<std::string, CompareItem<TopWarpStallReason>> merged;
    for (const auto& [name, value] : compare) {
        auto& entry = merged[name];
        entry.compare = {name, value};
        entry.baseline.name = name;
        entry.diff = {name, value};
    }
    for (const auto& [name, value] : baseline) {
        auto& entry = merged[name];
        if (entry.compare.name.empty()) {
            entry.compare.name = name;
        }
        entry.baseline = {name, value};
        entry.diff = {name, SaturatedDifference(entry.compare.value, value)};
    }
    return Entries(merged);
}

bool FillTopWarpStallReasonResponse(const SourceTopWarpStallReasonRequest& request,
                                    TopWarpStallReasonResponse& response)
{
    auto& parser = SourceFileParser::Instance();
    response.unit = "count";
    std::vector<TopWarpStallReason> opened;
    if (!parser.GetTopWarpStallReasons(opened, false)) {
        return true;
    }
    std::vector<TopWarpStallReason> baseline;
    if (request.isCompared && parser.GetTopWarpStallReasons(baseline, true)) {
        response.data = MergeTopWarpStallReasons(opened, baseline);
    } else {
        response.data = MergeTopWarpStallReasons(opened, {});
    }
    return true;
}

}  // namespace Vorn::Module::Source
