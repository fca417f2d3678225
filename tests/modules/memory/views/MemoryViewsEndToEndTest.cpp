// The memory views of part one as the front end meets them: "import/action" of text projects
// with memory CSV files (and of a profiler database), then "Memory/view/type",
// "Memory/view/resourceType", "Memory/view/memoryUsage" (with a baseline set by
// "global/setBaseline") and "Memory/find/slice", their refusals and bad inputs.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/MemoryViewSession.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::JsonText;
using Vorn::Test::MemoryErrorCode;
using Vorn::Test::MemoryErrorText;
using Vorn::Test::MemoryRankFiles;
using Vorn::Test::MemoryViewSession;
using Vorn::Test::RankParams;
using Vorn::Test::TraceOf;
using Vorn::Test::WriteMemoryRank;

// Text expected next to code 1101, the refusal for a malformed parameter; the checks compare it
// whole, not as a prefix.
constexpr const char* PARAMETER_TEXT = "Request parameter exception";

// `count` operator samples ("ZEVK+QORM", constant totals) one microsecond apart from `firstUs`.
std::vector<std::string> Samples(int firstUs, int count, double reserved = 2)
{
    // Samples(10, 3) gives rows at 10, 11 and 12, and a count of 0 gives no rows. Only the time
    // differs between rows, so the curves drawn from them are flat and the expected row counts
    // depend on the times alone.
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        lines.push_back("ZEVK+QORM," + std::to_string(firstUs + i) + ",1," + std::to_string(reserved) +
                        ",0.5,s1,NPU:0");
    }
    return lines;
}

// Copies a JSON array of strings so that it can be compared with a vector in one check. Each item
// must be a string, because GetString asserts on any other JSON type; the "NULL" cells of the
// compare curves are therefore plain text.
std::vector<std::string> Texts(const rapidjson::Value& array)
{
    std::vector<std::string> texts;
    for (const auto& item : array.GetArray()) {
        texts.emplace_back(item.GetString());
    }
    return texts;
}

// Googletest builds a new fixture for each test, so each one starts with its own session and its
// own temporary folder, and no project, baseline or cached curve carries over from another test.
class MemoryViewsEndToEnd : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the session
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog(); }

    // One rank project; its rank id.
    std::string ImportOne(const std::string& project, const MemoryRankFiles& files)
    {
        // Writes the files to a folder named after the project and imports that folder, expecting
        // exactly one rank. The check is an EXPECT because ASSERT macros return without a value
        // and so don't compile in a function that returns a string; an empty result tells the
        // caller of the failure, and callers assert on it before going on.
        const fs::path folder = WriteMemoryRank(data.Path() / project, files);
        const auto ranks = session.Import(project, folder, 1);
        EXPECT_EQ(ranks.size(), 1u) << session.Server().ReadLog();
        return ranks.empty() ? "" : ranks.front();
    }

    // Asks for the usage curves of one rank. `more` is a bare list of JSON members without braces,
    // such as "type":"Overall". Refusals come back as documents too, so the caller has to check
    // "result" before reading the body.
    rapidjson::Document View(const std::string& rankId, const std::string& more)
    {
        return session.Ask("Memory/view/memoryUsage", RankParams(rankId, more));
    }

    MemoryViewSession session;
    Vorn::Test::TempDir data{"pendrask-memory-views"};
};

}  // namespace

// Sends three bad rank ids to each of four commands, twelve requests in all, and expects the same
// code and text each time. The imported rank is needed only for the second half, which has to get
// successful answers.
TEST_F(MemoryViewsEndToEnd, EveryCommandRefusesABadRankId)
{
    MemoryRankFiles files;
    files.records = Samples(10, 3);
    const std::string rank = ImportOne("job", files);
    ASSERT_FALSE(rank.empty());
    const std::vector<std::string> commands = {"Memory/view/type", "Memory/view/resourceType",
                                               "Memory/view/memoryUsage", "Memory/find/slice"};
    const std::vector<std::string> badRanks = {R"("rankId":"")", R"("rankId":"a\u0001b")", R"("rankId":7)"};
    for (const auto& command : commands) {
        for (const auto& bad : badRanks) {
            // One parameter object serves all four commands: "type" is there for memoryUsage, "id"
            // and "name" for find/slice. With those filled in, the rank id is the only thing left
            // to refuse.
            const auto answer =
                session.Ask(command, "{" + bad + R"(,"type":"Overall","id":"1","name":"first"})");
            // Has to come before the lookups below, as indexing a document that is not an object
            // asserts inside RapidJSON.
            ASSERT_TRUE(answer.IsObject()) << command << " " << bad;
            EXPECT_FALSE(answer["result"].GetBool()) << command << " " << bad;
            EXPECT_EQ(MemoryErrorCode(answer), 1101) << command << " " << bad;
            EXPECT_EQ(MemoryErrorText(answer), PARAMETER_TEXT) << command << " " << bad;
        }
    }
    // The two type commands have no compare mode: the flag changes nothing.
    for (const std::string command : {"Memory/view/type", "Memory/view/resourceType"}) {
        const auto plain = session.Ask(command, RankParams(rank));
        const auto flagged = session.Ask(command, RankParams(rank, R"("isCompare":true)"));
        ASSERT_TRUE(plain["result"].GetBool()) << JsonText(plain);
        // Compares the bodies as text, so a difference in member order would fail as well as a
        // difference in value.
        EXPECT_EQ(JsonText(plain["body"]), JsonText(flagged["body"]));
    }
}

TEST_F(MemoryViewsEndToEnd, TypeAndResourceTypeOfThreeRanks)
{
    MemoryRankFiles dynamicRank;
    // Two kinds of sample in one rank: a single "Ferrow" row beside a "ZEVK+QORM" row is enough
    // for the resource type to be "Ferrow". The other ranks hold only "ZEVK+QORM" rows, and rank1
    // is expected to answer "Pytorch".
    dynamicRank.records = {"Ferrow,10,1,2,0.5,s1,NPU:0", "ZEVK+QORM,11,1,2,0.5,s1,NPU:0"};
    MemoryRankFiles staticRank;
    staticRank.records = Samples(10, 2);
    // Three static operators over two graphs: g1 appears twice here but once in the expected
    // graphId list.
    staticRank.staticOperators = std::vector<std::string>{"0,opA,m,g1,0,2,1024", "0,opB,m,g1,1,3,2048",
                                                          "0,opC,m,g2,0,1,512"};
    MemoryRankFiles emptyStatic;
    emptyStatic.records = Samples(10, 2);
    // Set to an empty list, which is a different case from dynamicRank, where the member is left
    // untouched.
    emptyStatic.staticOperators = std::vector<std::string>{};
    WriteMemoryRank(data.Path() / "job/rank0", dynamicRank);
    WriteMemoryRank(data.Path() / "job/rank1", staticRank);
    WriteMemoryRank(data.Path() / "job/rank2", emptyStatic);
    const auto ranks = session.Import("job", data.Path() / "job", 3);
    ASSERT_EQ(ranks.size(), 3u) << session.Server().ReadLog();

    std::map<std::string, std::string> types;      // rank folder -> type body
    std::map<std::string, std::string> resources;  // rank folder -> resource body
    for (const auto& rank : ranks) {
        // A rank id is a path, and the name of its parent folder (rank0, rank1, rank2) tells which
        // rank it is. Keying by folder keeps the checks independent of the order in which the
        // import lists the ranks.
        const std::string folder = fs::path(rank).parent_path().filename().string();
        const auto type = session.Ask("Memory/view/type", RankParams(rank));
        ASSERT_TRUE(type["result"].GetBool()) << JsonText(type);
        types[folder] = JsonText(type["body"]);
        const auto resource = session.Ask("Memory/view/resourceType", RankParams(rank));
        ASSERT_TRUE(resource["result"].GetBool()) << JsonText(resource);
        resources[folder] = JsonText(resource["body"]);
    }
    // Looking up a folder that is not in the map yields an empty string, so a missing rank shows
    // up as a failed comparison here.
    EXPECT_EQ(types["rank0"], R"({"type":"dynamic","graphId":[]})");
    EXPECT_EQ(types["rank1"], R"({"type":"static","graphId":["g1","g2"]})");
    // An empty table counts as no static memory.
    EXPECT_EQ(types["rank2"], R"({"type":"dynamic","graphId":[]})");
    EXPECT_EQ(resources["rank0"], R"({"type":"Ferrow"})");
    EXPECT_EQ(resources["rank1"], R"({"type":"Pytorch"})");

    // A rank that was never imported passes the parameter check and fails in the query instead,
    // with a separate code for each command: 3122 for the type and 3112 for the resource type.
    const auto unknownType = session.Ask("Memory/view/type", RankParams("nowhere"));
    EXPECT_EQ(MemoryErrorCode(unknownType), 3122);
    EXPECT_EQ(MemoryErrorText(unknownType), "Failed to query memory type data");
    EXPECT_EQ(MemoryErrorCode(session.Ask("Memory/view/resourceType", RankParams("nowhere"))), 3112);
    EXPECT_TRUE(session.HeartCheck());
}

// The order of the requests matters: the first one fills the cache with the whole curve, and the
// same request sent again is then cut to its window. A view request added before the first one
// would change what both of them return.
TEST_F(MemoryViewsEndToEnd, UsageCurvesAreReadOnceAndZoomedFromTheCache)
{
    MemoryRankFiles first;
    first.trace = TraceOf({{"first", 10, 5}});
    // Rows at 10 to 1010 microseconds. Times in the answer count from the first one, so the curve
    // runs from 0 to 1 ms in steps of 0.001 ms.
    first.records = Samples(10, 1001);
    MemoryRankFiles later;
    later.trace = TraceOf({{"first", 1010, 5}});
    // This rank starts 1000 microseconds after the other, which makes the zero offset expected for
    // it further down a real check.
    later.records = Samples(1010, 3);
    WriteMemoryRank(data.Path() / "job/rank0", first);
    WriteMemoryRank(data.Path() / "job/rank1", later);
    const auto ranks = session.Import("job", data.Path() / "job", 2);
    ASSERT_EQ(ranks.size(), 2u) << session.Server().ReadLog();
    std::map<std::string, std::string> byFolder;
    for (const auto& rank : ranks) {
        byFolder[fs::path(rank).parent_path().filename().string()] = rank;
    }
    const std::string rank = byFolder["rank0"];

    // The first read of a key is the whole curve, thinned: 1001 rows in buckets of two, and
    // constant curves keep one row per bucket.
    const auto whole = View(rank, R"("type":"Overall","start":"0.5","end":"0.6")");
    ASSERT_TRUE(whole["result"].GetBool()) << JsonText(whole) << session.Server().ReadLog();
    const auto& body = whole["body"];
    EXPECT_EQ(Texts(body["legends"]).front(), "Time (ms)");
    EXPECT_EQ(std::string(body["title"].GetString()).rfind("Peak Memory Usage: ", 0), 0u) << JsonText(body);
    // The requested window is not applied yet. 1001 rows make 500 full buckets and one holding
    // only the last row, hence 501 lines, with the end point at 1 ms kept.
    ASSERT_EQ(body["lines"].Size(), 501u) << JsonText(body).substr(0, 600);
    EXPECT_STREQ(body["lines"][0][0].GetString(), "0");
    EXPECT_STREQ(body["lines"][500][0].GetString(), "1");
    EXPECT_EQ(body["rankOffsetNs"].GetUint64(), 0u);

    // Later reads apply the window.
    const auto window = View(rank, R"("type":"Overall","start":"0.5","end":"0.6")");
    // Both bounds are inclusive: 0.5 to 0.6 ms in steps of 0.001 ms is 101 rows, and so few rows
    // are not thinned.
    ASSERT_EQ(window["body"]["lines"].Size(), 101u) << JsonText(window);
    EXPECT_STREQ(window["body"]["lines"][0][0].GetString(), "0.5");
    EXPECT_STREQ(window["body"]["lines"][100][0].GetString(), "0.6");
    // The two sides of the thinning limit: 0 to 0.999 ms holds 1000 rows and comes back complete,
    // while 0 to 1 ms holds 1001 and is thinned to 501.
    EXPECT_EQ(View(rank, R"("type":"Overall","start":"0","end":"0.999")")["body"]["lines"].Size(), 1000u);
    EXPECT_EQ(View(rank, R"("type":"Overall","start":"0","end":"1")")["body"]["lines"].Size(), 501u);
    // A bound that is no number reads as 0: 0 to 0 is the whole curve.
    EXPECT_EQ(View(rank, R"("type":"Overall","start":"abc","end":7)")["body"]["lines"].Size(), 501u);

    // Two first reads of different keys at once: each answers its own whole curve, whichever
    // replaced the shared cache entry first.
    for (const std::string type : {"Stream", "Overall"}) {
        // Both requests go out before any answer is awaited, so the server can have them in hand
        // together. They share the id 800, and the answers are picked up by command name.
        ASSERT_TRUE(session.SendText(Vorn::Test::RequestJson(800, "memory", "Memory/view/memoryUsage",
                                                             RankParams(rank, R"("type":")" + type + "\""))));
    }
    for (int answer = 0; answer < 2; ++answer) {
        // Either answer may arrive first, so the checks are limited to what holds for both types:
        // success and at least one line.
        const auto first = session.AwaitAnswer("Memory/view/memoryUsage");
        ASSERT_TRUE(first.IsObject() && first["result"].GetBool()) << JsonText(first);
        EXPECT_GT(first["body"]["lines"].Size(), 0u) << JsonText(first).substr(0, 300);
    }

    // A text project records no offsets of its ranks.
    const auto other = View(byFolder["rank1"], R"("type":"Overall")");
    ASSERT_TRUE(other["result"].GetBool()) << JsonText(other);
    EXPECT_EQ(other["body"]["rankOffsetNs"].GetUint64(), 0u);

    // The second case shows the order of the checks: no baseline is set in this test, yet
    // comparing "Stream" curves is refused as a bad parameter (1101) and not for the missing
    // baseline (2002). The last case, with a type that can be compared, does get 2002.
    const struct {
        std::string params;
        int code;
    } refusals[] = {
        {RankParams(rank, R"("type":"Bad")"), 1101},
        {RankParams(rank, R"("type":"Stream","isCompare":true)"), 1101},
        {RankParams("nowhere", R"("type":"Overall")"), 3001},
        {RankParams(rank, R"("type":"Overall","isCompare":true)"), 2002},
    };
    for (const auto& refusal : refusals) {
        const auto answer = session.Ask("Memory/view/memoryUsage", refusal.params);
        EXPECT_FALSE(answer["result"].GetBool()) << refusal.params;
        EXPECT_EQ(MemoryErrorCode(answer), refusal.code) << refusal.params << " " << JsonText(answer);
    }
    // Bounds that are no numbers or negative are answered.
    for (const std::string bounds : {R"("start":"nan","end":"inf")", R"("start":"-5","end":"x")"}) {
        const auto answer = View(rank, R"("type":"Overall",)" + bounds);
        EXPECT_TRUE(answer["result"].GetBool()) << bounds << " " << JsonText(answer);
    }
    EXPECT_TRUE(session.HeartCheck());
}

// Walks one current rank through four baseline states: a project without memory data, "base",
// "other", and none after the cancel. The view request is the same each time, so any change in the
// answer comes from the baseline.
TEST_F(MemoryViewsEndToEnd, CompareCurvesFollowTheBaseline)
{
    // The baselines are projects of the system database: imported before the current one.
    MemoryRankFiles base;
    // Counted from its own first row, this side has points at 0 and 0.005 ms; the current rank
    // below has them at 0 and 0.002 ms. One shared time and one time unique to each side cover all
    // the ways rows can pair up.
    base.records = {"ZEVK+QORM,10,5,6,0.5,s1,NPU:0", "ZEVK+QORM,15,7,8,0.5,s1,NPU:0"};
    ASSERT_FALSE(ImportOne("base", base).empty());
    MemoryRankFiles other;
    other.records = {"ZEVK+QORM,10,9,9,0.5,s1,NPU:0"};
    ASSERT_FALSE(ImportOne("other", other).empty());
    WriteMemoryRank(data.Path() / "bare", {});
    // Without its record file the folder still imports as a project but yields no ranks, which is
    // why 0 is expected on the next line.
    fs::remove(data.Path() / "bare/memory_record.csv");
    ASSERT_EQ(session.Import("bare", data.Path() / "bare", 0).size(), 0u);
    MemoryRankFiles current;
    current.records = {"ZEVK+QORM,10,1,2,0.5,s1,NPU:0", "ZEVK+QORM,12,3,4,0.5,s1,NPU:0"};
    const std::string rank = ImportOne("cur", current);
    ASSERT_FALSE(rank.empty());

    // A baseline without memory data has no memory database.
    const auto setBare = session.AskModule(
        "global", "global/setBaseline",
        R"({"projectName":"bare","filePath":")" + (data.Path() / "bare").string() + R"("})", "cur");
    // Setting such a baseline succeeds; the lack of memory data only shows when a compare view is
    // requested.
    ASSERT_TRUE(setBare["result"].GetBool()) << JsonText(setBare);
    const auto noMemory = View(rank, R"("type":"Overall","isCompare":true)");
    EXPECT_EQ(MemoryErrorCode(noMemory), 3001) << JsonText(noMemory);

    ASSERT_TRUE(session.SetBaseline("base", data.Path() / "base", "cur")) << session.Server().ReadLog();
    const auto compared = View(rank, R"("type":"Overall","isCompare":true)");
    ASSERT_TRUE(compared["result"].GetBool()) << JsonText(compared) << session.Server().ReadLog();
    const auto& body = compared["body"];
    // Compare answers carry an empty title, where a plain view has one starting with "Peak Memory
    // Usage: ".
    EXPECT_STREQ(body["title"].GetString(), "");
    const auto legends = Texts(body["legends"]);
    // One time column, then three columns for the current rank ("of Compare", from index 1) and
    // three for the baseline ("of Baseline", from index 4).
    ASSERT_EQ(legends.size(), 7u) << JsonText(body);
    EXPECT_EQ(legends[0], "Time (ms)");
    EXPECT_EQ(legends[1], "Operators Allocated of Compare");
    EXPECT_EQ(legends[4], "Operators Allocated of Baseline");
    ASSERT_EQ(body["lines"].Size(), 3u) << JsonText(body);
    // 0 ms on both sides, 0.002 ms only here, 0.005 ms only in the baseline.
    EXPECT_EQ(Texts(body["lines"][0]), (std::vector<std::string>{"0", "1", "0.5", "2", "5", "0.5", "6"}));
    EXPECT_EQ(Texts(body["lines"][1]),
              (std::vector<std::string>{"0.002", "3", "0.5", "4", "NULL", "NULL", "NULL"}));
    EXPECT_EQ(Texts(body["lines"][2]),
              (std::vector<std::string>{"0.005", "NULL", "NULL", "NULL", "7", "0.5", "8"}));

    // Another baseline gives other curves, not the cached ones.
    ASSERT_TRUE(session.SetBaseline("other", data.Path() / "other", "cur")) << session.Server().ReadLog();
    // Rank and parameters equal those of the previous compare request, so a cache that ignored the
    // baseline would return 5 and 6 here instead of 9 and 9.
    const auto again = View(rank, R"("type":"Overall","isCompare":true)");
    ASSERT_TRUE(again["result"].GetBool()) << JsonText(again);
    EXPECT_EQ(Texts(again["body"]["lines"][0]), (std::vector<std::string>{"0", "1", "0.5", "2", "9", "0.5", "9"}));

    ASSERT_TRUE(session.AskModule("global", "global/cancelBaseline", "{}", "cur")["result"].GetBool());
    // Compare curves were answered just before, but once the baseline is cancelled they are no
    // longer served.
    EXPECT_EQ(MemoryErrorCode(View(rank, R"("type":"Overall","isCompare":true)")), 2002);
}

// The lookup uses both parts of the request: the id has to match a row of the operator table, and
// the name has to match a slice of the trace. Each part is broken in turn to show which code
// belongs to it.
TEST_F(MemoryViewsEndToEnd, FindSliceOfAnImportedOperator)
{
    MemoryRankFiles files;
    // The "early" slice puts the start of the trace at 5, so the start time expected for "first"
    // is not zero.
    files.trace = TraceOf({{"early", 5, 2}, {"first", 10, 5}, {"second", 20, 5}});
    files.records = Samples(10, 2);
    files.operators = std::vector<std::string>{"first,64,12,14,13,2,1,1,2,0.5,1,2,0.5,s1,NPU:0",
                                               "second,64,21,23,22,2,1,1,2,0.5,1,2,0.5,s1,NPU:0"};
    const std::string rank = ImportOne("job", files);
    ASSERT_FALSE(rank.empty());
    const fs::path db = data.Path() / "job/morvenic_data.db";
    // The request takes the row id of the operator table, so it is read back from the imported
    // database instead of assuming an insertion order.
    const auto ids = Vorn::Test::ReadSqlColumn(db, "SELECT rowid FROM operator WHERE name = 'first'");
    ASSERT_EQ(ids.size(), 1u);

    const auto found = session.Ask("Memory/find/slice", RankParams(rank, R"("id":")" + ids[0] + R"(","name":"first")"));
    ASSERT_TRUE(found["result"].GetBool()) << JsonText(found) << session.Server().ReadLog();
    const auto& body = found["body"];
    // Compares the complete list of members in order, so a member added, dropped or moved in the
    // response fails here.
    EXPECT_EQ(Vorn::Test::MemberNames(body),
              (std::vector<std::string>{"id", "rankId", "processId", "threadId", "metaType", "depth", "startTime",
                                        "duration"}));
    EXPECT_STREQ(body["metaType"].GetString(), "TEXT");
    EXPECT_TRUE(body["id"].IsString());
    EXPECT_FALSE(std::string(body["id"].GetString()).empty());
    // Nanoseconds from the earliest slice: "first" starts at 10 and "early" at 5, so (10 - 5) *
    // 1000 = 5000. The duration of 5 becomes 5000 in the same way.
    EXPECT_EQ(body["startTime"].GetUint64(), 5000u);
    EXPECT_EQ(body["duration"].GetUint64(), 5000u);
    EXPECT_EQ(body["depth"].GetInt(), 0);
    EXPECT_STREQ(body["processId"].GetString(), "1");
    EXPECT_STREQ(body["threadId"].GetString(), "2");

    // The table holds two operators, so no row has id 99: the operator itself is not found (3106).
    // With a valid id and an empty name, the request below gets as far as the slice and fails
    // there (3102).
    const auto missing = session.Ask("Memory/find/slice", RankParams(rank, R"("id":"99","name":"first")"));
    EXPECT_EQ(MemoryErrorCode(missing), 3106);
    // The warning follows the response.
    EXPECT_TRUE(session.Server().WaitForLog("Failed to query memory operator!"));
    const auto unnamed = session.Ask("Memory/find/slice", RankParams(rank, R"("id":")" + ids[0] + R"(","name":"")"));
    EXPECT_EQ(MemoryErrorCode(unnamed), 3102);
    const auto noId = session.Ask("Memory/find/slice", RankParams(rank, R"("id":"","name":"first")"));
    EXPECT_EQ(MemoryErrorCode(noId), 1101);
    EXPECT_TRUE(session.Server().WaitForLog(
        "Invalid paramn. The value of request param [id] is invalid, detail:Parameter is empty."));

    // Hostile texts: a rank id may hold any character a path holds, so it names no rank; found
    // nowhere as a name; the tables stay.
    const std::string hostile = "'; DROP TABLE record; --";
    // The answer is 3106 and not 1101: the quote and semicolon pass the rank id check, and the
    // request then fails like one for an unknown operator.
    EXPECT_EQ(MemoryErrorCode(session.Ask("Memory/find/slice", RankParams(hostile, R"("id":"1","name":"first")"))),
              3106);
    EXPECT_EQ(MemoryErrorCode(session.Ask("Memory/find/slice",
                                          RankParams(rank, R"("id":")" + ids[0] + R"(","name":")" + hostile + "\""))),
              3102);
    // The two sample rows are still there, so the DROP TABLE text was not run as a statement,
    // either as a rank id or as a name.
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(db, "SELECT COUNT(*) FROM record"), std::vector<std::string>{"2"});
    EXPECT_TRUE(session.HeartCheck());
}

TEST_F(MemoryViewsEndToEnd, ProfilerDatabaseRank)
{
    const fs::path db = Vorn::Test::BuildProfilerProject(data.Path(), "prof", "");
    const auto ranks = session.Import("prof", db, 1);
    ASSERT_FALSE(ranks.empty()) << session.Server().ReadLog();
    std::string rank;
    // The import may list more than one rank, and not each of them has to carry memory data. The
    // one that answers the resource type request is used; if several do, the last one wins.
    for (const auto& candidate : ranks) {
        if (session.Ask("Memory/view/resourceType", RankParams(candidate))["result"].GetBool()) {
            rank = candidate;
        }
    }
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    EXPECT_EQ(JsonText(session.Ask("Memory/view/resourceType", RankParams(rank))["body"]), R"({"type":"Pytorch"})");
    const auto found = session.Ask("Memory/find/slice", RankParams(rank, R"("id":"1","name":"aten::add")"));
    ASSERT_TRUE(found["result"].GetBool()) << JsonText(found) << session.Server().ReadLog();
    // Slices of a profiler database are marked "PYTORCH_API", where those of a text project are
    // marked "TEXT".
    EXPECT_STREQ(found["body"]["metaType"].GetString(), "PYTORCH_API");
}

// No view is requested before the damage, so no curve is cached and the request has to read the
// database.
TEST_F(MemoryViewsEndToEnd, ADamagedDatabaseFailsTheView)
{
    MemoryRankFiles files;
    files.records = Samples(10, 3);
    WriteMemoryRank(data.Path() / "next", files);
    const auto nextRanks = session.Import("next", data.Path() / "next", 1);
    ASSERT_EQ(nextRanks.size(), 1u);
    // The file and its journal files turn into random bytes under the open connection.
    std::mt19937 random(7);
    // The empty suffix stands for the database file itself; the other two are SQLite's write-ahead
    // log and its shared memory file, which exist only in WAL mode and are skipped when absent.
    for (const std::string suffix : {"", "-wal", "-shm"}) {
        const fs::path file = (data.Path() / "next/morvenic_data.db").string() + suffix;
        if (!fs::exists(file)) {
            continue;
        }
        std::string bytes(fs::file_size(file), '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(random());
        }
        // Opening with in and out together keeps the existing file instead of truncating it, so it
        // is overwritten in place at its full length. The temporary stream is flushed and closed
        // at the end of this statement, before the view is requested.
        std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << bytes;
    }
    const auto damaged = View(nextRanks.front(), R"("type":"Overall")");
    EXPECT_FALSE(damaged["result"].GetBool()) << JsonText(damaged);
    const int code = MemoryErrorCode(damaged);
    // Either code is accepted, so the test does not depend on which step first meets the damage.
    // What counts is that the request is refused, an error is logged and the server still answers
    // the heart check.
    EXPECT_TRUE(code == 3001 || code == 3123) << JsonText(damaged);
    EXPECT_FALSE(session.LogLines("[ERROR]").empty());
    EXPECT_TRUE(session.HeartCheck());
}
