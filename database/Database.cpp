/*
 * Wraps one SQLite connection: it checks and opens a database file or a shared in-memory database,
 * runs SQL on it, manages its tables and keeps a small set of text attributes beside it. An
 * opening goes through the path checks, then the connection, and only then sets `isOpen` and
 * `dbPath`, which the other methods test or report. Two locks are in play: the path's mutex, given
 * at construction and held around some of the writing steps, and a separate one for the
 * attributes. The path's mutex is recursive, so locked work may call methods that lock it again.
 * Failures are mostly reported by a false, null or empty result together with a log record, not by
 * exceptions.
 */
#include "database/Database.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/StringUtil.h"
#include "database/LongPathVfs.h"
#include "database/ReadOnlyFile.h"
#include "database/SqlIdentifier.h"
#include "database/SqlFunctions.h"
#include "database/StoppableReader.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module {

using Server::ServerLog;

namespace {

// OpenSharedMemoryDb accepts a URI only if it starts with this text and also contains
// SHARED_MEMORY_MODE. A URI with another name is refused even when it asks for memory mode.
constexpr std::string_view SHARED_MEMORY_URI_PREFIX = "file:quorlet_overlap_";
constexpr std::string_view SHARED_MEMORY_MODE = "mode=memory";
// Restricted to tables, so views, indexes and triggers never reach GetTableList or the drops built
// on it.
constexpr const char* TABLE_LIST_SQL = "select name from sqlite_master where type='table'";
constexpr const char* STATEMENT_FAILURE = "Failed prepare sql. Database is closed or sql is empty.";

// The name SQLite is given for a file path: the absolute form, so that a relative name
// beginning with "file:" is never read as a URI. Native paths are UTF-8 bytes here, so no
// code-page conversion applies; the bytes reach SQLite exactly as the checks saw them.
std::optional<std::string> SqliteFileName(const std::string& path)
{
    // SQLite would take an empty name as a request for a private temporary database, and the
    // opening would seem to succeed without any file.
    if (path.empty()) {
        return std::nullopt;
    }
    std::error_code error;
    // With the working folder /data, "file:x.db" becomes "/data/file:x.db", which no longer starts
    // with "file:". The overload with an error code reports failure through `error`, which becomes
    // an empty result here.
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
    if (error || absolute.empty()) {
        return std::nullopt;
    }
    return absolute.string();
}

// The second record of a failed opening, after the caller's own: which file, and why.
void LogOpenFailureCause(const std::string& path, const std::string& cause)
{
    ServerLog::Error("Cannot open the database file ", path, ": ", cause);
}

// Opens `name` with `flags`; the handle SQLite hands out on failure is closed here, after
// `cause` was read from it.
SqliteConnectionHandle OpenConnection(const std::string& name, int flags, std::string& cause)
{
    sqlite3* raw = nullptr;
    // URIs (the shared in-memory database) keep the default layer: they name no folder.
    const char* layer = (flags & SQLITE_OPEN_URI) != 0 ? nullptr : LongPathVfsName();
    const int result = sqlite3_open_v2(name.c_str(), &raw, flags, layer);
    SqliteConnectionHandle handle(raw);
    if (result != SQLITE_OK) {
        // The cause has to be read before the reset, because the message belongs to the handle
        // that the reset closes.
        cause = OpenFailureCause(raw, result);
        handle.reset();
        return handle;
    }
    StepsMakeRoom(handle.get());
    // SQL functions belong to a single SQLite connection, so they are registered again on every
    // connection opened here.
    RegisterSqlFunctions(handle.get());
    return handle;
}

}  // namespace

// The mutex is shared, so several objects for the same path can be given the same one. A null
// mutex is accepted here and shows up later, when LockPath throws.
Database::Database(std::shared_ptr<std::recursive_mutex> lock) : pathLock(std::move(lock)) {}

Database::~Database()
{
    Close();
}

std::unique_lock<std::recursive_mutex> Database::LockPath() const
{
    // Without a mutex there is nothing to hold, so this throws rather than letting the caller go
    // on unlocked. RunLocked, CheckpointWal, ExtendTableColumns and the locked branch of SetConfig
    // can all pass this exception on.
    if (!pathLock) {
        throw std::system_error(std::make_error_code(std::errc::operation_not_permitted));
    }
    return std::unique_lock<std::recursive_mutex>(*pathLock);
}

// ---- Path and connection ----

bool Database::CreateDb(const std::string& path)
{
    std::error_code error;
    // If the existence test itself fails, it counts as "not there" and the creating open is tried.
    // That does not empty a file that exists after all, since SQLITE_OPEN_CREATE only creates what
    // is missing.
    if (!path.empty() && std::filesystem::exists(std::filesystem::path(path), error)) {
        return true;
    }
    const std::optional<std::string> name = SqliteFileName(path);
    std::string cause = "the path has no absolute form";
    SqliteConnectionHandle created;
    if (name) {
        created = OpenConnection(*name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, cause);
    }
    if (!created) {
        ServerLog::Error("Open db fail when create Db. path is: ", name.value_or(path));
        LogOpenFailureCause(name.value_or(path), cause);
        return false;
    }
    return true;  // the temporary handle closes here; the file stays
}

// Steps 1-6 of OpenDb: every check a path passes before it is opened.
bool Database::CheckOpenPath(const std::string& path)
{
    // The order matters. The text is checked before the path is used for anything, the folder
    // before a file may be created in it, and the file itself last, because before CreateDb there
    // may be no file to check.
    if (!CheckPathText(path)) {
        return false;
    }
    const std::string folder = FileUtil::GetParentPath(path);
    // A path without a folder part gives an empty parent, and the folder check is then skipped.
    if (!folder.empty() && !FileUtil::CheckPathSecurity(folder, FileUtil::MODE_WRITE_DIR).passed) {
        ServerLog::Error("This db dir is illegal path:", folder);
        return false;
    }
    if (!Database::CreateDb(path)) {
        ServerLog::Error("Create db failed.Db path:", path);
        return false;
    }
    return CheckDbFile(path);
}

// Looks at the text alone, without touching the disk, and serves both the writable and the
// read-only opening.
bool Database::CheckPathText(const std::string& path)
{
    // Quotes, ";", "$" and the like are legal in a user's folder names: the path reaches
    // SQLite as an argument, never inside SQL text. Control bytes name no real folder.
    if (FileUtil::CheckPathInvalidChar(path)) {
        ServerLog::Error("DB path contains a control character or NUL.");
        return false;
    }
    if (!FileUtil::CheckFilePathLength(path)) {
        ServerLog::Error("This db path length is illegal.Db path:", path);
        return false;
    }
    return true;
}

bool Database::CheckDbFile(const std::string& path)
{
    if (!FileUtil::CheckPathSecurity(path, FileUtil::MODE_DATABASE).passed) {
        ServerLog::Error("This db path is illegal.Db path:", path);
        return false;
    }
    // The limit is `fileSizeLimit` of this object, so a change to it affects later openings, not a
    // connection that is already open.
    if (!FileUtil::CheckFileSize(path, true, static_cast<int64_t>(fileSizeLimit))) {
        ServerLog::Error("This db file exceed the file size limit.Db path:", path);
        return false;
    }
    return true;
}

// The shared last step of OpenDb and Open. It makes no path checks of its own beyond forming the
// absolute name. `failureText` is the caller's record, logged before the one that names the cause.
bool Database::OpenExistingFile(const std::string& path, const char* failureText, int access, ConnectionUse use)
{
    // Tested before `db` is assigned; otherwise a second opening would replace a live connection
    // under statements that still use it.
    if (isOpen) {
        ServerLog::Error("The db file has been opened.");
        return false;
    }
    const std::optional<std::string> name = SqliteFileName(path);
    std::string cause = "the path has no absolute form";
    if (name) {
        // With SQLITE_OPEN_NOMUTEX SQLite does not serialise calls on the connection, so
        // ONE_THREAD is a promise by the caller that two threads never use it at the same time.
        const int threading = use == ConnectionUse::ONE_THREAD ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX;
        db = OpenConnection(*name, access | threading, cause);
    }
    if (!db) {
        ServerLog::Error(failureText);
        LogOpenFailureCause(path, cause);
        return false;
    }
    isOpen = true;
    // The path is kept as the caller wrote it, not in the absolute form given to SQLite, so
    // GetDbPath returns the text that was passed in.
    dbPath = path;
    return true;
}

// Creates the file if it is missing, opens it and, with `clear`, drops the tables that
// GetTableList reports. A clear that fails is only logged: the connection stays open and the
// result is still true.
bool Database::OpenDb(const std::string& path, bool clear)
{
    if (!CheckOpenPath(path) || !OpenExistingFile(path, "Failed when open existed Db.")) {
        return false;
    }
    // Before any drop: a concurrent writer's lock must make the clear wait, not fail.
    sqlite3_busy_timeout(db.get(), busyTimeoutMs);
    if (clear && !DropAllTables()) {
        ServerLog::Warn("Failed to drop all tables");
    }
    return true;
}

// Unlike OpenDb, this neither checks the folder for writing nor creates a file, so it can serve
// files in folders the user may only read.
bool Database::OpenDbReadOnly(const std::string& path, ConnectionUse use)
{
    if (!CheckPathText(path) || !CheckDbFile(path)) {
        return false;
    }
    if (isOpen) {
        ServerLog::Error("The db file has been opened.");
        return false;
    }
    std::string cause;
    db = OpenReadOnlyFile(path, cause, {.oneThread = use == ConnectionUse::ONE_THREAD});
    if (!db) {
        ServerLog::Error("Failed when open existed Db.");
        LogOpenFailureCause(path, cause);
        return false;
    }
    isOpen = true;
    dbPath = path;
    return true;
}

// Returns a reader that the caller owns, or null if the opening fails. Its mutex is new, so it
// never waits for the path lock of other objects on the same file. The connection is opened for
// ONE_THREAD and must be used accordingly.
std::unique_ptr<Database> Database::OpenPrivateReader(const std::string& path)
{
    auto reader = std::make_unique<Database>(std::make_shared<std::recursive_mutex>());
    if (!reader->OpenDbReadOnly(path, ConnectionUse::ONE_THREAD)) {
        return nullptr;
    }
    return reader;
}

// Opens without the checks of CheckOpenPath, without creating the file through CreateDb and
// without setting the busy timeout, all of which OpenDb does.
bool Database::Open(const std::string& path)
{
    return OpenExistingFile(path, "open db fail.");
}

bool Database::OpenSharedMemoryDb(const std::string& uri)
{
    // `rfind` with position 0 can match only at the very start, so this is a prefix test that does
    // not scan the rest of the URI.
    if (uri.rfind(SHARED_MEMORY_URI_PREFIX, 0) != 0 || uri.find(SHARED_MEMORY_MODE) == std::string::npos) {
        ServerLog::Error("Invalid shared memory database URI.");
        return false;
    }
    if (isOpen) {
        ServerLog::Error("The database has been opened.");
        return false;
    }
    std::string cause;
    // SQLITE_OPEN_URI makes SQLite read the name as a URI. Without it the whole text would be
    // taken as a file name. The same flag makes OpenConnection choose the default file layer.
    db = OpenConnection(uri, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
                        cause);
    if (!db) {
        ServerLog::Error("Failed to open shared memory database.");
        LogOpenFailureCause(uri, cause);
        return false;
    }
    isOpen = true;
    dbPath = uri;
    sqlite3_busy_timeout(db.get(), busyTimeoutMs);
    return true;
}

// May be called repeatedly; a second call does nothing. The attributes are kept, and the object
// can be opened again afterwards. Statements made from this connection should be finished with
// first.
void Database::Close()
{
    if (!isOpen) {
        return;
    }
    db.reset();
    isOpen = false;
    dbPath.clear();
}

bool Database::IsOpen()
{
    return isOpen;
}

std::string Database::GetDbPath()
{
    return dbPath;
}

// Changes only the stored text. The open connection stays on its own file, and a later Close
// clears the text.
void Database::SetDbPath(const std::string& path)
{
    dbPath = path;
}

bool Database::SetConfig()
{
    if (!isOpen) {
        ServerLog::Error("Failed to set config. Database is not open.");
        return false;
    }
    // A file already in write-ahead mode stays so without a write: a connection opened beside the
    // file's writer is configured at once instead of waiting for the writer's lock of the path.
    if (IsInWriteAheadMode()) {
        // The synchronous setting belongs to the connection and is not stored in the file, so it
        // is set even when the journal mode needs no change.
        return ExecSql("PRAGMA synchronous = OFF;");
    }
    // Switching the journal mode writes to the file, so it is done under the path's lock. In the
    // branch above, no lock is taken.
    const auto lock = LockPath();
    return ExecSql("PRAGMA journal_mode = WAL;PRAGMA synchronous = OFF;");
}

bool Database::IsInWriteAheadMode()
{
    // The journal mode is known once the file's header has been read: the schema version reads it.
    const SqliteStatementHandle header = PrepareStatement(db.get(), "PRAGMA schema_version;");
    // Any failure to read counts as "not in write-ahead mode", which sends SetConfig down the
    // locked way, where the mode is set explicitly.
    if (!header || sqlite3_step(header.get()) != SQLITE_ROW) {
        return false;
    }
    const SqliteStatementHandle mode = PrepareStatement(db.get(), "PRAGMA journal_mode;");
    return mode && sqlite3_step(mode.get()) == SQLITE_ROW && GetColumnText(mode.get(), 0) == "wal";
}

std::string Database::GetErrorMessage() const
{
    if (!isOpen || !db) {
        return {};
    }
    // SQLite reports on the most recent call on the connection, so read this directly after a
    // failure, before anything else runs on the same connection.
    const char* message = sqlite3_errmsg(db.get());
    return message == nullptr ? std::string() : std::string(message);
}

// ---- SQL text and transactions ----

bool Database::ExecSql(const std::string& sql)
{
    if (!isOpen) {
        ServerLog::Error("The db file is not opened.");
        return false;
    }
    // The text may hold several statements separated by semicolons. They run in order up to the
    // first failure, and outside a transaction the earlier ones keep their effect. Result rows are
    // dropped, as no callback is given.
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        ServerLog::Error("ExecSql fail. sql:", sql, "\terror message:", GetErrorMessage());
        return false;
    }
    return true;
}

// A plain BEGIN takes no lock yet; SQLite takes it at the first read or write, so a conflict with
// another writer can surface in the middle of the work. On a closed database the transaction
// methods return false without a log record.
bool Database::BeginTransaction()
{
    return isOpen && ExecSql("BEGIN;");
}

// Takes the write lock at once, so waiting for another writer, or failing to get past it, happens
// here and not at a later statement.
bool Database::BeginImmediateTransaction()
{
    return isOpen && ExecSql("BEGIN IMMEDIATE;");
}

bool Database::Rollback()
{
    return isOpen && ExecSql("ROLLBACK;");
}

bool Database::Commit()
{
    return isOpen && ExecSql("COMMIT;");
}

// Holds the path's lock for the whole of `work` and releases it even if `work` throws. `work` may
// call SetConfig or CheckpointWal on this object, because the same thread can take the lock again.
// No transaction is started.
bool Database::RunLocked(const std::function<bool()>& work)
{
    const auto lock = LockPath();
    return work();
}

Database::WalCheckpoint Database::CheckpointWal(int32_t readerWaitMs)
{
    WalCheckpoint outcome;
    if (!isOpen || !db) {
        return outcome;
    }
    const auto lock = LockPath();
    int logFrames = -1;
    int copiedFrames = -1;
    // First what needs nobody to wait (and tells the counts), then the truncation, which
    // waits for readers through the busy handler: bounded here, restored after.
    const int copied = sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copiedFrames);
    outcome.ran = copied == SQLITE_OK;
    // SQLite leaves both counts at -1 when the database is not in write-ahead mode; they are
    // reported as 0.
    outcome.logFrames = std::max(logFrames, 0);
    outcome.copiedFrames = std::max(copiedFrames, 0);
    if (outcome.ran) {
        // The wait of the truncating step is `readerWaitMs`, not the usual timeout. The usual one
        // is put back whether or not the truncation worked, so later statements wait as before.
        sqlite3_busy_timeout(db.get(), readerWaitMs);
        outcome.emptied =
            sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK;
        sqlite3_busy_timeout(db.get(), busyTimeoutMs);
        if (outcome.emptied) {
            // The copied count comes from the first step and may be too low by now. If that step
            // saw 100 frames and copied 60 because of a reader, a successful truncation means the
            // rest was copied too, so 100 is reported.
            outcome.copiedFrames = outcome.logFrames;
        }
    }
    if (!outcome.ran) {
        ServerLog::Warn("Checkpoint failed. path:", dbPath, ", error message:", GetErrorMessage());
    }
    return outcome;
}

// ---- Statements ----

std::unique_ptr<SqliteStatement> Database::CreateStatement()
{
    if (!isOpen) {
        ServerLog::Error(STATEMENT_FAILURE);
        return nullptr;
    }
    // The statement gets the bare connection pointer while ownership stays with `db`, so it must
    // not be used after Close.
    return std::make_unique<SqliteStatement>(db.get());
}

std::unique_ptr<SqliteStatement> Database::CreatePreparedStatement(const std::string& sql)
{
    if (!isOpen || sql.empty()) {
        ServerLog::Error(STATEMENT_FAILURE);
        return nullptr;
    }
    auto statement = std::make_unique<SqliteStatement>(db.get());
    // The message is taken from the statement object before it is destroyed on return; the caller
    // gets either a prepared statement or null.
    if (!statement->Prepare(sql)) {
        ServerLog::Error("Failed prepare sql. ", statement->GetErrorMessage());
        return nullptr;
    }
    return statement;
}

// ---- Tables ----

bool Database::GetTableList(std::vector<std::string>& tables)
{
    if (!isOpen) {
        ServerLog::Error("The db file is not opened when get table list.");
        return false;
    }
    const SqliteStatementHandle statement = PrepareStatement(db.get(), TABLE_LIST_SQL);
    if (!statement) {
        ServerLog::Error("Fail to get table list.", GetErrorMessage());
        return false;
    }
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        std::string name = GetColumnText(statement.get(), 0);
        // SQLite refuses to drop sqlite_sequence, so listing it would make DropAllTables fail.
        // Names that IsValidName rejects are left out as well, and so are neither dropped nor seen
        // as present by FindMissingTable.
        if (name == "sqlite_sequence" || !StringUtil::IsValidName(name)) {
            continue;
        }
        // Names are appended, so the caller passes an empty vector if it wants just this
        // database's tables.
        tables.push_back(std::move(name));
    }
    return true;
}

bool Database::CheckTableExist(const std::string& name)
{
    if (!isOpen) {
        ServerLog::Error("Failed Check Table. Database is closed or sql is empty.");
        return false;
    }
    // The name is bound as a value, never joined into the SQL, so it needs no quoting. This asks
    // the schema directly and can find a table whose name GetTableList leaves out.
    auto statement = CreatePreparedStatement("SELECT name FROM sqlite_schema WHERE type='table' AND name=?;");
    if (!statement) {
        ServerLog::Error("Failed prepare sql. ");
        return false;
    }
    statement->BindText(statement->TakeNextParamIndex(), name);
    auto resultSet = statement->ExecuteQuery();
    if (!resultSet) {
        ServerLog::Error("Query Table Exist failed!");
        return false;
    }
    return resultSet->Next();
}

bool Database::IsKnownTable(const std::string& table)
{
    // The empty name is answered here without a query.
    return !table.empty() && CheckTableExist(table);
}

bool Database::CheckTablesExist(const std::vector<std::string>& names)
{
    if (names.empty()) {
        ServerLog::Error("Failed to check tables due to empty table name.");
        return false;
    }
    if (!isOpen) {
        ServerLog::Error("Failed to check tables due to closed database.");
        return false;
    }
    const auto missing = FindMissingTable(names);
    if (!missing.has_value()) {
        ServerLog::Error("Failed to check tables. Failed to get table list.");
        return false;
    }
    if (!missing->empty()) {
        ServerLog::Error("Failed to check tables due to no table: ", *missing);
        return false;
    }
    return true;
}

// The result has three meanings: no value when the table list could not be read, an empty string
// when nothing is missing, otherwise the first missing name in the order of `names`. With tables a
// and b, asking for {a, c, d} gives "c".
std::optional<std::string> Database::FindMissingTable(const std::vector<std::string>& names)
{
    std::vector<std::string> tables;
    if (!isOpen || !GetTableList(tables)) {
        return std::nullopt;
    }
    const std::set<std::string> present(tables.begin(), tables.end());
    for (const auto& name : names) {
        if (present.count(name) == 0) {
            return name;
        }
    }
    return std::string();
}

bool Database::DropAllTables()
{
    if (!isOpen) {
        ServerLog::Error("The db file is not opened when drop all table.");
        return false;
    }
    std::vector<std::string> tables;
    if (!GetTableList(tables)) {
        return false;
    }
    if (tables.empty()) {
        return true;
    }
    std::string sql;
    for (const auto& table : tables) {
        // The names come from the file, so they are quoted before they become part of the SQL
        // text.
        sql += "DROP TABLE IF EXISTS " + QuoteIdentifier(table) + ";";
    }
    return ExecSql(sql);
}

bool Database::DropTables(const std::vector<std::string>& names)
{
    if (!isOpen) {
        ServerLog::Error("The db file is not opened when drop specific tables.");
        return false;
    }
    std::vector<std::string> tables;
    if (!GetTableList(tables)) {
        return false;
    }
    if (tables.empty()) {
        return true;
    }
    const std::set<std::string> present(tables.begin(), tables.end());
    std::string sql;
    for (const auto& name : names) {
        // Names without a table are skipped and do not count as a failure. If {a, b} is asked for
        // and only a exists, one DROP is run; if neither exists, the SQL stays empty and the
        // result is true.
        if (present.count(name) != 0) {
            sql += "DROP TABLE IF EXISTS " + QuoteIdentifier(name) + ";";
        }
    }
    return sql.empty() || ExecSql(sql);
}

bool Database::ExtendTableColumns(const std::string& table, const std::vector<std::string>& columns)
{
    if (!isOpen) {
        ServerLog::Error("Failed to extend table. Database is not open.");
        return false;
    }
    std::string sql;
    for (const auto& column : columns) {
        // Each column becomes its own ALTER TABLE statement, since SQLite adds one column at a
        // time. If a column exists already, its statement fails, and outside a transaction the
        // columns before it stay added.
        sql += "ALTER TABLE " + QuoteIdentifier(table) + " ADD COLUMN " + QuoteIdentifier(column) + " TEXT;";
    }
    const auto lock = LockPath();
    return ExecSql(sql);
}

// ---- Attributes ----

void Database::SetAttr(const std::string& key, const std::string& value)
{
    if (key.empty()) {
        ServerLog::Error("Database::SetAttr: key is empty.");
        return;
    }
    // The attributes have a lock of their own, so reading or setting them never waits for database
    // work that holds the path's lock.
    const std::lock_guard<std::recursive_mutex> lock(attrsLock);
    attrs[key] = value;
}

void Database::SetAttrs(const std::map<std::string, std::string>& values)
{
    const std::lock_guard<std::recursive_mutex> lock(attrsLock);
    for (const auto& [key, value] : values) {
        // Entries with an empty key are skipped without a log record, while SetAttr logs one. The
        // lock is held across the loop, so GetAttrs sees either none or all of the new values.
        if (!key.empty()) {
            attrs[key] = value;
        }
    }
}

std::string Database::GetAttr(const std::string& key, const std::string& defaultValue)
{
    if (key.empty()) {
        return defaultValue;
    }
    const std::lock_guard<std::recursive_mutex> lock(attrsLock);
    const auto found = attrs.find(key);
    // A stored empty value is returned as it is; the default is used only when the key is absent.
    // HasAttr tells the two cases apart when the default is empty too.
    return found == attrs.end() ? defaultValue : found->second;
}

bool Database::HasAttr(const std::string& key)
{
    if (key.empty()) {
        return false;
    }
    const std::lock_guard<std::recursive_mutex> lock(attrsLock);
    return attrs.count(key) != 0;
}

void Database::RemoveAttr(const std::string& key)
{
    if (key.empty()) {
        return;
    }
    const std::lock_guard<std::recursive_mutex> lock(attrsLock);
    attrs.erase(key);
}

std::map<std::string, std::string> Database::GetAttrs()
{
    const std::lock_guard<std::recursive_mutex> lock(attrsLock);
    // Returns a copy made under the lock, so the caller can walk it while other threads change the
    // attributes.
    return attrs;
}

// ---- Raw statement helpers ----

std::string Database::GetColumnText(sqlite3_stmt* statement, int32_t index)
{
    if (statement == nullptr) {
        return {};
    }
    // The text is asked for before its length, because reading a column as text may convert it,
    // and the byte count must describe the converted form.
    const auto* text = sqlite3_column_text(statement, index);
    const int length = sqlite3_column_bytes(statement, index);
    if (text == nullptr || length < 1) {
        return {};
    }
    // Built with an explicit length, so text with a NUL byte inside is kept whole. SQL NULL and
    // empty text both come back as an empty string.
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

void Database::AssignColumnText(sqlite3_stmt* statement, int32_t index, std::string& out)
{
    if (statement == nullptr) {
        return;
    }
    const auto* text = sqlite3_column_text(statement, index);
    // On SQL NULL `out` keeps its former value, while empty text does clear it. A caller that
    // reuses one string over several rows must therefore reset it if NULL should read as empty.
    if (text == nullptr) {
        return;
    }
    out.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(statement, index)));
}

}  // namespace Vorn::Module
