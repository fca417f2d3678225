#include "modules/communication/DbClusterDataBase.h"

#include <string>
#include <string_view>
#include <utility>

#include "framework/ServerLog.h"

namespace Vorn::Module::FullDb {

using Vorn::Server::ServerLog;

namespace {

constexpr const char* CLUSTER_TIME_TABLE = "ClusterCommunicationTime";
constexpr const char* CLUSTER_BANDWIDTH_TABLE = "ClusterCommunicationBandwidth";
constexpr const char* RANK_TIME_TABLE = "CommAnalyzerTime";
constexpr const char* RANK_BANDWIDTH_TABLE = "CommAnalyzerBandwidth";
constexpr const char* RANK_DEVICE_TABLE = "RankDeviceMap";
constexpr const char* HOST_TABLE = "HostInfo";

// Both storages of the detail read the same columns; only the rank condition and the
// transport column differ.
std::string DurationTimeSql(const std::string& table, bool withRank)
{
    return std::string("SELECT step AS iteration, group_name AS communicationGroup, transit_time AS transitTime, "
                       "wait_time AS waitTime, CASE WHEN step IS NOT NULL AND step != '' AND group_name IS NOT NULL "
                       "AND group_name != '' AND transit_time IS NOT NULL AND wait_time IS NOT NULL THEN 1 ELSE 0 "
                       "END AS isComplete FROM ") +
           table + (withRank ? " WHERE rank_id = ? AND" : " WHERE") +
           " trell_op_name = ? AND trell_op_name != 'Total Op Info' LIMIT 2";
}

std::string DurationBandwidthSql(const std::string& table, const std::string& typeColumn, bool withRank)
{
    return "SELECT " + typeColumn +
           " AS transportType, MIN(transit_size) AS transitSize, MIN(transit_time) AS transitTime, "
           "MIN(bandwidth) AS bandwidth FROM " +
           table + " WHERE step = ? AND" + (withRank ? " rank_id = ? AND" : "") +
           " group_name = ? AND trell_op_name = ? AND " + typeColumn +
           " IN ('RDMA', 'PLOVEX', 'PCIE', 'SDMA', 'SIO') AND transit_size IS NOT NULL AND transit_time IS NOT "
           "NULL AND bandwidth IS NOT NULL GROUP BY " +
           typeColumn +
           " HAVING MIN(transit_size) = MAX(transit_size) AND MIN(transit_time) = MAX(transit_time) AND "
           "MIN(bandwidth) = MAX(bandwidth) ORDER BY " +
           typeColumn;
}

bool IsAllDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

DbClusterDataBase::DbClusterDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : VirtualClusterDatabase(std::move(lock))
{
}

DbClusterDataBase::~DbClusterDataBase() = default;

bool DbClusterDataBase::QueryIterationsAndGroups(const Protocol::CommunicationKernelParams& params,
                                                 Protocol::CommunicationKernelResponse& body)
{
    static const std::string sql =
        "select step, m.rank_set from ClusterCommunicationTime t LEFT JOIN CommunicationGroupMapping m "
        "ON m.group_name = t.group_name where trell_op_name = ? and rank_id = ?";
    if (!ReadIterationAndGroup(sql, params, body)) {
        return false;
    }
    // The analysis writes steps as "step<n>"; callers want the number alone.
    static constexpr std::string_view STEP_PREFIX = "step";
    if (const size_t at = body.step.find(STEP_PREFIX); at != std::string::npos) {
        body.step.erase(at, STEP_PREFIX.size());
    }
    return true;
}

bool DbClusterDataBase::QueryDurationList(const std::string& rankId, const std::string& operatorName,
                                          CommunicationDetailTime& detail, int32_t sourceFlag)
{
    const bool rankDetail = sourceFlag == RANK_DETAIL_SOURCE;
    const std::string timeTable = rankDetail ? RANK_TIME_TABLE : CLUSTER_TIME_TABLE;
    const std::string bandwidthTable = rankDetail ? RANK_BANDWIDTH_TABLE : CLUSTER_BANDWIDTH_TABLE;
    if (!CheckTableExist(timeTable) || !CheckTableExist(bandwidthTable)) {
        detail = CommunicationDetailTime{};
        return false;
    }
    DurationListSql sql;
    sql.bindRankId = !rankDetail;
    sql.timeSql = DurationTimeSql(timeTable, sql.bindRankId);
    sql.bandwidthSql = DurationBandwidthSql(bandwidthTable, rankDetail ? "transport_type" : "band_type",
                                            sql.bindRankId);
    return ReadDurationList(sql, rankId, operatorName, detail);
}

std::optional<std::string> DbClusterDataBase::QueryRankIdByDevice(const std::string& host,
                                                                  const std::string& deviceId)
{
    if (deviceId.empty() || !CheckTableExist(RANK_DEVICE_TABLE)) {
        return std::nullopt;
    }
    std::string sql;
    if (!host.empty()) {
        if (!CheckTableExist(HOST_TABLE)) {
            return std::nullopt;
        }
        sql = "SELECT DISTINCT CAST(mapping.rankId AS TEXT) AS rankId FROM RankDeviceMap mapping INNER JOIN "
              "HostInfo hostInfo ON hostInfo.hostUid = mapping.hostUid WHERE CAST(mapping.deviceId AS TEXT) = ? "
              "AND hostInfo.hostName || hostInfo.hostUid || '' = ? LIMIT 2";
    } else {
        // A device id alone names a rank only on a single-host map.
        sql = "SELECT DISTINCT CAST(rankId AS TEXT) AS rankId, CAST(hostUid AS TEXT) AS mappingHostUid FROM "
              "RankDeviceMap WHERE CAST(deviceId AS TEXT) = ? AND NOT EXISTS (SELECT 1 FROM RankDeviceMap WHERE "
              "hostUid IS NULL) AND (SELECT COUNT(DISTINCT hostUid) FROM RankDeviceMap) = 1 LIMIT 2";
    }
    auto statement = CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Failed to prepare communication rank mapping statement.");
        return std::nullopt;
    }
    statement->BindText(statement->TakeNextParamIndex(), deviceId);
    if (!host.empty()) {
        statement->BindText(statement->TakeNextParamIndex(), host);
    }
    auto result = statement->ExecuteQuery();
    if (!result) {
        ServerLog::Error("Failed to execute communication rank mapping statement. error:",
                         statement->GetErrorMessage());
        return std::nullopt;
    }
    if (!result->Next()) {
        if (result->GetResultCode() != SQLITE_DONE) {
            ServerLog::Error("Failed to read communication rank mapping result. error:", result->GetErrorMessage());
        }
        return std::nullopt;
    }
    std::string rankId = result->GetStringByName("rankId");
    if (result->Next() || result->GetResultCode() != SQLITE_DONE || !IsAllDigits(rankId)) {
        return std::nullopt;
    }
    return rankId;
}

}  // namespace Vorn::Module::FullDb
