/*
 * Turns request texts into request records and hands responses and events to the converter of
 * their module. Decode parses the text, reads the module name and lets that module's converter
 * build the request; where this fails, Refusal builds the failed answer from whatever envelope
 * could still be read. The converters are collected once from the plug-ins, and Converter is the
 * one lookup that decoding, refusing and writing share.
 */
#include "server/ProtocolManager.h"

#include <exception>

#include "common/JsonUtil.h"
#include "framework/Plugin.h"
#include "framework/ServerLog.h"
#include "framework/WireKeys.h"

namespace Vorn::Server {

namespace {

constexpr const char kNoModuleText[] = "Request moduleName is missing or empty.";
const std::string kUnknownModuleText = "Request module is not supported, module: ";
const std::string kOtherIdText = "Request id is not a 32-bit integer: ";

}  // namespace

// The language makes the first call build the instance exactly once, even when several threads
// arrive together. The plug-ins must be registered by then.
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
        // A plug-in without a converter is left out, so a request naming it is refused as an
        // unknown module.
        if (converter == nullptr) {
            continue;
        }
        converter->Register();
        protocolMap.emplace(name, std::move(converter));
    }
}

// Without the marker, find gives npos and substr keeps the whole message. "Bad value. str:abc"
// becomes "Bad value".
std::string ProtocolManager::WithoutQuotedText(const std::string& error)
{
    return error.substr(0, error.find(". str:"));
}

std::unique_ptr<Protocol::Request> ProtocolManager::RequestFromJson(const std::string& text, std::string& error)
{
    return Decode(text, error).request;
}

ProtocolManager::Decoded ProtocolManager::Decode(const std::string& text, std::string& error)
{
    Decoded decoded;
    std::optional<rapidjson::Document> document = JsonUtil::TryParse(text, error);
    if (!document.has_value()) {
        ServerLog::Warn("Failed to parse request json. request size: ", text.size(), ", error: ",
                        WithoutQuotedText(error));
        // No document exists to read the id and command from, so the text is scanned again for the
        // members that stand before the break. The caller's `error` keeps the parser's message,
        // while the client gets the scan's `reason`.
        std::string reason;
        const RequestEnvelope envelope = ScanEnvelope(text, reason);
        decoded.refusal = Refusal(envelope, reason);
        return decoded;
    }
    const rapidjson::Value& root = *document;
    // JSON such as [1] has no members that could name an id or command, so it yields neither a
    // request nor a refusal.
    if (!root.IsObject()) {
        ServerLog::Warn("Json Key \"moduleName\" is invalid, request size: ", text.size());
        return decoded;
    }
    const auto member = root.FindMember(Protocol::WireKeys::MODULE_NAME);
    if (member == root.MemberEnd() || member->value.IsNull()) {
        ServerLog::Warn("Json Key \"moduleName\" is invalid, request size: ", text.size());
        decoded.refusal = Refusal(ReadEnvelope(root), kNoModuleText);
        return decoded;
    }
    // A name with an embedded NUL ends there.
    const std::string moduleName = member->value.IsString() ? std::string(member->value.GetString()) : std::string();
    if (moduleName.empty()) {
        ServerLog::Warn("Module name is empty, request size: ", text.size());
        decoded.refusal = Refusal(ReadEnvelope(root), kNoModuleText);
        return decoded;
    }

    // The pointer stays valid after the lookup's lock is released, because the map keeps its
    // converters until the registry is destroyed.
    Protocol::ProtocolUtil* converter = Converter(moduleName);
    if (converter == nullptr) {
        ServerLog::Warn("Failed to get request module protocol. module type:", moduleName);
        decoded.refusal = Refusal(ReadEnvelope(root), kUnknownModuleText + moduleName);
        return decoded;
    }
    try {
        decoded.request = converter->FromJson(root, error);
    } catch (const std::exception& e) {
        // A converter that throws is a refusal like any other.
        error = std::string("Request conversion failed: ") + e.what();
        decoded.request = nullptr;
    }
    if (decoded.request == nullptr) {
        decoded.refusal = Refusal(ReadEnvelope(root), error);
    }
    return decoded;
}

Protocol::ProtocolUtil* ProtocolManager::Converter(const std::string& moduleName)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = protocolMap.find(moduleName);
    return it == protocolMap.end() ? nullptr : it->second.get();
}

// An id that is no 32-bit integer replaces the given reason, but only when the module is known: id
// 7.5 then gives "Request id is not a 32-bit integer: 7.5", while an unknown module is still
// reported as such. An empty reason falls back to a text with the command.
std::unique_ptr<Protocol::Response> ProtocolManager::Refusal(const RequestEnvelope& envelope,
                                                             const std::string& reason)
{
    if (!envelope.IsAnswerable()) {
        return nullptr;
    }
    const Protocol::ProtocolUtil* converter = Converter(envelope.moduleName);
    const int32_t code =
        converter != nullptr ? converter->RequestParamsErrorCode() : Protocol::REQUEST_PARAMS_ERROR_CODE;
    std::string message = reason.empty() ? "Request is refused, command: " + envelope.command : reason;
    if (!envelope.id.has_value() && converter != nullptr) {
        // What the module refused it for: the base reading takes 32-bit integer ids only.
        message = kOtherIdText + envelope.otherId;
    }
    return std::make_unique<RefusalResponse>(envelope, code, message);
}

// The pairs come sorted by module name, the map's order, and within a module in the order its
// converter lists them.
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

// Without a converter the result is empty and `error` stays untouched. A RefusalResponse may name
// such a module, which is why it can write its own text.
std::optional<rapidjson::Document> ProtocolManager::ResponseToJson(const Protocol::Response& response,
                                                                   std::string& error)
{
    Protocol::ProtocolUtil* converter = Converter(response.moduleName);
    if (converter == nullptr) {
        ServerLog::Warn("Failed to get response module protocol. module type:", response.moduleName);
        return std::nullopt;
    }
    return converter->ToJson(response, error);
}

std::optional<rapidjson::Document> ProtocolManager::EventToJson(const Protocol::Event& event, std::string& error)
{
    Protocol::ProtocolUtil* converter = Converter(event.moduleName);
    if (converter == nullptr) {
        ServerLog::Warn("Failed to get event module protocol. module type:", event.moduleName);
        return std::nullopt;
    }
    return converter->ToJson(event, error);
}

}  // namespace Vorn::Server
