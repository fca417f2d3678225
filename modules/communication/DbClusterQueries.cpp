// The communication queries of a profiler's cluster analysis database: the SQL over its
// tables, with iteration n stored as "step<n>"; the shared readers bind and read.

#include <string>

#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/communication/DbClusterDataBase.h"

namespace Vorn::Module::FullDb {

using Vorn::Server::ServerLog;

namespace {

// Steps are stored as text with this word in front, so a bare number matches no row.
constexpr const char* STEP_PREFIX = "step";

// Changes the text in place and does not look for an existing prefix: "3" becomes "step3", and a
// second call on the same record makes "stepstep3". A caller that reuses a parameter record for
// another query has to allow for that.
void AddStepPrefix(std::string& iterationId)
{
    iterationId = STEP_PREFIX + iterationId;
}

}  // namespace

// Sums the time per rank and group from the "Total Op Info" rows, so single operators are not
// added on top of their own total.
std::vector<GroupCommunicationTime> DbClusterDataBase::QueryGroupCommunicationTime(const std::string& iterationId)
{
    const bool filtered = !IsAllSteps(iterationId);
    // The inner GROUP BY reduces the mapping to one row per group; a group listed twice would
    // otherwise double the sums. The LEFT JOIN keeps times whose group is not in the mapping, with
    // NULL names. The factor 1000 turns milliseconds into microseconds.
    std::string sql =
        "SELECT t.rank_id as rankId, ROUND(sum(t.elapsed_time) * 1000, 3) as commTime, g.rank_set as rankSet, "
        "g.group_name as groupIdHash, g.pg_name as pgName FROM ClusterCommunicationTime as t LEFT JOIN (SELECT "
        "rank_set, group_name, pg_name FROM CommunicationGroupMapping group by group_name) as g ON t.group_name = "
        "g.group_name WHERE trell_op_name = 'Total Op Info'";
    // The step condition and the `filtered` flag given to the reader belong together: the flag
    // says whether there is a placeholder to bind.
    if (filtered) {
        sql += " AND step = ? ";
    }
    sql += " group by t.rank_id, g.group_name";
    // The analysis storage writes steps as "step<n>". The communication views name the number;
    // the performance view names the stored text ("step1", as the base information lists the
    // steps), which keeps its prefix.
    std::string stored = iterationId;
    // Searching backwards from position 0 tests only the start of the text. "1" becomes "step1",
    // and "step1" stays as it is.
    if (filtered && stored.rfind(STEP_PREFIX, 0) != 0) {
        stored = STEP_PREFIX + stored;
    }
    return ReadGroupCommunicationTime(sql, stored, filtered);
}

bool DbClusterDataBase::QueryFastSlowOperatorCompare(const Protocol::DurationListParams& params,
                                                     const std::string& fastRankId, SlowRankEntry& slow)
{
    // One side of the comparison, used as a building block by FastSlowCompareSql; its last bracket
    // closes one that is opened there. The parameters are const, so the prefix is added in SQL
    // with 'step' || ? instead of by AddStepPrefix. A start of 0 stays 0, since subtracting the
    // base time would give a large negative number.
    static const std::string side =
        "     select t.rank_id as rankId, t.trell_op_name AS opName,     ROUND(t.elapsed_time * 1000, 3) AS "
        "elapseTime,     CASE WHEN start_timestamp = 0 THEN 0 ELSE ROUND((start_timestamp - ?/1000.0), 3) END as "
        "startTime from ClusterCommunicationTime t     where t.rank_id = ? and step = 'step' || ? and t.group_name = ? "
        "and opName != 'Total Op Info'  ) ";
    static const std::string sql = FastSlowCompareSql(side);
    return ReadFastSlowOperatorCompare(sql, params, fastRankId, slow);
}

// Must follow QueryOperatorCount on the same record, as no prefix is added here.
bool DbClusterDataBase::QueryAllOperators(Protocol::OperatorDetailsParams& params,
                                          std::vector<CommunicationOperatorDetail>& operators)
{
    // The iteration is bound as the record holds it: QueryOperatorCount has prefixed it.
    static const std::string sql =
        "SELECT t.trell_op_name as operatorName, ROUND((start_timestamp - ?/1000.0) / 1000.0, 3) as startTime, "
        "ROUND(elapsed_time, 4) as elapseTime, ROUND(transit_time, 4) as transitTime, ROUND(synchronization_time, 4) "
        "as synchronizationTime, ROUND(wait_time, 4) as waitTime, ROUND(idle_time, 4) as idleTime, CASE WHEN "
        "synchronization_time = 0 THEN 0 ELSE ROUND(synchronization_time  / (synchronization_time + transit_time), 4) "
        "END AS synchronizationTimeRatio, CASE WHEN wait_time = 0 THEN 0 ELSE ROUND(wait_time / (wait_time + "
        "transit_time), 4) END AS waitTimeRatio, bw.sdma_bw as sdmaBw, bw.rdma_bw as rdmaBw FROM "
        "ClusterCommunicationTime t LEFT JOIN (     SELECT trell_op_name,     MAX(CASE WHEN band_type = 'SDMA' THEN "
        "bandwidth ELSE 0 END) AS sdma_bw,     MAX(CASE WHEN band_type = 'RDMA' THEN bandwidth ELSE 0 END) AS "
        "rdma_bw     FROM ClusterCommunicationBandwidth b    WHERE b.step = ? AND b.rank_id = ? AND b.group_name = ? "
        "AND trell_op_name != 'Total Op Info'    GROUP BY trell_op_name ) bw ON t.trell_op_name = bw.trell_op_name "
        "WHERE t.step = ? AND t.rank_id = ? AND t.group_name = ? AND t.trell_op_name != 'Total Op Info'";
    // The text takes seven values: the base time, then step, rank and group for the bandwidth
    // part, and the same three again for the time rows. The subquery folds the band types into one
    // row per operator, so the join does not repeat operators, and one without bandwidth rows is
    // kept with NULL figures.
    return ReadAllOperators(sql, params, operators);
}

bool DbClusterDataBase::QueryOperatorCount(Protocol::OperatorDetailsParams& params, int32_t& count)
{
    // The prefix is written into the caller's record on purpose, since QueryAllOperators binds it
    // afterwards.
    AddStepPrefix(params.iterationId);
    // The aliases iteration_id and op_suffix give the step and group columns names that conditions
    // appended to this text can use.
    return ReadOperatorCount("SELECT count(*), step as iteration_id, group_name as op_suffix FROM "
                             "ClusterCommunicationTime WHERE trell_op_name != 'Total Op Info' ",
                             params, count);
}

bool DbClusterDataBase::QueryGroups(std::vector<CommunicationGroupInfo>& groups)
{
    // A mapping table may lack pg_name. An empty text then takes its place, so the reader finds
    // the same three columns in either case.
    const std::string sql = std::string("SELECT rank_set as rank, group_name as group_id_hash,") +
                            (CheckTableColumn("CommunicationGroupMapping", "pg_name") ? "pg_name" : " '' as pg_name ") +
                            " FROM CommunicationGroupMapping";
    return ReadGroups(sql, groups);
}

bool DbClusterDataBase::QueryMatrix(Protocol::MatrixBandwidthParams& params, std::vector<MatrixInfo>& matrix)
{
    // The reader rounds the figures to four places.
    static const std::string sql =
        "SELECT src_rank as srcRank, dst_rank as dstRank, transport_type as transportType, transit_size as "
        "transitSize, transit_time as transitTime, bandwidth as bandwidth ,trell_op_name as "
        "opName FROM ClusterCommunicationMatrix t WHERE group_name = ? AND step = ? AND trell_op_name = ? ";
    // The group comes before the step in this text, unlike in most of the other queries here, so
    // the values have to be bound in that order.
    AddStepPrefix(params.iterationId);
    return ReadMatrix(sql, params, matrix);
}

bool DbClusterDataBase::QueryBandwidth(Protocol::BandwidthDataParams& params, std::vector<BandwidthInfo>& rows)
{
    // One row per packet size is stored; the window keeps one per band type.
    static const std::string sql =
        "SELECT band_type, ROUND(transit_size, 4) as transit_size,ROUND(transit_time, 4) as "
        "transit_time,ROUND(bandwidth, 4) as bandwidth_size,ROUND(large_packet_ratio, 4)  as large_packet_ratio from "
        "(SELECT*,ROW_NUMBER() OVER (PARTITION BY band_type) AS rn FROM (SELECT * FROM ClusterCommunicationBandwidth "
        "t WHERE step = ? AND rank_id = ? AND group_name = ? AND trell_op_name = ?))t WHERE rn = 1";
    // The record is changed before the reader binds it. The handler passes a copy, so the request
    // keeps its bare number.
    AddStepPrefix(params.iterationId);
    return ReadBandwidth(sql, params, rows);
}

// Builds a JSON object from packet size to count and total duration. If the statement cannot be
// prepared, `distribution` is left as it was; if there are no rows, it is cleared.
bool DbClusterDataBase::QueryDistribution(Protocol::DistributionDataParams& params, std::string& distribution)
{
    static const std::string sql =
        "SELECT package_size, count, total_duration FROM ClusterCommunicationBandwidth t WHERE step = ? AND rank_id = "
        "? AND group_name = ? AND trell_op_name = ? AND band_type = ? ;";
    AddStepPrefix(params.iterationId);
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(sql)) {
        ServerLog::Error("Failed to prepare a statement to query distributed data. error:",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        return false;
    }
    // The list follows the order of the five placeholders: step, rank, group, operator, band type.
    for (const std::string* value : {&params.iterationId, &params.rankId, &params.groupIdHash, &params.operatorName,
                                     &params.transportType}) {
        statement->BindText(statement->TakeNextParamIndex(), *value);
    }
    // Built from the column texts as the engine renders them: {"1.5":[3,12.0]}.
    std::string json = "{";
    bool anyRow = false;
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    while (result && result->Next()) {
        json += "\"" + result->GetString(0) + "\":[" + result->GetString(1) + "," + result->GetString(2) + "],";
        anyRow = true;
    }
    // Every row ends in a comma, so the last one can be overwritten by the closing brace:
    // {"1.5":[3,12.0], becomes {"1.5":[3,12.0]}. Without rows the last character would be the
    // opening brace, so that case yields an empty text rather than an object.
    if (anyRow) {
        json.back() = '}';
        distribution = json;
    } else {
        distribution.clear();
    }
    return true;
}

bool DbClusterDataBase::QueryOperatorNames(Protocol::OperatorNamesParams& params, std::vector<std::string>& names)
{
    std::string sql =
        "SELECT DISTINCT trell_op_name FROM (SELECT trell_op_name FROM ClusterCommunicationTime t LEFT JOIN "
        "CommunicationGroupMapping m ON m.group_name = t.group_name WHERE step = ? AND m.group_name = ?";
    // An empty rank list means no restriction. The ranks become part of the SQL text, not bound
    // values, so they go through CheckSqlParam, and an empty result ends the query before `params`
    // is changed.
    if (!params.rankList.empty()) {
        const std::string ranks = CheckSqlParam(params.rankList);
        if (ranks.empty()) {
            return false;
        }
        sql += " AND rank_id IN " + ranks;
    }
    sql += " ORDER BY trell_op_name)";
    AddStepPrefix(params.iterationId);
    return ReadOperatorNames(sql, params, names);
}

// Gives the times of one operator per rank, with its SDMA and RDMA figures beside them. Those
// figures are NULL for a rank without bandwidth rows, because of the LEFT JOIN.
bool DbClusterDataBase::QueryRankDurationList(Protocol::DurationListParams& params, std::vector<RankDuration>& rows)
{
    std::string inBandwidth;
    std::string inTime;
    if (!params.rankList.empty()) {
        const std::string ranks = CheckSqlParam(params.rankList);
        if (ranks.empty()) {
            return false;
        }
        // The same restriction is written twice. In the outer query both `t` and `bw` have a
        // rank_id, so the bare name would be ambiguous there.
        inBandwidth = " AND rank_id IN " + ranks;
        inTime = " AND t.rank_id IN " + ranks;
    }
    // Seven placeholders: the base time, then step, group and operator inside the bandwidth
    // subquery, and the same three for the outer rows. The ratios test for 0 first, which avoids
    // dividing 0 by 0; with a wait of 2 and a transit of 6 the wait ratio is 0.25. Grouping the
    // subquery by rank keeps the join from repeating a rank's row.
    const std::string sql =
        "SELECT t.rank_id as rank_id, CASE WHEN start_timestamp = 0 THEN 0 ELSE ROUND((start_timestamp - ?/1000.0) / "
        "1000.0, 4) END, ROUND(elapsed_time, 4) as elapse_time, ROUND(transit_time, 4) as transit_time, "
        "ROUND(synchronization_time, 4) as synchronization_time, ROUND(wait_time, 4) as wait_time, ROUND(idle_time, 4) "
        "as idle_time, CASE WHEN synchronization_time = 0 THEN 0 ELSE ROUND(synchronization_time  / "
        "(synchronization_time + transit_time), 4) END AS synchronization_time_ratio, CASE WHEN wait_time = 0 THEN 0 "
        "ELSE  ROUND(wait_time / (wait_time + transit_time), 4) END AS wait_time_ratio, bw.sdma_bw as sdma_bw, "
        "bw.rdma_bw as rdma_bw, bw.sdma_time as sdma_time, bw.rdma_time as rdma_time FROM ClusterCommunicationTime t  "
        "LEFT JOIN CommunicationGroupMapping map ON map.group_name = t.group_name LEFT JOIN (    SELECT rank_id,     "
        "MAX(CASE WHEN band_type = 'SDMA' THEN bandwidth ELSE 0 END) AS sdma_bw,     MAX(CASE WHEN band_type = 'RDMA' "
        "THEN bandwidth ELSE 0 END) AS rdma_bw,     MAX(CASE WHEN band_type = 'SDMA' THEN transit_time ELSE 0 END) AS "
        "sdma_time,     MAX(CASE WHEN band_type = 'RDMA' THEN transit_time ELSE 0 END) AS rdma_time     FROM "
        "ClusterCommunicationBandwidth b    LEFT JOIN CommunicationGroupMapping m ON m.group_name = b.group_name    "
        "WHERE step = ? AND m.group_name = ? AND trell_op_name = ? " +
        inBandwidth +
        "    GROUP BY rank_id ) bw ON t.rank_id = bw.rank_id  WHERE t.step = ? AND map.group_name = ? AND "
        "t.trell_op_name = ? " +
        inTime;
    AddStepPrefix(params.iterationId);
    return ReadRankDurationList(sql, params, rows);
}

bool DbClusterDataBase::QueryOperatorTimeline(Protocol::DurationListParams& params,
                                              std::vector<OperatorTimelineItem>& rows)
{
    // Both times come out in nanoseconds: the start is stored in microseconds and multiplied by
    // 1000, the elapsed time in milliseconds and multiplied by 1000000. An elapsed time of 0.5
    // becomes 500000.
    std::string sql =
        "SELECT rank_id, trell_op_name as op_name, CASE WHEN start_timestamp = 0 THEN 0 ELSE (start_timestamp - "
        "?/1000.0)*1000.0 END as start_time,  (elapsed_time * 1000000) as elapse_time From ClusterCommunicationTime t "
        "LEFT JOIN CommunicationGroupMapping m ON m.group_name = t.group_name WHERE step = ? AND m.group_name = ? AND "
        "trell_op_name <> 'Total Op Info'";
    if (!params.rankList.empty()) {
        const std::string ranks = CheckSqlParam(params.rankList);
        if (ranks.empty()) {
            return false;
        }
        sql += " AND rank_id IN " + ranks;
    }
    // The total row's name stands for no filter, so the operators are all listed. Any other name
    // adds a fourth placeholder at the end, and the reader has to bind it under the same
    // condition.
    if (params.operatorName != TOTAL_OP_INFO) {
        sql += " AND trell_op_name = ?";
    }
    // Ranks are stored as text; the cast sorts them as numbers, so "2" comes before "10". It has
    // to be appended after the optional conditions.
    sql += " ORDER by CAST(rank_id AS UNSIGNED) ASC";
    AddStepPrefix(params.iterationId);
    return ReadOperatorTimeline(sql, params, rows);
}

// Takes the names from the matrix table, not the time table, so only operators with matrix rows
// are offered.
bool DbClusterDataBase::QuerySortOpNames(Protocol::OperatorNamesParams& params, std::vector<std::string>& names)
{
    AddStepPrefix(params.iterationId);
    return ReadSortOpNames("SELECT DISTINCT t.trell_op_name  FROM ClusterCommunicationMatrix t WHERE t.step = ? AND "
                           "t.group_name = ? ORDER BY t.trell_op_name",
                           params, names);
}

// Has no step or rank condition, so the rows cover the whole database. Empty transfers and the
// total rows are left out, as they would not describe a single transfer.
bool DbClusterDataBase::QueryPacketData(std::vector<PacketInfo>& rows)
{
    return ReadPacketData("SELECT band_type, transit_size, transit_time FROM ClusterCommunicationBandwidth WHERE "
                          "(band_type = 'RDMA' OR band_type = 'SDMA') AND transit_size > 0 AND trell_op_name != 'Total "
                          "Op Info';",
                          rows);
}

bool DbClusterDataBase::QueryBandwidthContention(std::vector<BandwidthContentionInfo>& rows, const std::string& rankId)
{
    // The join needs the four columns step, group, rank and operator to pair a bandwidth row with
    // its own time row. The elapsed time is scaled to microseconds, the unit of the start time, so
    // start plus duration gives an end on the same scale. Here the start is not made relative to a
    // base time.
    static const std::string sql =
        "SELECT t1.trell_op_name, ROUND(start_timestamp, 3) AS startTime, ROUND(elapsed_time * 1000.0, 3), bandwidth "
        "FROM ClusterCommunicationBandwidth AS t1 INNER JOIN ClusterCommunicationTime AS t2 ON t1.step = t2.step AND "
        "t1.group_name = t2.group_name AND  t1.rank_id = t2.rank_id AND t1.trell_op_name = t2.trell_op_name  WHERE "
        "t1.rank_id = ? AND band_type = 'SDMA' AND transit_size > 0 ORDER BY startTime;";
    return ReadBandwidthContention(sql, rankId, rows);
}

bool DbClusterDataBase::QueryRetransmission(std::vector<RetransmissionInfo>& rows)
{
    // One row per step, rank set and operator, taken over the ranks involved: the shortest elapsed
    // time next to the longest RDMA transit time. If two ranks took 5 and 9 in total and 1 and 4
    // in transit, the row holds 5 and 4.
    static const std::string sql =
        "SELECT t1.step, t3.rank_set, t1.trell_op_name, MIN(t2.elapsed_time), MAX(t1.transit_time)  FROM "
        "ClusterCommunicationBandwidth AS t1 INNER JOIN ClusterCommunicationTime AS t2 ON  t1.step = t2.step AND "
        "t1.group_name = t2.group_name AND  t1.trell_op_name = t2.trell_op_name AND t1.rank_id = t2.rank_id INNER "
        "JOIN CommunicationGroupMapping AS t3 ON  t1.group_name = t3.group_name WHERE band_type = 'RDMA' AND "
        "t1.trell_op_name != 'Total Op Info'  GROUP BY t1.step, t3.rank_set, t1.trell_op_name";
    return ReadRetransmission(sql, rows);
}

std::optional<std::vector<OpTypeStatistics>> DbClusterDataBase::FetchOperatorTypes(const std::string& stepId)
{
    // The prefix goes into a temporary text, so the caller's `stepId` is unchanged; it must be the
    // bare number, as an existing prefix is not detected.
    return ReadOperatorTypes(STEP_PREFIX + stepId,
                             "SELECT trell_op_name as op_type, group_name FROM ClusterCommunicationTime WHERE "
                             "trell_op_name != 'Total Op Info' AND step = ?");
}

}  // namespace Vorn::Module::FullDb
