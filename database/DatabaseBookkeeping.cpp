// Status table, metadata table and schema version of Database.
#include "database/Database.h"

#include <algorithm>
#include <cctype>

#include "common/StringUtil.h"
#include "database/DatabaseException.h"
#include "database/SqlIdentifier.h"
#include "framework/ServerLog.h"

namespace Vorn::Module {

using Server::ServerLog;

namespace {

// SQLite keeps this number in the file header, not in a table, so it survives the dropping of
// every table; a file in which it was never set reads "0".
constexpr const char* USER_VERSION_SQL = "PRAGMA user_version";
constexpr const char* SCHEMA_VERSION_NAME = "SCHEMA_VERSION";
constexpr const char* DEFAULT_SCHEMA_VERSION = "1.0.0";

// The empty text needs its own test because all_of is true for an empty range. The lambda takes
// unsigned char since isdigit is undefined for negative char values. "20" passes; "-5", "1.0" and
// "" do not.
bool IsDigitsOnly(const std::string& text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

// An existing table of this name is accepted as it is, whatever its columns. The key column has no
// UNIQUE constraint, so one row per key rests on SetStatusValue being the writer.
bool Database::CreateStatusTable()
{
    if (CheckTableExist(statusTableName)) {
        return true;
    }
    // No AUTOINCREMENT: in a user's file it would add SQLite's sqlite_sequence, which a failed
    // import cannot take back (it may not be dropped).
    return ExecSql("CREATE TABLE " + QuoteIdentifier(statusTableName) + "(id INTEGER PRIMARY KEY, key TEXT, value TEXT);");
}

bool Database::CreateMetaDataTable()
{
    // Held across the check and the creation, so that two connections to one path cannot both find
    // the table missing and the second fail on CREATE TABLE.
    const auto lock = LockPath();
    if (!isOpen) {
        ServerLog::Error("Failed to create meta data table. Database is not open.");
        return false;
    }
    if (CheckTableExist(metaDataTableName)) {
        return true;
    }
    // The primary key on name is what lets UpsertMetaValue name that column in its ON CONFLICT
    // clause.
    return ExecSql("CREATE TABLE " + QuoteIdentifier(metaDataTableName) + " ( name TEXT PRIMARY KEY, value TEXT );");
}

// A missing table, a failed statement and an absent key all give the empty text, so a caller can
// tell them apart only by the log. Takes no path lock itself.
std::string Database::GetStatusValue(const std::string& key)
{
    if (!CheckTableExist(statusTableName)) {
        ServerLog::Warn("Get empty value from info table because table is not exist.");
        return {};
    }
    auto statement = CreatePreparedStatement("SELECT value From " + QuoteIdentifier(statusTableName) + " WHERE key = ?");
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for getting value from StatusInfoTable: ", GetErrorMessage());
        return {};
    }
    statement->BindText(statement->TakeNextParamIndex(), key);
    auto resultSet = statement->ExecuteQuery();
    if (!resultSet) {
        ServerLog::Error("Failed to get result set for getting value from StatusInfoTable: ",
                         statement->GetErrorMessage());
        return {};
    }
    return resultSet->Next() ? resultSet->GetStringByName("value") : std::string();
}

// An empty value is refused rather than compared, because GetStatusValue uses the empty text for
// "not found" and for failures; a match therefore means that a row was really read.
bool Database::CheckStatusValue(const std::string& key, const std::string& value)
{
    if (key.empty() || value.empty()) {
        ServerLog::Error("Failed to get status for checking value from StatusInfoTable due to empty key or value.");
        return false;
    }
    const std::string stored = GetStatusValue(key);
    return !stored.empty() && stored == value;
}

bool Database::SetStatusValue(const std::string& key, const std::string& value)
{
    // Check-then-write under the path lock, so concurrent writers keep one row per key.
    const auto lock = LockPath();
    // The first write to a database creates the table. CreateStatusTable runs under the lock
    // already held here.
    if (!CheckTableExist(statusTableName) && !CreateStatusTable()) {
        ServerLog::Error("Failed to update status info table because table is not exist: key=", key,
                         ", value=", value);
        return false;
    }
    const std::string table = QuoteIdentifier(statusTableName);
    bool exists = false;
    if (auto check = CreatePreparedStatement("SELECT 1 FROM " + table + " WHERE key = ? LIMIT 1;")) {
        check->BindText(check->TakeNextParamIndex(), key);
        auto rows = check->ExecuteQuery();
        exists = rows && rows->Next();
    }
    // Both texts have the value as first placeholder and the key as second, so the two binds below
    // serve either one. Changing the order in one text alone would store keys as values.
    const std::string sql = exists ? "UPDATE " + table + " SET value=? WHERE key=?;"
                                   : "INSERT INTO " + table + " (value, key) VALUES (?, ?);";
    auto statement = CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Failed to create prepared stmt: key=", key, ", value=", value);
        return false;
    }
    statement->BindText(statement->TakeNextParamIndex(), value);
    statement->BindText(statement->TakeNextParamIndex(), key);
    if (!statement->Execute()) {
        ServerLog::Error("Failed to execute prepared stmt: key=", key, ", value=", value);
        return false;
    }
    return true;
}

// Both failures are thrown and caught inside this method, so they end in one log record that
// carries the name. Unlike GetMetaDataValue, it neither checks the name nor tests for the table
// first: a missing table shows up as a failed prepare.
std::string Database::QueryValueByName(const std::string& name)
{
    try {
        auto statement = CreateStatement();
        if (!statement || !statement->Prepare("select value from META_DATA where name = ?")) {
            throw DatabaseException("Failed to prepare sql.");
        }
        statement->Reset();
        statement->BindText(statement->TakeNextParamIndex(), name);
        auto resultSet = statement->ExecuteQuery();
        if (!resultSet) {
            throw DatabaseException("Failed to ExecuteQuery.");
        }
        return resultSet->Next() ? resultSet->GetString(firstColumnIndex) : std::string();
    } catch (const DatabaseException& error) {
        ServerLog::Error("Get Meta data Fail, name:", name, ", error:", error.message);
        return {};
    }
}

bool Database::LoadSchemaVersion()
{
    // Without the table, hasMetaData and schemaVersion keep what they held: false and empty on a
    // new object.
    if (!CheckTableExist("META_DATA")) {
        return true;
    }
    // Set from the table's existence alone, so it is true even when the version row is missing and
    // the default version is used.
    hasMetaData = true;
    std::string version = QueryValueByName(SCHEMA_VERSION_NAME);
    if (version.empty()) {
        ServerLog::Error("Get Meta Version Fail");
        schemaVersion = DEFAULT_SCHEMA_VERSION;
    } else {
        schemaVersion = std::move(version);
    }
    return true;
}

std::string Database::GetMetaDataValue(const std::string& name)
{
    // The name is bound below in any case; this test turns a refused name into the empty text
    // before the database is touched.
    if (!StringUtil::IsValidName(name)) {
        ServerLog::Error("There is an SQL injection attack on this parameter, param: name.");
        return {};
    }
    if (!CheckTableExist(metaDataTableName)) {
        ServerLog::Warn("Get empty value from meta data table because table is not exist.");
        return {};
    }
    auto statement =
        CreatePreparedStatement("SELECT value From " + QuoteIdentifier(metaDataTableName) + " WHERE name = ?");
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for getting value from meta data table: ", GetErrorMessage());
        return {};
    }
    statement->BindText(statement->TakeNextParamIndex(), name);
    auto resultSet = statement->ExecuteQuery();
    if (!resultSet) {
        ServerLog::Error("Failed to get result set for getting value from meta data table: ",
                         statement->GetErrorMessage());
        return {};
    }
    return resultSet->Next() ? resultSet->GetStringByName("value") : std::string();
}

// Inserts or replaces in a single statement: with a row ("a", "1"), a call with ("a", "2") hits
// the conflict on name and leaves one row holding "2". SQLite prepares this text only if name is
// unique in the table. The table is not created here, so a missing one returns false.
bool Database::UpsertMetaValue(const std::string& name, const std::string& value)
{
    const auto lock = LockPath();
    auto statement = CreatePreparedStatement("INSERT INTO " + QuoteIdentifier(metaDataTableName) +
                                             " (value, name) VALUES (?, ?) ON CONFLICT(name) DO UPDATE SET "
                                             "value = excluded.value;");
    if (!statement) {
        ServerLog::Error("Failed to create prepared stmt: name=", name, ", value=", value);
        return false;
    }
    statement->BindText(statement->TakeNextParamIndex(), value);
    statement->BindText(statement->TakeNextParamIndex(), name);
    if (!statement->Execute()) {
        ServerLog::Error("Failed to execute prepared stmt: name=", name, ", value=", value);
        return false;
    }
    return true;
}

// Looks for the row and then picks UPDATE or INSERT, so unlike UpsertMetaValue it also works on a
// table whose name column is not unique. The path lock must cover both steps, or two writers could
// each find no row and both insert.
bool Database::SetMetaValue(const std::string& name, const std::string& value)
{
    const auto lock = LockPath();
    const std::string table = QuoteIdentifier(metaDataTableName);
    auto check = CreatePreparedStatement("SELECT 1 FROM " + table + " WHERE name = ? LIMIT 1;");
    if (!check) {
        ServerLog::Error("Failed to create check stmt: name=", name);
        return false;
    }
    check->BindText(check->TakeNextParamIndex(), name);
    auto rows = check->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to get result set for getting value from meta data table: ",
                         check->GetErrorMessage());
        return false;
    }
    const bool exists = rows->Next();
    const std::string sql = exists ? "UPDATE " + table + " SET value = ? WHERE name = ?;"
                                   : "INSERT INTO " + table + " (value, name) VALUES (?, ?);";
    auto action = CreatePreparedStatement(sql);
    if (!action) {
        ServerLog::Error("Failed to create action stmt: name=", name);
        return false;
    }
    action->BindText(action->TakeNextParamIndex(), value);
    action->BindText(action->TakeNextParamIndex(), name);
    if (!action->Execute()) {
        ServerLog::Error("Failed to execute action stmt: name=", name, ", value=", value);
        return false;
    }
    return true;
}

std::string Database::GetUserVersion()
{
    const SqliteStatementHandle statement = PrepareStatement(db.get(), USER_VERSION_SQL);
    if (!statement) {
        ServerLog::Error("Fail to get version.", GetErrorMessage());
        return {};
    }
    std::string version;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        version = GetColumnText(statement.get(), 0);
    }
    return version;
}

// A closed database counts as unchanged. The versions are compared as text, so a file never
// stamped ("0") counts as changed, and so does one with a higher number.
bool Database::IsVersionChanged()
{
    if (!isOpen) {
        ServerLog::Error("The db file is not opened.");
        return false;
    }
    return GetUserVersion() != GetExpectedVersion();
}

// SQLite holds user_version as a signed 32-bit number, so a version must not exceed 2147483647;
// 2026102317 fits. A larger expected version would not read back as written, and CheckVersion
// would reset the file at every call.
bool Database::SetUserVersion(const std::string& version)
{
    if (!isOpen) {
        ServerLog::Error("Failed to set db version. Database is not open.");
        return false;
    }
    const std::string number = version.empty() ? GetExpectedVersion() : version;
    // The number is written into the pragma's text, so nothing but digits is accepted.
    if (!IsDigitsOnly(number)) {
        ServerLog::Error("Failed to set db version. Version is not a number: ", number);
        return false;
    }
    const auto lock = LockPath();
    return ExecSql(" PRAGMA user_version = " + number + ";");
}

// Destroys the data of a file with another version. No table is created afterwards: true means the
// version matches or was stamped, and also that the database was not open.
bool Database::CheckVersion()
{
    if (!isOpen) {
        ServerLog::Error("The db file is not opened.");
        return true;
    }
    // Read first without the lock: a file of this version needs no write, so a connection opened
    // beside the file's writer does not wait for it. Read again under it: another connection may
    // have reset the file meanwhile.
    if (GetUserVersion() == GetExpectedVersion()) {
        return true;
    }
    // SetUserVersion locks the same mutex again further down, which works only because it is
    // recursive.
    const auto lock = LockPath();
    if (GetUserVersion() == GetExpectedVersion()) {
        return true;
    }
    ServerLog::Info("The database version has changed, the table structure and data will be reset.");
    // Dropping comes before stamping: if it fails, the old number stays and the next call tries
    // again, whereas a file stamped first would pass as current with its old tables.
    if (!DropAllTables()) {
        return false;
    }
    return SetUserVersion("");
}

}  // namespace Vorn::Module
