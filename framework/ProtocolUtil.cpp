/*
 * Converts JSON requests into Request objects, and responses and events into JSON documents, by
 * looking up a callable under the command or event name. Register has to run first, since it fills
 * the three lookup maps through the overrides of a derived class. Readers and writers then build
 * on the static base-info functions here, which handle the fields shared by all messages of a
 * kind. A failed conversion gives null or an empty optional together with an error text. The
 * lookups take no lock, so registration must be finished before threads start converting.
 */
#include "framework/ProtocolUtil.h"

#include <typeinfo>

#include "framework/ServerLog.h"
#include "framework/WireKeys.h"
#include "protocol/JsonFields.h"

namespace Vorn::Protocol {

namespace {

bool IsNonEmptyString(const rapidjson::Value& json, const char* key)
{
    // The value must already be known to be an object, because RapidJSON asserts on a member
    // search in anything else.
    auto it = json.FindMember(key);
    return it != json.MemberEnd() && it->value.IsString() && it->value.GetStringLength() > 0;
}

void AddString(rapidjson::Document& document, const char* key, const std::string& text)
{
    // The key is only referenced and must outlive the document, which suits constants. The text is
    // copied into the document's allocator, so the document stays valid after the message is gone.
    auto& allocator = document.GetAllocator();
    document.AddMember(rapidjson::StringRef(key), rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator), allocator);
}

// The file id stands beside the command; a message that carries it only among its
// parameters is read from there.
const rapidjson::Value* FindFileId(const rapidjson::Value& json)
{
    // An id found here wins even when it is not a string; the one among the parameters is then not
    // looked at, and SetRequestBaseInfo leaves request.fileId as it was. The returned pointer is
    // valid only as long as the JSON message.
    auto member = json.FindMember(WireKeys::FILE_ID);
    if (member != json.MemberEnd()) {
        return &member->value;
    }
    auto params = json.FindMember(WireKeys::PARAMS);
    if (params == json.MemberEnd() || !params->value.IsObject()) {
        return nullptr;
    }
    auto inner = params->value.FindMember(WireKeys::FILE_ID);
    return inner != params->value.MemberEnd() ? &inner->value : nullptr;
}

}  // namespace

void ProtocolUtil::Register()
{
    // These are virtual calls, so Register belongs after construction: called from this base's
    // constructor, it would reach only the empty defaults.
    RegisterRequestParsers();
    RegisterResponseWriters();
    RegisterEventWriters();
}

void ProtocolUtil::AddRequestParser(const std::string& command, RequestReader reader)
{
    requestParsers.emplace(command, std::move(reader));
}

void ProtocolUtil::AddResponseWriter(const std::string& command, ResponseWriter writer)
{
    responseWriters.emplace(command, std::move(writer));
}

void ProtocolUtil::AddEventWriter(const std::string& eventName, EventWriter writer)
{
    eventWriters.emplace(eventName, std::move(writer));
}

std::vector<std::string> ProtocolUtil::RequestCommands() const
{
    std::vector<std::string> commands;
    for (const auto& entry : requestParsers) {
        commands.push_back(entry.first);
    }
    return commands;
}

std::unique_ptr<Request> ProtocolUtil::FromJson(const rapidjson::Value& json, std::string& error)
{
    if (!json.IsObject() || !IsNonEmptyString(json, WireKeys::COMMAND)) {
        error = "Request command is invalid.";
        return nullptr;
    }
    const std::string command = json[WireKeys::COMMAND].GetString();
    auto it = requestParsers.find(command);
    if (it == requestParsers.end()) {
        error = "Request command is not supported, command: " + command;
        return nullptr;
    }
    // From here the reader decides: it returns the request, or null with its own text in error.
    return it->second(json, error);
}

std::optional<rapidjson::Document> ProtocolUtil::ToJson(const Response& response, std::string& error)
{
    // The framework's own failures (an unknown command, a handler that threw) are plain
    // responses: their base fields are all there is to write.
    if (!response.result && typeid(response) == typeid(Response)) {
        // Handled before the lookup because a writer built on WriteResponseOfClass would log a
        // plain Response as being of the wrong class. A failed response of a derived class still
        // goes to its own writer, which may add more than the base fields.
        rapidjson::Document document;
        SetResponseJsonBaseInfo(response, document);
        return document;
    }
    auto it = responseWriters.find(response.command);
    if (it != responseWriters.end()) {
        auto document = it->second(response);
        if (document.has_value()) {
            return document;
        }
        // Only a response marked successful makes a missing document an error. A failed one drops
        // through to the base-fields document below.
        if (response.result) {
            error = "Failed to write response json, command: " + response.command;
            return std::nullopt;
        }
    }
    if (!response.result) {
        rapidjson::Document document;
        SetResponseJsonBaseInfo(response, document);
        return document;
    }
    error = "Response writer is not registered, command: " + response.command;
    return std::nullopt;
}

std::optional<rapidjson::Document> ProtocolUtil::ToJson(const Event& event, std::string& error)
{
    auto it = eventWriters.find(event.eventName);
    if (it == eventWriters.end()) {
        error = "Event writer is not registered, event: " + event.eventName;
        return std::nullopt;
    }
    auto document = it->second(event);
    // Events have no base-fields fallback: without a document from the writer, the caller gets an
    // empty optional and the error text.
    if (!document.has_value()) {
        error = "Failed to write event json, event: " + event.eventName;
    }
    return document;
}

bool ProtocolUtil::SetRequestBaseInfo(Request& request, const rapidjson::Value& json)
{
    if (!json.IsObject() || !IsNonEmptyString(json, WireKeys::MODULE_NAME) ||
        !IsNonEmptyString(json, WireKeys::COMMAND)) {
        return false;
    }
    // A missing id keeps the request's default, while "7" as a string or 3000000000 fails the
    // whole call.
    auto id = json.FindMember(WireKeys::ID);
    if (id != json.MemberEnd()) {
        if (!id->value.IsInt()) {
            return false;
        }
        request.id = id->value.GetInt();
    }
    // The command is stored only once the checks have passed. After a refusal request.command
    // still holds its class default, and that is what BaseInfoFailureText reports.
    request.moduleName = json[WireKeys::MODULE_NAME].GetString();
    request.command = json[WireKeys::COMMAND].GetString();
    auto project = json.FindMember(WireKeys::PROJECT_NAME);
    // A project name of another type is ignored rather than refused, unlike a bad id.
    if (project != json.MemberEnd() && project->value.IsString()) {
        request.projectName.assign(project->value.GetString(), project->value.GetStringLength());
    }
    if (const auto* fileId = FindFileId(json); fileId != nullptr && fileId->IsString()) {
        request.fileId.assign(fileId->GetString(), fileId->GetStringLength());
    }
    return true;
}

void ProtocolUtil::SetResponseJsonBaseInfo(const Response& response, rapidjson::Document& document)
{
    // SetObject discards whatever the document held, so this has to run before a body is added, as
    // WithBody does.
    document.SetObject();
    auto& allocator = document.GetAllocator();
    document.AddMember(rapidjson::StringRef(WireKeys::ID), response.id, allocator);
    document.AddMember(rapidjson::StringRef(WireKeys::TYPE), rapidjson::StringRef(WireKeys::TYPE_RESPONSE), allocator);
    AddString(document, WireKeys::MODULE_NAME, response.moduleName);
    AddString(document, WireKeys::COMMAND, response.command);
    document.AddMember(rapidjson::StringRef(WireKeys::REQUEST_ID), response.requestId, allocator);
    document.AddMember(rapidjson::StringRef(WireKeys::RESULT), response.result, allocator);
    // The error object depends on response.error alone, not on the result flag.
    if (response.error.has_value()) {
        rapidjson::Value error(rapidjson::kObjectType);
        error.AddMember(rapidjson::StringRef(WireKeys::ERROR_CODE), response.error->code, allocator);
        error.AddMember(rapidjson::StringRef(WireKeys::ERROR_MESSAGE),
                        rapidjson::Value(response.error->message.c_str(),
                                         static_cast<rapidjson::SizeType>(response.error->message.size()), allocator),
                        allocator);
        // AddMember moves the value, leaving the local error null, so its members have to be added
        // before this.
        document.AddMember(rapidjson::StringRef(WireKeys::ERROR), error, allocator);
    }
}

void ProtocolUtil::SetEventJsonBaseInfo(const Event& event, rapidjson::Document& document)
{
    document.SetObject();
    auto& allocator = document.GetAllocator();
    document.AddMember(rapidjson::StringRef(WireKeys::ID), event.id, allocator);
    document.AddMember(rapidjson::StringRef(WireKeys::TYPE), rapidjson::StringRef(WireKeys::TYPE_EVENT), allocator);
    AddString(document, WireKeys::MODULE_NAME, event.moduleName);
    AddString(document, WireKeys::EVENT_NAME, event.eventName);
    document.AddMember(rapidjson::StringRef(WireKeys::RESULT), event.result, allocator);
}

std::string BaseInfoFailureText(const Request& request)
{
    return "Failed to set request base info, command is: " + request.command;
}

std::string LacksMemberText(const Request& request, std::string_view tail)
{
    // The bracket opened here is left for the tail to close: id 7 with the tail "] failed" gives
    // "Request[requestId=7] failed".
    return "Request[requestId=" + std::to_string(request.id) + std::string(tail);
}

bool HasRequiredParams(const Request& request, const rapidjson::Value& json,
                       std::initializer_list<std::string_view> keys, std::string_view tail, std::string& error)
{
    const rapidjson::Value* params = Json::FindMember(json, WireKeys::PARAMS);
    bool complete = params != nullptr && params->IsObject();
    // Testing complete first keeps a null params from being dereferenced and stops at the first
    // missing key. With no keys given, an object under "params" is enough.
    for (auto key = keys.begin(); complete && key != keys.end(); ++key) {
        complete = Json::FindMember(*params, *key) != nullptr;
    }
    if (!complete) {
        error = LacksMemberText(request, tail);
    }
    return complete;
}

std::optional<rapidjson::Document> WriteJsonResponseBody(const Response& response)
{
    // The pointer form of dynamic_cast yields null on a mismatch instead of throwing.
    // ProtocolUtil::ToJson then reports a write error for a successful response and falls back to
    // base fields for a failed one.
    const auto* json = dynamic_cast<const JsonResponse*>(&response);
    if (json == nullptr) {
        Server::ServerLog::Error("[Protocol] The response of % does not write itself.", response.command);
        return std::nullopt;
    }
    return json->ToJson();
}

std::optional<rapidjson::Document> WriteJsonEventBody(const Event& event)
{
    const auto* json = dynamic_cast<const JsonEvent*>(&event);
    if (json == nullptr) {
        Server::ServerLog::Error("[Protocol] The event % does not write itself.", event.eventName);
        // ProtocolUtil::ToJson turns this empty result into its "Failed to write event json"
        // error.
        return std::nullopt;
    }
    return json->ToJson();
}

void LogResponseOfOtherClass(const Response& response)
{
    // Kept out of the WriteResponseOfClass template, so the header needs no logging include.
    Server::ServerLog::Error("[Protocol] The response of command % of module % is not of the class its writer takes.",
                             response.command, response.moduleName);
}

void LogEventOfOtherClass(const Event& event)
{
    Server::ServerLog::Error("[Protocol] The event % of module % is not of the class its writer takes.",
                             event.eventName, event.moduleName);
}

}  // namespace Vorn::Protocol
