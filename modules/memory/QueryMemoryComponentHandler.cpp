/*
 * Answers the component view request, either with one page of a rank's components or with a
 * comparison of two sides. HandleRequest checks the params and opens the database before either
 * path, and each early exit sends a failure response. A plain request leaves the rows and the
 * total to two database queries. A comparison reads both sides' tables into memory, merges them by
 * component name into rows with differences, and sorts and pages them here. Both paths fill the
 * same response type, so a plain row carries only its compare side.
 */
#include "modules/memory/QueryMemoryComponentHandler.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "common/NumberUtil.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Memory {

namespace {

using Protocol::MemoryComponent;
using Protocol::MemoryComponentComparison;

constexpr int32_t COMPONENT_QUERY_ERROR = 3103;
constexpr CompareCodes COMPONENT_CODES{3104, 3105};

// The component name stays empty, which is how CompareComponent sees that the name has to come
// from the other side.
MemoryComponent Placeholder()
{
    MemoryComponent placeholder;
    placeholder.timestamp = "NA";
    return placeholder;
}

// The order of two rows on their differences; nothing for a key without one ("device").
bool Less(const std::string& key, const MemoryComponentComparison& left, const MemoryComponentComparison& right)
{
    if (key == "component") {
        return left.diff.component < right.diff.component;
    }
    if (key == "timestamp") {
        return StringUtil::StringToFloat<double>(left.diff.timestamp) <
               StringUtil::StringToFloat<double>(right.diff.timestamp);
    }
    // Any key without a branch above lands here; FillCompareResponse lets only the keys of
    // IsSortKey through, which leaves "totalReserved".
    return left.diff.totalReserved < right.diff.totalReserved;
}

// Keep this in step with Less: a key added here without a branch there would sort by
// totalReserved.
bool IsSortKey(const std::string& key)
{
    return key == "component" || key == "timestamp" || key == "totalReserved";
}

}  // namespace

QueryMemoryComponentHandler::QueryMemoryComponentHandler()
    : MemoryRequestHandler(CMD_MEMORY_VIEW_COMPONENT),
      columns{{"Component", "string", "component"},
              {"Peak Memory Reserved(MB)", "number", "totalReserved"},
              {"Timestamp(ms)", "number", "timestamp"}}
{
}

bool QueryMemoryComponentHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    // The cast is to a reference, so a request of another type throws std::bad_cast and does not
    // yield null.
    auto& typed = dynamic_cast<Protocol::MemoryComponentRequest&>(*request);
    Protocol::MemoryComponentParams& params = typed.params;
    auto response = std::make_unique<Protocol::MemoryComponentComparisonResponse>();
    SetBaseResponse(typed, *response);
    std::string error;
    if (!params.CheckMemoryComponentParams(error)) {
        return SendFailure(std::move(response), PARAMETER_ERROR);
    }
    const MemoryDatabaseHandle database = OpenRankDevice(RankId(params.rankId), params.deviceId);
    if (database == nullptr) {
        return SendFailure(std::move(response));
    }
    if (params.isCompare) {
        std::vector<MemoryComponent> compare;
        std::vector<MemoryComponent> baseline;
        if (!QueryCompareComponents(params, *database, compare, baseline)) {
            return SendFailure(std::move(response));
        }
        std::vector<MemoryComponentComparison> rows = MergeComponents(compare, baseline);
        FillCompareResponse(params, rows, *response);
        return SendSuccess(std::move(response));
    }
    // "device" names no column of the page: it passes the check and orders nothing.
    Protocol::MemoryComponentParams page = params;
    if (!IsSortKey(page.orderBy)) {
        page.orderBy.clear();
    }
    std::vector<MemoryComponent> rows;
    // Both queries get the same adjusted copy of the params. The total is asked for only once the
    // rows have been read, and a failure of either sends no rows.
    if (!database->QueryComponentDetail(page, response->columns, rows) ||
        !database->QueryComponentsTotalNum(page, response->totalNum)) {
        return SendFailure(std::move(response), COMPONENT_QUERY_ERROR);
    }
    response->rows.reserve(rows.size());
    for (auto& row : rows) {
        MemoryComponentComparison comparison;
        comparison.compare = std::move(row);
        response->rows.push_back(std::move(comparison));
    }
    return SendSuccess(std::move(response));
}

bool QueryMemoryComponentHandler::QueryCompareComponents(Protocol::MemoryComponentParams& params,
                                                         VirtualMemoryDataBase& database,
                                                         std::vector<MemoryComponent>& compare,
                                                         std::vector<MemoryComponent>& baseline) const
{
    // The lambda runs per side and picks the vector by `which`. It captures `params` by reference,
    // so it reads the device id as it stands at the time of the call, including a change made
    // through the pointer passed here.
    return RunCompareRoadOfCommand(command, params.rankId, database, &params.deviceId, COMPONENT_CODES,
                                   [&](VirtualMemoryDataBase& side, uint64_t offset, CompareSide which) {
                                       auto& rows = which == CompareSide::COMPARE ? compare : baseline;
                                       return side.QueryEntireComponentTable(params, rows, offset);
                                   });
}

std::vector<MemoryComponentComparison> QueryMemoryComponentHandler::MergeComponents(
    const std::vector<MemoryComponent>& compare, const std::vector<MemoryComponent>& baseline)
{
    // The maps point into the two input vectors, which therefore must not change until the merge
    // is done.
    std::map<std::string, const MemoryComponent*> compareByName;
    std::map<std::string, const MemoryComponent*> baselineByName;
    std::set<std::string> names;
    for (const auto& row : compare) {
        // A later row of the same name replaces the earlier one: a component listed with 5 and
        // then 7 is compared with 7 alone.
        compareByName[row.component] = &row;
        names.insert(row.component);
    }
    for (const auto& row : baseline) {
        baselineByName[row.component] = &row;
        names.insert(row.component);
    }
    static const MemoryComponent placeholder = Placeholder();
    std::vector<MemoryComponentComparison> merged;
    merged.reserve(names.size());
    // The set yields each name once and in byte order, which is also the order of the page when no
    // sort applies.
    for (const auto& name : names) {
        const auto c = compareByName.find(name);
        const auto b = baselineByName.find(name);
        merged.push_back(CompareComponent(c == compareByName.end() ? placeholder : *c->second,
                                          b == baselineByName.end() ? placeholder : *b->second));
    }
    return merged;
}

MemoryComponentComparison QueryMemoryComponentHandler::CompareComponent(const MemoryComponent& compare,
                                                                        const MemoryComponent& baseline)
{
    MemoryComponentComparison row{compare, baseline, {}};
    // Rows are matched by name, so when both sides have one the names are equal; the baseline's is
    // needed when the compare side is the placeholder.
    row.diff.component = compare.component.empty() ? baseline.component : compare.component;
    row.diff.timestamp = SubtractTimes(compare.timestamp, baseline.timestamp);
    row.diff.totalReserved = RoundedDifference(compare.totalReserved, baseline.totalReserved);
    return row;
}

void QueryMemoryComponentHandler::FillCompareResponse(const Protocol::MemoryComponentParams& params,
                                                      std::vector<MemoryComponentComparison>& rows,
                                                      Protocol::MemoryComponentComparisonResponse& response) const
{
    // Both a key and a direction are needed; without either the rows keep their name order.
    if (!params.orderBy.empty() && !params.order.empty() && IsSortKey(params.orderBy)) {
        // Any direction text other than "ascend" sorts descending.
        const bool ascending = params.order == "ascend";
        std::sort(rows.begin(), rows.end(),
                  [&params, ascending](const MemoryComponentComparison& left, const MemoryComponentComparison& right) {
                      // Descending swaps the two rows, so that rows with equal differences still
                      // compare false both ways.
                      return ascending ? Less(params.orderBy, left, right) : Less(params.orderBy, right, left);
                  });
    }
    // The sort has to come before the cut, or each page would be ordered only within itself.
    response.rows = PageOfRows(rows, params.pageSize, params.currentPage, false, response.totalNum);
    for (const auto& column : columns) {
        response.columns.push_back(column);
        // The source column goes right after the component name. It is added to the response and
        // not to `columns`, so the handler's own list stays the same from one request to the next.
        if (column.name == "Component") {
            response.columns.push_back({"Source", "string", "source"});
        }
    }
}

}  // namespace Vorn::Module::Memory
