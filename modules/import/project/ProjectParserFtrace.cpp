// The import of ftrace databases: each database is stamped as a trace database of this
// build, registered under its own path and answered as one card; the parse itself starts
// after the reply, or is left pending beyond 16 databases.

#include "modules/import/project/ProjectParserFtrace.h"

#include <regex>
#include <utility>

#include "common/ImportResponseGate.h"
#include "common/ParseStatusManager.h"
#include "common/RankIds.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "framework/BaseModule.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "framework/ThreadPool.h"
#include "framework/TraceIdManager.h"
#include "modules/global/BaselineContext.h"
#include "modules/import/ProjectParserJson.h"
#include "modules/import/fulldb/ImportedFiles.h"
#include "modules/import/project/ImportGeneration.h"
#include "modules/import/project/ProjectFileHelpers.h"
#include "modules/import/trace/SharedTraceParsers.h"
#include "modules/timeline/engine/TimeRangeRebuild.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module {

namespace {

constexpr int64_t FTRACE_CODE = ProjectCode::FTRACE;

[[maybe_unused]] const bool REGISTERED = ParseFileInfoMakerRegistry::Instance().Register(
    PROJECT_TYPE_FTRACE, &ProjectParserFtrace::BuildFtraceParseFileInfos);

Timeline::TraceFileParser& SharedTraceFileParser()
{
    return Timeline::GetTraceFileParser(Timeline::ParseTaskPool::Instance());
}

// Rank id, second id and file id of a database's parse are all its path.
void StartRankParse(const std::string& path)
{
    SharedTraceFileParser().Parse({path}, path, path, path);
}

// The rank record of a database: its path as rank id and as rank name.
void RegisterRankRecord(const std::string& path)
{
    Timeline::TrackInfoManager::Instance().AddRankInfo(path, Timeline::RankInfo{"", "", path, "", path});
}

// A database imported before and written anew since (the trace recorded again, or a copy of
// another database, which carries the version stamp of its own import) is read as a new file:
// the earlier file's connections, caches and rank parse go first, and the time range it
// registered with them. One still as its import left it keeps its pool and what was built
// from it.
void ForgetReplacedDatabase(const std::string& path)
{
    auto& manager = Timeline::DataBaseManager::Instance();
    if (!manager.HasTracePool(path) || FullDb::ImportedFiles::Instance().IsTheImportedFile(path)) {
        return;
    }
    Server::ServerLog::Info("The ftrace database was written anew on disk; it is read as a new file: ", path);
    SharedTraceFileParser().TakeOverRank(path, path, true);
    manager.ReleaseReplacedTraceFile(path);
    Timeline::ForgetTimesOf({path});
}

}  // namespace

int64_t ProjectParserFtrace::GetProjectType(const std::string& /*path*/)
{
    return FTRACE_CODE;
}

namespace {

const std::regex& FtraceDbPattern()
{
    static const std::regex pattern(ProjectParserFtrace::FTRACE_DB_PATTERN, std::regex::ECMAScript);
    return pattern;
}

}  // namespace

bool ProjectParserFtrace::IsFtraceDbFileName(const std::string& name)
{
    return std::regex_match(name, FtraceDbPattern());
}

std::vector<std::string> ProjectParserFtrace::GetParseFiles(const std::string& path, std::string& error)
{
    if (!FileUtil::IsDirectory(path)) {
        return {path};
    }
    auto found = FileUtil::FindFilesByRegex(path, FtraceDbPattern());
    if (!found.empty()) {
        return found;
    }
    error = NO_FTRACE_DB_TEXT;
    Server::ServerLog::Info(NO_FTRACE_DB_TEXT);
    return {path};
}

void ProjectParserFtrace::BuildFtraceParseFileInfos(Global::ProjectExplorerInfo& project,
                                                    const std::vector<std::string>& files)
{
    MakeParseFileInfo(project, files);
    for (const auto& file : files) {
        AttachToProjectRoot(project, NewFileRecord(file, FTRACE_CODE));
    }
}

void ProjectParserFtrace::SetParseCallbacks()
{
    ProjectParserJson::AttachParserCallbacks(SharedTraceFileParser());
}

bool ProjectParserFtrace::RegisterDatabase(const std::string& path)
{
    auto& manager = Timeline::DataBaseManager::Instance();
    RegisterRankRecord(path);
    // Imported before in this view and unchanged since: its pool is the one to read.
    if (manager.HasTracePool(path)) {
        RankResolver::Instance().RegisterFileIdAlias(FileId(path), DbPath(path));
    } else if (!manager.CreateTraceConnectionPool(path, path)) {
        Server::ServerLog::Error("Failed to create connection pool for ftrace db. file:", path);
        return false;
    }
    if (!Timeline::GetTraceDatabase(FileId(path))) {
        Server::ServerLog::Error("Failed to get trace database for ftrace db. rankId:", path);
        return false;
    }
    return true;
}

void ProjectParserFtrace::Parser(std::vector<Global::ProjectExplorerInfo>& projects,
                                 Protocol::ImportActionRequest& request, Protocol::ImportActionResponse& response)
{
    auto& manager = Timeline::DataBaseManager::Instance();
    if (!request.params.path.empty() && !request.params.path.front().empty()) {
        manager.SetDataType(Timeline::DataType::TEXT, request.params.path.front());
    }
    ModuleRequestHandler::SetBaseResponse(request, response);
    if (!projects.empty()) {
        MergeProjectTree(response.children, projects.front().children);
    }
    response.command = "import/action";
    response.moduleName = "timeline";
    RankMap ranks;
    for (const auto& project : projects) {
        for (const auto& record : project.dataFiles) {
            const std::string& path = record->parseFilePath;
            if (!IsFtraceDbFileName(FileUtil::GetFileName(path))) {
                continue;
            }
            // Before the stamp: a file written anew must not meet the earlier file's log.
            ForgetReplacedDatabase(path);
            // From the stamp on, the import's own writes change the file until its parse ends.
            FullDb::ImportedFiles::Instance().BeginImport(path);
            // An unstamped database would lose its tables when its trace connection opens.
            if (!StampUserDatabase(path)) {
                continue;
            }
            record->rankId = path;
            record->fileId = path;
            if (!RegisterDatabase(path)) {
                continue;
            }
            ranks.emplace(path, path);
            AddImportResult(response, path, path, path, {path}, FTRACE_CODE);
        }
    }
    SetParseCallbacks();
    response.isPending = ranks.size() > MAX_DIRECT_RANKS;
    if (response.isPending) {
        // Stored before the reply goes out: the front end may ask for a card as soon as it has it.
        for (const auto& [rankId, path] : ranks) {
            ParseStatusManager::Instance().SetParseCard(rankId, ParseCardInfo{static_cast<int32_t>(FTRACE_CODE), {path}});
        }
    }
    ModuleRequestHandler::SetResponseResult(response, true, "", 9999);
    const uint64_t generation = ParseStatusManager::Instance().GetImportGeneration();
    ThreadPool::Instance()->AddTask(
        [generation, ranks = std::move(ranks)] {
            // A task of an import that a newer one replaced must not hold up its reset.
            if (WaitImportRespondedOf(generation)) {
                ParseTask(ranks);
            }
        },
        TraceIdManager::GetTraceId());
}

void ProjectParserFtrace::ParseTask(const RankMap& ranks)
{
    // Pending cards were stored with the reply; they parse when the front end asks for them.
    if (ranks.size() <= MAX_DIRECT_RANKS) {
        for (const auto& [rankId, path] : ranks) {
            StartRankParse(path);
        }
    }
    QueueAllParseSuccessEvent();
}

void ProjectParserFtrace::ParseBaseline(const Global::ProjectExplorerInfo& /*project*/, Global::BaselineInfo& baseline)
{
    std::string error;
    const auto files = GetParseFiles(baseline.filePath, error);
    std::string path;
    for (const auto& file : files) {
        if (IsFtraceDbFileName(FileUtil::GetFileName(file))) {
            path = file;
            break;
        }
    }
    auto& context = Global::BaselineContext::Instance();
    if (path.empty()) {
        baseline.errorMessage = error.empty() ? NO_FTRACE_DB_TEXT : error;
        context.SetBaseline(baseline);
        return;
    }
    baseline.rankId = path;
    baseline.cardName = BaselineFileId(RankId(path)).Text();
    baseline.dbPath = path;
    baseline.isFtrace = true;
    context.SetBaseline(baseline);
    auto& manager = Timeline::DataBaseManager::Instance();
    manager.SetDataType(Timeline::DataType::TEXT, path);
    RegisterRankRecord(path);
    // As for an import: a never-imported database would otherwise be emptied.
    if (!StampUserDatabase(path)) {
        return;
    }
    if (!manager.CreateTraceConnectionPool(path, path)) {
        Server::ServerLog::Error("Failed to create baseline ftrace connection pool. file:", path);
        return;
    }
    SetParseCallbacks();
    StartRankParse(path);
    QueueAllParseSuccessEvent();
}

}  // namespace Vorn::Module
