#pragma once
// One SQLite connection to one database file (or one shared in-memory database): the base
// class of every database class of the backend.
//
// A connection is closed until OpenDb, Open or OpenSharedMemoryDb succeeds, and is used by
// one borrower at a time. Every connection to the same path shares one recursive path lock,
// which serialises configuration, schema growth, the version reset and the bookkeeping
// writes (never reads).
//
// Failures are reported by the result (false, an empty handle, an empty text, 0) after one
// log record; nothing here throws for an SQL failure.
//
// Identifiers: table names that come from a request must be tables of this database and are
// quoted; column names must be in the caller's allowed set and are quoted; values are always
// bound.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "database/SqliteHandle.h"
#include "database/SqliteStatement.h"
#include "database/TableQueryParams.h"

namespace Vorn::Module {

class Database {
public:
    // The version number a database built by this build carries in PRAGMA user_version.
    static constexpr const char* EXPECTED_VERSION = "2026102317";

    // Text filters (column -> substring) and range filters (column -> [min, max]) of the
    // hand-written table-view queries; both are walked in key order.
    using TextFilters = std::map<std::string, std::string>;
    using RangeFilters = std::map<std::string, std::pair<double, double>>;
    // The column names a caller accepts in filters and ordering.
    using AllowedColumns = std::set<std::string>;
    using Row = std::map<std::string, std::string>;

    // `pathLock` is the lock shared by every connection to the same path; the connection
    // keeps it alive. Nothing is opened here.
    explicit Database(std::shared_ptr<std::recursive_mutex> pathLock);
    virtual ~Database();

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // ---- Path and connection ----

    // Makes sure a database file exists at the path (creates an empty one when missing).
    virtual bool CreateDb(const std::string& path);
    // Checks the path, creates the file when missing and opens it for reading and writing;
    // with `clear`, drops every table after opening.
    virtual bool OpenDb(const std::string& path, bool clear);
    // Which threads may use a connection: any (SQLite then takes the connection's lock in
    // every call), or one at a time (no lock per call: a reader one worker owns for its read).
    enum class ConnectionUse { ANY_THREAD, ONE_THREAD };

    // Checks the path as OpenDb does, but never creates the file, and opens it read-only: for
    // files of other tools that are only read.
    bool OpenDbReadOnly(const std::string& path, ConnectionUse use = ConnectionUse::ANY_THREAD);
    // A read-only connection of `path` that one worker owns for its read, with a path lock of
    // its own (a reader never writes, so it need not wait for the file's other connections);
    // null when it cannot be opened.
    static std::unique_ptr<Database> OpenPrivateReader(const std::string& path);
    // Opens an existing file without checks.
    virtual bool Open(const std::string& path);
    // Opens "file:quorlet_overlap_<id>?mode=memory&cache=shared"-style URIs only.
    bool OpenSharedMemoryDb(const std::string& uri);
    void Close();
    virtual bool IsOpen();
    virtual std::string GetDbPath();
    virtual void SetDbPath(const std::string& path);
    // Base configuration of a fresh connection: WAL journal, synchronous off.
    virtual bool SetConfig();
    std::string GetErrorMessage() const;

    // ---- SQL text and transactions ----

    bool ExecSql(const std::string& sql);
    virtual bool BeginTransaction();
    virtual bool BeginImmediateTransaction();
    virtual bool Rollback();
    virtual bool Commit();
    // Runs `work` while holding the path lock and returns its result.
    bool RunLocked(const std::function<bool()>& work);

    // What a checkpoint of the write-ahead log did.
    struct WalCheckpoint {
        bool ran = false;          // SQLite checkpointed (fully or in part)
        bool emptied = false;      // the log was truncated to nothing
        int logFrames = 0;         // frames in the log before it was emptied
        int copiedFrames = 0;      // of them, now in the main file
    };
    // Copies the log into the main file. When no reader needs the log within `readerWaitMs`,
    // also truncates it, so that no frame of it is left beside the file; otherwise copies
    // what no reader needs and leaves the log for SQLite's next checkpoint.
    WalCheckpoint CheckpointWal(int32_t readerWaitMs);

    // ---- Statements ----

    virtual std::unique_ptr<SqliteStatement> CreateStatement();
    virtual std::unique_ptr<SqliteStatement> CreatePreparedStatement(const std::string& sql);

    // ---- Tables ----

    // Appends the names of the database's tables (never "sqlite_sequence", never a name
    // that IsValidName refuses).
    virtual bool GetTableList(std::vector<std::string>& tables);
    bool CheckTableExist(const std::string& name);
    bool CheckTablesExist(const std::vector<std::string>& names);
    // The first of `names` the open database lacks, empty when it has them all; nullopt when
    // its table list cannot be read. Logs nothing for a missing table: for optional tables.
    std::optional<std::string> FindMissingTable(const std::vector<std::string>& names);
    bool DropAllTables();
    bool DropTables(const std::vector<std::string>& names);
    // Adds each column with type TEXT; the caller passes only columns the table lacks.
    bool ExtendTableColumns(const std::string& table, const std::vector<std::string>& columns);

    // ---- Attributes ----

    void SetAttr(const std::string& key, const std::string& value);
    void SetAttrs(const std::map<std::string, std::string>& values);
    std::string GetAttr(const std::string& key, const std::string& defaultValue);
    bool HasAttr(const std::string& key);
    void RemoveAttr(const std::string& key);
    std::map<std::string, std::string> GetAttrs();

    // ---- Status table, metadata table, schema version ----

    bool CreateStatusTable();
    bool CreateMetaDataTable();
    std::string GetStatusValue(const std::string& key);
    bool CheckStatusValue(const std::string& key, const std::string& value);
    bool SetStatusValue(const std::string& key, const std::string& value);
    // Reads "META_DATA"; the empty text when the name is absent or the read fails.
    std::string QueryValueByName(const std::string& name);
    // Loads "SCHEMA_VERSION" of "META_DATA" when that table exists ("1.0.0" when it lacks
    // the row). Always true.
    bool LoadSchemaVersion();
    std::string GetSchemaVersion() const { return schemaVersion; }
    bool HasMetaData() const { return hasMetaData; }
    std::string GetMetaDataValue(const std::string& name);
    bool UpsertMetaValue(const std::string& name, const std::string& value);
    bool SetMetaValue(const std::string& name, const std::string& value);
    std::string GetUserVersion();
    static std::string GetExpectedVersion() { return EXPECTED_VERSION; }
    bool IsVersionChanged();
    // Digits only; the empty text stands for the expected version.
    bool SetUserVersion(const std::string& version);
    // Drops every table and stamps the expected version when the stored one differs.
    bool CheckVersion();

    // ---- Table inspection and generic table-view queries ----

    virtual std::vector<TableColumn> GetTableColumns(const std::string& table);
    // The same for a view of this database (names that IsValidName refuses give none).
    std::vector<TableColumn> GetViewColumns(const std::string& view);
    virtual uint64_t QueryCount(const TableQueryParams& params, const std::vector<TableColumn>& columns);
    virtual std::vector<Row> QueryByPage(const TableQueryParams& params, const std::vector<TableColumn>& columns);
    bool CheckColumnExist(const std::string& table, const std::string& column);
    bool CheckStringInColumn(const std::string& table, const std::string& column, const std::string& value);
    // `prefix` is a LIKE pattern: "_" and "%" match, ASCII letters match in any case.
    std::vector<std::string> GetTableNamesByPrefix(const std::string& prefix);
    bool HasTableData(const std::string& table);
    // Inference-service databases: (target table, target name) pairs of "data_link".
    std::vector<std::pair<std::string, std::string>> QueryDataLink(const std::string& sourceName);
    // Inference-service databases: key -> English or Chinese text of "translate".
    std::unordered_map<std::string, std::string> QueryTranslations(bool chinese);
    // "NULL" for an SQL NULL cell, else ColumnValueToString.
    std::string ColumnValueToStringOrNull(int32_t type, sqlite3_stmt* statement, int32_t index);

    // ---- Builders of hand-written table-view queries ----
    // Columns outside `allowed` are dropped from both the text and the binds, so binds stay
    // aligned with the placeholders. Names are quoted.

    // SELECT "a","b" FROM "t" WHERE 1=1  AND lower("a") LIKE lower(?)  AND "b" = ?
    static std::string BuildFilterQuery(const TableQueryParams& params, const std::vector<std::string>& quotedKeys);
    // BuildFilterQuery + ORDER BY (an allowed key only) + " LIMIT n OFFSET m ".
    static std::string AppendOrderAndPage(const TableQueryParams& params, const std::vector<std::string>& quotedKeys);
    // " AND "a" LIKE ? " per allowed filter.
    static std::string BuildLikeConditions(const TextFilters& filters, const AllowedColumns& allowed);
    // " AND ("a" BETWEEN ? AND ?) " per allowed filter.
    static std::string BuildRangeConditions(const RangeFilters& filters, const AllowedColumns& allowed);
    // " ORDER BY "a" DESC " / " ORDER BY "a" ASC "; empty for a column outside `allowed`.
    static std::string BuildOrderBy(const std::string& column, bool descending, const AllowedColumns& allowed);
    // Each bind takes `index` and then increases it.
    static void BindLikeValues(const TextFilters& filters, const AllowedColumns& allowed, sqlite3_stmt* statement,
                               uint32_t& index);
    static void BindRangeFilters(const RangeFilters& filters, const AllowedColumns& allowed,
                                 sqlite3_stmt* statement, uint32_t& index);
    // Binds for " LIMIT ? OFFSET ? ": page size and (page - 1) * size; -1 and 0 (everything)
    // when either is below 1; a page whose offset passes the 64-bit range reads no rows.
    static void BindPage(int64_t pageSize, int64_t currentPage, sqlite3_stmt* statement, uint32_t& index);
    // Type 1 (integer): the full 64-bit value; type 2 (float): three decimals; else
    // "Unknown type".
    static std::string ColumnValueToString(int32_t type, sqlite3_stmt* statement, int32_t index);
    // The value of one digit in base 8, 16 or (any other base) 10; -1 for a non-digit.
    static int32_t ParseDigit(char character, int32_t base);

    // ---- Raw statement helpers ----

    // The column's bytes; empty for a null statement, SQL NULL or an empty text.
    static std::string GetColumnText(sqlite3_stmt* statement, int32_t index);
    // Assigns the column's bytes to `out`; leaves `out` unchanged for SQL NULL.
    static void AssignColumnText(sqlite3_stmt* statement, int32_t index, std::string& out);

protected:
    // Locks the path lock; a missing lock raises std::system_error (operation not permitted).
    std::unique_lock<std::recursive_mutex> LockPath() const;
    // True when `table` names a table of this database, for names that came from outside.
    bool IsKnownTable(const std::string& table);
    // The columns of a table or view whose name is known to exist.
    std::vector<TableColumn> ReadColumns(const std::string& name);

    SqliteConnectionHandle db;
    std::shared_ptr<std::recursive_mutex> pathLock;
    bool isOpen = false;
    std::string dbPath;
    int32_t firstParamIndex = 1;
    int32_t firstColumnIndex = 0;
    int32_t busyTimeoutMs = 50000;
    std::string statusTableName = "status_info";
    bool hasMetaData = false;
    std::string schemaVersion;
    std::string metaDataTableName = "META_DATA";
    std::unordered_map<std::string, std::string> auxiliaryMap;
    std::map<std::string, std::string> attrs;
    std::recursive_mutex attrsLock;
    uint64_t fileSizeLimit = 53687091200ULL;  // 50 GiB

private:
    bool CheckOpenPath(const std::string& path);
    // Shell characters and length of a path; then the file's own checks (kind, rights, size).
    bool CheckPathText(const std::string& path);
    bool CheckDbFile(const std::string& path);
    // Opens the existing file (`access`: SQLITE_OPEN_READWRITE or SQLITE_OPEN_READONLY) unless
    // a connection is already open; logs `failureText` when SQLite cannot open it.
    bool OpenExistingFile(const std::string& path, const char* failureText, int access = SQLITE_OPEN_READWRITE,
                          ConnectionUse use = ConnectionUse::ANY_THREAD);
    // Whether the file is in write-ahead mode; false when that cannot be read.
    bool IsInWriteAheadMode();
};

}  // namespace Vorn::Module
