#pragma once
// Base of every module's JSON converter: one request reader per command, one response
// writer per command and one event writer per event name, filled once by Register().

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <rapidjson/document.h>

#include "protocol/ProtocolMessage.h"

namespace Vorn::Protocol {

// The parameter-error code of every module's error table ("Request parameter exception").
inline constexpr int32_t REQUEST_PARAMS_ERROR_CODE = 1101;

using RequestReader = std::function<std::unique_ptr<Request>(const rapidjson::Value& json, std::string& error)>;
using ResponseWriter = std::function<std::optional<rapidjson::Document>(const Response& response)>;
using EventWriter = std::function<std::optional<rapidjson::Document>(const Event& event)>;

class ProtocolUtil {
public:
    ProtocolUtil() = default;
    ProtocolUtil(const ProtocolUtil&) = delete;
    ProtocolUtil& operator=(const ProtocolUtil&) = delete;
    virtual ~ProtocolUtil() = default;

    virtual void RegisterRequestParsers() {}
    virtual void RegisterResponseWriters() {}
    virtual void RegisterEventWriters() {}

    // Runs the three registration operations.
    void Register();

    // The code of the failed answer to a request whose reader refused it: the module's
    // parameter-error code.
    virtual int32_t RequestParamsErrorCode() const { return REQUEST_PARAMS_ERROR_CODE; }

    // Builds the request with the reader registered under the message's "command".
    // Null with `error` set when the command is missing or unknown, or the reader refuses.
    std::unique_ptr<Request> FromJson(const rapidjson::Value& json, std::string& error);

    // Writes a response with the writer registered under its command. A failed response
    // whose command has no writer, or whose writer gives nothing, is written with its base
    // fields only, so the front end still learns of the failure.
    std::optional<rapidjson::Document> ToJson(const Response& response, std::string& error);
    std::optional<rapidjson::Document> ToJson(const Event& event, std::string& error);

    // Fills a request's base fields from the whole JSON request. False when "moduleName"
    // or "command" is not a non-empty string, or "id" is present but not a 32-bit integer.
    static bool SetRequestBaseInfo(Request& request, const rapidjson::Value& json);
    // Make `document` an object holding the message's base fields.
    static void SetResponseJsonBaseInfo(const Response& response, rapidjson::Document& document);
    static void SetEventJsonBaseInfo(const Event& event, rapidjson::Document& document);

    size_t RequestReaderCount() const { return requestParsers.size(); }
    // The commands that have a request reader, in order. Visible for fuzzing.
    std::vector<std::string> RequestCommands() const;
    size_t ResponseWriterCount() const { return responseWriters.size(); }
    size_t EventWriterCount() const { return eventWriters.size(); }

protected:
    // Unique inserts: a key already present keeps its first callable.
    void AddRequestParser(const std::string& command, RequestReader reader);
    void AddResponseWriter(const std::string& command, ResponseWriter writer);
    void AddEventWriter(const std::string& eventName, EventWriter writer);

    std::mutex mutex;
    std::map<std::string, RequestReader> requestParsers;
    std::map<std::string, ResponseWriter> responseWriters;
    std::map<std::string, EventWriter> eventWriters;
};

// The message's base fields, then "body" as fillBody(body, allocator) builds it.
template <typename Message, typename FillBody>
rapidjson::Document WithBody(const Message& message, FillBody fillBody)
{
    rapidjson::Document document;
    if constexpr (std::is_base_of_v<Response, Message>) {
        ProtocolUtil::SetResponseJsonBaseInfo(message, document);
    } else {
        ProtocolUtil::SetEventJsonBaseInfo(message, document);
    }
    auto& allocator = document.GetAllocator();
    rapidjson::Value body(rapidjson::kObjectType);
    fillBody(body, allocator);
    document.AddMember(rapidjson::StringRef("body"), body, allocator);
    return document;
}

// ---------------------------------------------------------------------------------------
// The frame every request reader shares.

// "Failed to set request base info, command is: " + the request's command.
std::string BaseInfoFailureText(const Request& request);

// A new T (its class defaults) with its base fields read from the message; null with
// `error` set to `failureText`, or to BaseInfoFailureText when that is empty.
template <typename T>
std::unique_ptr<T> NewRequest(const rapidjson::Value& json, std::string& error, std::string_view failureText = {})
{
    auto request = std::make_unique<T>();
    if (!ProtocolUtil::SetRequestBaseInfo(*request, json)) {
        error = failureText.empty() ? BaseInfoFailureText(*request) : std::string(failureText);
        return nullptr;
    }
    return request;
}

// The callable filed for a command whose request class reads itself: T::FromJson.
template <typename T>
std::unique_ptr<Request> RequestParserEntry(const rapidjson::Value& json, std::string& error)
{
    return T::FromJson(json, error);
}

// "Request[requestId=<id>" + tail: what a strict reader answers when "params" or one of
// its required members is missing.
std::string LacksMemberText(const Request& request, std::string_view tail);

// Strict readers: true when the message's "params" is an object holding every key of
// `keys`. Otherwise `error` becomes LacksMemberText(request, tail). Only presence counts.
bool HasRequiredParams(const Request& request, const rapidjson::Value& json,
                       std::initializer_list<std::string_view> keys, std::string_view tail, std::string& error);

// A strict reader's start: NewRequest, then HasRequiredParams; null with `error` set.
template <typename T>
std::unique_ptr<T> NewRequestWithParams(const rapidjson::Value& json, std::string& error,
                                        std::initializer_list<std::string_view> keys, std::string_view tail)
{
    auto request = NewRequest<T>(json, error);
    if (request == nullptr || !HasRequiredParams(*request, json, keys, tail, error)) {
        return nullptr;
    }
    return request;
}

// ---------------------------------------------------------------------------------------
// Writers of the messages that write themselves (JsonResponse, JsonEvent): the document of
// the message's ToJson. A message of another class gives nothing and an error line.

std::optional<rapidjson::Document> WriteJsonResponseBody(const Response& response);
std::optional<rapidjson::Document> WriteJsonEventBody(const Event& event);

// ---------------------------------------------------------------------------------------
// Writers filed for one message class. A message of another class under that name is a
// wiring fault: it is logged and gives no document, so the send path reports it instead of
// a throw ending the sending thread.

void LogResponseOfOtherClass(const Response& response);
void LogEventOfOtherClass(const Event& event);

template <typename Record, auto Writer>
std::optional<rapidjson::Document> WriteResponseOfClass(const Response& response)
{
    const auto* record = dynamic_cast<const Record*>(&response);
    if (record == nullptr) {
        LogResponseOfOtherClass(response);
        return std::nullopt;
    }
    return Writer(*record);
}

template <typename Record, auto Writer>
std::optional<rapidjson::Document> WriteEventOfClass(const Event& event)
{
    const auto* record = dynamic_cast<const Record*>(&event);
    if (record == nullptr) {
        LogEventOfOtherClass(event);
        return std::nullopt;
    }
    return Writer(*record);
}

}  // namespace Vorn::Protocol
