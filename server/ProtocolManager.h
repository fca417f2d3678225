#pragma once
// The process-wide registry of the modules' JSON converters, keyed by module name. It
// turns request texts into request records and responses and events into JSON documents,
// one conversion at a time under its lock.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "framework/ProtocolUtil.h"
#include "protocol/ProtocolMessage.h"

namespace Vorn::Server {

class ProtocolManager {
public:
    // Built on first use from the loaded plug-ins.
    static ProtocolManager* Instance();

    ProtocolManager(const ProtocolManager&) = delete;
    ProtocolManager& operator=(const ProtocolManager&) = delete;
    ~ProtocolManager();

    // The request record of `text`, routed by its top-level "moduleName"; null on any
    // failure. `error` receives the parser's message or the converter's refusal.
    std::unique_ptr<Protocol::Request> RequestFromJson(const std::string& text, std::string& error);

    // Empty when the message's module has no converter or its converter writes nothing.
    std::optional<rapidjson::Document> ResponseToJson(const Protocol::Response& response, std::string& error);
    std::optional<rapidjson::Document> EventToJson(const Protocol::Event& event, std::string& error);

    // (module name, command) of every request the converters read, in order. Visible for
    // fuzzing.
    std::vector<std::pair<std::string, std::string>> RequestCommands();

    // A parser or converter message up to its quoted piece of the request text (". str:"
    // onwards), which stays out of the log; the whole message when it quotes nothing.
    static std::string WithoutQuotedText(const std::string& error);

private:
    ProtocolManager();
    void Init();

    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Protocol::ProtocolUtil>> protocolMap;
};

}  // namespace Vorn::Server
