/*
 * Answers an import request, either by importing a path into a project or by importing again all
 * that the project has recorded. HandleRequest checks the request, cancels the current baseline
 * and keeps the import-responded flag down until the reply is out. A new import detects the path's
 * types and looks for reasons to refuse before it resets anything; then each type is recorded in
 * the project store and handed to its parser. A repeated import reads the stored records, checks
 * them all, resets and runs one parser per record. Both collect the results in one response that
 * is sent at the end.
 */
#include "modules/timeline/handler/ImportActionHandler.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "common/ParseStatusManager.h"
#include "common/TimeUtil.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/communication/ClusterFileParser.h"
#include "modules/global/BaselineContext.h"
#include "modules/global/ProjectExplorerManager.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/project/ModuleProjectParsers.h"
#include "modules/import/project/ParserQLV.h"
#include "modules/import/project/ProjectParserPytorchTrace.h"
#include "modules/import/project/WireNames.h"
#include "protocol/TimelineErrorTable.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr int32_t ACTION_REIMPORT = 0;
constexpr int32_t ACTION_IMPORT = 1;
constexpr int64_t HIGHEST_VALID_STORED_TYPE = 100;
constexpr const char* IMPORT_TYPE_IMPORT = "import";
constexpr const char* IMPORT_TYPE_DRAG = "drag";
constexpr int32_t NOT_UTF8_NAME_CODE = 9999;

// Sets the import-responded flag when it leaves scope, so that no path leaves queued parse
// tasks waiting for a reply that was already sent (or will never be).
class ImportRespondedGuard {
public:
    // Lowers the flag on entry, so parse tasks queued during the import wait until the destructor
    // raises it again.
    ImportRespondedGuard() { ParseStatusManager::Instance().ClearImportResponded(); }
    ~ImportRespondedGuard() { ParseStatusManager::Instance().SetImportResponded(); }
    ImportRespondedGuard(const ImportRespondedGuard&) = delete;
    ImportRespondedGuard& operator=(const ImportRespondedGuard&) = delete;
};

// Why a folder where nothing was recognised could not be walked, when the backend ran out of
// descriptors on the way: then the folder was not seen whole, and "nothing to import" would
// send the user looking for the wrong fault.
std::optional<std::string> DescriptorShortageInWalk(const std::string& folder)
{
    namespace fs = std::filesystem;
    // With an error code the iterator reports trouble here instead of throwing.
    std::error_code error;
    size_t seen = 0;
    // The body is empty because only the error matters. The walk ends at the first error, at the
    // end of the tree or past the entry limit. Folders without read permission are skipped and so
    // do not end it.
    for (fs::recursive_directory_iterator entry(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && entry != end && ++seen <= FileUtil::MAX_LISTED_ENTRIES; entry.increment(error)) {
    }
    // EMFILE is the limit of this process, ENFILE that of the whole system. Any other error gives
    // no value, and the caller goes on to its other explanations.
    if (error.value() == EMFILE || error.value() == ENFILE) {
        return error.message();
    }
    return std::nullopt;
}

std::unique_ptr<Protocol::ImportActionResponse> NewResponse(const Protocol::Request& request)
{
    auto response = std::make_unique<Protocol::ImportActionResponse>();
    ModuleRequestHandler::SetBaseResponse(request, *response);
    return response;
}

void SendFailed(std::unique_ptr<Protocol::ImportActionResponse> response)
{
    SendResponse(std::move(response), false, "", 9999);
}

// Records the refusal of an import of `path` for names the front end could not ask for again;
// false when there are none.
bool RefuseLostNames(const std::string& path, const std::vector<std::string>& lost)
{
    if (lost.empty()) {
        return false;
    }
    const std::string message = WireNames::RefusalText(path, lost);
    Server::ServerLog::Warn(message);
    ModuleRequestHandler::SetRequestContextError(Protocol::ErrorMessage{NOT_UTF8_NAME_CODE, message});
    return true;
}

}  // namespace

bool ImportActionHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& importRequest = dynamic_cast<Protocol::ImportActionRequest&>(*request);
    Server::ServerLog::Info("Import action request handler start");
    // Used for failures only; a successful import builds and sends a response of its own.
    auto response = NewResponse(importRequest);
    const auto& params = importRequest.params;
    const char* refusal = nullptr;
    if (params.projectName.empty()) {
        refusal = "Import project is empty.";
    } else if (params.projectAction != ACTION_REIMPORT && params.projectAction != ACTION_IMPORT) {
        refusal = "Unknown operator.";
    }
    if (refusal != nullptr) {
        Server::ServerLog::Warn(refusal);
        SetRequestError(REQUEST_PARAMS_ERROR);
        SendFailed(std::move(response));
        return false;
    }
    // Done after the checks above, so a malformed request leaves the current baseline alone.
    Global::CancelCurrentBaseline(true);
    // Needs a name: an unnamed temporary would be destroyed at once and raise the flag before the
    // import began. As a local it lives until the function returns, which is after the reply was
    // sent on each path below.
    const ImportRespondedGuard responded;
    if (params.projectAction == ACTION_IMPORT) {
        std::string error;
        // A path taken from a listing names a folder whose name is not UTF-8 with U+FFFD: it
        // exists nowhere, and "does not exist" would hide which folder to rename.
        if (!params.path.empty() &&
            RefuseLostNames(params.path.front(), WireNames::FindEntriesShownAs(params.path.front()))) {
            SendFailed(std::move(response));
            return false;
        }
        if (!importRequest.params.CheckImportActionParams(error)) {
            SendFailed(std::move(response));
            return false;
        }
        if (ImportProject(importRequest, error)) {
            return true;
        }
        SendFailed(std::move(response));
        return false;
    }
    if (ReimportProject(importRequest)) {
        return true;
    }
    SendFailed(std::move(response));
    return false;
}

// Reads the first path, so the list must not be empty. On false nothing has been sent, and
// HandleRequest sends the failed reply.
bool ImportActionHandler::ImportProject(Protocol::ImportActionRequest& request, std::string& error)
{
    const std::string& path = request.params.path.front();
    const auto types = DetectProjectTypes(path);
    // Nothing recognised: the reply says so, and the open project and its state stay as they are.
    if (types == std::vector<ProjectTypeEnum>{PROJECT_TYPE_NOT_RECOGNISED}) {
        // The explanations are tried from the most specific to the general one, and the first that
        // applies becomes the error message.
        if (const auto cause = DescriptorShortageInWalk(path)) {
            const std::string message = "The path cannot be imported: " + path + " (" + *cause + ")";
            Server::ServerLog::Error(message);
            SetRequestContextError(Protocol::ErrorMessage{ProjectParserBase::NO_PARSABLE_FILES_CODE, message});
            return false;
        }
        std::string message = ProjectParserLodrin::FolderOfDumpsRefusal(path);
        if (message.empty()) {
            message = ProjectParserPytorchTrace::RefusalOf(path);
        }
        if (message.empty()) {
            message = NothingToImportMessage(path);
        }
        Server::ServerLog::Warn(message);
        SetRequestContextError(Protocol::ErrorMessage{ProjectParserBase::NO_PARSABLE_FILES_CODE, message});
        return false;
    }
    // Before anything is reset or recorded: the open project stays as it is.
    if (RefuseLostNames(path, WireNames::FindLostNames(path))) {
        return false;
    }
    auto response = NewResponse(request);
    // A reset is due on a conflict, or when the request's own project name differs from the one to
    // import into: "a" against "b" resets, while an empty name leaves the decision to isConflict.
    response->reset = request.params.isConflict ||
                      (!request.projectName.empty() && request.projectName != request.params.projectName);
    if (response->reset) {
        ProjectParserBase::ResetImportState();
        // Lowered again after the reset, so that the tasks queued from here on wait for this
        // import's reply.
        ParseStatusManager::Instance().ClearImportResponded();
    } else {
        // The reset opens a new generation; without it the final tasks of the earlier import
        // must still learn that a newer one began, or both would report the end.
        ParseStatusManager::Instance().AdvanceImportGeneration();
    }
    // All types add to the same response. If one fails, that response is dropped and HandleRequest
    // sends the failed one instead.
    for (const auto type : types) {
        if (!TryImportAsType(type, request, *response, error)) {
            Server::ServerLog::Warn("There is error occur when import");
            return false;
        }
    }
    ProjectParserBase::SortAndSendImportResponse(std::move(response));
    return true;
}

// Every check comes before ResetImportState, so a refusal leaves the present import state as it
// is.
bool ImportActionHandler::ReimportProject(Protocol::ImportActionRequest& request)
{
    auto projects = Global::ProjectExplorerManager::Instance().QueryProjectExplorerInfo(request.params.projectName, {});
    if (projects.empty()) {
        Server::ServerLog::Warn("params error, project explorer info is not existed.");
        SetRequestError(PROJECT_EXPLORER_NOT_EXIST);
        return false;
    }
    for (const auto& project : projects) {
        // Only logs: a path that has disappeared does not stop the import.
        WarnMissingPath(project);
    }
    // A project recorded by an older build may hold such names; it is refused as a new import is.
    for (const auto& project : projects) {
        // The record itself is searched first, and the path it names only when the record shows
        // nothing.
        auto lost = WireNames::FindLostNames(project);
        if (lost.empty()) {
            lost = WireNames::FindLostNames(project.fileName);
        }
        if (RefuseLostNames(project.fileName, lost)) {
            return false;
        }
    }
    // The cast turns negative values into very large ones, so one comparison rejects both sides of
    // the range: -1 becomes 18446744073709551615, which is above 100.
    const bool invalidType = std::any_of(projects.begin(), projects.end(), [](const auto& project) {
        return static_cast<uint64_t>(project.projectType) > static_cast<uint64_t>(HIGHEST_VALID_STORED_TYPE);
    });
    if (invalidType) {
        Server::ServerLog::Warn("Project type invalid!");
        SetRequestError(PROJECT_TYPE_INVALID);
        return false;
    }
    auto response = NewResponse(request);
    response->reset = true;
    ProjectParserBase::ResetImportState();
    ParseStatusManager::Instance().ClearImportResponded();
    for (const auto& project : projects) {
        // Records of one project may have different types, so each is passed alone to the parser
        // of its own type.
        std::vector<Global::ProjectExplorerInfo> one{project};
        GetProjectParser(KindOfStoredType(project.projectType))->Import(one, request, *response);
    }
    ProjectParserBase::SortAndSendImportResponse(std::move(response));
    return true;
}

// A path can be a service project and of another kind at once, and then both are returned. The
// list is never empty.
std::vector<ProjectTypeEnum> ImportActionHandler::DetectProjectTypes(const std::string& path)
{
    std::vector<ProjectTypeEnum> types;
    ParserQLV serviceParser;
    serviceParser.SetOpenApi(QLV::ServitizationOpenApi::Create());
    const bool isService = serviceParser.IsServitizationProject(path);
    if (isService) {
        types.push_back(PROJECT_TYPE_QLV);
    }
    const auto detected = static_cast<ProjectTypeEnum>(DetectProjectType(path).kind);
    // "Not recognised" is dropped when the service check succeeded. It therefore stands alone
    // exactly when nothing matched, which is the list ImportProject compares with.
    if (!(isService && detected == PROJECT_TYPE_NOT_RECOGNISED)) {
        types.push_back(detected);
    }
    // Fixes the order in which ImportProject imports the types: ascending enum value.
    std::sort(types.begin(), types.end());
    return types;
}

ProjectTypeEnum ImportActionHandler::KindOfStoredType(int64_t storedType)
{
    // The stored type is the index, the parser kind the value: 3 gives 2, 7 gives 4 and 14 gives
    // 11. Stored types 2 to 5 share one kind. The positions belong to values already saved in
    // project records, so entries may be appended but not moved.
    constexpr std::array<int32_t, 15> KINDS = {0, 1, 2, 2, 2, 2, 0, 4, 5, 6, 7, 8, 9, 10, 11};
    // Types 15 to 100 pass the range check of ReimportProject and end up here, where they are
    // treated as JSON, as negative ones are.
    if (storedType < 0 || storedType >= static_cast<int64_t>(KINDS.size())) {
        return PROJECT_TYPE_JSON;
    }
    return static_cast<ProjectTypeEnum>(KINDS[static_cast<size_t>(storedType)]);
}

// The project record is saved by BuildProjectInfo before the parser starts, so a project that
// cannot be recorded is not imported.
bool ImportActionHandler::TryImportAsType(ProjectTypeEnum type, Protocol::ImportActionRequest& request,
                                          Protocol::ImportActionResponse& response, std::string& error)
{
    auto project = BuildProjectInfo(type, request, error);
    if (!project.has_value()) {
        return false;
    }
    std::vector<Global::ProjectExplorerInfo> one{*project};
    GetProjectParser(type)->Import(one, request, response);
    return true;
}

std::optional<Global::ProjectExplorerInfo> ImportActionHandler::BuildProjectInfo(ProjectTypeEnum type,
                                                                                 Protocol::ImportActionRequest& request,
                                                                                 std::string& error)
{
    const std::string& path = request.params.path.front();
    const auto parser = GetProjectParser(type);
    const int64_t code = parser->GetProjectType(path);
    const auto files = parser->GetParseFiles(path, error);
    // An empty file list is refused for this type only; other types go on and are recorded without
    // files.
    if (type == PROJECT_TYPE_PYTORCH_TRACE && files.empty()) {
        SetRequestContextError(Protocol::ErrorMessage{ProjectParserBase::NO_PARSABLE_FILES_CODE, error});
        return std::nullopt;
    }
    // The size test makes front() valid. An error recorded earlier is kept only if the single file
    // is refused as a cluster and GetParseFiles gave a text; in all other cases it is cleared, so
    // that it does not show up in this import's reply.
    const bool singleRefusedCluster = files.size() == 1 && !ClusterFileParser::CheckCluster(files.front());
    if (!(singleRefusedCluster && !error.empty())) {
        SetRequestError(NO_ERROR_CODE);
    }
    Global::ProjectExplorerInfo project;
    project.id = -1;
    project.projectName = request.params.projectName;
    project.fileName = path;
    project.projectType = code;
    project.importType = IMPORT_TYPE_IMPORT;
    project.accessTime = TimeUtil::GetCurrentTimeText(TimeUtil::TIME_FORMAT_LONG);
    // Types without a registered maker are recorded with the basic fields alone.
    if (const auto maker = ParseFileInfoMakerRegistry::Instance().Find(type)) {
        maker(project, files);
    }
    // The walk of ImportProject is bounded; a name beyond its bounds is still never recorded.
    if (RefuseLostNames(path, WireNames::FindLostNames(project))) {
        return std::nullopt;
    }
    auto& store = Global::ProjectExplorerManager::Instance();
    // From here on the project is on record. The lost-name check has to stay above this call, and
    // the maker above that check, so that what the maker added is checked too.
    if (!store.SaveProjectExplorerInfo(project, request.params.isConflict)) {
        const std::string message = "Cannot import " + path + ": the project cannot be recorded in " +
                                    store.GetDatabasePath() + " (" + store.DescribeSaveFailure() + ").";
        Server::ServerLog::Error(message);
        SetRequestContextError(Protocol::ErrorMessage{CONNECT_DATABASE_FAILED, message});
        return std::nullopt;
    }
    WarnMissingPath(project);
    return project;
}

// Dragged imports are not checked at all. For the others a missing path is only logged, and the
// caller carries on.
void ImportActionHandler::WarnMissingPath(const Global::ProjectExplorerInfo& project)
{
    if (project.importType != IMPORT_TYPE_DRAG && !FileUtil::CheckFilePathExist(project.fileName)) {
        Server::ServerLog::Warn("paths do not exist: ", project.fileName);
    }
}

}  // namespace Vorn::Module::Timeline
