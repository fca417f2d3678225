#pragma once
// What the tests of message classes share: request texts, the compact text of a written
// message or record, and tables of parameter-check cases.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "protocol/JsonFields.h"
#include "protocol/ProtocolMessage.h"
#include "tests/support/ValidJson.h"

namespace Vorn::Test {

// {"id": id, "moduleName": ..., "command": ...[, "params": params]}; no "params" when it is empty.
inline std::string MessageJson(int id, const std::string& moduleName, const std::string& command,
                               const std::string& params)
{
    std::string text =
        R"({"id":)" + std::to_string(id) + R"(,"moduleName":")" + moduleName + R"(","command":")" + command + "\"";
    return text + (params.empty() ? "}" : R"(,"params":)" + params + "}");
}

// What T::FromJson reads from the request text: the request, or null with `error` set.
template <typename T>
std::unique_ptr<T> ReadRequest(const std::string& text, std::string& error)
{
    return T::FromJson(ParseValidJson(text), error);
}

// A response as a handler sends it: its own id 1, the request's id and module, success.
template <typename Response>
Response Answered(int requestId, const std::string& moduleName)
{
    Response response;
    response.id = 1;
    response.requestId = requestId;
    response.moduleName = moduleName;
    response.result = true;
    return response;
}

// Compact text of a written document; a missing document fails the test.
inline std::string TextOf(const std::optional<rapidjson::Document>& document)
{
    std::string text;
    EXPECT_TRUE(document.has_value() && Protocol::Json::WriteText(*document, text));
    return text;
}

// Compact text of a record that writes itself.
inline std::string TextOf(const Protocol::JsonSerializable& record)
{
    rapidjson::Document document;
    std::string text;
    EXPECT_TRUE(Protocol::Json::WriteText(record.ToJson(document.GetAllocator()), text));
    return text;
}

// One case of a parameter check: how it changes a good record, and the check's text (empty
// when the changed record passes).
template <typename Params>
struct CheckCase {
    const char* name;
    std::function<void(Params&)> adjust;
    std::string error;
};

// Runs `check(params, error)` on a copy of `good` per case. A refusal must give the case's
// text; a pass must leave the error text as it was.
template <typename Params, typename Check>
void ExpectChecks(const Params& good, Check check, const std::vector<CheckCase<Params>>& cases)
{
    for (const auto& c : cases) {
        Params params = good;
        c.adjust(params);
        std::string error = "untouched";
        EXPECT_EQ(check(params, error), c.error.empty()) << c.name << ": " << error;
        EXPECT_EQ(error, c.error.empty() ? "untouched" : c.error) << c.name;
    }
}

// The same with the record's own CheckParams.
template <typename Params>
void ExpectChecks(const Params& good, const std::vector<CheckCase<Params>>& cases)
{
    ExpectChecks(
        good, [](const Params& params, std::string& error) { return params.CheckParams(error); }, cases);
}

}  // namespace Vorn::Test
