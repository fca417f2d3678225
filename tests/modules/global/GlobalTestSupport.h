#pragma once
// Small builders shared by the global module's tests.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <vector>

#include <rapidjson/document.h>

#include "framework/WsSession.h"
#include "modules/global/ProjectExplorerInfo.h"

namespace Vorn::Test::Global {

using Vorn::Module::Global::ParseFileInfo;
using Vorn::Module::Global::ProjectExplorerInfo;

// A parse-file record as a parser builds it (both ids -1).
inline std::shared_ptr<ParseFileInfo> File(const std::string& path, int64_t type, const std::string& subId,
                                           int64_t projectType = 0)
{
    auto file = std::make_shared<ParseFileInfo>();
    file->parseFilePath = path;
    file->type = type;
    file->subId = subId;
    file->projectType = projectType;
    return file;
}

// A project entry as an import builds it, with `files` in its subId index.
template <typename... Files>
ProjectExplorerInfo Project(const std::string& name, const std::string& fileName, int64_t projectType,
                            Files... files)
{
    ProjectExplorerInfo project;
    project.projectName = name;
    project.fileName = fileName;
    project.projectType = projectType;
    project.importType = "import";
    (project.subIdIndex.emplace(files->subId, files), ...);
    return project;
}

inline rapidjson::Document ParseJson(const std::optional<std::string>& text)
{
    rapidjson::Document document;
    document.Parse(text.value_or("").c_str());
    return document;
}

inline std::string GlobalRequest(int id, const std::string& command, const std::string& params = "{}")
{
    return R"({"id":)" + std::to_string(id) + R"(,"type":"request","moduleName":"global","command":")" + command +
           R"(","projectName":"","params":)" + params + "}";
}

// A request sent while the front end has `openProject` open.
inline std::string GlobalRequestIn(const std::string& openProject, int id, const std::string& command,
                                   const std::string& params = "{}")
{
    return R"({"id":)" + std::to_string(id) + R"(,"type":"request","moduleName":"global","command":")" + command +
           R"(","projectName":")" + openProject + R"(","params":)" + params + "}";
}

// A session that keeps what is sent to the front end.
class RecordingSession : public Vorn::Server::WsSession {
public:
    void Start() override {}
    int GetStatus() override { return Vorn::Server::SESSION_STARTED; }
    void SendResponse(std::unique_ptr<Vorn::Protocol::Response>& response) override
    {
        responses.push_back(std::move(response));
    }
    void SendBaseResponse(std::unique_ptr<Vorn::Protocol::Response>& response) override { SendResponse(response); }
    void SendEvent(std::unique_ptr<Vorn::Protocol::Event>& event) override { events.push_back(std::move(event)); }
    void SetStatus(int) override {}
    void WaitFor(int) override {}

    std::vector<std::unique_ptr<Vorn::Protocol::Response>> responses;
    std::vector<std::unique_ptr<Vorn::Protocol::Event>> events;
};

// Installs a recording session as the current one for the scope.
class SessionScope {
public:
    SessionScope() { Vorn::Server::WsSessionManager::Instance()->AddSession(session); }
    ~SessionScope() { Vorn::Server::WsSessionManager::Instance()->RemoveSession(); }
    SessionScope(const SessionScope&) = delete;
    SessionScope& operator=(const SessionScope&) = delete;

    std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();
};

}  // namespace Vorn::Test::Global
