// Traces in the shape PyTorch's profiler writes them (a bare array of complete events on pid
// "CPU functions", whole microseconds), one event changed in one field, imported over the
// WebSocket: an event whose time is no finite number in range is left out and never moves the
// rank's start; a name or lane id of the wrong type is mended; each is said once, in the note
// of "parse/success" (file, count, the first one's byte and field) and as a warning in the log.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

using Vorn::Test::BackendSession;
using Vorn::Test::NamedMessage;

std::string Op(const std::string& name, const std::string& ts, const std::string& dur, const std::string& tid = "1")
{
    return R"({"name": ")" + name + R"(", "ph": "X", "ts": )" + ts + R"(, "dur": )" + dur + R"(, "tid": )" + tid +
           R"(, "pid": "CPU functions", "args": {}})";
}

// Three sound operators around `changed`; the earliest sound one starts at 401 us.
std::string PytorchTrace(const std::string& changed)
{
    return "[" + Op("aten::linear", "401", "10") + ",\n" + Op("aten::add_", "405", "3") + ",\n" + changed + ",\n" +
           Op("aten::relu", "420", "5") + "\n]\n";
}

const NamedMessage* Find(const std::vector<NamedMessage>& messages, const std::string& name)
{
    for (const auto& message : messages) {
        if (message.name == name) {
            return &message;
        }
    }
    return nullptr;
}

std::string Member(const rapidjson::Value& object, const char* name)
{
    return object.IsObject() && object.HasMember(name) && object[name].IsString() ? object[name].GetString() : "";
}

// "name@start" of every slice of every lane the rank's "parse/success" names, start in us
// from the rank's start; the window is the first 2 ms, narrow enough for
// every slice to be drawn.
std::multiset<std::string> Slices(BackendSession& backend, const rapidjson::Value& success)
{
    std::multiset<std::string> slices;
    const std::string rank = Member(success["unit"]["metadata"], "cardId");
    const std::string db = Member(success, "dbPath");
    for (const auto& process : success["unit"]["children"].GetArray()) {
        const std::string pid = Member(process["metadata"], "processId");
        for (const auto& lane : process["children"].GetArray()) {
            const auto answer = backend.Ask(
                "unit/threadTraces", R"({"cardId":")" + rank + R"(","dbPath":")" + db + R"(","processId":")" + pid +
                                         R"(","threadId":")" + Member(lane["metadata"], "threadId") +
                                         R"(","metaType":")" + Member(lane["metadata"], "metaType") +
                                         R"(","startTime":0,"endTime":2000000,"timePerPx":1})",
                db);
            if (!answer.IsObject() || !answer["result"].GetBool()) {
                slices.insert("lane " + pid + "/" + Member(lane["metadata"], "threadId") + " failed");
                continue;
            }
            for (const auto& depth : answer["body"]["data"].GetArray()) {
                for (const auto& slice : depth.GetArray()) {
                    slices.insert(std::string(slice["name"].GetString()) + "@" +
                                     std::to_string(slice["startTime"].GetUint64() / 1000));
                }
            }
        }
    }
    return slices;
}

TEST(BadFieldsEndToEnd, EachBadFieldIsSaidOnceAndNeverMovesTheStart)
{
    struct Case {
        const char* what;
        std::string changed;      // the third element of the trace
        const char* counts;       // "" when the file is taken as it stands
        const char* said;         // what the note says of the first finding, after its byte
        std::multiset<std::string> slices;
    };
    const std::multiset<std::string> sound = {"aten::linear@0", "aten::add_@4", "aten::relu@19"};
    const std::vector<Case> cases = {
        {"ts a word", Op("bad", R"("abc")", "1"), "1 event left out",
         R"("ts" "abc" is no finite time in range, so the event was left out)", sound},
        {"ts null", Op("bad", "null", "1"), "1 event left out",
         R"("ts" null is no finite time in range, so the event was left out)", sound},
        {"ts beyond any time", Op("bad", "1e300", "1"), "1 event left out",
         R"("ts" 1e300 is no finite time in range, so the event was left out)", sound},
        {"ts negative", Op("bad", "-5", "1"), "1 event left out",
         R"("ts" -5 is no finite time in range, so the event was left out)", sound},
        {"ts missing", R"({"name": "bad", "ph": "X", "dur": 1, "tid": 1, "pid": "CPU functions"})",
         "1 event left out", R"(the event has no "ts", so it was left out)", sound},
        {"dur negative", Op("bad", "300", "-5"), "1 event left out",
         R"("dur" -5 is no finite time in range, so the event was left out)", sound},
        {"dur a word", Op("bad", "300", R"("x")"), "1 event left out",
         R"("dur" "x" is no finite time in range, so the event was left out)", sound},
        {"ph a number", R"({"name": "bad", "ph": 1, "ts": 300, "dur": 1, "tid": 1, "pid": "CPU functions"})",
         "1 event left out", R"("ph" 1 is no phase text, so the event was left out)", sound},
        {"a bare number", "42", "1 event left out", "the entry 42 is no event object, so it was left out", sound},
        {"name a number", R"({"name": 123, "ph": "X", "ts": 410, "dur": 1, "tid": 1, "pid": "CPU functions"})",
         "1 event mended", R"("name" 123 is no text, so the event is named by it)",
         {"aten::linear@0", "aten::add_@4", "123@9", "aten::relu@19"}},
        {"tid an array", Op("odd", "410", "1", "[1]"), "1 event mended",
         R"("tid" [1] is no number or text, so its lane is named by it)",
         {"aten::linear@0", "aten::add_@4", "aten::relu@19", "odd@9"}},
        {"ts a decimal text", Op("late", R"("1234")", "1"), "", "",
         {"aten::linear@0", "aten::add_@4", "aten::relu@19", "late@833"}},
    };
    const Vorn::Test::TempDir dir("pendrask-bad-fields");
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog();
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = PytorchTrace(c.changed);
        const std::string path = Vorn::Test::WriteFile(
            dir.Path() / ("case" + std::to_string(++number)) / "host_1.1.pt.trace.json", text);
        const auto messages = backend.Import("bad" + std::to_string(number), path);
        const NamedMessage* success = Find(messages, "parse/success");
        ASSERT_NE(success, nullptr) << backend.Server().ReadLog();
        const auto& body = success->json["body"];
        EXPECT_EQ(Member(body, "startTime"), "401000");
        EXPECT_EQ(Slices(backend, body), c.slices);
        const std::string warning = "Events not taken as they stand. " + path;
        if (std::string(c.counts).empty()) {
            EXPECT_FALSE(body.HasMember("note")) << Member(body, "note");
            EXPECT_EQ(backend.Server().CountInLog(warning), 0U);
            continue;
        }
        const auto byte = text.find(c.changed);
        EXPECT_EQ(Member(body, "note"), path + ": " + c.counts + ". First, at byte " + std::to_string(byte) + ", " +
                                            c.said + ".");
        EXPECT_EQ(backend.Server().CountInLog(warning), 1U);
    }
}

// Several findings in one file: counted together and said once, by the first of them; a file
// imported again says it again from what its database kept.
TEST(BadFieldsEndToEnd, ManyFindingsOfOneFileAreOneNote)
{
    const std::string text = "[" + Op("aten::linear", "401", "10") + ", 7, " + Op("a", "null", "1") + ", " +
                             Op("b", "402", "1", "true") + ", " + Op("c", "403", "-1") + "]";
    const Vorn::Test::TempDir dir("pendrask-bad-fields-many");
    const std::string path = Vorn::Test::WriteFile(dir.Path() / "one.pt.trace.json", text);
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog();
    const std::string expected = path + ": 3 events left out, 1 event mended. First, at byte " +
                                 std::to_string(text.find(", 7,") + 2) +
                                 ", the entry 7 is no event object, so it was left out.";
    for (const char* project : {"first", "again"}) {
        SCOPED_TRACE(project);
        const auto messages = backend.Import(project, path);
        const NamedMessage* success = Find(messages, "parse/success");
        ASSERT_NE(success, nullptr) << backend.Server().ReadLog();
        EXPECT_EQ(Member(success->json["body"], "note"), expected);
    }
}

// A trace read in chunks of 4 KiB, bad events in later chunks than the first: counted over
// the whole file, the first named by its byte in the file.
TEST(BadFieldsEndToEnd, FindingsOfEveryChunkAreOneNoteWithFileBytes)
{
    std::string text = "[";
    std::vector<size_t> bad;
    for (int i = 0; i < 120; ++i) {
        text += i == 0 ? "" : ",\n";
        if (i == 50 || i == 100) {
            bad.push_back(text.size());
            text += Op("bad" + std::to_string(i), "null", "1");
        } else {
            text += Op("aten::op", std::to_string(401 + 3 * i), "2");
        }
    }
    text += "\n]\n";
    ASSERT_GT(bad.front(), 4096U);
    const Vorn::Test::TempDir dir("pendrask-bad-fields-chunks");
    const std::string path = Vorn::Test::WriteFile(dir.Path() / "chunks.pt.trace.json", text);
    BackendSession backend({"--traceChunkSize=4096"});
    ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog();
    const auto messages = backend.Import("chunks", path);
    const NamedMessage* success = Find(messages, "parse/success");
    ASSERT_NE(success, nullptr) << backend.Server().ReadLog();
    EXPECT_EQ(Member(success->json["body"], "note"),
              path + ": 2 events left out. First, at byte " + std::to_string(bad.front()) +
                  R"(, "ts" null is no finite time in range, so the event was left out.)");
    EXPECT_EQ(Member(success->json["body"], "startTime"), "401000");
}

}  // namespace
