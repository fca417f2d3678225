#include "modules/operator/handler/QueryOpStatisticInfoHandler.h"

#include <algorithm>
#include <utility>

#include "common/NumberUtil.h"
#include "modules/operator/handler/OperatorRequestFrame.h"
#include "modules/operator/handler/OperatorRowSort.h"
#include "server/SharedNames.h"

namespace Vorn::Module::Operator {

using Protocol::OperatorStatisticCmpInfoRes;
using Protocol::OperatorStatisticInfoRes;

namespace {

constexpr const char* OPERATION = "QueryStatistic";
constexpr int PAGE_QUERY_FAILED = 3102;
constexpr int LIST_QUERY_FAILED = 3105;

bool IsStatisticGroup(const std::string& group)
{
    const int kind = Protocol::GetOperatorGroupKind(group);
    return kind == 0 || kind == 2 || kind == 3;
}

const std::string& FirstNonEmpty(const std::string& first, const std::string& second)
{
    return first.empty() ? second : first;
}

}  // namespace

QueryOpStatisticInfoHandler::QueryOpStatisticInfoHandler()
{
    command = CMD_OPERATOR_STATISTIC;
}

bool QueryOpStatisticInfoHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& statistic = dynamic_cast<Protocol::OperatorStatisticInfoRequest&>(*request);
    auto response = std::make_unique<Protocol::OperatorStatisticInfoResponse>();
    std::string error;
    if (statistic.params.topK == 0) {
        error = "topK must not be zero.";
    } else if (statistic.params.CheckParams(error) && !IsStatisticGroup(statistic.params.group)) {
        error = "group is not supported for statistic queries.";
    } else if (error.empty()) {
        const bool ok = statistic.params.isCompare ? HandleStatisticCmpDataRequest(statistic, *response)
                                                   : HandleStatisticcDataRequest(statistic, *response);
        return FinishRequest(statistic, std::move(response), ok);
    }
    LogInvalidRequest(OPERATION, error);
    return FinishRequest(statistic, std::move(response), false, 1101);
}

bool QueryOpStatisticInfoHandler::HandleStatisticcDataRequest(Protocol::OperatorStatisticInfoRequest& request,
                                                              Protocol::OperatorStatisticInfoResponse& response)
{
    auto& params = request.params;
    bool succeeded = false;
    const auto rank = ResolvePageRank(OPERATION, params.rankId,
                                      BuildCompareLogContext(params.rankId, params.group, params.isCompare), succeeded);
    if (!rank) {
        return succeeded;
    }
    params.deviceId = rank->deviceId;
    if (!rank->database->QueryStatistic(params, response)) {
        SetRequestError(PAGE_QUERY_FAILED);
        return false;
    }
    SortStatisticRows(response.data, params.order, params.orderBy, false);
    return true;
}

bool QueryOpStatisticInfoHandler::HandleStatisticCmpDataRequest(Protocol::OperatorStatisticInfoRequest& request,
                                                                Protocol::OperatorStatisticInfoResponse& response)
{
    auto& params = request.params;
    const std::string context = BuildCompareLogContext(params.rankId, params.group, params.isCompare);
    bool succeeded = false;
    const auto rank = ResolveCompareRank(OPERATION, params.rankId, context, succeeded);
    if (!rank) {
        return succeeded;
    }
    params.deviceId = rank->deviceId;
    std::vector<OperatorStatisticInfoRes> compareRows;
    if (!rank->database->QueryStatisticList(params, compareRows, "")) {
        SetRequestError(LIST_QUERY_FAILED);
        return false;
    }
    const auto baseline = ResolveBaseline(OPERATION, params.rankId, params.deviceId, params.group, context, succeeded);
    if (!baseline) {
        return succeeded;
    }
    auto baselineParams = params;
    baselineParams.deviceId = baseline->rank.deviceId;
    std::vector<OperatorStatisticInfoRes> baselineRows;
    if (!baseline->rank.database->QueryStatisticList(baselineParams, baselineRows, baseline->name)) {
        SetRequestError(LIST_QUERY_FAILED);
        return false;
    }
    auto matched = BuildStatisticCmpData(params.group, baselineRows, compareRows);
    const auto count = static_cast<int64_t>(matched.size());
    const int64_t top = params.topK > 0 ? std::min(params.topK, count) : count;
    response.data = GetFixNumDiffCmpData(std::move(matched), params, top);
    response.total = top;
    return true;
}

std::string QueryOpStatisticInfoHandler::GetStatisticMatchKey(const std::string& group,
                                                              const OperatorStatisticInfoRes& row)
{
    switch (Protocol::GetOperatorGroupKind(group)) {
        case 0:
            return row.opType + row.accCore;
        case 2:
            return row.opName + row.inputShape + row.accCore;
        case 3:
            return row.opType;
        default:
            return "";
    }
}

void QueryOpStatisticInfoHandler::AddStatisticRows(const std::string& group,
                                                   const std::vector<OperatorStatisticInfoRes>& rows,
                                                   std::map<std::string, OperatorStatisticCmpInfoRes>& matched,
                                                   bool baseline)
{
    for (const auto& row : rows) {
        const std::string key = GetStatisticMatchKey(group, row);
        if (key.empty()) {
            continue;
        }
        auto& entry = matched[key];
        (baseline ? entry.baseline : entry.compare) = row;
    }
}

void QueryOpStatisticInfoHandler::CalcStatisticDiff(const std::string& group, OperatorStatisticCmpInfoRes& row)
{
    const auto& compare = row.compare;
    const auto& baseline = row.baseline;
    auto& diff = row.diff;
    diff.accCore = FirstNonEmpty(compare.accCore, baseline.accCore);
    diff.totalTime = StringUtil::SubtractToString(compare.totalTime, baseline.totalTime, 3);
    diff.count = StringUtil::SubtractToString(compare.count, baseline.count, 3);
    diff.avgTime = StringUtil::SubtractToString(compare.avgTime, baseline.avgTime, 3);
    diff.maxTime = StringUtil::SubtractToString(compare.maxTime, baseline.maxTime, 3);
    diff.minTime = StringUtil::SubtractToString(compare.minTime, baseline.minTime, 3);
    const int kind = Protocol::GetOperatorGroupKind(group);
    if (kind == 0 || kind == 3) {
        diff.opType = FirstNonEmpty(compare.opType, baseline.opType);
        diff.opName = compare.opName + "->" + baseline.opName;
        diff.inputShape = compare.inputShape + "->" + baseline.inputShape;
    } else if (kind == 2) {
        diff.opType = compare.opType + " -> " + baseline.opType;
        diff.opName = FirstNonEmpty(compare.opName, baseline.opName);
        diff.inputShape = FirstNonEmpty(compare.inputShape, baseline.inputShape);
    }
}

std::vector<OperatorStatisticCmpInfoRes> QueryOpStatisticInfoHandler::BuildStatisticCmpData(
    const std::string& group, const std::vector<OperatorStatisticInfoRes>& baseline,
    const std::vector<OperatorStatisticInfoRes>& compare)
{
    std::map<std::string, OperatorStatisticCmpInfoRes> matched;
    AddStatisticRows(group, baseline, matched, true);
    AddStatisticRows(group, compare, matched, false);
    std::vector<OperatorStatisticCmpInfoRes> rows;
    rows.reserve(matched.size());
    for (auto& entry : matched) {
        CalcStatisticDiff(group, entry.second);
        rows.push_back(std::move(entry.second));
    }
    return rows;
}

void QueryOpStatisticInfoHandler::SortStatisticRows(std::vector<OperatorStatisticCmpInfoRes>& rows,
                                                    const std::string& order, const std::string& orderBy, bool byDiff)
{
    // Without a column of the table the rows go by total time, as numbers like the table's
    // "totalTime" entry: by text, "9.000" would sort above "10.000".
    const auto& column = FindSortColumn(StatisticSortColumns(), orderBy, "totalTime");
    const bool descending = order != "ascend";
    if (byDiff) {
        SortRowsByColumn(rows, column, descending, [](const OperatorStatisticCmpInfoRes& row) -> const auto& {
            return row.diff;
        });
    } else {
        SortRowsByColumn(rows, column, descending, [](const OperatorStatisticCmpInfoRes& row) -> const auto& {
            return row.compare;
        });
    }
}

std::vector<OperatorStatisticCmpInfoRes> QueryOpStatisticInfoHandler::GetFixNumDiffCmpData(
    std::vector<OperatorStatisticCmpInfoRes> rows, const Protocol::OperatorStatisticReqParams& params, int64_t top)
{
    if (rows.empty()) {
        return {};
    }
    SortStatisticRows(rows, params.order, params.orderBy, true);
    const size_t count = top < 0 ? rows.size() : std::min(rows.size(), static_cast<size_t>(top));
    const auto [offset, end] = LastPageRule(count, params.current, params.pageSize);
    return std::vector<OperatorStatisticCmpInfoRes>(std::make_move_iterator(rows.begin() + static_cast<ptrdiff_t>(offset)),
                                                    std::make_move_iterator(rows.begin() + static_cast<ptrdiff_t>(end)));
}

}  // namespace Vorn::Module::Operator
