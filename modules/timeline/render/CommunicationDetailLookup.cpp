/*
 * Adds one communication operator's transit time, wait time and bandwidth rows to a thread detail
 * reply. The request is resolved to a known database path, then to a source of figures, and for a
 * cluster-wide source also to a rank id, before the query runs. A step that finds nothing ends the
 * lookup quietly, leaving the reply as it was. Pools made on the way are registered with the
 * database manager, so later requests find them there; their creation is serialised by one mutex.
 */
#include "modules/timeline/render/CommunicationDetailLookup.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "database/DataBaseManager.h"
#include "modules/communication/ClusterDatabases.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/communication/CommunicationDetailCache.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/render/CommunicationDeviceKey.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

using Vorn::Server::ServerLog;

namespace {

constexpr const char* ANALYSIS_DB_NAME = "analysis.db";
constexpr const char* COMMUNICATION_JSON_NAME = "communication.json";
// The kind of a cluster-wide source, whose rows carry a rank id.
constexpr int32_t CLUSTER_WIDE_KIND = 0;

using ClusterPool = DataBaseManager::ClusterPool;

// Either `pool` is set or `clusterKey` is, and the pool wins when the connection is opened.
// `needsRankId` is false only for a rank's own pool, which is queried with an empty rank id.
struct DetailSource {
    std::shared_ptr<ClusterPool> pool;  // empty: the cluster database of `clusterKey`
    std::string clusterKey;
    int32_t kind = CLUSTER_WIDE_KIND;
    bool needsRankId = true;
};

// `host` counts only when `hasHost` is true. Without it the device id itself is used as the rank
// id.
struct DeviceKey {
    std::string deviceId;
    std::string host;
    bool hasHost = false;
};

// Only a database the manager knows takes part: a request cannot make us probe, or write a
// cache into, a folder of its choosing.
std::string DetailDbPath(const Protocol::ThreadDetailParams& params)
{
    DataBaseManager& manager = DataBaseManager::Instance();
    if (params.dbPath.empty()) {
        return manager.GetDbPathByRankId(params.rankId);
    }
    if (manager.HasTracePool(params.dbPath) || manager.IsRegisteredDbPath(params.dbPath)) {
        return params.dbPath;
    }
    return {};
}

// Under the caller's lock: registers the rank's communication-detail pool over "analysis.db"
// beside the database, else (imported traces only) over the cache of "communication.json".
bool CreateRankDetailPool(const std::string& dbPath)
{
    DataBaseManager& manager = DataBaseManager::Instance();
    const std::string folder = FileUtil::GetParentPath(dbPath);
    const std::string analysisDb = FileUtil::JoinPath(folder, ANALYSIS_DB_NAME);
    // Once this file exists it decides the outcome: if its pool cannot be created, the result is
    // false and "communication.json" is not tried.
    if (FileUtil::IsRegularFile(analysisDb)) {
        return manager.CreateCommunicationDetailConnectionPool(dbPath, analysisDb,
                                                               CommunicationDetailSourceMode::SliceDetail, true);
    }
    if (manager.GetDataType(dbPath) != DataType::TEXT) {
        return false;
    }
    const std::string json = FileUtil::JoinPath(folder, COMMUNICATION_JSON_NAME);
    if (!FileUtil::IsRegularFile(json)) {
        return false;
    }
    const auto started = std::chrono::steady_clock::now();
    const std::optional<std::string> cache = Communication::BuildCommunicationDetailCache(dbPath, json);
    if (!cache) {
        return false;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ServerLog::Info("Prepared the communication detail cache in ", std::to_string(took.count()), " ms. path:", *cache);
    return manager.CreateCommunicationDetailConnectionPool(dbPath, *cache, CommunicationDetailSourceMode::SliceDetail,
                                                           true);
}

// The rank's own pool, made once: concurrent details of one rank wait here for the first
// one's pool rather than converting the same file twice.
DataBaseManager::CommunicationDetailPool FindOrCreateRankDetailPool(const std::string& dbPath)
{
    // One mutex for all databases, so first requests for different ranks also wait for each other.
    static std::mutex creationMutex;
    const std::lock_guard lock(creationMutex);
    DataBaseManager& manager = DataBaseManager::Instance();
    // Looked up again under the lock, because another thread may have registered the pool after
    // ChooseSource found none.
    DataBaseManager::CommunicationDetailPool found = manager.GetCommunicationDetailPool(dbPath);
    if (!found.found && CreateRankDetailPool(dbPath)) {
        found = manager.GetCommunicationDetailPool(dbPath);
    }
    return found;
}

// The order of preference is a registered cluster-wide pool, the cluster database of the file,
// then the rank's own pool. A rank pool that is already registered still gives way to a cluster
// database.
std::optional<DetailSource> ChooseSource(const std::string& dbPath)
{
    DataBaseManager& manager = DataBaseManager::Instance();
    DataBaseManager::CommunicationDetailPool found = manager.GetCommunicationDetailPool(dbPath);
    const std::string clusterKey = TrackInfoManager::Instance().FindClusterOfFile(dbPath);
    const auto kindOf = [](const DataBaseManager::CommunicationDetailPool& pool) {
        return static_cast<int32_t>(pool.mode);
    };
    if (found.found && found.pool && kindOf(found) == CLUSTER_WIDE_KIND) {
        return DetailSource{found.pool, {}, CLUSTER_WIDE_KIND, true};
    }
    if (!clusterKey.empty() && manager.HasClusterDatabase(clusterKey)) {
        return DetailSource{nullptr, clusterKey, CLUSTER_WIDE_KIND, true};
    }
    // Creation is tried only when nothing is registered. An entry that is found but holds no pool
    // is not replaced and ends as "no source" below.
    if (!found.found) {
        found = FindOrCreateRankDetailPool(dbPath);
    }
    if (!found.found || !found.pool) {
        return std::nullopt;
    }
    return DetailSource{found.pool, {}, kindOf(found), false};
}

std::optional<DeviceKey> FindDeviceKey(const std::string& dbPath, const std::string& rankId)
{
    const std::vector<RankInfo> records = TrackInfoManager::Instance().GetRankInfos(dbPath, rankId);
    // Exactly one record is required: with none there is no device, and with two the choice
    // between them would be arbitrary.
    if (records.size() != 1) {
        return std::nullopt;
    }
    std::optional<std::string> deviceId = DeviceIdOfRankRecord(records.front());
    if (!deviceId) {
        return std::nullopt;
    }
    DeviceKey key{std::move(*deviceId), {}, false};
    DataBaseManager& manager = DataBaseManager::Instance();
    // Only here is a host read, and the rank id is then looked up by host and device together. If
    // the trace cannot be opened, the search fails rather than going on without the host.
    if (manager.GetDataType(dbPath) == DataType::DB && manager.GetFileFlag(dbPath) == 0) {
        const TraceConnection trace = GetTraceDatabaseByResolvedId(dbPath);
        if (!trace) {
            return std::nullopt;
        }
        key.host = trace->GetRawHostName();
        key.hasHost = true;
    }
    return key;
}

void FillCommunicationDetail(const CommunicationDetailTime& figures, Protocol::UnitThreadDetailResponse& detail)
{
    detail.transitTime = figures.transitTime;
    detail.waitTime = figures.waitTime;
    // The rows are appended to those already in the reply, so the reservation counts both: 2
    // present and 3 new reserve 5.
    detail.bandwidth.reserve(detail.bandwidth.size() + figures.bandwidthList.size());
    for (const CommunicationDetailBandwidth& row : figures.bandwidthList) {
        detail.bandwidth.push_back({row.transportType, row.transitSize, row.transitTime, row.bandwidth});
    }
}

}  // namespace

void AddCommunicationDetail(const Protocol::ThreadDetailParams& params, const std::string& operatorName,
                            Protocol::UnitThreadDetailResponse& detail)
{
    const std::string dbPath = DetailDbPath(params);
    if (dbPath.empty()) {
        return;
    }
    const std::optional<DetailSource> source = ChooseSource(dbPath);
    if (!source) {
        return;
    }
    std::optional<DeviceKey> deviceKey;
    // Done before a connection is opened, so an unknown device costs no connection.
    if (source->needsRankId) {
        deviceKey = FindDeviceKey(dbPath, params.rankId);
        if (!deviceKey) {
            return;
        }
    }
    const ClusterConnection connection = source->pool ? GetClusterConnection(*source->pool)
                                                      : GetClusterDatabase(source->clusterKey);
    if (!connection) {
        return;
    }
    // Stays empty for a rank's own pool. For a cluster-wide source it is the mapped id or, without
    // a host, the device id.
    std::string rankId;
    if (deviceKey) {
        std::optional<std::string> mapped =
            deviceKey->hasHost ? connection->QueryRankIdByDevice(deviceKey->host, deviceKey->deviceId)
                               : std::optional<std::string>(deviceKey->deviceId);
        if (!mapped) {
            return;
        }
        rankId = std::move(*mapped);
    }
    CommunicationDetailTime figures;
    // `figures` is a local buffer, so a failed query leaves the reply untouched.
    if (connection->QueryDurationList(rankId, operatorName, figures, source->kind)) {
        FillCommunicationDetail(figures, detail);
    }
}

}  // namespace Vorn::Module::Timeline
