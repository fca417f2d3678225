// The communication groups of "systemView/overall" over an imported trace follow the names and
// ids the file gives, whatever its layout: two communication processes of device 0 without
// thread sort indexes, one with a group and a plane, one with a group and two planes, whose
// thread names come first, last or between the slices. The plane slices come before the group
// slices in the file, so the order in which the import first meets the threads (the track ids)
// differs from layout to layout. Read in a fresh backend, or read again in place of another
// layout of the file, every layout answers the same groups with the same wait and transmit
// times, and its threads get their track ids in the order of that file alone.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Test::BackendSession;
using Vorn::Test::JsonTraceText;

struct ThreadOf {
    int pid;
    int tid;
    const char* name;
};

// Device 0 (pid & 0x1f): the overlap categories, then the two communication processes.
constexpr ThreadOf THREADS[] = {
    {32, 10, "Computing"},
    {32, 12, "Communication(Not Overlapped)"},
    {32, 13, "Free"},
    {128, 5, "Group 0 Communication"},
    {128, 2, "Plane 0"},
    {160, 9, "Group 1 Communication"},
    {160, 1, "Plane 0"},
    {160, 4, "Plane 1"},
};

struct SliceOf {
    int pid;
    int tid;
    const char* name;
    double start;  // microseconds
    double duration;
};

// Not overlapped: 10 to 30. Group 0's operator lies in it for 10, its plane waits 3 (the first
// Notify_Wait; the last follows two sends); group 1's operator lies in it for 8, its planes wait
// 2 and 4, of which the smaller counts. Planes come first.
constexpr SliceOf SLICES[] = {
    {128, 2, "Notify_Wait", 10, 3},
    {160, 4, "Notify_Wait", 21, 4},
    {128, 2, "RDMASend", 13, 1},
    {128, 2, "RDMASend", 14, 1},
    {160, 1, "Notify_Wait", 20, 2},
    {128, 2, "Notify_Wait", 15, 2},
    {160, 9, "trellop_allGather_1", 20, 8},
    {128, 5, "trellop_allReduce_0", 10, 10},
    {32, 10, "Computing", 0, 10},
    {32, 12, "Communication(Not Overlapped)", 10, 20},
    {32, 13, "Free", 30, 10},
};
constexpr size_t SLICE_COUNT = sizeof(SLICES) / sizeof(SLICES[0]);

using Place = std::pair<int, int>;

// The slices [from, to) of SLICES; their places go to `met`.
JsonTraceText Slices(size_t from, size_t to, std::vector<Place>& met)
{
    JsonTraceText slices;
    for (size_t index = from; index < to; ++index) {
        const SliceOf& slice = SLICES[index];
        slices.Slice(slice.pid, slice.tid, slice.name, slice.start, slice.duration);
        met.emplace_back(slice.pid, slice.tid);
    }
    return slices;
}

// The process and thread names; the threads' places go to `met`.
JsonTraceText Names(std::vector<Place>& met)
{
    JsonTraceText names;
    names.Process(32, "Overlap Analysis").Process(128, "Communication").Process(160, "Communication");
    for (const ThreadOf& thread : THREADS) {
        names.Thread(thread.pid, thread.tid, thread.name);
        met.emplace_back(thread.pid, thread.tid);
    }
    return names;
}

struct Layout {
    std::string name;
    std::string text;
    // pid/thread name by track id: the order in which the file first names each thread.
    std::vector<std::string> trackOrder;
};

// "pid/thread name" of each place at its first appearance.
std::vector<std::string> FirstMet(const std::vector<Place>& places)
{
    std::set<Place> seen;
    std::vector<std::string> names;
    for (const Place& place : places) {
        if (!seen.insert(place).second) {
            continue;
        }
        for (const ThreadOf& thread : THREADS) {
            if (Place(thread.pid, thread.tid) == place) {
                names.push_back(std::to_string(thread.pid) + "/" + thread.name);
            }
        }
    }
    return names;
}

// The names before, after and between the slices.
std::vector<Layout> Layouts()
{
    std::vector<Layout> layouts;
    const auto add = [&layouts](const std::string& name, const std::vector<std::pair<size_t, bool>>& parts) {
        // Each part: the slices up to its index, then the names when it says so.
        JsonTraceText trace;
        std::vector<Place> met;
        size_t from = 0;
        for (const auto& [to, names] : parts) {
            trace.Append(Slices(from, to, met));
            from = to;
            if (names) {
                trace.Append(Names(met));
            }
        }
        layouts.push_back({name, trace.Text(), FirstMet(met)});
    };
    add("names first", {{0, true}, {SLICE_COUNT, false}});
    add("names last", {{SLICE_COUNT, true}});
    add("names between the slices", {{2, true}, {SLICE_COUNT, false}});
    return layouts;
}

// "<group>: <total> wait <wait> transmit <transmit>" for each group node under the
// not-overlapped communication node, in the tree's order.
std::vector<std::string> GroupLines(const rapidjson::Document& answer)
{
    std::vector<std::string> lines;
    if (!answer.IsObject() || !answer.HasMember("body") || !answer["body"].HasMember("data")) {
        return lines;
    }
    const auto number = [](const rapidjson::Value& node) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.2f", node["totalTime"].GetDouble());
        return std::string(text);
    };
    for (const auto& node : answer["body"]["data"].GetArray()) {
        if (std::string(node["name"].GetString()) != "Communication(Not Overlapped) Time" ||
            !node.HasMember("children")) {
            continue;
        }
        for (const auto& group : node["children"].GetArray()) {
            std::string line = std::string(group["name"].GetString()) + ": " + number(group);
            for (const auto& part : group["children"].GetArray()) {
                line += std::string(" ") + part["name"].GetString() + " " + number(part);
            }
            lines.push_back(line);
        }
    }
    return lines;
}

const std::vector<std::string> EXPECTED_GROUPS = {
    "Group 0 Communication: 10.00 Wait Time 3.00 Transmit Time 7.00",
    "Group 1 Communication: 8.00 Wait Time 2.00 Transmit Time 6.00",
};

// Every thread as stored: no sort index given, none stored, whichever event met it first.
const std::vector<std::string> EXPECTED_THREADS = {
    "128|2|Plane 0|NULL",       "128|5|Group 0 Communication|NULL", "160|1|Plane 0|NULL",
    "160|4|Plane 1|NULL",       "160|9|Group 1 Communication|NULL", "32|10|Computing|NULL",
    "32|12|Communication(Not Overlapped)|NULL", "32|13|Free|NULL",
};

// Imports the run as project "job" and checks the answer and the rows of the layout.
void ImportAndCheck(BackendSession& backend, const std::filesystem::path& run, const Layout& layout)
{
    Vorn::Test::MakeTrainingRun(run, 0, layout.text);
    const auto messages = backend.Import("job", run);
    ASSERT_FALSE(messages.empty()) << layout.name << backend.Server().ReadLog();
    const auto& reply = messages.front().json;
    ASSERT_TRUE(reply["result"].GetBool() && !reply["body"]["result"].Empty()) << messages.front().text;
    const std::string rank = reply["body"]["result"][0]["rankId"].GetString();
    const std::string db = reply["body"]["result"][0]["dbPath"].GetString();
    ASSERT_NE(Vorn::Test::FindEvent(messages, "parse/success"), nullptr) << layout.name;

    const auto answer =
        backend.Ask("systemView/overall", R"({"rankId":")" + rank + R"(","current":1,"pageSize":10})", db);
    ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool()) << layout.name << backend.Server().ReadLog();
    EXPECT_EQ(GroupLines(answer), EXPECTED_GROUPS) << layout.name << "\n" << BackendSession::Text(answer);

    EXPECT_EQ(Vorn::Test::ReadSqlColumn(db, "SELECT pid || '|' || tid || '|' || thread_name || '|' || "
                                            "quote(thread_sort_index) FROM thread ORDER BY pid, tid"),
              EXPECTED_THREADS)
        << layout.name;
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(db, "SELECT pid || '/' || thread_name FROM thread ORDER BY track_id"),
              layout.trackOrder)
        << layout.name;
}

TEST(OverallGroupLayoutEndToEnd, EveryLayoutOfATraceGivesTheSameGroups)
{
    Vorn::Test::TempDir data("pendrask-group-layouts");
    for (const Layout& layout : Layouts()) {
        BackendSession backend;
        ASSERT_TRUE(backend.IsReady());
        ImportAndCheck(backend, data / layout.name, layout);
    }
}

TEST(OverallGroupLayoutEndToEnd, ALayoutReadInPlaceOfAnotherAnswersAsInAFreshBackend)
{
    Vorn::Test::TempDir data("pendrask-group-replaced");
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    // Each import replaces the file before it: the run's one trace is written anew each time.
    const std::vector<Layout> layouts = Layouts();
    for (const size_t index : {1, 0, 2, 1}) {
        ImportAndCheck(backend, data / "run", layouts[index]);
    }
}

}  // namespace
