#include "modules/summary/performance/ParallelismPerformanceService.h"

#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "common/KeptRows.h"
#include "common/ReadAhead.h"
#include "common/ParseStatusManager.h"
#include "common/SettledDatabaseKey.h"
#include "framework/ServerLog.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/global/BaselineContext.h"
#include "modules/summary/ParallelStrategyAlgorithmManager.h"
#include "modules/summary/parallel/SummaryErrorTable.h"
#include "modules/summary/performance/StepTimes.h"

namespace Vorn::Module::Summary {

namespace {

using Vorn::Server::ServerLog;
using IndicatorMap = ParallelismPerformanceService::IndicatorMap;

// More ranks than this need a configured parallel strategy.
constexpr size_t CARD_LIMIT = 64;
constexpr const char* ALL_STEPS = "All";

// What one cluster's pass gives: its entries and its communication by index.
struct PassResult {
    std::vector<ElementPerformance> performance;
    CommInfoMap communication;
};

using StatisticsByRank = std::map<uint32_t, Timeline::StepStatistic>;
using GroupTimes = std::vector<GroupCommunicationTime>;

uint64_t StatisticsBytes(const StatisticsByRank& statistics)
{
    uint64_t bytes = 0;
    for (const auto& [rank, row] : statistics) {
        // A map node holds its key and row beside three links.
        bytes += 64 + sizeof(row) + TextHeapBytes(row.rankId) + TextHeapBytes(row.stepId) + TextHeapBytes(row.stageId);
    }
    return bytes;
}

uint64_t GroupTimesBytes(const GroupTimes& records)
{
    uint64_t bytes = records.capacity() * sizeof(GroupCommunicationTime);
    for (const auto& record : records) {
        bytes += TextHeapBytes(record.rankId) + TextHeapBytes(record.rankSet) + TextHeapBytes(record.pgName) +
                 TextHeapBytes(record.groupIdHash);
    }
    return bytes;
}

// The cluster reads of a pass, kept: summing every step of a large cluster takes most of a
// request, and nothing they read changes until the cluster's database is written again. The
// algorithm's own work (indicators, reduction, advice, slow-rank advice) runs on every request.
KeptResults<StatisticsByRank>& KeptStatistics()
{
    static KeptResults<StatisticsByRank> kept(8, &StatisticsBytes);
    return kept;
}

KeptResults<GroupTimes>& KeptGroupTimes()
{
    static KeptResults<GroupTimes> kept(8, &GroupTimesBytes);
    return kept;
}

// The rank ids only tell whether the cluster has any step statistics; reading them is a scan.
KeptRows<std::string>& KeptRankIds()
{
    static KeptRows<std::string> kept(8, [](const std::vector<std::string>& ids) {
        uint64_t bytes = ids.capacity() * sizeof(std::string);
        for (const auto& id : ids) {
            bytes += TextHeapBytes(id);
        }
        return bytes;
    });
    return kept;
}

bool IsAllSteps(const std::string& step)
{
    return step.empty() || step == ALL_STEPS;
}

// The key of one read of `step` while no cluster parse is pending (ranks that still wait for their
// cards or parse write nothing these reads see); empty otherwise. "" and "All" read the same.
std::string SettledReadKey(VirtualClusterDatabase& database, const std::string& step)
{
    std::string key = SettledClusterKey(database.GetDbPath());
    if (!key.empty()) {
        AppendKeyField(key, IsAllSteps(step) ? ALL_STEPS : step);
    }
    return key;
}

// The step statistics of `step`, kept while the cluster is settled; false when the read failed.
bool ReadStepStatistics(VirtualClusterDatabase& database, const std::string& step, StatisticsByRank& statistics)
{
    const std::string key = SettledReadKey(database, step);
    const auto kept = KeptStatistics().GetOrBuild(ParseStatusManager::Instance().GetImportGeneration(), key,
                                                  !key.empty(), [&]() -> std::optional<StatisticsByRank> {
                                                      StatisticsByRank read;
                                                      if (!database.QueryStepStatistics(step, read)) {
                                                          return std::nullopt;
                                                      }
                                                      return read;
                                                  });
    if (!kept) {
        return false;
    }
    statistics = *kept;
    return true;
}

GroupTimes ReadGroupTimes(VirtualClusterDatabase& database, const std::string& step)
{
    const std::string key = SettledReadKey(database, step);
    const auto kept = KeptGroupTimes().GetOrBuild(ParseStatusManager::Instance().GetImportGeneration(), key,
                                                  !key.empty(), [&]() -> std::optional<GroupTimes> {
                                                      return database.QueryGroupCommunicationTime(step);
                                                  });
    return kept ? *kept : GroupTimes{};
}

bool HasRankIds(VirtualClusterDatabase& database)
{
    const std::string key = SettledReadKey(database, "");
    const auto kept = KeptRankIds().GetOrBuild(ParseStatusManager::Instance().GetImportGeneration(), key, !key.empty(),
                                               [&]() -> std::optional<std::vector<std::string>> {
                                                   return database.QueryRankIds();
                                               });
    return kept && !kept->empty();
}

// The cluster reads of step "All", started when the cluster's analysis is announced: the view's
// first page sums every step of every rank, more than a first answer may take on a large
// cluster. One read per cluster database on the shared scheduler of reads ahead; what it
// reads is kept as a request would keep it. A request for the cluster runs the read at once
// while it is still queued, or waits for it while it runs.
ReadAhead::KeyedReads<std::string>& PreparedAllSteps()
{
    // What the reads fill is made first, so that it outlives them at the end of the process.
    KeptStatistics();
    KeptGroupTimes();
    KeptRankIds();
    static ReadAhead::KeyedReads<std::string> prepared(ReadAhead::Scheduler::Shared());
    return prepared;
}

// The three reads side by side, each on a connection of its own.
void ReadAllStepsAhead(const std::string& clusterKey, const std::atomic<bool>& stopped, ReadAhead::Scheduler& reads)
{
    if (const auto cluster = Timeline::GetClusterDatabase(clusterKey)) {
        ReadAhead::ReadsFrom(cluster->GetDbPath());
    }
    reads.RunParts(3, [&clusterKey, &stopped](size_t part) {
        const auto cluster = Timeline::GetClusterDatabase(clusterKey);
        if (cluster == nullptr || stopped.load()) {
            return;
        }
        if (part == 0) {
            HasRankIds(*cluster);
        } else if (part == 1) {
            StatisticsByRank statistics;
            ReadStepStatistics(*cluster, ALL_STEPS, statistics);
        } else {
            ReadGroupTimes(*cluster, ALL_STEPS);
        }
    });
    if (!stopped.load()) {
        ServerLog::Info("Step All of the cluster is read ahead of its first request: ", clusterKey);
    }
}

StepStatisticData ToStepData(const Timeline::StepStatistic& row)
{
    StepStatisticData data;
    data.rankId = row.rankId;
    data.stepId = row.stepId;
    data.stageId = row.stageId;
    data.computing = row.computeTime;
    data.pureCommunication = row.pureCommunicationTime;
    data.overlapCommunication = row.overlapCommunicationTime;
    data.communication = row.communicationTime;
    data.free = row.freeTime;
    data.stage = row.stageTime;
    data.bubble = row.bubbleTime;
    data.pureCommunicationExcludeReceive = row.pureCommunicationExcludeReceiveTime;
    data.preparing = row.preparing;
    data.npuTime = NpuTime(row);
    return data;
}

// One cluster's pass under its algorithm's lock. With `advice`, a pass that found data also
// appends the tuning advice there and recomputes the kept slow-rank advice.
PassResult RunPass(const std::string& clusterKey, const PerformanceQueryParams& params, std::vector<std::string>* advice)
{
    PassResult result;
    const auto database = Timeline::GetClusterDatabase(clusterKey);
    std::shared_ptr<BaseParallelStrategyAlgorithm> algorithm;
    if (database != nullptr) {
        if (IsAllSteps(params.step)) {
            PreparedAllSteps().Wait(database->GetDbPath());
        }
        algorithm = ParallelStrategyAlgorithmManager::Instance().GetAlgorithm(database->GetDbPath());
    }
    std::unique_lock<std::recursive_mutex> lock;
    if (algorithm != nullptr) {
        lock = algorithm->Lock();
    }
    result.performance = ParallelismPerformanceService::QueryPerformanceData(database, algorithm.get(), params);
    CommInfoMap byRank;
    result.communication = ParallelismPerformanceService::QueryCommunicationInfo(database, algorithm.get(), params, byRank);
    if (advice == nullptr || algorithm == nullptr || result.performance.empty()) {
        return result;
    }
    algorithm->GetAdvice(params.dimension, *advice, result.performance);
    if (!algorithm->CalculateSlowRankAdvice(byRank)) {
        ServerLog::Warn("Failed to calculate slow rank advice by communication time. Current parallel strategy config "
                        "do not match the actual model training parameters.");
    }
    return result;
}

std::map<uint32_t, IndicatorMap> ByIndex(const std::vector<ElementPerformance>& list)
{
    std::map<uint32_t, IndicatorMap> byIndex;
    for (const auto& entry : list) {
        byIndex[entry.index] = entry.values;
    }
    return byIndex;
}

}  // namespace

void ParallelismPerformanceService::PrepareAllSteps(const std::string& clusterKey)
{
    const auto database = Timeline::GetClusterDatabase(clusterKey);
    if (database == nullptr) {
        return;
    }
    auto& prepared = PreparedAllSteps();
    // The read holds the scheduler only weakly: the scheduler holds its queued reads.
    prepared.Queue(database->GetDbPath(), [clusterKey, scheduler = std::weak_ptr<ReadAhead::Scheduler>(prepared.Reads())](
                                              const std::atomic<bool>& stopped) {
        if (const std::shared_ptr<ReadAhead::Scheduler> reads = scheduler.lock()) {
            ReadAllStepsAhead(clusterKey, stopped, *reads);
        }
    });
}

void ParallelismPerformanceService::ForgetPreparedReads()
{
    PreparedAllSteps().ForgetAll();
}

bool ParallelismPerformanceService::QueryPerformance(const Protocol::ParallelismPerformanceParams& params,
                                                     Protocol::ParallelismPerformanceResponse& body)
{
    PerformanceQueryParams current{params.step, params.dimension, params.config};
    const PassResult now = RunPass(params.clusterPath, current, params.isCompare ? nullptr : &body.advice);
    PassResult baseline;
    if (params.isCompare) {
        PerformanceQueryParams other{params.baselineStep, params.dimension, params.config};
        baseline = RunPass(Global::BaselineContext::Instance().GetBaselineText(), other, nullptr);
    }
    if (now.performance.empty() && (!params.isCompare || baseline.performance.empty())) {
        ServerLog::Error("Fail to query parallelism performance info.");
        SetRequestError(QUERY_PARALLELISM_PERFORMANCE_FAILED);
        return false;
    }
    MergePerformanceData(now.performance, baseline.performance, body);
    MergeCommunicationIndicators(now.communication, baseline.communication, body);
    return true;
}

std::vector<ElementPerformance> ParallelismPerformanceService::QueryPerformanceData(
    const std::shared_ptr<VirtualClusterDatabase>& database, BaseParallelStrategyAlgorithm* algorithm,
    const PerformanceQueryParams& params)
{
    std::vector<ElementPerformance> result;
    if (database == nullptr) {
        ServerLog::Warn("Fail to query compare parallelism info");
        return result;
    }
    StatisticsByRank statistics;
    if (!ReadStepStatistics(*database, params.step, statistics) || statistics.empty()) {
        ServerLog::Warn("Failed to query original parallelism performance data.");
        return result;
    }
    ZeroNonFiniteTimes(statistics, database->GetDbPath(), params.step);
    const auto& cfg = params.config;
    const uint32_t product = cfg.ppSize * cfg.tpSize * cfg.dpSize * cfg.cpSize;
    if (product == 1 && statistics.size() > CARD_LIMIT) {
        ServerLog::Warn("When no parallel strategy is configured, computation/communication overview is limited to a "
                        "maximum of " +
                        std::to_string(CARD_LIMIT) + " cards.");
        return result;
    }
    if (algorithm == nullptr) {
        ServerLog::Warn("Failed to get algorithm by project name for query parallelism performance.");
        return result;
    }
    StepStatisticMap data;
    for (const auto& [rank, row] : statistics) {
        data.emplace(rank, ToStepData(row));
    }
    std::string error;
    if (!algorithm->GetPerformanceIndicator(params, data, result, error)) {
        ServerLog::Warn(error);
    }
    return result;
}

CommInfoMap ParallelismPerformanceService::QueryCommunicationInfo(const std::shared_ptr<VirtualClusterDatabase>& database,
                                                                  BaseParallelStrategyAlgorithm* algorithm,
                                                                  const PerformanceQueryParams& params,
                                                                  CommInfoMap& byRank)
{
    if (database == nullptr) {
        ServerLog::Warn("Fail to query parallelism communication info, database not exist.");
        return {};
    }
    if (algorithm == nullptr) {
        ServerLog::Warn("Failed to get algorithm by project name for query parallelism communication info.");
        return {};
    }
    if (!HasRankIds(*database)) {
        ServerLog::Warn("Fail to get all rank from step statistic info.");
        return {};
    }
    const GroupTimes records = ReadGroupTimes(*database, params.step);
    if (records.empty()) {
        ServerLog::Warn("Fail to get communication time data.");
        return {};
    }
    for (const auto& record : records) {
        if (!record.pgName.empty()) {
            byRank[record.rankId].push_back(
                {record.commTime, record.rankId, record.rankSet, record.pgName, record.groupIdHash});
        }
    }
    try {
        return algorithm->ReduceCommunicationDataByDimension(byRank, params.dimension);
    } catch (const std::exception& exception) {
        // A rank id that is no number: the cluster's rows are not usable for the view.
        ServerLog::Warn("Fail to reduce communication data, rank id is not a number: ", exception.what());
        return {};
    }
}

void ParallelismPerformanceService::MergePerformanceData(const std::vector<ElementPerformance>& current,
                                                         const std::vector<ElementPerformance>& baseline,
                                                         Protocol::ParallelismPerformanceResponse& body)
{
    std::map<uint32_t, IndicatorMap> now = ByIndex(current);
    std::map<uint32_t, IndicatorMap> before = ByIndex(baseline);
    std::set<uint32_t> indexes;
    for (const auto& entry : now) {
        indexes.insert(entry.first);
    }
    for (const auto& entry : before) {
        indexes.insert(entry.first);
    }
    for (const uint32_t index : indexes) {
        Protocol::ParallelismPerformanceItem item;
        item.index = index;
        item.indicators.compare = std::move(now[index]);
        item.indicators.baseline = std::move(before[index]);
        item.indicators.diff = DiffIndicators(item.indicators.compare, item.indicators.baseline);
        body.performance.push_back(std::move(item));
    }
}

void ParallelismPerformanceService::MergeCommunicationIndicators(const CommInfoMap& current, const CommInfoMap& baseline,
                                                                 Protocol::ParallelismPerformanceResponse& body)
{
    static const std::vector<CommInfoUnderRank> none;
    for (auto& item : body.performance) {
        const std::string key = std::to_string(item.index);
        const auto now = current.find(key);
        const auto before = baseline.find(key);
        BuildCommunicationIndicators(now == current.end() ? none : now->second,
                                     before == baseline.end() ? none : before->second, item);
    }
}

void ParallelismPerformanceService::BuildCommunicationIndicators(const std::vector<CommInfoUnderRank>& current,
                                                                 const std::vector<CommInfoUnderRank>& baseline,
                                                                 Protocol::ParallelismPerformanceItem& item)
{
    IndicatorMap a;
    for (const auto& record : current) {
        a[record.type] = record.time;
    }
    IndicatorMap b;
    for (const auto& record : baseline) {
        b[record.type] = record.time;
    }
    // Each side keeps only its own groups; the difference covers both.
    item.commTimeIndicator.compare = a;
    item.commTimeIndicator.baseline = b;
    item.commTimeIndicator.diff = DiffIndicators(a, b);
}

IndicatorMap ParallelismPerformanceService::DiffIndicators(IndicatorMap& a, IndicatorMap& b)
{
    std::set<std::string> keys;
    for (const auto& entry : a) {
        keys.insert(entry.first);
    }
    for (const auto& entry : b) {
        keys.insert(entry.first);
    }
    IndicatorMap result;
    for (const auto& key : keys) {
        result[key] = BaseParallelStrategyAlgorithm::Thousandths(
            BaseParallelStrategyAlgorithm::FiniteSum(a[key], -b[key]));
    }
    return result;
}

}  // namespace Vorn::Module::Summary
