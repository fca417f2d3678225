/*
 * Answers requests for iterations, operator names and per-rank communication durations, optionally
 * set against a baseline cluster. A duration request passes its parameter checks, goes through a
 * paged cache, and on a build queries both clusters, joins their rows by rank and derives
 * bandwidth advice. The cache key names the query and the settled state of the clusters but no
 * page, so one full result can serve every page, which CutPage cuts out. Failed duration and
 * iteration queries are logged and leave their side empty, whereas a failed operator name query is
 * reported to the client.
 */
#include "modules/communication/CommunicationDurationHandlers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "common/ParamCheck.h"
#include "common/SettledDatabaseKey.h"
#include "common/StringUtil.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/communication/CommunicationErrors.h"
#include "modules/communication/VirtualClusterDatabase.h"
#include "modules/global/BaselineContext.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "protocol/TableViewParams.h"

namespace Vorn::Module::Communication {

namespace {

// The cluster's settled key; empty while anything is pending or the cluster is unknown.
std::string SettledKeyOf(const std::string& clusterKey)
{
    const auto database = Cluster(clusterKey);
    return database ? SettledDatabaseKey(database->GetDbPath()) : std::string();
}

// Keeps four decimals: 1.23456 becomes 12345.6, then 12346, then 1.2346. Halves round away from
// zero.
double RoundFour(double value)
{
    return std::round(value * 10000.0) / 10000.0;
}

// Positive figures mean the compare side is larger. Rounding comes after the subtraction, so
// binary remnants disappear: 0.3 - 0.1 gives 0.2 and not 0.19999999999999998.
Protocol::DurationInfo Difference(const Protocol::DurationInfo& compare, const Protocol::DurationInfo& baseline)
{
    Protocol::DurationInfo diff;
    diff.startTime = RoundFour(compare.startTime - baseline.startTime);
    diff.elapseTime = RoundFour(compare.elapseTime - baseline.elapseTime);
    diff.transitTime = RoundFour(compare.transitTime - baseline.transitTime);
    diff.synchronizationTime = RoundFour(compare.synchronizationTime - baseline.synchronizationTime);
    diff.waitTime = RoundFour(compare.waitTime - baseline.waitTime);
    diff.idleTime = RoundFour(compare.idleTime - baseline.idleTime);
    diff.synchronizationTimeRatio = RoundFour(compare.synchronizationTimeRatio - baseline.synchronizationTimeRatio);
    diff.waitTimeRatio = RoundFour(compare.waitTimeRatio - baseline.waitTimeRatio);
    diff.sdmaBw = RoundFour(compare.sdmaBw - baseline.sdmaBw);
    diff.rdmaBw = RoundFour(compare.rdmaBw - baseline.rdmaBw);
    diff.sdmaTime = RoundFour(compare.sdmaTime - baseline.sdmaTime);
    diff.rdmaTime = RoundFour(compare.rdmaTime - baseline.rdmaTime);
    return diff;
}

// If a rank occurs in several rows, the last one wins.
std::map<std::string, Protocol::DurationInfo> ByRank(const std::vector<RankDuration>& rows)
{
    std::map<std::string, Protocol::DurationInfo> map;
    for (const RankDuration& row : rows) {
        map.insert_or_assign(row.rankId, static_cast<const Protocol::DurationInfo&>(row));  // the times without the rank
    }
    return map;
}

// A fresh record per query: the analysis storage rewrites its step in place.
bool QueryDurationsOf(const std::string& clusterKey, Protocol::DurationListParams record,
                      std::vector<RankDuration>& rows)
{
    const auto database = Cluster(clusterKey);
    return database && database->QueryRankDurationList(record, rows);
}

template <typename Item>
std::vector<Item> Slice(const std::vector<Item>& items, uint64_t offset, uint64_t size)
{
    // An offset past the end gives an empty page, and the last page is cut short: with 25 items,
    // offset 20 and size 10 return items 20 to 24.
    if (offset >= items.size()) {
        return {};
    }
    const uint64_t end = std::min<uint64_t>(items.size(), offset + size);
    return std::vector<Item>(items.begin() + static_cast<std::ptrdiff_t>(offset),
                             items.begin() + static_cast<std::ptrdiff_t>(end));
}

uint64_t OffsetOf(const Protocol::DurationListParams& params)
{
    // Pages count from 1, so page 3 with 10 items a page starts at offset 20. Both factors are
    // widened first so that the product is formed in 64 bits.
    return static_cast<uint64_t>(params.currentPage - 1) * static_cast<uint64_t>(params.pageSize);
}

}  // namespace

// Page number and page size are left out on purpose, so that all pages of a query share one entry.
// A parameter that changes the full result has to be copied here, or two different queries would
// share an entry.
PaginationCacheKey MakePaginationCacheKey(const Protocol::DurationListParams& params, const std::string& baselineId,
                                          const std::string& settled)
{
    PaginationCacheKey key;
    key.iterationId = params.iterationId;
    key.rankList = params.rankList;
    key.operatorName = params.operatorName;
    key.stage = params.stage;
    key.targetOperatorName = params.targetOperatorName;
    key.isCompare = params.isCompare;
    key.baselineIterationId = params.baselineIterationId;
    key.pgName = params.pgName;
    key.clusterPath = params.clusterPath;
    key.groupIdHash = params.groupIdHash;
    key.baselineGroupIdHash = params.baselineGroupIdHash;
    // The baseline is chosen outside the request, so its id has to be part of the key: the same
    // parameters give other differences once another baseline is set.
    key.baselineId = baselineId;
    key.settled = settled;
    return key;
}

std::string SettledListsKey(const std::string& clusterPath, const std::string& baselineId)
{
    const std::string key = SettledKeyOf(clusterPath);
    // An unsettled cluster already makes the result empty here. Without a baseline, the cluster's
    // own key is the whole answer.
    if (key.empty() || baselineId.empty()) {
        return key;
    }
    const std::string baseline = SettledKeyOf(baselineId);
    // A comparison is settled only when both clusters are. One pending side empties the whole key,
    // so a partial key is never returned.
    return baseline.empty() ? std::string() : key + baseline;
}

void CutPage(const Protocol::DurationListsResponseBody& full, const Protocol::DurationListParams& params,
             Protocol::DurationListsResponseBody& page)
{
    const uint64_t size = static_cast<uint64_t>(params.pageSize);
    // The total is the number of all items, not of those on this page, and the advice also covers
    // every rank whichever page is asked for.
    page.total = full.items.size();
    page.advice = full.advice;
    page.items = Slice(full.items, OffsetOf(params), size);
}

void CutPage(const Protocol::OperatorListsResponseBody& full, const Protocol::DurationListParams& params,
             Protocol::OperatorListsResponseBody& page)
{
    const uint64_t size = static_cast<uint64_t>(params.pageSize);
    // The time range is that of the full result, so it stays the same from page to page.
    page.minTime = full.minTime;
    page.maxTime = full.maxTime;
    page.total = full.rankIds.size();
    // The three lists run in parallel, one entry per rank. They must be cut with the same offset
    // and size, or a rank would be shown with another rank's operators.
    page.rankIds = Slice(full.rankIds, OffsetOf(params), size);
    page.dbPaths = Slice(full.dbPaths, OffsetOf(params), size);
    page.lists = Slice(full.lists, OffsetOf(params), size);
}

PaginationResultCache<Protocol::DurationListsResponseBody>& DurationListsCache()
{
    // One cache for the whole process, constructed on the first call. The language makes that
    // construction thread-safe, and later calls return the same object.
    static PaginationResultCache<Protocol::DurationListsResponseBody> cache;
    return cache;
}

PaginationResultCache<Protocol::OperatorListsResponseBody>& OperatorListsCache()
{
    static PaginationResultCache<Protocol::OperatorListsResponseBody> cache;
    return cache;
}

// ---- iterations ----

bool IterationsHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::IterationsRequest&>(*request);
    auto response = StartResponse<Protocol::IterationsOrRanksResponse>(typed);
    std::string error;
    if (!CheckPathParamText(typed.clusterPath, error)) {
        return RefuseParameters(std::move(response));
    }
    // Returns no status, so a request with valid parameters succeeds even if a cluster is unknown;
    // the lists then show what could be read.
    QueryIterationsForCompare(typed, *response);
    return Succeed(std::move(response));
}

// The two sides fail independently: a missing current cluster is logged and the baseline is still
// queried. The compare list belongs to the requested cluster, and the baseline list is touched
// only for a comparison.
void QueryIterationsForCompare(const Protocol::IterationsRequest& request, Protocol::IterationsOrRanksResponse& response)
{
    const auto current = Cluster(request.clusterPath);
    if (!current || !current->QuerySteps(response.compare)) {
        Server::ServerLog::Warn("Fail to query compare iterations info.");
    }
    if (request.isCompare) {
        const auto baseline = Cluster(BaselineCluster());
        if (!baseline || !baseline->QuerySteps(response.baseline)) {
            Server::ServerLog::Warn("Fail to query baseline iterations info.");
        }
    }
}

// ---- operator names ----

bool OperatorNamesHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::OperatorNamesRequest&>(*request);
    auto response = StartResponse<Protocol::OperatorNamesResponse>(typed);
    // A true result means the request has been answered already, so nothing more may be sent for
    // it.
    if (AnsweredWithTotalOnly(response)) {
        return true;
    }
    if (!OperatorNamesParamsPass(typed.params)) {
        return RefuseParameters(std::move(response));
    }
    const auto database = Cluster(typed.params.clusterPath);
    // A copy for the query to work on, so the request keeps the values it came with.
    Protocol::OperatorNamesParams record = typed.params;
    if (!database || !database->QueryOperatorNames(record, response->operatorNames)) {
        return FailQuery(std::move(response), QUERY_OPERATOR_NAMES_FAILED, "Failed to get operator names response data.");
    }
    return Succeed(std::move(response));
}

// ---- duration list ----

bool DurationListHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::DurationListRequest&>(*request);
    auto response = StartResponse<Protocol::DurationResponse>(typed);
    std::string error;
    // The page check runs only if the first check passes; either failure refuses the request
    // before any query is made.
    if (!typed.params.CheckParams(error) ||
        !Protocol::CheckOptionalPageParams(typed.params.pageSize, typed.params.currentPage, error)) {
        return RefuseParameters(std::move(response));
    }
    QueryDurationListForCompare(typed.params, response->body);
    return Succeed(std::move(response));
}

void QueryDurationListForCompare(const Protocol::DurationListParams& params, Protocol::DurationListsResponseBody& body)
{
    // Read once and used for the cache key, the settled key and the build, so that all three mean
    // the same baseline. It stays empty outside a comparison, which keeps such results independent
    // of the chosen baseline.
    const std::string baselineId = params.isCompare ? BaselineCluster() : std::string();
    RunPagedQuery<Protocol::DurationListsResponseBody>(DurationListsCache(), params, baselineId,
                                                       SettledListsKey(params.clusterPath, baselineId),
                                                       BuildDurationLists, body);
}

void BuildDurationLists(const Protocol::DurationListParams& params, const std::string& baselineId,
                        Protocol::DurationListsResponseBody& body)
{
    const Protocol::DurationListParams compareRecord = Protocol::MakeDurationQueryParams(params);
    std::vector<RankDuration> compare;
    // A failure is logged and the build goes on, so baseline rows can still produce items.
    if (!QueryDurationsOf(params.clusterPath, compareRecord, compare)) {
        Server::ServerLog::Error("Failed to get compare during list response data.");
    }
    std::vector<RankDuration> baseline;
    if (params.isCompare) {
        // Starts from the compare record so that the remaining filters are equal on both sides;
        // only the iteration and the group hash have baseline values of their own.
        Protocol::DurationListParams baselineRecord = compareRecord;
        baselineRecord.iterationId = params.baselineIterationId;
        baselineRecord.groupIdHash = params.baselineGroupIdHash;
        if (!QueryDurationsOf(baselineId, baselineRecord, baseline)) {
            Server::ServerLog::Error("Failed to get baseline during response data.");
        }
    }
    FillDurationItems(body, compare, baseline, params.clusterPath);
    // Has to follow FillDurationItems, since it gives no advice while the item list is empty.
    BuildDurationAdvice(body, compare);
}

void FillDurationItems(Protocol::DurationListsResponseBody& body, const std::vector<RankDuration>& compare,
                       const std::vector<RankDuration>& baseline, const std::string& clusterPath)
{
    const RankFileIdMap files = BuildRankFileIdMap(clusterPath);
    const auto compareMap = ByRank(compare);
    const auto baselineMap = ByRank(baseline);
    // The union of both sides, so a rank that only one cluster has still gets an item. Compare
    // ranks 0 and 1 with baseline ranks 1 and 2 give three items. The set sorts ranks as text,
    // which puts "10" before "2".
    std::set<std::string> ranks;
    for (const auto& entry : compareMap) {
        ranks.insert(entry.first);
    }
    for (const auto& entry : baselineMap) {
        ranks.insert(entry.first);
    }
    for (const std::string& rank : ranks) {
        Protocol::DurationItem item;
        item.rankId = rank;
        item.dbPath = LookupRankFileId(files, rank);
        if (const auto found = compareMap.find(rank); found != compareMap.end()) {
            item.compare = found->second;
        }
        if (const auto found = baselineMap.find(rank); found != baselineMap.end()) {
            item.baseline = found->second;
        }
        // Where a side has no row for the rank, its part of the item keeps its initial values and
        // the difference is taken against those.
        item.diff = Difference(item.compare, item.baseline);
        body.items.push_back(std::move(item));
    }
}

// Sums up the bandwidths of the compare rows and adds one advice item for each link type in use.
// Bandwidths of 10, 20 and 0 give an average of 10, a maximum of 20, a minimum of 0 and a
// difference of 20. The time is the sum over the rows, not an average.
void BuildDurationAdvice(Protocol::DurationListsResponseBody& body, const std::vector<RankDuration>& compare)
{
    struct Accumulator {
        const char* type;
        // Pointers to members let one loop serve both link types; a further type would need only
        // another entry in the array.
        double RankDuration::*bandwidth;
        double RankDuration::*time;
        double sum = 0;
        double max = 0;
        // Starts at the largest double, so the first row always replaces it.
        double min = std::numeric_limits<double>::max();
        double total = 0;
    };
    std::array<Accumulator, 2> accumulators = {Accumulator{"SDMA", &RankDuration::sdmaBw, &RankDuration::sdmaTime},
                                               Accumulator{"RDMA", &RankDuration::rdmaBw, &RankDuration::rdmaTime}};
    for (const RankDuration& row : compare) {
        for (Accumulator& accumulator : accumulators) {
            const double value = row.*accumulator.bandwidth;
            accumulator.max = std::max(accumulator.max, value);
            accumulator.min = std::min(accumulator.min, value);
            accumulator.sum += value;
            accumulator.total += row.*accumulator.time;
        }
    }
    // Without compare rows the minimum still has its start value and there is nothing to average.
    if (body.items.empty() || compare.empty()) {
        return;
    }
    for (const Accumulator& accumulator : accumulators) {
        // A link type whose bandwidths add up to zero gets no advice item.
        if (accumulator.sum == 0) {
            continue;
        }
        Protocol::DurationAdviceItem advice;
        advice.type = accumulator.type;
        // Over the compare rows: baseline-only ranks add nothing to the sum.
        advice.avg = RoundFour(accumulator.sum / static_cast<double>(compare.size()));
        advice.diff = RoundFour(accumulator.max - accumulator.min);
        advice.max = RoundFour(accumulator.max);
        advice.min = RoundFour(accumulator.min);
        advice.time = RoundFour(accumulator.total);
        body.advice.push_back(std::move(advice));
    }
}

RankFileIdMap BuildRankFileIdMap(const std::string& clusterPath)
{
    RankFileIdMap map;
    auto& tracks = Timeline::TrackInfoManager::Instance();
    for (const auto& [label, fileId] : tracks.GetRankGroups(clusterPath)) {
        // A label of one piece is taken as the rank itself, and of two pieces the second is the
        // rank: "host 3" maps rank "3". Labels with more pieces add nothing here.
        const std::vector<std::string> pieces = StringUtil::SplitByRegex(label, " ");
        if (pieces.size() == 1) {
            map.emplace(pieces[0], fileId);
        } else if (pieces.size() == 2) {
            map.emplace(pieces[1], fileId);
        }
    }
    // A label is the file's alias, which names no rank when it is a path (or is empty, as for
    // every file of a text cluster): the files' rank records name their ranks.
    for (const auto& [fileId, records] : tracks.GetClusterRankInfos(clusterPath)) {
        for (const Timeline::RankInfo& record : records) {
            // emplace keeps an existing entry, so a rank already found through a label retains
            // that file and the records only fill the gaps.
            map.emplace(ClusterRankName(record), fileId);
        }
    }
    return map;
}

std::string ClusterRankName(const Timeline::RankInfo& record)
{
    // A rank of one of several clusters imported together is named "<cluster>_<rank>".
    const std::string prefix = record.clusterId + "_";
    // With the cluster id "c1", "c1_5" becomes "5", while "5" and a bare "c1_" stay as they are,
    // so the result is never emptied by the cut. The test for an empty id matters because the
    // prefix would then be "_" and would shorten a name such as "_5".
    if (!record.clusterId.empty() && record.rankName.size() > prefix.size() &&
        record.rankName.compare(0, prefix.size(), prefix) == 0) {
        return record.rankName.substr(prefix.size());
    }
    return record.rankName;
}

// An unknown rank gives an empty file id, not an error, so a duration item for it is still listed.
std::string LookupRankFileId(const RankFileIdMap& map, const std::string& rankId)
{
    const auto found = map.find(rankId);
    return found == map.end() ? std::string() : found->second;
}

}  // namespace Vorn::Module::Communication
