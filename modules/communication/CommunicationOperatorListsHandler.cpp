/*
 * Answers a request for operator timelines with one pair of lists per rank, compare and baseline.
 * The handler checks the parameters and hands over to the paged query, which is given
 * BuildOperatorLists as its builder. That function queries one or both clusters, and
 * FillOperatorLists groups the rows by rank, sorts them and shifts them along the time axis. A
 * failed query is logged and the build goes on, so the request still succeeds.
 */
#include "modules/communication/CommunicationOperatorListsHandler.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "framework/ServerLog.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/communication/CommunicationDurationHandlers.h"
#include "modules/communication/PaginationResultCache.h"
#include "modules/communication/VirtualClusterDatabase.h"
#include "protocol/TableViewParams.h"

namespace Vorn::Module::Communication {

namespace {

using Lists = std::map<std::string, std::vector<Protocol::OperatorTimeItem>>;

// False when the cluster has no database or its query fails. The parameters are taken by value, so
// the caller's record stays as it was.
bool QueryTimelineOf(const std::string& clusterKey, Protocol::DurationListParams record,
                     std::vector<OperatorTimelineItem>& rows)
{
    const auto database = Cluster(clusterKey);
    return database && database->QueryOperatorTimeline(record, rows);
}

// Orders by number, so "9" comes before "10", which text order would reverse.
struct ByRankValue {
    bool operator()(const std::string& left, const std::string& right) const
    {
        return RankValue(left) < RankValue(right);
    }
};

// Runs once per side with the same `ranks` and `body`, so the ranks become the union of both sides
// and the time bounds span both. A row starting at 100 and lasting 50 pushes maxTime to at least
// 150.
void Collect(const std::vector<OperatorTimelineItem>& rows, Lists& lists, std::set<std::string, ByRankValue>& ranks,
             Protocol::OperatorListsResponseBody& body)
{
    for (const OperatorTimelineItem& row : rows) {
        Protocol::OperatorTimeItem item;
        item.opName = row.opName;
        item.operatorName = row.opName;
        item.startTime = row.startTime;
        item.duration = row.elapseTime;
        lists[row.rankId].push_back(std::move(item));
        body.minTime = std::min(body.minTime, row.startTime);
        body.maxTime = std::max(body.maxTime, row.startTime + row.elapseTime);
        ranks.insert(row.rankId);
    }
}

std::vector<Protocol::OperatorTimeItem> SortedCopy(const Lists& lists, const std::string& rank)
{
    // A rank known to one side only gets an empty list on the other, which keeps every item
    // paired.
    const auto found = lists.find(rank);
    std::vector<Protocol::OperatorTimeItem> items =
        found == lists.end() ? std::vector<Protocol::OperatorTimeItem>() : found->second;
    Protocol::SortByStart(items);
    return items;
}

// Looks at every item because lists are sorted by start, not end: an operator at 0 lasting 100
// outlasts a later one at 10 lasting 20.
uint64_t LatestEnd(const std::vector<Protocol::OperatorTimeItem>& items)
{
    uint64_t end = 0;
    for (const Protocol::OperatorTimeItem& item : items) {
        end = std::max(end, item.startTime + item.duration);
    }
    return end;
}

// Moves each block of overlapping lists right until it ends at the whole result's latest end.
void AlignEnds(Protocol::OperatorListsResponseBody& body)
{
    // Read before anything moves; the shifts are gathered first and applied together at the end.
    const auto ranges = body.CoveredRanges();
    std::map<uint64_t, uint64_t> shifts;
    for (size_t index = 0; index < body.lists.size(); ++index) {
        const auto& item = body.lists[index];
        // Numbers the lists across both sides: the compare list of item 3 is 6 and its baseline
        // list is 7. ShiftByOffsets receives the shifts under these numbers.
        for (const auto& [number, list] : {std::pair<uint64_t, const std::vector<Protocol::OperatorTimeItem>*>{
                                               2 * index, &item.compare},
                                           std::pair<uint64_t, const std::vector<Protocol::OperatorTimeItem>*>{
                                               2 * index + 1, &item.baseline}}) {
            if (list->empty()) {
                continue;
            }
            uint64_t end = LatestEnd(*list);
            // The front item is the earliest only because SortedCopy has sorted the list.
            const uint64_t first = list->front().startTime;
            // Walking backwards finds the last range starting at or before this list, which relies
            // on ranges in ascending order. Using the range's end gives overlapping lists one
            // shift: with maxTime 500 and a range from 100 to 300, lists ending at 250 and 300
            // both move by 200 and keep their relative position.
            for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
                if (range->first <= first) {
                    end = std::max(end, range->second);
                    break;
                }
            }
            // The times are unsigned, so the comparison prevents a wrap-around when `end` is not
            // below maxTime.
            shifts[number] = body.maxTime > end ? body.maxTime - end : 0;
        }
    }
    body.ShiftByOffsets(shifts);
}

}  // namespace

int32_t RankValue(const std::string& rankId)
{
    size_t index = 0;
    // The cast matters: isspace and isdigit are undefined for negative char values.
    while (index < rankId.size() && std::isspace(static_cast<unsigned char>(rankId[index]))) {
        ++index;
    }
    bool negative = false;
    if (index < rankId.size() && (rankId[index] == '+' || rankId[index] == '-')) {
        negative = rankId[index] == '-';
        ++index;
    }
    long long value = 0;
    bool digits = false;
    while (index < rankId.size() && std::isdigit(static_cast<unsigned char>(rankId[index]))) {
        digits = true;
        value = value * 10 + (rankId[index] - '0');
        // Stopping here keeps the next multiplication far from overflow. The limit is one above
        // INT32_MAX so that "-2147483648" still gets through; the same digits without the minus
        // are turned into 0 by the range check below.
        if (value > static_cast<long long>(INT32_MAX) + 1) {
            return 0;
        }
        ++index;
    }
    value = negative ? -value : value;
    if (!digits || value > INT32_MAX || value < INT32_MIN) {
        return 0;
    }
    return static_cast<int32_t>(value);
}

bool CommunicationOperatorListsHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    // A request of another type makes this reference cast throw std::bad_cast.
    auto& typed = dynamic_cast<Protocol::DurationListRequest&>(*request);
    auto response = StartResponse<Protocol::OperatorListsResponse>(typed);
    std::string error;
    if (!typed.params.CheckParams(error) ||
        !Protocol::CheckOptionalPageParams(typed.params.pageSize, typed.params.currentPage, error)) {
        return RefuseParameters(std::move(response));
    }
    QueryOperatorListsForCompare(typed.params, response->body);
    return Succeed(std::move(response));
}

void QueryOperatorListsForCompare(const Protocol::DurationListParams& params, Protocol::OperatorListsResponseBody& body)
{
    // Looked up once, so the settled key and the builder work with the same baseline. It stays
    // empty when no comparison is asked for.
    const std::string baselineId =
        params.isCompare ? BaselineCluster() : std::string();
    RunPagedQuery<Protocol::OperatorListsResponseBody>(OperatorListsCache(), params, baselineId,
                                                       SettledListsKey(params.clusterPath, baselineId),
                                                       BuildOperatorLists, body);
}

void BuildOperatorLists(const Protocol::DurationListParams& params, const std::string& baselineId,
                        Protocol::OperatorListsResponseBody& body)
{
    const Protocol::DurationListParams compareRecord = Protocol::MakeDurationQueryParams(params);
    std::vector<OperatorTimelineItem> compare;
    if (!QueryTimelineOf(params.clusterPath, compareRecord, compare)) {
        Server::ServerLog::Error("Failed to get compare operator list response data.");
    }
    std::vector<OperatorTimelineItem> baseline;
    if (params.isCompare) {
        // The baseline is asked for the same selection, with only its own iteration and group hash
        // put in.
        Protocol::DurationListParams baselineRecord = compareRecord;
        baselineRecord.iterationId = params.baselineIterationId;
        baselineRecord.groupIdHash = params.baselineGroupIdHash;
        if (!QueryTimelineOf(baselineId, baselineRecord, baseline)) {
            Server::ServerLog::Error("Failed to get baseline operator response data.");
        }
    }
    FillOperatorLists(body, compare, baseline, params.targetOperatorName);
    const RankFileIdMap files = BuildRankFileIdMap(params.clusterPath);
    // Has to follow FillOperatorLists, which fills rankIds; dbPaths then matches it index by
    // index, with files looked up in the compare cluster.
    for (const std::string& rank : body.rankIds) {
        body.dbPaths.push_back(LookupRankFileId(files, rank));
    }
}

void FillOperatorLists(Protocol::OperatorListsResponseBody& body, const std::vector<OperatorTimelineItem>& compare,
                       const std::vector<OperatorTimelineItem>& baseline, const std::string& targetOperatorName)
{
    Lists compareLists;
    Lists baselineLists;
    std::set<std::string, ByRankValue> ranks;
    Collect(compare, compareLists, ranks, body);
    Collect(baseline, baselineLists, ranks, body);
    // rankIds and lists grow together, so one index means the same rank in both.
    for (const std::string& rank : ranks) {
        body.rankIds.push_back(rank);
        Protocol::OperatorListsItem item;
        item.compare = SortedCopy(compareLists, rank);
        item.baseline = SortedCopy(baselineLists, rank);
        body.lists.push_back(std::move(item));
    }
    // Needs the finished, sorted lists. Lining up on the target operator comes last, as a later
    // shift to the common end would pull the lists apart again.
    AlignEnds(body);
    if (!targetOperatorName.empty()) {
        body.AlignToOperator(targetOperatorName);
    }
}

}  // namespace Vorn::Module::Communication
