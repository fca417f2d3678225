// Reads of an imported rank that span ranks: forward/backward phases from "fwdbwd" flows,
// point-to-point communication operators, and communication operators with their copy and
// reduce tasks for the byte-alignment check.
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextAdvisorSql.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"
#include "modules/timeline/sql/TraceSqlPipeline.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// One row per pair of a start ('s') and a finish ('f') point of one "fwdbwd" flow, each tied
// to the slice of its track that begins at the point: the forward and the backward call,
// numbered by forward start.
constexpr const char* CREATE_FWDBWD_PAIRS_SQL =
    "DROP TABLE IF EXISTS tmpFwdbwdFlow;CREATE TEMPORARY TABLE tmpFwdbwdFlow AS WITH combined AS ( \n"
    "    SELECT f.flow_id, f.type, f.timestamp AS slice_begin, s.end_time AS slice_end \n"
    "    FROM flow f JOIN slice s ON f.track_id = s.track_id AND f.timestamp = s.timestamp \n"
    "    WHERE f.cat = 'fwdbwd' AND f.type IN ('s', 'f') \n"
    "    ORDER by f.flow_id \n"
    "), fwd AS ( \n"
    "    SELECT flow_id, slice_begin, slice_end FROM combined WHERE type = 's' \n"
    "), \n"
    "bwd AS ( \n"
    "    SELECT flow_id, slice_begin, slice_end FROM combined WHERE type = 'f' \n"
    "), \n"
    "flowsAscByFwd AS ( \n"
    "    SELECT fwd.slice_begin AS fwdStart, fwd.slice_end AS fwdEnd, \n"
    "    bwd.slice_begin AS bwdStart, bwd.slice_end AS bwdEnd, \n"
    "    ROW_NUMBER() OVER (ORDER BY fwd.slice_begin) AS rowNum \n"
    "    FROM fwd JOIN bwd ON fwd.flow_id = bwd.flow_id \n"
    ") SELECT fwdStart, fwdEnd, bwdStart, bwdEnd, rowNum FROM flowsAscByFwd;";

constexpr const char* P2P_OPERATORS_SQL =
    "SELECT t.pid as pid, t.tid as tid, s.timestamp - ? as startTime, s.duration as duration, s.name as name FROM "
    "slice s JOIN thread t ON s.track_id = t.track_id WHERE s.track_id in (     SELECT t.track_id FROM thread t JOIN "
    "process p ON t.pid = p.pid     WHERE p.process_name in ('TRELL', 'COMMUNICATION', 'Communication') and "
    "t.thread_name like 'Group%' ) AND ( LOWER(s.name) like 'trellop_send%' or LOWER(s.name) like "
    "'trellop_receive%' or LOWER(s.name) like 'trellop_batchsendrecv%' ) AND s.timestamp >= ? AND s.end_time <= ? "
    "ORDER BY s.timestamp ASC";

// The names that begin "trellop", "Memcpy" or "Reduce", as ranges of the binary order: the
// same rows as comparing their first characters, without a new value per row (a blob or NULL
// name is in no range).
constexpr const char* BYTE_ALIGNMENT_ROWS_SQL =
    "SELECT name, args FROM slice WHERE (name >= 'trellop' AND name < 'trelloq') OR (name >= 'Memcpy' AND name < "
    "'Memcpz') OR (name >= 'Reduce' AND name < 'Reducf')";

}  // namespace

bool TextTraceDatabase::QueryFwdBwdDataByFlow(const std::string& rankId, uint64_t minTimestamp,
                                              const std::pair<uint64_t, uint64_t>& range,
                                              std::vector<Protocol::TraceSliceItem>& items)
{
    if (!CheckTablesExist({sliceTable, flowTable})) {
        ServerLog::Error("Failed to check dependent table for query fwdbwd data in the TEXT scenario.");
        return false;
    }
    // The temporary table is connection-local, but the drop, the fill and the read stay in
    // one piece under the file's lock, as every writer of the file takes it.
    const auto lock = LockPath();
    if (!ExecSql(CREATE_FWDBWD_PAIRS_SQL)) {
        ServerLog::Error("Failed to create temp fwdbwd table in the TEXT scenario.");
        return false;
    }
    auto statement = TextQuery::Prepare(*this, TraceSql::FWD_BWD_PHASES_SQL,
                                        "Failed to prepare sql for query fwd/bwd data by flow in the TEXT scenario.");
    if (!statement) {
        return false;
    }
    return TraceSql::QueryFpBpData(statement.get(), rankId, minTimestamp, range, items);
}

bool TextTraceDatabase::QueryP2PCommunicationOpData(const std::string& rankId, uint64_t minTimestamp,
                                                    const std::pair<uint64_t, uint64_t>& range,
                                                    std::vector<Protocol::TraceSliceItem>& items)
{
    auto statement =
        TextQuery::Prepare(*this, P2P_OPERATORS_SQL,
                           "Failed to prepare sql for query p2p communication op data in the TEXT scenario.");
    if (!statement) {
        return false;
    }
    return TraceSql::QueryP2POperatorData(statement.get(), rankId, minTimestamp, range, items);
}

// The rows are grouped as they come: no row is kept, and an operator row's args are not read.
// A read that fails on the way appends nothing.
bool TextTraceDatabase::QueryByteAlignmentAnalyzerData(std::vector<Communication::ByteAlignmentOperatorInfo>& operators)
{
    SqliteStatement statement(db.get());
    if (!statement.Prepare(BYTE_ALIGNMENT_ROWS_SQL)) {
        ServerLog::Error("Failed to prepare sql for query byte alignment analyzer data. Error: ", GetErrorMessage());
        return false;
    }
    const auto rows = statement.ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to query byte alignment analyzer data. Error: ", GetErrorMessage());
        return false;
    }
    std::vector<Communication::ByteAlignmentOperatorInfo> read;
    CommunicationTaskGrouper grouper(read);
    while (rows->Next()) {
        grouper.AddRow(rows->GetTextViewAt(0), [&rows] { return rows->GetTextViewAt(1); });
    }
    if (rows->GetResultCode() != SQLITE_DONE) {
        ServerLog::Error("Failed to query byte alignment analyzer data. Error: ", rows->GetErrorMessage());
        return false;
    }
    grouper.Finish();
    operators.insert(operators.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return true;
}

}  // namespace Vorn::Module::Timeline
