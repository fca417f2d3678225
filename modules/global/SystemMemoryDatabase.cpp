/*
 * Keeps two SQLite tables in step with what callers hand in: one row per project entry, and one
 * row per recorded file that points back to its entry through projectExplorerId. The statements
 * share one pattern: take the connection lock, build the SQL text, prepare it, bind values in the
 * order of the placeholders, then execute. Writers report success as a bool, and the two queries
 * turn rows back into structs. Saving an entry comes before saving its files, because a file
 * record needs the entry's id. No foreign key links the tables, so entries and their file rows are
 * deleted by separate calls.
 */
#include "modules/global/SystemMemoryDatabase.h"

#include <algorithm>

#include "common/StringUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Global {

using Server::ServerLog;

namespace {

// Must equal the number of question marks in kParseFileRow, of columns named in InsertParseFiles
// and of values bound there per record. ParseFilesPerStatement divides by it, so a new column has
// to change all four together.
constexpr size_t kParseFileColumns = 10;
constexpr const char kParseFileRow[] = "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char kSavepoint[] = "save_parse_files";

// "1,2,3": ids written into the SQL text; they are numbers, so nothing else can get in.
std::string JoinIds(const std::vector<int64_t>& ids)
{
    // Ids written as literals use up no bound parameters, so a long id list does not count against
    // the connection's limit on them.
    return StringUtil::Join(ids, ",");
}

// A read that stopped on an error rather than at the last row is a failure, not a shorter
// result.
bool FinishedCleanly(const SqliteResultSet& rows, const char* failureText)
{
    // SQLite ends a completed SELECT with SQLITE_DONE. With any other code the loop over the rows
    // stopped early, and the callers then drop the rows they have gathered.
    if (rows.GetResultCode() == SQLITE_DONE) {
        return true;
    }
    ServerLog::Error(failureText, rows.GetErrorMessage());
    return false;
}

// Clamps negative ids read from the database: -5 becomes 0, while 0 and 7 stay as they are. Zero
// is also the owner id that SaveParseFiles refuses, so it stands for no valid entry.
int64_t UnsignedOrZero(int64_t value)
{
    return value < 0 ? 0 : value;
}

}  // namespace

// The mutex is shared with the owner, not created here. Because it is recursive, a thread that
// already holds it, for example inside a transaction, can call these methods without blocking
// itself.
SystemMemoryDatabase::SystemMemoryDatabase(std::shared_ptr<std::recursive_mutex> ownerLock)
    : Database(std::move(ownerLock))
{
}

bool SystemMemoryDatabase::CreateTables()
{
    if (!IsOpen()) {
        ServerLog::Error("Failed to create table. Database is not open.");
        return false;
    }
    if (CheckTableExist(projectExplorerTable)) {
        return true;
    }
    const auto lock = LockPath();
    // The UNIQUE keys do real work: SaveProject's ON CONFLICT clause needs one on exactly its
    // three columns or SQLite rejects the statement, and the INSERT OR REPLACE of file rows finds
    // the row to replace through the other. AUTOINCREMENT keeps the id of a deleted row from being
    // handed out again while the table exists, so leftover file rows cannot attach themselves to a
    // newer entry.
    return ExecSql("CREATE TABLE " + projectExplorerTable +
                   " ( id INTEGER PRIMARY KEY AUTOINCREMENT, projectName TEXT, fileName TEXT, projectType INTEGER, "
                   "importType TEXT, fileId Text, accessTime TEXT, UNIQUE (projectName, fileName, projectType) );"
                   "CREATE TABLE " +
                   parseFileInfoTable +
                   " ( id INTEGER PRIMARY KEY AUTOINCREMENT, projectExplorerId INTEGER, parseFilePath TEXT, "
                   "fileId Text, subId TEXT,type INTEGER, clusterPath TEXT, host TEXT, rankId TEXT, deviceId TEXT, "
                   "projectType INTEGER, UNIQUE (projectExplorerId, parseFilePath, subId, type));");
}

bool SystemMemoryDatabase::DropProjectTable()
{
    const auto lock = LockPath();
    return DropTables({projectExplorerTable});
}

bool SystemMemoryDatabase::SaveProject(const ProjectExplorerInfo& project)
{
    // Both names are part of the unique key, so an entry without one of them is refused before any
    // SQL runs.
    if (project.projectName.empty() || project.fileName.empty()) {
        ServerLog::Error("Failed to save FileMenuData, params is invalid.");
        return false;
    }
    const auto lock = LockPath();
    // An upsert is used here, not INSERT OR REPLACE, because the entry's id must survive: file
    // rows refer to it through projectExplorerId. A replace would delete the row and insert it
    // under a new id, leaving those file rows without their owner.
    auto statement = CreatePreparedStatement(
        "INSERT INTO " + projectExplorerTable +
        "(projectName, fileName, projectType, importType, fileId, accessTime) VALUES(?, ?, ?, ?, ?, ?)"
        " ON CONFLICT(projectName, fileName, projectType) DO UPDATE SET importType = EXCLUDED.importType, "
        "fileId = EXCLUDED.fileId, accessTime = EXCLUDED.accessTime;");
    if (statement == nullptr) {
        ServerLog::Error("Failed to save FileMenuData, prepared statement failed.");
        return false;
    }
    statement->BindText(statement->TakeNextParamIndex(), project.projectName);
    statement->BindText(statement->TakeNextParamIndex(), project.fileName);
    statement->BindInt64(statement->TakeNextParamIndex(), project.projectType);
    statement->BindText(statement->TakeNextParamIndex(), project.importType);
    // The list of file ids is stored in one text column: "a" and "b" become "a,b". QueryProjects
    // splits the text on the same comma, so both places must use the same separator.
    statement->BindText(statement->TakeNextParamIndex(), StringUtil::Join(project.fileId, ","));
    statement->BindText(statement->TakeNextParamIndex(), project.accessTime);
    if (!statement->Execute()) {
        ServerLog::Error("Failed to save FileMenuData, stmt execute failed.");
        return false;
    }
    return true;
}

size_t SystemMemoryDatabase::ParseFilesPerStatement()
{
    // Passing -1 to sqlite3_limit reads the limit without changing it. A closed database counts as
    // limit 0.
    const int limit = IsOpen() ? sqlite3_limit(db.get(), SQLITE_LIMIT_VARIABLE_NUMBER, -1) : 0;
    // Integer division rounds down, so a chunk stays within the limit: a limit of 999 gives 99
    // records, which bind 990 values. The lower bound of 1 keeps the chunk loop in SaveParseFiles
    // moving forward, since a step of 0 would never end.
    return std::max<size_t>(1, static_cast<size_t>(std::max(limit, 0)) / kParseFileColumns);
}

// Writes the records of [first, last) with a single multi-row INSERT. The range must not be empty,
// because the first row group is put in the text unconditionally and std::next(first) steps past
// it. It must also hold at most ParseFilesPerStatement() records and no null pointers;
// SaveParseFiles sees to these conditions and holds the lock. If two records in the range share
// the unique key, the later one replaces the earlier.
bool SystemMemoryDatabase::InsertParseFiles(ParseFileList::const_iterator first, ParseFileList::const_iterator last)
{
    std::string sql = "INSERT OR REPLACE INTO " + parseFileInfoTable +
                      "(projectExplorerId, parseFilePath, fileId, subId, type, clusterPath, host, rankId, deviceId, "
                      "projectType) VALUES" +
                      kParseFileRow;
    // Adds one further group per remaining record, so three records give three groups and 30
    // placeholders.
    for (auto it = std::next(first); it != last; ++it) {
        sql += std::string(",") + kParseFileRow;
    }
    auto statement = CreatePreparedStatement(sql);
    if (statement == nullptr) {
        ServerLog::Error("Failed to save FileMenuData, prepared statement failed.");
        return false;
    }
    // Values are bound strictly in the order of the column list above, where fileId comes before
    // subId, unlike in the table definition. Swapping two text fields here would raise no SQL
    // error and would store them in the wrong columns.
    for (auto it = first; it != last; ++it) {
        const ParseFileInfo& file = **it;
        statement->BindInt64(statement->TakeNextParamIndex(), file.projectExplorerId);
        statement->BindText(statement->TakeNextParamIndex(), file.parseFilePath);
        statement->BindText(statement->TakeNextParamIndex(), file.fileId);
        statement->BindText(statement->TakeNextParamIndex(), file.subId);
        statement->BindInt64(statement->TakeNextParamIndex(), file.type);
        statement->BindText(statement->TakeNextParamIndex(), file.clusterPath);
        statement->BindText(statement->TakeNextParamIndex(), file.host);
        statement->BindText(statement->TakeNextParamIndex(), file.rankId);
        statement->BindText(statement->TakeNextParamIndex(), file.deviceId);
        statement->BindInt64(statement->TakeNextParamIndex(), file.projectType);
    }
    if (!statement->Execute()) {
        ServerLog::Error("Failed to save FileMenuData, stmt execute failed.");
        return false;
    }
    return true;
}

bool SystemMemoryDatabase::SaveParseFiles(const ParseFileList& files)
{
    if (files.empty()) {
        return true;
    }
    // The whole list is checked before the first write, so one bad record at the end cannot leave
    // the earlier ones stored. This check also lets InsertParseFiles dereference each pointer
    // without testing it.
    const bool invalid = std::any_of(files.begin(), files.end(), [](const std::shared_ptr<ParseFileInfo>& file) {
        return file == nullptr || file->projectExplorerId == 0;
    });
    if (invalid) {
        ServerLog::Error("Failed to save FileMenuData, params is invalid.");
        return false;
    }
    const auto lock = LockPath();
    const size_t perStatement = ParseFilesPerStatement();
    // A single INSERT takes effect completely or not at all in SQLite, so a list that fits needs
    // no savepoint.
    if (files.size() <= perStatement) {
        return InsertParseFiles(files.begin(), files.end());
    }
    // One statement cannot bind this many values: write chunks, all or nothing, whether
    // or not the caller holds a transaction.
    if (!ExecSql(std::string("SAVEPOINT ") + kSavepoint + ";")) {
        ServerLog::Error("Failed to save FileMenuData, prepared statement failed.");
        return false;
    }
    // With 99 records per statement, 250 files are written as [0, 99), [99, 198) and [198, 250).
    // The std::min shortens the last chunk to what is left.
    for (size_t begin = 0; begin < files.size(); begin += perStatement) {
        const size_t end = std::min(files.size(), begin + perStatement);
        const auto first = files.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto last = files.begin() + static_cast<std::ptrdiff_t>(end);
        if (!InsertParseFiles(first, last)) {
            // ROLLBACK TO undoes the chunks written so far but leaves the savepoint open, so
            // RELEASE must follow to close it. Without that, a savepoint started outside a
            // transaction would keep one open on the connection.
            ExecSql(std::string("ROLLBACK TO ") + kSavepoint + ";RELEASE " + kSavepoint + ";");
            return false;
        }
    }
    // Outside a transaction this release is the commit, so its result decides the answer. Inside
    // one, the rows become final only when the caller's transaction commits.
    return ExecSql(std::string("RELEASE ") + kSavepoint + ";");
}

// Removes entries only; their rows in parse_file_info stay until DeleteParseFiles is called with
// the entries' ids. A caller that needs those ids has to collect them before deleting.
bool SystemMemoryDatabase::DeleteProjects(const std::vector<std::string>& projectNames,
                                          const std::vector<int64_t>& ids)
{
    const auto lock = LockPath();
    if (!CheckTableExist(projectExplorerTable)) {
        ServerLog::Error("Failed to delete by project name, table is not exist.");
        return false;
    }
    // The always-true condition lets each filter be appended with a leading "and", whichever lists
    // are filled. Two names and one id give both conditions and three placeholders; two empty
    // lists leave the bare statement, which clears the table.
    std::string sql = "DELETE FROM " + projectExplorerTable + " WHERE 1 = 1";
    if (!projectNames.empty()) {
        sql += " and projectName in (" + StringUtil::MakePlaceholders(projectNames.size()) + ")";
    }
    if (!ids.empty()) {
        sql += " and id in (" + StringUtil::MakePlaceholders(ids.size()) + ")";
    }
    sql += ";";
    auto statement = CreatePreparedStatement(sql);
    if (statement == nullptr) {
        ServerLog::Error("Failed to delete file menu, create prepared stmt failed.");
        return false;
    }
    // Names are bound before ids because their placeholders come first in the text.
    for (const auto& name : projectNames) {
        statement->BindText(statement->TakeNextParamIndex(), name);
    }
    for (const int64_t id : ids) {
        statement->BindInt64(statement->TakeNextParamIndex(), id);
    }
    if (!statement->Execute()) {
        ServerLog::Error("Failed to delete file menu, execute sql failed.");
        return false;
    }
    return true;
}

// Both lists hold numbers and go into the text through JoinIds, so nothing is bound here. An empty
// list adds no condition, so a caller whose id lookup found nothing must not pass that empty
// result on as a filter: with both lists empty, every file row goes.
bool SystemMemoryDatabase::DeleteParseFiles(const std::vector<int64_t>& projectExplorerIds,
                                            const std::vector<int64_t>& ids)
{
    const auto lock = LockPath();
    std::string sql = "DELETE FROM " + parseFileInfoTable + " WHERE 1 = 1";
    if (!projectExplorerIds.empty()) {
        sql += " And projectExplorerId IN (" + JoinIds(projectExplorerIds) + ")";
    }
    if (!ids.empty()) {
        sql += " And id IN (" + JoinIds(ids) + ")";
    }
    sql += ";";
    auto statement = CreatePreparedStatement(sql);
    if (statement == nullptr || !statement->Execute()) {
        ServerLog::Error("Failed to delete parsed file");
        return false;
    }
    return true;
}

// Renames all entries of a project in one statement. Their ids do not change, so the file rows
// stay attached without being touched. If an entry under the new name already has the same
// fileName and projectType, the unique key makes the statement fail and no entry is renamed.
bool SystemMemoryDatabase::UpdateProjectName(const std::string& oldProjectName, const std::string& newProjectName)
{
    const auto lock = LockPath();
    if (oldProjectName.empty() || newProjectName.empty()) {
        ServerLog::Error("Failed to update project name, param is invalid.");
        return false;
    }
    if (!CheckTableExist(projectExplorerTable)) {
        ServerLog::Error("Failed to update project name, table is not exist.");
        return false;
    }
    auto statement = CreatePreparedStatement("Update " + projectExplorerTable +
                                             " SET projectName = ? WHERE projectName = ?;");
    if (statement == nullptr) {
        ServerLog::Error("Failed to create prepared stmt: oldProjectName=" + oldProjectName +
                         ", newProjectName=" + newProjectName);
        return false;
    }
    // The new name is bound first, since SET stands before WHERE in the text. The reverse order
    // would rename in the opposite direction.
    statement->BindText(statement->TakeNextParamIndex(), newProjectName);
    statement->BindText(statement->TakeNextParamIndex(), oldProjectName);
    if (!statement->Execute()) {
        ServerLog::Error("Failed to update project name: oldProjectName=" + oldProjectName +
                         ", newProjectName=" + newProjectName);
        return false;
    }
    return true;
}

// The project type is not part of the match, so entries for the same file under different types
// all receive the value. The text is stored as given and replaces the whole former list;
// QueryProjects will split it on commas. An empty fileId is accepted, while empty names are
// refused.
bool SystemMemoryDatabase::UpdateFileId(const std::string& projectName, const std::string& fileName,
                                        const std::string& fileId)
{
    const auto lock = LockPath();
    if (projectName.empty() || fileName.empty()) {
        ServerLog::Error("Failed to update ProjectDbPath, param is invalid.");
        return false;
    }
    if (!CheckTableExist(projectExplorerTable)) {
        ServerLog::Error("Failed to update ProjectName failed, table is not exist.");
        return false;
    }
    auto statement = CreatePreparedStatement("Update " + projectExplorerTable +
                                             " SET fileId = ? WHERE projectName = ? AND fileName = ?;");
    if (statement == nullptr) {
        ServerLog::Error("Failed to create prepared stmt: projectName=" + projectName + ", fileName=" + fileName);
        return false;
    }
    statement->BindText(statement->TakeNextParamIndex(), fileId);
    statement->BindText(statement->TakeNextParamIndex(), projectName);
    statement->BindText(statement->TakeNextParamIndex(), fileName);
    if (!statement->Execute()) {
        ServerLog::Error("Failed to update project db path: projectName=" + projectName + ", fileName=" + fileName);
        return false;
    }
    return true;
}

std::vector<ProjectExplorerInfo> SystemMemoryDatabase::QueryProjects(const std::vector<std::string>& projectNames,
                                                                     const std::vector<std::string>& fileNames)
{
    std::string sql = "SELECT id, projectName, fileName, projectType, importType, fileId, accessTime FROM " +
                      projectExplorerTable + " WHERE 1 = 1";
    if (!projectNames.empty()) {
        sql += " and projectName in (" + StringUtil::MakePlaceholders(projectNames.size()) + ")";
    }
    if (!fileNames.empty()) {
        sql += " and fileName in (" + StringUtil::MakePlaceholders(fileNames.size()) + ")";
    }
    // The unique key's order, which SQLite reads off its index: callers that take the
    // "first" entry get the same one on every run.
    sql += " ORDER BY projectName, fileName, projectType;";
    // Building the text does not touch the connection, so the lock starts here. It is held until
    // the rows are read, which keeps other users of the same mutex from changing the tables
    // midway.
    const auto lock = LockPath();
    auto statement = CreatePreparedStatement(sql);
    if (statement == nullptr) {
        ServerLog::Error("Failed to delete file menu, create prepared stmt failed.");
        return {};
    }
    for (const auto& name : projectNames) {
        statement->BindText(statement->TakeNextParamIndex(), name);
    }
    for (const auto& name : fileNames) {
        statement->BindText(statement->TakeNextParamIndex(), name);
    }
    auto rows = statement->ExecuteQuery();
    if (rows == nullptr) {
        ServerLog::Error("Failed to get result set for query project explorer data.", statement->GetErrorMessage());
        return {};
    }
    std::vector<ProjectExplorerInfo> projects;
    // Reading a column may throw; the exception is logged and becomes an empty result. Callers
    // therefore cannot tell a failed read from a query without matches except through the log.
    try {
        while (rows->Next()) {
            ProjectExplorerInfo project;
            project.id = rows->GetInt64("id");
            project.projectName = rows->GetStringByName("projectName");
            project.fileName = rows->GetStringByName("fileName");
            project.projectType = rows->GetInt64("projectType");
            project.importType = rows->GetStringByName("importType");
            project.fileId = StringUtil::SplitByRegex(rows->GetStringByName("fileId"), ",");
            project.accessTime = rows->GetStringByName("accessTime");
            projects.push_back(std::move(project));
        }
    } catch (const std::exception& e) {
        ServerLog::Error("Failed to read project explorer data. ", e.what());
        return {};
    }
    if (!FinishedCleanly(*rows, "Failed to read project explorer data. ")) {
        return {};
    }
    return projects;
}

std::map<int64_t, ParseFileList> SystemMemoryDatabase::QueryParseFiles(
    const std::vector<int64_t>& projectExplorerIds, const std::vector<std::string>& parseFilePaths)
{
    const auto lock = LockPath();
    std::map<int64_t, ParseFileList> grouped;
    // An empty id list means no entries here, whereas in the delete methods it means no
    // restriction. Returning early keeps the two meanings apart and avoids running SQL.
    if (projectExplorerIds.empty()) {
        return grouped;
    }
    std::vector<std::string> paths;
    // Empty paths are dropped before the text is built, so that placeholders and bound values both
    // follow the filtered list. With {"", "/a"} one path is matched; with {""} the path condition
    // disappears and all files of the entries are returned.
    std::copy_if(parseFilePaths.begin(), parseFilePaths.end(), std::back_inserter(paths),
                 [](const std::string& path) { return !path.empty(); });
    std::string sql = "SELECT * FROM " + parseFileInfoTable + " WHERE projectExplorerId IN (" +
                      JoinIds(projectExplorerIds) + ")";
    if (!paths.empty()) {
        sql += " AND parseFilePath IN (" + StringUtil::MakePlaceholders(paths.size()) + ")";
    }
    // The unique key's order, so sibling nodes of a tree come out the same on every run.
    sql += " ORDER BY projectExplorerId, parseFilePath, subId, type;";
    auto statement = CreatePreparedStatement(sql);
    if (statement == nullptr) {
        ServerLog::Error("Failed to create prepared stmt for query parse file info.");
        return grouped;
    }
    for (const auto& path : paths) {
        statement->BindText(statement->TakeNextParamIndex(), path);
    }
    auto rows = statement->ExecuteQuery();
    if (rows == nullptr) {
        ServerLog::Error("Failed to get result set for query parse file info.", statement->GetErrorMessage());
        return grouped;
    }
    try {
        while (rows->Next()) {
            auto file = std::make_shared<ParseFileInfo>();
            file->id = UnsignedOrZero(rows->GetInt64("id"));
            file->projectExplorerId = UnsignedOrZero(rows->GetInt64("projectExplorerId"));
            file->parseFilePath = rows->GetStringByName("parseFilePath");
            file->fileId = rows->GetStringByName("fileId");
            file->subId = rows->GetStringByName("subId");
            file->type = rows->GetInt64("type");
            file->clusterPath = rows->GetStringByName("clusterPath");
            file->host = rows->GetStringByName("host");
            file->rankId = rows->GetStringByName("rankId");
            file->deviceId = rows->GetStringByName("deviceId");
            file->projectType = rows->GetInt64("projectType");
            // The map key is read before push_back takes over the pointer, as std::move is only a
            // cast. Rows arrive sorted, so appending keeps each group in query order, and an entry
            // without matching files gets no key in the map.
            grouped[file->projectExplorerId].push_back(std::move(file));
        }
    } catch (const std::exception& e) {
        ServerLog::Error("Failed to read parse file info. ", e.what());
        return {};
    }
    if (!FinishedCleanly(*rows, "Failed to read parse file info. ")) {
        return {};
    }
    return grouped;
}

}  // namespace Vorn::Module::Global
