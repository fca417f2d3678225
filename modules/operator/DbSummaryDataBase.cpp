/*
 * Opens a profiler database, derives its operator type column and answers the small queries.
 * OpenDb drops what was kept from an earlier opening and moves the generation on, then derives the
 * column, and only after that starts the background reads of counters and kernels. The queries
 * prepare through PrepareOrLog, which turns a closed database or a bad statement into a logged
 * failure, and hand over their results only after the read has succeeded. Where the state and path
 * locks are both needed, the state lock comes first.
 */
#include "modules/operator/DbSummaryDataBase.h"

#include <limits>
#include <mutex>
#include <utility>

#include "common/StringFormat.h"
#include "common/StringUtil.h"
#include "common/TraceTimeManager.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/operator/OperatorStatement.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;
using Summary::OperatorStatement;

namespace {

constexpr const char* COMMUNICATION_OP = "COMMUNICATION_OP";
constexpr const char* COMPUTE_TASK_INFO = "COMPUTE_TASK_INFO";

// Each communication operator gets the id of its name's text up to and including the first
// "_" of its first "__": "allReduce__12_3" -> the id of "allReduce_".
constexpr const char* DERIVE_OP_TYPE_SQL =
    "UPDATE COMMUNICATION_OP  SET opType = (   SELECT     tid    FROM     (       SELECT DISTINCT         Name.id AS "
    "nid,         TYPE.id AS tid        FROM         COMMUNICATION_OP         JOIN STRING_IDS AS NAME ON NAME.id = "
    "COMMUNICATION_OP.opName     JOIN STRING_IDS AS TYPE ON TYPE.value = SUBSTR(NAME.value, 1, INSTR (NAME.value, "
    "'__'))) AS SUBVIEW  WHERE   SUBVIEW.nid == opName)";

}  // namespace

DbSummaryDataBase::DbSummaryDataBase(std::shared_ptr<std::recursive_mutex> lock, Summary::OpeningReads reads)
    : Summary::VirtualSummaryDataBase(std::move(lock)), openingReads_(std::move(reads))
{
}

DbSummaryDataBase::~DbSummaryDataBase() = default;

bool DbSummaryDataBase::OpenDb(const std::string& path, bool clear)
{
    auto state = LockState();
    // Dropped before the open check, so opening the same path again, or being refused another one,
    // also empties the kept pages; later queries then read the file anew.
    keptDetails_.Invalidate();
    keptStatementDetails_.Invalidate();
    keptMoreInfo_.Invalidate();
    keptStatementMoreInfo_.Invalidate();
    keptStatistics_.Invalidate();
    keptCategories_.Invalidate();
    // The counter names cannot be cleared here: resultMutex_ guards them and is taken before the
    // state lock, so locking it now would reverse that order. Their next reader sees the new
    // number and drops them.
    pmuGeneration_.fetch_add(1);
    bool opened = false;
    if (Database::IsOpen()) {
        // The import opens every rank of a file, and a re-import opens them again.
        if (Database::GetDbPath() != path) {
            ServerLog::Error("The db file has been opened.");
            return false;
        }
        opened = opTypeDerived_ || AddCommunicationOpTypeColumn();
    } else if (SharedDatabase::OpenDb(path, clear)) {
        LoadSchemaVersion();
        // Runs whatever opTypeDerived_ says, since the flag may still be set from a file opened
        // earlier by this object.
        opened = AddCommunicationOpTypeColumn();
    }
    // Worked out even when the derivation failed: the connection may then be open while `opened`
    // is false, and later statements still need the column this file has.
    blockColumn_ = Database::IsOpen() && CheckColumnExist(COMPUTE_TASK_INFO, "blockNum") ? "blockNum" : "blockDim";
    // After the opening's own write: the scan's reads would hold it up.
    if (opened && CheckTableExist("TASK_PMU_INFO")) {
        StartPmuRowsScan(Database::GetDbPath(), pmuGeneration_.load());
    }
    // A file whose kernels have no key of their own is read too: where each task row meets one
    // kernel, its pages answer from the orders as a keyed file's do.
    if (opened && CheckTableExist(COMPUTE_TASK_INFO) && CheckTableExist("TASK") && CheckTableExist("STRING_IDS") &&
        IsSoleKey("STRING_IDS", "id")) {
        // The largest uint64 means that no minimum timestamp is registered yet. The scan then
        // starts without a time base instead of with one made from that placeholder.
        const bool timeKnown = TraceTimeManager::Instance().GetMinTimestamp() != std::numeric_limits<uint64_t>::max();
        // The closing `true` asks for a new read even if one is running, so orders read before
        // this opening are not carried over.
        StartKernelOrdersScan(Database::GetDbPath(), blockColumn_, pmuGeneration_.load(),
                              timeKnown ? std::optional<int64_t>(Summary::MinTimestampBound()) : std::nullopt, true);
    }
    return opened;
}

// Returns a copy made under the state lock, because OpenDb may assign the member at the same time.
std::string DbSummaryDataBase::BlockColumn()
{
    auto state = LockState();
    return blockColumn_;
}

bool DbSummaryDataBase::AddCommunicationOpTypeColumn()
{
    // A profiler file with compute data only has nothing to derive.
    if (!CheckTableExist(COMMUNICATION_OP) || CheckColumnExist(COMMUNICATION_OP, "opType")) {
        opTypeDerived_ = true;
        return true;
    }
    // Column and values in one transaction: a column left without its values would read as
    // derived on every later open.
    auto path = LockPath();
    // IMMEDIATE takes SQLite's write lock at once. If another connection is writing, this fails
    // before anything has changed, so there is nothing to roll back.
    if (!ExecSql("BEGIN IMMEDIATE;")) {
        ServerLog::Error("Failed to add column % to table %", "opType", COMMUNICATION_OP);
        return false;
    }
    if (!ExecSql(StringUtil::FormatString("ALTER TABLE {} ADD COLUMN {} INTEGER DEFAULT -1;", COMMUNICATION_OP,
                                          "opType"))) {
        ServerLog::Error("Failed to add column % to table %", "opType", COMMUNICATION_OP);
        ExecSql("ROLLBACK;");
        return false;
    }
    // The UPDATE itself has no WHERE, so it sets every row. In "allReduce__12_3" the "__" starts
    // at character 10, and the first 10 characters give "allReduce_". An operator whose type text
    // is not in STRING_IDS ends with NULL, not with the default -1.
    if (!ExecSql(DERIVE_OP_TYPE_SQL)) {
        ServerLog::Error("Failed to set opType from opName.");
        // SQLite's ALTER TABLE belongs to the transaction, so this removes the new column as well,
        // and the next opening finds it absent and tries again.
        ExecSql("ROLLBACK;");
        return false;
    }
    if (!ExecSql("COMMIT;")) {
        ServerLog::Error("Failed to set opType from opName.");
        // A COMMIT refused because the file is busy leaves the transaction open; without this,
        // later statements on the connection would run inside it.
        ExecSql("ROLLBACK;");
        return false;
    }
    opTypeDerived_ = true;
    return true;
}

DbSummaryDataBase::TableCheck DbSummaryDataBase::CheckOptionalTables(const std::string& group,
                                                                     const std::string& operation,
                                                                     const std::string& logContext,
                                                                     bool requireComputeTable)
{
    if (!Protocol::IsCommunicationOperatorGroup(group)) {
        return TableCheck::PRESENT;
    }
    // State before path, as everywhere: the open check takes the state lock.
    const auto state = LockState();
    const auto path = LockPath();
    // This code and cause are what the log shows when the database is closed; an open one that
    // fails the check replaces the cause with SQLite's message.
    int code = 21;
    std::string cause = "database is closed";
    bool checked = false;
    bool hasCommunication = false;
    bool hasCompute = false;
    if (IsOpen() && db != nullptr) {
        const SqliteStatementHandle statement = PrepareStatement(db.get(),
                                                                 "SELECT name FROM sqlite_schema WHERE type='table' "
                                                                 "AND name IN ('COMMUNICATION_OP','COMPUTE_TASK_INFO');",
                                                                 &code);
        if (statement) {
            // `code` keeps the result that ended the loop. Only SQLITE_DONE proves the list
            // complete; after an error a table not yet listed must not be reported as missing.
            while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
                const std::string name = GetColumnText(statement.get(), 0);
                hasCommunication = hasCommunication || name == COMMUNICATION_OP;
                hasCompute = hasCompute || name == COMPUTE_TASK_INFO;
            }
        }
        checked = code == SQLITE_DONE;
        if (!checked) {
            // Copied into a string at once, as SQLite may overwrite its message on the next call.
            cause = sqlite3_errmsg(db.get());
        }
    }
    if (!checked) {
        ServerLog::Error("[Operator][%][CheckTable] Failed to inspect optional tables. %, sqliteCode=%, cause=%, "
                         "suggestion=Check whether the profiling database is open, complete and readable.",
                         operation, logContext, code, cause);
        return TableCheck::CHECK_FAILED;
    }
    const auto missing = [&operation, &logContext](const char* table, const char* kind, const char* data) {
        ServerLog::Warn("[Operator][%][CheckTable] Optional data is unavailable. %, table=%, cause=the % table is "
                        "missing, suggestion=Import a complete profiling dataset if % data is required.",
                        operation, logContext, table, kind, data);
        return TableCheck::MISSING;
    };
    // Tested first, so a file lacking both tables logs one warning, for the communication table.
    if (!hasCommunication) {
        return missing(COMMUNICATION_OP, "communication", "communication");
    }
    if (!hasCompute && requireComputeTable) {
        return missing(COMPUTE_TASK_INFO, "compute task", "operator");
    }
    return TableCheck::PRESENT;
}

// The first row alone decides the level; an empty list is passed on as a null pointer.
std::string DbSummaryDataBase::GetProfilingLevel(const std::vector<Protocol::OperatorDetailInfoRes>& rows)
{
    std::lock_guard<std::mutex> guard(resultMutex_);
    return LevelOfRows(rows.empty() ? nullptr : &rows.front());
}

std::string DbSummaryDataBase::StringValue(const std::string& id)
{
    return DbTraceDataBase::LookupString(GetDbPath(), id);
}

// An empty result means the failure is already logged, so callers need only return their own
// failure value.
std::optional<OperatorStatement> DbSummaryDataBase::PrepareOrLog(const std::string& sql, const char* failureText)
{
    SqliteStatementHandle statement = IsOpen() ? PrepareStatement(db.get(), sql) : nullptr;
    if (!statement) {
        ServerLog::Error(failureText, GetErrorMessage());
        return std::nullopt;
    }
    return OperatorStatement(std::move(statement));
}

int64_t DbSummaryDataBase::StartTimeBase()
{
    if (TraceTimeManager::Instance().GetMinTimestamp() != std::numeric_limits<uint64_t>::max()) {
        return Summary::MinTimestampBound();
    }
    std::lock_guard<std::mutex> lock(resultMutex_);
    if (!firstTaskStart_) {
        // Starts of 0 are left out so that they cannot become the base: of 0, 500 and 900 the
        // query gives 500.
        auto statement = PrepareOrLog("SELECT MIN(startNs) FROM TASK WHERE startNs > 0",
                                      "Failed to query the first task start. ");
        if (!statement) {
            // Nothing is stored here, so the next call tries the query again.
            return Summary::MinTimestampBound();
        }
        // No task with a start: nothing to shift.
        firstTaskStart_ = statement->Step() ? statement->Int64(0) : 0;
    }
    return *firstTaskStart_;
}

bool DbSummaryDataBase::QueryTotalNum(const std::string& accCore, int64_t& total)
{
    auto statement = PrepareOrLog(
        "SELECT count(*) as nums FROM COMPUTE_TASK_INFO JOIN TASK ON COMPUTE_TASK_INFO.globalTaskId = "
        "TASK.globalTaskId  WHERE COMPUTE_TASK_INFO.taskType = (select id from STRING_IDS WHERE value = ?)",
        "Get total num failed! Failed to prepare sql.");
    if (!statement) {
        return false;
    }
    // A core type that is not among the strings makes the subselect NULL, which equals nothing:
    // the count is 0 and the query still succeeds.
    statement->BindText(accCore);
    int64_t counted = 0;
    while (statement->Step()) {
        counted = statement->Int64(0);
    }
    if (!ReadSucceeded(*statement, "Get total num failed! Failed to read the count.")) {
        return false;
    }
    // Assigned only now, so a failed read leaves the caller's value as it was.
    total = counted;
    return true;
}

bool DbSummaryDataBase::QueryMatmulKernels(std::vector<Summary::MatmulKernel>& kernels)
{
    // Nanoseconds become microseconds with three decimals: 1234567 reads as 1234.567. The start
    // times are the file's own, not shifted by StartTimeBase. SQLite's LIKE ignores ASCII case by
    // default, so "MatMulV2" matches as well.
    auto statement = PrepareOrLog(
        "SELECT STRING_IDS.value, ROUND(startNs / 1000.0, 3) AS startTime, ROUND((endNs - startNs) / 1000.0, 3) FROM "
        "COMPUTE_TASK_INFO INNER JOIN STRING_IDS ON COMPUTE_TASK_INFO.name = STRING_IDS.id INNER JOIN TASK ON "
        "COMPUTE_TASK_INFO.globalTaskId = TASK.globalTaskId WHERE STRING_IDS.value LIKE '%matmul%' ORDER BY startTime",
        "Failed to query bandwidth contention matmul data. Error: ");
    if (!statement) {
        return false;
    }
    // Gathered apart from `kernels`, so a read that breaks off halfway adds nothing to the
    // caller's list.
    std::vector<Summary::MatmulKernel> found;
    while (statement->Step()) {
        found.push_back({statement->Text(0), statement->Double(1), statement->Double(2)});
    }
    if (!ReadSucceeded(*statement, "Failed to query bandwidth contention matmul data. Error: ")) {
        return false;
    }
    // Appended behind what the caller already holds; only the new part is sorted by start time.
    kernels.insert(kernels.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    return true;
}

}  // namespace Vorn::Module::FullDb
