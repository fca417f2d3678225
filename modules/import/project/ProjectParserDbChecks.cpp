// The checks of a profiler database before its import: what makes a file one, and why a file
// cannot be imported. Every check reads the file on a read-only connection; none creates or
// changes it.

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <sqlite3.h>
#include <utility>

#include "common/StringUtil.h"
#include "database/DataBaseManager.h"
#include "database/Database.h"
#include "database/ReadOnlyFile.h"
#include "database/ReadOnlyFileWalk.h"
#include "database/SqlIdentifier.h"
#include "database/WriteAheadLog.h"
#include "database/sqlite/FileFormat.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "platform/FileLocks.h"
#include "modules/import/fulldb/ImportUndo.h"
#include "modules/import/fulldb/ImportedFiles.h"
#include "modules/import/project/ProjectParserDb.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"

namespace Vorn::Module {

namespace {

constexpr const char* DB_SUFFIX = ".db";

// The names of the tables of an open connection; nothing when they cannot be read.
std::optional<std::set<std::string>> TableNamesOf(sqlite3* connection)
{
    const auto statement = PrepareStatement(connection, "SELECT name FROM sqlite_master WHERE type = 'table'");
    if (!statement) {
        return std::nullopt;
    }
    std::set<std::string> names;
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(statement.get())) == SQLITE_ROW) {
        names.insert(Database::GetColumnText(statement.get(), 0));
    }
    return stepped == SQLITE_DONE ? std::optional(std::move(names)) : std::nullopt;
}

// The names of the tables of a database opened read-only; empty when it cannot be read.
std::set<std::string> ReadOnlyTableNames(const std::string& path)
{
    std::string cause;
    const SqliteConnectionHandle connection = OpenReadOnlyFile(path, cause);
    return connection ? TableNamesOf(connection.get()).value_or(std::set<std::string>()) : std::set<std::string>();
}

// The page size and page count of a database header, when they are ones SQLite trusts: a
// count written for the file's current change counter.
std::optional<std::pair<uint64_t, uint64_t>> HeaderPages(const std::string& path)
{
    const auto header = SqliteFormat::ReadDatabaseHeader(path);
    if (!header || !header->PageCountIsCurrent()) {
        return std::nullopt;
    }
    return std::make_pair(uint64_t{header->pageSize}, uint64_t{header->pageCount});
}

// The size the file would need for the pages its header counts, when a page the file lacks is
// not in its write-ahead log either (the log holds them while a checkpoint that stopped half
// way, for want of room, has not been run again); nothing when every page is in one or the other.
std::optional<uint64_t> BytesOnlyTheHeaderHolds(uint64_t size, const std::pair<uint64_t, uint64_t>& pages,
                                                const std::optional<CommittedLogPages>& log)
{
    const auto [pageSize, headerPages] = pages;
    if (!log || log->pageSize != pageSize) {
        return pageSize * headerPages;
    }
    for (uint64_t page = size / pageSize + 1; page <= log->databasePages; ++page) {
        if (log->pages.count(static_cast<uint32_t>(page)) == 0) {
            return pageSize * log->databasePages;
        }
    }
    return std::nullopt;
}

namespace Table = FullDb::TableName;

// One of these every profiler database holds; a threading-analysis database holds the
// host-core tables instead.
constexpr std::array<const char*, 5> TRACE_TABLES = {Table::TASK, Table::VRAX_API, Table::PYTORCH_API,
                                                     Table::COMMUNICATION_OP, Table::DPU_TASK};
// The tables a refusal names when a file holds none of the trace tables.
constexpr std::array<const char*, 3> PROFILER_TABLES = {Table::TASK, Table::STRING_IDS, Table::COMPUTE_TASK_INFO};

// Columns the import reads, and so needs, of each table the file holds.
struct ReadColumns {
    const char* table;
    const char* columns;
};
constexpr std::array<ReadColumns, 7> READ_COLUMNS = {{
    {Table::TASK, "startNs, endNs, deviceId, streamId, connectionId, globalTaskId"},
    {Table::STRING_IDS, "id, value"},
    {Table::COMPUTE_TASK_INFO, "globalTaskId"},
    {Table::COMMUNICATION_OP, "opId, startNs, endNs, connectionId"},
    {Table::COMMUNICATION_TASK_INFO, "opId, globalTaskId"},
    {Table::VRAX_API, "startNs, endNs, globalTid, connectionId"},
    {Table::PYTORCH_API, "startNs, endNs, globalTid"},
}};

// "A", "A and B", "A, B and C".
std::string Listed(const std::vector<std::string>& names)
{
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

// Why the tables of a profiler database are not ones the import can read: none of the trace
// tables, or a table without a column the import reads (SQLite's words). Empty when they are.
std::string SchemaRefusal(sqlite3* connection, const std::string& path)
{
    const auto tables = TableNamesOf(connection);
    if (!tables) {
        return "it is not a database (" + std::string(sqlite3_errmsg(connection)) + ")";
    }
    const auto has = [&tables](const char* name) { return tables->count(name) > 0; };
    static const std::regex monitorPattern(ProjectParserDb::MONITOR_DB_PATTERN, std::regex::ECMAScript);
    const bool monitor = std::regex_search(FileUtil::GetFileName(path), monitorPattern);
    if (!monitor && !has(Table::HOST_CORE_PROCESS) && std::none_of(TRACE_TABLES.begin(), TRACE_TABLES.end(), has)) {
        std::vector<std::string> lacking;
        std::copy_if(PROFILER_TABLES.begin(), PROFILER_TABLES.end(), std::back_inserter(lacking),
                     [&has](const char* name) { return !has(name); });
        return "it holds no profiler table: it lacks " + Listed(lacking);
    }
    for (const auto& [table, columns] : READ_COLUMNS) {
        if (!has(table)) {
            continue;
        }
        const std::string select = std::string("SELECT ") + columns + " FROM " + QuoteIdentifier(table) + " LIMIT 0";
        if (!PrepareStatement(connection, select)) {
            return std::string("its table ") + table + " lacks a column the import reads (" +
                   sqlite3_errmsg(connection) + ")";
        }
    }
    return {};
}

// Why the rows of a database do not all read: damage the import or a view would meet half way,
// after the import's first writes. The whole file is walked (ReadOnlyFileWalk: every row to its
// last column, every index, the free pages). A file this build imported to the end, and that is
// provably that file still, was read whole then: it is not walked again.
std::string DamageRefusal(const std::string& path, ReadOnlyFileOptions options)
{
    if (FullDb::ImportedFiles::Instance().IsAsImported(path)) {
        Server::ServerLog::Info("Imported to the end before and unchanged since: not walked for damage again: ", path);
        return {};
    }
    const auto damage = FindDamage(path, options);
    return damage ? DescribeDamage(*damage) : std::string();
}

}  // namespace

namespace {

// How long a file another program holds open is watched for its writes before the import's.
constexpr auto OTHER_WRITER_WATCH = std::chrono::milliseconds(300);
constexpr auto OTHER_WRITER_POLL = std::chrono::milliseconds(5);

// Another program holds the file open (in WAL mode a lock on its shared index for as long as it
// is open, in a rollback journal one on the file while it reads or writes) and, within a moment,
// takes a writer's lock of it or changes it: its writes would meet the import's, and a file in
// WAL mode could not be given its journal back while that program keeps it open. One that only
// reads it is no reason to refuse. With a connection of ours open on the file, changes may be
// ours: not watched.
bool OtherProgramWrites(const std::string& path)
{
    const std::string index = path + "-shm";
    if (Timeline::DataBaseManager::Instance().HasTracePool(path) ||
        (Platform::OtherProcessesLocking(path).empty() && Platform::OtherProcessesLocking(index).empty())) {
        return false;
    }
    const auto writing = [&path, &index] {
        return !Platform::OtherProcessesLocking(index, Platform::ByteRange{SqliteFormat::SHARED_INDEX_LOCKS_OFFSET, 1})
                    .empty() ||
               !Platform::OtherProcessesLocking(path, Platform::ByteRange{SqliteFormat::RESERVED_LOCK_BYTE, 1}).empty();
    };
    const std::string mark = FullDb::WriteMark(path);
    const auto deadline = std::chrono::steady_clock::now() + OTHER_WRITER_WATCH;
    while (!writing() && FullDb::WriteMark(path) == mark) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(OTHER_WRITER_POLL);
    }
    return true;
}

}  // namespace

std::string ProjectParserDb::ProfilerDbRefusal(const std::string& path)
{
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        return "the file cannot be read (" + error.message() + ")";
    }
    if (size == 0) {
        return "the file is empty";
    }
    const std::string logPath = path + "-wal";
    const bool hasLog = std::filesystem::file_size(logPath, error) > 0 && !error;
    if (const auto pages = HeaderPages(path); pages && pages->first * pages->second > size) {
        const auto log = hasLog ? ReadCommittedLogPages(logPath) : std::nullopt;
        if (const auto needed = BytesOnlyTheHeaderHolds(size, *pages, log)) {
            return "the file is cut short: " + std::to_string(size) + " of " + std::to_string(*needed) + " bytes";
        }
    }
    if (const std::string refusal = FileUtil::InPlaceWriteRefusal(path); !refusal.empty()) {
        return refusal + ", and the import writes its write-ahead log, depths and tables into the file and beside it";
    }
    if (OtherProgramWrites(path)) {
        return FullDb::AnotherWriterRefusal(path);
    }
    // Untouched: not even the -shm and -wal files of a database in WAL mode are made. A file
    // with a log beside it is read through the log, as the import will read it.
    std::string cause;
    const SqliteConnectionHandle connection = OpenReadOnlyFile(path, cause, {.untouched = !hasLog});
    if (!connection) {
        return "it is not a database (" + cause + ")";
    }
    const auto statement =
        PrepareStatement(connection.get(), "SELECT count(*) FROM sqlite_master WHERE type = 'table'");
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) {
        return "it is not a database (" + std::string(sqlite3_errmsg(connection.get())) + ")";
    }
    if (sqlite3_column_int64(statement.get(), 0) == 0) {
        return "it holds no table";
    }
    if (std::string refusal = SchemaRefusal(connection.get(), path); !refusal.empty()) {
        return refusal;
    }
    return DamageRefusal(path, {.untouched = !hasLog});
}


bool ProjectParserDb::IsProfilerDbFile(const std::string& path)
{
    if (FileUtil::IsDirectory(path) || !StringUtil::EndsWith(path, DB_SUFFIX) || !FileUtil::IsRegularFile(path)) {
        return false;
    }
    // Read-only and unconfigured: detection must not create or change the user's file.
    const auto tables = ReadOnlyTableNames(path);
    const auto has = [&tables](const char* name) { return tables.count(name) > 0; };
    return has(FullDb::TableName::HOST_CORE_THREAD) && has(FullDb::TableName::HOST_CORE_METRIC) &&
           has(FullDb::TableName::HOST_CORE_PROCESS) &&
           (has(FullDb::TableName::HOST_CORE_METRIC_DESC) || has(FullDb::TableName::HOST_CORE_METIRC_DESC));
}

}  // namespace Vorn::Module
