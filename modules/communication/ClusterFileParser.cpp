#include "modules/communication/ClusterFileParser.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <system_error>
#include <utility>

#include "common/ParseStatusManager.h"
#include "common/SourceStamps.h"
#include "common/StringUtil.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "framework/FileUtil.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/communication/CommunicationGroupParser.h"
#include "modules/communication/CommunicationInfoSaxHandler.h"
#include "modules/communication/CommunicationMatrixSaxHandler.h"
#include "modules/communication/DbClusterDataBase.h"
#include "modules/communication/TextClusterDatabase.h"
#include "modules/import/trace/MetadataCache.h"
#include "platform/Paths.h"

namespace Vorn::Module::Timeline {

using Vorn::Server::ServerLog;

namespace {

constexpr const char* TMP_MATRIX = "tmp_matrix.json";
constexpr const char* TMP_STEP = "tmp_step.csv";
constexpr const char* TMP_GROUP = "tmp_group.json";

void SetClusterState(const std::string& fileId, int32_t state)
{
    ParseStatusManager::Instance().UpdateClusterStatus(fileId, state);
}

bool RemoveFile(const std::string& file)
{
    std::error_code error;
    return std::filesystem::remove(file, error) && !error;
}

int64_t NanosecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

bool InAnalysisOutputFolder(const std::string& file)
{
    return FileUtil::GetFileName(FileUtil::GetParentPath(file)) == ClusterFileParser::CLUSTER_OUTPUT_FOLDER;
}

size_t Depth(const std::string& file)
{
    return static_cast<size_t>(std::count_if(file.begin(), file.end(), ::Vorn::Platform::IsPathSeparator));
}

}  // namespace

std::vector<std::string> ClusterFileParser::OrderMatches(std::vector<std::string> files)
{
    // Copies in an analysis output folder first, the shallowest of them first; the rest keep the
    // search's (path) order.
    const auto rank = [](const std::string& file) {
        return InAnalysisOutputFolder(file) ? std::make_pair(0, Depth(file)) : std::make_pair(1, size_t{0});
    };
    std::stable_sort(files.begin(), files.end(),
                     [&rank](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
    return files;
}

std::vector<std::string> ClusterFileParser::OrderAndLogMatches(std::vector<std::string> files,
                                                               const std::string& pattern)
{
    files = OrderMatches(std::move(files));
    if (files.size() > 1) {
        const std::vector<std::string> others(files.begin() + 1, files.end());
        ServerLog::Warn("Several files match ", pattern, ", reading ", files.front(), ", not ",
                        StringUtil::Join(others, ", "));
    }
    return files;
}

std::string ClusterFileParser::DescribeInputs() const
{
    static const char* const PATTERNS[] = {GROUP_FILE, MATRIX_FILE, STEP_FILE, COMMUNICATION_FILE};
    // One walk of the folder for the four names: a reused database is told apart quickly.
    std::string any;
    for (const char* pattern : PATTERNS) {
        any += any.empty() ? "(?:" : "|";
        any += pattern;
    }
    const std::vector<std::string> found =
        FileUtil::FindFilesByRegex(path, std::regex(any + ")", std::regex::ECMAScript));
    std::string text;
    for (const char* pattern : PATTERNS) {
        const std::regex name(pattern, std::regex::ECMAScript);
        std::vector<std::string> files;
        std::copy_if(found.begin(), found.end(), std::back_inserter(files), [&name](const std::string& file) {
            return std::regex_match(FileUtil::GetFileName(file), name);
        });
        files = OrderMatches(std::move(files));
        text += pattern;
        text += '=';
        if (!files.empty()) {
            text += SourceStamp(files.front());
        }
        text += '\n';
    }
    return text;
}

ClusterFileParser::ClusterFileParser(std::string path, std::shared_ptr<VirtualClusterDatabase> database,
                                     std::string fileId)
    : path(std::move(path)), fileId(std::move(fileId)), database(std::move(database))
{
}

// ---- Detection and the analysis script ----

bool ClusterFileParser::CheckCluster(const std::string& path)
{
    if (path.find(CLUSTER_OUTPUT_FOLDER) != std::string::npos) {
        ServerLog::Info("this folder is cluster_analysis_output, Check Cluster is true");
        return true;
    }
    std::vector<std::string> folders;
    std::vector<std::string> files;
    if (!FileUtil::ListFiles(path, folders, files, false)) {
        ServerLog::Info("FindFolders is empty, Check Cluster is false");
        return false;
    }
    for (const std::string& folder : folders) {
        if (folder == CLUSTER_OUTPUT_FOLDER) {
            return true;
        }
    }
    return false;
}

bool ClusterFileParser::IsAcceptedFolder(const std::string& folder)
{
    // The script gets the folder as one argument of its argument vector, never through a
    // shell, so quotes, ';', '$' and the like are a user's folder name like any other.
    return !folder.empty() && !FileUtil::CheckPathInvalidChar(folder);
}

bool ClusterFileParser::ExecuteClusterAnalysis(const std::string& folder, const std::string& mode)
{
    ServerLog::Info("Start execute cluster analysis");
    if (!IsAcceptedFolder(folder)) {
        ServerLog::Warn("validate string select path failed! select path", folder);
        return false;
    }
    const std::string logPath = FileUtil::JoinPath(folder, SCRIPT_LOG_NAME);
    {
        std::ofstream log(logPath, std::ios::out | std::ios::trunc);
        if (!log.is_open()) {
            ServerLog::Error("Failed to create cluster analysis log file, path:", logPath);
            return false;
        }
    }
    std::vector<std::string> arguments = {"-d", folder};
    if (!mode.empty()) {
        arguments.emplace_back("-m");
        arguments.push_back(mode);
    }
    ServerLog::Info("Start execute command, selected path:", folder, " ,mode: ", mode);
    if (PythonUtil::ExecuteScript(SCRIPT_NAME, arguments, logPath) != 0) {
        ServerLog::Warn("Execute cluster analysis failed, skip parse cluster file, selected path:", folder, " ,mode: ",
                        mode);
        return false;
    }
    ServerLog::Info("Execute cluster analysis succeeded, selected path: ", folder, ",mode: ", mode);
    return true;
}

bool ClusterFileParser::ExecuteOperatorMfuAnalysis(const std::string& folder)
{
    ServerLog::Info("Start execute operator mfu analysis");
    if (!IsAcceptedFolder(folder)) {
        ServerLog::Warn("Validate string select path failed! selected path: ", folder);
        return false;
    }
    const std::string logPath = FileUtil::JoinPath(folder, SCRIPT_LOG_NAME);
    ServerLog::Info("Start execute command, selected path: ", folder);
    if (PythonUtil::ExecuteScript(SCRIPT_NAME, {"-m", MODE_OPERATOR_MFU, "-d", folder}, logPath) != 0) {
        ServerLog::Warn("Execute operator mfu analysis failed, selected path: ", folder);
        return false;
    }
    ServerLog::Info("Execute operator mfu analysis succeeded, selected path: ", folder);
    return true;
}

bool ClusterFileParser::SaveTempCopies(const std::vector<std::string>& matrixFiles,
                                       const std::vector<std::string>& groupFiles,
                                       const std::vector<std::string>& stepFiles) const
{
    if (matrixFiles.empty() || groupFiles.empty() || stepFiles.empty()) {
        return false;
    }
    return FileUtil::CopyFileToDir(matrixFiles.front(), FileUtil::JoinPath(path, TMP_MATRIX)) &&
           FileUtil::CopyFileToDir(stepFiles.front(), FileUtil::JoinPath(path, TMP_STEP)) &&
           FileUtil::CopyFileToDir(groupFiles.front(), FileUtil::JoinPath(path, TMP_GROUP));
}

bool ClusterFileParser::RestoreTempCopies(const std::vector<std::string>& matrixFiles,
                                          const std::vector<std::string>& groupFiles,
                                          const std::vector<std::string>& stepFiles) const
{
    if (matrixFiles.empty() || groupFiles.empty() || stepFiles.empty()) {
        return false;
    }
    const auto restore = [this](const char* copy, const std::string& original) {
        const std::string temporary = FileUtil::JoinPath(path, copy);
        return FileUtil::CopyFileToDir(temporary, original) && RemoveFile(temporary);
    };
    return restore(TMP_MATRIX, matrixFiles.front()) && restore(TMP_STEP, stepFiles.front()) &&
           restore(TMP_GROUP, groupFiles.front());
}

// ---- Text road ----

std::shared_ptr<TextClusterDatabase> ClusterFileParser::TextDatabase() const
{
    return std::dynamic_pointer_cast<TextClusterDatabase>(database);
}

std::vector<std::string> ClusterFileParser::FindFiles(const std::string& pattern) const
{
    return FindFilesIn(path, pattern);
}

std::vector<std::string> ClusterFileParser::FindFilesIn(const std::string& folder, const std::string& pattern)
{
    return OrderAndLogMatches(FileUtil::FindFilesByRegex(folder, std::regex(pattern, std::regex::ECMAScript)),
                              pattern);
}

bool ClusterFileParser::CheckWrites(const char* where) const
{
    const std::shared_ptr<TextClusterDatabase> text = TextDatabase();
    if (!text || !text->HasWriteFailure()) {
        return true;
    }
    text->ClearWriteFailure();
    ServerLog::Error("Failed to write cluster data into cluster database. path:", where);
    return false;
}

bool ClusterFileParser::InitClusterDatabase()
{
    SetClusterState(fileId, ParseState::QUEUED);
    if (!PrepareTextClusterDatabase()) {
        SetClusterState(fileId, ParseState::COMPLETED);
        ServerLog::Error("Init cluster database occur an err");
        return false;
    }
    if (rebuildNeeded) {
        SetClusterState(fileId, ParseState::RUNNING);
        if (ParseClusterDataFiles()) {
            return true;
        }
        SetClusterState(fileId, ParseState::COMPLETED);
        return false;
    }
    const bool result = SkipParse();
    SetClusterState(fileId, ParseState::COMPLETED);
    return result;
}

bool ClusterFileParser::PrepareTextClusterDatabase()
{
    dbPath = FileUtil::JoinPath(path, CLUSTER_DB_NAME);
    auto& manager = DataBaseManager::Instance();
    manager.CreateClusterConnectionPool(path, dbPath, DataType::TEXT);
    database = GetClusterDatabase(path);
    const std::shared_ptr<TextClusterDatabase> text = TextDatabase();
    if (!text) {
        ServerLog::Error("Can't get text cluster database.");
        return false;
    }
    // A file that fails the checks of a database file is never reused.
    const bool safe = FileUtil::CheckPathSecurity(dbPath, FileUtil::MODE_DATABASE).passed;
    bool reused = false;
    if (!text->PrepareForImport(reused, !safe, DescribeInputs())) {
        ServerLog::Error("Failed to init databaseWrite. path:", path);
        return false;
    }
    rebuildNeeded = !reused;
    return true;
}

bool ClusterFileParser::SkipParse() const
{
    if (!TextDatabase()) {
        ServerLog::Error("Fail to skip cluster parse, can't get cluster database when parse cluster files.");
        return false;
    }
    ServerLog::Info("cluster db file is already exist, skip parse ");
    UpdateGlobalTimeRange(database);
    return true;
}

bool ClusterFileParser::ParseClusterDataFiles() const
{
    const std::shared_ptr<TextClusterDatabase> text = TextDatabase();
    if (!text) {
        ServerLog::Error("Fail to init base info and matrixData, can't get cluster database when parse cluster files.");
        return false;
    }
    if (FindFiles(MATRIX_FILE).empty() && FindFiles(COMMUNICATION_FILE).empty() &&
        !ExecuteClusterAnalysis(path, MODE_MATRIX)) {
        return false;
    }
    std::vector<CommunicationGroupInfo> groups;
    if (!ReadCommunicationGroups(groups) || !text->InsertGroups(groups)) {
        ServerLog::Warn("Fail to parse communication group file.");
    }
    if (const std::vector<std::string> matrixFiles = FindFiles(MATRIX_FILE); !matrixFiles.empty()) {
        ParseCommunicationMatrix(matrixFiles);
    }
    text->FlushPendingRows();
    if (const std::vector<std::string> stepFiles = FindFiles(STEP_FILE); !stepFiles.empty()) {
        ParseStepStatistics(stepFiles);
        SaveClusterBaseInfo(path);
    }
    if (!CheckWrites(path.c_str())) {
        return false;
    }
    if (!text->CreateMatrixIndex()) {
        ServerLog::Error("Failed to create index on cluster database. path:", path);
        return false;
    }
    return true;
}

bool ClusterFileParser::ReadCommunicationGroups(std::vector<CommunicationGroupInfo>& groups) const
{
    const std::vector<std::string> files = FindFiles(GROUP_FILE);
    if (files.empty()) {
        ServerLog::Error("Failed to get communicationGroup files");
        return false;
    }
    groups = CommunicationGroupParser::ParseGroupFile(files.front());
    return !groups.empty();
}

void ClusterFileParser::ParseCommunication(const std::vector<std::string>& files) const
{
    if (files.empty()) {
        ServerLog::Error("Communication file list is empty.");
        return;
    }
    ServerLog::Info("ParseCommunication: ", files.front());
    SaxParseJsonFile(files.front(), COMMUNICATION_KIND);
}

void ClusterFileParser::ParseCommunicationMatrix(const std::vector<std::string>& files) const
{
    if (files.empty()) {
        ServerLog::Error("Communication matrix file list is empty.");
        return;
    }
    ServerLog::Info("ParseCommunicationMatrix: ", files.front());
    SaxParseJsonFile(files.front(), MATRIX_KIND);
}

void ClusterFileParser::SaxParseJsonFile(const std::string& file, int32_t kind) const
{
    const auto start = std::chrono::steady_clock::now();
    if (!FileUtil::CheckPathSecurity(file, FileUtil::MODE_READ).passed) {
        return;
    }
    const std::shared_ptr<TextClusterDatabase> text = TextDatabase();
    if (!text) {
        ServerLog::Error("Fail to parse json file, file type:", std::to_string(kind));
        return;
    }
    std::FILE* stream = std::fopen(FileUtil::ConvertToLongPathW(file).c_str(), "rb");
    if (stream == nullptr) {
        return;
    }
    rapidjson::ParseResult result;
    if (kind == COMMUNICATION_KIND) {
        CommunicationInfoSaxHandler handler(text, fileId);
        result = StreamClusterJsonFile<rapidjson::kParseNumbersAsStringsFlag>(stream, handler);
    } else {
        CommunicationMatrixSaxHandler handler(text, fileId);
        result = StreamClusterJsonFile<rapidjson::kParseDefaultFlags>(stream, handler);
    }
    std::fclose(stream);
    if (result.IsError()) {
        ServerLog::Warn("Reading stopped early, file: ", file, ", error code: ", std::to_string(result.Code()),
                        ", offset: ", std::to_string(result.Offset()));
    }
    ServerLog::Info("End sax_parse_json_file data into db, file:", file, "cost time:",
                    std::to_string(NanosecondsSince(start)));
}

void ClusterFileParser::SaveClusterBaseInfo(const std::string& folder) const
{
    ClusterBaseInfoRecord record;
    record.filePath = folder;
    const std::shared_ptr<TextClusterDatabase> text = TextDatabase();
    if (!text) {
        ServerLog::Error("Can't get cluster database when sava cluster base info.");
        return;
    }
    if (const std::optional<Protocol::ParallelStrategyConfig> config =
            MetadataCache::Instance().GetParallelStrategyConfig()) {
        record.config = *config;
        record.level = FullDb::DbClusterDataBase::COLLECTED_LEVEL;
    } else if (!text->QueryParallelIndexes(record.config, record.level)) {
        ServerLog::Error("Failed to get initial parallel config from profiler_metadata.json or step trace.");
    }
    text->InsertBaseInfo(record);
    ServerLog::Info("End save cluster base info data into db, path: ", folder);
}

bool ClusterFileParser::ParseTextClusterFiles() const
{
    if (ParseStatusManager::Instance().IsClusterFinished(fileId)) {
        return true;
    }
    const std::vector<std::string> communicationFiles = FindFiles(COMMUNICATION_FILE);
    const std::vector<std::string> matrixFiles = FindFiles(MATRIX_FILE);
    const std::vector<std::string> groupFiles = FindFiles(GROUP_FILE);
    const std::vector<std::string> stepFiles = FindFiles(STEP_FILE);
    bool result = true;
    if (communicationFiles.empty()) {
        const bool saved = SaveTempCopies(matrixFiles, groupFiles, stepFiles);
        if (!saved) {
            ServerLog::Warn("Copy matrix and other files failed.");
        }
        result = ExecuteClusterAnalysis(path, MODE_TIME);
        // The outputs read in step 1 come back whether the run succeeded or not.
        if (saved && !RestoreTempCopies(matrixFiles, groupFiles, stepFiles)) {
            ServerLog::Warn("Copy and clear matrix temp file failed.");
        }
    }
    if (result) {
        result = ParseCommunicationAndFinish(path, COMMUNICATION_FILE);
    }
    SetClusterState(fileId, ParseState::COMPLETED);
    return result;
}

bool ClusterFileParser::ParseCommunicationAndFinish(const std::string& folder, const std::string& pattern) const
{
    const std::shared_ptr<TextClusterDatabase> text = TextDatabase();
    if (!text) {
        ServerLog::Error("Failed to connect to cluster database.", folder);
        return false;
    }
    const std::vector<std::string> files = FindFilesIn(folder, pattern);
    if (!files.empty()) {
        ParseCommunication(files);
    }
    text->FlushPendingRows();
    if (!text->CreateTimeIndexes()) {
        ServerLog::Error("Failed to CreateTimeIndex on cluster database. path:", folder);
        return false;
    }
    if (!CheckWrites(folder.c_str())) {
        return false;
    }
    if (ParseStatusManager::Instance().IsClusterFinished(fileId)) {
        ServerLog::Warn("Parser Cluster Status Is Terminal");
        return false;
    }
    // What the rows were read from: a later import rebuilds when any of it changed.
    if (!text->UpsertBaseInfo({{TextClusterDatabase::INPUT_FILES_KEY, DescribeInputs()}})) {
        ServerLog::Error("Failed to record the analysis outputs of cluster database. path:", folder);
        return false;
    }
    text->UpdateParseStatus(VirtualClusterDatabase::PARSE_STATUS_FINISH);
    UpdateGlobalTimeRange(database);
    return true;
}

void ClusterFileParser::UpdateGlobalTimeRange(const std::shared_ptr<VirtualClusterDatabase>& database)
{
    if (!database) {
        return;
    }
    uint64_t minTime = std::numeric_limits<uint64_t>::max();
    uint64_t maxTime = 0;
    database->QueryTimeRange(minTime, maxTime);
    if (minTime != std::numeric_limits<uint64_t>::max() && maxTime != 0) {
        TraceTimeManager::Instance().UpdateMinMax(minTime, maxTime);
    }
}

// ---- Profiler-database road ----

bool ClusterFileParser::ParseClusterFiles()
{
    SetClusterState(fileId, ParseState::QUEUED);
    const auto fail = [this] {
        SetClusterState(fileId, ParseState::COMPLETED);
        return false;
    };
    std::string folder = path;
    if (!FileUtil::IsDirectory(path)) {
        const size_t separator = ::Vorn::Platform::FindLastSeparator(path);
        folder = separator == std::string::npos ? std::string() : path.substr(0, separator);
    }
    const auto findAnalysisDatabases = [&folder] {
        return OrderAndLogMatches(FileUtil::FindFilesByNamePattern(folder, ANALYSIS_DB_PATTERN), ANALYSIS_DB_PATTERN);
    };
    std::vector<std::string> files = findAnalysisDatabases();
    if (files.empty() && (!ExecuteClusterAnalysis(folder, MODE_ALL) || (files = findAnalysisDatabases()).empty())) {
        return fail();
    }
    ServerLog::Info("Cluster Db Path: ", files.front());
    dbPath = files.front();
    auto& manager = DataBaseManager::Instance();
    manager.CreateClusterConnectionPool(path, dbPath, DataType::DB);
    database = GetClusterDatabase(path);
    const auto analysis = std::dynamic_pointer_cast<FullDb::DbClusterDataBase>(database);
    if (!analysis) {
        ServerLog::Error("Failed to get db cluster connection.");
        return fail();
    }
    if (!analysis->CheckTableExist(FullDb::DbClusterDataBase::STEP_TRACE_TABLE) &&
        !ExecuteClusterAnalysis(folder, MODE_ALL)) {
        return fail();
    }
    if (!analysis->CheckTableExist("OperatorMFU") && !ExecuteOperatorMfuAnalysis(folder)) {
        ServerLog::Warn("Failed to execute operator mfu analysis.");
    }
    if (!analysis->NeedsBaseInfoRebuild()) {
        SetClusterState(fileId, ParseState::COMPLETED);
        UpdateGlobalTimeRange(database);
        return true;
    }
    ClusterBaseInfoRecord record;
    std::string distributedArgs;
    analysis->CheckClusterBaseInfoTable();
    if (analysis->HasClusterBaseInfoTable()) {
        analysis->ReadDistributedArgs(record.config, record.level, &distributedArgs);
    } else {
        analysis->QueryParallelIndexes(record.config, record.level);
    }
    if (!analysis->RebuildBaseInfo(record, distributedArgs)) {
        return fail();
    }
    ServerLog::Info("ParseClusterFiles is success");
    SetClusterState(fileId, ParseState::COMPLETED);
    UpdateGlobalTimeRange(database);
    return true;
}

}  // namespace Vorn::Module::Timeline
