/*
 * Answers an advice request for one cluster: four analyzers look for communication problems, and
 * each contributes a table of findings. HandleRequest checks the path and builds the advice unless
 * it is already kept for the cluster's settled key. RunAnalyzers then takes each analyzer through
 * QueryData, Analyze and GetResultTable, in that order, because each step works on members the
 * previous one filled. The packet and retransmission analyzers judge rows of the cluster database,
 * while the other two go through the ranks and read each rank's own database on worker threads.
 * The bandwidth and retransmission analyzers also share one SharedAdvisorRows, guarded by its
 * mutex.
 */
#include "modules/communication/CommunicationAdvisor.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include "common/KeptRows.h"
#include "common/ParamCheck.h"
#include "common/ParseStatusManager.h"
#include "common/SettledDatabaseKey.h"
#include "common/WorkerThreads.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/operator/SummaryDatabases.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/communication/CommunicationErrors.h"
#include "modules/communication/VirtualClusterDatabase.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"

namespace Vorn::Module::Communication {

namespace {

constexpr double RETRANSMISSION_THRESHOLD = 4000.0;  // ms
constexpr uint64_t ALIGNMENT = 512;                  // bytes
constexpr double CONTENTION_BANDWIDTH = 14.4;        // GB/s

bool QueryRanksOf(const std::string& clusterPath, std::vector<std::string>& ranks)
{
    // An unknown cluster and a failed query both give false, so the caller cannot tell them apart.
    const auto database = Cluster(clusterPath);
    return database && database->QueryRanks(ranks);
}

// "<n> rank(s)" for the log.
std::string Ranks(size_t count)
{
    return std::to_string(count) + (count == 1 ? " rank" : " ranks");
}

// An empty reason means there was something to judge, and nothing is logged.
void LogNothingToJudge(const char* analysis, const std::string& cluster, const std::string& why)
{
    if (!why.empty()) {
        Server::ServerLog::Warn("[Communication] ", analysis, " of cluster ", cluster, " judged nothing: ", why);
    }
}

uint64_t AdviceBytes(const std::vector<Protocol::CommunicationAdvisorItem>& items)
{
    // Capacity is counted instead of size, because a vector holds on to the memory of its spare
    // slots too.
    uint64_t bytes = items.capacity() * sizeof(Protocol::CommunicationAdvisorItem);
    for (const auto& item : items) {
        for (const auto& [title, cells] : item.statistics) {
            // A map node holds its title and the vector of cells.
            bytes += 64 + TextHeapBytes(title) + cells.capacity() * sizeof(std::string);
            for (const std::string& cell : cells) {
                bytes += TextHeapBytes(cell);
            }
        }
    }
    return bytes;
}

// The advice of the last few clusters: the analyzers read every rank's databases, which for a
// thousand ranks takes seconds, and nothing they read changes until the next import.
KeptRows<Protocol::CommunicationAdvisorItem>& KeptAdvice()
{
    // The local static is built once, at the first call, even when several threads arrive
    // together, and it then serves all later requests.
    static KeptRows<Protocol::CommunicationAdvisorItem> kept(4, &AdviceBytes);
    return kept;
}

// The key of what the analyzers read while the cluster is settled; empty while anything is
// pending or the cluster is unknown.
std::string SettledKey(const std::string& clusterPath)
{
    const auto database = Cluster(clusterPath);
    if (!database) {
        return {};
    }
    std::string key = SettledDatabaseKey(database->GetDbPath());
    if (!key.empty()) {
        // The path joins the key because the analyzers also use it to look up rank databases by
        // file name, so the advice depends on more than the cluster database. It must not be added
        // to an empty key, which would then look settled.
        AppendKeyField(key, clusterPath);
    }
    return key;
}

// The SDMA operators of a cluster's ranks, read once for all of them when the storage can (with
// the rows `shared` holds for the other analyzers, when given); otherwise each rank's are read
// when asked for. A rank listed twice gets its rows twice.
class SdmaOperatorsOfRanks {
public:
    // Keeps a reference to the cluster database, which must outlive this object because AppendTo
    // may still query it.
    SdmaOperatorsOfRanks(VirtualClusterDatabase& cluster, const std::vector<std::string>& ranks,
                         SharedAdvisorRows* shared)
        : cluster(cluster)
    {
        // The order matters: the shared rows are tried first, and the cluster is asked for a
        // grouped read only when they are not to be had. If both give false, `grouped` stays false
        // and AppendTo queries rank by rank.
        grouped = (shared != nullptr && shared->TakeSdmaOperators(cluster, rowsByRank)) ||
                  cluster.QueryBandwidthContentionOfRanks(rowsByRank);
        // Counts the listings of each rank, so that AppendTo and Skip can tell the last one. Each
        // listing must be answered by exactly one call of either, or the count reaches zero at the
        // wrong moment.
        for (const std::string& rank : ranks) {
            ++askedFor[rank];
        }
    }

    void AppendTo(std::vector<BandwidthContentionInfo>& sdma, const std::string& rank)
    {
        if (!grouped) {
            cluster.QueryBandwidthContention(sdma, rank);
            return;
        }
        const auto found = rowsByRank.find(rank);
        // The grouped read covered the whole cluster, so a rank missing from it has no rows and
        // needs no query of its own.
        if (found == rowsByRank.end()) {
            return;
        }
        // Only the last listing may move the rows out. For a rank listed twice the count goes from
        // 2 to 1 and the rows are copied, then from 1 to 0 and they are moved and the entry is
        // dropped.
        if (--askedFor[rank] == 0) {
            sdma.insert(sdma.end(), std::make_move_iterator(found->second.begin()),
                        std::make_move_iterator(found->second.end()));
            rowsByRank.erase(found);
        } else {
            sdma.insert(sdma.end(), found->second.begin(), found->second.end());
        }
    }

    // Gives up one listing without reading it. The count must still go down, otherwise a later
    // listing of the same rank would copy rows it could move, and rows nobody wants would stay in
    // memory.
    void Skip(const std::string& rank)
    {
        if (grouped && --askedFor[rank] == 0) {
            rowsByRank.erase(rank);
        }
    }

private:
    VirtualClusterDatabase& cluster;
    bool grouped = false;
    std::map<std::string, std::vector<BandwidthContentionInfo>> rowsByRank;
    std::map<std::string, size_t> askedFor;
};

}  // namespace

std::string Fixed(double value)
{
    // The largest double has 309 digits before the point.
    char text[320];
    if (std::isfinite(value)) {
        // A sign, 309 digits, the point and six decimals make 317 characters, so the buffer also
        // has room for the terminating zero of snprintf. to_chars writes no such zero, which is
        // why the string is built from the end pointer.
        const auto written = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 6);
        if (written.ec == std::errc()) {
            return std::string(text, written.ptr);
        }
    }
    // Infinities and NaN come here and get the text "%f" has for them.
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

bool SharedAdvisorRows::ReadOnce(VirtualClusterDatabase& cluster)
{
    if (!tried) {
        // Set before the query, so a failed read is not repeated: the second analyzer gets the
        // same false and turns to its own query.
        tried = true;
        read = cluster.QueryAdvisorRows(rows);
    }
    return read;
}

bool SharedAdvisorRows::TakeSdmaOperators(VirtualClusterDatabase& cluster,
                                          std::map<std::string, std::vector<BandwidthContentionInfo>>& rowsByRank)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (!ReadOnce(cluster)) {
        return false;
    }
    // Moves the rows out while `read` stays true, so this part is meant for one taker per object.
    // The retransmission rows are a separate member and remain for the other analyzer.
    rowsByRank = std::move(rows.sdmaOperatorsByRank);
    return true;
}

bool SharedAdvisorRows::TakeRetransmission(VirtualClusterDatabase& cluster, std::vector<RetransmissionInfo>& taken)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (!ReadOnce(cluster)) {
        return false;
    }
    taken = std::move(rows.retransmission);
    return true;
}

std::vector<bool> ReadRanksInParallel(const std::vector<std::string>& ranks,
                                      const std::function<bool(const std::string&)>& read)
{
    // Groups the list positions by rank, so that one work item covers all listings of a rank and
    // no two threads read the same rank. For the ranks "0", "1", "0" this gives "0" with positions
    // 0 and 2, and "1" with position 1: two work items.
    std::map<std::string, std::vector<size_t>> listings;
    for (size_t position = 0; position < ranks.size(); ++position) {
        listings[ranks[position]].push_back(position);
    }
    // The pointers lead into the map's nodes and stay valid because the map is not changed after
    // this point.
    std::vector<const std::vector<size_t>*> work;
    work.reserve(listings.size());
    for (const auto& [rank, positions] : listings) {
        work.push_back(&positions);
    }
    std::vector<char> found(ranks.size(), 0);  // one byte each: threads write their own
    ForEachIndex(work.size(), WorkerThreadCount(), [&](size_t item) {
        for (const size_t position : *work[item]) {
            found[position] = read(ranks[position]) ? 1 : 0;
        }
    });
    // The answers are packed only now that the threads are done: std::vector<bool> keeps several
    // values in one byte, so writing neighbouring positions from different threads would be a data
    // race.
    return std::vector<bool>(found.begin(), found.end());
}

bool CommunicationAdvisorHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    // A request of another type makes this reference cast throw std::bad_cast.
    auto& typed = dynamic_cast<Protocol::CommunicationAdvisorRequest&>(*request);
    auto response = StartResponse<Protocol::CommunicationAdvisorResponse>(typed);
    std::string error;
    // The path text is checked before it is used to look up a database.
    if (!CheckPathParamText(typed.clusterPath, error)) {
        return RefuseParameters(std::move(response));
    }
    const std::string key = SettledKey(typed.clusterPath);
    // The import generation goes along with the key because an import can change what the
    // analyzers read. While the key is empty the third argument is false.
    const auto items = KeptAdvice().GetOrBuild(
        ParseStatusManager::Instance().GetImportGeneration(), key, !key.empty(),
        [&typed]() -> std::optional<std::vector<Protocol::CommunicationAdvisorItem>> {
            const auto began = std::chrono::steady_clock::now();
            AnalyzerRegistry registry;
            CreateAnalyzer(registry);
            std::vector<Protocol::CommunicationAdvisorItem> built;
            RunAnalyzers(registry, built, typed.clusterPath);
            Server::ServerLog::Info("Communication advice judged in ",
                                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                                        .count(),
                                    " ms");
            // A vector is returned even when no analyzer could read its input. It is then empty,
            // and the request still succeeds, without tables.
            return built;
        });
    response->kept = items;
    return Succeed(std::move(response));
}

// An analyzer object serves a single run. Its counters and issue lists are added to and never
// reset, so a second Run would mix its findings with those of the first. HandleRequest therefore
// fills a new registry for each build.
bool CommunicationBaseAnalyzer::Run(Protocol::CommunicationAdvisorItem& item, const std::string& clusterPath)
{
    const bool read = QueryData(clusterPath);
    if (read) {
        Analyze();
        GetResultTable(item);
    }
    return read;
}

void CreateAnalyzer(AnalyzerRegistry& registry)
{
    // The keys decide only the order of the tables; the name shown in the answer is set by each
    // GetResultTable. An entry already in the registry under the same key would be kept, since
    // emplace does not replace it.
    registry.emplace("Bandwidth Contention Analysis", std::make_unique<BandwidthContentionAnalyzer>());
    registry.emplace("Byte Alignment Analysis", std::make_unique<ByteAlignmentAnalyzer>());
    registry.emplace("Communication Retransmission Analysis", std::make_unique<RetransmissionAnalyzer>());
    registry.emplace("Packet Analysis", std::make_unique<PacketAnalyzer>());
}

void RunAnalyzers(AnalyzerRegistry& registry, std::vector<Protocol::CommunicationAdvisorItem>& items,
                  const std::string& clusterPath)
{
    // Each analyzer reads on connections of its own: they run side by side, the tables come in
    // the registry's order; two of them share one read of the cluster's rows.
    std::vector<Protocol::CommunicationAdvisorItem> tables(registry.size());
    // Each analyzer has its own slot here and in `tables`, so the threads need no lock and the
    // order of the answer does not depend on which one finishes first.
    std::vector<char> read(registry.size(), 0);
    // Created anew for each call, so rows read for one advice are never used for another. It must
    // reach the analyzers before they start, because QueryData looks at it.
    const auto shared = std::make_shared<SharedAdvisorRows>();
    for (auto& [name, analyzer] : registry) {
        analyzer->ShareRows(shared);
    }
    // A map cannot be reached by index, so the analyzers are listed in registry order, where index
    // n matches slot n of the tables.
    std::vector<CommunicationBaseAnalyzer*> analyzers;
    for (auto& [name, analyzer] : registry) {
        analyzers.push_back(analyzer.get());
    }
    ForEachIndex(analyzers.size(), analyzers.size(), [&](size_t index) {
        read[index] = analyzers[index]->Run(tables[index], clusterPath) ? 1 : 0;
    });
    for (size_t index = 0; index < tables.size(); ++index) {
        // A failed analyzer leaves no gap: with one failure the answer holds three tables. An
        // analyzer that read its input but found nothing still gives its table.
        if (read[index] != 0) {
            items.push_back(std::move(tables[index]));
        }
    }
}

// ---- packets ----

bool PacketAnalyzer::QueryData(const std::string& clusterPath)
{
    const auto database = Cluster(clusterPath);
    if (database && database->QueryPacketData(packets)) {
        return true;
    }
    Server::ServerLog::Error("Failed to query packet analyzer data.");
    return false;
}

void PacketAnalyzer::Analyze()
{
    for (const PacketInfo& packet : packets) {
        // Packets of any other transport type are left out of both the counts and the durations.
        Transport* transport = packet.transportType == "SDMA"   ? &sdma
                               : packet.transportType == "RDMA" ? &rdma
                                                                : nullptr;
        if (transport == nullptr) {
            continue;
        }
        ++transport->count;
        // A packet exactly at the limit is not small: an SDMA packet of 16.0 MB raises only the
        // total count.
        if (packet.transitSize < transport->smallSizeStandard) {
            ++transport->smallCount;
            transport->smallDuration += packet.transitTime;
        }
    }
    for (Transport* transport : {&sdma, &rdma}) {
        // Without packets the proportion is set to 0, which avoids dividing zero by zero and
        // leaves the issue flag false. With 10 packets of which 3 are small, 0.3 is above 0.2 and
        // is an issue; 2 of 10 is not.
        transport->smallProportion = transport->count == 0 ? 0.0
                                                           : static_cast<double>(transport->smallCount) /
                                                                 static_cast<double>(transport->count);
        transport->issue = transport->smallProportion > transport->proportionStandard;
    }
}

void PacketAnalyzer::GetResultTable(Protocol::CommunicationAdvisorItem& item)
{
    item.name = "Packet Analysis";
    auto& table = item.statistics;
    // Both rows are written even for a transport without packets. Each pass adds one cell to each
    // of the six columns, which keeps the cells of one row at the same index.
    for (const auto& [category, transport] : {std::pair<const char*, const Transport*>{"SDMA", &sdma},
                                              std::pair<const char*, const Transport*>{"RDMA", &rdma}}) {
        table["Category"].emplace_back(category);
        table["Small Size Standard(MB)"].push_back(Fixed(transport->smallSizeStandard));
        table["Small Size Proportion Standard(%)"].push_back(Fixed(transport->proportionStandard * 100));
        table["Small Size Proportion(%)"].push_back(Fixed(transport->smallProportion * 100));
        table["Small Size Duration(ms)"].push_back(Fixed(transport->smallDuration));
        table["Issue"].emplace_back(transport->issue ? "Yes" : "No");
    }
}

// ---- retransmission ----

bool RetransmissionAnalyzer::QueryData(const std::string& clusterPath)
{
    const auto database = Cluster(clusterPath);
    // The cluster's own query runs only when there are no shared rows or taking them gave false.
    if (database && ((sharedRows && sharedRows->TakeRetransmission(*database, records)) ||
                     database->QueryRetransmission(records))) {
        return true;
    }
    Server::ServerLog::Error("Failed to query retransmission analyzer data.");
    return false;
}

void RetransmissionAnalyzer::Analyze()
{
    for (const RetransmissionInfo& record : records) {
        // Both conditions must hold, and they treat the limit differently: a shortest elapse time
        // of exactly 4000 ms qualifies, while a longest transit time of exactly 4000 ms does not.
        if (record.minElapseTime >= RETRANSMISSION_THRESHOLD && record.maxTransitTime > RETRANSMISSION_THRESHOLD) {
            issues.emplace_back(record.rankSet, record.opName);
        }
    }
}

void RetransmissionAnalyzer::GetResultTable(Protocol::CommunicationAdvisorItem& item)
{
    item.name = "Communication Retransmission Analysis";
    // Asking for the columns creates them, so a table without findings still carries its two
    // titles. References into a std::map stay valid when the next column is added.
    auto& names = item.statistics["name"];
    auto& groups = item.statistics["group name"];
    for (const auto& [rankSet, opName] : issues) {
        groups.push_back(rankSet);
        names.push_back(opName);
    }
}

// ---- byte alignment ----

bool HasUnalignedTask(const ByteAlignmentOperatorInfo& info)
{
    // Tasks of up to 512 bytes never count, whatever their size. A task of 1000 bytes leaves a
    // remainder of 488 and is unaligned, while 1024 bytes leaves none.
    const auto unaligned = [](const ByteAlignmentTaskInfo& task) {
        return task.transportType == "SDMA" && task.linkType != "ON_CHIP" && task.size > ALIGNMENT &&
               task.size % ALIGNMENT != 0;
    };
    for (const auto* tasks : {&info.memcpyTasks, &info.reduceTasks}) {
        for (const ByteAlignmentTaskInfo& task : *tasks) {
            if (unaligned(task)) {
                // One such task is enough, so an operator appears at most once per entry in the
                // findings.
                return true;
            }
        }
    }
    return false;
}

bool ByteAlignmentAnalyzer::QueryData(const std::string& clusterPath)
{
    // Kept for the warning in Analyze, which is not given the path.
    clusterKey = clusterPath;
    std::vector<std::string> ranks;
    if (!QueryRanksOf(clusterPath, ranks)) {
        Server::ServerLog::Error("Failed to get ranks data when query byte alignment data.");
        return false;
    }
    // Every rank's entry first: the reading threads then fill their own.
    for (const std::string& rank : ranks) {
        operatorsByRank[rank];
    }
    const std::vector<bool> found = ReadRanksInParallel(ranks, [&](const std::string& rank) {
        auto trace = Timeline::GetTraceDatabase(RankId(rank));
        if (!trace) {
            trace = Timeline::GetTraceDatabaseByFileName(clusterPath, RankId(rank));
        }
        if (!trace) {
            return false;
        }
        // find leaves the map's structure alone, whereas operator[] could insert, which is not
        // allowed while other threads use the map. The true below says only that the rank had a
        // database; whether it held operators shows in its list.
        trace->QueryByteAlignmentAnalyzerData(operatorsByRank.find(rank)->second);
        return true;
    });
    for (const bool had : found) {
        if (!had) {
            Server::ServerLog::Error("Failed to get connection to trace database when query byte alignment data.");
            ++ranksWithoutDatabase;
        }
    }
    // Ranks without a database do not fail the analysis; the remaining ranks are still judged.
    return true;
}

std::string ByteAlignmentAnalyzer::NothingToJudge() const
{
    // Must come before the next test: with no ranks at all, 0 would equal 0 and the reason would
    // wrongly speak of missing databases.
    if (operatorsByRank.empty()) {
        return "the cluster lists no rank.";
    }
    if (ranksWithoutDatabase == operatorsByRank.size()) {
        return "none of its " + Ranks(operatorsByRank.size()) + " has a trace database.";
    }
    size_t operators = 0;
    for (const auto& [rank, list] : operatorsByRank) {
        for (const ByteAlignmentOperatorInfo& info : list) {
            // A rank without operators may still give one nameless entry without tasks.
            operators += info.name.empty() && info.memcpyTasks.empty() && info.reduceTasks.empty() ? 0 : 1;
            for (const auto* tasks : {&info.memcpyTasks, &info.reduceTasks}) {
                for (const ByteAlignmentTaskInfo& task : *tasks) {
                    // The size plays no part here. A task with an aligned size was judged as well,
                    // so an empty table then means that nothing was found.
                    if (task.transportType == "SDMA" && task.linkType != "ON_CHIP") {
                        return {};
                    }
                }
            }
        }
    }
    // Separates ranks without usable operators from ranks whose operators used other transports or
    // only the on-chip link.
    if (operators == 0) {
        return "none of its " + Ranks(operatorsByRank.size()) +
               " holds a communication operator with memory-copy or reduce tasks.";
    }
    return "none of the " + std::to_string(operators) +
           " communication operators of its ranks moved data by SDMA off the on-chip link.";
}

void ByteAlignmentAnalyzer::Analyze()
{
    LogNothingToJudge("Byte Alignment Analysis", clusterKey, NothingToJudge());
    // The map orders ranks as text, so the findings of rank "10" come before those of rank "2".
    for (const auto& [rank, operators] : operatorsByRank) {
        for (const ByteAlignmentOperatorInfo& info : operators) {
            if (HasUnalignedTask(info)) {
                issues.emplace_back(rank, info.name);
            }
        }
    }
}

void ByteAlignmentAnalyzer::GetResultTable(Protocol::CommunicationAdvisorItem& item)
{
    item.name = "Byte Alignment Analysis";
    auto& ranks = item.statistics["rankId"];
    auto& names = item.statistics["name"];
    for (const auto& [rank, name] : issues) {
        ranks.push_back(rank);
        names.push_back(name);
    }
}

// ---- bandwidth contention ----

bool BandwidthContentionAnalyzer::QueryData(const std::string& clusterPath)
{
    clusterKey = clusterPath;
    std::vector<std::string> ranks;
    const auto cluster = Cluster(clusterPath);
    if (!cluster || !cluster->QueryRanks(ranks)) {
        Server::ServerLog::Error("Failed to get ranks data when query bandwidth contention data.");
        return false;
    }
    // Every rank's entries first: the reading threads then fill their own.
    for (const std::string& rank : ranks) {
        matmulsByRank[rank];
        sdmaOperatorsByRank[rank];
    }
    // One read of the cluster for all ranks where the storage has it (rank by rank, each read
    // searches the whole cluster's rows), beside the ranks' own reads.
    std::optional<SdmaOperatorsOfRanks> sdmaOfRanksRead;
    std::vector<bool> found;
    {
        // The thread is joined at the closing brace, so the optional is filled before it is read
        // below. The join also keeps the captured locals alive for as long as the thread uses
        // them.
        const std::jthread clusterRead([&] { sdmaOfRanksRead.emplace(*cluster, ranks, sharedRows.get()); });
        found = ReadRanksInParallel(ranks, [&](const std::string& rank) {
            auto summary = Timeline::GetSummaryDatabase(FileId(rank), true);
            if (!summary) {
                summary = Timeline::GetSummaryDatabaseByFileName(clusterPath, RankId(rank));
            }
            if (!summary) {
                return false;
            }
            summary->QueryMatmulKernels(matmulsByRank.find(rank)->second);
            return true;
        });
    }
    SdmaOperatorsOfRanks& sdmaOfRanks = *sdmaOfRanksRead;
    // Runs on the calling thread once the reads are over, with one AppendTo or Skip per listing.
    // Where the storage has no grouped read, this is where the rank-by-rank queries happen, one
    // after another.
    for (size_t position = 0; position < ranks.size(); ++position) {
        const std::string& rank = ranks[position];
        if (!found[position]) {
            Server::ServerLog::Error("Failed to get summary database connection.");
            ++ranksWithoutDatabase;
            // Without a summary database the rank has no matrix multiplications to compare with,
            // so its SDMA rows are not needed.
            sdmaOfRanks.Skip(rank);
            continue;
        }
        sdmaOfRanks.AppendTo(sdmaOperatorsByRank[rank], rank);
    }
    return true;
}

void BandwidthContentionAnalyzer::MergeRank(const std::string& rankId,
                                            const std::vector<Summary::MatmulKernel>& matmuls,
                                            const std::vector<BandwidthContentionInfo>& sdma,
                                            std::vector<Issue>& issues)
{
    // Both lists must be ordered by start time. Take a multiplication from 100 to 150 and
    // transfers from 80 to 100 and from 160 to 170. The first transfer touches the start and
    // counts as overlapping; the second begins after 150, so the multiplication is passed and the
    // loop ends.
    size_t i = 0;
    size_t j = 0;
    while (j < sdma.size() && i < matmuls.size()) {
        if (matmuls[i].startTime > sdma[j].startTime + sdma[j].duration) {
            // This transfer ended before the current multiplication began, and later ones begin no
            // earlier, so it can overlap none of them.
            ++j;
        } else if (sdma[j].startTime > matmuls[i].startTime + matmuls[i].duration) {
            // The multiplication ended before this transfer began, so it cannot reach any later
            // transfer either.
            ++i;
        } else {
            // Overlap alone is no finding: the bandwidth must also be strictly below 14.4 GB/s.
            if (sdma[j].bandwidth < CONTENTION_BANDWIDTH) {
                issues.push_back({rankId, sdma[j].opName, sdma[j].duration, sdma[j].bandwidth});
            }
            // Only the transfer advances, because the same multiplication may also overlap the
            // next one. This also means a transfer is reported at most once, however many
            // multiplications it spans.
            ++j;
        }
    }
}

std::string BandwidthContentionAnalyzer::NothingToJudge() const
{
    if (matmulsByRank.empty()) {
        return "the cluster lists no rank.";
    }
    if (ranksWithoutDatabase == matmulsByRank.size()) {
        return "none of its " + Ranks(matmulsByRank.size()) + " has an operator database.";
    }
    size_t withMatmuls = 0;
    size_t withSdma = 0;
    for (const auto& [rank, matmuls] : matmulsByRank) {
        const auto sdma = sdmaOperatorsByRank.find(rank);
        const bool hasSdma = sdma != sdmaOperatorsByRank.end() && !sdma->second.empty();
        // Both kinds must be on the same rank, since MergeRank compares within one rank. With
        // multiplications only on rank 0 and SDMA operators only on rank 1, the reason reports 1
        // rank for each.
        if (!matmuls.empty() && hasSdma) {
            return {};
        }
        withMatmuls += matmuls.empty() ? 0 : 1;
        withSdma += hasSdma ? 1 : 0;
    }
    return "no rank holds both a matrix multiplication and an SDMA communication operator (of its " +
           Ranks(matmulsByRank.size()) + ", " + std::to_string(withMatmuls) + " hold matrix multiplications and " +
           std::to_string(withSdma) + " SDMA communication operators).";
}

void BandwidthContentionAnalyzer::Analyze()
{
    // The warning does not stop the analysis; the merge below then finds nothing and the table
    // keeps its empty columns.
    LogNothingToJudge("Bandwidth Contention Analysis", clusterKey, NothingToJudge());
    for (const auto& [rank, matmuls] : matmulsByRank) {
        MergeRank(rank, matmuls, sdmaOperatorsByRank[rank], issues);
    }
}

void BandwidthContentionAnalyzer::GetResultTable(Protocol::CommunicationAdvisorItem& item)
{
    item.name = "Bandwidth Contention Analysis";
    auto& ranks = item.statistics["rankId"];
    auto& names = item.statistics["name"];
    auto& durations = item.statistics["duration(us)"];
    auto& bandwidths = item.statistics["bandwidth(GB/s)"];
    // Each issue adds one cell to all four columns, so equal indexes belong to the same finding.
    for (const Issue& issue : issues) {
        ranks.push_back(issue.rankId);
        names.push_back(issue.name);
        durations.push_back(Fixed(issue.duration));
        bandwidths.push_back(Fixed(issue.bandwidth));
    }
}

}  // namespace Vorn::Module::Communication
