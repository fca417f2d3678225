// The project type, the parse paths and the parse-file records of a profiler-database
// project, and its import.

#include "modules/import/project/ProjectParserDb.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sqlite3.h>
#include <utility>

#include "common/ParseStatusManager.h"
#include "common/StringUtil.h"
#include "database/DataBaseManager.h"
#include "database/ReadOnlyFile.h"
#include "database/SqlIdentifier.h"
#include "database/SqliteHandle.h"
#include "database/WriteAheadLog.h"
#include "framework/BaseModule.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/global/ProjectExplorerManager.h"
#include "modules/import/fulldb/FullDbParser.h"
#include "modules/import/project/ProjectFileHelpers.h"
#include "modules/numa/DbPlatformDataBase.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/engine/TimeRangeRebuild.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

namespace {

using Timeline::DataBaseManager;

constexpr int32_t FLAG_VENDOR = 0;
constexpr int32_t FLAG_FRAMEWORK = 1;
constexpr int64_t CLUSTER_RECORD_TYPE = 1;
constexpr int64_t FOLDER_RECORD_TYPE = 3;
constexpr const char* PLATFORM_DB_NAME = "platform.db";
constexpr const char* DB_SUFFIX = ".db";

[[maybe_unused]] const bool MAKER_REGISTERED =
    ParseFileInfoMakerRegistry::Instance().Register(PROJECT_TYPE_DB, &ProjectParserDb::BuildDbParseFileInfos);

void MarkProfilerDb(const std::string& path, int32_t flag)
{
    auto& manager = DataBaseManager::Instance();
    manager.SetDataType(Timeline::DataType::DB, path);
    manager.SetFileFlag(flag, path);
}

// The framework databases: PyTorch ones, or else those of the vendor's AI framework.
std::vector<std::string> FindFrameworkDbFiles(const std::string& path)
{
    auto found = ProjectParserDb::FindDbFiles(path, ProjectParserDb::PYTORCH_DB_PATTERN);
    return found.empty() ? ProjectParserDb::FindDbFiles(path, ProjectParserDb::FRAMEWORK_DB_PATTERN) : found;
}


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
// power of two from 512 bytes, and a count written for the file's current change counter.
std::optional<std::pair<uint64_t, uint64_t>> HeaderPages(const std::string& path)
{
    constexpr size_t HEADER_BYTES = 100;
    std::ifstream file(path, std::ios::binary);
    std::array<unsigned char, HEADER_BYTES> header{};
    if (!file.read(reinterpret_cast<char*>(header.data()), HEADER_BYTES)) {
        return std::nullopt;
    }
    const auto number = [&header](size_t at, size_t bytes) {
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i) {
            value = (value << 8) | header[at + i];
        }
        return value;
    };
    const uint64_t pageSize = number(16, 2) == 1 ? 65536 : number(16, 2);
    const uint64_t pageCount = number(28, 4);
    const bool powerOfTwo = pageSize >= 512 && (pageSize & (pageSize - 1)) == 0;
    if (!powerOfTwo || pageCount == 0 || number(24, 4) != number(92, 4)) {
        return std::nullopt;
    }
    return std::make_pair(pageSize, pageCount);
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

// Why the pages of a database's tables are not all readable: damage the import would meet half
// way, after its first writes. Every table's pages are walked as a count walks them (each page
// read and its layout checked, not each row decoded): a tenth of a full check of every cell. A
// file this build imported to the end was read whole then, so the walk is not made again.
std::string DamageRefusal(sqlite3* connection)
{
    const auto version = PrepareStatement(connection, "PRAGMA user_version");
    if (version && sqlite3_step(version.get()) == SQLITE_ROW &&
        std::to_string(sqlite3_column_int64(version.get(), 0)) == Database::EXPECTED_VERSION) {
        return {};
    }
    sqlite3_exec(connection, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
    // Virtual tables have no pages of their own (and may need a module this backend lacks).
    const auto tables = PrepareStatement(
        connection, "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%'");
    std::vector<std::string> names;
    while (tables && sqlite3_step(tables.get()) == SQLITE_ROW) {
        names.push_back(Database::GetColumnText(tables.get(), 0));
    }
    for (const std::string& name : names) {
        const auto count =
            PrepareStatement(connection, "SELECT count(*) FROM " + QuoteIdentifier(name) + " NOT INDEXED");
        const int stepped = count ? sqlite3_step(count.get()) : sqlite3_errcode(connection);
        if (stepped != SQLITE_ROW) {
            const bool damaged = (stepped & 0xff) == SQLITE_CORRUPT || (stepped & 0xff) == SQLITE_NOTADB;
            return std::string(damaged ? "it is damaged (" : "it cannot be read (") + sqlite3_errmsg(connection) +
                   ", in the table " + name + ")";
        }
    }
    return {};
}

}  // namespace

// ---- Files ----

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
    return DamageRefusal(connection.get());
}

std::vector<std::string> ProjectParserDb::FindDbFiles(const std::string& path, const char* pattern)
{
    // The name patterns are searched in a file name, so anything may come before them.
    return FileUtil::FindFilesByNamePattern(path, pattern);
}

int64_t ProjectParserDb::GetProjectType(const std::string& path)
{
    if (path.empty()) {
        return CODE_SINGLE;
    }
    const auto framework = FindFrameworkDbFiles(path);
    const auto vendor = FindDbFiles(path, VENDOR_DB_PATTERN);
    if (framework.size() + vendor.size() > 1) {
        return CODE_CLUSTER;
    }
    return FindDbFiles(path, CLUSTER_DB_PATTERN).empty() ? CODE_SINGLE : CODE_CLUSTER;
}

std::vector<std::string> ProjectParserDb::GetParseFiles(const std::string& path, std::string& error)
{
    DataBaseManager::Instance().SetDataType(Timeline::DataType::DB, path);
    const auto framework = FindFrameworkDbFiles(path);
    const auto vendor = FindDbFiles(path, VENDOR_DB_PATTERN);
    if (framework.empty() && vendor.empty()) {
        error = NO_DB_FILES_TEXT;
        Server::ServerLog::Info(NO_DB_FILES_TEXT);
        return {path};
    }
    DataBaseManager::Instance().SetFileFlag(framework.empty() ? FLAG_VENDOR : FLAG_FRAMEWORK, path);
    const auto& taken = framework.empty() ? vendor : framework;
    const bool isFile = FileUtil::IsRegularFile(path);
    // Each folder once: a folder of two databases is one parse target.
    std::vector<std::string> files;
    std::set<std::string> seen;
    for (const auto& database : taken) {
        std::string entry = isFile ? database : FileUtil::GetParentPath(database);
        if (seen.insert(entry).second) {
            files.push_back(std::move(entry));
        }
    }
    return files;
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

std::vector<std::string> ProjectParserDb::FindProfilerDbFiles(const std::string& path)
{
    if (FileUtil::IsDirectory(path)) {
        const std::vector<std::pair<const char*, int32_t>> kinds = {
            {VENDOR_DB_PATTERN, FLAG_VENDOR}, {FRAMEWORK_DB_PATTERN, FLAG_FRAMEWORK}, {PYTORCH_DB_PATTERN, FLAG_FRAMEWORK}};
        for (const auto& [pattern, flag] : kinds) {
            const auto found = FindDbFiles(path, pattern);
            if (found.empty()) {
                continue;
            }
            for (const auto& file : found) {
                MarkProfilerDb(file, flag);
            }
            return found;
        }
        return {};
    }
    const std::string name = FileUtil::GetFileName(path);
    if (name == PLATFORM_DB_NAME) {
        return {};
    }
    static const std::regex monitorPattern(MONITOR_DB_PATTERN, std::regex::ECMAScript);
    if (std::regex_match(name, monitorPattern)) {
        DataBaseManager::Instance().SetFileFlag(FLAG_FRAMEWORK, path);
    }
    DataBaseManager::Instance().SetDataType(Timeline::DataType::DB, path);
    return {path};
}

std::string ProjectParserDb::GetRepresentativeDbFile(const std::string& path)
{
    if (!FileUtil::IsDirectory(path)) {
        return path;
    }
    const auto found = FindProfilerDbFiles(path);
    return found.empty() ? path : found.front();
}

// ---- Records ----

void ProjectParserDb::BuildDbParseFileInfos(Global::ProjectExplorerInfo& project,
                                            const std::vector<std::string>& parsePaths)
{
    MakeParseFileInfo(project, parsePaths);
    DeviceFolderIdsByFolder deviceFolders;
    for (const auto& path : parsePaths) {
        AddDbParseFileInfo(project, path, deviceFolders);
    }
}

void ProjectParserDb::AddDbParseFileInfo(Global::ProjectExplorerInfo& project, const std::string& parsePath,
                                         DeviceFolderIdsByFolder& deviceFolders)
{
    const auto chain = ListAncestorFolders(project.fileName, parsePath);
    auto record = std::make_shared<Global::ParseFileInfo>();
    record->parseFilePath = parsePath;
    record->type = FOLDER_RECORD_TYPE;
    record->subId = parsePath;
    record->fileDir = FileUtil::GetFileName(parsePath);
    record->fileId = GetRepresentativeDbFile(parsePath);
    record->projectType = project.projectType;
    if (FileUtil::IsRegularFile(parsePath) && record->subId == project.fileName) {
        record->subId = FileUtil::GetFileName(parsePath);
        project.AddChildParseFileInfo(project.fileName, 0, record);
        return;
    }
    // ListAncestorFolders leaves the parse path out; the chain here starts with it.
    std::vector<std::string> folders;
    if (parsePath != project.fileName) {
        folders.push_back(parsePath);
        folders.insert(folders.end(), chain.begin(), chain.end());
    }
    if (folders.size() >= 2 && !IsRankFolder(folders)) {
        const std::string cluster = folders.back();
        const auto [first, last] = project.subIdIndex.equal_range(cluster);
        const bool known = std::any_of(first, last, [](const auto& entry) { return entry.second->type == CLUSTER_RECORD_TYPE; });
        if (!known) {
            auto clusterRecord = std::make_shared<Global::ParseFileInfo>();
            clusterRecord->subId = cluster;
            clusterRecord->parseFilePath = cluster;
            clusterRecord->type = CLUSTER_RECORD_TYPE;
            clusterRecord->clusterPath = FileUtil::GetFileName(cluster);
            clusterRecord->fileDir = clusterRecord->clusterPath;
            clusterRecord->projectType = project.projectType;
            project.AddChildParseFileInfo(project.fileName, 0, clusterRecord);
        }
        record->clusterPath = FileUtil::GetFileName(cluster);
    } else {
        record->clusterPath = FileUtil::GetFileName(project.fileName);
    }
    AddRankParseFileOfDevices(project, record, deviceFolders.Of(FileUtil::GetParentPath(record->parseFilePath)));
}

// ---- Import ----

// Files read before in this view (imported again, or replaced in place) start from no time of
// their earlier reading: their bounds are what their new parse registers.
void ProjectParserDb::ForgetEarlierTimes(const RankPlan& plan)
{
    std::set<std::string> ids;
    for (const auto& [host, databases] : plan) {
        for (const auto& [dbPath, rankIds] : databases) {
            ids.insert(dbPath);
            ids.insert(rankIds.begin(), rankIds.end());
        }
    }
    Timeline::ForgetTimesOf(ids);
}

void ProjectParserDb::Parser(std::vector<Global::ProjectExplorerInfo>& projects, Protocol::ImportActionRequest& request,
                             Protocol::ImportActionResponse& response)
{
    ModuleRequestHandler::SetBaseResponse(request, response);
    RefusedFiles refused;
    RankPlan plan = BuildRankPlan(projects, std::nullopt, &refused);
    // One message per file that cannot be read, after the reply that lists the cards.
    for (const auto& [file, reason] : refused) {
        SendParseFailEventAfterResponse(file, file, "Cannot import " + file + ": " + reason + ".");
    }
    FillImportResponse(plan, response, projects.empty() ? CODE_SINGLE : projects.front().projectType);
    ForgetEarlierTimes(plan);
    AttachParseEndHandler();
    response.command = "import/action";
    response.moduleName = MODULE_TIMELINE;
    const int64_t code = Global::ProjectExplorerManager::GetCommonProjectType(projects);
    const std::string firstName = projects.empty() ? std::string() : projects.front().projectName;
    response.isCluster = IsClusterProject(request.params.projectAction, code, firstName);
    if (!projects.empty()) {
        MergeProjectTree(response.children, projects.front().children);
    }
    for (const auto& project : projects) {
        if (!Global::ProjectExplorerManager::Instance().SaveParseFileInfo(project.projectName, project.dataFiles)) {
            Server::ServerLog::Error("Failed to update project in parsing");
        }
    }
    for (const auto& [host, databases] : plan) {
        for (const auto& [dbPath, rankIds] : databases) {
            if (response.isPending) {
                ParseStatusManager::Instance().SetParseCard(rankIds.front(), ParseCardInfo{0, {dbPath}});
            } else {
                FullDb::FullDbParser::Instance().StartParse(rankIds, dbPath);
            }
        }
    }
    StartClusterTasks(projects, response.isCluster, code);
    std::set<std::pair<std::string, std::string>> pairs;
    for (const auto& entry : response.result) {
        if (!entry.rankId.empty() || !entry.dbPath.empty()) {
            pairs.emplace(entry.rankId, entry.dbPath);
        }
    }
    for (const auto& stored : Global::ProjectExplorerManager::Instance().QueryProjectExplorerInfo(
             request.params.projectName, {})) {
        for (const auto& record : stored.dataFiles) {
            if (!record->rankId.empty() || !record->fileId.empty()) {
                pairs.emplace(record->rankId, record->fileId);
            }
        }
        for (const auto& fileId : stored.fileId) {
            pairs.emplace("", fileId);
        }
    }
    // A refused file was never opened: there is no database to ask.
    std::erase_if(pairs, [&refused](const auto& pair) {
        return std::any_of(refused.begin(), refused.end(), [&pair](const auto& file) { return file.first == pair.second; });
    });
    response.hasNumaData = std::any_of(pairs.begin(), pairs.end(), [](const auto& pair) {
        return Numa::GetNumaDatabase(pair) != nullptr;
    });
}

}  // namespace Vorn::Module
