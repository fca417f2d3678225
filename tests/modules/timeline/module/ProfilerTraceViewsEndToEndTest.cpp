// A trace in the shape PyTorch's profiler writes (a bare array of "X" events on the process
// "CPU functions", whole-microsecond times, children that end a microsecond after their
// parents, names full of "_", one holding "%", Cyrillic and Greek ones) imported over the
// WebSocket, and the views a user opens on it: the lanes, the search list in every order, the
// find bar's literal and case-blind matching, and the self time of the statistics and of the
// detail panel. The searches are asked of a profiler database too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ProfilerSearchFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

using Vorn::Test::BackendSession;
using Vorn::Test::NamedMessage;

// name, ts, dur (microseconds). "aten::_to_copy" ends 1 us after its parent "aten::to";
// its child "aten::copy_" starts when "aten::to" has ended.
struct Event {
    const char* name;
    int ts;
    int dur;
};
const std::vector<Event> EVENTS = {
    {"ProfilerStep#1", 100, 100}, {"aten::to", 110, 10},   {"aten::_to_copy", 115, 6},
    {"aten::copy_", 120, 1},      {"aten::add_", 130, 10}, {"aten::addmm", 140, 10},
    {"aten::addcmul_", 150, 5},   {"load 100%", 156, 1},   {"%", 157, 1},
    {"прямой_проход", 160, 20},   {"βήμα", 181, 9},
};

std::string PytorchTrace()
{
    std::string text = "[";
    for (const Event& event : EVENTS) {
        text += std::string(text.size() > 1 ? "," : "") + R"({"ph":"X","cat":"cpu_op","name":")" + event.name +
                R"(","pid":"CPU functions","tid":1234,"ts":)" + std::to_string(event.ts) +
                R"(,"dur":)" + std::to_string(event.dur) + R"(,"args":{}})";
    }
    return text + "]";
}

std::string Member(const rapidjson::Value& object, const char* name)
{
    return object.IsObject() && object.HasMember(name) && object[name].IsString() ? object[name].GetString() : "";
}

// The first lane of the first process of a "parse/success" body.
struct Lane {
    std::string card;
    std::string pid;
    std::string tid;
    std::string metaType;
};

Lane FirstLane(const std::vector<NamedMessage>& messages)
{
    for (const NamedMessage& message : messages) {
        if (message.name != "parse/success") {
            continue;
        }
        const auto& unit = message.json["body"]["unit"];
        const auto& process = unit["children"][0];
        const auto& lane = process["children"][0]["metadata"];
        return {Member(unit["metadata"], "cardId"), Member(process["metadata"], "processId"), Member(lane, "threadId"),
                Member(lane, "metaType")};
    }
    return {};
}

// One drawn slice of "unit/threadTraces".
struct Drawn {
    std::string id;
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t depth = 0;
};

// A search over the whole rank: the text and the two flags, and what else the request holds.
std::string Search(const std::string& card, const std::string& text, bool matchCase, bool matchExact,
                   const std::string& more = "")
{
    return R"({"rankId":")" + card + R"(","searchContent":")" + text + R"(","isMatchCase":)" +
           (matchCase ? "true" : "false") + R"(,"isMatchExact":)" + (matchExact ? "true" : "false") + more + "}";
}

struct MatchCase {
    std::string text;
    bool matchCase;
    bool matchExact;
    int count;
};

class ProfilerTraceViewsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.IsReady());
        const auto file = Vorn::Test::WriteFile(data.Path() / "worker0.pt.trace.json", PytorchTrace());
        const auto messages = backend.Import("pytorch", file);
        ASSERT_EQ(BackendSession::Cards(messages).size(), 1u) << backend.Server().ReadLog();
        lane = FirstLane(messages);
        ASSERT_FALSE(lane.card.empty());
    }

    rapidjson::Document Ask(const std::string& command, const std::string& params)
    {
        auto answer = backend.Ask(command, params);
        EXPECT_TRUE(answer.IsObject() && answer["result"].GetBool()) << command << " " << params << " "
                                                                     << (answer.IsObject() ? BackendSession::Text(answer) : "");
        return answer;
    }

    std::string LaneParams() const
    {
        return R"({"cardId":")" + lane.card + R"(","processId":")" + lane.pid + R"(","threadId":")" + lane.tid +
               R"(","metaType":")" + lane.metaType + R"(","startTime":0,"endTime":100000,"timePerPx":1})";
    }

    // Every slice of the lane by name.
    std::map<std::string, Drawn> DrawnSlices()
    {
        std::map<std::string, Drawn> slices;
        const auto answer = Ask("unit/threadTraces", LaneParams());
        if (!answer.IsObject() || !answer.HasMember("body")) {
            return slices;
        }
        for (const auto& row : answer["body"]["data"].GetArray()) {
            for (const auto& slice : row.GetArray()) {
                slices[slice["name"].GetString()] = {Member(slice, "id"), slice["startTime"].GetUint64(),
                                                     slice["endTime"].GetUint64(),
                                                     static_cast<uint32_t>(slice["depth"].GetUint())};
            }
        }
        return slices;
    }

    // "search/count" over the whole rank, and again over the lane locked for the whole trace.
    std::vector<int> Counts(const MatchCase& test)
    {
        const std::string locked = R"(,"metadataList":[{"rankId":")" + lane.card + R"(","pid":")" + lane.pid +
                                   R"(","tid":")" + lane.tid + R"(","metaType":")" + lane.metaType +
                                   R"(","lockStartTime":0,"lockEndTime":100000000}])";
        std::vector<int> counts;
        for (const std::string& more : {std::string(), locked}) {
            const auto answer = Ask("search/count", Search(lane.card, test.text, test.matchCase, test.matchExact, more));
            counts.push_back(answer.IsObject() && answer.HasMember("body") ? answer["body"]["totalCount"].GetInt() : -1);
        }
        return counts;
    }

    // The names of one "search/all/slices" page over the whole rank.
    std::vector<std::string> PageNames(const std::string& text, const std::string& more)
    {
        std::vector<std::string> names;
        const auto answer = Ask("search/all/slices", Search(lane.card, text, false, false, more));
        if (answer.IsObject() && answer.HasMember("body")) {
            for (const auto& row : answer["body"]["searchAllSlicesDetails"].GetArray()) {
                names.push_back(row["name"].GetString());
            }
        }
        return names;
    }

    Vorn::Test::TempDir data{"pendrask-pytorch-views"};
    BackendSession backend;
    Lane lane;
};

// No slice is drawn above a slice that is still open at its start: where "aten::_to_copy"
// outlives its parent, its child does not take the row the parent freed.
TEST_F(ProfilerTraceViewsEndToEnd, NoSliceIsDrawnAboveAnOpenSliceHoldingItsStart)
{
    const auto slices = DrawnSlices();
    ASSERT_EQ(slices.size(), EVENTS.size());
    EXPECT_EQ(slices.at("ProfilerStep#1").depth, 0u);
    EXPECT_EQ(slices.at("aten::to").depth, 1u);
    EXPECT_EQ(slices.at("aten::_to_copy").depth, 2u);
    EXPECT_EQ(slices.at("aten::copy_").depth, 3u);
    for (const auto& [name, slice] : slices) {
        for (const auto& [otherName, other] : slices) {
            if (other.start < slice.start && slice.start < other.end) {
                EXPECT_GT(slice.depth, other.depth) << name << " starts inside " << otherName;
            }
        }
    }
}

// A child one row below counts for its parent's self time, clipped to the parent, in the
// statistics of the lane and in the detail panel alike.
TEST_F(ProfilerTraceViewsEndToEnd, SelfTimeIsTheSameInTheStatisticsAndTheDetail)
{
    const auto slices = DrawnSlices();
    ASSERT_EQ(slices.size(), EVENTS.size());
    const auto threads = Ask("unit/threads", R"({"rankId":")" + lane.card +
                                                 R"(","startTime":0,"endTime":100000000,"metadataList":[{"tid":")" +
                                                 lane.tid + R"(","pid":")" + lane.pid + R"(","metaType":")" +
                                                 lane.metaType + R"("}]})");
    ASSERT_TRUE(threads.IsObject() && threads.HasMember("body"));
    std::map<std::string, uint64_t> statistics;
    for (const auto& row : threads["body"]["data"].GetArray()) {
        statistics[row["title"].GetString()] = row["selfTime"].GetUint64();
    }
    // ns: "aten::to" 10 us less the 5 us of "aten::_to_copy" inside it; "aten::_to_copy" 6 us
    // less "aten::copy_"; the step 100 us less its eight children (66 us).
    const std::map<std::string, uint64_t> expected = {
        {"aten::to", 5000}, {"aten::_to_copy", 5000}, {"ProfilerStep#1", 34000}};
    for (const auto& [name, selfTime] : expected) {
        EXPECT_EQ(statistics[name], selfTime) << "unit/threads " << name;
        const Drawn& slice = slices.at(name);
        const auto detail = Ask("unit/threadDetail", R"({"rankId":")" + lane.card + R"(","pid":")" + lane.pid +
                                                         R"(","tid":")" + lane.tid + R"(","metaType":")" +
                                                         lane.metaType + R"(","id":")" + slice.id +
                                                         R"(","startTime":)" + std::to_string(slice.start) +
                                                         R"(,"depth":)" + std::to_string(slice.depth) + "}");
        ASSERT_TRUE(detail.IsObject() && detail.HasMember("body")) << name;
        EXPECT_EQ(detail["body"]["data"]["selfTime"].GetUint64(), selfTime) << "unit/threadDetail " << name;
    }
}

// The search text is the name's own text ("_" and "%" are no wildcards), and ignoring case
// folds every letter, Cyrillic and Greek ones too; over the whole rank and over a locked lane.
TEST_F(ProfilerTraceViewsEndToEnd, SearchMatchesLiterallyAndFoldsEveryLetter)
{
    const std::vector<MatchCase> cases = {
        {"aten::add_", true, false, 1},      // not "aten::addmm", "aten::addcmul_"
        {"_to", true, false, 1},             // "aten::_to_copy", not "aten::to"
        {"%", true, false, 2},               // "load 100%" and "%"
        {"%", true, true, 1},                // the name "%" alone
        {"ATEN::ADD_", false, false, 1},     // case ignored, still literal
        {"ПРЯМОЙ_ПРОХОД", false, false, 1},  // Cyrillic
        {"ПРЯМОЙ_ПРОХОД", true, false, 0},
        {"Прямой_Проход", false, true, 1},
        {"ΒΉΜΑ", false, false, 1},           // Greek, with a tonos
        {"aten::", false, false, 6},
    };
    for (const MatchCase& test : cases) {
        EXPECT_EQ(Counts(test), (std::vector<int>{test.count, test.count}))
            << test.text << " case " << test.matchCase << " exact " << test.matchExact;
    }
    // The find bar's n-th match (counted from 1) agrees with the count.
    const auto first = Ask("search/slice", Search(lane.card, "aten::add_", true, false, R"(,"index":1)"));
    ASSERT_TRUE(first.IsObject() && first.HasMember("body"));
    EXPECT_EQ(first["body"]["id"].GetString(), DrawnSlices().at("aten::add_").id);
    const auto second = backend.Ask("search/slice", Search(lane.card, "aten::add_", true, false, R"(,"index":2)"));
    EXPECT_FALSE(second.IsObject() && second["result"].GetBool());
    // The list's name filter is literal and case-blind as well.
    EXPECT_EQ(PageNames("_", R"(,"nameFilter":"ПРОХОД","orderBy":"timestamp","order":"ascend","current":1,"pageSize":10)"),
              std::vector<std::string>{"прямой_проход"});
    EXPECT_EQ(PageNames("aten::", R"(,"nameFilter":"_TO","orderBy":"timestamp","order":"ascend","current":1,"pageSize":10)"),
              std::vector<std::string>{"aten::_to_copy"});
}

// The search list comes in the order asked for, page after page, in every column and direction.
TEST_F(ProfilerTraceViewsEndToEnd, SearchListPagesComeInTheOrderAsked)
{
    std::map<std::string, std::pair<uint64_t, uint64_t>> byName;  // start, duration (us)
    for (const Event& event : EVENTS) {
        byName[event.name] = {static_cast<uint64_t>(event.ts), static_cast<uint64_t>(event.dur)};
    }
    const std::vector<std::string> matching = {"aten::to",   "aten::_to_copy", "aten::copy_",
                                               "aten::add_", "aten::addmm",    "aten::addcmul_"};
    for (const std::string orderBy : {"name", "timestamp", "duration"}) {
        for (const std::string order : {"ascend", "descend"}) {
            std::vector<std::string> names;
            for (const int page : {1, 2}) {
                const auto rows = PageNames("aten::", R"(,"orderBy":")" + orderBy + R"(","order":")" + order +
                                                          R"(","current":)" + std::to_string(page) + R"(,"pageSize":4)");
                names.insert(names.end(), rows.begin(), rows.end());
            }
            const auto key = [&](const std::string& name) {
                return orderBy == "name" ? std::pair<std::string, uint64_t>(name, 0)
                                         : std::pair<std::string, uint64_t>(
                                               "", orderBy == "timestamp" ? byName[name].first : byName[name].second);
            };
            std::vector<std::string> expected = matching;
            std::stable_sort(expected.begin(), expected.end(),
                             [&](const std::string& a, const std::string& b) {
                                 return order == "ascend" ? key(a) < key(b) : key(b) < key(a);
                             });
            ASSERT_EQ(std::multiset<std::string>(names.begin(), names.end()),
                      std::multiset<std::string>(matching.begin(), matching.end()))
                << orderBy << " " << order;
            for (size_t i = 0; i + 1 < names.size(); ++i) {
                // Ties may come either way; a later row never sorts before an earlier one.
                const bool inOrder = order == "ascend" ? !(key(names[i + 1]) < key(names[i]))
                                                       : !(key(names[i]) < key(names[i + 1]));
                EXPECT_TRUE(inOrder) << orderBy << " " << order << ": " << names[i] << " then " << names[i + 1];
            }
        }
    }
}

// The same literal and case-blind matching over a profiler database, whose names sit in its
// string table: "Add_Relu" is not "AddXRelu", "%" is no wildcard.
// The search fixture's profiler database with Cyrillic and Greek names, imported.
class ProfilerDatabaseSearchEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.IsReady());
        const auto db = data.Path() / "job" / "node" / "dravik_1.db";
        std::filesystem::create_directories(db.parent_path());
        Vorn::Test::ProfilerSearchFixture::Builder(true)
            .Sql("INSERT INTO STRING_IDS (id, value) VALUES (30, 'прямой_проход'), (31, 'βήμα');"
                 "INSERT INTO PYTORCH_API (startNs, endNs, globalTid, type, connectionId, name, depth) VALUES "
                 "(132000, 132500, 8, NULL, 4, 30, 0), (133000, 133200, 8, NULL, 5, 31, 0);")
            .Build(db);
        cards = BackendSession::Cards(backend.Import("job", data.Path() / "job"));
        ASSERT_FALSE(cards.empty()) << backend.Server().ReadLog();
    }

    Vorn::Test::TempDir data{"pendrask-profiler-search"};
    BackendSession backend;
    std::vector<std::string> cards;
};

TEST_F(ProfilerDatabaseSearchEndToEnd, SearchMatchesLiterallyAndFoldsEveryLetter)
{
    const std::vector<MatchCase> cases = {
        {"Add_Relu", true, true, 1},         // not "AddXRelu"
        {"Add_Relu", true, false, 1},
        {"%", true, true, 0},                // no name is "%"
        {"%", true, false, 1},               // "load 100%"
        {"ПРЯМОЙ_ПРОХОД", false, false, 1},  // Cyrillic
        {"ПРЯМОЙ_ПРОХОД", true, false, 0},
        {"ΒΉΜΑ", false, true, 1},            // Greek
    };
    for (const MatchCase& test : cases) {
        int total = 0;
        for (const std::string& card : cards) {
            const auto answer = backend.Ask("search/count", Search(card, test.text, test.matchCase, test.matchExact));
            ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool()) << BackendSession::Text(answer);
            total += answer["body"]["totalCount"].GetInt();
        }
        EXPECT_EQ(total, test.count) << test.text << " case " << test.matchCase << " exact " << test.matchExact;
    }
    // The list over the cached matches, with a literal, case-blind name filter.
    std::vector<std::string> listed;
    for (const std::string& card : cards) {
        const auto list = backend.Ask("search/all/slices",
                                      Search(card, "_", true, false,
                                             R"(,"nameFilter":"ПРОХОД","orderBy":"timestamp","order":"descend",)"
                                             R"("current":1,"pageSize":10)"));
        ASSERT_TRUE(list.IsObject() && list["result"].GetBool()) << BackendSession::Text(list);
        for (const auto& row : list["body"]["searchAllSlicesDetails"].GetArray()) {
            listed.push_back(row["name"].GetString());
        }
    }
    EXPECT_EQ(listed, std::vector<std::string>{"прямой_проход"});
}

// The find bar as a user steps it: the count, then at once every match one after another (the
// steps wait for the list the count reads beside it), are the rows of the search list in start
// order; one step past the last fails. Texts naming host calls alone, device tasks, or both.
TEST_F(ProfilerDatabaseSearchEndToEnd, StepsRightAfterTheCountWalkTheListedMatchesInStartOrder)
{
    const std::string& card = cards.front();
    // The search list reads no OS runtime call: no text here names one.
    for (const MatchCase& test : std::vector<MatchCase>{{"aten::", false, false, 1},
                                                        {"ПРЯМОЙ", false, false, 1},
                                                        {"matmul", false, false, 3},
                                                        {"Kernel", true, false, 0},
                                                        {"LaunchKernel", true, true, 1}}) {
        const std::string what = test.text + (test.matchCase ? " case" : "") + (test.matchExact ? " exact" : "");
        const auto count = backend.Ask("search/count", Search(card, test.text, test.matchCase, test.matchExact));
        ASSERT_TRUE(count.IsObject() && count["result"].GetBool()) << BackendSession::Text(count);
        const int total = count["body"]["totalCount"].GetInt();
        if (test.count > 0) {
            EXPECT_EQ(total, test.count) << what;
        } else {
            EXPECT_GT(total, 20) << what;
        }
        std::vector<std::pair<uint64_t, std::string>> stepped;
        for (int index = 1; index <= total + 1; ++index) {
            const auto step = backend.Ask("search/slice", Search(card, test.text, test.matchCase, test.matchExact,
                                                                 R"(,"index":)" + std::to_string(index)));
            ASSERT_TRUE(step.IsObject()) << what;
            if (index > total) {
                EXPECT_FALSE(step["result"].GetBool()) << what << " past the last";
                break;
            }
            ASSERT_TRUE(step["result"].GetBool()) << what << " " << index << " " << BackendSession::Text(step);
            stepped.emplace_back(step["body"]["startTime"].GetUint64(),
                                 Member(step["body"], "pid") + "/" + Member(step["body"], "id"));
        }
        const auto list = backend.Ask("search/all/slices",
                                      Search(card, test.text, test.matchCase, test.matchExact,
                                             R"(,"orderBy":"timestamp","order":"ascend","current":1,"pageSize":500)"));
        ASSERT_TRUE(list.IsObject() && list["result"].GetBool()) << BackendSession::Text(list);
        std::vector<std::pair<uint64_t, std::string>> listed;
        for (const auto& row : list["body"]["searchAllSlicesDetails"].GetArray()) {
            listed.emplace_back(row["timestamp"].GetUint64(), Member(row, "pid") + "/" + Member(row, "id"));
        }
        // Rows of one start time may come in any order.
        EXPECT_TRUE(std::is_sorted(stepped.begin(), stepped.end(),
                                   [](const auto& a, const auto& b) { return a.first < b.first; }))
            << what;
        std::sort(stepped.begin(), stepped.end());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(stepped, listed) << what;
    }
}

}  // namespace
