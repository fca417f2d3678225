#pragma once
// Roots of every message that crosses the WebSocket: requests from the front end,
// responses to them and events pushed by the backend. Messages are owned uniquely
// and destroyed through the virtual destructor.

#include <cstdint>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "framework/ErrorMessage.h"

namespace Vorn::Protocol {

enum MessageType : int32_t {
    MESSAGE_REQUEST = 0,
    MESSAGE_RESPONSE = 1,
    MESSAGE_EVENT = 2,
    MESSAGE_NONE = 3,
};

inline const std::string DEFAULT_MODULE_NAME = "unknown";

class ProtocolMessage {
public:
    ProtocolMessage() = default;
    ProtocolMessage(const ProtocolMessage&) = default;
    ProtocolMessage& operator=(const ProtocolMessage&) = default;
    virtual ~ProtocolMessage() = default;

    int32_t id = 0;
    int32_t type = MESSAGE_NONE;
    std::string moduleName = DEFAULT_MODULE_NAME;
    int32_t frameworkValue = 0;   // the framework's own bookkeeping
    bool frameworkFlag = false;   // the framework's own bookkeeping
};

class Request : public ProtocolMessage {
public:
    explicit Request(const std::string& command) : command(command) { type = MESSAGE_REQUEST; }
    Request(const Request&) = default;
    ~Request() override = default;

    std::string projectName;  // the project the front end has open; may be empty
    std::string command;
    std::string fileId;       // the opened file the request is about (message member "fileId"); may be empty
};

class Response : public ProtocolMessage {
public:
    explicit Response(const std::string& command) : command(command) { type = MESSAGE_RESPONSE; }
    Response(const Response&) = default;
    ~Response() override = default;

    int32_t requestId = 0;
    bool result = false;
    std::string command;
    std::optional<ErrorMessage> error;
};

class Event : public ProtocolMessage {
public:
    explicit Event(const std::string& eventName) : eventName(eventName) { type = MESSAGE_EVENT; }
    Event(const Event&) = default;
    ~Event() override = default;

    std::string eventName;
    bool result = false;
};

// Responses and events that write their whole document themselves.
class JsonResponse : public Response {
public:
    using Response::Response;
    virtual std::optional<rapidjson::Document> ToJson() const = 0;
};

class JsonEvent : public Event {
public:
    using Event::Event;
    virtual std::optional<rapidjson::Document> ToJson() const = 0;
};

// Records inside response bodies that write themselves.
class JsonSerializable {
public:
    virtual ~JsonSerializable() = default;
    virtual rapidjson::Value ToJson(rapidjson::Document::AllocatorType& allocator) const = 0;
};

}  // namespace Vorn::Protocol
