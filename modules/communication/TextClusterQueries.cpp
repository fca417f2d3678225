// The communication queries of "cluster.db": the SQL over the imported tables; the shared
// readers of VirtualClusterDatabase bind and read.

#include <sqlite3.h>

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/communication/TextClusterDatabase.h"
#include "modules/communication/TextClusterJoins.h"

namespace Vorn::Module {

using Vorn::Server::ServerLog;

// Sums the 'Total Op Info' time of each rank in each group, over one iteration or, when the id
// stands for all steps, over every iteration. The subselect keeps one row per group_id_hash: a
// hash stored twice in group_id would otherwise match each time row twice and double the sum. The
// left join keeps time rows whose suffix has no group; their group columns are NULL, and those of
// one rank fall into one result row.
std::vector<GroupCommunicationTime> TextClusterDatabase::QueryGroupCommunicationTime(const std::string& iterationId)
{
    const bool filtered = !IsAllSteps(iterationId);
    std::string sql =
        "SELECT t.rank_id as rankId, ROUND(sum(t.elapse_time) * 1000, 3) as commTime, g.rank_set as  rankSet, "
        "g.group_id_hash as groupIdHash, g.pg_name as pgName FROM communication_time_info as t LEFT JOIN (SELECT "
        "rank_set, group_id_hash, pg_name FROM group_id group by group_id_hash) as g ON t.op_suffix = "
        "g.group_id_hash WHERE op_name = 'Total Op Info'";
    // The condition has to go in before the GROUP BY, and it brings the only placeholder. The same
    // flag goes to the reader, so that a value is bound only when there is a place for it.
    if (filtered) {
        sql += " AND iteration_id = ? ";
    }
    sql += " group by t.rank_id, g.group_id_hash";
    return ReadGroupCommunicationTime(sql, iterationId, filtered);
}

// Compares the operators of one group between two ranks, reading each rank with the same piece of
// SQL.
bool TextClusterDatabase::QueryFastSlowOperatorCompare(const Protocol::DurationListParams& params,
                                                       const std::string& fastRankId, SlowRankEntry& slow)
{
    // One rank's half of the comparison. Its closing parenthesis has no opening one here, so the
    // text only works inside the statement built around it. Its placeholders come in the order
    // start offset, rank, iteration, group. A start of 0 stays 0 instead of turning negative once
    // the offset is taken off; with offset 2000, a start of 5000 gives 3.0.
    static const std::string side =
        "     select t.rank_id as rankId, t.op_name AS opName,     ROUND(t.elapse_time * 1000, 3) AS elapseTime,     "
        "CASE WHEN start_time = 0 THEN 0 ELSE ROUND((start_time - ?) / 1000.0, 3) END as startTime     from "
        "communication_time_info t     where t.rank_id = ? and iteration_id = ? and t.op_suffix = ? and opName != "
        "'Total Op Info'  ) ";
    static const std::string sql = FastSlowCompareSql(side);
    return ReadFastSlowOperatorCompare(sql, params, fastRankId, slow);
}

// Gives each operator of one rank and group its times together with its SDMA and RDMA bandwidth.
bool TextClusterDatabase::QueryAllOperators(Protocol::OperatorDetailsParams& params,
                                            std::vector<CommunicationOperatorDetail>& operators)
{
    // The subselect folds an operator's bandwidth rows, one per transport type, into a single row,
    // so the join does not repeat the time row: SDMA 10 and RDMA 7 become sdma_bw 10 and rdma_bw
    // 7, and a transport without a row gives 0. As an inner join it drops operators that have no
    // bandwidth row at all. The placeholders run offset, then iteration, rank, group for the
    // subselect, then the same three again. Dividing by 1000000.0 keeps the fraction of integer
    // starts: 1234567 past the offset gives 1.2346.
    static const std::string sql =
        "SELECT t.op_name as operatorName, CASE WHEN start_time = 0 THEN 0 ELSE ROUND((start_time - ?) / 1000000.0, "
        "4) END as startTime, ROUND(elapse_time, 4) as elapseTime, ROUND(transit_time, 4) as transitTime, "
        "ROUND(synchronization_time, 4) as synchronizationTime, ROUND(wait_time, 4) as waitTime, ROUND(idle_time, 4) "
        "as idleTime, ROUND(synchronization_time_ratio, 4) as synchronizationTimeRatio, ROUND(wait_time_ratio, 4) as "
        "waitTimeRatio, bw.sdma_bw as sdmaBw, bw.rdma_bw as rdmaBw FROM communication_time_info t JOIN (     SELECT "
        "op_name,     MAX(CASE WHEN transport_type = 'SDMA' THEN bandwidth_size ELSE 0 END) AS sdma_bw,     "
        "MAX(CASE WHEN transport_type = 'RDMA' THEN bandwidth_size ELSE 0 END) AS rdma_bw     FROM "
        "communication_bandwidth_info WHERE iteration_id = ? AND rank_id = ? AND op_suffix = ? AND op_name != 'Total "
        "Op Info'     GROUP BY op_name ) bw ON t.op_name = bw.op_name  WHERE t.iteration_id = ? AND t.rank_id = ? AND "
        "t.op_suffix = ? AND t.op_name != 'Total Op Info'";
    // The reader settles the order column in its own copy; the caller's record stays as sent.
    Protocol::OperatorDetailsParams copy = params;
    return ReadAllOperators(sql, copy, operators);
}

bool TextClusterDatabase::QueryOperatorCount(Protocol::OperatorDetailsParams& params, int32_t& count)
{
    // The text ends inside its WHERE clause with a trailing space, so further AND conditions can
    // be put straight after it.
    return ReadOperatorCount("SELECT count(*) AS nums from communication_time_info where op_name != 'Total Op Info' ",
                             params, count);
}

bool TextClusterDatabase::QueryGroups(std::vector<CommunicationGroupInfo>& groups)
{
    // DISTINCT covers all three columns, so a hash stored under two pg_name values comes back
    // twice.
    return ReadGroups("SELECT DISTINCT rank_set as rank, group_id_hash, pg_name FROM group_id", groups);
}

namespace {

// With the view's index (group_name, iteration_id, op_sort) the rows come in row-id order, as they
// do from a scan of the table without it. The reader rounds the figures to four places.
const std::string MATRIX_COLUMNS =
    "SELECT src_rank as srcRank, dst_rank as dstRank, transport_type as transportType, transit_size as "
    "transitSize, transit_time as transitTime, bandwidth as bandwidth ,op_name as opName FROM "
    "communication_matrix CM ";
// The placeholders are group, iteration, operator, in that order, and every statement built from
// this piece expects its values so. The trailing space lets a further AND follow.
const std::string MATRIX_FILTER = "WHERE group_name = ? AND iteration_id = ? AND op_sort = ? ";
// Joined from the two strings above while the program starts, so it has to stay below them:
// strings of one source file are initialised from top to bottom. The columns are kept apart from
// the filter because QueryMatrixPart puts NOT INDEXED between them, where SQLite's grammar wants
// it, right after the table and its alias.
const std::string MATRIX_SQL = MATRIX_COLUMNS + MATRIX_FILTER;

}  // namespace

bool TextClusterDatabase::QueryMatrix(Protocol::MatrixBandwidthParams& params, std::vector<MatrixInfo>& matrix)
{
    return ReadMatrix(MATRIX_SQL, params, matrix);
}

// Finds the lowest and highest row id of one matrix. Rows with ids 10, 14 and 20 give the span 10
// to 20, so its width is an upper bound and not the row count; QueryMatrixPartSizes counts the
// rows. A matrix without rows gives 0 to -1 and still returns true, as the outer select yields one
// row either way; false means the read itself failed.
bool TextClusterDatabase::QueryMatrixSpan(const Protocol::MatrixBandwidthParams& params, MatrixRowSpan& span)
{
    // The ends are two seeks in the view's index, each its own select: min() and max() in one
    // select step every row through the aggregates. The rows are counted by parts, side by side.
    const std::string group = " FROM communication_matrix WHERE group_name = ?1 AND iteration_id = ?2 AND op_sort = ?3";
    // The shared text appears twice in this statement. Its numbered placeholders let both copies
    // use the same three values, where plain question marks would ask for six.
    std::unique_ptr<SqliteStatement> statement = PrepareMatrixCount(
        "SELECT (SELECT id" + group + " ORDER BY id LIMIT 1), (SELECT id" + group + " ORDER BY id DESC LIMIT 1)",
        params, {});
    const std::unique_ptr<SqliteResultSet> result = statement ? statement->ExecuteQuery() : nullptr;
    if (!result || !result->Next()) {
        return false;
    }
    // No rows: both ends NULL.
    span.first = result->IsNullAt(0) ? 0 : result->GetInt64At(0);
    span.last = result->IsNullAt(1) ? -1 : result->GetInt64At(1);
    return true;
}

// Counts the matrix rows in each id range, in the order of the ranges: ids 10, 14 and 20 with the
// parts 10-15 and 16-20 give 2 and 1. A failure part way returns false and leaves the counts so
// far in the list, so the sizes count only after true.
bool TextClusterDatabase::QueryMatrixPartSizes(const Protocol::MatrixBandwidthParams& params,
                                               const std::vector<RowIdRange>& parts, std::vector<int64_t>& sizes)
{
    // The span of an empty matrix, 0 to -1, ends here as a first part whose last id lies before
    // its first.
    if (parts.empty() || parts.front().last < parts.front().first) {
        return false;
    }
    // A count of each part's ids in the view's index: no row of the table is read.
    sizes.clear();
    for (const RowIdRange& part : parts) {
        // The range ends are passed as leading values and so take ?1 and ?2, which is why the
        // three texts start at ?3 here and not at ?1 as in QueryMatrixSpan.
        std::unique_ptr<SqliteStatement> statement = PrepareMatrixCount(
            "SELECT count(*) FROM communication_matrix WHERE id BETWEEN ?1 AND ?2 AND group_name = ?3 AND "
            "iteration_id = ?4 AND op_sort = ?5",
            params, {part.first, part.last});
        const std::unique_ptr<SqliteResultSet> result = statement ? statement->ExecuteQuery() : nullptr;
        if (!result || !result->Next()) {
            return false;
        }
        sizes.push_back(result->GetInt64At(0));
    }
    return true;
}

// Reads the matrix rows with ids from first to last, both included, and hands them to the sink.
// The rows argument is the number of matrix rows in that range, as QueryMatrixPartSizes counts it;
// it only decides how the range is read, so a wrong count costs time but changes no result.
bool TextClusterDatabase::QueryMatrixPart(const Protocol::MatrixBandwidthParams& params, int64_t first, int64_t last,
                                          int64_t rows, const MatrixRowSink& take)
{
    // Both give the rows in row-id order; the index costs a seek of the table for each row, a
    // scan of the range reads the rows of other matrices in it too.
    static const std::string indexed = MATRIX_SQL + "AND id BETWEEN ? AND ? ";
    static const std::string scanned = MATRIX_COLUMNS + "NOT INDEXED " + MATRIX_FILTER + "AND id BETWEEN ? AND ? ";
    // Scans when at least half of the ids in the range belong to the matrix. For ids 100 to 199,
    // 50 rows give 100 >= 100 and a scan, 49 rows give 98 and the index. Ids that no longer exist
    // count towards the width too. NOT INDEXED rules out the index but not the lookup by row id,
    // so the scan still stays within the range.
    const bool mostlyMatrix = last >= first && 2 * rows >= last - first + 1;
    const std::pair<int64_t, int64_t> ids{first, last};
    return ReadMatrix(mostlyMatrix ? scanned : indexed, params, take, &ids);
}

// Opens a second, read-only reader on the same file. It has a mutex of its own, so its reads do
// not wait for this object's lock, and its connection is opened for one thread, so each thread
// needs its own reader. Returns null when the file cannot be opened.
std::shared_ptr<VirtualClusterDatabase> TextClusterDatabase::OpenPartReader()
{
    auto reader = std::make_shared<TextClusterDatabase>(std::make_shared<std::recursive_mutex>());
    if (!reader->OpenDbReadOnly(GetDbPath(), ConnectionUse::ONE_THREAD)) {
        return nullptr;
    }
    return reader;
}

// Prepares a statement over one matrix and binds its values by position: first the leading
// numbers, then group, iteration and operator. The SQL has to number its placeholders in that
// order. Returns null after logging when the statement cannot be created or prepared.
std::unique_ptr<SqliteStatement> TextClusterDatabase::PrepareMatrixCount(const std::string& sql,
                                                                         const Protocol::MatrixBandwidthParams& params,
                                                                         const std::vector<int64_t>& leading)
{
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(sql)) {
        ServerLog::Error("Failed to prepare a matrix count statement. error:",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        return nullptr;
    }
    for (const int64_t value : leading) {
        statement->BindInt64(statement->TakeNextParamIndex(), value);
    }
    // Pointers, because a list of strings would hold copies that are gone after the loop; this way
    // the bound texts are those of params, which outlive this call.
    for (const std::string* value : {&params.groupIdHash, &params.iterationId, &params.operatorName}) {
        statement->BindText(statement->TakeNextParamIndex(), *value);
    }
    return statement;
}

bool TextClusterDatabase::QueryBandwidth(Protocol::BandwidthDataParams& params, std::vector<BandwidthInfo>& rows)
{
    static const std::string sql =
        "SELECT transport_type,ROUND(transit_size, 4) as transit_size,ROUND(transit_time, 4) as "
        "transit_time,ROUND(bandwidth_size, 4) as bandwidth_size,ROUND(large_package_ratio, 4)  as "
        "large_package_ratio from communication_bandwidth_info b  WHERE iteration_id = ? AND rank_id = ? AND "
        "op_suffix = ? AND op_name = ? ";
    return ReadBandwidth(sql, params, rows);
}

// Reads the stored size distribution of one operator and transport type. When no row matches, the
// caller's string keeps its old content and the result is still true, so true does not say that a
// value was found. With several matching rows the last one read stays.
bool TextClusterDatabase::QueryDistribution(Protocol::DistributionDataParams& params, std::string& distribution)
{
    static const std::string sql =
        "SELECT size_distribution FROM communication_bandwidth_info b WHERE iteration_id = ? AND rank_id = ? AND "
        "b.op_suffix = ? AND op_name = ? AND transport_type = ? ;";
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(sql)) {
        ServerLog::Error("Failed to prepare distribution data statement. error:",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        return false;
    }
    // The order of this list is the order of the placeholders in the statement; a change to one
    // needs the same change in the other.
    for (const std::string* value : {&params.iterationId, &params.rankId, &params.groupIdHash, &params.operatorName,
                                     &params.transportType}) {
        statement->BindText(statement->TakeNextParamIndex(), *value);
    }
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    while (result && result->Next()) {
        distribution = result->GetString(0);
    }
    return true;
}

bool TextClusterDatabase::QueryOperatorNames(Protocol::OperatorNamesParams& params, std::vector<std::string>& names)
{
    // 'Total Op Info' is not filtered out here, so it is among the names when the group has it.
    // DISTINCT folds the rows that several ranks hold for the same operator.
    return ReadOperatorNames(
        "SELECT DISTINCT op_name FROM communication_time_info WHERE iteration_id = ? AND op_suffix = ? ORDER BY op_name",
        params, names);
}

bool TextClusterDatabase::QueryRankDurationList(Protocol::DurationListParams& params, std::vector<RankDuration>& rows)
{
    // The counterpart of QueryAllOperators with the roles swapped: one operator, a row per rank.
    // The four figures of the subselect are each a maximum of their own, so with several rows of
    // one transport the bandwidth and the time may come from different rows. A rank without
    // bandwidth rows for the operator is left out. Values go in as offset, then iteration, group,
    // operator, twice.
    static const std::string sql =
        "SELECT t.rank_id as rank_id, CASE WHEN start_time = 0 THEN 0 ELSE ROUND((start_time - ?) / 1000000.0, 4) "
        "END as startTime, ROUND(elapse_time, 4) as elapse_time, ROUND(transit_time, 4) as transit_time, "
        "ROUND(synchronization_time, 4) as synchronization_time, ROUND(wait_time, 4) as wait_time, ROUND(idle_time, 4) "
        "as idle_time, ROUND(synchronization_time_ratio, 4) as synchronization_time_ratio, ROUND(wait_time_ratio, 4) "
        "as wait_time_ratio, bw.sdma_bw as sdma_bw, bw.rdma_bw as rdma_bw, bw.sdma_time as sdma_time, bw.rdma_time as "
        "rdma_time FROM communication_time_info t JOIN (     SELECT rank_id,     MAX(CASE WHEN transport_type = "
        "'SDMA' THEN bandwidth_size ELSE 0 END) AS sdma_bw,     MAX(CASE WHEN transport_type = 'RDMA' THEN "
        "bandwidth_size ELSE 0 END) AS rdma_bw,     MAX(CASE WHEN transport_type = 'SDMA' THEN transit_time ELSE 0 "
        "END) AS sdma_time,     MAX(CASE WHEN transport_type = 'RDMA' THEN transit_time ELSE 0 END) AS rdma_time     "
        "FROM communication_bandwidth_info WHERE iteration_id = ? AND op_suffix = ? AND op_name = ?     GROUP BY "
        "rank_id ) bw ON t.rank_id = bw.rank_id WHERE iteration_id = ? AND op_suffix = ? AND op_name = ? ";
    return ReadRankDurationList(sql, params, rows);
}

bool TextClusterDatabase::QueryOperatorTimeline(Protocol::DurationListParams& params,
                                                std::vector<OperatorTimelineItem>& rows)
{
    std::string sql =
        "SELECT rank_id, op_name, CASE WHEN start_time = 0 THEN 0 ELSE (start_time - ?) END as startTime, "
        "(elapse_time * 1000000) as elapse_time From communication_time_info WHERE iteration_id = ? AND op_suffix = ? ";
    // 'Total Op Info' as the chosen operator stands for all the single operators. That form has
    // three placeholders and the other has four, so the operator name may be bound only in the
    // second case.
    sql += params.operatorName == TOTAL_OP_INFO ? " AND op_name <> 'Total Op Info'" : " AND op_name = ?";
    // Rank ids are compared as numbers: as text, "10" would come before "2".
    sql += " ORDER by CAST(rank_id AS UNSIGNED) ASC";
    return ReadOperatorTimeline(sql, params, rows);
}

bool TextClusterDatabase::QuerySortOpNames(Protocol::OperatorNamesParams& params, std::vector<std::string>& names)
{
    // Matrix rows point to their group by its row id, so the hash is reached through group_id. The
    // condition on the hash is never true for a NULL, so matrix rows without a group drop out in
    // spite of the left join.
    return ReadSortOpNames("SELECT DISTINCT op_sort  FROM communication_matrix cm LEFT JOIN group_id g ON cm.group_id = "
                           "g.id WHERE iteration_id = ? AND g.group_id_hash = ? ORDER BY op_sort",
                           params, names);
}

// Takes the packets of every iteration, rank and group, unrounded. A NULL transit size fails the
// comparison and is left out like a zero.
bool TextClusterDatabase::QueryPacketData(std::vector<PacketInfo>& rows)
{
    return ReadPacketData("SELECT transport_type, transit_size, transit_time FROM communication_bandwidth_info WHERE "
                          "(transport_type = 'RDMA' OR transport_type = 'SDMA') AND transit_size > 0 AND op_name != "
                          "'Total Op Info';",
                          rows);
}

// Lists one rank's SDMA operators over all iterations by start time. An operator name recurs
// across iterations, ranks and groups, so the join needs all four columns; without one of them a
// bandwidth row would pair with the times of other runs.
bool TextClusterDatabase::QueryBandwidthContention(std::vector<BandwidthContentionInfo>& rows,
                                                   const std::string& rankId)
{
    static const std::string sql =
        "SELECT t1.op_name, ROUND(start_time / 1000.0, 3) AS startTime, ROUND(elapse_time * 1000.0, 3), "
        "bandwidth_size FROM communication_bandwidth_info  AS t1 INNER JOIN communication_time_info AS t2 ON  "
        "t1.iteration_id = t2.iteration_id AND t1.rank_id = t2.rank_id AND t1.op_name = t2.op_name AND t1.op_suffix = "
        "t2.op_suffix  WHERE t1.rank_id = ? AND transport_type = 'SDMA' AND transit_size > 0 ORDER BY startTime;";
    return ReadBandwidthContention(sql, rankId, rows);
}

// The scans joined in memory where they can; the statements otherwise.
bool TextClusterDatabase::QueryAdvisorRows(ClusterAdvisorRows& rows)
{
    // An answer without rows is still an answer: only a missing one leads to the statements.
    if (std::optional<ClusterAdvisorRows> joined = JoinAdvisorRows(GetDbPath())) {
        rows = std::move(*joined);
        return true;
    }
    // Drops what the caller's record held, so that both ways replace its content. The second
    // statement runs only if the first one succeeded.
    rows = {};
    return QueryBandwidthContentionOfRanksByStatement(rows.sdmaOperatorsByRank) &&
           QueryRetransmissionByStatement(rows.retransmission);
}

// Adds each rank's operators to the end of the list already held for it, so the same map passed
// twice holds every row twice. On failure the map is untouched. This runs the whole advisor read
// and throws the retransmission half away; a caller that wants both halves reads the tables once
// through QueryAdvisorRows.
bool TextClusterDatabase::QueryBandwidthContentionOfRanks(
    std::map<std::string, std::vector<BandwidthContentionInfo>>& rowsByRank)
{
    ClusterAdvisorRows rows;
    if (!QueryAdvisorRows(rows)) {
        return false;
    }
    for (auto& [rank, list] : rows.sdmaOperatorsByRank) {
        auto& into = rowsByRank[rank];
        into.insert(into.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    }
    return true;
}

// The other half of the same advisor read, again added to what the caller holds and left untouched
// on failure.
bool TextClusterDatabase::QueryRetransmission(std::vector<RetransmissionInfo>& rows)
{
    ClusterAdvisorRows read;
    if (!QueryAdvisorRows(read)) {
        return false;
    }
    rows.insert(rows.end(), std::make_move_iterator(read.retransmission.begin()),
                std::make_move_iterator(read.retransmission.end()));
    return true;
}

// The time rows lead: the bandwidth index on (iteration, group, operator, rank) finds each one's
// SDMA row, where leading with the bandwidth rows would search a rank's whole group per row.
// Equal starts keep the order the time rows were written in, as the rank-by-rank read gives them.
bool TextClusterDatabase::QueryBandwidthContentionOfRanksByStatement(
    std::map<std::string, std::vector<BandwidthContentionInfo>>& rowsByRank)
{
    // In SQLite, CROSS JOIN keeps the tables in the written order, where a plain join would leave
    // the planner free to swap them. Ranks sort by the stored value, so text ids put "10" before
    // "2".
    static const std::string sql =
        "SELECT t1.rank_id, t1.op_name, ROUND(start_time / 1000.0, 3) AS startTime, ROUND(elapse_time * 1000.0, 3), "
        "bandwidth_size FROM communication_time_info AS t2 CROSS JOIN communication_bandwidth_info AS t1 ON "
        "t1.iteration_id = t2.iteration_id AND t1.rank_id = t2.rank_id AND t1.op_name = t2.op_name AND t1.op_suffix = "
        "t2.op_suffix WHERE transport_type = 'SDMA' AND transit_size > 0 ORDER BY t1.rank_id, startTime, t2.id;";
    return ReadBandwidthContentionOfRanks(sql, rowsByRank);
}

// Finds per iteration, rank set and operator the shortest elapse time and the longest RDMA transit
// time. The two may come from different ranks: elapse times 5, 3, 9 with transit times 1, 4, 2
// give 3 and 4. Groups with different hashes but the same rank set fall together, and a group
// stored twice changes nothing, since neither a minimum nor a maximum grows with repeated rows.
// Operators whose suffix is not in group_id are left out.
bool TextClusterDatabase::QueryRetransmissionByStatement(std::vector<RetransmissionInfo>& rows)
{
    // The time rows lead, as for the SDMA operators above; the groups are sorted either way.
    static const std::string sql =
        "SELECT t1.iteration_id, t3.rank_set, t1.op_name, MIN(t2.elapse_time), MAX(t1.transit_time)  FROM "
        "communication_time_info AS t2 CROSS JOIN communication_bandwidth_info AS t1 ON  t1.iteration_id = "
        "t2.iteration_id AND t1.op_suffix = t2.op_suffix AND  t1.op_name = t2.op_name AND t1.rank_id = t2.rank_id "
        "INNER JOIN group_id AS t3 ON  t1.op_suffix = t3.group_id_hash WHERE transport_type = 'RDMA' AND t1.op_name "
        "!= 'Total Op Info'  GROUP BY t1.iteration_id, t3.rank_set, t1.op_name";
    return ReadRetransmission(sql, rows);
}

std::optional<std::vector<OpTypeStatistics>> TextClusterDatabase::FetchOperatorTypes(const std::string& stepId)
{
    // The select returns the whole operator name as op_type, one row per time row, so a name held
    // by several ranks comes back once for each of them.
    return ReadOperatorTypes(stepId, "SELECT op_name as op_type, op_suffix FROM communication_time_info WHERE op_name "
                                     "!= 'Total Op Info' AND iteration_id = ?");
}

}  // namespace Vorn::Module
