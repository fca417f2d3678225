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
    // one but its id, command and module can still be read (RequestEnvelope) and the module
    // has a converter, the failed answer it gets instead. Neither for a text that is not
    // JSON at all, has no usable id, or names no module with a converter.
    struct Decoded {
        std::unique_ptr<Protocol::Request> request;
        std::unique_ptr<Protocol::Response> refusal;
    };

    // Decodes `text`, routed by its top-level "moduleName". `error` receives the parser's
    // message or the converter's refusal. The refusal carries the module's parameter-error
    // code and, as its message, the converter's text (or what breaks the JSON).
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
