#include "protocol/JsonStream.h"

#include <string_view>

#include "framework/WireKeys.h"

namespace Vorn::Protocol {

void WriteResponseBase(const Response& response, JsonStream& stream)
{
    stream.Member(WireKeys::ID, response.id);
    stream.Member(WireKeys::TYPE, WireKeys::TYPE_RESPONSE);
    stream.Member(WireKeys::MODULE_NAME, response.moduleName);
    stream.Member(WireKeys::COMMAND, response.command);
    stream.Member(WireKeys::REQUEST_ID, response.requestId);
    stream.Member(WireKeys::RESULT, response.result);
    if (response.error.has_value()) {
        stream.Key(WireKeys::ERROR);
        stream.StartObject();
        stream.Member(WireKeys::ERROR_CODE, response.error->code);
        stream.Member(WireKeys::ERROR_MESSAGE, response.error->message);
        stream.EndObject();
    }
}

bool WriteWithKeptBody(const Response& response, std::string& text, const std::string& body)
{
    // The base fields as an object of their own, then "body" put before its closing brace: the
    // body's bytes are copied once, into a text whose room is taken at once.
    constexpr std::string_view BODY_KEY = ",\"body\":";
    constexpr size_t BASE_FIELDS_BYTES = 512;
    text.reserve(text.size() + body.size() + BASE_FIELDS_BYTES);
    {
        JsonStream stream(text);
        stream.StartObject();
        WriteResponseBase(response, stream);
        stream.EndObject();
        if (!stream.Ok()) {
            return false;
        }
    }
    text.pop_back();
    text.append(BODY_KEY).append(body).push_back('}');
    return true;
}

void ReadKeptBody(const std::string& text, rapidjson::Value& body, rapidjson::Document::AllocatorType& allocator)
{
    rapidjson::Document parsed(&allocator);
    parsed.Parse(text.data(), text.size());
    if (!parsed.HasParseError()) {
        body.Swap(parsed);
    }
}

}  // namespace Vorn::Protocol
