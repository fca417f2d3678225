/*
 * Finds runs of operators that a fused operator could replace and returns one page of them.
 * QueryFusedOpAdvice() first fetches the matches of the rank, device and window under a key
 * without the order. What the scan reported then picks the path: matches held in memory are sorted
 * per order by PageOfKeptMatches(), otherwise PageOfStatementRows() lets the trace query sort and
 * keeps one list per order. Both paths cut the page themselves and write to the result only on
 * success.
 */
#include "modules/advisor/OperatorFusionAdvice.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/advisor/KeptOperatorAdvice.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Advisor {

using Server::ServerLog;

// Each rule is a sequence of operator types and the name of the fused operator: Cast, LayerNorm,
// Cast gives "LayerNorm". Several sequences may lead to one name, as with RotaryMul. The rules are
// not part of the keys, so they must stay fixed while the process runs.
const std::vector<FusionRule>& FusionRules()
{
    static const std::vector<FusionRule> rules = {
        {{"Cast", "LayerNorm", "Cast"}, "LayerNorm"},
        {{"Transpose", "Transpose", "GatherElement", "Transpose"}, "GatherElements"},
        {{"Mul", "Slice", "Neg", "Slice", "ConcatD", "Mul", "Add"}, "RotaryMul"},
        {{"Mul", "AsStrided", "Neg", "AsStrided", "ConcatD", "Mul", "Add"}, "RotaryMul"},
        {{"Mul", "Slice", "Neg", "Slice", "ConcatD", "Cast", "Mul", "Add"}, "RotaryMul"},
        {{"Cast", "Square", "MemSet", "ReduceMean", "Add", "Rsqrt", "Mul", "Cast", "Mul"}, "RMSNorm"},
        {{"Cast", "Square", "ReduceMeanD", "Add", "Rsqrt", "Cast", "Cast", "Mul", "Cast", "Cast", "Mul", "Cast"},
         "RMSNORM"},
    };
    return rules;
}

const std::vector<std::string>& FusedOpSortColumns()
{
    static const std::vector<std::string> columns = {"startTime", "duration", "pid", "tid", "name"};
    return columns;
}

namespace {

// The kept matches of one rank, device and window, read by `read` when not kept.
struct KeptFusionQuery {
    std::string key;
    // The reader passed in refers to locals of QueryFusedOpAdvice(), so this struct must not
    // outlive that call.
    KeptOrders<FusionMatchSet>::BaseBuilder read;

    std::shared_ptr<const FusionMatchSet> Matches(const std::string& rankId) const
    {
        auto& statuses = ParseStatusManager::Instance();
        return KeptOperatorAdvice::FusionMatches().GetOrBuildBase(statuses.GetImportGeneration(), key,
                                                                  IsRankParseFinished(rankId), read);
    }
};

// The page of `query` from the kept matches in its order (sorted in memory once per order).
bool PageOfKeptMatches(const KeptFusionQuery& kept, const AdvisorQueryParams& query,
                       Protocol::FusibleOperatorResult& result)
{
    auto& statuses = ParseStatusManager::Instance();
    // Looks up by two keys: the matches by kept.key, their order by a text such as
    // "duration/DESC". The reader goes along in case the matches are not kept, as with a rank
    // still being parsed.
    const auto ordered = KeptOperatorAdvice::FusionMatches().GetOrBuild(
        statuses.GetImportGeneration(), kept.key, query.orderBy + '/' + query.order,
        IsRankParseFinished(query.rankId), kept.read, [&query](const FusionMatchSet& set) {
            return Timeline::OrderFusionMatches(set.matches, query.orderBy, query.order);
        });
    if (!ordered) {
        return false;
    }
    result.count = ordered->order.size();
    const PageBounds page = CutPage(query, ordered->order.size());
    // The order holds positions in matches. With order {2, 0, 1} and pages of 2, page 2 covers i =
    // 2 alone and returns matches[1].
    for (uint64_t i = page.first; i < page.end; ++i) {
        result.data.push_back(
            Timeline::ToFusibleOperatorItem(ordered->base->matches[ordered->order[i]].row, query.rankId));
    }
    return true;
}

// The page of `query` where only the trace query orders the matches: every match of the order
// once, kept, the pages cut from it.
bool PageOfStatementRows(Timeline::VirtualTraceDatabase& database, const AdvisorQueryParams& query,
                         const std::string& dbPath, uint64_t minimum, Protocol::FusibleOperatorResult& result)
{
    // Asks for one page large enough for every row, so that the kept list is whole. The key is
    // made from query instead, which makes no difference because paging is no part of it.
    AdvisorQueryParams whole = query;
    whole.currentPage = 1;
    whole.pageSize = INT64_MAX;
    const auto rows = KeptOperatorAdvice::GetOrBuild(
        KeptOperatorAdvice::Fusions(), "fusion", query, dbPath, minimum,
        [&]() -> std::optional<std::vector<Protocol::FusibleOperatorItem>> {
            Protocol::FusibleOperatorResult all;
            if (!database.QueryFusibleOperators(whole, FusionRules(), all, minimum)) {
                return std::nullopt;
            }
            return std::move(all.data);
        });
    if (!rows) {
        return false;
    }
    result.count = rows->size();
    const PageBounds page = CutPage(query, rows->size());
    // An empty page is {0, 0}, so both iterators are begin() and the result gets no rows.
    result.data.assign(rows->begin() + static_cast<std::ptrdiff_t>(page.first),
                       rows->begin() + static_cast<std::ptrdiff_t>(page.end));
    return true;
}

}  // namespace

// A null return goes with errorCode set; on success errorCode is left as it was.
std::shared_ptr<Timeline::VirtualTraceDatabase> GetFusedOpAdviceDatabase(const Protocol::AdvisorQueryParams& params,
                                                                          int32_t& errorCode)
{
    auto database = Timeline::GetTraceDatabase(RankId(params.rankId));
    if (database == nullptr) {
        ServerLog::Error("Failed to get connection for Fused Operator advice. fileId:", params.rankId);
        errorCode = ADVISOR_ERROR_CONNECT_DATABASE;
    }
    return database;
}

bool QueryFusedOpAdvice(const Protocol::AdvisorQueryParams& params, Protocol::FusibleOperatorResult& result,
                        int32_t& errorCode)
{
    const auto database = GetFusedOpAdviceDatabase(params, errorCode);
    if (database == nullptr) {
        return false;
    }
    const uint64_t minimum = TraceTimeManager::Instance().GetMinTimestamp();
    AdvisorQueryParams query;
    const auto& columns = FusedOpSortColumns();
    query.orderBy = std::find(columns.begin(), columns.end(), params.orderBy) != columns.end() ? params.orderBy
                                                                                               : "duration";
    query.order = params.order == "ascend" ? "ASC" : "DESC";
    query.currentPage = params.current;
    query.pageSize = params.pageSize;
    query.startTime = params.startTime;
    query.endTime = params.endTime;
    query.rankId = params.rankId;
    // The device goes into the key, so it has to be known before unordered is copied from query.
    query.deviceId = Timeline::RankDevice(RankId(params.rankId));
    if (query.deviceId.empty()) {
        ServerLog::Error("Failed to get deviceId when query fused operator advice.");
        errorCode = ADVISOR_ERROR_DEVICE_ID;
        return false;
    }
    const std::string dbPath = database->GetDbPath();
    // The matches do not depend on the order: read once, every order sorted from them.
    AdvisorQueryParams unordered = query;
    // With both fields blank, requests for duration descending and name ascending make the same
    // key and share one read.
    unordered.orderBy.clear();
    unordered.order.clear();
    const auto readMatches = [&]() -> std::optional<FusionMatchSet> {
        FusionMatchSet set;
        switch (database->QueryFusionMatches(query, FusionRules(), minimum, set.matches)) {
            case Timeline::FusionScanOutcome::Answered:
                set.inMemory = true;
                return set;
            // Not a failure: the emptied set goes back with inMemory false, so this outcome can be
            // kept too and later pages go straight to the trace query.
            case Timeline::FusionScanOutcome::RunStatement:
                set.matches.clear();
                return set;
            case Timeline::FusionScanOutcome::Failed:
                break;
        }
        return std::nullopt;
    };
    const KeptFusionQuery kept{KeptOperatorAdvice::Key("fusion matches", unordered, dbPath, minimum), readMatches};
    const auto matches = kept.Matches(query.rankId);
    // Null means the read failed, and is tested first because the path is chosen from inside the
    // set.
    const bool answered =
        matches != nullptr && (matches->inMemory ? PageOfKeptMatches(kept, query, result)
                                                 : PageOfStatementRows(*database, query, dbPath, minimum, result));
    if (!answered) {
        ServerLog::Error("Failed to query fused operator advice from database.");
        errorCode = ADVISOR_ERROR_QUERY_FUSED_OPERATOR;
        return false;
    }
    result.dbPath = dbPath;
    return true;
}

}  // namespace Vorn::Module::Advisor
