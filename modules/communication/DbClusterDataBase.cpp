/*
 * Supplies the SQL for a profiler's database and leaves most of the binding and row reading to the
 * readers inherited from the base class. Base information lives in ClusterBaseInfo as key/value
 * rows: RebuildBaseInfo writes them in one transaction, and QueryBaseInfo later fills the ranks
 * and steps from the step trace table. The rebuild drops that table, so the distributed_args text
 * must be read with ReadDistributedArgs beforehand and handed back in. Writers take the path lock,
 * which is recursive, so RebuildBaseInfo can hold it while the helpers it calls take it again.
 */
#include "modules/communication/DbClusterDataBase.h"

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "common/JsonUtil.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/import/trace/ParallelMetadataReader.h"

namespace Vorn::Module::FullDb {

using Vorn::Server::ServerLog;

namespace {

// The cluster tables hold the rows of many ranks and are filtered by rank_id.
constexpr const char* CLUSTER_TIME_TABLE = "ClusterCommunicationTime";
constexpr const char* CLUSTER_BANDWIDTH_TABLE = "ClusterCommunicationBandwidth";
constexpr const char* RANK_TIME_TABLE = "CommAnalyzerTime";
constexpr const char* RANK_BANDWIDTH_TABLE = "CommAnalyzerBandwidth";
// This map is enough to resolve a device when it names a single host; HostInfo is needed only when
// the caller gives a host.
constexpr const char* RANK_DEVICE_TABLE = "RankDeviceMap";
constexpr const char* HOST_TABLE = "HostInfo";

// Both storages of the detail read the same columns; only the rank condition and the
// transport column differ.
std::string DurationTimeSql(const std::string& table, bool withRank)
{
    // LIMIT 2 is enough to tell a unique operator from an ambiguous one without reading on.
    // isComplete is 0 when the step or group is NULL or empty or a time is NULL; a time of 0 still
    // counts as complete. The placeholders are the rank, if used, and then the operator name.
    return std::string("SELECT step AS iteration, group_name AS communicationGroup, transit_time AS transitTime, "
                       "wait_time AS waitTime, CASE WHEN step IS NOT NULL AND step != '' AND group_name IS NOT NULL "
                       "AND group_name != '' AND transit_time IS NOT NULL AND wait_time IS NOT NULL THEN 1 ELSE 0 "
                       "END AS isComplete FROM ") +
           table + (withRank ? " WHERE rank_id = ? AND" : " WHERE") +
           " trell_op_name = ? AND trell_op_name != 'Total Op Info' LIMIT 2";
}

// Gives at most one row per transport type, and only when the stored rows agree. Two equal SDMA
// rows collapse into one, while SDMA rows with sizes 4 and 8 fail the HAVING test and SDMA is left
// out. The placeholders run step, rank if used, group, operator. `typeColumn` is pasted into the
// text, so it must be a column name from the code.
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

// An empty text is refused, and so are signs, blanks and decimal points: "12" passes, "-1" and
// "1.0" do not.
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
    // The other queries put the prefix back before they bind a step, so leaving it here would make
    // them look for "stepstep12". A step stored without the word is returned unchanged.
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
    // Both tables are needed. Resetting `detail` keeps values of an earlier call from being taken
    // for this operator's.
    if (!CheckTableExist(timeTable) || !CheckTableExist(bandwidthTable)) {
        detail = CommunicationDetailTime{};
        return false;
    }
    // One flag drives both texts and tells the reader whether to bind the rank, so the number of
    // placeholders and of bound values stay equal. The time query selects the step and group for
    // which the bandwidth query has placeholders.
    DurationListSql sql;
    sql.bindRankId = !rankDetail;
    sql.timeSql = DurationTimeSql(timeTable, sql.bindRankId);
    sql.bandwidthSql = DurationBandwidthSql(bandwidthTable, rankDetail ? "transport_type" : "band_type",
                                            sql.bindRankId);
    return ReadDurationList(sql, rankId, operatorName, detail);
}

// Resolves a device to a rank only when the answer is unique: no match, a second match, a missing
// table or a database error all give nullopt.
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
        // Both queries cast the ids to text because the arguments are bound as text. The name and
        // uid are joined before the comparison, so host "node1" with uid "77" is matched by
        // "node177". DISTINCT with LIMIT 2 lets repeated rows for one rank pass as one and still
        // shows a second rank.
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
    // The device is the first placeholder in both texts; the host exists only in the join form and
    // must come second.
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
    // Next returns false at the end of the rows and on an error alike; the result code tells them
    // apart, and only the error is logged.
    if (!result->Next()) {
        if (result->GetResultCode() != SQLITE_DONE) {
            ServerLog::Error("Failed to read communication rank mapping result. error:", result->GetErrorMessage());
        }
        return std::nullopt;
    }
    // The text is copied out before the next call to Next, which moves the result off this row.
    std::string rankId = result->GetStringByName("rankId");
    // This second Next must find nothing. If device "0" belongs to ranks "0" and "8", it finds the
    // second row and the lookup gives up rather than pick one. The result code check also refuses
    // a read that broke off after the first row.
    if (result->Next() || result->GetResultCode() != SQLITE_DONE || !IsAllDigits(rankId)) {
        return std::nullopt;
    }
    return rankId;
}

// ---- Parse status and base information ----

namespace {

// Used before and after the refresh in QueryBaseInfo, so both reads ask for the same four keys.
constexpr const char* BASE_INFO_KEYS_SQL =
    "SELECT key, value FROM ClusterBaseInfo WHERE key IN ('ranks', 'steps', 'collect_start_time', "
    "'collect_duration');";

}  // namespace

// Reads the stored values first and returns them if the four are filled. Otherwise it recomputes
// ranks and steps, stores them and reads again, so a call that looks like a read may write to the
// file.
bool DbClusterDataBase::QueryBaseInfo(Protocol::SummaryBaseInfo& info)
{
    info.filePath = GetDbPath();
    // Scaling by 2 to the power of -20 turns bytes into mebibytes: 3145728 bytes become 3.0.
    info.dataSize = std::ldexp(static_cast<double>(FileUtil::GetFileSize(info.filePath)), -20);
    if (!ReadBaseInfo(info, BASE_INFO_KEYS_SQL)) {
        return false;
    }
    // Zero stands for a value not yet stored. InsertBaseInfo leaves these four keys NULL, and the
    // statement below fills only ranks and steps, so the refresh is repeated on later calls while
    // a collect value is still zero.
    if (info.stepNum != 0 && info.rankCount != 0 && info.collectStartTime != 0 && info.collectDuration != 0.0) {
        return true;
    }
    {
        // The inner block limits the lock to the write; it is released before the second read.
        const auto lock = LockPath();
        std::unique_ptr<SqliteStatement> statement = CreateStatement();
        // REPLACE relies on `key` being the primary key: the NULL rows made by InsertBaseInfo are
        // overwritten instead of doubled. Both values are stored as JSON arrays, for example
        // ["0","1"] for two ranks.
        if (!statement ||
            !statement->Prepare("INSERT OR REPLACE INTO ClusterBaseInfo (key, value) VALUES ('ranks', (SELECT "
                                "json_group_array(\"index\") FROM (SELECT DISTINCT \"index\" FROM "
                                "ClusterStepTraceTime WHERE \"index\" != '' AND type = 'rank'))), ('steps', (SELECT "
                                "json_group_array(step) FROM (SELECT DISTINCT step FROM ClusterStepTraceTime WHERE "
                                "\"index\" != '')));")) {
            // CreateStatement may have returned null, in which case the message comes from the
            // connection instead of the statement.
            ServerLog::Error("Failed to prepare query base info from ClusterStepTraceTime. error:",
                             statement ? statement->GetErrorMessage() : GetErrorMessage());
            return false;
        }
        if (!statement->Execute()) {
            ServerLog::Error("Failed to update base info for db cluster. error:", statement->GetErrorMessage());
            return false;
        }
    }
    return ReadBaseInfo(info, BASE_INFO_KEYS_SQL);
}

bool DbClusterDataBase::QueryRanks(std::vector<std::string>& ranks)
{
    // The ids come back as one row holding a JSON array, not as one row per rank. "index" is an
    // SQL keyword and has to stay quoted.
    return ReadIdListRows("SELECT json_group_array(ranks) FROM (SELECT DISTINCT \"index\" AS ranks FROM "
                          "ClusterStepTraceTime WHERE ranks != '' AND type = 'rank')",
                          "Failed to prepare query ranks statement. error:", ranks);
}

bool DbClusterDataBase::QuerySteps(std::vector<std::string>& steps)
{
    if (!ReadIdListRows("SELECT json_group_array(step) FROM (SELECT DISTINCT step FROM ClusterStepTraceTime WHERE "
                        "\"index\" != '')",
                        "Failed to prepare query iterations statement. error:", steps)) {
        return false;
    }
    // An empty step list is still a success; the caller has to cope with no steps.
    WarnWithoutSteps(steps);
    return true;
}

bool DbClusterDataBase::QueryTimeRange(uint64_t& minTime, uint64_t& maxTime)
{
    // Stored start times are in microseconds and the range is in nanoseconds, hence the factor: 5
    // becomes 5000. A start of 0 means no time was recorded, and counting it would pull the
    // minimum down to 0.
    return ReadTimeRange("SELECT MIN(start_timestamp) * 1000 as minTime, MAX(start_timestamp) * 1000 as maxTime FROM "
                         "ClusterCommunicationTime WHERE start_timestamp != 0",
                         minTime, maxTime);
}

std::vector<std::string> DbClusterDataBase::QueryRankIds()
{
    return ReadRankIds("SELECT DISTINCT \"index\" as rankId From ClusterStepTraceTime WHERE type = 'rank'");
}

// The columns are tested first, because a step trace table without them would make the query fail
// to prepare; in that case `config` and `level` are not touched.
bool DbClusterDataBase::QueryParallelIndexes(Protocol::ParallelStrategyConfig& config, std::string& level)
{
    static const std::vector<std::string> columns = {"dp_index", "pp_index", "tp_index"};
    for (const std::string& column : columns) {
        if (!CheckTableColumn(STEP_TRACE_TABLE, column)) {
            ServerLog::Warn(std::string(STEP_TRACE_TABLE) + " didn't have parallel strategy config.");
            return false;
        }
    }
    // Restricting the read to one step avoids getting a rank again for each further step. The cast
    // orders the ranks as numbers, so "10" follows "9" instead of "1".
    return ReadParallelIndexes("select dp_index, pp_index, tp_index from ClusterStepTraceTime where type = 'rank' and "
                               "step = (select DISTINCT step FROM ClusterStepTraceTime limit 1) order by step asc, "
                               "CAST(`index` AS INTEGER) asc",
                               config, level);
}

bool DbClusterDataBase::QueryStepStatistics(const std::string& stepId,
                                            std::map<uint32_t, Timeline::StepStatistic>& statistics)
{
    // Over all steps the times are summed per rank, and this text has no placeholder; the
    // single-step text below has one. Both use the same column aliases, so a change to one needs
    // the same change in the other.
    if (IsAllSteps(stepId)) {
        return ReadStepStatistics(
            "select \"index\" as rank, round(sum(computing), 3) as compute, round(sum(communication_not_overlapped), "
            "3) as not_overlap, round(sum(overlapped), 3) as overlap, round(sum(communication), 3) as communication, "
            "round(sum(free), 3) as free, round(sum(preparing), 3) as preparing, "
            "round(sum(communication_not_overlapped_and_exclude_receive), 3) as exclude_receive FROM "
            "ClusterStepTraceTime Where type = 'rank' Group By \"index\"",
            stepId, statistics);
    }
    // The step is compared as stored, with no prefix added here, so the caller passes "step1", not
    // "1".
    return ReadStepStatistics(
        "select \"index\" as rank, computing as compute, communication_not_overlapped as not_overlap, overlapped as "
        "overlap, communication, free, preparing,communication_not_overlapped_and_exclude_receive as exclude_receive "
        "FROM ClusterStepTraceTime Where type = 'rank' and step = ?",
        stepId, statistics);
}

// ---- Opening for an import ----

bool DbClusterDataBase::NeedsBaseInfoRebuild()
{
    return IsVersionChanged() || !IsParseFinished();
}

// Taking the lock here is harmless inside RebuildBaseInfo, which already holds it on the same
// thread.
bool DbClusterDataBase::DropClusterBaseInfo()
{
    const auto lock = LockPath();
    return DropTables({BASE_INFO_TABLE});
}

bool DbClusterDataBase::CreateBaseInfoTable()
{
    const auto lock = LockPath();
    if (!isOpen) {
        ServerLog::Error("Cluster Database(DB) is not open.");
        return false;
    }
    // CREATE TABLE has no IF NOT EXISTS for the base table, so an old one must be dropped first or
    // this fails. The primary key is what QueryBaseInfo's INSERT OR REPLACE works on.
    return ExecSql(std::string("CREATE TABLE ") + BASE_INFO_TABLE + " (key VARCHAR(50) PRIMARY KEY, value TEXT); " +
                   ExpertTablesSql());
}

// Needs the freshly created table: a plain INSERT fails on a key that is already there.
bool DbClusterDataBase::InsertBaseInfo(const ClusterBaseInfoRecord& record)
{
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement ||
        !statement->Prepare("INSERT INTO ClusterBaseInfo (key, value) VALUES ('ranks', NULL), ('steps', NULL),  "
                            "('collect_start_time', NULL), ('collect_duration', NULL),  ('algorithm', ?), ('dp_size', "
                            "?), ('pp_size', ?),  ('tp_size', ?), ('cp_size', ?), ('ep_size', ?), ('moe_tp_size', "
                            "?), ('level', ?); ")) {
        ServerLog::Error("Failed to prepare inserting cluster base info statement. error:",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        return false;
    }
    const auto lock = LockPath();
    const Protocol::ParallelStrategyConfig& config = record.config;
    // The order must match the keys in the statement, from algorithm to level. The eight values
    // fill its eight placeholders, and the sizes are bound as text because the value column is
    // TEXT.
    for (const std::string& value :
         {config.algorithm, std::to_string(config.dpSize), std::to_string(config.ppSize),
          std::to_string(config.tpSize), std::to_string(config.cpSize), std::to_string(config.epSize),
          std::to_string(config.moeTpSize), record.level}) {
        statement->BindText(statement->TakeNextParamIndex(), value);
    }
    if (!statement->Execute()) {
        ServerLog::Error("Failed to insert cluster base info. ", statement->GetErrorMessage());
        return false;
    }
    return true;
}

// Other connections see either the old table or the finished new one, as the drop, the new rows
// and the status change are committed together.
bool DbClusterDataBase::RebuildBaseInfo(const ClusterBaseInfoRecord& record, const std::string& distributedArgs)
{
    const auto lock = LockPath();
    if (!BeginImmediateTransaction()) {
        return false;
    }
    // Without a text there is nothing to keep, and this counts as success so that the chain below
    // goes on. No row for the key is written then.
    const auto keepDistributedArgs = [this, &distributedArgs] {
        if (distributedArgs.empty()) {
            return true;
        }
        return UpsertBaseInfo({{"distributed_args", distributedArgs}});
    };
    // The order matters and && stops at the first failure. The table is dropped before it is
    // created, and created before rows go in. The distributed_args row follows the plain insert,
    // and "FINISH" comes last, once the rest has succeeded.
    const bool written = DropClusterBaseInfo() && CreateBaseInfoTable() && SetUserVersion("") &&
                         UpdateClusterStatus(PARSE_STATUS_NOT_FINISH) && InsertBaseInfo(record) &&
                         keepDistributedArgs() && UpdateClusterStatus(PARSE_STATUS_FINISH);
    // A failed commit takes the same way out as a failed step: it is logged and rolled back, which
    // brings the old table back.
    if (written && Commit()) {
        return true;
    }
    ServerLog::Error("Failed to rebuild the base information of the cluster database. path:", GetDbPath());
    Rollback();
    return false;
}

// ---- The profiler's parallel configuration ----

bool DbClusterDataBase::ReadDistributedArgs(Protocol::ParallelStrategyConfig& config, std::string& level,
                                            std::string* argsText)
{
    // A profiler's own table has distributed_args as a column, while a table rebuilt by
    // RebuildBaseInfo holds it as a row under that key. Testing the columns tells which text to
    // prepare.
    if (CheckTableColumn(BASE_INFO_TABLE, "distributed_args")) {
        return ParseDistributedArgs(config, level, std::string("SELECT distributed_args FROM ") + BASE_INFO_TABLE,
                                    argsText);
    }
    if (CheckTableColumn(BASE_INFO_TABLE, "key") && CheckTableColumn(BASE_INFO_TABLE, "value")) {
        return ParseDistributedArgs(
            config, level, std::string("SELECT value FROM ") + BASE_INFO_TABLE + " WHERE key = 'distributed_args'",
            argsText);
    }
    ServerLog::Error("Format of table ClusterBaseInfo is not supported.");
    return false;
}

// Works on a local copy until the text has been parsed and converted, and writes the outputs only
// at the end.
bool DbClusterDataBase::ParseDistributedArgs(Protocol::ParallelStrategyConfig& config, std::string& level,
                                             const std::string& sql, std::string* argsText)
{
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(sql)) {
        ServerLog::Error("Failed to prepare a statement to query distributed args. error:",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        return false;
    }
    std::string text;
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    // Each row overwrites the one before it. With no rows, or a query that did not run, the text
    // stays empty and goes to the parser like that.
    while (rows && rows->Next()) {
        text = rows->GetString(0);
    }
    statement.reset();
    static const std::string source = std::string(BASE_INFO_TABLE) + " table distributed_args column";
    std::string error;
    const std::optional<rapidjson::Document> document = JsonUtil::TryParse(text, error);
    if (!document) {
        ServerLog::Error(source + " is not valid json format.");
        return false;
    }
    std::optional<Protocol::ParallelStrategyConfig> read =
        Timeline::ParallelMetadataReader::ConvertDistributedArgs(*document, source);
    if (!read) {
        return false;
    }
    // World size and sequence parallelism are checked, not passed on.
    read->worldSize = Protocol::ParallelStrategyConfig{}.worldSize;
    read->sequenceParallel = false;
    // The outputs are written from here on only, so the failure returns above leave the caller's
    // values alone.
    config = *read;
    level = COLLECTED_LEVEL;
    if (argsText != nullptr) {
        *argsText = text;
    }
    return true;
}

}  // namespace Vorn::Module::FullDb
