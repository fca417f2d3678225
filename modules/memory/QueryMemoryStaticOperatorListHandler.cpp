#include "modules/memory/QueryMemoryStaticOperatorListHandler.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "common/ParamCheck.h"
#include "protocol/TableViewParams.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Memory {

namespace {

using Protocol::MemoryStaticOperator;
using Protocol::MemoryStaticOperatorComparison;
using Protocol::StaticOperatorListParams;

constexpr int32_t LIST_QUERY_ERROR = 3116;
constexpr CompareCodes LIST_CODES{3117, 3118};
constexpr int64_t NO_NODE = -1;

bool CheckListParams(const StaticOperatorListParams& params)
{
    std::string error;
    return CheckPathParamText(params.rankId, error) && CheckParamTextAllowEmpty(params.graphId, error) &&
           CheckParamTextAllowEmpty(params.searchName, error) && params.minSize <= params.maxSize &&
           params.startNodeIndex <= params.endNodeIndex &&
           Protocol::CheckPageParams(params.pageSize, params.currentPage, error);
}

bool NodeInRange(const MemoryStaticOperator& row, int64_t start, int64_t end)
{
    const auto in = [start, end](int64_t index) { return start <= index && index <= end; };
    return in(row.nodeIndexStart) || in(row.nodeIndexEnd);
}

// The order of two rows on their differences.
bool Less(const std::string& key, const MemoryStaticOperator& left, const MemoryStaticOperator& right)
{
    if (key == "deviceId") {
        return left.deviceId < right.deviceId;
    }
    if (key == "opName") {
        return left.opName < right.opName;
    }
    if (key == "nodeIndexStart") {
        return left.nodeIndexStart < right.nodeIndexStart;
    }
    if (key == "nodeIndexEnd") {
        return left.nodeIndexEnd < right.nodeIndexEnd;
    }
    return left.size < right.size;
}

void PairOperators(const std::vector<const MemoryStaticOperator*>& compare,
                   const std::vector<const MemoryStaticOperator*>& baseline,
                   std::vector<MemoryStaticOperatorComparison>& result)
{
    static const MemoryStaticOperator placeholder;
    const size_t shared = std::min(compare.size(), baseline.size());
    for (size_t k = 0; k < shared; ++k) {
        result.push_back(QueryMemoryStaticOperatorListHandler::CompareOperator(*compare[k], *baseline[k]));
    }
    for (size_t k = compare.size(); k < baseline.size(); ++k) {
        result.push_back(QueryMemoryStaticOperatorListHandler::CompareOperator(placeholder, *baseline[k]));
    }
    for (size_t k = baseline.size(); k < compare.size(); ++k) {
        result.push_back(QueryMemoryStaticOperatorListHandler::CompareOperator(*compare[k], placeholder));
    }
}

}  // namespace

QueryMemoryStaticOperatorListHandler::QueryMemoryStaticOperatorListHandler()
    : MemoryRequestHandler(CMD_MEMORY_VIEW_STATIC_OP_MEMORY_LIST)
{
}

bool QueryMemoryStaticOperatorListHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::MemoryStaticOperatorListRequest&>(*request);
    StaticOperatorListParams& params = typed.params;
    auto response = std::make_unique<Protocol::MemoryStaticOperatorListCompResponse>();
    SetBaseResponse(typed, *response);
    if (!CheckListParams(params)) {
        return SendFailure(std::move(response), PARAMETER_ERROR);
    }
    const MemoryDatabaseHandle database = OpenRank(RankId(params.rankId));
    if (database == nullptr) {
        return SendFailure(std::move(response), "Failed to connect to database.");
    }
    response->isCompare = params.isCompare;
    if (params.isCompare) {
        std::vector<MemoryStaticOperator> compare;
        std::vector<MemoryStaticOperator> baseline;
        const bool read = RunCompareRoadOfCommand(command, params.rankId, *database, nullptr, LIST_CODES,
                                                  [&](VirtualMemoryDataBase& side, uint64_t, CompareSide which) {
                                                      auto& rows = which == CompareSide::COMPARE ? compare : baseline;
                                                      return side.QueryEntireStaticOperatorTable(params, rows);
                                                  });
        if (!read) {
            return SendFailure(std::move(response));
        }
        std::vector<MemoryStaticOperatorComparison> rows = MergeOperators(compare, baseline);
        FilterSortAndPage(params, rows, *response);
        return SendSuccess(std::move(response));
    }
    std::vector<MemoryStaticOperator> rows;
    response->totalNum = database->QueryStaticOperatorDetail(params, rows);
    if (response->totalNum < 0) {
        return SendFailure(std::move(response), LIST_QUERY_ERROR, "Failed to query memory static operator data.");
    }
    response->rows.reserve(rows.size());
    for (auto& row : rows) {
        MemoryStaticOperatorComparison comparison;
        comparison.compare = std::move(row);
        response->rows.push_back(std::move(comparison));
    }
    return SendSuccess(std::move(response));
}

std::vector<MemoryStaticOperatorComparison> QueryMemoryStaticOperatorListHandler::MergeOperators(
    const std::vector<MemoryStaticOperator>& compare, const std::vector<MemoryStaticOperator>& baseline)
{
    std::map<std::string, std::vector<const MemoryStaticOperator*>> compareGroups;
    std::map<std::string, std::vector<const MemoryStaticOperator*>> baselineGroups;
    std::set<std::string> names;
    for (const auto& row : compare) {
        compareGroups[row.opName].push_back(&row);
        names.insert(row.opName);
    }
    for (const auto& row : baseline) {
        baselineGroups[row.opName].push_back(&row);
        names.insert(row.opName);
    }
    static const std::vector<const MemoryStaticOperator*> none;
    std::vector<MemoryStaticOperatorComparison> result;
    for (const auto& name : names) {
        const auto c = compareGroups.find(name);
        const auto b = baselineGroups.find(name);
        PairOperators(c == compareGroups.end() ? none : c->second, b == baselineGroups.end() ? none : b->second,
                      result);
    }
    return result;
}

MemoryStaticOperatorComparison QueryMemoryStaticOperatorListHandler::CompareOperator(
    const MemoryStaticOperator& compare, const MemoryStaticOperator& baseline)
{
    MemoryStaticOperatorComparison row{compare, baseline, {}};
    row.diff.deviceId = compare.deviceId;
    row.diff.opName = compare.opName.empty() ? baseline.opName : compare.opName;
    row.diff.nodeIndexStart = compare.nodeIndexStart - baseline.nodeIndexStart;
    row.diff.nodeIndexEnd = compare.nodeIndexEnd - baseline.nodeIndexEnd;
    row.diff.size = RoundedDifference(compare.size, baseline.size);
    return row;
}

bool QueryMemoryStaticOperatorListHandler::MatchesFilters(const StaticOperatorListParams& params,
                                                          const MemoryStaticOperatorComparison& row)
{
    if (!params.searchName.empty() && row.diff.opName.find(params.searchName) == std::string::npos) {
        return false;
    }
    if (params.minSize != std::numeric_limits<int64_t>::min() && row.diff.size < static_cast<double>(params.minSize)) {
        return false;
    }
    if (params.maxSize != std::numeric_limits<int64_t>::max() && row.diff.size > static_cast<double>(params.maxSize)) {
        return false;
    }
    if (params.startNodeIndex == NO_NODE || params.endNodeIndex == NO_NODE) {
        return true;
    }
    return NodeInRange(row.compare, params.startNodeIndex, params.endNodeIndex) &&
           NodeInRange(row.baseline, params.startNodeIndex, params.endNodeIndex);
}

void QueryMemoryStaticOperatorListHandler::FilterSortAndPage(const StaticOperatorListParams& params,
                                                             std::vector<MemoryStaticOperatorComparison>& rows,
                                                             Protocol::MemoryStaticOperatorListCompResponse& response)
{
    std::erase_if(rows, [&params](const MemoryStaticOperatorComparison& row) { return !MatchesFilters(params, row); });
    if (!params.orderBy.empty()) {
        std::sort(rows.begin(), rows.end(),
                  [&params](const MemoryStaticOperatorComparison& left, const MemoryStaticOperatorComparison& right) {
                      return params.order ? Less(params.orderBy, right.diff, left.diff)
                                          : Less(params.orderBy, left.diff, right.diff);
                  });
    }
    response.rows = PageOfRows(rows, params.pageSize, params.currentPage, true, response.totalNum);
}

}  // namespace Vorn::Module::Memory
