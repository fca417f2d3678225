// The import of an operator-profiling binary file: the project's records, the header check,
// and the hand-over of the file to the source-file parser, whose findings fill the reply.
// The file can also be set as the comparison baseline.

#include <map>

#include "common/RankIds.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "framework/BaseModule.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/global/BaselineContext.h"
#include "modules/global/ProjectExplorerManager.h"
#include "modules/import/ProjectParserJson.h"
#include "modules/import/project/ModuleProjectParsers.h"
#include "modules/source/SourceFileParser.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "platform/Paths.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

namespace {

constexpr int64_t BIN_RECORD_TYPE = 4;
const char* const SELF_BASELINE = "Can't set oneself as baseline.";

// Runs during static initialization, so the record maker is known to the registry without a call
// from elsewhere.
const bool BIN_RECORDS_REGISTERED =
    ParseFileInfoMakerRegistry::Instance().Register(PROJECT_TYPE_BIN, &ProjectParserBin::BuildBinParseFileInfos);

// The rank key fills the last three texts of the rank info, and the first two stay empty. The
// import and the baseline both register their file through here.
void AddRankRecord(const std::string& fileId, const std::string& rankKey)
{
    Timeline::TrackInfoManager::Instance().AddRankInfo(fileId, {"", "", rankKey, rankKey, rankKey});
}

}  // namespace

// The file is its own parse path. Nothing is checked here; a bad file is found later, by the
// header check in Parser.
std::vector<std::string> ProjectParserBin::GetParseFiles(const std::string& path, std::string& /*error*/)
{
    return {path};
}

std::string ProjectParserBin::GetBinFileId(const std::string& path)
{
    return ProjectParserJson::GetTextFileId(path);
}

// The shared MakeParseFileInfo runs first, and one binary record per path is then added to the
// project.
void ProjectParserBin::BuildBinParseFileInfos(Global::ProjectExplorerInfo& project,
                                              const std::vector<std::string>& paths)
{
    MakeParseFileInfo(project, paths);
    for (const auto& path : paths) {
        AddBinParseFileInfo(project, path);
    }
}

// The full path serves as subId, which tells files of the same name in different folders apart,
// while fileDir holds just the name.
void ProjectParserBin::AddBinParseFileInfo(Global::ProjectExplorerInfo& project, const std::string& path)
{
    auto record = std::make_shared<Global::ParseFileInfo>();
    record->parseFilePath = path;
    record->subId = path;
    record->fileDir = FileUtil::GetFileName(path);
    record->fileId = GetBinFileId(path);
    record->type = BIN_RECORD_TYPE;
    project.AddParseFileInfo(record);
}

// Marks the reply as successful before the file is checked. A file that fails the check is
// therefore reported by a separate event after the reply, which by then already carries the
// project's tree.
void ProjectParserBin::Parser(std::vector<Global::ProjectExplorerInfo>& projects,
                              Protocol::ImportActionRequest& request, Protocol::ImportActionResponse& response)
{
    ModuleRequestHandler::SetBaseResponse(request, response);
    if (projects.empty()) {
        SendParseFailEventAfterResponse("", "", "Project explorer info is not existed.");
        return;
    }
    auto& databases = Timeline::DataBaseManager::Instance();
    if (!request.params.path.empty()) {
        databases.SetDataType(Timeline::DataType::TEXT, request.params.path.front());
    }
    ModuleRequestHandler::SetResponseResult(response, true, "", 9999);
    response.command = CMD_IMPORT_ACTION;
    response.moduleName = MODULE_TIMELINE;
    response.reset = true;
    auto& project = projects.front();
    // Rank ids are file paths here, the same key that ParseSourceBinary uses for its connection
    // pool. This has to come before the reply takes over the children, so that the cards it lists
    // can be matched with that key.
    for (const auto& top : project.children) {
        for (const auto& child : top->children) {
            child->rankId = child->parseFilePath;
            databases.SetDataType(Timeline::DataType::TEXT, child->parseFilePath);
        }
    }
    if (!Global::ProjectExplorerManager::Instance().SaveParseFileInfo(project.projectName, project.dataFiles)) {
        Server::ServerLog::Error("Failed to update project in parsing");
    }
    response.children = project.children;
    const std::string& path = project.fileName;
    std::string error;
    // The length test comes first, so a path that is too long never reaches the header check.
    if (!FileUtil::CheckFilePathLength(path) || !Source::SourceFileParser::Instance().CheckBinFile(path, error)) {
        SendParseFailEventAfterResponse("", "", "Import file is invalid, path: " + path);
        return;
    }
    Server::ServerLog::Info("Import file is binary.Start parse source binary file.");
    Source::SourceFileParser::Instance().SetFilePath(path);
    ParseSourceBinary(response, path);
    TraceTimeManager::Instance().SetFlag(true);
    // Has to follow ParseSourceBinary, which adds the file id to clusterDbPaths.
    SaveProjectFileIds(project.projectName, clusterDbPaths);
}

// Gives one pair of path and file id, or nothing when no id could be made. It also marks the reply
// as not being a cluster.
std::vector<std::pair<std::string, std::string>> ProjectParserBin::GetSimulationFiles(
    const std::string& path, Protocol::ImportActionResponse& response)
{
    response.isCluster = false;
    const std::string fileId = GetBinFileId(path);
    if (fileId.empty()) {
        Server::ServerLog::Error("File id is empty");
        return {};
    }
    return {{path, fileId}};
}

// Prepares the shared parser, starts the parse and copies what the parser knows about the file
// into the reply. A parse that cannot start is reported by an event, and the rest of the reply is
// still filled.
void ProjectParserBin::ParseSourceBinary(Protocol::ImportActionResponse& response, const std::string& path)
{
    Server::ServerLog::Info("Start parser source binary.");
    auto& parser = Source::SourceFileParser::Instance();
    parser.Reset();
    // The callbacks have to be in place before ParseBinFile queues work, or the end and progress
    // of that work could go unreported.
    SetSourceParserCallbacks(parser);
    const auto files = GetSimulationFiles(path, response);
    // Without a pair the rank key stays empty and the path stands in for the file id. With one,
    // the key is the path and `fileText` the id of its database.
    std::string rankKey;
    std::string fileText = path;
    if (files.empty()) {
        Server::ServerLog::Error("Simulation trace files is empty.");
    } else {
        rankKey = files.front().first;
        fileText = files.front().second;
        clusterDbPaths[path].push_back(fileText);
        Timeline::DataBaseManager::Instance().CreateTraceConnectionPool(rankKey, fileText);
    }
    response.isSimulation = true;
    AddRankRecord(fileText, rankKey);
    // A file that cannot be indexed or loaded queues no task, so no task would ever report it.
    if (std::string failure; !parser.ParseBinFile(rankKey, path, fileText, failure)) {
        Server::ServerLog::Error("Failed to parse bin file: ", failure);
        SendParseFailEventAfterResponse(rankKey, fileText, failure);
    }
    // Turns the pairs round so that each file id gives one card. As emplace keeps an existing
    // entry, the first path wins when two share an id.
    std::map<std::string, std::string> firstPathOfFileId;
    for (const auto& [file, fileId] : files) {
        firstPathOfFileId.emplace(fileId, file);
    }
    for (const auto& [fileId, file] : firstPathOfFileId) {
        AddImportResult(response, file, fileId, Vorn::Platform::FullPath(file).string(), {}, PROJECT_CODE);
    }
    ModuleRequestHandler::SetResponseResult(response, true, "", 9999);
    response.isBinary = true;
    // These calls describe the file the parser has just been given, so they have to stay after
    // ParseBinFile.
    response.coreList = parser.GetCores();
    response.sourceList = parser.GetSourceFileNames();
    response.hasCachelineRecords = parser.HasCachelineRecords();
    response.instrVersion = parser.GetInstrVersion();
}

void ProjectParserBin::SetSourceParserCallbacks(Source::SourceFileParser& parser)
{
    parser.SetParseEndCallback(&ProjectParserBase::HandleParseEnd);
    parser.SetProgressCallback(&ProjectParserBase::SendParseProgressEvent);
}

// Loads the project's first data file as the comparison side and hands the result back through
// `baseline`. A project without index entries or data files leaves it unchanged. Unlike
// ParseSourceBinary, this does not reset the shared parser or change its main file path, so the
// imported file stays the current one.
void ProjectParserBin::ParseBaseline(const Global::ProjectExplorerInfo& project, Global::BaselineInfo& baseline)
{
    if (project.subIdIndex.empty() || project.dataFiles.empty()) {
        return;
    }
    const std::string path = project.dataFiles.front()->parseFilePath;
    const std::string fileId = GetBinFileId(path);
    const std::string rankId = BaselineFileId(RankId(path)).Text();
    baseline.rankId = rankId;
    baseline.cardName = BaselineFileId(RankId(rankId)).Text();
    baseline.dbPath = fileId;
    AddRankRecord(fileId, rankId);
    Global::BaselineContext::Instance().SetBaseline(baseline);
    auto& parser = Source::SourceFileParser::Instance();
    // The baseline is the file already loaded: its data is copied instead of parsed a second time,
    // and the message tells the user about the choice.
    if (parser.IsCurrentFile(path)) {
        baseline.errorMessage = SELF_BASELINE;
        parser.CopyCurrentToBaseline();
        return;
    }
    // A failed pool is just logged, and the parse is still tried.
    if (!Timeline::DataBaseManager::Instance().CreateTraceConnectionPool(rankId, fileId)) {
        Server::ServerLog::Warn("Fail to create connection pool, fileId:", fileId, ", path:", rankId, ".");
    }
    std::string error;
    if (!parser.CheckBinFile(path, error)) {
        Server::ServerLog::Error("Failed to parse baseline bin file cause ", error);
        return;
    }
    parser.SetBaselineFilePath(path);
    // The reason goes into the baseline result and not into a failure event as in the import.
    if (std::string failure; !parser.ParseBinFile(rankId, path, fileId, failure)) {
        Server::ServerLog::Error("Failed to parse baseline bin file: ", failure);
        baseline.errorMessage = failure;
    }
}

}  // namespace Vorn::Module
