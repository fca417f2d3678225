/*
 * Asks a backend for the timeline views of one imported rank and compares two such sets of
 * answers. The lane tree in the "parse/success" body drives it: the tree is flattened into lanes,
 * each lane yields requests, and each answer is stored as text under a key made of the command and
 * the lane's name. One walk asks with the rank's own database path, the other within a named
 * project with an empty path, following up the first slice of each lane. Since keys hold neither
 * card nor path, sets from different backends or cards line up by view.
 */
#include "tests/support/TimelineViews.h"

#include <vector>

#include <gtest/gtest.h>

#include "tests/support/WireMessages.h"

namespace Vorn::Test {

namespace {

// Wide enough for every generated trace's lanes, in nanoseconds from the timeline's start.
constexpr const char* WHOLE_TIMELINE = R"("startTime":0,"endTime":100000000000)";

// `object` must be a JSON object. A member that is absent or not a string gives an empty text, so
// callers need no check of their own.
std::string TextMember(const rapidjson::Value& object, const char* name)
{
    return object.HasMember(name) && object[name].IsString() ? object[name].GetString() : "";
}

// Builds the request itself so that the project name goes into it, then waits for the answer to
// `command`.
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

// "data" is an array of rows, each an array of slices. Empty rows are passed over: for [[],
// [{"id":"5"}]] the slice with id 5 is returned. An answer without a body or data gives the empty
// id that callers test for.
FirstSlice FirstSliceOf(const rapidjson::Document& answer)
{
    if (!answer.IsObject() || !answer.HasMember("body") || !answer["body"].HasMember("data")) {
        return {};
    }
    for (const auto& row : answer["body"]["data"].GetArray()) {
        for (const auto& slice : row.GetArray()) {
            // Numbers are kept as text because they are pasted into the next request; a missing
            // one becomes "0", which keeps that request valid JSON.
            const auto number = [&slice](const char* name) {
                return slice.HasMember(name) && slice[name].IsNumber() ? std::to_string(slice[name].GetUint64()) : "0";
            };
            return {TextMember(slice, "id"), number("startTime"), number("depth"), TextMember(slice, "name")};
        }
    }
    return {};
}

// One lane of the rank's tree, as the unit tree lists it under its process.
struct Lane {
    std::string pid;
    std::string tid;
    std::string metaType;

    // "<pid>/<tid> <metaType>": the lane's part of a view's name.
    std::string Name() const { return pid + "/" + tid + " " + metaType; }
};

// The lanes of a "parse/success" body, process by process.
std::vector<Lane> LanesOf(const rapidjson::Value& parseSuccess)
{
    std::vector<Lane> lanes;
    for (const auto& process : parseSuccess["unit"]["children"].GetArray()) {
        const std::string pid = TextMember(process["metadata"], "processId");
        for (const auto& lane : process["children"].GetArray()) {
            const auto& metadata = lane["metadata"];
            lanes.push_back({pid, TextMember(metadata, "threadId"), TextMember(metadata, "metaType")});
        }
    }
    return lanes;
}

std::string ThreadTracesParams(const std::string& rank, const std::string& db, const Lane& lane)
{
    return R"({"cardId":")" + rank + R"(","dbPath":")" + db + R"(","processId":")" + lane.pid +
           R"(","threadId":")" + lane.tid + R"(","metaType":")" + lane.metaType + R"(",)" + WHOLE_TIMELINE +
           R"(,"timePerPx":1})";
}

}  // namespace

std::map<std::string, std::string> AskLaneViewsIn(BackendSession& backend, const rapidjson::Value& parseSuccess,
                                                  const std::string& project)
{
    std::map<std::string, std::string> views;
    const std::string rank = TextMember(parseSuccess["unit"]["metadata"], "cardId");
    std::string searched;
    for (const Lane& lane : LanesOf(parseSuccess)) {
        const rapidjson::Document slices =
            AskIn(backend, project, "unit/threadTraces", ThreadTracesParams(rank, "", lane));
        // Stored before the check for a first slice, so a lane without slices still has its empty
        // answer compared.
        views["unit/threadTraces " + lane.Name()] = AnswerText(slices);
        const FirstSlice first = FirstSliceOf(slices);
        if (first.id.empty()) {
            continue;
        }
        // The object is deliberately left open: the detail request closes it with a brace, the
        // flows request first adds an end time.
        const std::string slice = R"({"rankId":")" + rank + R"(","dbPath":"","pid":")" + lane.pid + R"(","tid":")" +
                                  lane.tid + R"(","id":")" + first.id + R"(","metaType":")" + lane.metaType +
                                  R"(","startTime":)" + first.start + R"(,"depth":)" + first.depth;
        views["unit/threadDetail " + lane.Name()] =
            AnswerText(AskIn(backend, project, "unit/threadDetail", slice + "}"));
        views["unit/flows " + lane.Name()] =
            AnswerText(AskIn(backend, project, "unit/flows", slice + R"(,"endTime":100000000000})"));
        // Keeps the first slice name that is not empty, so the search below runs once for the rank
        // and not once per lane.
        if (searched.empty()) {
            searched = first.name;
        }
    }
    if (!searched.empty()) {
        views["search/all/slices " + searched] = AnswerText(AskIn(
            backend, project, "search/all/slices",
            R"({"rankId":")" + rank + R"(","dbPath":"","searchContent":")" + searched +
                R"(","isMatchCase":false,"isMatchExact":false,"current":1,"pageSize":100,"order":"","orderBy":""})"));
    }
    return views;
}

std::map<std::string, std::string> AskTimelineViews(BackendSession& backend, const rapidjson::Value& parseSuccess)
{
    std::map<std::string, std::string> views;
    // The tree itself is a view too, so a changed lane or time range shows up even where the lane
    // answers agree.
    views["parse/success"] = BackendSession::Text(parseSuccess);
    const std::string rank = TextMember(parseSuccess["unit"]["metadata"], "cardId");
    const std::string db = TextMember(parseSuccess, "dbPath");
    for (const Lane& lane : LanesOf(parseSuccess)) {
        views["unit/threadTraces " + lane.Name()] =
            AnswerText(backend.Ask("unit/threadTraces", ThreadTracesParams(rank, db, lane), db));
        views["unit/threads " + lane.Name()] = AnswerText(backend.Ask(
            "unit/threads", R"({"rankId":")" + rank + R"(","dbPath":")" + db + R"(",)" + WHOLE_TIMELINE +
                                R"(,"metadataList":[{"tid":")" + lane.tid + R"(","pid":")" + lane.pid +
                                R"(","metaType":")" + lane.metaType + R"("}]})",
            db));
    }
    views["systemView/overall"] = AnswerText(
        backend.Ask("systemView/overall", R"({"rankId":")" + rank + R"(","current":1,"pageSize":100})", db));
    return views;
}

std::string AnswerText(const rapidjson::Value& answer)
{
    if (!answer.IsObject()) {
        return "";
    }
    // Only an explicit false "result" counts as failure; an answer without that member is judged
    // by its body.
    if (answer.HasMember("result") && answer["result"].IsBool() && !answer["result"].GetBool()) {
        // Code and message are both needed for the long form. An error with code 5 and message "x"
        // starts with "failed 5"; with either member absent the text is just "failed".
        const bool named = answer.HasMember("error") && answer["error"].IsObject() &&
                           answer["error"].HasMember("code") && answer["error"].HasMember("message");
        return named ? "failed " + BackendSession::Text(answer["error"]["code"]) + " " +
                           BackendSession::Text(answer["error"]["message"])
                     : "failed";
    }
    return answer.HasMember("body") ? BackendSession::Text(answer["body"]) : "";
}

rapidjson::Document UnderCard(const rapidjson::Value& parseSuccess, const std::string& card)
{
    rapidjson::Document tree;
    // The tree is copied into the new document's own allocator, so the caller's body keeps its
    // card id. SetString with an allocator copies the characters too, so `card` need not outlive
    // the result.
    tree.CopyFrom(parseSuccess, tree.GetAllocator());
    tree["unit"]["metadata"]["cardId"].SetString(card.c_str(), static_cast<rapidjson::SizeType>(card.size()),
                                                 tree.GetAllocator());
    return tree;
}

void ExpectSameViews(const std::map<std::string, std::string>& expected,
                     const std::map<std::string, std::string>& actual, const std::string& what)
{
    // Two empty sets would otherwise compare as equal and prove nothing. The fatal assertion
    // returns from this function only, not from the calling test.
    ASSERT_FALSE(expected.empty()) << what;
    size_t differing = 0;
    for (const auto& [view, answer] : expected) {
        const auto found = actual.find(view);
        // A missing view and a differing answer are treated alike. The whole texts are compared;
        // just the printed part is cut to 300 characters.
        if (found == actual.end() || found->second != answer) {
            ++differing;
            ADD_FAILURE() << what << ": " << view << "\n  expected " << answer.substr(0, 300) << "\n  actual   "
                          << (found == actual.end() ? "none" : found->second.substr(0, 300));
        }
    }
    // The first loop cannot see views that exist only in `actual`, so they are looked for
    // separately. One missing and one extra view make two differences.
    for (const auto& [view, answer] : actual) {
        if (expected.count(view) == 0) {
            ++differing;
            ADD_FAILURE() << what << ": " << view << " not asked of the file alone, answered " << answer.substr(0, 300);
        }
    }
    EXPECT_EQ(differing, 0u) << what << " of " << expected.size() << " views";
}

// Works on its own copy of the map and rewrites the answers only; the keys stay as they are, so
// the views still line up.
std::map<std::string, std::string> WithoutBaselineMark(std::map<std::string, std::string> views)
{
    for (auto& [view, answer] : views) {
        answer = ReplaceAll(answer, "Baseline_", "");
    }
    return views;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    // An empty `from` is found at every position, and the loop below would never end.
    if (from.empty()) {
        return text;
    }
    // Matches are taken from left to right without overlap, and inserted text is not searched
    // again: "aaa" with "aa" written as "b" gives "ba".
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace Vorn::Test
