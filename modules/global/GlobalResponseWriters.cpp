#include "modules/global/GlobalResponseWriters.h"

#include "framework/ProtocolUtil.h"
#include "protocol/GlobalMessages.h"
#include "protocol/JsonFields.h"

namespace Vorn::Protocol {

namespace {

using Allocator = rapidjson::Document::AllocatorType;

constexpr const char kBody[] = "body";

// The base fields of `response` (taken as T) and a "body" filled by fillBody(typed, body,
// allocator).
template <typename T, typename FillBody>
std::optional<rapidjson::Document> WriteWithBody(const Response& response, FillBody fillBody)
{
    const auto& typed = dynamic_cast<const T&>(response);
    rapidjson::Document document;
    ProtocolUtil::SetResponseJsonBaseInfo(typed, document);
    auto& allocator = document.GetAllocator();
    rapidjson::Value body(rapidjson::kObjectType);
    fillBody(typed, body, allocator);
    Json::Add(document, kBody, std::move(body), allocator);
    return document;
}

template <typename T>
std::optional<rapidjson::Document> WriteEmptyBody(const Response& response)
{
    return WriteWithBody<T>(response, [](const T&, rapidjson::Value&, Allocator&) {});
}

rapidjson::Value FileNodeToJson(const FileNode& file, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::Add(object, "path", file.path, allocator);
    Json::Add(object, "name", file.name, allocator);
    return object;
}

rapidjson::Value FolderNodeToJson(const FolderNode& folder, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::Add(object, "name", folder.name, allocator);
    Json::Add(object, "path", folder.path, allocator);
    Json::Add(object, "childrenFiles",
              Json::ArrayOf(folder.childrenFiles, allocator,
                            [&allocator](const auto& file) { return FileNodeToJson(*file, allocator); }),
              allocator);
    Json::Add(object, "childrenFolders",
              Json::ArrayOf(folder.childrenFolders, allocator,
                            [&allocator](const auto& child) { return FolderNodeToJson(*child, allocator); }),
              allocator);
    return object;
}

// "fileName" of a project: the data-file paths of its records, record after record.
rapidjson::Value DataFilePaths(const ProjectDirectoryEntry& entry, Allocator& allocator)
{
    rapidjson::Value paths(rapidjson::kArrayType);
    for (const auto& project : entry.projectExplorerInfos) {
        if (project == nullptr) {
            continue;
        }
        for (const auto& file : project->dataFiles) {
            if (file != nullptr) {
                paths.PushBack(Json::Text(file->parseFilePath, allocator), allocator);
            }
        }
    }
    return paths;
}

rapidjson::Value ProjectDirectoryEntryToJson(const ProjectDirectoryEntry& entry, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::Add(object, "projectName", entry.projectName, allocator);
    Json::Add(object, "fileName", DataFilePaths(entry, allocator), allocator);
    rapidjson::Value children(rapidjson::kArrayType);
    for (const auto& node : entry.parseFileInfos) {
        if (node != nullptr) {
            children.PushBack(ParseFileInfoToJson(*node, allocator), allocator);
        }
    }
    Json::Add(object, "children", std::move(children), allocator);
    return object;
}

rapidjson::Value CheckErrorToJson(const ProjectCheckError& finding, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::Add(object, "layer", finding.layer, allocator);
    Json::Add(object, "error", finding.error, allocator);
    Json::Add(object, "path", finding.path, allocator);
    Json::Add(object, "message", finding.message, allocator);
    return object;
}

}  // namespace

const char* ParseFileTypeText(int64_t type)
{
    static constexpr const char* kTexts[] = {"PROJECT", "CLUSTER", "DATA_FILE", "RANK", "COMPUTE", "IPYNB", "RANK"};
    constexpr uint64_t kLast = sizeof(kTexts) / sizeof(kTexts[0]) - 1;
    const auto code = static_cast<uint64_t>(type);  // negative codes fall beyond the table
    return code <= kLast ? kTexts[code] : "";
}

rapidjson::Value ParseFileInfoToJson(const Module::Global::ParseFileInfo& file, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::Add(object, "clusterPath", file.clusterPath, allocator);
    Json::Add(object, "rankId", file.rankId, allocator);
    Json::Add(object, "host", file.host, allocator);
    Json::Add(object, "filePath", file.parseFilePath, allocator);
    Json::Add(object, "type", ParseFileTypeText(file.type), allocator);
    Json::Add(object, "deviceId", file.deviceId, allocator);
    Json::Add(object, "fileDir", file.fileDir, allocator);
    Json::Add(object, "projectType", file.projectType, allocator);
    rapidjson::Value children(rapidjson::kArrayType);
    for (const auto& child : file.children) {
        if (child != nullptr) {
            children.PushBack(ParseFileInfoToJson(*child, allocator), allocator);
        }
    }
    Json::Add(object, "children", std::move(children), allocator);
    return object;
}

std::optional<rapidjson::Document> WriteTokenHeartCheckResponse(const Response& response)
{
    const auto& typed = dynamic_cast<const TokenHeartCheckResponse&>(response);
    rapidjson::Document document;
    ProtocolUtil::SetResponseJsonBaseInfo(typed, document);
    return document;
}

std::optional<rapidjson::Document> WriteModuleConfigGetResponse(const Response& response)
{
    return WriteWithBody<ModuleConfigGetResponse>(
        response, [](const ModuleConfigGetResponse& typed, rapidjson::Value& body, Allocator& allocator) {
            // A text ends at its first NUL, as the front end would read it anyway.
            Json::Add(body, "configs",
                      Json::ArrayOf(typed.configs, allocator,
                                    [&allocator](const std::string& text) {
                                        return Json::Text(std::string_view(text.c_str()), allocator);
                                    }),
                      allocator);
        });
}

std::optional<rapidjson::Document> WriteFilesGetResponse(const Response& response)
{
    return WriteWithBody<FilesGetResponse>(
        response, [](const FilesGetResponse& typed, rapidjson::Value& body, Allocator& allocator) {
            Json::Add(body, "path", typed.path, allocator);
            Json::Add(body, "childrenFiles",
                      Json::ArrayOf(typed.childrenFiles, allocator,
                                    [&allocator](const auto& file) { return FileNodeToJson(*file, allocator); }),
                      allocator);
            Json::Add(body, "exist", typed.exist, allocator);
            Json::Add(body, "childrenFolders",
                      Json::ArrayOf(typed.childrenFolders, allocator,
                                    [&allocator](const auto& folder) { return FolderNodeToJson(*folder, allocator); }),
                      allocator);
        });
}

std::optional<rapidjson::Document> WriteProjectExplorerInfoGetResponse(const Response& response)
{
    return WriteWithBody<ProjectExplorerInfoGetResponse>(
        response, [](const ProjectExplorerInfoGetResponse& typed, rapidjson::Value& body, Allocator& allocator) {
            Json::Add(body, "projectDirectoryList",
                      Json::ArrayOf(typed.projectDirectoryList, allocator,
                                    [&allocator](const ProjectDirectoryEntry& entry) {
                                        return ProjectDirectoryEntryToJson(entry, allocator);
                                    }),
                      allocator);
        });
}

std::optional<rapidjson::Document> WriteProjectExplorerInfoUpdateResponse(const Response& response)
{
    return WriteEmptyBody<ProjectExplorerInfoUpdateResponse>(response);
}

std::optional<rapidjson::Document> WriteProjectExplorerInfoDeleteResponse(const Response& response)
{
    return WriteEmptyBody<ProjectExplorerInfoDeleteResponse>(response);
}

std::optional<rapidjson::Document> WriteProjectExplorerInfoClearResponse(const Response& response)
{
    return WriteEmptyBody<ProjectExplorerInfoClearResponse>(response);
}

std::optional<rapidjson::Document> WriteBaselineCancelResponse(const Response& response)
{
    return WriteEmptyBody<BaselineCancelResponse>(response);
}

std::optional<rapidjson::Document> WriteProjectCheckValidResponse(const Response& response)
{
    return WriteWithBody<ProjectCheckValidResponse>(
        response, [](const ProjectCheckValidResponse& typed, rapidjson::Value& body, Allocator& allocator) {
            Json::Add(body, "result", typed.result, allocator);
            if (!typed.errorDetail.empty()) {
                Json::Add(body, "errorDetail",
                          Json::ArrayOf(typed.errorDetail, allocator,
                                        [&allocator](const ProjectCheckError& finding) {
                                            return CheckErrorToJson(finding, allocator);
                                        }),
                          allocator);
            }
        });
}

std::optional<rapidjson::Document> WriteBaselineSettingResponse(const Response& response)
{
    return WriteWithBody<BaselineSettingResponse>(
        response, [](const BaselineSettingResponse& typed, rapidjson::Value& body, Allocator& allocator) {
            Json::Add(body, "rankId", typed.rankId, allocator);
            Json::Add(body, "cardId", typed.cardId, allocator);
            Json::Add(body, "host", typed.host, allocator);
            Json::Add(body, "cardName", typed.cardName, allocator);
            Json::Add(body, "isCluster", typed.isCluster, allocator);
            Json::Add(body, "errorMessage", typed.errorMessage, allocator);
            Json::Add(body, "dbPath", typed.dbPath, allocator);
            Json::Add(body, "isFtrace", typed.isFtrace, allocator);
        });
}

std::optional<rapidjson::Document> WriteReadFileFailEvent(const Event& event)
{
    const auto& typed = dynamic_cast<const ReadFileFailEvent&>(event);
    rapidjson::Document document;
    ProtocolUtil::SetEventJsonBaseInfo(typed, document);
    auto& allocator = document.GetAllocator();
    rapidjson::Value body(rapidjson::kObjectType);
    Json::Add(body, "filePath", typed.filePath, allocator);
    Json::Add(body, "error", typed.error, allocator);
    Json::Add(document, kBody, std::move(body), allocator);
    return document;
}

}  // namespace Vorn::Protocol
