#include "modules/communication/CommunicationMatrixHandlers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <compare>
#include <exception>
#include <functional>
#include <numeric>
#include <set>
#include <utility>

#include "common/ParamCheck.h"
#include "common/SettledDatabaseKey.h"
#include "common/SortInParts.h"
#include "common/TouchedRoom.h"
#include "common/WorkerThreads.h"
#include "database/PartedRead.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/communication/CommunicationErrors.h"
#include "modules/communication/VirtualClusterDatabase.h"
#include "modules/global/BaselineContext.h"

namespace Vorn::Module::Communication {

namespace {

constexpr const char* TOTAL_OP_INFO = "Total Op Info";

std::string BaselineCluster()
{
    return Global::BaselineContext::Instance().GetBaselineText();
}

Timeline::ClusterConnection Cluster(const std::string& clusterKey)
{
    return Timeline::GetClusterDatabase(clusterKey);
}

GroupMap KeyByNameAndRanks(const std::vector<CommunicationGroupInfo>& groups)
{
    GroupMap map;
    for (const CommunicationGroupInfo& group : groups) {
        map.insert_or_assign(group.pgName + "_" + group.rankSet, group);
    }
    return map;
}

// False (nothing appended) without a database.
bool QueryGroupsOf(const std::string& clusterKey, std::vector<CommunicationGroupInfo>& groups)
{
    const auto database = Cluster(clusterKey);
    return database && database->QueryGroups(groups);
}

// A link's key text "src_dst", zero-padded into 24 bytes as three big-endian words: comparing
// the words compares the texts byte by byte (no key holds a zero byte, so a shorter key that is
// the start of a longer one comes first), without making a string per row.
struct LinkKey {
    std::array<uint64_t, 3> words{};

    LinkKey() = default;
    explicit LinkKey(const MatrixInfo& row)
    {
        // "-2147483648_-2147483648" is 23 characters, each number 11 at most.
        std::array<char, 24> text{};
        char* const separator = std::to_chars(text.data(), text.data() + 11, row.srcRank).ptr;
        *separator = '_';
        std::to_chars(separator + 1, separator + 12, row.dstRank);
        for (size_t word = 0; word < words.size(); ++word) {
            for (size_t byte = 0; byte < 8; ++byte) {
                words[word] = (words[word] << 8) | static_cast<unsigned char>(text[word * 8 + byte]);
            }
        }
    }

    auto operator<=>(const LinkKey&) const = default;
};

// One row of either side in the order the links are written: by key, then compare rows before
// baseline rows, each in list order, so the last of a side in a run of one key is the row kept.
struct LinkEntry {
    LinkKey key;
    bool baseline;
    uint32_t row;

    auto operator<=>(const LinkEntry&) const = default;
};

// Both sides' rows in the order the links are written; keyed and sorted by parts side by side.
std::vector<LinkEntry> OrderedLinkEntries(const std::vector<MatrixInfo>& compare, const std::vector<MatrixInfo>& baseline,
                                          size_t minLinksPerPart)
{
    std::vector<LinkEntry> entries;
    ReserveTouched(entries, compare.size() + baseline.size());
    entries.resize(compare.size() + baseline.size(), LinkEntry{LinkKey{}, false, 0});
    ForEachPart(
        entries.size(),
        [&](size_t, size_t first, size_t last) {
            for (size_t at = first; at < last; ++at) {
                const bool isBaseline = at >= compare.size();
                const size_t row = isBaseline ? at - compare.size() : at;
                entries[at] = {LinkKey(isBaseline ? baseline[row] : compare[row]), isBaseline,
                               static_cast<uint32_t>(row)};
            }
        },
        minLinksPerPart);
    // No two entries are equal (side and row tell them apart): one order however it is cut.
    SortInParts(entries, std::less<LinkEntry>(), false);
    return entries;
}

// The link of each run of one key: the last row of each side in it (entries of a key hold the
// compare rows first, each side in list order).
std::vector<Protocol::MatrixLinks::Link> LinksOfKeyRuns(const std::vector<LinkEntry>& entries)
{
    std::vector<Protocol::MatrixLinks::Link> links;
    for (size_t at = 0; at < entries.size(); ++at) {
        if (at == 0 || !(entries[at].key == entries[at - 1].key)) {
            links.emplace_back();
        }
        const LinkEntry& entry = entries[at];
        (entry.baseline ? links.back().baseline : links.back().compare) = entry.row;
    }
    return links;
}

// Where each of the parts written side by side ends: at least `minLinksPerPart` links each.
std::vector<size_t> PartEnds(size_t links, size_t minLinksPerPart)
{
    const size_t parts = WorkerPartCount(links, minLinksPerPart);
    std::vector<size_t> ends;
    for (size_t part = 0; part < parts; ++part) {
        ends.push_back(links * (part + 1) / parts);
    }
    return ends;
}

// A matrix whose rows span more row ids than this is read by parts at once (a 1,024-rank group
// has about a million links; the statement's rounding makes a read of them a second and more).
constexpr int64_t ROWS_PER_PART = 131072;

// A part for every ROWS_PER_PART row ids of the span begun: its rows are counted by the parts,
// so a span wider than its rows (those of other matrices between them) is cut more finely than
// it needs.
size_t PartsFor(const MatrixRowSpan& span)
{
    const int64_t width = span.last < span.first ? 0 : span.last - span.first + 1;
    const int64_t parts = (width + ROWS_PER_PART - 1) / ROWS_PER_PART;
    return std::min(WorkerThreadCount(), static_cast<size_t>(std::max<int64_t>(1, parts)));
}

// One fresh block per query: the analysis storage rewrites its iteration in place. A large
// matrix of a cluster that no parse writes meanwhile is read by parts.
bool QueryMatrixOf(const std::string& clusterKey, Protocol::MatrixBandwidthParams block, std::vector<MatrixInfo>& rows)
{
    const auto database = Cluster(clusterKey);
    if (!database) {
        return false;
    }
    MatrixRowSpan span;
    if (!SettledClusterKey(database->GetDbPath()).empty() && database->QueryMatrixSpan(block, span) &&
        PartsFor(span) > 1) {
        return QueryMatrixInParts(clusterKey, database, block, span, PartsFor(span), rows);
    }
    return database->QueryMatrix(block, rows);
}

// The rows of each of `ranges`, each counted on its own connection, side by side.
bool CountMatrixParts(const std::vector<std::shared_ptr<VirtualClusterDatabase>>& connections,
                      const Protocol::MatrixBandwidthParams& block, const std::vector<RowIdRange>& ranges,
                      std::vector<int64_t>& sizes)
{
    sizes.assign(ranges.size(), 0);
    return ReadPartsSideBySide(
        ranges.size(),
        [&](size_t part) {
            std::vector<int64_t> size;
            if (!connections[part]->QueryMatrixPartSizes(block, {ranges[part]}, size) || size.size() != 1) {
                return false;
            }
            sizes[part] = size.front();
            return true;
        },
        ranges.size());
}

}  // namespace

bool QueryMatrixInParts(const std::string& clusterKey, const std::shared_ptr<VirtualClusterDatabase>& database,
                        const Protocol::MatrixBandwidthParams& block, const MatrixRowSpan& span, size_t parts,
                        std::vector<MatrixInfo>& rows)
{
    Protocol::MatrixBandwidthParams copy = block;
    if (span.last < span.first) {
        return database->QueryMatrix(copy, rows);
    }
    std::vector<std::shared_ptr<VirtualClusterDatabase>> connections{database};
    while (connections.size() < parts) {
        auto connection = Cluster(clusterKey);
        // A re-import may have put another file under the key meanwhile.
        if (!connection || connection->GetDbPath() != database->GetDbPath()) {
            break;
        }
        connections.push_back(std::move(connection));
    }
    const std::vector<RowIdRange> ranges =
        SplitRowIds(RowIdRange{span.first, span.last}, RowIdPartBudget{connections.size(), 1});
    const size_t count = ranges.size();
    std::vector<int64_t> sizes;
    if (count == 1 || !CountMatrixParts(connections, block, ranges, sizes)) {
        return database->QueryMatrix(copy, rows);
    }
    // Every part reads into its own place of one list made here: lists grown by the readers'
    // threads would leave what they free in those threads' arenas.
    const size_t base = rows.size();
    const auto total = static_cast<size_t>(std::accumulate(sizes.begin(), sizes.end(), int64_t{0}));
    ReserveTouched(rows, total);
    rows.resize(base + total);
    std::vector<size_t> starts(count + 1, base);
    for (size_t part = 0; part < count; ++part) {
        starts[part + 1] = starts[part] + static_cast<size_t>(sizes[part]);
    }
    const bool whole = ReadPartsSideBySide(
        count,
        [&](size_t part) {
            size_t at = starts[part];
            const bool read = connections[part]->QueryMatrixPart(block, ranges[part].first, ranges[part].last,
                                                                 [&](MatrixInfo&& row) {
                                                                     if (at == starts[part + 1]) {
                                                                         return false;
                                                                     }
                                                                     rows[at++] = std::move(row);
                                                                     return true;
                                                                 });
            return read && at == starts[part + 1];
        },
        count);
    if (!whole) {
        rows.resize(base);
        return database->QueryMatrix(copy, rows);
    }
    return true;
}

// ---- groups ----

bool GroupHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::MatrixGroupRequest&>(*request);
    auto response = StartResponse<Protocol::MatrixGroupResponse>(typed);
    std::string error;
    if (!CheckParamTextAllowEmpty(typed.iterationId, error) ||
        !CheckParamTextAllowEmpty(typed.baselineIterationId, error) || !CheckPathParamText(typed.clusterPath, error)) {
        return RefuseParameters(std::move(response));
    }
    QueryGroupsForCompare(typed, *response);
    return Succeed(std::move(response));
}

void QueryGroupsForCompare(const Protocol::MatrixGroupRequest& request, Protocol::MatrixGroupResponse& response)
{
    std::vector<CommunicationGroupInfo> current;
    if (!QueryGroupsOf(request.clusterPath, current)) {
        Server::ServerLog::Warn("Fail to query compare group info.");
    }
    const std::string baselineKey = BaselineCluster();
    std::vector<CommunicationGroupInfo> baseline;
    if (request.isCompare && !QueryGroupsOf(baselineKey, baseline)) {
        Server::ServerLog::Warn("Fail to query baseline group info.");
    }
    response.data = MergeGroupsWithBaseline(request, current, baseline);
}

std::vector<Protocol::MatrixGroupItem> MergeGroupsWithBaseline(const Protocol::MatrixGroupRequest& request,
                                                               const std::vector<CommunicationGroupInfo>& current,
                                                               const std::vector<CommunicationGroupInfo>& baseline)
{
    if (HasProcessGroupNames(current) && HasProcessGroupNames(baseline)) {
        return JoinGroupMaps(KeyByNameAndRanks(current), KeyByNameAndRanks(baseline));
    }
    const auto currentStatistics = GetOpTypeStatistics(request.iterationId, request.clusterPath);
    const auto baselineStatistics = GetOpTypeStatistics(request.baselineIterationId, BaselineCluster());
    const GroupMap baselineMap = KeyGroupsByOperatorTypes(baselineStatistics, baseline);
    const GroupMap compareMap = KeyGroupsByOperatorTypes(currentStatistics, current);
    return JoinGroupMaps(compareMap, baselineMap);
}

bool HasProcessGroupNames(const std::vector<CommunicationGroupInfo>& groups)
{
    if (groups.empty()) {
        return true;
    }
    for (const CommunicationGroupInfo& group : groups) {
        if (group.rankSet != "p2p") {
            return !group.pgName.empty();
        }
    }
    return false;
}

std::vector<OpTypeStatistics> GetOpTypeStatistics(const std::string& iterationId, const std::string& clusterKey)
{
    const auto database = Cluster(clusterKey);
    if (!database) {
        return {};
    }
    try {
        return database->QueryOperatorTypesByStep(iterationId);
    } catch (const std::exception& failure) {
        Server::ServerLog::Error("Failed to query operator types of step ", iterationId, ": ", failure.what());
        return {};
    }
}

GroupMap KeyGroupsByOperatorTypes(const std::vector<OpTypeStatistics>& statistics,
                                  const std::vector<CommunicationGroupInfo>& groups)
{
    std::map<std::string, CommunicationGroupInfo> byHash;
    for (const CommunicationGroupInfo& group : groups) {
        if (!group.groupIdHash.empty()) {
            byHash.insert_or_assign(group.groupIdHash, group);
        }
    }
    std::map<std::string, std::vector<std::string>> typesByGroup;
    for (const OpTypeStatistics& entry : statistics) {
        typesByGroup[entry.group].push_back(entry.opType);
    }
    GroupMap result;
    for (const auto& [hash, group] : byHash) {
        std::string key = group.rankSet;
        const auto types = typesByGroup.find(hash);
        if (types != typesByGroup.end()) {
            std::vector<std::string> sorted = types->second;
            std::sort(sorted.begin(), sorted.end());
            key += "#";
            for (size_t index = 0; index < sorted.size(); ++index) {
                key += (index == 0 ? "" : "_") + sorted[index];
            }
        }
        result.insert_or_assign(key, group);
    }
    return result;
}

std::vector<Protocol::MatrixGroupItem> JoinGroupMaps(const GroupMap& compare, const GroupMap& baseline)
{
    std::set<std::string> keys;
    for (const auto& entry : compare) {
        keys.insert(entry.first);
    }
    for (const auto& entry : baseline) {
        keys.insert(entry.first);
    }
    std::vector<Protocol::MatrixGroupItem> items;
    for (const std::string& key : keys) {
        Protocol::MatrixGroupItem item;
        if (const auto found = compare.find(key); found != compare.end()) {
            item.compareGroupIdHash = found->second.groupIdHash;
            item.parallelStrategy = found->second.pgName;
            item.group = found->second.rankSet;
        }
        if (const auto found = baseline.find(key); found != baseline.end()) {
            item.baselineGroupIdHash = found->second.groupIdHash;
            item.parallelStrategy = found->second.pgName;
            item.group = found->second.rankSet;
        }
        items.push_back(std::move(item));
    }
    return items;
}

// ---- matrix ----

bool MatrixListHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    Server::ServerLog::Info("request to Communication Matrix List");
    auto& typed = dynamic_cast<Protocol::MatrixBandwidthRequest&>(*request);
    auto response = StartResponse<Protocol::MatrixListResponse>(typed);
    std::string error;
    if (!typed.params.CheckParams(error)) {
        return RefuseParameters(std::move(response));
    }
    QueryMatrixForCompare(typed.params, response->links);
    return Succeed(std::move(response));
}

void QueryMatrixForCompare(const Protocol::MatrixBandwidthParams& params, Protocol::MatrixLinks& links)
{
    Protocol::MatrixBandwidthParams compareBlock;
    compareBlock.stage = params.stage;
    compareBlock.operatorName = params.operatorName;
    compareBlock.iterationId = params.iterationId;
    compareBlock.pgName = params.pgName;
    compareBlock.groupIdHash = params.groupIdHash;
    std::vector<MatrixInfo> compare;
    if (!QueryMatrixOf(params.clusterPath, compareBlock, compare)) {
        Server::ServerLog::Error("Failed to get compare matrix response data.");
    }
    std::vector<MatrixInfo> baseline;
    if (params.isCompare) {
        Protocol::MatrixBandwidthParams baselineBlock;
        baselineBlock.stage = params.stage;
        baselineBlock.operatorName = params.operatorName;
        baselineBlock.pgName = params.pgName;
        baselineBlock.iterationId = params.baselineIterationId;
        baselineBlock.groupIdHash = params.baselineGroupIdHash;
        if (!QueryMatrixOf(BaselineCluster(), baselineBlock, baseline)) {
            Server::ServerLog::Error("Failed to get baseline matrix response data.");
        }
    }
    links = MergeMatrixWithBaseline(std::move(compare), std::move(baseline));
}

Protocol::MatrixLinks MergeMatrixWithBaseline(std::vector<MatrixInfo> compare, std::vector<MatrixInfo> baseline,
                                              size_t minLinksPerPart)
{
    Protocol::MatrixLinks merged;
    merged.links = LinksOfKeyRuns(OrderedLinkEntries(compare, baseline, minLinksPerPart));
    merged.partEnds = PartEnds(merged.links.size(), minLinksPerPart);
    merged.compare = std::move(compare);
    merged.baseline = std::move(baseline);
    return merged;
}

// ---- operator names ----

bool MatrixSortOpNamesHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::MatrixSortOpNamesRequest&>(*request);
    auto response = std::make_unique<Protocol::MatrixSortOpNamesResponse>();
    SetBaseResponse(typed, *response);
    if (!BaselineCluster().empty()) {
        response->operatorNames = {TOTAL_OP_INFO};
        return Succeed(std::move(response));
    }
    const Protocol::OperatorNamesParams& params = typed.params;
    std::string error;
    if (!CheckParamTextAllowEmpty(params.iterationId, error) || !CheckParamTextNoLimit(params.stage, error) ||
        !CheckParamTextAllowEmpty(params.pgName, error) || !CheckPathParamText(params.clusterPath, error) ||
        !CheckParamText(params.groupIdHash, error)) {
        return RefuseParameters(std::move(response));
    }
    const auto database = Cluster(params.clusterPath);
    if (!database) {
        SetRequestError(CLUSTER_ANALYSIS_FAILED);
        SendResponse(std::move(response), false);
        return false;
    }
    Protocol::OperatorNamesParams block = params;
    if (!database->QuerySortOpNames(block, response->operatorNames)) {
        return FailQuery(std::move(response), QUERY_SORT_OP_NAMES_FAILED,
                         "Failed to get matrix sort op names response data.");
    }
    return Succeed(std::move(response));
}

}  // namespace Vorn::Module::Communication
