/*
 * Supplies the answers of a parser that recognises nothing and builds parse events for the import
 * code. Each event sender works alone: it fills a fresh event from its arguments, marks it for the
 * timeline module and moves it into SendEvent, so no state is kept between calls. None of these
 * senders waits for the import reply, so a caller whose event must follow the reply has to arrange
 * that order before calling.
 */
#include "modules/import/ProjectParserBase.h"

#include <string_view>

#include "common/StringUtil.h"
#include "framework/BaseModule.h"
#include "framework/CommonError.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/global/ProjectExplorerManager.h"
#include "modules/import/trace/FileReader.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

ProjectParserBase::~ProjectParserBase() = default;

void ProjectParserBase::Parser(std::vector<Global::ProjectExplorerInfo>& /*projects*/,
                               Protocol::ImportActionRequest& request, Protocol::ImportActionResponse& response)
{
    response.isCluster = false;
    // The command and module name are set after SetBaseResponse, so they replace whatever it may
    // have put there.
    ModuleRequestHandler::SetBaseResponse(request, response);
    response.command = CMD_IMPORT_ACTION;
    response.moduleName = MODULE_TIMELINE;
    response.reset = false;
    ModuleRequestHandler::SetResponseResult(response, true, "", 9999);
}

std::string NothingToImportMessage(const std::string& path)
{
    // Only the path varies; the disk is not consulted, so a newly supported file kind appears here
    // only once this text names it.
    return "Nothing to import in \"" + path +
           "\": no file there is one the import reads. It looks for profiler databases (dravik_<n>.db, "
           "zorbel_pytorch_profiler[_<n>].db, zorbel_ferrow_profiler[_<n>].db), profiling folders with "
           "trace_view.json or dravik_<n>.json, one <name>.pt.trace.json per folder, monitor databases "
           "(pellwick_<n>_<n>_<n>.db), ftrace databases (*ftrace_data*.db), inference-service databases, operator "
           "binaries (*.bin), leak dumps (leaks_dump_<n>.db), memory snapshots (*.pickle, *.pkl) and Triton "
           "memory_info.json.";
}

std::vector<std::string> ProjectParserBase::GetParseFiles(const std::string& path, std::string& error)
{
    // The path is returned although an error is set: "/data/x" gives {"/data/x"} plus the error
    // text, so callers must test the error, not look for an empty list.
    error = NO_PARSABLE_FILES_TEXT;
    Common::SetCommonError(NO_PARSABLE_FILES_CODE);
    return {path};
}

void ProjectParserBase::SaveProjectFileIds(const std::string& projectName,
                                           const std::map<std::string, std::vector<std::string>>& fileIds)
{
    Global::ProjectExplorerManager::Instance().UpdateProjectFileId(projectName, fileIds);
}

void ProjectParserBase::SendParseProgressEvent(const std::string& fileId, uint64_t parsedSize, uint64_t totalSize,
                                               int32_t progress)
{
    auto event = std::make_unique<Protocol::ParseProgressEvent>();
    event->moduleName = MODULE_TIMELINE;
    event->result = true;
    event->fileId = fileId;
    event->parsedSize = parsedSize;
    event->totalSize = totalSize;
    // Passed on as given, not worked out from the sizes: 50 of 200 bytes with progress 10 is sent
    // as 10.
    event->progress = progress;
    SendEvent(std::move(event));
}

void ProjectParserBase::SendParseFailEvent(const std::string& rankId, const std::string& fileId,
                                           const std::string& error)
{
    auto event = std::make_unique<Protocol::ParseFailEvent>();
    event->moduleName = MODULE_TIMELINE;
    // True even for a failed parse; the failure shows in the event's type and its error text.
    event->result = true;
    event->rankId = rankId;
    event->fileId = fileId;
    event->error = error;
    SendEvent(std::move(event));
}

void ProjectParserBase::SendParseUnitCompletedEvent(const std::string& dbId, bool result, const std::string& unitName,
                                                    const std::string& errorMsg)
{
    auto event = std::make_unique<Protocol::ParseUnitCompletedEvent>();
    event->moduleName = MODULE_TIMELINE;
    event->result = true;
    // The unit's outcome travels here, apart from result: a failed unit sends result true and
    // parseResult false.
    event->parseResult = result;
    event->errorMsg = errorMsg;
    event->unitName = unitName;
    event->dbId = dbId;
    SendEvent(std::move(event));
}

void ProjectParserBase::SendClusterParseCompletedEvent(const std::string& parseResult, bool isShowCluster,
                                                       const std::string& clusterPath)
{
    Server::ServerLog::Info("Parse Cluster File end, send event");
    auto event = std::make_unique<Protocol::ParseClusterCompletedEvent>();
    event->moduleName = MODULE_TIMELINE;
    event->result = true;
    event->parseResult = parseResult;
    event->isShowCluster = isShowCluster;
    event->clusterPath = clusterPath;
    SendEvent(std::move(event));
}

bool ProjectParserBase::IsValidUtf8(const char* bytes, size_t length)
{
    // A null pointer never reaches string_view: null with length 0 counts as valid, null with
    // length 5 does not.
    return bytes != nullptr ? StringUtil::IsUtf8(std::string_view(bytes, length)) : length == 0;
}

}  // namespace Vorn::Module
