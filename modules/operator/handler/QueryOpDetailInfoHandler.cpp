#include "modules/operator/handler/QueryOpDetailInfoHandler.h"

#include <algorithm>
#include <utility>

#include "common/NumberUtil.h"
#include "modules/operator/handler/OperatorRequestFrame.h"
#include "modules/operator/handler/OperatorRowSort.h"
#include "server/SharedNames.h"

namespace Vorn::Module::Operator {

using Protocol::OperatorDetailCmpInfoRes;
using Protocol::OperatorDetailInfoRes;

namespace {

constexpr const char* OPERATION = "QueryDetail";
constexpr int PAGE_QUERY_FAILED = 3103;
constexpr int LIST_QUERY_FAILED = 3106;

const std::string& FirstNonEmpty(const std::string& first, const std::string& second)
{
    return first.empty() ? second : first;
}

std::string Joined(const std::string& compare, const std::string& baseline)
{
    return compare + "->" + baseline;
}

}  // namespace

QueryOpDetailInfoHandler::QueryOpDetailInfoHandler()
{
    command = CMD_OPERATOR_DETAILS;
}

bool QueryOpDetailInfoHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& detail = dynamic_cast<Protocol::OperatorDetailInfoRequest&>(*request);
    auto response = std::make_unique<Protocol::OperatorDetailInfoResponse>();
    std::string error;
    if (!detail.params.CheckParams(error)) {
        LogInvalidRequest(OPERATION, error);
        return FinishRequest(detail, std::move(response), false, 1101);
    }
    const bool ok = detail.params.isCompare ? HandleDetailCmpDataRequest(detail, *response)
                                            : HandleDetailDataRequest(detail, *response);
    return FinishRequest(detail, std::move(response), ok);
}

bool QueryOpDetailInfoHandler::HandleDetailDataRequest(Protocol::OperatorDetailInfoRequest& request,
                                                       Protocol::OperatorDetailInfoResponse& response)
{
    auto& params = request.params;
    bool succeeded = false;
    const auto rank =
        ResolvePageRank(OPERATION, params.rankId, BuildCompareLogContext(params.rankId, params.group, false), succeeded);
    if (!rank) {
        return succeeded;
    }
    params.deviceId = rank->deviceId;
    if (!rank->database->QueryDetail(params, response)) {
        SetRequestError(PAGE_QUERY_FAILED);
        return false;
    }
    return true;
}

bool QueryOpDetailInfoHandler::HandleDetailCmpDataRequest(Protocol::OperatorDetailInfoRequest& request,
                                                          Protocol::OperatorDetailInfoResponse& response)
{
    auto& params = request.params;
    if (params.topK == 0) {
        return true;
    }
    const std::string context = BuildCompareLogContext(params.rankId, params.group, true);
    bool succeeded = false;
    const auto rank = ResolveCompareRank(OPERATION, params.rankId, context, succeeded);
    if (!rank) {
        return succeeded;
    }
    params.deviceId = rank->deviceId;
    std::vector<OperatorDetailInfoRes> compareRows;
    if (!rank->database->QueryDetailList(params, compareRows, response.level, "")) {
        SetRequestError(LIST_QUERY_FAILED);
        return false;
    }
    std::set<std::string> headers = rank->database->GetPmuHeaders();
    const auto baseline = ResolveBaseline(OPERATION, params.rankId, params.deviceId, params.group, context, succeeded);
    if (!baseline) {
        return succeeded;
    }
    auto baselineParams = params;
    baselineParams.deviceId = baseline->rank.deviceId;
    std::vector<OperatorDetailInfoRes> baselineRows;
    if (!baseline->rank.database->QueryDetailList(baselineParams, baselineRows, response.level, baseline->name)) {
        SetRequestError(LIST_QUERY_FAILED);
        return false;
    }
    const std::set<std::string> baselineHeaders = baseline->rank.database->GetPmuHeaders();
    auto pairs = BuildDetailCmpData(std::move(baselineRows), std::move(compareRows));
    const auto count = static_cast<int64_t>(pairs.size());
    response.total = params.topK > 0 ? std::min(params.topK, count) : count;
    headers.insert(baselineHeaders.begin(), baselineHeaders.end());
    response.pmuHeaders = headers;
    response.data = GetFixNumDetailCmpData(std::move(pairs), params, response.total, baselineHeaders, headers);
    return true;
}

void QueryOpDetailInfoHandler::SortDetailRowsByName(std::vector<OperatorDetailInfoRes>& rows)
{
    std::sort(rows.begin(), rows.end(), [](const OperatorDetailInfoRes& a, const OperatorDetailInfoRes& b) {
        const int byName = a.name.compare(b.name);
        return byName != 0 ? byName < 0 : a.startTime < b.startTime;
    });
}

std::vector<OperatorDetailCmpInfoRes> QueryOpDetailInfoHandler::BuildDetailCmpData(
    std::vector<OperatorDetailInfoRes> baseline, std::vector<OperatorDetailInfoRes> compare)
{
    SortDetailRowsByName(baseline);
    SortDetailRowsByName(compare);
    std::vector<OperatorDetailCmpInfoRes> pairs;
    pairs.reserve(std::max(baseline.size(), compare.size()));
    size_t b = 0;
    size_t c = 0;
    while (b < baseline.size() || c < compare.size()) {
        OperatorDetailCmpInfoRes pair;
        const bool takeBaseline = c == compare.size() || (b < baseline.size() && baseline[b].name <= compare[c].name);
        const bool takeCompare = b == baseline.size() || (c < compare.size() && compare[c].name <= baseline[b].name);
        if (takeBaseline) {
            pair.baseline = std::move(baseline[b++]);
        }
        if (takeCompare) {
            pair.compare = std::move(compare[c++]);
        }
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

std::string QueryOpDetailInfoHandler::CalcValueDiff(const std::string& x, const std::string& y)
{
    if (StringUtil::IsNumber(x) && StringUtil::IsNumber(y)) {
        return StringUtil::SubtractToString(x, y, 3);
    }
    return x + "->" + y;
}

void QueryOpDetailInfoHandler::CalcDetailDiff(OperatorDetailCmpInfoRes& row,
                                              const std::set<std::string>& baselineHeaders,
                                              const std::set<std::string>& compareOnlyHeaders)
{
    auto& c = row.compare;
    auto& b = row.baseline;
    auto& diff = row.diff;
    diff.deviceId = FirstNonEmpty(c.deviceId, b.deviceId);
    diff.stepId = FirstNonEmpty(c.stepId, b.stepId);
    diff.name = FirstNonEmpty(c.name, b.name);
    diff.type = Joined(c.type, b.type);
    diff.accCore = Joined(c.accCore, b.accCore);
    diff.inputShape = Joined(c.inputShape, b.inputShape);
    diff.inputType = Joined(c.inputType, b.inputType);
    diff.inputFormat = Joined(c.inputFormat, b.inputFormat);
    diff.outputShape = Joined(c.outputShape, b.outputShape);
    diff.outputType = Joined(c.outputType, b.outputType);
    diff.outputFormat = Joined(c.outputFormat, b.outputFormat);
    diff.startTime = CalcValueDiff(c.startTime, b.startTime);
    diff.duration = CalcValueDiff(c.duration, b.duration);
    diff.waitTime = CalcValueDiff(c.waitTime, b.waitTime);
    diff.blockNum = CalcValueDiff(c.blockNum, b.blockNum);
    // A missing value reads as "" and joins its side's map, so every side shows every header.
    for (const std::string& header : baselineHeaders) {
        diff.pmuValues[header] = CalcValueDiff(c.pmuValues[header], b.pmuValues[header]);
    }
    for (const std::string& header : compareOnlyHeaders) {
        diff.pmuValues[header] = c.pmuValues[header] + "->";
    }
}

void QueryOpDetailInfoHandler::SortDetailPairs(std::vector<OperatorDetailCmpInfoRes>& pairs, const std::string& order,
                                               const std::string& orderBy)
{
    const auto& columns = DetailSortColumns();
    const bool known = std::any_of(columns.begin(), columns.end(),
                                   [&orderBy](const auto& column) { return orderBy == column.key; });
    // Without a column of the table: the diff durations as numbers, greater first (by text,
    // "9.500" would sort above "10.000" and decide which pairs survive the top-K cut).
    const auto& column = FindSortColumn(columns, orderBy, "duration");
    const bool descending = !known || order != "ascend";
    SortRowsByColumn(pairs, column, descending, [](const OperatorDetailCmpInfoRes& row) -> const auto& {
        return row.diff;
    });
}

std::vector<OperatorDetailCmpInfoRes> QueryOpDetailInfoHandler::GetFixNumDetailCmpData(
    std::vector<OperatorDetailCmpInfoRes> pairs, const Protocol::OperatorStatisticReqParams& params, int64_t top,
    const std::set<std::string>& baselineHeaders, const std::set<std::string>& allHeaders)
{
    if (pairs.empty()) {
        return {};
    }
    std::set<std::string> compareOnly;
    std::set_difference(allHeaders.begin(), allHeaders.end(), baselineHeaders.begin(), baselineHeaders.end(),
                        std::inserter(compareOnly, compareOnly.end()));
    for (auto& pair : pairs) {
        CalcDetailDiff(pair, baselineHeaders, compareOnly);
    }
    SortDetailPairs(pairs, params.order, params.orderBy);
    const size_t count = top < 0 ? pairs.size() : std::min(pairs.size(), static_cast<size_t>(top));
    const auto [offset, end] = LastPageRule(count, params.current, params.pageSize);
    return std::vector<OperatorDetailCmpInfoRes>(std::make_move_iterator(pairs.begin() + static_cast<ptrdiff_t>(offset)),
                                                 std::make_move_iterator(pairs.begin() + static_cast<ptrdiff_t>(end)));
}

}  // namespace Vorn::Module::Operator
