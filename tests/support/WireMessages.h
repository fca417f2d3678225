#pragma once
// Request texts as the front end sends them and the parsed answers, for end-to-end tests.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace Vorn::Test {

// {"id": id, "type": "request", "moduleName": ..., "command": ..., "projectName": ..., "params": params}
inline std::string RequestJson(int id, const std::string& moduleName, const std::string& command,
                               const std::string& params = "{}", const std::string& projectName = "")
{
    return R"({"id":)" + std::to_string(id) + R"(,"type":"request","moduleName":")" + moduleName +
           R"(","command":")" + command + R"(","projectName":")" + projectName + R"(","params":)" + params + "}";
}

// The same with the base member "fileId", which commands of one file's database read.
inline std::string RequestJsonForFile(int id, const std::string& moduleName, const std::string& command,
                                      const std::string& params, const std::string& fileId)
{
    return R"({"id":)" + std::to_string(id) + R"(,"type":"request","moduleName":")" + moduleName +
           R"(","command":")" + command + R"(","projectName":"","fileId":")" + fileId + R"(","params":)" + params +
           "}";
}

// The Global module's "heartCheck", which every running backend answers.
inline std::string HeartCheckJson(int id)
{
    return RequestJson(id, "global", "heartCheck");
}

// `levels` openings followed by as many closings: Nested(2) is "[[]]", and
// Nested(2, "{\"a\":", "}") is {"a":{"a":}} (not JSON, but just as deep).
inline std::string Nested(size_t levels, const std::string& open = "[", const std::string& close = "]")
{
    std::string text;
    text.reserve(levels * (open.size() + close.size()));
    for (size_t i = 0; i < levels; ++i) {
        text += open;
    }
    for (size_t i = 0; i < levels; ++i) {
        text += close;
    }
    return text;
}

// The member names of a JSON object, in their order (member order is part of the wire form).
inline std::vector<std::string> MemberNames(const rapidjson::Value& object)
{
    std::vector<std::string> names;
    for (const auto& member : object.GetObject()) {
        names.emplace_back(member.name.GetString());
    }
    return names;
}

// The answer parsed; a null document when nothing came or it is not JSON.
inline rapidjson::Document ParseJson(const std::optional<std::string>& text)
{
    rapidjson::Document document;
    document.Parse(text.value_or("").c_str());
    return document;
}

}  // namespace Vorn::Test
