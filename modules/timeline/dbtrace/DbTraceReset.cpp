// The derived columns of a profiler database and their reset when the build changes.

#include <string>
#include <utility>

#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;

namespace {

constexpr const char* FINISH = "FINISH";
constexpr const char* NOT_FINISH = "NOT_FINISH";
constexpr const char* OPERATOR_DEPTH = "OPERATOR_DEPTH";
constexpr const char* OVERLAP_ANALYSIS_UNIT = "OVERLAP_ANALYSIS";
constexpr const char* OVERLAP_ANALYSIS_SOURCE = "OVERLAP_ANALYSIS_SOURCE";
constexpr const char* UPSTREAM = "UPSTREAM";
constexpr const char* LOCAL = "LOCAL";
// The derivations the import runs after the reset, in their order.
constexpr const char* DERIVED_UNIT_NAMES[] = {"OVERLAP_ANALYSIS", "WAIT_TIME", "CONNECTION_CATEGORY"};

// No AUTOINCREMENT: it would add SQLite's sqlite_sequence to the user's file, which no undo can
// drop, and number the rows of a run after a cleared one on from the last id, not from 1.
constexpr const char* CREATE_OVERLAP_TABLE =
    " create table if not exists OVERLAP_ANALYSIS (id INTEGER PRIMARY KEY, deviceId integer, "
    "startNs integer, endNs integer, type integer);"
    // The overlap lanes read one device and type in a window.
    " create index if not exists pendrask_overlap_device_type_start ON OVERLAP_ANALYSIS(deviceId, type, startNs);";

}  // namespace

void DbTraceDataBase::InitOverlapAnalysisTable()
{
    const bool changed = IsVersionChanged();
    const auto lock = LockPath();
    // One transaction, so that an import ended half-way (the shell ends the backend with its
    // window) cannot leave cleared depths marked finished, or a table of ours without its
    // source entry, which the next import would take for the profiler's own.
    const bool ownTransaction = BeginTransaction();
    const std::pair<bool, const char*> depthTables[] = {{hasTask, TableName::TASK},
                                                        {hasKvixEvents, TableName::KVIX_EVENTS},
                                                        {hasPytorchApi, TableName::PYTORCH_API},
                                                        {hasVraxApi, TableName::VRAX_API},
                                                        {hasDpuTask, TableName::DPU_TASK}};
    bool depthAdded = false;
    // The default 0 is the depth of most rows: the depth pass then writes only the others.
    for (const auto& [present, table] : depthTables) {
        if (present && !CheckColumnExist(table, "depth") &&
            ExecSql(std::string("alter table ") + table + " add depth integer default 0;")) {
            depthAdded = true;
        }
    }
    if (depthAdded) {
        SetStatusValue(OPERATOR_DEPTH, NOT_FINISH);
    }
    if (changed) {
        ResetDerivedData();
    }
    if (ownTransaction) {
        EndResetTransaction();
    }
}

void DbTraceDataBase::ResetDerivedData()
{
    const bool upstream = IsOverlapTableUpstream();
    // Depths are not cleared: the depth pass (marked unfinished below) gives every row the
    // value it would give a cleared column, writing only the rows that differ.
    if ((hasTask || hasCommunicationOp) && !upstream) {
        ExecSql(CREATE_OVERLAP_TABLE);
    }
    AddColumnIfMissing(hasPytorchApi, TableName::PYTORCH_API, "depth", "integer");
    AddColumnIfMissing(hasPytorchApi, TableName::PYTORCH_API, "type", "integer");
    AddColumnIfMissing(hasVraxApi, TableName::VRAX_API, "depth", "integer");
    // Most waits are 0: with that default the wait-time unit writes only the others.
    AddColumnIfMissing(hasComputeTaskInfo, TableName::COMPUTE_TASK_INFO, "waitNs", "INTEGER DEFAULT 0");
    AddColumnIfMissing(hasComputeTaskInfo, TableName::COMPUTE_TASK_INFO, "gridDim", "INTEGER");
    AddColumnIfMissing(hasComputeTaskInfo, TableName::COMPUTE_TASK_INFO, "blockDim", "INTEGER");
    AddColumnIfMissing(hasCommunicationOp, TableName::COMMUNICATION_OP, "waitNs", "integer DEFAULT 0");
    AddColumnIfMissing(hasCommunicationOp, TableName::COMMUNICATION_OP, "opConnectionId", "TEXT");
    for (const char* unit : DERIVED_UNIT_NAMES) {
        if (std::string(unit) != OVERLAP_ANALYSIS_UNIT) {
            SetStatusValue(unit, NOT_FINISH);
        } else if (upstream) {
            SetStatusValue(unit, FINISH);
            SetStatusValue(OVERLAP_ANALYSIS_SOURCE, UPSTREAM);
        } else {
            SetStatusValue(unit, NOT_FINISH);
            if (hasTask || hasCommunicationOp) {
                SetStatusValue(OVERLAP_ANALYSIS_SOURCE, LOCAL);
            }
        }
    }
    SetStatusValue(OPERATOR_DEPTH, NOT_FINISH);
}

bool DbTraceDataBase::IsOverlapTableUpstream()
{
    if (!CheckTableExist(TableName::OVERLAP_ANALYSIS)) {
        return false;
    }
    const std::string source = GetStatusValue(OVERLAP_ANALYSIS_SOURCE);
    return source == UPSTREAM || (source.empty() && GetStatusValue(OVERLAP_ANALYSIS_UNIT).empty());
}

void DbTraceDataBase::EndResetTransaction()
{
    if (!Commit()) {
        ServerLog::Error("Failed to commit the reset of derived data. path:", GetDbPath());
        RollbackIfOpen();
    }
}

void DbTraceDataBase::RollbackIfOpen()
{
    // A failed COMMIT (a busy file, for one) leaves the transaction open; the connection goes
    // back to its pool and must not keep the file's write lock.
    if (IsOpen() && sqlite3_get_autocommit(db.get()) == 0) {
        Rollback();
    }
}

void DbTraceDataBase::AddColumnIfMissing(bool tablePresent, const std::string& table, const std::string& column,
                                         const std::string& type)
{
    if (tablePresent && !CheckColumnExist(table, column)) {
        ExecSql("alter table " + table + " add column " + column + " " + type + ";");
    }
}

}  // namespace Vorn::Module::FullDb
