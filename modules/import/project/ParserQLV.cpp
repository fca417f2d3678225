#include "modules/import/project/ParserQLV.h"

#include <set>

#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "database/Database.h"
#include "framework/BaseModule.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "framework/ThreadPool.h"
#include "framework/TraceIdManager.h"
#include "modules/import/ProjectParserJson.h"
#include "modules/import/project/ImportGeneration.h"
#include "modules/import/project/ProjectFileHelpers.h"
#include "modules/import/trace/SharedTraceParsers.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "platform/Paths.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

namespace {


[[maybe_unused]] const bool MAKER_REGISTERED = ParseFileInfoMakerRegistry::Instance().Register(
    PROJECT_TYPE_QLV, &ParserQLV::BuildServitizationParseFileInfos);

std::string AbsolutePath(const std::string& path)
{
    const auto full = Vorn::Platform::FullPath(path);
    return full.empty() ? path : full.string();
}

Timeline::TraceFileParser& SharedTraceFileParser()
{
    return Timeline::GetTraceFileParser(Timeline::ParseTaskPool::Instance());
}

}  // namespace

bool ParserQLV::IsServitizationProject(const std::string& path)
{
    return !path.empty() && openApi && !openApi->FindDatabases(path).empty();
}

std::vector<std::string> ParserQLV::GetParseFiles(const std::string& path, std::string& /*error*/)
{
    if (!FileUtil::IsDirectory(path) || !openApi) {
        return {path};
    }
    std::set<std::string> folders;
    for (const auto& [id, dbPath] : openApi->FindDatabases(path)) {
        folders.insert(FileUtil::GetParentPath(dbPath));
    }
    if (folders.empty()) {
        return {path};
    }
    return {folders.begin(), folders.end()};
}

void ParserQLV::BuildServitizationParseFileInfos(Global::ProjectExplorerInfo& project,
                                                 const std::vector<std::string>& parsePaths)
{
    MakeParseFileInfo(project, parsePaths);
    for (const auto& path : parsePaths) {
        if (!AttachToProjectRoot(project, NewFileRecord(path, PROJECT_CODE))) {
            return;
        }
    }
}

bool ParserQLV::RegisterServiceDatabase(Global::ParseFileInfo& record, const std::string& id,
                                        const std::string& dbPath, std::string& reason)
{
    // Before anything of ours opens the file: a file replaced since gets no old connection beside it.
    openApi->ReleaseIfReplaced(dbPath);
    if (!StampUserDatabase(dbPath, &reason)) {
        return false;
    }
    record.rankId = id;
    record.fileId = dbPath;
    Timeline::TrackInfoManager::Instance().AddRankInfo(dbPath, Timeline::RankInfo{"", "", id, "", id});
    auto& manager = Timeline::DataBaseManager::Instance();
    // A pool of the same database left by an earlier import of it serves as well.
    if (!manager.CreateTraceConnectionPool(id, dbPath) && !manager.HasTracePool(dbPath)) {
        Server::ServerLog::Error("Failed to create connection pool. fileId:", id, ", filePath:", dbPath,
                                 ", parseFilePath:", record.parseFilePath);
        reason = "no connection pool could be made for it";
        return false;
    }
    if (!Timeline::GetTraceDatabase(FileId(id))) {
        Server::ServerLog::Error("Failed to get the trace database of a service database. fileId:", id);
        reason = "it does not open as a trace database";
        return false;
    }
    return true;
}

ParserQLV::ServiceMap ParserQLV::PrepareServiceDatabases(std::vector<Global::ProjectExplorerInfo>& projects,
                                                         std::vector<ServiceFailure>& failures)
{
    ServiceMap databases;
    if (!openApi) {
        return databases;
    }
    for (auto& project : projects) {
        for (const auto& record : project.dataFiles) {
            const auto found = openApi->FindDatabases(record->parseFilePath);
            if (found.empty()) {
                Server::ServerLog::Warn("No service database found. parseFilePath:", record->parseFilePath);
                continue;
            }
            const auto& [id, dbPath] = found.front();
            if (std::string reason; RegisterServiceDatabase(*record, id, dbPath, reason)) {
                databases[id] = dbPath;
            } else {
                failures.push_back({id, dbPath, reason});
            }
        }
    }
    return databases;
}

void ParserQLV::Parser(std::vector<Global::ProjectExplorerInfo>& projects, Protocol::ImportActionRequest& request,
                       Protocol::ImportActionResponse& response)
{
    if (!request.params.path.empty()) {
        Timeline::DataBaseManager::Instance().SetDataType(Timeline::DataType::TEXT, request.params.path.front());
    }
    ModuleRequestHandler::SetBaseResponse(request, response);
    if (!projects.empty()) {
        response.children.insert(response.children.end(), projects.front().children.begin(),
                                 projects.front().children.end());
    }
    response.command = CMD_IMPORT_ACTION;
    response.moduleName = MODULE_TIMELINE;
    std::vector<ServiceFailure> failures;
    const ServiceMap databases = PrepareServiceDatabases(projects, failures);
    for (const auto& [id, dbPath] : databases) {
        if (!dbPath.empty()) {
            AddImportResult(response, id, dbPath, AbsolutePath(dbPath), {FileUtil::GetParentPath(dbPath)},
                            PROJECT_CODE);
        }
    }
    SetParseCallbacks();
    const bool pending = databases.size() > MAX_DIRECT_DATABASES;
    response.isPending = response.isPending || pending;
    if (pending) {
        // Stored before the reply goes out: the front end may ask for a card as soon as it has it.
        for (const auto& [id, dbPath] : databases) {
            ParseStatusManager::Instance().SetParseCard(id, ParseCardInfo{static_cast<int32_t>(PROJECT_CODE), {dbPath}});
        }
    }
    response.isQLV = true;
    ModuleRequestHandler::SetResponseResult(response, true, "", 9999);
    const uint64_t generation = ParseStatusManager::Instance().GetImportGeneration();
    ThreadPool::Instance()->AddTask(
        [databases, generation, failures] { ParseServiceDatabases(databases, generation, failures); },
        TraceIdManager::GetTraceId());
}

void ParserQLV::SetParseCallbacks()
{
    ProjectParserJson::AttachParserCallbacks(SharedTraceFileParser());
}

void ParserQLV::ParseServiceDatabases(const ServiceMap& databases, uint64_t generation,
                                      const std::vector<ServiceFailure>& failures)
{
    const auto isCurrent = [generation] {
        if (ParseStatusManager::Instance().GetImportGeneration() == generation) {
            return true;
        }
        Server::ServerLog::Info("A newer import began; the service databases are not parsed.");
        return false;
    };
    ParseStatusManager::Instance().WaitImportResponded();
    if (!isCurrent()) {
        return;
    }
    for (const auto& failure : failures) {
        QLV::ServitizationOpenApi::SendStatisticCompletedEvent(
            failure.dbPath, failure.id, false, QLV::ServitizationOpenApi::FailureText(failure.dbPath, failure.reason));
    }
    QLV::ServitizationOpenApi::Create()->ParseDatabasesOf(databases, generation);
    if (!isCurrent()) {
        return;
    }
    // Pending cards were stored with the reply; they parse when the front end asks for them.
    if (databases.size() <= MAX_DIRECT_DATABASES) {
        auto& fileParser = SharedTraceFileParser();
        for (const auto& [id, dbPath] : databases) {
            fileParser.Parse({dbPath}, id, dbPath, dbPath);
        }
    }
    QueueAllParseSuccessEventOf(generation);
}

}  // namespace Vorn::Module
