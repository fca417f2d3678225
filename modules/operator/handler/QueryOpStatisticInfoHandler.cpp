/*
 * Answers statistic requests, either as one sorted page of a rank or as the rank's list matched
 * with the baseline's. A comparison goes in two kept stages: MatchOf joins both lists by a key of
 * the group and works out the differences, then OrderOfDiffRows sorts places in that match and
 * cuts them to the top K, so a page only copies the rows it shows. Both stages are kept under the
 * epoch taken before the first read and under keys starting with MatchKey, and whatever changes
 * the rows of a match has to be in its key.
 */
#include "modules/operator/handler/QueryOpStatisticInfoHandler.h"

#include <algorithm>
#include <future>
#include <set>
#include <system_error>
#include <utility>

#include "common/NumberUtil.h"
#include "modules/operator/handler/KeptComparisons.h"
#include "modules/operator/handler/OperatorRequestFrame.h"
#include "modules/operator/handler/OperatorRowSort.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Operator {

using Protocol::OperatorStatisticCmpInfoRes;
using Protocol::OperatorStatisticInfoRes;

namespace {

constexpr const char* OPERATION = "QueryStatistic";
constexpr int PAGE_QUERY_FAILED = 3102;
constexpr int LIST_QUERY_FAILED = 3105;

// The kinds let through are the ones GetStatisticMatchKey has a key for. Under another kind each
// key would be empty and a comparison would drop all its rows, so the two lists of kinds must stay
// in step.
bool IsStatisticGroup(const std::string& group)
{
    const int kind = Protocol::GetOperatorGroupKind(group);
    return kind == 0 || kind == 2 || kind == 3;
}

// Returns a reference to one of its arguments, so both must outlive the use of the result; the
// callers here pass fields of a row and copy at once. With both empty the result is empty.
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
    // Zero is refused before the other checks; a negative topK can go on and means no cut in the
    // comparison.
    if (statistic.params.topK == 0) {
        error = "topK must not be zero.";
    } else if (statistic.params.CheckParams(error) && !IsStatisticGroup(statistic.params.group)) {
        // CheckParams writes its reason into the same text, so a request it refuses with a reason
        // skips this branch and the next and is logged below with that reason.
        error = "group is not supported for statistic queries.";
    } else if (error.empty()) {
        // Both paths record their own error code before returning false, which is why
        // FinishRequest gets none here, unlike the refusal below.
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
    if (RefuseForMissingComputeTables(params.rankId, params.group, PAGE_QUERY_FAILED)) {
        return false;
    }
    bool succeeded = false;
    const auto rank = ResolvePageRank(OPERATION, ProjectName(request.projectName), params.rankId,
                                      BuildCompareLogContext(params.rankId, params.group, params.isCompare), succeeded);
    // No rank does not have to mean failure: the lookup decides through `succeeded` whether the
    // request still ends well, so that value is returned and not a plain false.
    if (!rank) {
        return succeeded;
    }
    params.deviceId = rank->deviceId;
    if (!rank->database->QueryStatistic(params, response)) {
        SetRequestError(PAGE_QUERY_FAILED);
        return false;
    }
    // Only the rows of the page just read are sorted, by the rank's own values, since there are no
    // differences on this path.
    SortStatisticRows(response.data, params.order, params.orderBy, false);
    return true;
}

bool QueryOpStatisticInfoHandler::HandleStatisticCmpDataRequest(Protocol::OperatorStatisticInfoRequest& request,
                                                                Protocol::OperatorStatisticInfoResponse& response)
{
    auto& params = request.params;
    // Before anything is read: a change of either side meanwhile keeps nothing built here.
    const uint64_t epoch = Summary::OperatorRowsEpoch();
    const std::string context = BuildCompareLogContext(params.rankId, params.group, params.isCompare);
    if (RefuseForMissingComputeTables(params.rankId, params.group, LIST_QUERY_FAILED)) {
        return false;
    }
    bool succeeded = false;
    const auto rank = ResolveCompareRank(OPERATION, ProjectName(request.projectName), params.rankId, context, succeeded);
    if (!rank) {
        return succeeded;
    }
    params.deviceId = rank->deviceId;
    const BaselineLookup baseline = FindBaseline(OPERATION, params.rankId, params.deviceId, params.group);
    // The baseline is already looked up but not yet acted on, so an order the rank's list refuses
    // ends with the list's error even when there is no baseline to compare with.
    if (!rank->database->CheckStatisticListOrder(params, "")) {
        SetRequestError(LIST_QUERY_FAILED);
        return false;
    }
    if (baseline.found != BaselineLookup::Found::YES) {
        // The rank's list is read all the same: its failure comes before the baseline's.
        std::vector<OperatorStatisticInfoRes> unread;
        if (!rank->database->QueryStatisticList(params, unread, "")) {
            SetRequestError(LIST_QUERY_FAILED);
            return false;
        }
        ReportBaseline(OPERATION, baseline, context, succeeded);
        return succeeded;
    }
    // The baseline is asked the same question with its own device id; a copy keeps the rank's id
    // in `params`, as both go into the key.
    auto baselineParams = params;
    baselineParams.deviceId = baseline.rank.deviceId;
    if (!baseline.rank.database->CheckStatisticListOrder(baselineParams, baseline.name)) {
        SetRequestError(LIST_QUERY_FAILED);
        return false;
    }
    const auto match = MatchOf(params, *rank->database, baselineParams, baseline, epoch);
    if (!match) {
        SetRequestError(LIST_QUERY_FAILED);
        return false;
    }
    const auto count = static_cast<int64_t>(match->rows.size());
    // With 40 rows, topK 10 gives 10, topK 100 gives 40 and topK -1 gives 40. The result is never
    // above the row count.
    const int64_t top = params.topK > 0 ? std::min(params.topK, count) : count;
    std::string key = MatchKey(params, *rank->database, baselineParams, *baseline.rank.database, match->orderMatters);
    // Column, direction and cut each change the kept list of places, so each is part of its key.
    // The cut goes in as worked out: topK 50 and 100 over 40 rows both append "40".
    AppendKeyField(key, params.orderBy);
    AppendKeyField(key, params.order);
    AppendKeyField(key, std::to_string(top));
    const auto order = KeptComparisons::Instance().StatisticOrders().GetOrBuild(
        epoch, key, true, [&match, &params, top]() -> std::optional<StatisticMatchOrder> {
            std::vector<size_t> rows = OrderOfDiffRows(match->rows, params);
            rows.resize(std::min(rows.size(), static_cast<size_t>(top)));
            // The places mean nothing without the rows they point into, so the order shares
            // ownership of its match and keeps it alive.
            return StatisticMatchOrder{match, std::move(rows)};
        });
    if (!order) {
        SetRequestError(LIST_QUERY_FAILED);
        return false;
    }
    const auto [offset, end] = LastPageRule(order->rows.size(), params.current, params.pageSize);
    response.data.clear();
    for (size_t at = offset; at < end; ++at) {
        // Rows are taken from the match held by the order, not from `match` above: the kept order
        // may have been built on another instance, and its places belong to that one.
        response.data.push_back(order->match->rows[order->rows[at]]);
    }
    // The total is the length of the list after the cut, not of this page, so a client can work
    // out the number of pages.
    response.total = top;
    return true;
}

// Each side adds its database path and device, the rank first. The position matters because
// differences are rank minus baseline, so swapped sides must not share an entry.
std::string QueryOpStatisticInfoHandler::MatchKey(const Protocol::OperatorStatisticReqParams& params,
                                                  Summary::VirtualSummaryDataBase& database,
                                                  const Protocol::OperatorStatisticReqParams& baselineParams,
                                                  Summary::VirtualSummaryDataBase& baselineDatabase,
                                                  bool withOrder)
{
    std::string key = KeptComparisons::QueryKey("statistic", params);
    for (const auto& [side, asked] : {std::make_pair(&database, &params), std::make_pair(&baselineDatabase, &baselineParams)}) {
        AppendKeyField(key, side->GetDbPath());
        AppendKeyField(key, asked->deviceId);
    }
    // The marker keeps the match built in the request's order apart from the one built in no
    // order, which would otherwise be found under the same key.
    if (withOrder) {
        AppendKeyField(key, "ordered");
        AppendKeyField(key, params.orderBy);
        AppendKeyField(key, params.order);
    }
    return key;
}

// Both lists read once in no order of the request's and matched; where a side that follows the
// order has two rows of one key, the match of the request's order is built and kept beside.
std::shared_ptr<const StatisticMatch> QueryOpStatisticInfoHandler::MatchOf(
    const Protocol::OperatorStatisticReqParams& params, Summary::VirtualSummaryDataBase& database,
    const Protocol::OperatorStatisticReqParams& baselineParams, const BaselineLookup& baseline, uint64_t epoch)
{
    auto& baselineDatabase = *baseline.rank.database;
    const auto build = [&](bool inOrder) -> std::optional<StatisticMatch> {
        auto compareAsked = params;
        auto baselineAsked = baselineParams;
        // Clearing the order on copies lets requests that differ only in sorting share one match;
        // `params` keeps the order for the test below.
        if (!inOrder) {
            for (auto* asked : {&compareAsked, &baselineAsked}) {
                asked->orderBy.clear();
                asked->order.clear();
            }
        }
        // Declared before the future on purpose: if the baseline's read throws, the future is
        // destroyed first and waits for the thread, which still writes into these rows.
        std::vector<OperatorStatisticInfoRes> compareRows;
        const auto readCompare = [&] { return database.QueryStatisticList(compareAsked, compareRows, ""); };
        // The rank's list on a thread of its own while this one reads the baseline's.
        std::future<bool> compareRead;
        try {
            compareRead = std::async(std::launch::async, readCompare);
        } catch (const std::system_error&) {
            // When no thread can be started the read is put off and runs inside get() below, one
            // side after the other, with the same result.
            compareRead = std::async(std::launch::deferred, readCompare);
        }
        std::vector<OperatorStatisticInfoRes> baselineRows;
        const bool baselineOk = baselineDatabase.QueryStatisticList(baselineAsked, baselineRows, baseline.name);
        // get() stands first so that the rank's read is finished, and an exception from it
        // rethrown, even when the baseline's read failed.
        if (!compareRead.get() || !baselineOk) {
            return std::nullopt;
        }
        bool baselineTwice = false;
        bool compareTwice = false;
        StatisticMatch match;
        match.rows = BuildStatisticCmpData(params.group, baselineRows, compareRows, &baselineTwice, &compareTwice);
        // Of two rows with one key the later replaces the earlier, so the list's order picks the
        // survivor: totals 5 and 9 under one key leave 9 when read ascending and 5 when read
        // descending. It matters only if that side's list follows the order and the request gives
        // both column and direction.
        match.orderMatters = !inOrder && !params.orderBy.empty() && !params.order.empty() &&
                             ((baselineTwice && baselineDatabase.StatisticListFollowsOrder()) ||
                              (compareTwice && database.StatisticListFollowsOrder()));
        // The rows depend on an order that was not applied, so they are dropped. The empty match
        // is still kept as a note that this query needs an ordered one.
        if (match.orderMatters) {
            match.rows.clear();
        }
        return match;
    };
    auto& kept = KeptComparisons::Instance().StatisticMatches();
    auto match = kept.GetOrBuild(epoch, MatchKey(params, database, baselineParams, baselineDatabase, false), true,
                                 [&build] { return build(false); });
    // The second build reads both lists again in the request's order and leaves orderMatters
    // false, so its rows can be used as they are.
    if (match && match->orderMatters) {
        match = kept.GetOrBuild(epoch, MatchKey(params, database, baselineParams, baselineDatabase, true), true,
                                [&build] { return build(true); });
    }
    return match;
}

// The key holds the fields that identify a row within its group: type "Add" on core "X" gives
// "AddX" for kind 0 and just "Add" for kind 3. CalcStatisticDiff relies on this choice, so change
// them together.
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

bool QueryOpStatisticInfoHandler::AddStatisticRows(const std::string& group,
                                                   const std::vector<OperatorStatisticInfoRes>& rows,
                                                   std::map<std::string, OperatorStatisticCmpInfoRes>& matched,
                                                   bool baseline)
{
    // Filled anew for each call, so a key counts as repeated only within one side; meeting it on
    // the other side is the match that is wanted.
    std::set<std::string> seen;
    bool twice = false;
    for (const auto& row : rows) {
        const std::string key = GetStatisticMatchKey(group, row);
        // A row without a key cannot be paired and is left out of the comparison.
        if (key.empty()) {
            continue;
        }
        twice = !seen.insert(key).second || twice;
        // Creates the entry when the other side has not brought this key; that other side then
        // stays a default row, which is how unmatched rows survive into the result.
        auto& entry = matched[key];
        (baseline ? entry.baseline : entry.compare) = row;
    }
    return twice;
}

void QueryOpStatisticInfoHandler::CalcStatisticDiff(const std::string& group, OperatorStatisticCmpInfoRes& row)
{
    const auto& compare = row.compare;
    const auto& baseline = row.baseline;
    auto& diff = row.diff;
    // For kind 3 the core is not part of the key, so the sides may differ here, and the rank's
    // value is the one shown.
    diff.accCore = FirstNonEmpty(compare.accCore, baseline.accCore);
    diff.totalTime = StringUtil::SubtractToString(compare.totalTime, baseline.totalTime, 3);
    diff.count = StringUtil::SubtractToString(compare.count, baseline.count, 3);
    diff.avgTime = StringUtil::SubtractToString(compare.avgTime, baseline.avgTime, 3);
    diff.maxTime = StringUtil::SubtractToString(compare.maxTime, baseline.maxTime, 3);
    diff.minTime = StringUtil::SubtractToString(compare.minTime, baseline.minTime, 3);
    const int kind = Protocol::GetOperatorGroupKind(group);
    // Here the type is part of the key, so both sides agree on it or one is missing, and the first
    // non-empty value will do. Name and shape may differ and show both: "a" against "b" gives
    // "a->b".
    if (kind == 0 || kind == 3) {
        diff.opType = FirstNonEmpty(compare.opType, baseline.opType);
        diff.opName = compare.opName + "->" + baseline.opName;
        diff.inputShape = compare.inputShape + "->" + baseline.inputShape;
    } else if (kind == 2) {
        // For kind 2 name and shape are in the key and the type is not, so the type shows both
        // sides: "Add" against a missing row gives "Add -> ".
        diff.opType = compare.opType + " -> " + baseline.opType;
        diff.opName = FirstNonEmpty(compare.opName, baseline.opName);
        diff.inputShape = FirstNonEmpty(compare.inputShape, baseline.inputShape);
    }
}

std::vector<OperatorStatisticCmpInfoRes> QueryOpStatisticInfoHandler::BuildStatisticCmpData(
    const std::string& group, const std::vector<OperatorStatisticInfoRes>& baseline,
    const std::vector<OperatorStatisticInfoRes>& compare, bool* baselineTwice, bool* compareTwice)
{
    std::map<std::string, OperatorStatisticCmpInfoRes> matched;
    // The order of these two calls does not matter, as each writes only its own side of an entry.
    // The differences have to wait until both are done.
    const bool baselineRepeats = AddStatisticRows(group, baseline, matched, true);
    const bool compareRepeats = AddStatisticRows(group, compare, matched, false);
    if (baselineTwice != nullptr) {
        *baselineTwice = baselineRepeats;
    }
    if (compareTwice != nullptr) {
        *compareTwice = compareRepeats;
    }
    std::vector<OperatorStatisticCmpInfoRes> rows;
    rows.reserve(matched.size());
    // The map hands the rows out by key, so the order in which the lists were read does not show
    // in the result. Entries are moved, and `matched` is not used afterwards.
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
    // Anything but "ascend", the empty text included, sorts descending; OrderOfDiffRows has to
    // follow the same rule.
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

// Gives places and leaves the rows alone, because one kept match serves several orders at once.
// Total time differences 1, 7 and 3 in descending order give the places 1, 2, 0.
std::vector<size_t> QueryOpStatisticInfoHandler::OrderOfDiffRows(const std::vector<OperatorStatisticCmpInfoRes>& rows,
                                                                  const Protocol::OperatorStatisticReqParams& params)
{
    const auto& column = FindSortColumn(StatisticSortColumns(), params.orderBy, "totalTime");
    return RowOrderByColumn(rows, column, params.order != "ascend",
                            [](const OperatorStatisticCmpInfoRes& row) -> const auto& { return row.diff; });
}

}  // namespace Vorn::Module::Operator
