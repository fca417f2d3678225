#pragma once
// The process-wide registry of the modules' JSON converters, keyed by module name. It
// turns request texts into request records and responses and events into JSON documents.
// The map is built once, by the constructor, and never changed: the lock covers the lookup,
// and the conversion runs outside it, so writing one large answer holds up no other
// request and no other answer.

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
#include "server/RequestEnvelope.h"

namespace Vorn::Server {

class ProtocolManager {
public:
    // Built on first use from the loaded plug-ins.
    static ProtocolManager* Instance();

    ProtocolManager(const ProtocolManager&) = delete;
    ProtocolManager& operator=(const ProtocolManager&) = delete;
    ~ProtocolManager();

    // What a request text decodes to: its request record, or, when the text does not give
    // one but its id and command can still be read (RequestEnvelope), the failed answer it
    // gets instead, whatever its module (one without a converter, or none, included).
    // Neither for a text that is not JSON at all, or has no id or command before it breaks.
    struct Decoded {
        std::unique_ptr<Protocol::Request> request;
        std::unique_ptr<Protocol::Response> refusal;
    };

    // Decodes `text`, routed by its top-level "moduleName". `error` receives the parser's
    // message or the converter's refusal. The refusal carries the module's parameter-error
    // code (1101 without a module) and, as its message, the converter's text, what breaks
    // the JSON, or that the module is unknown or the id no 32-bit integer.
    Decoded Decode(const std::string& text, std::string& error);

    // The request record of `text`; null on any failure (Decode without the refusal).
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
    // The converter of the module; null when it has none. It lives as long as the registry.
    Protocol::ProtocolUtil* Converter(const std::string& moduleName);
    // The failed answer to the request `envelope` describes, with `reason` as its message;
    // null when it cannot be answered.
    std::unique_ptr<Protocol::Response> Refusal(const RequestEnvelope& envelope, const std::string& reason);

    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Protocol::ProtocolUtil>> protocolMap;
};

}  // namespace Vorn::Server
