// The lane tree of a rank: its assembly, the host lanes, the Python stack lanes and the
// Overlap Analysis lanes.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "database/DatabaseException.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbReadAhead.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceStringsCache.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/sql/PrepareStatementOrThrow.h"

namespace Vorn::Module::FullDb {

using Protocol::MetaType;
using Server::ServerLog;

namespace {

// The metaType labels the rows that are read and also picks the query whose rows may have been
// read ahead. The sql text must name its result columns globalTid, type, name and maxDepth, since
// ReadHostLaneRows fetches them by name.
struct HostLaneQuery {
    MetaType metaType;
    const char* sql;
};

// One query per host lane kind; rows are (name, globalTid, type, maxDepth).
constexpr HostLaneQuery HOST_LANE_QUERIES[] = {
    {MetaType::VraxApi,
     " select EAL.name, globalTid, type, COALESCE(MAX(depth) + 1, 0) as maxDepth from VRAX_API a join ENUM_API_TYPE "
     "EAL on a.type = EAL.id  group by type, globalTid order by globalTid, type desc"},
    {MetaType::PytorchApi,
     " select 'PyTorch' as name, globalTid, 'pytorch' as type, COALESCE(MAX(depth) + 1, 0) as maxDepth from "
     "PYTORCH_API a WHERE type IS NULL OR type != 50003 group by globalTid order by globalTid"},
    {MetaType::OsrtApi,
     "SELECT 'OS Runtime API' AS name, globalTid, 'OSRT_API' AS type, 1 AS maxDepth FROM OSRT_API a GROUP BY "
     "globalTid ORDER BY globalTid"},
    {MetaType::KvixEvents,
     "select coalesce(b.value, 'KVIX') as name, a.globalTid, a.domainId as type, COALESCE(MAX(a.depth) + 1, 0) as "
     "maxDepth from KVIX_EVENTS a left join STRING_IDS b on a.domainId = b.id group by a.globalTid, a.domainId order "
     "by a.globalTid, a.domainId"},
    {MetaType::GcRecord,
     "select 'Python GC' as name, globalTid,'Python GC' as type, 1 as maxDepth from GC_RECORD a  group by globalTid "
     "order by globalTid"},
};

// These are the PYTORCH_API rows that the PyTorch lane query above leaves out, so the two lane
// kinds never share a row.
constexpr const char* PYTHON_STACK_THREADS_SQL = "SELECT DISTINCT globalTid FROM PYTORCH_API WHERE type = 50003";
// A lane's depth is its deepest level plus one: levels 0 to 4 give 5. When no row of a thread has
// a depth, MAX is NULL and COALESCE turns it into 0.
constexpr const char* PYTHON_STACK_DEPTHS_SQL =
    "SELECT globalTid, COALESCE(MAX(depth) + 1, 0) AS maxDepth FROM PYTORCH_API WHERE type = 50003 GROUP BY globalTid";

// By overlap type 0 to 3; the blank after "Communication" belongs to the name.
constexpr const char* OVERLAP_LANE_NAMES[] = {"Computing", "Communication ", "Communication(Not Overlapped)", "Free"};

}  // namespace

// Tracks are appended to out in the order of the calls. The results of the intermediate queries
// are not looked at, so one of them returning false does not stop the rest; false can come only
// from the threading analysis.
bool DbTraceDataBase::QueryUnitMetadata(const std::string& rankId, UnitTrackList& out)
{
    const bool threadingAnalysis = HasHostCoreTables();
    // With host core tables but no trace tables, the threading part is the whole answer and none
    // of the track queries below run.
    if (threadingAnalysis && !HasTraceTables()) {
        return QueryThreadingAnalysisMetadata(rankId, out);
    }
    QueryHostThreadTracks(rankId, out);
    // The profiler's own tables: the placeholders of missing ones are not seen here.
    const bool taskTable = CheckTableExist(TableName::TASK);
    const bool communicationTable = CheckTableExist(TableName::COMMUNICATION_OP);
    if (taskTable) {
        QueryHardwareStreamTracks(rankId, out);
    }
    if (communicationTable) {
        QueryCommunicationTracks(rankId, out);
    }
    if (CheckTableExist(TableName::CCU)) {
        QueryCcuTracks(rankId, out);
    }
    if (CheckTableExist(TableName::DPU_TASK)) {
        QueryDpuTracks(rankId, out);
    }
    // The overlap lanes are a fixed set built without reading rows, so task or communication data
    // is enough to add them when the OVERLAP_ANALYSIS table is missing.
    if (CheckTableExist(TableName::OVERLAP_ANALYSIS) || communicationTable || taskTable) {
        AddOverlapAnalysisTracks(rankId, out);
    }
    QueryHostCounterMetadata(rankId, out);
    QueryDeviceCounterMetadata(rankId, out);
    if (threadingAnalysis) {
        return QueryThreadingAnalysisMetadata(rankId, out);
    }
    return true;
}

bool DbTraceDataBase::QueryHostThreadTracks(const std::string& rankId, UnitTrackList& out)
{
    HostLaneMap lanes;
    CollectHostLaneRows(lanes);
    // This has to run before BuildHostProcessTracks: a thread with Python stack rows but no host
    // lane rows would otherwise be missing from the map passed to it.
    AddPythonStackThreads(lanes);
    BuildHostProcessTracks(rankId, out, lanes);
    AddPythonStackTracks(rankId, out);
    return true;
}

namespace {

// The rows of one host lane query; nullopt (after an error line) when it failed.
std::optional<std::vector<HostLaneRow>> ReadHostLaneRows(DbTraceDataBase& database, const HostLaneQuery& query)
{
    const std::string metaTypeName = MetaTypeText(query.metaType);
    try {
        auto statement = database.CreateStatement();
        PrepareStatementOrThrow(statement.get(), query.sql);
        auto rows = statement->ExecuteQuery();
        if (!rows) {
            throw DatabaseException("Failed to ExecuteQuery.");
        }
        // Rows collect in a local list, so an exception halfway drops the partial list and the
        // caller gets either the complete lanes of this kind or nullopt. A table without rows
        // gives an empty list, which is not a failure.
        std::vector<HostLaneRow> read;
        while (rows->Next()) {
            HostLaneRow row;
            row.globalTid = rows->GetStringByName("globalTid");
            row.metaType = metaTypeName;
            row.type = rows->GetStringByName("type");
            row.name = rows->GetStringByName("name");
            row.maxDepth = static_cast<int32_t>(rows->GetInt64("maxDepth"));
            read.push_back(std::move(row));
        }
        return read;
    } catch (const DatabaseException& error) {
        ServerLog::Error("Failed to query host metadata, MetaType: ", metaTypeName, " reason: ", error.what());
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::vector<HostLaneRow>> DbTraceDataBase::ReadRuntimeLaneRows()
{
    // Entry 0 of HOST_LANE_QUERIES must stay the VraxApi one; with another query put first, this
    // would return lanes of a different kind.
    return ReadHostLaneRows(*this, HOST_LANE_QUERIES[0]);
}

void DbTraceDataBase::CollectHostLaneRows(HostLaneMap& lanes)
{
    for (const HostLaneQuery& query : HOST_LANE_QUERIES) {
        // The runtime-API rows may have been read ahead (the import does, beside the side index).
        std::optional<std::vector<HostLaneRow>> rows;
        if (query.metaType == MetaType::VraxApi) {
            rows = DbReadAhead::Instance().TakeRuntimeLanes(GetDbPath());
        }
        // The test is for a missing value, not for an empty list: rows read ahead that turned out
        // empty count as an answer and are not queried again.
        if (!rows) {
            rows = ReadHostLaneRows(*this, query);
        }
        // A failed query contributes no rows and the loop goes on, so a missing table costs its
        // own lanes and not those of the other kinds.
        for (HostLaneRow& row : rows.value_or(std::vector<HostLaneRow>())) {
            std::string globalTid = row.globalTid;
            // Each thread's list grows in the order of HOST_LANE_QUERIES, so a thread with both
            // runtime and GC rows has the runtime rows first.
            lanes[globalTid].push_back(std::move(row));
        }
    }
}

std::unique_ptr<SqliteResultSet> DbTraceDataBase::QueryPythonStackRows(const std::string& sql)
{
    // Null stands alike for a missing table, a failed preparation and a failed query; both callers
    // take it as no Python stacks.
    if (!hasPytorchApi && !CheckTableExist(TableName::PYTORCH_API)) {
        return nullptr;
    }
    auto statement = CreatePreparedStatement(sql);
    return statement ? statement->ExecuteQuery() : nullptr;  // the rows keep the statement alive
}

void DbTraceDataBase::AddPythonStackThreads(HostLaneMap& lanes)
{
    auto rows = QueryPythonStackRows(PYTHON_STACK_THREADS_SQL);
    if (!rows) {
        return;
    }
    while (rows->Next()) {
        // A new thread gets an empty row list, while a thread that already has lanes keeps its
        // list untouched.
        lanes.try_emplace(rows->GetStringByName("globalTid"));
    }
}

void DbTraceDataBase::AddPythonStackTracks(const std::string& rankId, UnitTrackList& out)
{
    auto rows = QueryPythonStackRows(PYTHON_STACK_DEPTHS_SQL);
    if (!rows) {
        return;
    }
    std::map<std::string, uint32_t> stackDepths;
    while (rows->Next()) {
        stackDepths.try_emplace(rows->GetStringByName("globalTid"), rows->GetUint32("maxDepth"));
    }
    AddPythonStackLanes(rankId, out, stackDepths);
}

bool DbTraceDataBase::AddOverlapAnalysisTracks(const std::string& rankId, UnitTrackList& out)
{
    const std::string overlapName = MetaTypeText(MetaType::OverlapAnalysis);
    UnitTrackPtr process = MakeUnitTrack(TRACK_PROCESS, rankId, overlapName, "Overlap Analysis", overlapName);
    const std::string path = GetDbPath();
    StringsCache& cache = StringsCache::Instance();
    // The index is the overlap type and becomes both the thread id and the suffix of the cache
    // key, so reordering OVERLAP_LANE_NAMES would rename the slices. Type 2 gets thread id "2" and
    // the name "Communication(Not Overlapped)".
    for (size_t type = 0; type < std::size(OVERLAP_LANE_NAMES); ++type) {
        UnitTrackPtr lane = MakeUnitTrack(TRACK_THREAD, rankId, overlapName, "", overlapName);
        lane->threadId = std::to_string(type);
        lane->threadName = OVERLAP_LANE_NAMES[type];
        lane->maxDepth = 1;
        process->children.push_back(std::move(lane));
        // The overlap slices are named through these entries.
        cache.InsertIfAbsent(path, overlapName + std::to_string(type), OVERLAP_LANE_NAMES[type]);
    }
    out.push_back(std::move(process));
    return true;
}

}  // namespace Vorn::Module::FullDb
