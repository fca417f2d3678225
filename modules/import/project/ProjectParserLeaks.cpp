// The one-file imports whose data belongs to the leaks and Triton modules: a memory-leak
// database, a memory snapshot pickle and a Triton memory profile.

#include <algorithm>
#include <regex>

#include "common/ImportResponseGate.h"
#include "common/ParseStatusManager.h"
#include "common/StringUtil.h"
#include "framework/BaseModule.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "framework/ThreadPool.h"
#include "framework/TraceIdManager.h"
#include "modules/global/ProjectExplorerManager.h"
#include "modules/import/project/ModuleProjectParsers.h"
#include "modules/leaks/LodrinDumpParser.h"
#include "modules/leaks/LodrinParsePool.h"
#include "modules/snapshot/SnapshotParser.h"
#include "modules/triton/TritonParser.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

namespace {

// Takes three kinds of single-file import from a path to a running parse. For each kind,
// GetParseFiles accepts or refuses the path, a static builder registered under the project type
// turns the accepted path into file records, and Parser fills the reply and hands the file to its
// module. The Parser methods share the helpers below and work on the first project of the list.
// Each saves the records before it copies the children into the reply, so a failed save starts no
// parse. The leak and snapshot parsers are called directly, while the Triton parse is queued until
// the import has been answered.
constexpr int64_t FILE_RECORD_TYPE = 3;
const char* const NO_PROJECT = "Project explorer info is not existed.";
const char* const SAVE_FAILED = "Failed to update project in parsing";
// Both ends are anchored and the digits are required: leaks_dump_12.db matches, leaks_dump_.db and
// old_leaks_dump_12.db do not.
const char* const DUMP_NAME_PATTERN = R"(^(lodrin|leaks)_dump_\d+\.db$)";

// The record of the one file of such a project, below the project's root record.
void AddFileRecord(Global::ProjectExplorerInfo& project, const std::string& path, const std::string& fileId)
{
    // The path doubles as rank id and sub id, so the single file stands as its own rank. Note that
    // fileDir receives the file's name, not its folder.
    auto record = std::make_shared<Global::ParseFileInfo>();
    record->parseFilePath = path;
    record->fileId = fileId;
    record->rankId = path;
    record->subId = path;
    record->fileDir = FileUtil::GetFileName(path);
    record->type = FILE_RECORD_TYPE;
    record->projectType = 0;
    project.AddParseFileInfo(record);
}

void BuildFileRecords(Global::ProjectExplorerInfo& project, const std::vector<std::string>& paths, bool withFileId)
{
    ProjectParserBase::MakeParseFileInfo(project, paths);
    for (const auto& path : paths) {
        // Without withFileId the record keeps an empty file id, as for Triton; leak and snapshot
        // records are identified by their path.
        AddFileRecord(project, path, withFileId ? path : std::string());
    }
}

// The reply's part common to the three kinds; false (after "parse/fail") without a project.
bool StartReply(const std::vector<Global::ProjectExplorerInfo>& projects, const Protocol::ImportActionRequest& request,
                Protocol::ImportActionResponse& response)
{
    // The base fields are set before the check for a project, so a refused reply still carries
    // them. Callers must return at once on false, because they go on to use projects.front(),
    // which needs a non-empty list.
    ModuleRequestHandler::SetBaseResponse(request, response);
    if (projects.empty()) {
        ProjectParserBase::SendParseFailEventAfterResponse("", "", NO_PROJECT);
        return false;
    }
    response.command = CMD_IMPORT_ACTION;
    response.moduleName = MODULE_TIMELINE;
    response.reset = true;
    return true;
}

// Each top-level record's children take their path as rank id.
void SetChildRankIds(Global::ProjectExplorerInfo& project)
{
    // Exactly two levels are visited, and deeper records keep their rank id. It has to run before
    // the records are saved and before project.children goes into the reply, so that both show the
    // new ids.
    for (const auto& top : project.children) {
        for (const auto& child : top->children) {
            child->rankId = child->parseFilePath;
        }
    }
}

// Stores the project's records again, now complete; false (logged, reply failed) when that
// fails.
bool SaveRecords(const Global::ProjectExplorerInfo& project, Protocol::ImportActionResponse& response)
{
    if (Global::ProjectExplorerManager::Instance().SaveParseFileInfo(project.projectName, project.dataFiles)) {
        return true;
    }
    Server::ServerLog::Error(SAVE_FAILED);
    // Overrides the success that the callers have already put into the reply, so SetResponseResult
    // must come before this helper and not after it.
    response.Response::result = false;
    return false;
}

void AddFileResult(Protocol::ImportActionResponse& response, const std::string& path, int64_t code)
{
    ProjectParserBase::AddImportResult(response, path, path, path, {path}, code);
}

// These three constants exist for their initializers: each Register call runs during static
// initialization and ties a project type to its record builder, so no other code here has to call
// the builders by name.
const bool LEAK_RECORDS_REGISTERED =
    ParseFileInfoMakerRegistry::Instance().Register(PROJECT_TYPE_LODRIN, &ProjectParserLodrin::BuildLeakParseFileInfos);
const bool SNAPSHOT_RECORDS_REGISTERED = ParseFileInfoMakerRegistry::Instance().Register(
    PROJECT_TYPE_MEM_SNAPSHOT, &ProjectParserMemSnapshot::BuildSnapshotParseFileInfos);
const bool TRITON_RECORDS_REGISTERED = ParseFileInfoMakerRegistry::Instance().Register(
    PROJECT_TYPE_TRITON, &ProjectParserTriton::BuildTritonParseFileInfos);

}  // namespace

// ---- Memory-leak database ----

std::vector<std::string> ProjectParserLodrin::GetParseFiles(const std::string& path, std::string& error)
{
    // A folder is refused with a text for the user. Any other path is passed on unchecked: neither
    // its name nor its existence is tested here.
    if (FileUtil::IsDirectory(path)) {
        error = FOLDER_REFUSED;
        return {};
    }
    return {path};
}

bool ProjectParserLodrin::IsDumpFileName(const std::string& fileName)
{
    // The regex is compiled once, on the first call, and shared by later ones. The argument must
    // be a bare file name, since a leading folder would break the match.
    static const std::regex pattern(DUMP_NAME_PATTERN, std::regex::ECMAScript);
    return std::regex_match(fileName, pattern);
}

std::string ProjectParserLodrin::FolderOfDumpsRefusal(const std::string& folder)
{
    constexpr size_t NAMED_DUMPS = 3;
    // An empty string means there is nothing to refuse: the path is no folder, or it holds no leak
    // dump.
    if (!FileUtil::IsDirectory(folder)) {
        return {};
    }
    static const std::regex pattern(DUMP_NAME_PATTERN, std::regex::ECMAScript);
    const auto dumps = FileUtil::FindFilesByRegex(folder, pattern);
    if (dumps.empty()) {
        return {};
    }
    std::string named;
    // Lists at most three dumps and counts the rest. With five dumps the loop stops after the
    // third and the text ends in "and 2 more"; with exactly three nothing is added.
    for (size_t i = 0; i < dumps.size() && i < NAMED_DUMPS; ++i) {
        named += (i == 0 ? "" : ", ") + dumps[i];
    }
    if (dumps.size() > NAMED_DUMPS) {
        named += " and " + std::to_string(dumps.size() - NAMED_DUMPS) + " more";
    }
    std::string refusal(FOLDER_REFUSED);
    // The sentence goes on after a colon, so the last character of FOLDER_REFUSED is dropped. That
    // text must therefore be non-empty and end in a full stop.
    refusal.pop_back();  // its full stop
    return refusal + ": the folder " + folder + " holds the leak dump" + (dumps.size() > 1 ? "s " : " ") + named +
           "; import " + (dumps.size() > 1 ? "one of these files." : "that file.");
}

void ProjectParserLodrin::BuildLeakParseFileInfos(Global::ProjectExplorerInfo& project,
                                                  const std::vector<std::string>& paths)
{
    BuildFileRecords(project, paths, true);
}

void ProjectParserLodrin::Parser(std::vector<Global::ProjectExplorerInfo>& projects,
                                 Protocol::ImportActionRequest& request, Protocol::ImportActionResponse& response)
{
    if (!StartReply(projects, request, response)) {
        return;
    }
    auto& project = projects.front();
    response.isLeaks = true;
    SetChildRankIds(project);
    // Success is assumed first and taken back by SaveRecords when the save fails.
    ModuleRequestHandler::SetResponseResult(response, true, "", 9999);
    if (!SaveRecords(project, response)) {
        return;
    }
    response.children = project.children;
    // The leak views read the one registered leak database: an earlier dump's goes first, also
    // when this import resets nothing else.
    Lodrin::LodrinDumpParser::Reset(Lodrin::GetParseThreadPool());
    // Uses the same pool as the reset before it, and the path as imported (project.fileName)
    // instead of one taken from a record.
    Lodrin::LodrinDumpParser::Parse(Lodrin::GetParseThreadPool(), project.fileName);
    AddFileResult(response, project.fileName, PROJECT_CODE);
}

// ---- Memory snapshot ----

std::vector<std::string> ProjectParserMemSnapshot::GetParseFiles(const std::string& path, std::string& error)
{
    if (FileUtil::IsDirectory(path)) {
        error = FOLDER_REFUSED;
        return {};
    }
    return {path};
}

bool ProjectParserMemSnapshot::IsSnapshotFileName(const std::string& fileName)
{
    std::string lower = fileName;
    // Lowers only A to Z, independent of the locale, and leaves the bytes of non-ASCII names as
    // they are. Model.PKL becomes model.pkl and is accepted. The copy keeps the caller's name
    // unchanged.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return StringUtil::EndsWith(lower, ".pickle") || StringUtil::EndsWith(lower, ".pkl");
}

void ProjectParserMemSnapshot::BuildSnapshotParseFileInfos(Global::ProjectExplorerInfo& project,
                                                           const std::vector<std::string>& paths)
{
    BuildFileRecords(project, paths, true);
}

void ProjectParserMemSnapshot::Parser(std::vector<Global::ProjectExplorerInfo>& projects,
                                      Protocol::ImportActionRequest& request, Protocol::ImportActionResponse& response)
{
    if (!StartReply(projects, request, response)) {
        return;
    }
    auto& project = projects.front();
    response.isLeaks = true;
    auto& snapshots = MemSnapshot::SnapshotParser::Instance();
    // Asked before any record is touched or saved, so a refused import stores nothing through
    // SaveRecords. The refusedByParser flag lets the caller tell this case from a failed save;
    // isLeaks is already set in both.
    if (!snapshots.CanStartParse()) {
        response.Response::result = false;
        response.refusedByParser = true;
        return;
    }
    SetChildRankIds(project);
    ModuleRequestHandler::SetResponseResult(response, true, "", 9999);
    if (!SaveRecords(project, response)) {
        return;
    }
    response.children = project.children;
    AddFileResult(response, project.fileName, RESULT_CODE);
    // Comes after the children and the file result are in the reply, so the parse starts only for
    // an import whose records were saved.
    snapshots.Parse(project.fileName);
    response.Response::result = true;
}

// ---- Triton memory profile ----

std::vector<std::string> ProjectParserTriton::GetParseFiles(const std::string& path, std::string& /*error*/)
{
    // Unlike the other two kinds, the refusal goes to the log and the error argument stays
    // untouched, so the caller sees only an empty list.
    if (FileUtil::IsDirectory(path)) {
        Server::ServerLog::Error("Import file is a folder, please select a file.");
        return {};
    }
    if (!IsTritonFile(path)) {
        return {};
    }
    return {path};
}

bool ProjectParserTriton::IsTritonFile(const std::string& path)
{
    // The text is searched in the whole path, not just in the file name, and may stand anywhere in
    // it. The folder test runs only when the text was found.
    return path.find(Triton::TritonParser::MEMORY_INFO_FILE) != std::string::npos && !FileUtil::IsDirectory(path);
}

void ProjectParserTriton::BuildTritonParseFileInfos(Global::ProjectExplorerInfo& project,
                                                    const std::vector<std::string>& paths)
{
    BuildFileRecords(project, paths, false);
}

void ProjectParserTriton::Parser(std::vector<Global::ProjectExplorerInfo>& projects,
                                 Protocol::ImportActionRequest& request, Protocol::ImportActionResponse& response)
{
    if (!StartReply(projects, request, response)) {
        return;
    }
    auto& project = projects.front();
    response.isTriton = true;
    ModuleRequestHandler::SetResponseResult(response, true, "", 9999);
    if (!SaveRecords(project, response)) {
        // This kind also announces the failed save as an event; the leak and snapshot parsers
        // report it through the reply alone.
        SendParseFailEventAfterResponse("", "", SAVE_FAILED);
        return;
    }
    response.children = project.children;
    AddFileResult(response, project.fileName, PROJECT_CODE);
    // Guards the front() call below, which is undefined on an empty list. The reply already holds
    // its children and file result at this point.
    if (project.dataFiles.empty()) {
        SendParseFailEventAfterResponse("", "", NOTHING_TO_PARSE);
        return;
    }
    // The generation is read now, while this import is being handled, and not inside the task,
    // which may run after a later import has begun. The path is copied too, because the task can
    // outlive the project list.
    const uint64_t generation = ParseStatusManager::Instance().GetImportGeneration();
    const std::string path = project.dataFiles.front()->parseFilePath;
    ThreadPool::Instance()->AddTask(
        [generation, path] {
            // The task holds back until the import with this generation has been answered, and
            // skips the parse when the wait returns false.
            if (WaitImportRespondedOf(generation)) {
                Triton::TritonParser::Instance().Parse(path);
            }
        },
        TraceIdManager::GetTraceId());
}

}  // namespace Vorn::Module
