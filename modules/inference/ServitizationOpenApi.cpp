/*
 * Finds the service databases below an import path, registers each folder's database with the
 * context and, for a parsed database, rebuilds its slice, counter and thread tables from the
 * source databases beside it. Control runs from ParseDatabasesOf to MergeFolder, which borrows one
 * pooled connection and hands it down through MergeSources and AttachDatabase to the SQL helpers.
 * The order inside MergeFolder matters: connections to a replaced file are closed before the merge
 * asks for one, and the borrowed connection goes back before curves are prepared. Two process-wide
 * caches, PreparedCurves and KeptCurves, are told when a database or its views change.
 */
#include "modules/inference/ServitizationOpenApi.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>

#include "common/ParseStatusManager.h"
#include "common/StringUtil.h"
#include "database/CheckNotNull.h"
#include "database/DataBaseManager.h"
#include "database/Database.h"
#include "database/NormalizeFilePath.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/inference/KeptCurves.h"
#include "modules/inference/PreparedCurves.h"
#include "modules/inference/ServitizationContext.h"
#include "protocol/ParseEvents.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::QLV {

namespace {

// Run before the merge, not as part of it, because SQLite does not switch into WAL mode inside a
// transaction. With synchronous off, commits do not wait for the disk; the busy timeout lets a
// statement wait up to 5000 ms for another connection's lock.
const char* const MERGE_PRAGMAS = "PRAGMA journal_mode = WAL;PRAGMA synchronous = OFF;PRAGMA busy_timeout = 5000; ";
// Qualified: with the sources attached, an unqualified name that main lacks would find, and
// drop, a source's own table.
const char* const DROP_MERGED_TABLES =
    "DROP TABLE IF EXISTS main.slice;DROP TABLE IF EXISTS main.counter;DROP TABLE IF EXISTS main.thread;";
// The same three names are written out in DROP_MERGED_TABLES and in the query of
// HoldsMergedTables, which also compares its count with the size of this array; a change here has
// to be made there too.
const char* const MERGED_TABLES[] = {"slice", "counter", "thread"};
// Matched as plain text, case and spaces included: "CREATE VIEW 'a_curve' AS SELECT 1" contains
// it, while the same statement with a lower-case "as" does not.
const char* const CURVE_VIEW_MARKER = "_curve' AS ";
// The length of SOURCE_DB_SUFFIX, cut off a source's file name to make its alias.
constexpr size_t SOURCE_SUFFIX_LENGTH = 3;
// One below the limit of 10 that MergeSources works around, so 20 sources go in as batches of 9, 9
// and 2.
constexpr size_t MAX_ATTACHED_SOURCES = 9;

// The aliases are IsValidName texts (no quote, no "--"), so they may stand inside quotes.
// The first batch also drops the old tables, inside its transaction, so a failed first batch
// leaves them as they were.
std::string MergeStatements(const std::vector<std::string>& aliases, bool dropTables)
{
    std::string body = dropTables ? DROP_MERGED_TABLES : "";
    for (const auto& alias : aliases) {
        // "WHERE 0" copies the column names but no rows. The first source to get here fixes the
        // columns, and for later ones IF NOT EXISTS makes this a no-op. A table made this way has
        // no primary key or unique constraint, so equal ids from two sources are both kept.
        for (const char* table : MERGED_TABLES) {
            body += std::string(" CREATE TABLE IF NOT EXISTS main.") + table + " AS SELECT * FROM '" + alias + "'." +
                    table + " WHERE 0; ";
        }
        // "SELECT *" matches columns by position, so a source with a different number of columns
        // makes its INSERT fail, and with it the whole batch.
        for (const char* table : MERGED_TABLES) {
            body += std::string(" INSERT INTO main.") + table + " SELECT * FROM '" + alias + "'." + table + "; ";
        }
    }
    // IMMEDIATE takes the write lock at the start, so a conflict with another writer shows before
    // any table is dropped.
    return "BEGIN IMMEDIATE;" + body + "COMMIT;";
}

// To be called once the transaction has ended: SQLite refuses to detach a database that an open
// transaction is using. Failures are not reported.
void DetachAll(Database& connection, const std::vector<std::string>& aliases)
{
    for (const auto& alias : aliases) {
        connection.ExecSql(" DETACH '" + alias + "'; ");
    }
}

// True only if all three names exist as real tables; a view called "slice" does not count. A
// source whose schema cannot be queried gives false as well, which lets the caller skip it.
bool HoldsMergedTables(Database& connection, const std::string& alias)
{
    auto statement = connection.CreatePreparedStatement(
        "SELECT count(*) AS tables FROM '" + alias +
        "'.sqlite_master WHERE type = 'table' AND name IN ('slice', 'counter', 'thread');");
    if (!statement) {
        return false;
    }
    auto rows = statement->ExecuteQuery();
    return rows && rows->Next() && rows->GetInt64("tables") == static_cast<int64_t>(std::size(MERGED_TABLES));
}

}  // namespace

ServitizationOpenApi::ServitizationOpenApi(std::shared_ptr<ServitizationContext> context, std::string profilerDbName,
                                           std::string serviceDbName)
    : context(std::move(context)), profilerDbName(std::move(profilerDbName)), serviceDbName(std::move(serviceDbName))
{
}

std::shared_ptr<ServitizationOpenApi> ServitizationOpenApi::Create()
{
    return std::make_shared<ServitizationOpenApi>(std::make_shared<ServitizationContext>(), PROFILER_DB_NAME,
                                                  SERVICE_DB_NAME);
}

bool ServitizationOpenApi::IsServiceDatabaseName(const std::string& path) const
{
    const std::string name = FileUtil::GetFileName(path);
    return name == profilerDbName || name == serviceDbName;
}

// Only the name and the kind of the path are tested; nothing here checks that the file exists.
bool ServitizationOpenApi::IsServiceDatabaseFile(const std::string& path) const
{
    return !FileUtil::IsDirectory(path) && IsServiceDatabaseName(path);
}

ServitizationOpenApi::DatabaseList ServitizationOpenApi::FindDatabases(const std::string& path)
{
    if (IsServiceDatabaseFile(path)) {
        return {{context->GetFileId(FileUtil::GetParentPath(path)), path}};
    }
    std::vector<std::string> found;
    std::deque<std::pair<std::string, int>> queue{{path, 0}};
    while (!queue.empty()) {
        // Copied, not bound by reference, because pop_front destroys the queue's element while
        // folder and level are still needed.
        const auto [folder, level] = queue.front();
        queue.pop_front();
        // Levels in the queue never decrease, so once one is too deep all the remaining ones are
        // too and the walk can stop. With a limit of 5, folders at level 5 are still listed and
        // the first one at level 6 ends the search.
        if (level > MAX_SEARCH_LEVEL) {
            break;
        }
        std::vector<std::string> folders;
        std::vector<std::string> files;
        FileUtil::ListFiles(folder, folders, files, true);
        for (const auto& name : files) {
            const std::string file = FileUtil::JoinPath(folder, name);
            if (IsServiceDatabaseFile(file)) {
                found.push_back(file);
            }
        }
        for (const auto& name : folders) {
            queue.emplace_back(FileUtil::JoinPath(folder, name), level + 1);
        }
    }
    // Ids are requested after the walk, in the order found, and that order decides the numbers:
    // with none handed out before, "/data/a/run1" found ahead of "/data/b/run1" gives "run1_0" and
    // "run1_1". A folder holding both database names yields two entries with the same id.
    DatabaseList databases;
    for (const auto& file : found) {
        databases.emplace_back(context->GetFileId(FileUtil::GetParentPath(file)), file);
    }
    return databases;
}

bool ServitizationOpenApi::ParseDatabases(const ImportMap& databases)
{
    // The generation is read before the wait for the reply, so an import that begins during that
    // wait already counts as newer.
    return ParseDatabasesOf(databases, ParseStatusManager::Instance().GetImportGeneration());
}

bool ServitizationOpenApi::ParseDatabasesOf(const ImportMap& databases, uint64_t generation)
{
    auto& statuses = ParseStatusManager::Instance();
    statuses.WaitImportResponded();
    bool result = false;
    for (const auto& [fileId, dbPath] : databases) {
        // A reset emptied the registry for the next import: nothing of this one goes into it.
        if (statuses.GetImportGeneration() != generation) {
            Server::ServerLog::Info("A newer import began; the remaining service folders are not merged.");
            return false;
        }
        // Only the folder of the given path is passed on; MergeFolder decides again which of its
        // databases to use.
        result = MergeFolder(FileUtil::GetParentPath(dbPath), fileId);
    }
    return result;
}

std::vector<std::string> ServitizationOpenApi::ListSourceDatabases(const std::string& folder,
                                                                   const std::string& parsedDbName)
{
    std::vector<std::string> folders;
    std::vector<std::string> files;
    FileUtil::ListFiles(folder, folders, files, true);
    std::vector<std::string> sources;
    for (const auto& name : files) {
        // The parsed database has to be excluded by name, since "grevlo_service_parsed.db" itself
        // has both the prefix and the suffix and would otherwise be merged into itself.
        if (name != parsedDbName && StringUtil::StartsWith(name, SOURCE_DB_PREFIX) && StringUtil::EndsWith(name, SOURCE_DB_SUFFIX)) {
            sources.push_back(name);
        }
    }
    return sources;
}

bool ServitizationOpenApi::MergeFolder(const std::string& folder, const std::string& fileId)
{
    const std::string profilerDb = FileUtil::JoinPath(folder, profilerDbName);
    // A profiler database takes precedence: when one exists, the parsed database and the sources
    // in the same folder are not touched. If the id already has a pool, that pool stays and the
    // result of CreateConnectionPool is ignored.
    if (FileUtil::CheckFilePathExist(profilerDb)) {
        context->CreateConnectionPool(fileId, profilerDb);
        PreparedCurves::Instance().Prepare(fileId, profilerDb);
        SendStatisticCompletedEvent(profilerDb, fileId);
        return true;
    }
    const std::string parsedDb = FileUtil::JoinPath(folder, serviceDbName);
    if (!FileUtil::CheckFilePathExist(parsedDb)) {
        return false;
    }
    // Nothing read before the merge is prepared on (its connections would hold up the release).
    PreparedCurves::Instance().Forget(parsedDb);
    // The merge rewrites the file: no connection of ours may be left on one replaced since.
    ReleaseIfReplaced(parsedDb);
    const auto sources = ListSourceDatabases(folder, serviceDbName);
    // Views read while the sources go in are answered but not kept.
    KeptCurves::Instance().MarkMerging(parsedDb);
    context->CreateConnectionPool(fileId, parsedDb);
    auto connection = context->GetConnection(fileId);
    if (!connection) {
        // Each way out after MarkMerging has to pass MarkMerged, or views of this database would
        // go on being answered without being kept.
        KeptCurves::Instance().MarkMerged(parsedDb);
        SendStatisticCompletedEvent(parsedDb, fileId, false, FailureText(parsedDb, "no connection to it could be opened"));
        return false;
    }
    connection->ExecSql(MERGE_PRAGMAS);
    std::string reason;
    const bool merged = MergeSources(folder, sources, *connection, reason);
    // Given back before the steps below, because the pool is bounded and a holder must not call
    // the context again. The failure reason was copied into a string, so it outlives the
    // connection.
    connection.reset();
    KeptCurves::Instance().MarkMerged(parsedDb);
    if (merged) {
        // The curves the user is likely to ask first are read while the import goes on.
        PreparedCurves::Instance().Prepare(fileId, parsedDb);
    }
    SendStatisticCompletedEvent(parsedDb, fileId, merged,
                                merged ? "" : FailureText(parsedDb, "merging its source databases failed: " + reason));
    return merged;
}

bool ServitizationOpenApi::ReleaseIfReplaced(const std::string& dbPath)
{
    auto& manager = Timeline::DataBaseManager::Instance();
    // The service pools and the trace pools are separate, and either alone may still have the old
    // file open, so both are asked. Trace pools are compared by normalized path, so that two
    // spellings of one path match.
    bool replaced = context->IsOnReplacedFile(dbPath);
    const std::string normalized = NormalizeFilePath(dbPath);
    for (const auto& pool : manager.GetAllTracePools()) {
        replaced = replaced || (NormalizeFilePath(pool->GetPath()) == normalized && pool->IsOnReplacedFile());
    }
    if (!replaced) {
        return false;
    }
    Server::ServerLog::Info("The service database was replaced on disk; it is read anew: ", dbPath);
    // The trace pool's connections close there, then ours (a reset the context registered).
    manager.ReleaseReplacedTraceFile(dbPath);
    return true;
}

bool ServitizationOpenApi::MergeSources(const std::string& folder, const std::vector<std::string>& sources,
                                        Database& connection, std::string& reason)
{
    // SQLite attaches at most 10 databases to a connection: larger folders merge in batches,
    // one transaction each, so no source is left out. With no source to merge, the parsed
    // database keeps the tables it has: dropping them would leave it empty.
    bool dropped = false;
    for (size_t first = 0; first < sources.size(); first += MAX_ATTACHED_SOURCES) {
        const size_t end = std::min(sources.size(), first + MAX_ATTACHED_SOURCES);
        const std::vector<std::string> batch(sources.begin() + static_cast<std::ptrdiff_t>(first),
                                             sources.begin() + static_cast<std::ptrdiff_t>(end));
        // Sources that fail their checks are missing from the aliases. If a whole batch fails, it
        // is skipped while `dropped` is still false, so the old tables survive until a batch has
        // something to put in their place.
        const auto aliases = AttachDatabases(folder, batch, connection);
        if (aliases.empty()) {
            continue;
        }
        const bool done = connection.ExecSql(MergeStatements(aliases, !dropped));
        if (!done) {
            // Read before the ROLLBACK, as the next statement on the connection replaces SQLite's
            // message.
            reason = connection.GetErrorMessage();
            // Leave the connection as it was: no open transaction, nothing attached. Earlier
            // batches stay; later ones would append to a half-merged folder.
            connection.ExecSql("ROLLBACK;");
            Server::ServerLog::Error("Failed to merge the service databases. folder:", folder,
                                     ", first source:", batch.front());
        }
        // Needed after success as well as failure: it frees the attachment slots for the next
        // batch and leaves nothing attached when the connection returns to its pool.
        DetachAll(connection, aliases);
        if (!done) {
            return false;
        }
        // Set only after a commit. A second drop would delete the rows of the batches already
        // merged.
        dropped = true;
    }
    return true;
}

std::vector<std::string> ServitizationOpenApi::AttachDatabases(const std::string& folder,
                                                               const std::vector<std::string>& names,
                                                               Database& connection)
{
    std::vector<std::string> aliases;
    for (const auto& name : names) {
        auto alias = AttachDatabase(folder, name, connection);
        if (!alias.empty()) {
            aliases.push_back(std::move(alias));
        }
    }
    return aliases;
}

std::string ServitizationOpenApi::AttachDatabase(const std::string& folder, const std::string& name,
                                                 Database& connection)
{
    const std::string full = FileUtil::JoinPath(folder, name);
    if (!FileUtil::CheckPathSecurity(full, FileUtil::MODE_READ).passed) {
        return {};
    }
    // "grevlo_service_1.db" becomes "grevlo_service_1". The length test keeps the subtraction from
    // wrapping below zero; a name of exactly three characters leaves an empty alias, which is
    // refused next.
    const std::string alias = name.size() < SOURCE_SUFFIX_LENGTH ? name : name.substr(0, name.size() - SOURCE_SUFFIX_LENGTH);
    if (alias.empty() || !StringUtil::IsValidName(alias)) {
        return {};
    }
    auto statement = connection.CreatePreparedStatement(" ATTACH DATABASE ? AS '" + alias + "'; ");
    if (!CheckNotNull(statement, "Attach single db failed to prepare sql, alias is: " + alias)) {
        return {};
    }
    // The path is bound as a parameter, so a quote in a folder name cannot break the statement,
    // and converted because SQLite expects file names in UTF-8.
    statement->BindText(statement->TakeNextParamIndex(), StringUtil::ToUtf8(full));
    if (!statement->Execute()) {
        Server::ServerLog::Warn("Failed to attach a service database, alias is: ", alias);
        return {};
    }
    // One unreadable source would otherwise fail the whole folder's merge.
    if (!HoldsMergedTables(connection, alias)) {
        Server::ServerLog::Warn("A service database without readable slice, counter and thread tables is skipped, "
                                "alias is: ", alias);
        // Detached here because the caller detaches only the aliases it gets back; this one would
        // otherwise keep its slot.
        DetachAll(connection, {alias});
        return {};
    }
    return alias;
}

void ServitizationOpenApi::SendStatisticCompletedEvent(const std::string& dbPath, const std::string& fileId,
                                                       bool result, const std::string& error)
{
    auto event = std::make_unique<Protocol::ParseStatisticCompletedEvent>();
    event->moduleName = MODULE_QLV;
    event->result = result;
    // The file id takes the place of a rank id, as the single entry of the list.
    event->rankIds = {fileId};
    event->dbPath = dbPath;
    event->error = error;
    if (!error.empty()) {
        Server::ServerLog::Error(error);
    }
    SendEvent(std::move(event));
}

std::string ServitizationOpenApi::FailureText(const std::string& dbPath, const std::string& reason)
{
    return "Failed to import the service database " + dbPath + ": " + reason;
}

bool ServitizationOpenApi::CreateCurveView(const std::string& fileId, const std::string& sql)
{
    // Tested before anything else, so a text without the marker leaves the caches as they are.
    if (sql.find(CURVE_VIEW_MARKER) == std::string::npos) {
        return false;
    }
    // The view may replace a kept or prepared one of the same name.
    PreparedCurves::Instance().Forget(context->GetDbPath(fileId));
    const bool created = context->ExecuteSql(fileId, sql);
    // Cleared after the statements and even when they failed, since those ahead of the failing one
    // may already have changed a view.
    KeptCurves::Instance().Clear();
    return created;
}

void ServitizationOpenApi::Reset()
{
    // Before the pools close: they wait for the connections a preparation holds.
    PreparedCurves::Instance().ForgetAll();
    context->Reset();
    KeptCurves::Instance().Clear();
}

}  // namespace Vorn::Module::QLV
