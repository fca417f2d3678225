/*
 * Answers the memory view's queries by writing SQL over a profiler database's own tables. Most
 * view queries run in the same steps: HasMemoryData tells which tables exist, CheckServed turns
 * away what cannot be answered, a time base is formed from the global minimum timestamp and the
 * file's offset, and the finished text goes to an Execute method inherited from the base class.
 * The operator queries share BuildOperatorSql, the component lists share ComponentPeaksSql. OpenDb
 * has to run first, because it fills in the device column that several statements splice into
 * their text.
 */
#include "modules/memory/DbMemoryDataBase.h"

#include <algorithm>
#include <utility>

#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;

namespace {

// These four names serve the existence checks and the warnings, and OPERATOR_TABLE also the
// operator statements. Several statements below spell the same tables out in their SQL text, so a
// renamed table has to be changed in both places.
constexpr const char* RECORD_TABLE = "MEMORY_RECORD";
constexpr const char* MODULE_TABLE = "NPU_MODULE_MEM";
constexpr const char* OPERATOR_TABLE = "OP_MEMORY";
constexpr const char* APP_TABLE = "NPU_MEM";
constexpr const char* DRAVIK_TEXT = "Memory tab does not support dravik data.";
constexpr const char* OVERFLOW_TEXT = "Failed to calculate relative to the reference time due to integer overflow.";
constexpr int32_t PROFILER_FILE_FLAG = 1;

// The first timestamp plus `offset`; 0 when the sum does not fit 64 bits.
uint64_t TimeBaseOrZero(uint64_t offset)
{
    // An unsigned sum that overflows wraps to a value below both operands, which is what the
    // comparison detects: minimum 10 plus offset 2^64 - 4 gives 6, and 6 < 10 yields 0. With a
    // base of 0 the times are not shifted at all, so the query still runs and shows them as
    // stored.
    const uint64_t minimum = TraceTimeManager::Instance().GetMinTimestamp();
    const uint64_t base = minimum + offset;
    return base < minimum ? 0 : base;
}

// For QueryComponentDetail, which gets only a rank id. QueryMemoryView, ReadOperatorTable and
// QueryEntireComponentTable are handed the file offset by their caller instead.
uint64_t RankTimeBase(const std::string& rankId)
{
    return TimeBaseOrZero(TraceTimeManager::Instance().GetFileOffset(rankId));
}

// Every component whose peak reserved memory reaches the threshold, at its peak, with the
// earliest time of that peak and its name from "ENUM_MODULE".
std::string ComponentPeaksSql(const std::string& selectHead, uint64_t timeBase, const std::string& whereJoint,
                              const std::string& tail)
{
    // The inner select t2 finds each module's highest reservation, and joining it back on that
    // value recovers the rows where the peak was reached. Grouping by id and size folds repeated
    // peaks into one row, and MIN keeps the earliest. With a base of 1000000, a peak at 3500000 ns
    // reads 2.5 ms. `whereJoint` must hold at least one space, or the column name before it would
    // run into WHERE. The device placeholder comes before any placeholder in `tail`, and binding
    // has to follow that order.
    return selectHead +
           " FROM (SELECT t1.moduleId AS id, t1.totalReserved AS size, MIN(ROUND((t1.timestampNs - " +
           std::to_string(timeBase) +
           ") / (1000.0 * 1000.0), 3)) AS timestamp_maxsize FROM NPU_MODULE_MEM AS t1 JOIN (SELECT moduleId, "
           "MAX(totalReserved) AS max_total_reserved FROM NPU_MODULE_MEM GROUP BY moduleId HAVING "
           "max_total_reserved >= " +
           Memory::VirtualMemoryDataBase::FixedText(Memory::VirtualMemoryDataBase::componentThresholdBytes) +
           ") AS t2 ON t1.moduleId = t2.moduleId AND t1.totalReserved = t2.max_total_reserved" + whereJoint +
           "WHERE t1.deviceId = ? GROUP BY t1.moduleId, t1.totalReserved) AS t3 JOIN ENUM_MODULE AS t4 ON t3.id = "
           "t4.id" +
           tail;
}

}  // namespace

// GetOperatorColumnForm looks keys up in this set to convert nanoseconds to milliseconds. A key
// added here counts as a point in time and is shifted by the time base, unless that method also
// names it as a duration.
DbMemoryDataBase::DbMemoryDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : Memory::VirtualMemoryDataBase(std::move(lock)),
      timeColumnKeys{"allocationTime", "releaseTime", "activeReleaseTime", "duration", "activeDuration"}
{
}

DbMemoryDataBase::~DbMemoryDataBase() = default;

// The second argument has no effect, since a file opened read-only cannot be cleared.
bool DbMemoryDataBase::OpenDb(const std::string& path, bool /*clear*/)
{
    auto state = LockState();
    // The schema version is read only if the file opened, because && stops at the first failure.
    // Either failure makes the result false.
    const bool opened = OpenDbReadOnly(path) && LoadSchemaVersion();
    deviceColumn = "deviceId";
    return opened;
}

// ---- Refusals ----

bool DbMemoryDataBase::IsDravikData()
{
    // The flag is looked up by the path of the opened database. Any value other than 1 counts as
    // dravik data, not just 0.
    return Timeline::DataBaseManager::Instance().GetFileFlag(GetDbPath()) != PROFILER_FILE_FLAG;
}

// The table check comes first, so a dravik database that also lacks the table is reported as
// MISSING_TABLE and its caller succeeds with a warning. The % in `missingWarning` stands for the
// table name, while `dravikError` is logged as it is.
DbMemoryDataBase::Served DbMemoryDataBase::CheckServed(bool tableExists, const char* table,
                                                       const char* missingWarning, const char* dravikError)
{
    if (!tableExists) {
        ServerLog::Warn(missingWarning, table);
        return Served::MISSING_TABLE;
    }
    if (IsDravikData()) {
        ServerLog::Error(dravikError);
        return Served::DRAVIK_DATA;
    }
    return Served::YES;
}

// ---- The view queries ----

bool DbMemoryDataBase::QueryMemoryType(std::string& type, std::vector<std::string>& graphIds)
{
    return ExecuteMemoryTypeQuery(type, graphIds);
}

// A constant answer that needs neither an open database nor an existing table.
bool DbMemoryDataBase::QueryMemoryResourceType(std::string& type)
{
    type = "Pytorch";
    return true;
}

int64_t DbMemoryDataBase::QueryOperatorDetail(const Protocol::MemoryOperatorParams& params,
                                              std::vector<Protocol::MemoryOperator>& rows)
{
    auto& times = TraceTimeManager::Instance();
    return QueryOperatorDetailFrom(params, rows, times.GetMinTimestamp(), times.GetFileOffset(params.rankId));
}

// Returns 0 when the table is missing and -1 on a refusal, leaving `rows` untouched in both cases.
// Unlike TimeBaseOrZero, an overflowing base ends the query here: minimum 2^64 - 1 plus offset 1
// wraps to 0, which is below the minimum, so the result is -1.
int64_t DbMemoryDataBase::QueryOperatorDetailFrom(const Protocol::MemoryOperatorParams& params,
                                                  std::vector<Protocol::MemoryOperator>& rows, uint64_t minimum,
                                                  uint64_t offset)
{
    if (!HasMemoryData().operatorTable) {
        ServerLog::Warn("Missing table % on querying operator detail, nothing will be done.", OPERATOR_TABLE);
        return 0;
    }
    const uint64_t timeBase = minimum + offset;
    if (timeBase < minimum) {
        ServerLog::Error(OVERFLOW_TEXT);
        return -1;
    }
    if (IsDravikData()) {
        ServerLog::Error(DRAVIK_TEXT);
        return -1;
    }
    // The statement ends inside its WHERE clause with a trailing space, so the clauses for
    // `params` can be appended directly. If they are refused, nothing is executed.
    std::string sql = BuildOperatorSql(timeBase);
    if (!AppendOperatorClauses(params, sql)) {
        return -1;
    }
    return ExecuteOperatorDetailQuery(params, rows, sql, timeBase);
}

bool DbMemoryDataBase::QueryComponentDetail(const Protocol::MemoryComponentParams& params,
                                            std::vector<Protocol::MemoryColumnAttr>& columns,
                                            std::vector<Protocol::MemoryComponent>& rows)
{
    const Served served =
        CheckServed(HasMemoryData().componentTable, MODULE_TABLE,
                    "Missing table % on querying component detail, nothing will be done.",
                    "Failed to query component detail: Memory tab does not support dravik data.");
    // Folds three outcomes into a bool: a missing table gives true with the outputs untouched,
    // dravik data gives false. The other bool queries that use CheckServed do the same.
    if (served != Served::YES) {
        return served == Served::MISSING_TABLE;
    }
    // The order clause is built before the statement, so a refused one ends the query without
    // reaching the database. LIMIT and OFFSET follow it, which makes the placeholders device,
    // limit, offset, in that order.
    std::string order;
    if (!BuildComponentOrderClause(params, order)) {
        return false;
    }
    const std::string sql = ComponentPeaksSql("SELECT t4.name AS componentColumn, ROUND(t3.size / (1024.0 * 1024.0), "
                                              "2) AS totalReservedColumn, t3.timestamp_maxsize AS timestampColumn",
                                              RankTimeBase(params.rankId), "  ", order + " LIMIT ? OFFSET ? ");
    return ExecuteComponentDetailQuery(params, columns, rows, sql);
}

bool DbMemoryDataBase::QueryMemoryView(const Protocol::MemoryViewParams& params, Protocol::MemoryViewData& result,
                                       uint64_t fileOffset)
{
    const Memory::MemoryTableFlags flags = HasMemoryData();
    // Only the record table is required. The APP table is optional and merely adds a curve further
    // down.
    const Served served = CheckServed(flags.recordTable, RECORD_TABLE,
                                      "Missing table % on querying memory view, nothing will be done.", DRAVIK_TEXT);
    if (served != Served::YES) {
        return served == Served::MISSING_TABLE;
    }
    // The APP samples stand on the time base of the record samples they are drawn with.
    const std::string timeBase =
        std::to_string(TraceTimeManager::Instance().GetMinTimestamp()) + " - " + std::to_string(fileOffset);
    // The time base is spliced in as two subtractions, so no 64-bit sum is formed here: a sample
    // at 5000000 with minimum 1000000 and offset 500000 becomes 5000000 - 1000000 - 500000 =
    // 3500000 ns, or 3.5 ms. The seven columns and their order are binding for the APP part,
    // because UNION ALL matches columns by position and takes their names from this first select.
    std::string sql = "select * from ( SELECT NAME.value AS component, ROUND((timestamp - " + timeBase +
                      ") / (1000.0 * 1000.0), 3) as timestamp, ROUND(totalAllocated / (1024.0 * 1024.0), 2) as "
                      "totalAllocated,  ROUND(totalReserved / (1024.0 * 1024.0), 2) as totalReserve, "
                      "ROUND(totalActive / (1024.0 * 1024.0), 2) as totalActive, streamPtr as stream, " +
                      deviceColumn +
                      " FROM MEMORY_RECORD JOIN STRING_IDS AS NAME ON NAME.id = MEMORY_RECORD.component ";
    // Naming NPU_MEM in a database without it would make the whole statement fail, so this part is
    // added only when the table exists. APP samples have just one figure, hbm plus ddr, which is
    // placed in the reserved column, with zeros and an empty stream filling the rest.
    if (flags.appTable) {
        sql += " UNION ALL select 'APP' as component, ROUND((timestampNs - " + timeBase +
               ") / (1000.0 * 1000.0), 2) as timestampNs,  0 as totalAllocated,  ROUND((hbm + ddr) / (1024.0 * "
               "1024.0), 2) as totalReserve,  0 as totalActive, '' as stream, deviceId from NPU_MEM join STRING_IDS "
               "as ids on ids.id = type  where value = 'app' ";
    }
    // The device filter stands outside the union so that a single placeholder covers both the
    // record and the APP rows.
    sql += " ) WHERE " + deviceColumn + " = ? ";
    return RunMemoryView(params, result, sql);
}

// Answers -1 rather than 0, since 0 is what QueryOperatorDetail returns for a missing table that
// is no failure.
int64_t DbMemoryDataBase::QueryStaticOperatorDetail(const Protocol::StaticOperatorListParams& /*params*/,
                                                    std::vector<Protocol::MemoryStaticOperator>& /*rows*/)
{
    return -1;
}

bool DbMemoryDataBase::QueryStaticOperatorGraph(const Protocol::MemoryStaticOperatorGraphRequest& /*params*/,
                                                Protocol::MemoryStaticOperatorGraphResponse& /*graph*/)
{
    return false;
}

bool DbMemoryDataBase::QueryComponentsTotalNum(const Protocol::MemoryComponentParams& params, int64_t& count)
{
    const Served served =
        CheckServed(HasMemoryData().componentTable, MODULE_TABLE,
                    "Missing table % on querying component detail, nothing will be done.",
                    "Failed to query components total num: Memory tab does not support dravik data.");
    if (served != Served::YES) {
        return served == Served::MISSING_TABLE;
    }
    // The inner select yields one row per component name that reaches the threshold, and the outer
    // one counts those rows. A count(*) placed directly on the grouped select would give the
    // number of samples in each group instead. The inner join leaves out modules without an entry
    // in ENUM_MODULE, as ComponentPeaksSql does.
    const std::string sql = "SELECT count(*) FROM (SELECT t2.name FROM NPU_MODULE_MEM AS t1 JOIN ENUM_MODULE AS t2 "
                            "ON t1.moduleId = t2.id WHERE deviceId = ?  GROUP BY t2.name HAVING "
                            "MAX(t1.totalReserved) >= " +
                            FixedText(componentThresholdBytes) + ") AS t3";
    return ExecuteComponentsTotalNumQuery(params, count, sql);
}

bool DbMemoryDataBase::QueryOperatorSize(const Protocol::MemoryOperatorSizeRequest& params, double& minSize,
                                         double& maxSize)
{
    const Served served = CheckServed(HasMemoryData().operatorTable, OPERATOR_TABLE,
                                      "Missing table % on querying operator size, nothing will be done.", DRAVIK_TEXT);
    if (served != Served::YES) {
        return served == Served::MISSING_TABLE;
    }
    // Sizes are stored in bytes, so 1536 reads as 1.5 KB. An aggregate without GROUP BY yields one
    // row even if the device has no operators, and both values are then NULL.
    return ExecuteOperatorSizeQuery(params, minSize, maxSize,
                                    "SELECT ROUND(min(size)/ 1024.0, 2) as minSize,  ROUND(max(size)/ 1024.0, 2) as "
                                    "maxSize FROM OP_MEMORY WHERE " +
                                        deviceColumn + " = ? ");
}

bool DbMemoryDataBase::QueryStaticOperatorSize(const Protocol::MemoryStaticOperatorSizeRequest& /*params*/,
                                               double& /*minSize*/, double& /*maxSize*/)
{
    return false;
}

// Reads the operator rows with the plain statement, without the clauses that
// QueryOperatorDetailFrom appends. An overflowing time base does not fail here but falls back to
// 0. The same base goes into the select list and to the execution, so both work from one origin.
bool DbMemoryDataBase::ReadOperatorTable(const Protocol::MemoryOperatorParams& params,
                                         std::vector<Protocol::MemoryOperator>& rows, uint64_t fileOffset,
                                         const OperatorTableRead& read)
{
    const Served served =
        CheckServed(HasMemoryData().operatorTable, OPERATOR_TABLE,
                    "Missing table % on querying entire operator table, nothing will be done.", DRAVIK_TEXT);
    if (served != Served::YES) {
        return served == Served::MISSING_TABLE;
    }
    const uint64_t timeBase = TimeBaseOrZero(fileOffset);
    return ExecuteEntireOperatorTableQuery(params, rows, BuildOperatorSql(timeBase), read, timeBase);
}

bool DbMemoryDataBase::QueryEntireComponentTable(const Protocol::MemoryComponentParams& params,
                                                 std::vector<Protocol::MemoryComponent>& rows, uint64_t fileOffset)
{
    const Served served =
        CheckServed(HasMemoryData().componentTable, MODULE_TABLE,
                    "Missing table % on querying entire component, nothing will be done.",
                    "Failed to query entire component table: Memory tab does not support dravik data.");
    if (served != Served::YES) {
        return served == Served::MISSING_TABLE;
    }
    // Selects the same three values as QueryComponentDetail, but unordered and unpaged, so the
    // device is the only placeholder.
    const std::string sql = ComponentPeaksSql("SELECT t4.name, ROUND(t3.size / (1024.0 * 1024.0), 2), "
                                              "t3.timestamp_maxsize",
                                              TimeBaseOrZero(fileOffset), " ", " ");
    return ExecuteEntireComponentTableQuery(params, rows, sql);
}

bool DbMemoryDataBase::QueryEntireStaticOperatorTable(const Protocol::StaticOperatorListParams& /*params*/,
                                                      std::vector<Protocol::MemoryStaticOperator>& /*rows*/)
{
    return false;
}

std::string DbMemoryDataBase::BuildOperatorSql(uint64_t timeBase)
{
    return "SELECT " + BuildOperatorSelectList(timeBase) + OperatorRowsSource();
}

// Operator names are stored as ids, and the join supplies their text. The alias SI_name is also
// used by GetOperatorColumnForm and must match there. As an inner join, it drops operators whose
// name id is not in STRING_IDS.
std::string DbMemoryDataBase::OperatorRowsSource() const
{
    return " FROM " + OperatorTableName() + " JOIN STRING_IDS AS SI_name ON SI_name.id = name WHERE deviceId = ? ";
}

std::string DbMemoryDataBase::OperatorTableName() const
{
    return OPERATOR_TABLE;
}

// Decides how one operator column is written in SQL: as stored, or divided by a unit and rounded.
// The divisor is passed both as SQL text and as a number, and the two must stay equal.
Memory::OperatorColumnForm DbMemoryDataBase::GetOperatorColumnForm(const std::string& key, uint64_t timeBase)
{
    using Form = Memory::OperatorColumnForm;
    if (key == "id" || key == "rowid") {
        // Qualified with the table, because the joined STRING_IDS has an id column and normally a
        // rowid too, which would make the bare name ambiguous.
        return Form::Stored("OP_MEMORY.rowid");
    }
    if (std::find(totalMemoryKeys.begin(), totalMemoryKeys.end(), key) != totalMemoryKeys.end()) {
        return Form::Rounded(key, "(1024.0*1024.0)", 1024.0 * 1024.0, 2);
    }
    if (timeColumnKeys.count(key) != 0) {
        // A duration is a length and does not move with the origin, so its base is 0. With a time
        // base of 1000000, an allocationTime of 3000000 reads 2 ms, while a duration of 3000000
        // reads 3 ms.
        const bool duration = key == "duration" || key == "activeDuration";
        return Form::RoundedFrom(key, duration ? 0 : timeBase, "(1000.0*1000.0)", 1000.0 * 1000.0, 3);
    }
    if (key == "size") {
        return Form::Rounded("size", "1024.0", 1024.0, 2);
    }
    if (key == "name") {
        return Form::Stored("SI_name.value");
    }
    return Form::Stored(key);
}

Memory::MemoryTableFlags DbMemoryDataBase::HasMemoryData()
{
    // The lambda probes all four tables in one go and is handed to CachedTableFlags, which decides
    // when it runs. It captures `this`, so it must not outlive the object.
    return CachedTableFlags([this] {
        Memory::MemoryTableFlags flags;
        flags.recordTable = CheckTableExist(RECORD_TABLE);
        flags.operatorTable = CheckTableExist(OPERATOR_TABLE);
        flags.componentTable = CheckTableExist(MODULE_TABLE);
        flags.appTable = CheckTableExist(APP_TABLE);
        return flags;
    });
}

}  // namespace Vorn::Module::FullDb
