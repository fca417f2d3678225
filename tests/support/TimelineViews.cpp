#include "tests/support/TimelineViews.h"

namespace Vorn::Test {

namespace {

// Wide enough for every generated trace's lanes, in nanoseconds from the timeline's start.
constexpr const char* WHOLE_TIMELINE = R"("startTime":0,"endTime":100000000000)";

std::string TextMember(const rapidjson::Value& object, const char* name)
{
    return object.HasMember(name) && object[name].IsString() ? object[name].GetString() : "";
}

std::string BodyText(const rapidjson::Document& answer)
{
    return answer.IsObject() && answer.HasMember("body") ? BackendSession::Text(answer["body"]) : "";
}

}  // namespace

std::map<std::string, std::string> AskTimelineViews(BackendSession& backend, const rapidjson::Value& parseSuccess)
{
    std::map<std::string, std::string> views;
    views["parse/success"] = BackendSession::Text(parseSuccess);
    const std::string rank = TextMember(parseSuccess["unit"]["metadata"], "cardId");
    const std::string db = TextMember(parseSuccess, "dbPath");
    for (const auto& process : parseSuccess["unit"]["children"].GetArray()) {
        const std::string pid = TextMember(process["metadata"], "processId");
        for (const auto& lane : process["children"].GetArray()) {
            const auto& metadata = lane["metadata"];
            const std::string tid = TextMember(metadata, "threadId");
            const std::string metaType = TextMember(metadata, "metaType");
            const std::string name = pid + "/" + tid + " " + metaType;
            views["unit/threadTraces " + name] = BodyText(backend.Ask(
                "unit/threadTraces", R"({"cardId":")" + rank + R"(","dbPath":")" + db + R"(","processId":")" + pid +
                                         R"(","threadId":")" + tid + R"(","metaType":")" + metaType + R"(",)" +
                                         WHOLE_TIMELINE + R"(,"timePerPx":1})",
                db));
            views["unit/threads " + name] = BodyText(backend.Ask(
                "unit/threads", R"({"rankId":")" + rank + R"(","dbPath":")" + db + R"(",)" + WHOLE_TIMELINE +
                                    R"(,"metadataList":[{"tid":")" + tid + R"(","pid":")" + pid +
                                    R"(","metaType":")" + metaType + R"("}]})",
                db));
        }
    }
    views["systemView/overall"] = BodyText(
        backend.Ask("systemView/overall", R"({"rankId":")" + rank + R"(","current":1,"pageSize":100})", db));
    return views;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    if (from.empty()) {
        return text;
    }
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace Vorn::Test
