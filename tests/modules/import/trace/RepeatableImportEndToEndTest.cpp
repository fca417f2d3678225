// The same trace gives the same stored rows on every import, ids included, as users meet it:
// "import/action" over the WebSocket into fresh backends. A trace above the chunk size is read
// in several chunks at once; its rows still get their ids in file order, so the depths of
// slices that start together (laid out by track, start and id) and every view without an order
// of its own come out the same each time. Processes and threads that tie keep the order the
// file names them in.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "modules/import/trace/JsonTraceSplitter.h"
#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

using Vorn::Test::BackendSession;
using Vorn::Test::JsonTraceText;
using Vorn::Test::ReadSqlColumn;

// Steps of a training job on two processes until the text passes `minBytes`. Each step puts
// on its thread a "step" holding two "op" slices with the same start and length (a tie the
// depth layout breaks by id) and a "leaf", a flow to the next thread and a memory sample; new
// threads start every few thousand steps, so later chunks bring tracks of their own. Every
// slice carries its place in the file as "seq".
std::string ChunkedTrace(size_t minBytes)
{
    JsonTraceText trace;
    trace.Process(4000, "python3", "CPU").Process(0, "python3", "NPU 0");
    int64_t seq = 0;
    const auto slice = [&trace, &seq](int pid, int tid, const char* name, double start, double duration) {
        trace.Slice(pid, tid, name, start, duration, "", R"({"seq":)" + std::to_string(seq++) + "}");
    };
    for (int step = 0; trace.Size() < minBytes; ++step) {
        const int pid = step % 2 == 0 ? 4000 : 0;
        const int tid = 1 + step % 5 + 5 * (step / 4000);
        const double start = 10.0 * step;
        if (step % 4000 < 2) {
            trace.Thread(pid, tid, "worker");
        }
        slice(pid, tid, "step", start, 9);
        slice(pid, tid, "op", start, 4);
        slice(pid, tid, "op", start, 4);
        slice(pid, tid, "leaf", start + 5, 1);
        const std::string flowId = std::to_string(step);
        trace.Flow("s", flowId, "async", pid, tid, start).Flow("f", flowId, "async", pid, tid + 1, start + 5);
        trace.Raw(R"({"ph":"C","name":"mem","pid":)" + std::to_string(pid) + R"(,"tid":0,"ts":)" +
                  std::to_string(10 * step + 1) + R"(,"args":{"value":)" + std::to_string(step % 97) + "}}");
    }
    return trace.Text();
}

// Every row of the tables the chunks write, ids and row order included.
const char* const TABLE_ROWS[] = {
    "SELECT id || '|' || timestamp || '|' || duration || '|' || quote(name) || '|' || quote(depth) || '|' || "
    "track_id || '|' || quote(cat) || '|' || quote(args) || '|' || quote(cname) || '|' || end_time || '|' || "
    "quote(flag_id) || '|' || quote(group_id) FROM slice ORDER BY id",
    "SELECT track_id || '|' || quote(tid) || '|' || quote(pid) || '|' || quote(thread_name) || '|' || "
    "quote(thread_sort_index) FROM thread ORDER BY track_id",
    "SELECT rowid || '|' || quote(pid) || '|' || quote(process_name) || '|' || quote(label) || '|' || "
    "quote(process_sort_index) || '|' || quote(parentPid) FROM process ORDER BY rowid",
    "SELECT id || '|' || quote(flow_id) || '|' || quote(name) || '|' || quote(cat) || '|' || track_id || '|' || "
    "timestamp || '|' || quote(type) FROM flow ORDER BY id",
    "SELECT id || '|' || quote(name) || '|' || quote(pid) || '|' || timestamp || '|' || quote(cat) || '|' || "
    "quote(args) FROM counter ORDER BY id",
};

// Imports the training run in a backend of its own; its rank's database afterwards.
std::filesystem::path ImportInFreshBackend(const std::filesystem::path& run)
{
    BackendSession backend;
    EXPECT_TRUE(backend.IsReady());
    const auto messages = backend.Import("repeat", run);
    EXPECT_NE(Vorn::Test::FindEvent(messages, "parse/success"), nullptr) << backend.Server().ReadLog();
    return run / "ZORBEL_PROFILER_OUTPUT" / "morvenic_data.db";
}

TEST(RepeatableImportEndToEnd, ATraceOfSeveralChunksWritesTheSameTablesOnEveryImport)
{
#if defined(__SANITIZE_THREAD__)
    // Over 300,000 slices take ThreadSanitizer's build past the import's wait; chunked imports
    // beside requests and resets are checked under it by the smaller end-to-end tests.
    GTEST_SKIP() << "too large an import for ThreadSanitizer's build";
#endif
    Vorn::Test::TempDir data("pendrask-repeat");
    {
        const std::string trace = ChunkedTrace(static_cast<size_t>(Vorn::Module::Timeline::JSON_CHUNK_BYTES) + 8388608);
        const auto output = Vorn::Test::MakeTrainingRun(data / "first", 0, trace);
        Vorn::Test::MakeTrainingRun(data / "second", 0, trace);
        ASSERT_GE(Vorn::Module::Timeline::SplitJsonTraceFile((output / "trace_view.json").string()).size(), 2U);
    }
    const auto first = ImportInFreshBackend(data / "first");
    const auto second = ImportInFreshBackend(data / "second");

    // Ids follow the file: the n-th slice of the file is slice n, also in the later chunks.
    EXPECT_EQ(ReadSqlColumn(first, "SELECT count(*) FROM slice WHERE id != json_extract(args, '$.seq') + 1"),
              std::vector<std::string>{"0"});
    EXPECT_GT(std::stoll(ReadSqlColumn(first, "SELECT count(*) FROM slice").at(0)), 300000);
    // The tie of each step: the first "op" of the file lies above the second.
    EXPECT_EQ(ReadSqlColumn(first, "SELECT count(*) FROM slice a JOIN slice b ON b.id = a.id + 1 WHERE a.name = 'op' "
                                   "AND b.name = 'op' AND a.depth >= b.depth"),
              std::vector<std::string>{"0"});
    for (const char* sql : TABLE_ROWS) {
        const std::vector<std::string> once = ReadSqlColumn(first, sql);
        const std::vector<std::string> again = ReadSqlColumn(second, sql);
        ASSERT_FALSE(once.empty()) << sql;
        ASSERT_EQ(once.size(), again.size()) << sql;
        size_t differing = 0;
        size_t firstDifference = once.size();
        for (size_t i = 0; i < once.size(); ++i) {
            if (once[i] != again[i]) {
                firstDifference = std::min(firstDifference, i);
                ++differing;
            }
        }
        EXPECT_EQ(differing, 0U) << sql << "\nfirst difference: "
                                 << (differing == 0 ? "" : once[firstDifference] + " / " + again[firstDifference]);
    }
}

// "processId" (processes) or "threadId" (their lanes) of each child, in the tree's order.
std::vector<std::string> ChildIds(const rapidjson::Value& node, const char* key)
{
    std::vector<std::string> ids;
    for (const auto& child : node["children"].GetArray()) {
        const auto& metadata = child["metadata"];
        if (metadata.HasMember(key) && metadata[key].IsString()) {
            ids.emplace_back(metadata[key].GetString());
        }
    }
    return ids;
}

TEST(RepeatableImportEndToEnd, ProcessesAndThreadsThatTieKeepTheirFileOrder)
{
    Vorn::Test::TempDir data("pendrask-tied-lanes");
    // Equal names and no sort index: the file's order is the only order. Neither pid order
    // ("0" < "4000") nor tid order ("12" < "7") is the file's.
    JsonTraceText trace;
    trace.Process(4000, "python3", "CPU").Process(0, "python3", "GPU");
    trace.Thread(4000, 7, "worker").Thread(4000, 12, "worker");
    trace.Slice(0, 3, "kernel", 10, 5).Slice(4000, 12, "op", 10, 5).Slice(4000, 7, "op", 20, 5);
    Vorn::Test::MakeTrainingRun(data / "run", 0, trace.Text());

    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    const auto messages = backend.Import("tied", data / "run");
    const auto* success = Vorn::Test::FindEvent(messages, "parse/success");
    ASSERT_NE(success, nullptr) << backend.Server().ReadLog();
    const rapidjson::Value& unit = success->json["body"]["unit"];
    ASSERT_EQ(ChildIds(unit, "processId"), (std::vector<std::string>{"4000", "0"})) << BackendSession::Text(unit);
    EXPECT_EQ(ChildIds(unit["children"][0], "threadId"), (std::vector<std::string>{"7", "12"}))
        << BackendSession::Text(unit);
}

// "pid|thread name|max depth" of every lane under each process, in the tree's order.
std::vector<std::string> LaneLines(const rapidjson::Value& unit)
{
    std::vector<std::string> lines;
    for (const auto& process : unit["children"].GetArray()) {
        const std::string pid = process["metadata"]["processId"].GetString();
        for (const auto& lane : process["children"].GetArray()) {
            const auto& metadata = lane["metadata"];
            lines.push_back(pid + "|" + metadata["threadName"].GetString() + "|" +
                            std::to_string(metadata["maxDepth"].GetInt()));
        }
    }
    return lines;
}

// A trace without sort indexes whose threads are all met by slices at its head, before 400
// slices more. With `namesLate` some are named at the head and the others only behind those
// slices (read in small chunks, their names lie in later chunks than their first slices);
// without it every name comes first, in another order.
std::string LanesTrace(bool namesLate)
{
    JsonTraceText trace;
    trace.Process(1, "python3").Process(2, "Overlap Analysis");
    const auto lateNames = [&trace] {
        trace.Thread(1, 3, "main2").Thread(2, 11, "Communication").Thread(2, 13, "Free");
    };
    if (!namesLate) {
        lateNames();
    }
    trace.Thread(1, 2, "worker").Thread(1, 1, "main").Thread(2, 12, "Communication(Not Overlapped)");
    trace.Thread(2, 10, "Computing");
    for (const auto& [pid, tid] : std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {1, 3}, {2, 10}, {2, 11}, {2, 12},
                                                                    {2, 13}}) {
        trace.Slice(pid, tid, "first", 1, 1);
    }
    for (int index = 0; index < 400; ++index) {
        trace.Slice(1, 1, "padding", 10 + index, 0.5);
    }
    if (namesLate) {
        lateNames();
    }
    return trace.Text();
}

TEST(RepeatableImportEndToEnd, ThreadsWithoutASortIndexListAlikeInOneChunkOrSeveral)
{
    Vorn::Test::TempDir data("pendrask-chunked-lanes");
    // Processes and their threads by name.
    const std::vector<std::string> expected = {
        "2|Communication|1", "2|Communication(Not Overlapped)|1", "2|Computing|1", "2|Free|1",
        "1|main|1",          "1|main2|1",                         "1|worker|1",
    };
    constexpr const char* CHUNK_START = "Init event parser. fileId:";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool severalChunks;
    };
    const std::vector<Case> cases = {
        {"one chunk", {}, false},
        {"chunks of 4 KiB", {"--traceChunkSize=4096"}, true},
    };
    for (const Case& c : cases) {
        BackendSession backend(c.args);
        ASSERT_TRUE(backend.IsReady()) << c.name;
        // The file, then the file profiled again in place with its names first: read anew.
        for (const bool namesLate : {true, false}) {
            const size_t chunksBefore = backend.Server().CountInLog(CHUNK_START);
            const auto output = Vorn::Test::MakeTrainingRun(data / c.name, 0, LanesTrace(namesLate));
            const auto messages = backend.Import("chunked", data / c.name);
            const auto* success = Vorn::Test::FindEvent(messages, "parse/success");
            ASSERT_NE(success, nullptr) << c.name << backend.Server().ReadLog();
            EXPECT_EQ(backend.Server().CountInLog(CHUNK_START) - chunksBefore > 1, c.severalChunks) << c.name;
            EXPECT_EQ(LaneLines(success->json["body"]["unit"]), expected) << c.name << " names late " << namesLate;
            EXPECT_EQ(ReadSqlColumn(output / "morvenic_data.db",
                                    "SELECT count(*) FROM thread WHERE thread_sort_index IS NOT NULL"),
                      std::vector<std::string>{"0"})
                << c.name;
        }
    }
}

}  // namespace

namespace {

// Steps on two threads of one process from `startUs` on, `steps` of them, each a "step" holding
// an "op"; the second thread starts later and ends later. Device 0's overlap lanes split each
// step into computing, communication and free time.
std::string TimedTrace(double startUs, int steps, int device = 0)
{
    const int overlap = 32 + device;
    JsonTraceText trace;
    trace.Process(1, "python3").Thread(1, 2, "main").Thread(1, 3, "worker");
    trace.Process(overlap, "Overlap Analysis").Thread(overlap, 10, "Computing");
    trace.Thread(overlap, 12, "Communication(Not Overlapped)").Thread(overlap, 13, "Free");
    for (int step = 0; step < steps; ++step) {
        const double start = startUs + 20.0 * step;
        trace.Slice(1, 2, "step", start, 15).Slice(1, 2, "op", start + 2, 5);
        trace.Slice(1, 3, "load", start + 30, 4);
        trace.Slice(overlap, 10, "Computing", start, 10);
        trace.Slice(overlap, 12, "Communication(Not Overlapped)", start + 10, 5);
        trace.Slice(overlap, 13, "Free", start + 15, 5);
    }
    return trace.Text();
}

// What a user meets of an import of "job" from `path`: the time range and lane tree of every
// rank ("parse/success", by card), the card offsets and start of "allPagesSuccess", each lane's
// slices as the timeline draws them (times from the start the backend names) and
// "systemView/overall". Keyed by part.
std::map<std::string, std::string> WhatUsersMeet(BackendSession& backend, const std::filesystem::path& path)
{
    std::map<std::string, std::string> answers;
    const auto messages = backend.Import("job", path);
    EXPECT_FALSE(messages.empty()) << backend.Server().ReadLog();
    if (messages.empty()) {
        return answers;
    }
    for (const auto& message : messages) {
        if (message.name == "parse/success") {
            answers["parse/success " + std::string(message.json["body"]["unit"]["metadata"]["cardId"].GetString())] =
                BackendSession::Text(message.json["body"]);
        } else if (message.name == "allPagesSuccess") {
            answers["allPagesSuccess"] = BackendSession::Text(message.json["body"]);
        }
    }
    const auto& reply = messages.front().json;
    EXPECT_TRUE(reply["result"].GetBool()) << messages.front().text;
    for (const auto& card : reply["body"]["result"].GetArray()) {
        const std::string rank = card["rankId"].GetString();
        const std::string db = card["dbPath"].GetString();
        for (const char* thread : {"2", "3"}) {
            const auto lane = backend.Ask("unit/threadTraces",
                                          R"({"cardId":")" + rank + R"(","dbPath":")" + db +
                                              R"(","processId":"1","threadId":")" + thread +
                                              R"(","metaType":"TEXT","startTime":0,"endTime":100000000,"timePerPx":1})",
                                          db);
            EXPECT_TRUE(lane.IsObject() && lane["result"].GetBool()) << rank << " " << thread;
            answers["unit/threadTraces " + rank + " " + thread] = lane.IsObject() ? BackendSession::Text(lane["body"]) : "";
        }
        const auto overall =
            backend.Ask("systemView/overall", R"({"rankId":")" + rank + R"(","current":1,"pageSize":10})", db);
        EXPECT_TRUE(overall.IsObject() && overall["result"].GetBool()) << rank;
        answers["systemView/overall " + rank] = overall.IsObject() ? BackendSession::Text(overall["body"]) : "";
    }
    return answers;
}

// The start of the first slice each lane answer draws, in microseconds from the backend's start.
std::vector<std::string> FirstStarts(const std::map<std::string, std::string>& answers)
{
    std::vector<std::string> starts;
    for (const auto& [part, text] : answers) {
        if (part.rfind("unit/threadTraces", 0) != 0) {
            continue;
        }
        rapidjson::Document lane;
        lane.Parse(text.c_str());
        const auto& firstDepth = lane["data"][0];
        starts.push_back(part + ": " + std::to_string(firstDepth[0]["startTime"].GetUint64()));
    }
    return starts;
}

}  // namespace

TEST(RepeatableImportEndToEnd, ATraceReadAgainAnswersAsInAFreshBackend)
{
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        bool rewritten;     // the file written anew (else imported again as it is)
        uint64_t startNs;   // the start the backend names after the second import
        uint64_t longestNs; // the longest time range it names
    };
    // The later trace starts at 7 ms and lasts longer; the earlier one at 10 us.
    const std::string early = TimedTrace(10, 3);
    const std::string late = TimedTrace(7000, 40);
    const std::vector<Case> cases = {
        {"replaced by a later, longer trace", early, late, true, 7000000, 814000},
        {"replaced by an earlier, shorter trace", late, early, true, 10000, 74000},
        {"the same trace written again", early, early, true, 10000, 74000},
        {"the same file imported again", late, late, false, 7000000, 814000},
    };
    Vorn::Test::TempDir data("pendrask-read-again");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = data / c.name;
        std::map<std::string, std::string> again;
        {
            BackendSession backend;
            ASSERT_TRUE(backend.IsReady());
            Vorn::Test::MakeTrainingRun(run, 0, c.before);
            ASSERT_FALSE(WhatUsersMeet(backend, run).empty());
            if (c.rewritten) {
                // Dated back, so that the file written anew is told from the first by its time.
                std::filesystem::last_write_time(run / "ZORBEL_PROFILER_OUTPUT" / "trace_view.json",
                                                 std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
                Vorn::Test::MakeTrainingRun(run, 0, c.after);
            }
            again = WhatUsersMeet(backend, run);
        }
        BackendSession fresh;
        ASSERT_TRUE(fresh.IsReady());
        const auto first = WhatUsersMeet(fresh, run);
        ASSERT_EQ(again.size(), first.size());
        for (const auto& [part, text] : first) {
            EXPECT_EQ(again[part], text) << part;
        }
        EXPECT_EQ(FirstStarts(again), FirstStarts(first));
        for (const auto& [part, text] : again) {
            if (part.rfind("parse/success", 0) == 0) {
                rapidjson::Document success;
                success.Parse(text.c_str());
                EXPECT_EQ(std::string(success["startTime"].GetString()), std::to_string(c.startNs)) << part;
                EXPECT_EQ(success["maxTimeStamp"].GetUint64(), c.longestNs) << part;
                EXPECT_EQ(success["offset"].GetUint64(), 0U) << part;
            }
        }
    }
}

TEST(RepeatableImportEndToEnd, AFolderReadAgainAfterARunWasRemovedAnswersAsInAFreshBackend)
{
    Vorn::Test::TempDir data("pendrask-run-removed");
    const auto job = data / "job";
    // The run that goes started first: while it counts, the timeline starts at its 10 us.
    Vorn::Test::MakeTrainingRun(job / "kept", 0, TimedTrace(7000, 40));
    Vorn::Test::MakeTrainingRun(job / "removed", 1, TimedTrace(10, 3, 1));
    std::map<std::string, std::string> again;
    {
        BackendSession backend;
        ASSERT_TRUE(backend.IsReady());
        const auto both = WhatUsersMeet(backend, job);
        ASSERT_EQ(both.count("allPagesSuccess"), 1U);
        std::filesystem::remove_all(job / "removed");
        again = WhatUsersMeet(backend, job);
    }
    BackendSession fresh;
    ASSERT_TRUE(fresh.IsReady());
    const auto first = WhatUsersMeet(fresh, job);
    ASSERT_EQ(again.size(), first.size());
    for (const auto& [part, text] : first) {
        EXPECT_EQ(again[part], text) << part;
    }
    rapidjson::Document end;
    end.Parse(again["allPagesSuccess"].c_str());
    ASSERT_TRUE(end.IsObject()) << again["allPagesSuccess"];
    EXPECT_EQ(std::string(end["minTime"].GetString()), "7000000");
}
