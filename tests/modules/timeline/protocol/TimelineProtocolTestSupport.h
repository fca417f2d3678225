#pragma once
// The timeline converter as the server uses it: JSON text -> FromJson -> record, and
// record -> ToJson -> compact text.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "framework/ProtocolUtil.h"
#include "modules/timeline/protocol/TimelineProtocol.h"
#include "protocol/JsonFields.h"

namespace TimelineTest {

// A request message of the timeline module; `params` is JSON text, or empty for none.
inline std::string Message(const std::string& command, const std::string& params = "")
{
    std::string text = R"({"id":1,"type":"request","moduleName":"timeline","command":")" + command + "\"";
    if (!params.empty()) {
        text += R"(,"params":)" + params;
    }
    return text + "}";
}

// Compact text of a converted document; "" when there is none.
inline std::string TextOf(const std::optional<rapidjson::Document>& document)
{
    std::string text;
    if (document.has_value()) {
        Vorn::Protocol::Json::WriteText(*document, text);
    }
    return text;
}

// Compact text of the document's "body"; "" when there is none.
inline std::string BodyOf(const std::optional<rapidjson::Document>& document)
{
    std::string text;
    if (document.has_value() && document->IsObject() && document->HasMember("body")) {
        Vorn::Protocol::Json::WriteText((*document)["body"], text);
    }
    return text;
}

// A registered converter.
class Converter {
public:
    Converter() { protocol.Register(); }

    // The record the message reads into; null with `error` set when the reader refuses.
    std::unique_ptr<Vorn::Protocol::Request> Read(const std::string& text, std::string& error)
    {
        rapidjson::Document json;
        json.Parse(text.c_str(), text.size());
        EXPECT_FALSE(json.HasParseError()) << text;
        return protocol.FromJson(json, error);
    }

    // The record as T; fails the test when the reader refuses or builds another class.
    template <typename T>
    std::unique_ptr<T> ReadAs(const std::string& text)
    {
        std::string error;
        std::unique_ptr<Vorn::Protocol::Request> request = Read(text, error);
        EXPECT_NE(request, nullptr) << text << " -> " << error;
        auto* typed = dynamic_cast<T*>(request.get());
        EXPECT_NE(typed, nullptr) << text;
        if (typed == nullptr) {
            return nullptr;
        }
        request.release();
        return std::unique_ptr<T>(typed);
    }

    std::optional<rapidjson::Document> Write(const Vorn::Protocol::Response& response)
    {
        std::string error;
        return protocol.ToJson(response, error);
    }
    std::optional<rapidjson::Document> Write(const Vorn::Protocol::Event& event)
    {
        std::string error;
        return protocol.ToJson(event, error);
    }

    // Compact texts of the whole message and of its body.
    template <typename Message>
    std::string Text(const Message& message)
    {
        return TextOf(Write(message));
    }
    template <typename Message>
    std::string Body(const Message& message)
    {
        return BodyOf(Write(message));
    }

    Vorn::Protocol::TimelineProtocol protocol;
};

// A response and the golden text of its body.
struct BodyCase {
    const Vorn::Protocol::Response& response;
    std::string body;
};

// Writes each response through a fresh converter and compares its body.
inline void ExpectBodies(const std::vector<BodyCase>& cases)
{
    Converter converter;
    for (const auto& item : cases) {
        SCOPED_TRACE(item.response.command);
        EXPECT_EQ(converter.Body(item.response), item.body);
    }
}

}  // namespace TimelineTest
