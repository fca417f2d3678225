#include "server/ProtocolManager.h"

#include "common/JsonUtil.h"
#include "framework/Plugin.h"
#include "framework/ServerLog.h"
#include "framework/WireKeys.h"

namespace Vorn::Server {

ProtocolManager* ProtocolManager::Instance()
{
    static ProtocolManager instance;
    return &instance;
}

ProtocolManager::ProtocolManager()
{
    Init();
}

ProtocolManager::~ProtocolManager()
{
    std::lock_guard<std::mutex> lock(mutex);
    protocolMap.clear();
}

void ProtocolManager::Init()
{
    std::lock_guard<std::mutex> lock(mutex);
    protocolMap.clear();
    for (const auto& [name, plugin] : Core::PluginsManager::Instance()->GetAllPlugins()) {
        std::unique_ptr<Protocol::ProtocolUtil> converter = plugin->GetProtocolUtil();
        if (converter == nullptr) {
            continue;
        }
        converter->Register();
        protocolMap.emplace(name, std::move(converter));
    }
}

std::string ProtocolManager::WithoutQuotedText(const std::string& error)
{
    return error.substr(0, error.find(". str:"));
}

std::unique_ptr<Protocol::Request> ProtocolManager::RequestFromJson(const std::string& text, std::string& error)
{
    std::optional<rapidjson::Document> document = JsonUtil::TryParse(text, error);
    if (!document.has_value()) {
        ServerLog::Warn("Failed to parse request json. request size: ", text.size(), ", error: ",
                        WithoutQuotedText(error));
        return nullptr;
    }
    const rapidjson::Value& root = *document;
    if (!root.IsObject()) {
        ServerLog::Warn("Json Key \"moduleName\" is invalid, request size: ", text.size());
        return nullptr;
    }
    const auto member = root.FindMember(Protocol::WireKeys::MODULE_NAME);
    if (member == root.MemberEnd() || member->value.IsNull()) {
        ServerLog::Warn("Json Key \"moduleName\" is invalid, request size: ", text.size());
        return nullptr;
    }
    // A name with an embedded NUL ends there.
    const std::string moduleName = member->value.IsString() ? std::string(member->value.GetString()) : std::string();
    if (moduleName.empty()) {
        ServerLog::Warn("Module name is empty, request size: ", text.size());
        return nullptr;
    }

    std::lock_guard<std::mutex> lock(mutex);
    const auto it = protocolMap.find(moduleName);
    if (it == protocolMap.end()) {
        ServerLog::Warn("Failed to get request module protocol. module type:", moduleName);
        return nullptr;
    }
    return it->second->FromJson(root, error);
}

std::vector<std::pair<std::string, std::string>> ProtocolManager::RequestCommands()
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::pair<std::string, std::string>> commands;
    for (const auto& [moduleName, converter] : protocolMap) {
        for (const auto& command : converter->RequestCommands()) {
            commands.emplace_back(moduleName, command);
        }
    }
    return commands;
}

std::optional<rapidjson::Document> ProtocolManager::ResponseToJson(const Protocol::Response& response,
                                                                   std::string& error)
{
    const std::string moduleName = response.moduleName;
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = protocolMap.find(moduleName);
    if (it == protocolMap.end()) {
        ServerLog::Warn("Failed to get response module protocol. module type:", moduleName);
        return std::nullopt;
    }
    return it->second->ToJson(response, error);
}

std::optional<rapidjson::Document> ProtocolManager::EventToJson(const Protocol::Event& event, std::string& error)
{
    const std::string moduleName = event.moduleName;
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = protocolMap.find(moduleName);
    if (it == protocolMap.end()) {
        ServerLog::Warn("Failed to get event module protocol. module type:", moduleName);
        return std::nullopt;
    }
    return it->second->ToJson(event, error);
}

}  // namespace Vorn::Server
