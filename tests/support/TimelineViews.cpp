#include "tests/support/TimelineViews.h"

#include "tests/support/WireMessages.h"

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

rapidjson::Document AskIn(BackendSession& backend, const std::string& project, const std::string& command,
                          const std::string& params)
{
    return backend.SendAndAwait(RequestJson(backend.NextRequestId(), "timeline", command, params, project), command);
}

// The first slice of a "unit/threadTraces" body, as (id, start, depth, name); empty id when none.
struct FirstSlice {
    std::string id;
    std::string start;
    std::string depth;
    std::string name;
};

FirstSlice FirstSliceOf(const rapidjson::Document& answer)
{
    if (!answer.IsObject() || !answer.HasMember("body") || !answer["body"].HasMember("data")) {
        return {};
    }
    for (const auto& row : answer["body"]["data"].GetArray()) {
        for (const auto& slice : row.GetArray()) {
            const auto number = [&slice](const char* name) {
                return slice.HasMember(name) && slice[name].IsNumber() ? std::to_string(slice[name].GetUint64()) : "0";
            };
            return {TextMember(slice, "id"), number("startTime"), number("depth"), TextMember(slice, "name")};
        }
    }
    return {};
}

}  // namespace

std::map<std::string, std::string> AskLaneViewsIn(BackendSession& backend, const rapidjson::Value& parseSuccess,
                                                  const std::string& project)
{
    std::map<std::string, std::string> views;
    const std::string rank = TextMember(parseSuccess["unit"]["metadata"], "cardId");
    std::string searched;
    for (const auto& process : parseSuccess["unit"]["children"].GetArray()) {
        const std::string pid = TextMember(process["metadata"], "processId");
        for (const auto& lane : process["children"].GetArray()) {
            const auto& metadata = lane["metadata"];
            const std::string tid = TextMember(metadata, "threadId");
            const std::string metaType = TextMember(metadata, "metaType");
            const std::string name = pid + "/" + tid + " " + metaType;
            const rapidjson::Document slices = AskIn(
                backend, project, "unit/threadTraces",
                R"({"cardId":")" + rank + R"(","dbPath":"","processId":")" + pid + R"(","threadId":")" + tid +
                    R"(","metaType":")" + metaType + R"(",)" + WHOLE_TIMELINE + R"(,"timePerPx":1})");
            views["unit/threadTraces " + name] = BodyText(slices);
            const FirstSlice first = FirstSliceOf(slices);
            if (first.id.empty()) {
                continue;
            }
            const std::string slice = R"({"rankId":")" + rank + R"(","dbPath":"","pid":")" + pid + R"(","tid":")" +
                                      tid + R"(","id":")" + first.id + R"(","metaType":")" + metaType +
                                      R"(","startTime":)" + first.start + R"(,"depth":)" + first.depth;
            views["unit/threadDetail " + name] = BodyText(AskIn(backend, project, "unit/threadDetail", slice + "}"));
            views["unit/flows " + name] =
                BodyText(AskIn(backend, project, "unit/flows", slice + R"(,"endTime":100000000000})"));
            if (searched.empty()) {
                searched = first.name;
            }
        }
    }
    if (!searched.empty()) {
        views["search/all/slices " + searched] = BodyText(AskIn(
            backend, project, "search/all/slices",
            R"({"rankId":")" + rank + R"(","dbPath":"","searchContent":")" + searched +
                R"(","isMatchCase":false,"isMatchExact":false,"current":1,"pageSize":100,"order":"","orderBy":""})"));
    }
    return views;
}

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
