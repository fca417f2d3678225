// The leak database's opening and upgrade, its schema and its derived tables.

#include "modules/leaks/LodrinDatabase.h"

#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <set>
#include <utility>

#include "common/StringFormat.h"
#include "common/StringUtil.h"
#include "database/DataBaseManager.h"
#include "database/SqlIdentifier.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/leaks/LodrinDatabases.h"
#include "modules/leaks/LodrinSqlText.h"

namespace Vorn::Module::FullDb {

namespace {

using Server::ServerLog;
using StringUtil::FormatString;

// A damaged page ends a statement with an error, never with a short answer taken as whole.
std::string DescribeStepFault(sqlite3_stmt* raw)
{
    // sqlite3_errmsg describes the latest call on the connection, so this has to run before
    // another statement uses it. The text is a predicate without a subject: callers put "table X"
    // in front.
    return std::string("cannot be read to its end: ") + sqlite3_errmsg(sqlite3_db_handle(raw));
}

// The order is part of the schema. The table template below gives its types by position, so index
// 3 and 4 (deviceId, eventType) land on the text slots and the rest on integer slots. The joined
// name list and the placeholder count come from the same array, so moving or adding a name also
// means changing the template and BuildAllocationTableSql.
constexpr std::array<const char*, 8> ALLOCATION_COLUMNS = {
    "timestamp", "totalSize", "optimized", "deviceId", "eventType", "reservedSize", "processUsed", "deviceUsed"};
// Positional like the allocation list: the text slots of the block template are at indexes 0, 1,
// 5, 6 and 7, the others are integers.
constexpr std::array<const char*, 13> BLOCK_COLUMNS = {
    "deviceId", "addr",     "size",   "startTimestamp",       "endTimestamp",        "eventType",        "owner",
    "attr",     "processId", "threadId", "firstAccessTimestamp", "lastAccessTimestamp", "maxAccessInterval"};
// The last three allocation columns, listed again because an existing table may lack them;
// EnsureAllocationUsageColumns adds those that are absent.
constexpr std::array<const char*, 3> USAGE_COLUMNS = {"reservedSize", "processUsed", "deviceUsed"};

// Eleven slots: the table name twice (for DROP and for CREATE), the id, then the eight columns in
// array order.
constexpr const char* ALLOCATION_TABLE_TEMPLATE =
    "DROP TABLE IF EXISTS {};CREATE TABLE {} (  {} INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,  {} integer,  {} "
    "integer,  {} integer,  {} text(255),  {} text(255),  {} integer,  {} integer,  {} integer);";
// Sixteen slots: the table name twice, the id, then the thirteen block columns in array order.
constexpr const char* BLOCK_TABLE_TEMPLATE =
    "DROP TABLE IF EXISTS {};CREATE TABLE {} (  {} INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,  {} text(255),  {} "
    "TEXT(255),  {} integer,  {} integer,  {} integer,  {} text(255),  {} text(255),  {} TEXT(255),  {} integer,  {} "
    "integer,  {} integer,  {} integer,  {} integer);";
// The prefix only narrows the search with LIKE; the two full names decide which stack columns the
// dump has.
constexpr const char* CALL_STACK_PREFIX = "Call Stack";
constexpr const char* CALL_STACK_C = "Call Stack(C)";
constexpr const char* CALL_STACK_PYTHON = "Call Stack(Python)";

// "`Call Stack(C)`" -> "Call Stack(C)"; other names stay.
std::string WithoutBackquotes(std::string name)
{
    // The size test keeps a lone backquote and an empty pair as they are, so the result is never
    // cut to nothing: "`a`" gives "a", while "``" stays "``".
    if (name.size() > 2 && name.front() == '`' && name.back() == '`') {
        return name.substr(1, name.size() - 2);
    }
    return name;
}

// The count comes from the column array's size at compile time, so the placeholders cannot drift
// from the column list.
template <size_t N>
std::string Placeholders()
{
    return StringUtil::MakePlaceholders(N);
}

// A function-local static is built at its first use, so a hook can be set before or after any
// other static of the program is initialized.
std::mutex& TablesCreatedHookMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(LodrinDatabase&)>& TablesCreatedHook()
{
    static std::function<void(LodrinDatabase&)> hook;
    return hook;
}

}  // namespace

// An empty function removes the hook, since the caller tests it before the call.
void LodrinDatabase::SetTablesCreatedHookForTesting(std::function<void(LodrinDatabase&)> hook)
{
    std::lock_guard<std::mutex> guard(TablesCreatedHookMutex());
    TablesCreatedHook() = std::move(hook);
}

// The column and placeholder lists are joined once here, from the same arrays that build the
// tables.
LodrinDatabase::LodrinDatabase(std::shared_ptr<std::recursive_mutex> lock)
    : SharedDatabase(std::move(lock)),
      allocationColumns(StringUtil::JoinNames(ALLOCATION_COLUMNS)),
      allocationPlaceholders(Placeholders<ALLOCATION_COLUMNS.size()>()),
      blockColumns(StringUtil::JoinNames(BLOCK_COLUMNS)),
      blockPlaceholders(Placeholders<BLOCK_COLUMNS.size()>())
{
}

// Inside a destructor the call resolves to this class's Close, so its own part of the cleanup runs
// while its members still exist.
LodrinDatabase::~LodrinDatabase()
{
    Close();
}

// The order matters: SQLite does not fully close a connection that still has unfinalized
// statements, so they are released before the base class closes it. The state lock is held
// throughout, so no call that takes it sees a half-closed database.
void LodrinDatabase::Close()
{
    auto state = LockState();
    parseWritesOpen.store(false);  // a transaction still open ends with the connection, undone
    ClearKeptOrders();
    ReleaseStatements();
    SharedDatabase::Close();
}

// ---- Opening and upgrade ----

bool LodrinDatabase::FailStep(const char* message, const std::string& reason)
{
    // Picks the most telling reason: the one given, else SQLite's message, else the log message
    // itself when SQLite has nothing to report ("not an error" is its text for success). The
    // result is false on every path, so a caller can return the call directly.
    ServerLog::Error(message);
    openFailure = reason.empty() ? GetErrorMessage() : reason;
    if (openFailure.empty() || openFailure == "not an error") {
        openFailure = message;
    }
    if (!reason.empty()) {
        ServerLog::Error("[Lodrin] ", reason);
    }
    return false;
}

bool LodrinDatabase::FailOpen(const char* message, const std::string& reason)
{
    // FailStep goes first because it may read the connection's error message, which must happen
    // before Close.
    FailStep(message, reason);
    Close();
    return false;
}

std::string LodrinDatabase::GetOpenFailure()
{
    auto state = LockState();
    return openFailure;
}

bool LodrinDatabase::OpenDb(const std::string& path, bool clear)
{
    // Held for the whole upgrade: a reader that asks IsOpen() waits until the members it
    // reads afterwards are set.
    auto state = LockState();
    // An open connection is kept whatever path is asked for; opening another dump needs a Close
    // first.
    if (Database::IsOpen()) {
        ServerLog::Warn("[Lodrin] The database connection has been opened. Nonthing to do.");
        return true;
    }
    if (!OpenChecked(path, clear)) {
        return false;
    }
    // OpenChecked leaves a writable connection behind, so a failed upgrade has to close it here.
    // The reason that Upgrade recorded is left for GetOpenFailure.
    if (!Upgrade()) {
        Close();
        return false;
    }
    return true;
}

namespace {

// What a read-only look at a database in WAL mode leaves beside it: SQLite makes "-wal" and
// "-shm" for its reader and, without the right to write, cannot remove them at the close.
// Those the look made (absent before it, the log still empty) are removed after it.
class ReadOnlyLookSideFiles {
public:
    // Has to be built before the read-only connection opens: it notes which side files already
    // exist, and RemoveMade spares those.
    explicit ReadOnlyLookSideFiles(const std::string& path)
        : log(path + "-wal"), index(path + "-shm"), logBefore(Exists(log)), indexBefore(Exists(index))
    {
    }
    ReadOnlyLookSideFiles(const ReadOnlyLookSideFiles&) = delete;
    ReadOnlyLookSideFiles& operator=(const ReadOnlyLookSideFiles&) = delete;

    // After the look's connection is closed.
    void RemoveMade() const
    {
        std::error_code error;
        if (!logBefore && Exists(log)) {
            // A failed size query also ends here. The return skips the index file too, because a
            // log with content still needs the index beside it.
            if (std::filesystem::file_size(log, error) != 0 || error) {
                return;  // someone else's log: not ours to touch
            }
            std::filesystem::remove(log, error);
        }
        if (!indexBefore && Exists(index)) {
            std::filesystem::remove(index, error);
        }
    }

private:
    // The status is that of the name itself, not of a link's target, so a symbolic link never
    // counts as existing and is never removed.
    static bool Exists(const std::string& path)
    {
        std::error_code error;
        return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error));
    }

    // The declaration order is the initialization order: the two flags are computed from these
    // paths, so the paths must stay above them.
    std::string log;
    std::string index;
    bool logBefore;
    bool indexBefore;
};

}  // namespace

// Works in two passes: a read-only connection judges the dump, then a second one opens it for
// writing. A dump that fails the checks is thus refused before the writing open. The state lock is
// taken again by a thread that already holds it (OpenDb, and Close further down), so it has to be
// recursive.
bool LodrinDatabase::OpenChecked(const std::string& path, bool clear)
{
    auto state = LockState();
    if (Database::IsOpen()) {
        return true;
    }
    openFailure.clear();
    // The parse writes into the dump and beside it: a read-only one is told as such, never as
    // a file that is no database.
    if (std::string refusal = FileUtil::IsRegularFile(path) ? FileUtil::InPlaceWriteRefusal(path) : "";
        !refusal.empty()) {
        ServerLog::Error("[Lodrin] Cannot parse the leak dump ", path, " in place: ", refusal);
        openFailure = std::move(refusal) + ", and the parse writes its tables and depths into the dump and beside it";
        return false;
    }
    // The user's dump is never created: the base open would make an empty file.
    if (!FileUtil::IsRegularFile(path)) {
        ServerLog::Error("[Lodrin] Failed to open Lodrin memory db with path: %.", path);
        openFailure = "it is not a file";
        return false;
    }
    const ReadOnlyLookSideFiles sideFiles(path);
    // The result is kept rather than returned at once, so that a refused dump also gets its
    // connection closed and its side files removed.
    const bool checked = CheckReadOnly(path);
    Close();
    sideFiles.RemoveMade();
    if (!checked) {
        return false;
    }
    if (!SharedDatabase::OpenDb(path, clear)) {
        ServerLog::Error("[Lodrin] Failed to open Lodrin memory db with path: %.", path);
        openFailure = "it does not open for writing (see the log)";
        return false;
    }
    return true;
}

bool LodrinDatabase::CheckReadOnly(const std::string& path)
{
    if (!OpenDbReadOnly(path)) {
        ServerLog::Error("[Lodrin] Failed to open Lodrin memory db with path: %.", path);
        openFailure = "it does not open as a database (see the log)";
        return false;
    }
    // The name chosen here is used by the checks below. With neither table present the fallback
    // name goes on, the time query cannot be prepared, and DescribeTimeRangeFault then reports the
    // missing table.
    dumpTableName = CheckTableExist(LODRIN_DUMP_TABLE) ? LODRIN_DUMP_TABLE : LEAKS_DUMP_TABLE;
    if (!CheckCallStackColumns()) {
        return FailStep("[Lodrin] Failed to check callstack columns. Db error.");
    }
    // QueryExtremum sets both members as a side result, so they are cleared before each look;
    // otherwise a previous dump's findings would colour this one.
    textTimesSeen = false;
    timeReadFault.clear();
    // The range is tested only after every table has been read, because each trace table may still
    // widen it.
    if (!QueryGlobalExtremumTimestamps() || !HasValidTimeRange()) {
        return FailStep("[Lodrin] Failed to query and set global extremum timestamp or timestamp invalid.",
                        DescribeTimeRangeFault());
    }
    // A text sorts above every number, so a MAX that is a text found one. One that is no whole
    // number would be read as a wrong time ("12:00:01" as 12): the file is refused, the cell named.
    if (textTimesSeen) {
        // Having seen text is not yet a fault: a time stored as the text "1200" sets the flag, but
        // the scan accepts it and returns an empty string, and the check goes on.
        if (auto cell = FindFirstUnreadableTimeCell(); !cell.empty()) {
            return FailStep("[Lodrin] A time cell of the dump reads as no time.", cell);
        }
    }
    if (auto fault = DescribeDeviceEventFault(); !fault.empty()) {
        return FailStep("[Lodrin] The dump has no memory event of a device.", fault);
    }
    // A view of the name reads like the table, but the parse rewrites the dump's rows.
    if (!CheckTableExist(dumpTableName)) {
        return FailStep("[Lodrin] The dump table is no table.",
                        "it has no table leaks_dump or lodrin_dump: " + dumpTableName + " is a view");
    }
    return true;
}

std::string LodrinDatabase::DescribeDeviceEventFault()
{
    // One row is enough to prove that a device has an event, so the query stops at the first. An
    // empty result means no fault. The end of the rows and a read error are told apart below, so a
    // damaged table is not reported as one without device events.
    auto statement = Prepare(FormatString("SELECT 1 FROM {} WHERE {}{} LIMIT 1;", dumpTableName, LodrinSql::DEVICE_ID,
                                          LodrinSql::REAL_DEVICES),
                             "Find an event of a device failed. Failed to prepare sql. Error: ");
    if (!statement) {
        return "the events of table " + dumpTableName + " cannot be read: " + GetErrorMessage();
    }
    sqlite3_stmt* raw = statement->GetRawStatement();
    const int step = sqlite3_step(raw);
    if (step == SQLITE_ROW) {
        return {};
    }
    if (step != SQLITE_DONE) {
        return "table " + dumpTableName + " " + DescribeStepFault(raw);
    }
    return "it holds no memory event of a device: every event of table " + dumpTableName +
           " is on the host, on N/A or on no device";
}

bool LodrinDatabase::Upgrade()
{
    auto state = LockState();
    openFailure.clear();
    if (!Database::IsOpen()) {
        return FailStep("[Lodrin] Failed to upgrade the leak database. Database is not open.");
    }
    auto lock = LockPath();
    // Nonzero autocommit means that no transaction is open, so the savepoint below starts one
    // itself and releasing it commits. Inside an open transaction the savepoint only nests, and
    // its changes wait for the outer commit. This must be read before the SAVEPOINT statement,
    // which turns autocommit off.
    const bool outermost = sqlite3_get_autocommit(db.get()) != 0;
    if (!ExecSql("SAVEPOINT lodrin_upgrade;")) {
        return FailStep("[Lodrin] Failed to begin the upgrade of the leak database.");
    }
    // All steps share one savepoint, and SQLite's table changes are transactional, so a failure
    // midway also undoes added columns and dropped tables.
    if (!UpgradeSteps()) {
        EndSavepoint("lodrin_upgrade", outermost, false);
        return false;
    }
    if (!EndSavepoint("lodrin_upgrade", outermost, true)) {
        return FailStep("[Lodrin] Failed to save the upgrade of the leak database.",
                        "its upgrade cannot be saved: " + GetErrorMessage());
    }
    return true;
}

bool LodrinDatabase::UpgradeSteps()
{
    if (!AddPythonTraceDepthColumns()) {
        return FailStep("[Lodrin] Failed to add column depth for python trace table.");
    }
    if (!EnsureAllocationUsageColumns()) {
        return FailStep("[Lodrin] Failed to ensure allocation usage columns.");
    }
    // The column steps above run at every open and do nothing when the columns exist. Only a
    // changed version goes further and discards the stored blocks and allocations.
    if (!IsVersionChanged()) {
        return true;
    }
    ServerLog::Info("The database version has changed, the table structure and data will be reset.");
    if (!CreateBlockAndAllocationTables()) {
        return FailStep("[Lodrin] Failed to drop and create allocation and block table.");
    }
    // The reset of the status belongs to the same savepoint as the new, empty tables: if it failed
    // and the tables stayed, they could be taken for the result of a finished parse.
    if (!SetParseStatus(NOT_FINISH)) {
        ServerLog::Warn("[Lodrin] Failed to update Lodrin parse status.");
        openFailure = "its parse status cannot be written: " + GetErrorMessage();
        return false;
    }
    return true;
}

// With keep set, a successful RELEASE ends the work and is the only path to true. A requested
// rollback also returns false, so Upgrade ignores the result in that case.
bool LodrinDatabase::EndSavepoint(const char* name, bool outermost, bool keep)
{
    const std::string savepoint(name);
    if (keep && ExecSql("RELEASE " + savepoint + ";")) {
        return true;
    }
    // A failed release that would have committed may leave the transaction open, or SQLite may
    // have rolled it back already, savepoint and all.
    const std::string reason = GetErrorMessage();
    // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack, hence the RELEASE
    // after it. If autocommit is back on, the transaction and its savepoints are already gone and
    // there is nothing to name.
    if (sqlite3_get_autocommit(db.get()) == 0 && !ExecSql("ROLLBACK TO " + savepoint + ";RELEASE " + savepoint + ";")) {
        ServerLog::Error("An error occurred while rolling back to the savepoint ", savepoint, ": ", GetErrorMessage());
    }
    // Only the call that opened the transaction may end it; a nested upgrade leaves the outer
    // transaction to its owner.
    if (outermost && sqlite3_get_autocommit(db.get()) == 0 && !ExecSql("ROLLBACK;")) {
        ServerLog::Error("An error occurred while rolling back the transaction: ", GetErrorMessage());
    }
    if (keep) {
        ServerLog::Error("An error occurred while commit the transaction: ", reason, " (savepoint ", savepoint, ")");
    }
    return false;
}

bool LodrinDatabase::BeginParseWrites()
{
    auto state = LockState();
    if (!Database::IsOpen()) {
        ServerLog::Error("[Lodrin] Cannot begin the parse's writes. Database is not open.");
        return false;
    }
    auto lock = LockPath();
    // IMMEDIATE takes the write lock now, so a competing writer makes the parse fail here and not
    // at some later insert. SQLite also refuses it when this connection already has a transaction
    // open.
    if (!ExecSql("BEGIN IMMEDIATE;")) {
        return false;
    }
    // Set only after BEGIN has succeeded, so the flag never announces a transaction that was not
    // started.
    parseWritesOpen.store(true);
    return true;
}

bool LodrinDatabase::CommitParseWrites(std::string& failure)
{
    auto state = LockState();
    // Cleared before any check, so the flag is down on every way out, including a failed commit.
    parseWritesOpen.store(false);
    if (!Database::IsOpen()) {
        failure = "the database was closed before its writes were saved";
        return false;
    }
    auto lock = LockPath();
    // After some errors, such as a full disk, SQLite rolls back the whole transaction itself and
    // autocommit is on again. Without this test COMMIT would fail with a message about a missing
    // transaction, which hides the loss of the writes.
    if (sqlite3_get_autocommit(db.get()) != 0) {
        failure = "SQLite undid the parse's writes after a failed statement";
        return false;
    }
    if (ExecSql("COMMIT;")) {
        return true;
    }
    // Copied before the ROLLBACK, which replaces the connection's message. A COMMIT refused
    // because the database is busy leaves the transaction open, so it has to be undone explicitly.
    failure = GetErrorMessage();
    if (sqlite3_get_autocommit(db.get()) == 0 && !ExecSql("ROLLBACK;")) {
        ServerLog::Error("An error occurred while rolling back the parse's writes: ", GetErrorMessage());
    }
    ClearKeptOrders();
    return false;
}

void LodrinDatabase::RollbackParseWrites()
{
    auto state = LockState();
    parseWritesOpen.store(false);
    if (!Database::IsOpen()) {
        return;
    }
    auto lock = LockPath();
    // With no transaction open this does nothing, so the call is harmless after SQLite's own
    // rollback or without a preceding BeginParseWrites.
    if (sqlite3_get_autocommit(db.get()) == 0 && !ExecSql("ROLLBACK;")) {
        ServerLog::Error("An error occurred while rolling back the parse's writes: ", GetErrorMessage());
    }
    ClearKeptOrders();
}

LodrinDatabase::DumpLayout LodrinDatabase::GetDumpLayout()
{
    auto state = LockState();
    // The three values are copied under one lock, so they belong to the same dump even if another
    // thread reopens the database. A caller that needs more than one of them should take the
    // layout once, not call the single getters in turn.
    return DumpLayout{dumpTableName, hasCStackColumn, hasPythonStackColumn};
}

std::string LodrinDatabase::GetDumpTableName()
{
    return GetDumpLayout().table;
}

bool LodrinDatabase::HasCStackColumn()
{
    return GetDumpLayout().hasCStack;
}

bool LodrinDatabase::HasPythonStackColumn()
{
    return GetDumpLayout().hasPythonStack;
}

std::unique_ptr<SqliteStatement> LodrinDatabase::Prepare(const std::string& sql, const char* message)
{
    // The message serves as the prefix of the log line. A null result means that the failure is
    // already logged; a caller has to test for it before it binds or steps.
    if (!IsOpen() || sql.empty()) {
        ServerLog::Error(message, "Database is closed or sql is empty.");
        return nullptr;
    }
    auto statement = std::make_unique<SqliteStatement>(db.get());
    if (!statement->Prepare(sql)) {
        ServerLog::Error(message, statement->GetErrorMessage());
        return nullptr;
    }
    return statement;
}

std::vector<std::string> LodrinDatabase::GetPythonTraceTables()
{
    std::vector<std::string> tables;
    auto statement = Prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE ?;",
                             "Query python trace table failed. Failed to prepare sql. Error: ");
    if (!statement) {
        return tables;
    }
    // The prefix is bound as a value, but table names cannot be bound in later statements and are
    // written into their text. Names that IsValidName rejects are therefore left out, and such
    // tables count neither for the time range nor for the depth column.
    statement->BindText(statement->TakeNextParamIndex(), std::string(TRACE_TABLE_PREFIX) + "%");
    sqlite3_stmt* raw = statement->GetRawStatement();
    while (sqlite3_step(raw) == SQLITE_ROW) {
        std::string name = GetColumnText(raw, 0);
        if (!name.empty() && StringUtil::IsValidName(name)) {
            tables.push_back(std::move(name));
        }
    }
    return tables;
}

uint64_t LodrinDatabase::GetProcessIdFromTableName(const std::string& table)
{
    const std::string prefix = TRACE_TABLE_PREFIX;
    // Takes the number that follows the prefix: optional spaces, then digits up to the first other
    // character, so prefix + " 42_a" gives 42. The result is 0 when the prefix is missing, no
    // digit follows or the number does not fit, so 0 cannot be told from a real 0.
    if (table.size() <= prefix.size() || !StringUtil::StartsWith(table, prefix)) {
        return 0;
    }
    size_t position = prefix.size();
    while (position < table.size() && std::isspace(static_cast<unsigned char>(table[position])) != 0) {
        ++position;
    }
    uint64_t number = 0;
    for (; position < table.size() && std::isdigit(static_cast<unsigned char>(table[position])) != 0; ++position) {
        const uint64_t digit = static_cast<uint64_t>(table[position] - '0');
        // Tests before multiplying, as unsigned arithmetic would wrap silently. With number
        // 1844674407370955161 the digit 5 still fits and gives exactly UINT64_MAX; the digit 6
        // lowers the bound to 1844674407370955160 and is refused.
        if (number > (UINT64_MAX - digit) / 10) {
            return 0;  // out of range
        }
        number = number * 10 + digit;
    }
    return number;
}

bool LodrinDatabase::CheckCallStackColumns()
{
    const std::string sql =
        FormatString("SELECT DISTINCT name FROM pragma_table_info('{}') WHERE name LIKE ?", dumpTableName);
    auto statement = Prepare(sql, "Check callstack columns exist failed. Failed to prepare sql. Error: ");
    if (!statement) {
        return false;
    }
    statement->BindText(firstParamIndex, std::string(CALL_STACK_PREFIX) + "%");
    std::set<std::string> names;
    sqlite3_stmt* raw = statement->GetRawStatement();
    while (sqlite3_step(raw) == SQLITE_ROW) {
        names.insert(WithoutBackquotes(GetColumnText(raw, 0)));
    }
    hasCStackColumn = names.count(CALL_STACK_C) != 0;
    hasPythonStackColumn = names.count(CALL_STACK_PYTHON) != 0;
    return true;
}

std::vector<std::string> LodrinDatabase::BuildDepthColumnStatements()
{
    std::vector<std::string> statements;
    for (const auto& table : GetPythonTraceTables()) {
        // Tables that already have the column yield no statement, so repeated opens change
        // nothing. Existing rows get -1, which stays distinct from the depth 0 of a top-level
        // call.
        if (!CheckColumnExist(table, LodrinSql::DEPTH)) {
            statements.push_back(
                FormatString("ALTER TABLE {} ADD COLUMN {} INTEGER DEFAULT -1;", QuoteIdentifier(table), LodrinSql::DEPTH));
        }
    }
    return statements;
}

bool LodrinDatabase::AddPythonTraceDepthColumns()
{
    if (!IsOpen()) {
        ServerLog::Error("[Lodrin] Failed to add depth for python trace. Database is not open.");
        return false;
    }
    auto lock = LockPath();
    // The full list is built before the first ALTER runs, so no query on the schema is still open
    // while the schema changes.
    for (const auto& sql : BuildDepthColumnStatements()) {
        if (!ExecSql(sql)) {
            return false;
        }
    }
    return true;
}

// Widens the shared range by one table's earliest and latest time and never narrows it: with 500
// to 900 stored, a table that runs from 300 to 700 makes it 300 to 900. False means a failed read
// or a time below 1.
bool LodrinDatabase::QueryExtremum(const std::string& sql, bool skipUnknown)
{
    auto statement = Prepare(sql, "Query extremum timestamp failed. Failed to prepare sql. Error: ");
    if (!statement) {
        return false;
    }
    sqlite3_stmt* raw = statement->GetRawStatement();
    const int step = sqlite3_step(raw);
    if (step == SQLITE_DONE) {
        return true;
    }
    if (step != SQLITE_ROW) {
        timeReadFault = DescribeStepFault(raw);
        return false;
    }
    // MIN and MAX over no rows still give one row, with both values NULL. With skipUnknown such a
    // table adds nothing; without it the NULLs read as 0 and fail the test below, so a dump
    // without a known event time is refused.
    if (skipUnknown && sqlite3_column_type(raw, 0) == SQLITE_NULL && sqlite3_column_type(raw, 1) == SQLITE_NULL) {
        return true;
    }
    // The type is asked before the value is read as an integer, because SQLite leaves the type
    // undefined after a conversion.
    const int highType = sqlite3_column_type(raw, 1);
    textTimesSeen = textTimesSeen || highType == SQLITE_TEXT || highType == SQLITE_BLOB;
    const int64_t low = sqlite3_column_int64(raw, 0);
    const int64_t high = sqlite3_column_int64(raw, 1);
    // This also makes the casts to unsigned below valid, since a negative time would turn into a
    // huge one.
    if (low < 1 || high < 1) {
        ServerLog::Error("Query event extremum timestamp failed.Invalid timestamp: %,%", low, high);
        return false;
    }
    if (static_cast<uint64_t>(low) < minTimestamp.load()) {
        minTimestamp.store(static_cast<uint64_t>(low));
    }
    if (static_cast<uint64_t>(high) > maxTimestamp.load()) {
        maxTimestamp.store(static_cast<uint64_t>(high));
    }
    return true;
}

namespace {

std::string EventExtremumSql(const std::string& dumpTable)
{
    // The comparison drops NULL as well as 'N/A', because NULL != 'N/A' is not true in SQL.
    return FormatString("SELECT MIN({}), MAX({}) FROM {} WHERE {} != 'N/A';", LodrinSql::TIMESTAMP,
                        LodrinSql::TIMESTAMP, dumpTable, LodrinSql::TIMESTAMP);
}

std::string SliceExtremumSql(const std::string& traceTable)
{
    // A slice counts only when both its times are known. The low end comes from the start column
    // and the high end from the end column.
    return FormatString("SELECT MIN({}), MAX({}) FROM {} WHERE {} != 'N/A' AND {} != 'N/A';", LodrinSql::START_TIME,
                        LodrinSql::END_TIME, QuoteIdentifier(traceTable), LodrinSql::START_TIME, LodrinSql::END_TIME);
}

}  // namespace

bool LodrinDatabase::QueryGlobalExtremumTimestamps()
{
    // A damaged page names the table whose times it stopped.
    const auto nameFault = [this](const std::string& table) {
        // Only a read that broke off leaves text here. After a failed prepare or an invalid time
        // it is empty, and DescribeTimeRangeFault looks for the cause itself.
        if (!timeReadFault.empty()) {
            timeReadFault = "the times of table " + table + " " + timeReadFault;
        }
    };
    if (!QueryExtremum(EventExtremumSql(dumpTableName))) {
        ServerLog::Error("Failed to query event extremum timestamp");
        nameFault(dumpTableName);
        return false;
    }
    for (const auto& table : GetPythonTraceTables()) {
        // A table without one slice of known times has no range to add.
        if (!QueryExtremum(SliceExtremumSql(table), true)) {
            ServerLog::Error("Failed to query trace extremum timestamp");
            nameFault(table);
            return false;
        }
    }
    return true;
}

namespace {

constexpr size_t SHOWN_CELL_LENGTH = 40;

// A cell the time range reads as a time: a number, NULL or "N/A" (no time), or a text that
// is a whole number. Any other text, and a blob, reads as 0.
bool ReadsAsTime(sqlite3_stmt* row, int column, std::string& shown)
{
    // Asked before the text is fetched, since fetching may convert the cell.
    const int type = sqlite3_column_type(row, column);
    if (type == SQLITE_BLOB) {
        shown = "a blob";
        return false;
    }
    if (type != SQLITE_TEXT) {
        return true;
    }
    const std::string text = Database::GetColumnText(row, column);
    int64_t value = 0;
    // A leading minus is stepped over, so "-5" counts as readable here and is left to the range
    // checks. The whole text must be used up: "1200" passes, while "12:00:01" stops at the colon
    // and fails. An empty text, a bare "-" and a number too large for 64 bits fail as well.
    const char* first = text.data() + (!text.empty() && text.front() == '-' ? 1 : 0);
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (text == "N/A" || (first != text.data() + text.size() && error == std::errc() && end == text.data() + text.size())) {
        return true;
    }
    shown = "'" + (text.size() > SHOWN_CELL_LENGTH ? text.substr(0, SHOWN_CELL_LENGTH) + "..." : text) + "'";
    return false;
}

}  // namespace

std::string LodrinDatabase::FindUnreadableTimeCell(const std::string& table, const std::vector<const char*>& columns)
{
    // The WHERE clause fetches only rows with a text or blob in one of the columns, so plain
    // numbers cost no check here. The column names go in unquoted because the constants may carry
    // their own backquotes; WithoutBackquotes removes those for the message.
    std::string select = "SELECT rowid";
    std::string where;
    for (const char* column : columns) {
        select += std::string(", ") + column;
        where += std::string(where.empty() ? "" : " OR ") + "typeof(" + column + ") IN ('text', 'blob')";
    }
    auto statement = Prepare(select + " FROM " + QuoteIdentifier(table) + " WHERE " + where + " ORDER BY rowid;",
                             "Find unreadable time cells failed. Failed to prepare sql. Error: ");
    if (!statement) {
        return {};
    }
    sqlite3_stmt* raw = statement->GetRawStatement();
    std::string first;
    uint64_t count = 0;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
        // A row is fetched when one of its columns matches, so each column is tested again. Result
        // column 0 is the rowid, hence index + 1.
        for (size_t index = 0; index < columns.size(); ++index) {
            std::string shown;
            if (ReadsAsTime(raw, static_cast<int>(index + 1), shown)) {
                continue;
            }
            // The scan goes on after the first find only to count: three bad cells give the first
            // one's description and " (2 more such cells follow)".
            if (++count == 1) {
                first = "row " + std::to_string(sqlite3_column_int64(raw, 0)) + ", column " +
                        WithoutBackquotes(columns[index]) + " of table " + table + " holds " + shown +
                        ", which is neither a time in ns nor N/A";
            }
        }
    }
    // A read error matters only if nothing was found before it; a cell already described is reason
    // enough to refuse the dump.
    if (step != SQLITE_DONE && first.empty()) {
        return "table " + table + " " + DescribeStepFault(raw);
    }
    if (count > 1) {
        first += " (" + std::to_string(count - 1) + " more such cells follow)";
    }
    return first;
}

std::string LodrinDatabase::DescribeExtremes(const std::string& sql, const std::string& noun, const std::string& table)
{
    auto statement = Prepare(sql, "Describe extremum timestamps failed. Failed to prepare sql. Error: ");
    if (!statement) {
        return {};
    }
    sqlite3_stmt* raw = statement->GetRawStatement();
    if (sqlite3_step(raw) != SQLITE_ROW || sqlite3_column_type(raw, 0) == SQLITE_NULL) {
        // DescribeTimeRangeFault recognizes this answer by its leading "no ", so the wording is
        // part of the contract between the two.
        return "no " + noun + " in table " + table + " has a known time";
    }
    const int64_t low = sqlite3_column_int64(raw, 0);
    const int64_t high = sqlite3_column_int64(raw, 1);
    // An empty string means that this table's times are usable. Otherwise the text names both
    // ends, for example "run from -5 to 900".
    if (low >= 1 && high >= 1) {
        return {};
    }
    return "the " + noun + " times in table " + table + " run from " + std::to_string(low) + " to " +
           std::to_string(high) + ", and a time must be above 0";
}

std::string LodrinDatabase::FindFirstUnreadableTimeCell()
{
    if (auto cell = FindUnreadableTimeCell(dumpTableName, {LodrinSql::TIMESTAMP}); !cell.empty()) {
        return cell;
    }
    for (const auto& table : GetPythonTraceTables()) {
        // A missing column would make the scan's statement fail to prepare, and that comes back as
        // an empty string, the same as no fault. Testing the columns first gives it a message.
        // CheckColumnExist gets the bare names, without backquotes.
        if (!CheckColumnExist(table, WithoutBackquotes(LodrinSql::START_TIME)) ||
            !CheckColumnExist(table, WithoutBackquotes(LodrinSql::END_TIME))) {
            return "table " + table + " lacks the column StartTime(ns) or EndTime(ns)";
        }
        if (auto cell = FindUnreadableTimeCell(table, {LodrinSql::START_TIME, LodrinSql::END_TIME}); !cell.empty()) {
            return cell;
        }
    }
    return {};
}

std::string LodrinDatabase::DescribeTimeRangeFault()
{
    // Runs after the range check has failed and goes from the most specific cause to the most
    // general. The missing table comes first because the later queries on it could not be prepared
    // and would answer with an empty string.
    if (!CheckTableExist(dumpTableName)) {
        return "it has no table leaks_dump or lodrin_dump";
    }
    if (!timeReadFault.empty()) {
        return timeReadFault;
    }
    if (auto cell = FindFirstUnreadableTimeCell(); !cell.empty()) {
        return cell;
    }
    const auto traceTables = GetPythonTraceTables();
    if (auto extremes = DescribeExtremes(EventExtremumSql(dumpTableName), "event", dumpTableName); !extremes.empty()) {
        return extremes;
    }
    for (const auto& table : traceTables) {
        // A table of no known time adds nothing to the range: only wrong times fail it.
        if (auto extremes = DescribeExtremes(SliceExtremumSql(table), "slice", table);
            !extremes.empty() && extremes.rfind("no ", 0) != 0) {
            return extremes;
        }
    }
    // Reached when no single table explains the failure, for example when all times are the same:
    // one event at 700 gives (700, 700).
    return "its times give no range: the earliest and the latest (" + std::to_string(minTimestamp.load()) + ", " +
           std::to_string(maxTimestamp.load()) + ") must differ";
}

bool LodrinDatabase::HasValidTimeRange() const
{
    const uint64_t low = minTimestamp.load();
    const uint64_t high = maxTimestamp.load();
    // The range must have a length, so a dump whose events all share one time is invalid.
    // LARGEST_TIME itself is already out of range.
    return low != 0 && low < high && high < LARGEST_TIME;
}

bool LodrinDatabase::EnsureAllocationUsageColumns()
{
    if (!IsOpen()) {
        ServerLog::Error("[Lodrin] Failed to ensure allocation usage columns. Database is not open.");
        return false;
    }
    // Without the table there is nothing to extend; when CreateBlockAndAllocationTables makes it,
    // these columns are included.
    if (!CheckTableExist(ALLOCATION_TABLE)) {
        return true;
    }
    bool added = false;
    {
        auto lock = LockPath();
        for (const char* column : USAGE_COLUMNS) {
            if (CheckColumnExist(ALLOCATION_TABLE, column)) {
                continue;
            }
            if (!ExecSql(FormatString("ALTER TABLE {} ADD COLUMN {} INTEGER DEFAULT 0;", ALLOCATION_TABLE, column))) {
                ServerLog::Error("[Lodrin] Failed to add allocation usage column: ", column);
                return false;
            }
            added = true;
        }
    }
    // Rows stored before the change now hold the default 0 instead of measured usage, so the
    // stored parse may no longer count as finished.
    if (added && !SetParseStatus(NOT_FINISH)) {
        ServerLog::Warn("[Lodrin] Failed to mark parse unfinished after adding allocation usage columns.");
    }
    return true;
}

std::string LodrinDatabase::BuildAllocationTableSql() const
{
    // The arguments must follow the template's slots one by one; the id is given here because it
    // is not in the column array, which serves the inserts.
    return FormatString(ALLOCATION_TABLE_TEMPLATE, ALLOCATION_TABLE, ALLOCATION_TABLE, "id", ALLOCATION_COLUMNS[0],
                        ALLOCATION_COLUMNS[1], ALLOCATION_COLUMNS[2], ALLOCATION_COLUMNS[3], ALLOCATION_COLUMNS[4],
                        ALLOCATION_COLUMNS[5], ALLOCATION_COLUMNS[6], ALLOCATION_COLUMNS[7]);
}

std::string LodrinDatabase::BuildBlockTableSql() const
{
    return FormatString(BLOCK_TABLE_TEMPLATE, BLOCK_TABLE, BLOCK_TABLE, "id", BLOCK_COLUMNS[0], BLOCK_COLUMNS[1],
                        BLOCK_COLUMNS[2], BLOCK_COLUMNS[3], BLOCK_COLUMNS[4], BLOCK_COLUMNS[5], BLOCK_COLUMNS[6],
                        BLOCK_COLUMNS[7], BLOCK_COLUMNS[8], BLOCK_COLUMNS[9], BLOCK_COLUMNS[10], BLOCK_COLUMNS[11],
                        BLOCK_COLUMNS[12]);
}

bool LodrinDatabase::CreateBlockAndAllocationTables()
{
    if (!IsOpen()) {
        ServerLog::Error("[Lodrin] Failed to create table memory_block/memory_allocation. Database is not open.");
        return false;
    }
    const std::string allocations = BuildAllocationTableSql();
    if (allocations.empty()) {
        ServerLog::Error("[Lodrin] Failed to create table memory_allocation: build creation sql failed.");
        return false;
    }
    const std::string blocks = BuildBlockTableSql();
    if (blocks.empty()) {
        ServerLog::Error("[Lodrin] Failed to create table memory_block: build creation sql failed.");
        return false;
    }
    // New tables start without a past write error, and dropping the old allocation table dropped
    // its index too, so the index check has to run again.
    writeError.store(false);
    allocationIndexChecked.store(false);
    auto lock = LockPath();
    // Drops and recreates both tables, so all stored rows are lost. Within Upgrade the surrounding
    // savepoint restores them if a later step fails.
    if (!ExecSql(allocations + blocks)) {
        return false;
    }
    // The hook runs with this mutex held, and the mutex is not recursive: a hook must neither set
    // another hook nor create the tables again on the same thread.
    std::lock_guard<std::mutex> guard(TablesCreatedHookMutex());
    if (TablesCreatedHook()) {
        TablesCreatedHook()(*this);
    }
    return true;
}

bool LodrinDatabase::CreateAllocationIndex()
{
    if (!IsOpen()) {
        ServerLog::Error("[Lodrin] Failed to index the allocation curve. Database is not open.");
        return false;
    }
    auto lock = LockPath();
    // The column order suits lookups of one device and event type over a span of time: the two
    // equality columns come first, the ranged one last. IF NOT EXISTS makes repeated calls
    // harmless.
    if (!ExecSql(FormatString("CREATE INDEX IF NOT EXISTS {} ON {} ({}, {}, {});", ALLOCATION_INDEX, ALLOCATION_TABLE,
                              "deviceId", "eventType", "timestamp"))) {
        ServerLog::Warn("[Lodrin] Failed to index the allocation curve: ", GetErrorMessage());
        return false;
    }
    return true;
}

void LodrinDatabase::EnsureAllocationIndex()
{
    // Waits for a finished parse, so the index need not be maintained for every row the parse
    // inserts.
    if (allocationIndexChecked.load() || !IsParseFinished()) {
        return;
    }
    // Set before the attempt, so a failed index is not retried at each call; creating the tables
    // anew clears it. Two threads may both get past the test above, and the second then finds the
    // index in place.
    allocationIndexChecked.store(true);
    CreateAllocationIndex();
}

bool LodrinDatabase::DropBlockAndAllocationTables()
{
    if (!IsOpen()) {
        ServerLog::Error("Failed to drop table. Database is not open.");
        return false;
    }
    auto lock = LockPath();
    // Tables that do not exist are no error. The parse status is not touched here.
    return ExecSql(std::string("DROP TABLE IF EXISTS ") + ALLOCATION_TABLE + ";DROP TABLE IF EXISTS " + BLOCK_TABLE +
                   ";");
}

bool LodrinDatabase::IsParseFinished()
{
    return CheckStatusValue(PARSE_STATUS_KEY, FINISH);
}

bool LodrinDatabase::SetParseStatus(const std::string& value)
{
    return SetStatusValue(PARSE_STATUS_KEY, value);
}

void LodrinDatabase::ResetLodrinDatabases()
{
    ServerLog::Info("[Lodrin] Lodrin db reset.");
    auto& manager = Timeline::DataBaseManager::Instance();
    for (const auto& database : Timeline::GetAllLodrinDatabases()) {
        if (database) {
            // Closed before the manager forgets them, so an object that someone else still holds
            // has no open connection left.
            database->Close();
        }
    }
    manager.ClearDatabases(Timeline::DatabaseKind::LODRIN);
}

}  // namespace Vorn::Module::FullDb
