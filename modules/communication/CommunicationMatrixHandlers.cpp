#include "modules/communication/CommunicationMatrixHandlers.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <exception>
#include <numeric>
#include <set>
#include <string_view>
#include <utility>

#include "common/KeptRows.h"
#include "common/ParamCheck.h"
#include "common/ParseStatusManager.h"
#include "common/SettledDatabaseKey.h"
#include "common/TouchedRoom.h"
#include "common/WorkerThreads.h"
#include "database/PartedRead.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "protocol/KeptBodyPieces.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/communication/CommunicationErrors.h"
#include "modules/communication/VirtualClusterDatabase.h"
#include "modules/global/BaselineContext.h"

namespace Vorn::Module::Communication {

namespace {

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

// Where each rank stands in the order of the links' key texts "src_dst" (byte order): a source's
// text is followed by '_', which sorts after every digit and '-', so "10_2" comes before "1_2";
// a destination's text ends the key, so "1_2" comes before "1_20". Ordering the links by
// (source place, destination place) is ordering them by their key texts, without making a text
// per link.
class RankOrder {
public:
    // `textEnd` follows each rank's text in the key: "_" for sources, nothing for destinations.
    RankOrder(const std::vector<int32_t>& ranks, std::string_view textEnd)
    {
        if (ranks.empty()) {
            return;
        }
        const auto [lowest, highest] = std::minmax_element(ranks.begin(), ranks.end());
        first = *lowest;
        // Ranks are mostly 0 to the group's size: a table over their range, else a search.
        const auto range = static_cast<uint64_t>(static_cast<int64_t>(*highest) - first) + 1;
        std::vector<int32_t> distinct;
        if (range <= 4 * static_cast<uint64_t>(ranks.size()) + 1024) {
            places.assign(range, NONE);
            for (const int32_t rank : ranks) {
                places[Slot(rank)] = 0;
            }
            for (size_t at = 0; at < places.size(); ++at) {
                if (places[at] == 0) {
                    distinct.push_back(static_cast<int32_t>(first + static_cast<int64_t>(at)));
                }
            }
        } else {
            searched = ranks;
            std::sort(searched.begin(), searched.end());
            searched.erase(std::unique(searched.begin(), searched.end()), searched.end());
            distinct = searched;
            places.assign(searched.size(), NONE);
        }
        std::vector<std::pair<std::string, int32_t>> texts;
        texts.reserve(distinct.size());
        for (const int32_t rank : distinct) {
            texts.emplace_back(std::to_string(rank).append(textEnd), rank);
        }
        std::sort(texts.begin(), texts.end());
        for (size_t place = 0; place < texts.size(); ++place) {
            places[Slot(texts[place].second)] = static_cast<uint32_t>(place);
        }
        count = texts.size();
    }

    uint32_t Of(int32_t rank) const { return places[Slot(rank)]; }
    size_t Count() const { return count; }

private:
    static constexpr uint32_t NONE = UINT32_MAX;

    size_t Slot(int32_t rank) const
    {
        if (searched.empty()) {
            return static_cast<size_t>(static_cast<int64_t>(rank) - first);
        }
        return static_cast<size_t>(std::lower_bound(searched.begin(), searched.end(), rank) - searched.begin());
    }

    int64_t first = 0;
    // Each rank's place, by rank - first, or, when `searched` holds the ranks in number order, by
    // the rank's index there.
    std::vector<uint32_t> places;
    std::vector<int32_t> searched;
    size_t count = 0;
};

// One row of either side (compare rows first, then baseline rows, each in list order) with the
// places of its ranks.
struct PlacedRow {
    uint32_t row;
    uint32_t source;
    uint32_t destination;
};

// `rows` stably ordered by `place` (each below `places`) into `sorted`, of the same size.
void CountingSort(const std::vector<PlacedRow>& rows, uint32_t PlacedRow::*place, size_t places,
                  std::vector<PlacedRow>& sorted)
{
    std::vector<size_t> starts(places + 1, 0);
    for (const PlacedRow& row : rows) {
        ++starts[row.*place + 1];
    }
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    for (const PlacedRow& row : rows) {
        sorted[starts[row.*place]++] = row;
    }
}

// The links in the order they are written: both sides' rows (compare rows first, each side in
// list order) stably ordered by destination place, then by source place; of each run of one
// key, the last row of each side is the one shown.
std::vector<Protocol::MatrixLinks::Link> OrderedLinks(const std::vector<MatrixInfo>& compare,
                                                      const std::vector<MatrixInfo>& baseline, size_t minLinksPerPart)
{
    const size_t rows = compare.size() + baseline.size();
    const auto row = [&](size_t at) -> const MatrixInfo& {
        return at < compare.size() ? compare[at] : baseline[at - compare.size()];
    };
    std::vector<int32_t> sourceRanks(rows);
    std::vector<int32_t> destinationRanks(rows);
    ForEachPart(
        rows,
        [&](size_t, size_t first, size_t last) {
            for (size_t at = first; at < last; ++at) {
                sourceRanks[at] = row(at).srcRank;
                destinationRanks[at] = row(at).dstRank;
            }
        },
        minLinksPerPart);
    const RankOrder sources(sourceRanks, "_");
    const RankOrder destinations(destinationRanks, "");
    std::vector<PlacedRow> placed;
    ReserveTouched(placed, rows);
    placed.resize(rows);
    ForEachPart(
        rows,
        [&](size_t, size_t first, size_t last) {
            for (size_t at = first; at < last; ++at) {
                placed[at] = {static_cast<uint32_t>(at), sources.Of(sourceRanks[at]),
                              destinations.Of(destinationRanks[at])};
            }
        },
        minLinksPerPart);
    std::vector<PlacedRow> byDestination;
    ReserveTouched(byDestination, rows);
    byDestination.resize(rows);
    CountingSort(placed, &PlacedRow::destination, destinations.Count(), byDestination);
    CountingSort(byDestination, &PlacedRow::source, sources.Count(), placed);
    std::vector<Protocol::MatrixLinks::Link> links;
    links.reserve(rows);
    for (size_t at = 0; at < placed.size(); ++at) {
        const PlacedRow& one = placed[at];
        if (at == 0 || one.source != placed[at - 1].source || one.destination != placed[at - 1].destination) {
            links.emplace_back();
        }
        if (one.row < compare.size()) {
            links.back().compare = one.row;
        } else {
            links.back().baseline = static_cast<uint32_t>(one.row - compare.size());
        }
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

// Connections for `parts` parts of a read: read-only ones of their own where the storage opens
// them, else `database` and further ones of the cluster's pool (fewer when it lends fewer).
std::vector<std::shared_ptr<VirtualClusterDatabase>> PartConnections(
    const std::string& clusterKey, const std::shared_ptr<VirtualClusterDatabase>& database, size_t parts)
{
    std::vector<std::shared_ptr<VirtualClusterDatabase>> readers;
    while (readers.size() < parts) {
        auto reader = database->OpenPartReader();
        if (!reader) {
            break;
        }
        readers.push_back(std::move(reader));
    }
    if (readers.size() == parts) {
        return readers;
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
    return connections;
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
    const std::vector<std::shared_ptr<VirtualClusterDatabase>> connections =
        PartConnections(clusterKey, database, parts);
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
                                                                 sizes[part], [&](MatrixInfo&& row) {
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
    // A million rows are let go once the answer is on its way, not before.
    Protocol::MatrixLinks read;
    response->keptBody = MatrixBody(typed.params, read);
    return Succeed(std::move(response));
}

namespace {

// Bodies of the matrix answer kept for repeats: a 1,024-rank group's is some 380 MB that takes
// longer to query and write than to send.
KeptResults<Protocol::WireText>& KeptMatrixBodies()
{
    static KeptResults<Protocol::WireText> kept(4, [](const Protocol::WireText& body) { return body.Capacity(); });
    return kept;
}

// The settled key of the cluster database `clusterKey` names; empty without one.
std::string SettledClusterOf(const std::string& clusterKey)
{
    const auto database = Cluster(clusterKey);
    return database ? SettledClusterKey(database->GetDbPath()) : std::string();
}

// The key of the matrix `params` asks for while every cluster it reads is settled; empty when
// it may not be kept.
std::string MatrixBodyKey(const Protocol::MatrixBandwidthParams& params)
{
    std::string key = SettledClusterOf(params.clusterPath);
    if (key.empty()) {
        return key;
    }
    for (const std::string* field :
         {&params.stage, &params.operatorName, &params.iterationId, &params.pgName, &params.groupIdHash}) {
        AppendKeyField(key, *field);
    }
    AppendKeyField(key, params.isCompare ? "compare" : "alone");
    if (params.isCompare) {
        const std::string baseline = SettledClusterOf(BaselineCluster());
        if (baseline.empty()) {
            return baseline;
        }
        key += baseline;
        AppendKeyField(key, params.baselineIterationId);
        AppendKeyField(key, params.baselineGroupIdHash);
    }
    return key;
}

// The body of the matrix `params` asks for, written side by side and put in the wire's UTF-8,
// from the links left in `read`; `complete` says whether every query it made answered.
Protocol::WireText WriteMatrixBody(const Protocol::MatrixBandwidthParams& params, Protocol::MatrixLinks& read,
                                   bool& complete)
{
    Protocol::MatrixListResponse view;
    complete = QueryMatrixForCompare(params, view.links);
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::string> pieces;
    view.WriteBodyPieces(pieces);
    Protocol::WireText body(std::move(pieces));
    Protocol::NoteLargeAnswer(view, body.Size(), began);
    Server::ServerLog::Info("Matrix body written: ", view.links.links.size(), " links.");
    std::swap(read, view.links);
    return body;
}

}  // namespace

std::shared_ptr<const Protocol::WireText> MatrixBody(const Protocol::MatrixBandwidthParams& params,
                                                     Protocol::MatrixLinks& read)
{
    const uint64_t generation = ParseStatusManager::Instance().GetImportGeneration();
    const std::string key = MatrixBodyKey(params);
    bool complete = false;
    if (key.empty()) {
        return std::make_shared<const Protocol::WireText>(WriteMatrixBody(params, read, complete));
    }
    // Written within the build: identical requests at once wait for one body instead of each
    // writing their own. A body that misses a side's rows is answered but not kept: a repeat
    // asks again.
    return KeptMatrixBodies().GetOrBuildDeciding(generation, key, [&](bool& keep) -> std::optional<Protocol::WireText> {
        Protocol::WireText written = WriteMatrixBody(params, read, complete);
        keep = complete;
        return written;
    });
}

bool QueryMatrixForCompare(const Protocol::MatrixBandwidthParams& params, Protocol::MatrixLinks& links)
{
    bool complete = true;
    Protocol::MatrixBandwidthParams compareBlock;
    compareBlock.stage = params.stage;
    compareBlock.operatorName = params.operatorName;
    compareBlock.iterationId = params.iterationId;
    compareBlock.pgName = params.pgName;
    compareBlock.groupIdHash = params.groupIdHash;
    std::vector<MatrixInfo> compare;
    if (!QueryMatrixOf(params.clusterPath, compareBlock, compare)) {
        Server::ServerLog::Error("Failed to get compare matrix response data.");
        complete = false;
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
            complete = false;
        }
    }
    links = MergeMatrixWithBaseline(std::move(compare), std::move(baseline));
    return complete;
}

Protocol::MatrixLinks MergeMatrixWithBaseline(std::vector<MatrixInfo> compare, std::vector<MatrixInfo> baseline,
                                              size_t minLinksPerPart)
{
    Protocol::MatrixLinks merged;
    merged.links = OrderedLinks(compare, baseline, minLinksPerPart);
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
    if (AnsweredWithTotalOnly(response)) {
        return true;
    }
    const Protocol::OperatorNamesParams& params = typed.params;
    if (!OperatorNamesParamsPass(params)) {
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
