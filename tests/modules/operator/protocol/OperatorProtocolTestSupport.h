#pragma once
// The operator converter as the server uses it: JSON text -> reader -> record, and
// record -> writer -> compact text.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "modules/operator/OperatorProtocol.h"
#include "protocol/JsonFields.h"
#include "tests/support/ValidJson.h"

namespace OperatorTest {

// A request of the operator module; `params` is JSON text, or empty for none.
inline std::string Message(const std::string& command, const std::string& params = "")
{
    std::string text = R"({"id":1,"type":"request","moduleName":"operator","command":")" + command + "\"";
    if (!params.empty()) {
        text += R"(,"params":)" + params;
    }
    return text + "}";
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

class Converter {
public:
    Converter() { protocol.Register(); }

    // The record read from `text`; null with `error` set when the reader refuses.
    std::unique_ptr<Vorn::Protocol::Request> Read(const std::string& text, std::string& error)
    {
        return protocol.FromJson(Vorn::Test::ParseValidJson(text), error);
    }

    // The record as T; fails the test when the reader refuses or builds another class.
    template <typename T>
    std::unique_ptr<T> ReadAs(const std::string& text, std::string* error = nullptr)
    {
        std::string ownError;
        std::string& readError = error != nullptr ? *error : ownError;
        std::unique_ptr<Vorn::Protocol::Request> request = Read(text, readError);
        auto* typed = dynamic_cast<T*>(request.get());
        EXPECT_NE(typed, nullptr) << text << " -> " << readError;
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

    Vorn::Protocol::OperatorProtocol protocol;
};

}  // namespace OperatorTest
