// "operator/details", "operator/more_info" and "operator/exportDetails" over the WebSocket on
// imported profiler databases with counter values, plain and compared with a baseline.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/OperatorDbFixture.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using OperatorDbTest::CommunicationOp;
using OperatorDbTest::Kernel;
using OperatorDbTest::OperatorRows;
using Vorn::Test::NamedMessage;
using Vorn::Test::DeviceZeroRank;
using Vorn::Test::ErrorCode;
using Vorn::Test::OperatorSession;
using Vorn::Test::ProfilerDbBuilder;

// Both counters are given as text. The time is shown under an "aicore_time(us)" header divided by
// 1000, so "1500" reads "1.5" on a page, while the ratio has no unit and comes back as it was
// written, "0.5".
std::map<std::string, std::string> Counters(const std::string& time)
{
    return {{"aicore_time", time}, {"mac ratio", "0.5"}};
}

// Device 0 of the open project: Add x2 (12.5 and 3 us), Conv (start 0, no wait), the export's
// cell cases; the baseline: Add x3 (10, 2, 1 us) and Mul.
std::string CurrentRows()
{
    // Tasks get their ids in the order they are added, and later SQL in this file relies on it: 1
    // and 2 are the two Adds, 3 is Conv, 4 the "=SUM(A1)" cell case and 5 MatMul. Starts and
    // durations are in nanoseconds, so 2000000 is shown as "2.0" ms and 12500 as "12.500" us.
    // Inserting a kernel in the middle would shift those ids and the expected rows.
    OperatorRows rows;
    rows.Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 2000000, 12500, "2500", Counters("1500")})
        .Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 3000000, 3000, "0", Counters("700")})
        .Add(Kernel{"Conv", "Conv2D", "AI_CORE", "1,64;32", 0, 0, 9000, "NULL", Counters("900")})
        .Add(Kernel{"=SUM(A1)", "-1.5", "AI_VECTOR_CORE", "1,64;32", 0, 4000000, 1000, "0", Counters("100")})
        .Add(Kernel{"MatMul V2[1,2]", "MatMul", "AI_CORE", "2,2", 0, 5000000, 2000, "0", Counters("300")})
        .Add(CommunicationOp{"allReduce__1", 0, 1000000, 4000});
    return rows.Sql();
}

// The three Adds share name, type and shape with the two of CurrentRows but number one more, so a
// comparison has both paired rows and a baseline-only one. Mul has no partner in the other project
// at all. Every counter time is 1000, which makes differences easy to compute: 1500 - 1000 gives
// "0.500" us.
std::string BaselineRows()
{
    OperatorRows rows;
    rows.Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 2000000, 10000, "0", Counters("1000")})
        .Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 3000000, 2000, "0", Counters("1000")})
        .Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 4000000, 1000, "0", Counters("1000")})
        .Add(Kernel{"Mul", "Mul", "AI_CORE", "4", 0, 5000000, 4000, "0", Counters("1000")});
    return rows.Sql();
}

// `types` operator types of one kernel each on device 0.
std::string ManyTypes(int types)
{
    // The names and types all differ, so grouping by operator type yields exactly `types` rows.
    // Starts lie 10000 ns apart and the duration grows by 1 ns per kernel, to 3499 for the 2500
    // kernels of the largest use, so kernels never overlap and no two durations are equal.
    OperatorRows rows;
    for (int i = 0; i < types; ++i) {
        rows.Add(Kernel{"k" + std::to_string(i), "T" + std::to_string(i), "AI_CORE", "1", 0, 1000 + i * 10000,
                        1000 + i});
    }
    return rows.Sql();
}

// rapidjson asserts that the member exists and holds a string, so callers check the answer's
// result, size or HasMember first. The text is copied into a std::string, which lets a caller pass
// a part of a temporary document and keep the returned value.
std::string Text(const rapidjson::Value& value, const char* key)
{
    return value[key].GetString();
}

// rapidjson iterates members in the order of the JSON text, so comparing this list checks the
// order of the columns as well as their presence.
std::vector<std::string> MemberNames(const rapidjson::Value& object)
{
    std::vector<std::string> names;
    for (const auto& member : object.GetObject()) {
        names.emplace_back(member.name.GetString());
    }
    return names;
}

// Cells per line of a CSV text as a spreadsheet reads it (quoted cells may hold commas).
std::vector<std::vector<std::string>> ReadCsv(const fs::path& path)
{
    // Binary mode keeps the bytes as written, so a line break inside a quoted cell is compared
    // unchanged. A file that cannot be opened gives an empty text and in the end no lines, which
    // the callers' size checks catch.
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    // Starts with one open line, because cells are always appended to the last line; each unquoted
    // newline then closes a line and opens the next.
    std::vector<std::vector<std::string>> lines(1);
    std::string cell;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A doubled quote inside a quoted cell stands for one quote character, and the second one
        // is skipped so that it does not end the cell. The written cell "a,b""c" is read as a,b"c.
        // This test has to come before the plain quote case, which would toggle the state twice
        // and lose the character.
        if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
            cell += '"';
            ++i;
        } else if (c == '"') {
            // An opening or closing quote only switches the state and is not part of the cell.
            // While the state is on, commas and newlines fall through to the last branch and are
            // kept as text.
            quoted = !quoted;
        } else if (!quoted && (c == ',' || c == '\n')) {
            lines.back().push_back(cell);
            cell.clear();
            if (c == '\n') {
                lines.emplace_back();
            }
        } else {
            cell += c;
        }
    }
    // The newline that ends the last row has already opened another, empty line, which is dropped
    // here. Text after the last newline would be dropped with it, so the reader counts only lines
    // that were properly ended. An empty text gives zero lines.
    lines.pop_back();
    return lines;
}

// Each test gets a new fixture, so its own temporary folder with freshly built "cur" and "base"
// projects. A test adds further databases with Db, starts a session, takes the rank id from Import
// and puts it into the requests through Params. Building a database does not import it: only what
// a test imports is known to its session.
class OperatorDetailsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        Db("cur", CurrentRows());
        Db("base", BaselineRows());
    }

    // Builds the database of `project` below the temporary folder and returns the path of the
    // database file. Tests need that path to rewrite the file in place or to import the file
    // itself rather than its folder.
    fs::path Db(const std::string& project, const std::string& sql,
                const Vorn::Test::ProfilerDbBuilder::SchemaOptions& options = {})
    {
        return Vorn::Test::BuildProfilerProject(data.Path(), project, sql, options);
    }

    // Imports the project's folder, or `path` when one is given, and returns the id that the
    // import's messages give for device 0. An empty id means the import reported no such rank, so
    // tests assert on it before they use it in a request.
    std::string Import(OperatorSession& session, const std::string& project, const fs::path& path = {})
    {
        return DeviceZeroRank(session.Import(project, path.empty() ? data.Path() / project : path, 2));
    }

    // Pastes the texts together without escaping. `rest` must hold at least one complete member
    // without the outer braces, since a comma is already written before it, and `rankId` must hold
    // no quote or backslash.
    static std::string Params(const std::string& rankId, const std::string& rest)
    {
        return R"({"rankId":")" + rankId + R"(",)" + rest + "}";
    }

    // The answer of an export of `project`, sent while it is open.
    rapidjson::Document Export(OperatorSession& session, const std::string& project, const std::string& rankId,
                               const std::string& group, const std::string& rest = R"("topK":-1)")
    {
        // With the default rest, topK -1, all rows are exported. A caller that passes its own
        // `rest` replaces the default and has to give topK again.
        return session.Ask("operator/exportDetails", Params(rankId, R"("group":")" + group + R"(",)" + rest), project);
    }

    // A fixture member, so it outlives the sessions, which are locals of the test bodies: the
    // backend is gone before the folder object is destroyed.
    Vorn::Test::TempDir data{"pendrask-operator-details"};
};

TEST_F(OperatorDetailsEndToEnd, WithoutSessionTimesStartTimesCountFromTheFirstTask)
{
    // Nothing registers a time for this file: its first task (the all-reduce at 1 ms) is 0.
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    // Both tables have to be absent here, so that the start can only be taken from the tasks
    // themselves.
    options.omittedTables = {"SESSION_TIME_INFO", "PYTORCH_API"};
    Db("untimed", CurrentRows(), options);
    OperatorSession session;
    ASSERT_TRUE(session.IsReady());
    const std::string rank = Import(session, "untimed");
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    const auto page = session.Ask("operator/details", Params(rank, R"("group":"Operator","topK":-1,"current":1,)"
                                                                   R"("pageSize":10,"orderBy":"startTime","order":"ascend")"));
    ASSERT_TRUE(page.IsObject() && page["result"].GetBool()) << session.Server().ReadLog();
    std::vector<std::string> starts;
    for (const auto& row : page["body"]["data"].GetArray()) {
        starts.emplace_back(Text(row["compare"], "startTime"));
    }
    // Each start is 1.0 ms less than in the other tests: the first Add at 2000000 ns minus the
    // all-reduce at 1000000 ns gives "1.0". Conv's start of 0 stays "NA" instead of turning
    // negative, and as a text it sorts after the numbers even in ascending order.
    EXPECT_EQ(starts, (std::vector<std::string>{"1.0", "2.0", "3.0", "4.0", "NA"}));
    // The Summary module's detail page of the same rank counts from the same start.
    const auto list = session.AskModule("summary", "summary/queryComputeDetail",
                                        Params(rank, R"("timeFlag":"AI_CORE","currentPage":1,"pageSize":10,)"
                                                     R"("orderBy":"startTime","order":"ascend")"));
    ASSERT_TRUE(list.IsObject());
    ASSERT_TRUE(list["result"].GetBool()) << session.Server().ReadLog();
    std::vector<std::string> listed;
    for (const auto& row : list["body"]["computeDetails"].GetArray()) {
        listed.emplace_back(Text(row, "startTime"));
    }
    // The same tasks, with two differences from the operator page: start 0 is listed as "0" and
    // sorts first, and the AI_VECTOR_CORE kernel at 3.0 is left out by the AI_CORE flag.
    EXPECT_EQ(listed, (std::vector<std::string>{"0", "1.0", "2.0", "4.0"}));
}

// "parse/operatorClear" is a notice no import sends; sent through the session's event road (by a
// test-build command) it reaches the client with the event's base members alone, and the
// operator pages the import gave answer the same rows after it.
TEST_F(OperatorDetailsEndToEnd, TheClearNoticeCarriesOnlyTheEventBaseAndClearsNothing)
{
    OperatorSession session;
    ASSERT_TRUE(session.IsReady());
    const auto imported = session.Import("cur", data.Path() / "cur", 2);
    const std::string rank = DeviceZeroRank(imported);
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    // Looks through everything the import sent, so that the notice received further down can only
    // come from the test command.
    for (const auto& message : imported) {
        EXPECT_NE(message.name, "parse/operatorClear") << message.text;
    }
    // A failed answer gives an empty list instead of stopping, since the lambda returns a value.
    // The first result is compared with the real names, so two failed asks cannot pass as equal.
    const auto names = [&session, &rank]() {
        const auto page = session.Ask("operator/details", Params(rank, R"("group":"Operator","topK":-1,"current":1,)"
                                                                       R"("pageSize":10,"orderBy":"startTime","order":"ascend")"));
        std::vector<std::string> rows;
        if (page.IsObject() && page["result"].GetBool()) {
            for (const auto& row : page["body"]["data"].GetArray()) {
                rows.emplace_back(Text(row["compare"], "name"));
            }
        }
        return rows;
    };
    const std::vector<std::string> before = names();
    EXPECT_EQ(before, (std::vector<std::string>{"Add", "Add", "=SUM(A1)", "MatMul V2[1,2]", "Conv"}));

    ASSERT_TRUE(session.SendText(Vorn::Test::RequestJson(900, "operatortest", "operatortest/sendClear", "{}")));
    // Collects the messages up to and including the command's own answer. Exactly two are
    // expected, the notice and then the answer; asserting the count makes the front and back
    // accesses below valid.
    const auto messages = Vorn::Test::ReceiveMessagesUntil(session.Client(), "operatortest/sendClear");
    ASSERT_EQ(messages.size(), 2u) << session.Server().ReadLog();
    const auto& clear = messages.front();
    ASSERT_EQ(clear.name, "parse/operatorClear") << clear.text;
    EXPECT_TRUE(clear.isEvent);
    std::vector<std::string> members;
    for (const auto& member : clear.json.GetObject()) {
        members.emplace_back(member.name.GetString());
    }
    // The whole member list is compared, in order, so an added "body" or any other member would
    // fail here.
    EXPECT_EQ(members, (std::vector<std::string>{"id", "type", "moduleName", "eventName", "result"})) << clear.text;
    EXPECT_STREQ(clear.json["type"].GetString(), "event");
    EXPECT_STREQ(clear.json["moduleName"].GetString(), "operator");
    EXPECT_TRUE(clear.json["result"].GetBool());
    EXPECT_TRUE(messages.back().json["body"]["done"].GetBool()) << messages.back().text;

    // The same query as before the notice, on the same session and without a new import: a notice
    // that dropped the operator data would give fewer rows.
    EXPECT_EQ(names(), before);
}

// Walks through the plain page from no import at all to refused paging values. Rows come longest
// first when no order is asked, so data[0] is the 12.5 us Add and data[1] the 9 us Conv.
TEST_F(OperatorDetailsEndToEnd, PlainDetailPages)
{
    OperatorSession session;
    ASSERT_TRUE(session.IsReady());
    const std::string all = R"("group":"Operator","topK":-1,"current":1,"pageSize":10)";
    // With nothing imported, the request still succeeds and gives an empty page; it is not an
    // error.
    const auto before = session.Ask("operator/details", Params("0", all));
    ASSERT_TRUE(before["result"].GetBool());
    EXPECT_EQ(before["body"]["total"].GetInt(), 0);
    EXPECT_TRUE(before["body"]["data"].Empty());

    const std::string rank = Import(session, "cur");
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    const auto page = session.Ask("operator/details", Params(rank, all));
    ASSERT_TRUE(page["result"].GetBool()) << Vorn::Test::BackendSession::Text(page);
    const auto& body = page["body"];
    // Five of the six tasks: the all-reduce is a communication operator and is not listed among
    // the kernels.
    EXPECT_EQ(body["total"].GetInt(), 5);
    EXPECT_EQ(Text(body, "level"), "l1");
    ASSERT_EQ(body["pmuHeaders"].Size(), 2u);
    EXPECT_STREQ(body["pmuHeaders"][0].GetString(), "aicore_time(us)");
    // A reference into `page`, valid only while that document lives. Each row carries a "compare"
    // and a "diff" object; on a plain page the values are in "compare" and the texts of "diff" are
    // empty.
    const auto& add = body["data"][0]["compare"];
    // The fixed columns come first and the counters follow under their header names, so a counter
    // can be looked up in a row by the text of its pmuHeaders entry.
    EXPECT_EQ(MemberNames(add),
              (std::vector<std::string>{"name", "type", "accCore", "startTime", "duration", "waitTime", "blockNum",
                                        "inputShape", "inputType", "inputFormat", "outputShape", "outputType",
                                        "outputFormat", "aicore_time(us)", "mac ratio"}));
    EXPECT_EQ(Text(add, "name"), "Add");
    EXPECT_EQ(Text(add, "duration"), "12.500");
    // The import's wait-time step fills the waits ("Loading" until it has run).
    EXPECT_NE(Text(add, "waitTime").find('.'), std::string::npos);
    // 1500 as stored, divided by 1000 for the microsecond header.
    EXPECT_EQ(Text(add, "aicore_time(us)"), "1.5");
    const auto& conv = body["data"][1]["compare"];
    // A start of 0 is treated as no start time.
    EXPECT_EQ(Text(conv, "startTime"), "NA");
    EXPECT_EQ(Text(body["data"][0]["diff"], "name"), "");

    // A filter is itself JSON inside a JSON string, hence the double escaping. The value "add"
    // finds both "Add" kernels, so the match ignores case, and the total counts the filtered rows,
    // not the five of the file.
    const auto filtered = session.Ask(
        "operator/details",
        Params(rank, R"("group":"Operator","topK":-1,"current":1,"pageSize":10,"orderBy":"blockNum","order":"ascend",)"
                     R"("filters":["{\"columnName\":\"name\",\"value\":\"add\"}"])"));
    ASSERT_EQ(filtered["body"]["data"].Size(), 2u);
    EXPECT_EQ(filtered["body"]["total"].GetInt(), 2);
    EXPECT_EQ(Text(filtered["body"]["data"][0]["compare"], "blockNum"), "2");
    // Five rows cut into pages of two: the second page holds the third and fourth row and is still
    // full.
    const auto second = session.Ask("operator/details",
                                    Params(rank, R"("group":"Operator","topK":-1,"current":2,"pageSize":2)"));
    EXPECT_EQ(second["body"]["data"].Size(), 2u);
    // topK 0 means no rows, while -1 means no limit.
    EXPECT_EQ(session.Ask("operator/details", Params(rank, R"("group":"Operator","topK":0,"current":1,"pageSize":2)"))
                  ["body"]["total"].GetInt(),
              0);
    // The values just outside the accepted ranges: a page size of 0 or 1001 and a page number of
    // 0. Each is refused with 1101 instead of being pulled into range.
    for (const std::string& rest : std::vector<std::string>{R"("current":1,"pageSize":0)",
                                                            R"("current":1,"pageSize":1001)",
                                                            R"("current":0,"pageSize":10)"}) {
        const auto refused = session.Ask("operator/details", Params(rank, R"("group":"Operator","topK":-1,)" + rest));
        EXPECT_EQ(ErrorCode(refused), 1101) << rest;
    }
    EXPECT_EQ(session.LogLines("cause=pagesize: 1001 is invalid").size(), 1u);
    EXPECT_EQ(session.LogLines("cause=current page: 0 is invalid").size(), 1u);
}

// Pages, orders and filters of a profiler database as the front end asks them after an import:
// the rows in order (start 0 reads "NA" and sorts as a text, after the numbers), the totals,
// and a later ask of the same query cut from what the first one kept.
TEST_F(OperatorDetailsEndToEnd, DetailPagesOfEachOrderAndFilter)
{
    OperatorSession session;
    ASSERT_TRUE(session.IsReady());
    const std::string rank = Import(session, "cur");
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    // `query` holds the members that follow the paging ones, `total` is the count every page must
    // report, and `rows` is what the pages give when joined.
    struct Case {
        std::string query;
        int total;
        std::vector<std::string> rows;  // name@startTime, every page of two
    };
    // The third case shows that topK picks by duration before the asked order applies: the three
    // longest are Add (12.5 us), Conv (9) and Add (3), and only these are sorted by start. Cutting
    // after the sort would give "=SUM(A1)@4.0" in place of Conv. In the fourth case "ai_core"
    // finds AI_CORE but not AI_VECTOR_CORE.
    const std::vector<Case> cases = {
        {R"("topK":-1)", 5, {"Add@2.0", "Conv@NA", "Add@3.0", "MatMul V2[1,2]@5.0", "=SUM(A1)@4.0"}},
        {R"("topK":-1,"orderBy":"startTime","order":"descend")", 5,
         {"Conv@NA", "MatMul V2[1,2]@5.0", "=SUM(A1)@4.0", "Add@3.0", "Add@2.0"}},
        {R"("topK":3,"orderBy":"startTime","order":"ascend")", 3, {"Add@2.0", "Add@3.0", "Conv@NA"}},
        {R"("topK":-1,"orderBy":"duration","order":"ascend","filters":["{\"columnName\":\"accCore\",)"
         R"(\"value\":\"ai_core\"}"])",
         4, {"MatMul V2[1,2]@5.0", "Add@3.0", "Conv@NA", "Add@2.0"}},
        {R"("topK":-1,"filters":["{\"columnName\":\"name\",\"value\":\"none\"}"])", 0, {}},
        // Names byte by byte, equal names in the duration order.
        {R"("topK":-1,"orderBy":"name","order":"ascend")", 5,
         {"=SUM(A1)@4.0", "Add@2.0", "Add@3.0", "Conv@NA", "MatMul V2[1,2]@5.0"}},
    };
    for (const Case& c : cases) {
        // The second round repeats the same pages and must give the same rows, whether they are
        // read again or taken from what the first round left.
        for (int ask = 0; ask < 2; ++ask) {
            std::vector<std::string> rows;
            // Three pages of two cover the five rows. Smaller results run out earlier: with a
            // total of 3 the third page is empty, yet it must still succeed and report the same
            // total.
            for (int current = 1; current <= 3; ++current) {
                const auto page = session.Ask(
                    "operator/details", Params(rank, R"("group":"Operator","pageSize":2,"current":)" +
                                                         std::to_string(current) + "," + c.query));
                ASSERT_TRUE(page.IsObject() && page["result"].GetBool()) << c.query;
                EXPECT_EQ(page["body"]["total"].GetInt(), c.total) << c.query;
                for (const auto& row : page["body"]["data"].GetArray()) {
                    // The two Adds differ only in their times, so the start is joined to the name
                    // to tell them apart.
                    rows.push_back(Text(row["compare"], "name") + "@" + Text(row["compare"], "startTime"));
                }
            }
            EXPECT_EQ(rows, c.rows) << c.query << " ask " << ask;
        }
    }
}

// A file whose COMPUTE_TASK_INFO has no key of its own and holds the first Add's kernel twice:
// every page, order and the export show both rows, as the file's statement gives them.
TEST_F(OperatorDetailsEndToEnd, DetailPagesAndExportOfATaskWrittenTwice)
{
    // CREATE TABLE AS copies columns and rows but no primary key, so the copy accepts the second
    // row with globalTaskId 1 that the original table could refuse. The copy then takes the old
    // name, and the insert has to come after the rename because it uses that name.
    Db("twice", CurrentRows() + "CREATE TABLE KEYLESS AS SELECT * FROM COMPUTE_TASK_INFO; DROP TABLE "
                                "COMPUTE_TASK_INFO; ALTER TABLE KEYLESS RENAME TO COMPUTE_TASK_INFO; INSERT INTO "
                                "COMPUTE_TASK_INFO SELECT * FROM COMPUTE_TASK_INFO WHERE globalTaskId = 1;");
    OperatorSession session;
    ASSERT_TRUE(session.IsReady());
    const std::string rank = Import(session, "twice");
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    // topK counts rows, not tasks: in the last case both places go to the two copies of the 12.5
    // us Add, and Conv with 9 us is left out.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {R"("topK":-1)",
         {"Add@2.0", "Add@2.0", "Conv@NA", "Add@3.0", "MatMul V2[1,2]@5.0", "=SUM(A1)@4.0"}},
        {R"("topK":-1,"orderBy":"startTime","order":"ascend")",
         {"Add@2.0", "Add@2.0", "Add@3.0", "=SUM(A1)@4.0", "MatMul V2[1,2]@5.0", "Conv@NA"}},
        {R"("topK":2,"orderBy":"name","order":"descend")", {"Add@2.0", "Add@2.0"}},
    };
    for (const auto& [query, expected] : cases) {
        for (int ask = 0; ask < 2; ++ask) {
            std::vector<std::string> rows;
            for (int current = 1; current <= 3; ++current) {
                const auto page = session.Ask(
                    "operator/details", Params(rank, R"("group":"Operator","pageSize":2,"current":)" +
                                                         std::to_string(current) + "," + query));
                ASSERT_TRUE(page.IsObject() && page["result"].GetBool()) << query;
                // Each copy counts, so the total is six without a limit and two with topK 2.
                EXPECT_EQ(page["body"]["total"].GetInt(), static_cast<int>(expected.size())) << query;
                for (const auto& row : page["body"]["data"].GetArray()) {
                    rows.push_back(Text(row["compare"], "name") + "@" + Text(row["compare"], "startTime"));
                }
            }
            EXPECT_EQ(rows, expected) << query << " ask " << ask;
        }
    }
    // The header and six rows. The export follows the duration order, so the two copies are the
    // first lines after the header.
    const auto lines = ReadCsv(Text(Export(session, "twice", rank, "Operator")["body"], "filePath"));
    ASSERT_EQ(lines.size(), 7u);
    // Compares the first five columns: name, type, core, start and duration.
    for (const size_t copy : {size_t{1}, size_t{2}}) {
        EXPECT_EQ(std::vector<std::string>(lines[copy].begin(), lines[copy].begin() + 5),
                  (std::vector<std::string>{"Add", "Add", "AI_CORE", "2.0", "12.500"}));
    }
}

// A task's counters written in two row ranges (a later "aicore_time" row of tasks 1, 3 and 5
// with a larger value), then the file rewritten with its counters in other rows and re-imported:
// every page shows each task's largest counters of the file as it is now.
TEST_F(OperatorDetailsEndToEnd, DetailCountersOfScatteredRowsAcrossAReimport)
{
    // Adds a second "aicore_time" row for the odd task ids after all existing rows, so one task's
    // counters no longer lie together. Task 1 then holds 1500 and 6500, and the page must show the
    // larger one, "6.5". Tasks 2 and 4 keep a single row.
    const fs::path path = Db("scattered", CurrentRows() +
                                              "INSERT INTO TASK_PMU_INFO(globalTaskId, name, value) SELECT "
                                              "globalTaskId, name, value + 5000 FROM TASK_PMU_INFO WHERE globalTaskId % 2 = 1 "
                                              "AND name IN (SELECT id FROM STRING_IDS WHERE value = 'aicore_time');");
    OperatorSession session;
    ASSERT_TRUE(session.IsReady());
    // Joins the counters of all rows over three pages, so a page that reads only part of the
    // counter rows would show up. The ASSERT macros return without a value and cannot be used in a
    // lambda that returns a list, hence the EXPECT followed by an explicit return.
    const auto counters = [&session](const std::string& rank) {
        std::vector<std::string> rows;
        for (int current = 1; current <= 3; ++current) {
            const auto page = session.Ask("operator/details", Params(rank, R"("group":"Operator","topK":-1,"pageSize":2,)"
                                                                           R"("current":)" + std::to_string(current)));
            EXPECT_TRUE(page.IsObject() && page["result"].GetBool()) << current;
            if (!page.IsObject() || !page["result"].GetBool()) {
                return rows;
            }
            for (const auto& row : page["body"]["data"].GetArray()) {
                rows.push_back(Text(row["compare"], "name") + "=" + Text(row["compare"], "aicore_time(us)") + "/" +
                               Text(row["compare"], "mac ratio"));
            }
        }
        return rows;
    };
    const std::string rank = Import(session, "scattered");
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    // Odd tasks have 5000 added: Add 1500 gives 6.5, Conv 900 gives 5.9 and MatMul 300 gives 5.3.
    // The second Add and the cell case keep 0.7 and 0.1.
    const std::vector<std::string> first = {"Add=6.5/0.5",  "Conv=5.9/0.5",      "Add=0.7/0.5",
                                            "MatMul V2[1,2]=5.3/0.5", "=SUM(A1)=0.1/0.5"};
    EXPECT_EQ(counters(rank), first);
    // Asked again without any change, to check that a repeated query gives the same counters as
    // the first.
    EXPECT_EQ(counters(rank), first);

    ASSERT_TRUE(session.SendText(Vorn::Test::RequestJson(901, "timeline", "remote/reset", "{}")));
    // Waits for the answer, so the file is rewritten only once the reset has been handled.
    Vorn::Test::ReceiveUntil(session.Client(), "remote/reset");
    // Doubles every value and writes the rows back with the highest task id first, so each task's
    // counters sit at other row positions than at the first import. Anything kept by position or
    // value from that import would give wrong numbers below.
    Vorn::Test::WriteSqlDatabase(path.string(),
                                 "CREATE TABLE MOVED AS SELECT globalTaskId, name, value * 2 AS value FROM TASK_PMU_INFO;"
                                 "DELETE FROM TASK_PMU_INFO;"
                                 "INSERT INTO TASK_PMU_INFO(globalTaskId, name, value) SELECT globalTaskId, name, value "
                                 "FROM MOVED ORDER BY globalTaskId DESC; DROP TABLE MOVED;");
    const std::string again = Import(session, "scattered");
    ASSERT_FALSE(again.empty()) << session.Server().ReadLog();
    // Twice the first values: 6500 becomes 13000 and reads "13", and the ratio 0.5 reads "1".
    EXPECT_EQ(counters(again), (std::vector<std::string>{"Add=13/1", "Conv=11.8/1", "Add=1.4/1", "MatMul V2[1,2]=10.6/1",
                                                         "=SUM(A1)=0.2/1"}));
}

// The file rewritten in place with other counter names ("aicore_time", "mac ratio" become
// "vec_time", "cube ratio") and imported again with no reset, which opens the same operator
// database anew: the pages, more-info rows and the export show the counters of the file as it
// is now, not the names of the first import.
TEST_F(OperatorDetailsEndToEnd, CounterNamesOfAFileRewrittenBeforeItsReimport)
{
    const fs::path path = Db("renamed", CurrentRows());
    OperatorSession session;
    ASSERT_TRUE(session.IsReady());
    const std::string page = R"("group":"Operator","topK":-1,"current":1,"pageSize":10)";
    const std::string first = Import(session, "renamed");
    ASSERT_FALSE(first.empty()) << session.Server().ReadLog();
    const auto before = session.Ask("operator/details", Params(first, page));
    ASSERT_TRUE(before["result"].GetBool()) << Vorn::Test::BackendSession::Text(before);
    // Asks the page once before the rewrite, so that the old counter names have really been used
    // by this session.
    EXPECT_EQ(Text(before["body"]["data"][0]["compare"], "aicore_time(us)"), "1.5");

    // Counter rows refer to their names by string id, so changing the two strings renames the
    // counters while every value stays the same.
    Vorn::Test::WriteSqlDatabase(path.string(), "UPDATE STRING_IDS SET value = 'vec_time' WHERE value = 'aicore_time';"
                                                "UPDATE STRING_IDS SET value = 'cube ratio' WHERE value = 'mac ratio';");
    const std::string rank = Import(session, "renamed");
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();

    // The names are in sorted order, so the two columns change places: the ratio came second as
    // "mac ratio" and is first as "cube ratio".
    const std::vector<std::string> headers = {"cube ratio", "vec_time(us)"};
    const auto after = session.Ask("operator/details", Params(rank, page));
    ASSERT_TRUE(after["result"].GetBool()) << Vorn::Test::BackendSession::Text(after);
    std::vector<std::string> shown;
    for (const auto& header : after["body"]["pmuHeaders"].GetArray()) {
        shown.emplace_back(header.GetString());
    }
    EXPECT_EQ(shown, headers);
    const auto& add = after["body"]["data"][0]["compare"];
    EXPECT_EQ(Text(add, "name"), "Add");
    EXPECT_FALSE(add.HasMember("aicore_time(us)"));
    // Checked with an assertion first, because Text must not be called for a member that is
    // missing.
    ASSERT_TRUE(add.HasMember("vec_time(us)") && add.HasMember("cube ratio"));
    EXPECT_EQ(Text(add, "vec_time(us)"), "1.5");
    EXPECT_EQ(Text(add, "cube ratio"), "0.5");

    // The same check through the other query: more-info rows are flat, with the counters directly
    // in the row rather than under "compare".
    const auto more = session.Ask("operator/more_info",
                                  Params(rank, R"("group":"Operator Type","opType":"Add","accCore":"AI_CORE","current":1,"pageSize":10)"));
    ASSERT_TRUE(more["result"].GetBool()) << Vorn::Test::BackendSession::Text(more);
    ASSERT_EQ(more["body"]["data"].Size(), 2u);
    ASSERT_TRUE(more["body"]["data"][0].HasMember("vec_time(us)") && more["body"]["data"][0].HasMember("cube ratio"));
    EXPECT_EQ(Text(more["body"]["data"][0], "vec_time(us)"), "1.5");
    EXPECT_EQ(Text(more["body"]["data"][0], "cube ratio"), "0.5");

    const auto exported = Export(session, "renamed", rank, "Operator");
    ASSERT_TRUE(exported["result"].GetBool()) << Vorn::Test::BackendSession::Text(exported);
    const auto lines = ReadCsv(Text(exported["body"], "filePath"));
    ASSERT_EQ(lines.size(), 6u);
    // The counters are the last columns of the export, in the same order as the page's headers.
    EXPECT_EQ(std::vector<std::string>(lines[0].end() - 2, lines[0].end()), headers);
    for (const auto& line : lines) {
        // Equal line lengths are asserted before the cells are read from the end, and they also
        // show that no row has a counter too many or too few.
        ASSERT_EQ(line.size(), lines[0].size());
        if (line[0] == "Conv") {
            EXPECT_EQ(line.back(), "0.9");
            EXPECT_EQ(line[line.size() - 2], "0.5");
        }
    }
}

// The baseline is imported by one session and compared in another that shares its work folder.
// Pairs are formed between equal kernels, and what is left over on either side becomes a one-sided
// row with an arrow, such as "->Mul".
TEST_F(OperatorDetailsEndToEnd, DetailComparisonWithTheBaseline)
{
    // One work folder for both sessions, so the second one finds the "base" project that the first
    // one recorded.
    const fs::path work = data.Path() / "work";
    fs::create_directories(work);
    {
        // The inner block ends this session before the next starts, so only one backend at a time
        // uses the work folder.
        OperatorSession first(work);
        ASSERT_TRUE(first.IsReady());
        ASSERT_FALSE(Import(first, "base").empty());
    }
    OperatorSession session(work);
    ASSERT_TRUE(session.IsReady());
    const std::string rank = Import(session, "cur");
    // Ends with a comma, so a topK member has to follow it.
    const std::string compare = R"("isCompare":true,"group":"Operator","current":1,"pageSize":10,)";
    // Asking for a comparison before a baseline is set is refused with its own code, 2103, rather
    // than answered with an empty page.
    EXPECT_EQ(ErrorCode(session.Ask("operator/details", Params(rank, compare + R"("topK":-1)"))), 2103);
    const std::string baseline =
        R"({"projectName":"base","filePath":")" + (data.Path() / "base/node").string() + R"("})";
    ASSERT_TRUE(session.AskModule("global", "global/setBaseline", baseline, "cur")["result"].GetBool());

    // A comparison without topK succeeds but lists nothing, unlike topK -1, which lists all rows.
    const auto noTop = session.Ask("operator/details", Params(rank, R"("isCompare":true,"group":"Operator","current":1,"pageSize":10)"));
    ASSERT_TRUE(noTop["result"].GetBool());
    EXPECT_TRUE(noTop["body"]["data"].Empty());

    const auto answer = session.Ask("operator/details", Params(rank, compare + R"("topK":-1)"));
    ASSERT_TRUE(answer["result"].GetBool()) << Vorn::Test::BackendSession::Text(answer);
    const auto& body = answer["body"];
    // Add: 2 pairs and 1 baseline-only; Conv, the cell case and MatMul compare-only; Mul baseline-only.
    EXPECT_EQ(body["total"].GetInt(), 7);
    // Numeric differences first, the largest first; a one-sided row's "9.000->" is no number.
    const auto& largest = body["data"][0]["diff"];
    // The longest Adds of both sides are paired: 12.5 - 10 gives "2.500" us, the largest
    // difference. The second pair gives 3 - 2 = 1 us, and the baseline's third Add of 1 us has no
    // partner.
    EXPECT_EQ(Text(largest, "name"), "Add");
    EXPECT_EQ(Text(largest, "duration"), "2.500");
    EXPECT_EQ(Text(body["data"][6]["diff"], "duration").find("->") != std::string::npos, true);
    // The checks below sit inside a condition, so this flag makes sure that the row they are meant
    // for was really met.
    bool paired = false;
    for (const auto& row : body["data"].GetArray()) {
        const auto& diff = row["diff"];
        if (Text(diff, "duration") == "2.500") {
            paired = true;
            // The counter difference of the same pair: 1500 - 1000 = 500, shown as "0.500".
            EXPECT_EQ(Text(diff, "aicore_time(us)"), "0.500");
            EXPECT_EQ(Text(diff, "type"), "Add->Add");
        }
        // A baseline-only row has an empty "compare" side. Its name stands plain in "diff", while
        // the type carries the arrow with nothing on its left.
        if (Text(row["compare"], "name").empty() && Text(diff, "name") == "Mul") {
            EXPECT_EQ(Text(diff, "type"), "->Mul");
        }
    }
    EXPECT_TRUE(paired);
    // topK limits the seven rows to five, and the third page of two then holds only the fifth.
    const auto top = session.Ask("operator/details", Params(rank, R"("isCompare":true,"group":"Operator","current":3,"pageSize":2,"topK":5)"));
    EXPECT_EQ(top["body"]["total"].GetInt(), 5);
    EXPECT_EQ(top["body"]["data"].Size(), 1u);

    // The comparison exports write the difference rows.
    const auto statistic = Export(session, "cur", rank, "Operator Type", R"("isCompare":true,"topK":-1)");
    ASSERT_TRUE(statistic["result"].GetBool()) << Vorn::Test::BackendSession::Text(statistic);
    const auto lines = ReadCsv(Text(statistic["body"], "filePath"));
    ASSERT_EQ(lines.size(), 6u);  // Add, Conv2D, the cell case, MatMul, Mul
    EXPECT_EQ(lines[0][0], "opType");
    // topK 0 gives a file with the header line alone, not a failure.
    const auto details = Export(session, "cur", rank, "Operator", R"("isCompare":true,"topK":0)");
    ASSERT_TRUE(details["result"].GetBool());
    EXPECT_EQ(ReadCsv(Text(details["body"], "filePath")).size(), 1u);
}

// More-info lists the kernels behind one group row. Besides the rows themselves, the test covers
// the group kinds that have no such list and the two different errors for a rank without compute
// data and for an unknown rank.
TEST_F(OperatorDetailsEndToEnd, MoreInfoRows)
{
    ProfilerDbBuilder::SchemaOptions noCompute;
    noCompute.omittedTables = {"COMPUTE_TASK_INFO"};
    Db("nocompute", "", noCompute);
    OperatorSession session;
    ASSERT_TRUE(session.IsReady());
    const std::string rank = Import(session, "cur");
    const auto type = session.Ask(
        "operator/more_info",
        Params(rank, R"("group":"Operator Type","opType":"Add","accCore":"AI_CORE","current":1,"pageSize":1)"));
    ASSERT_TRUE(type["result"].GetBool()) << Vorn::Test::BackendSession::Text(type);
    // The total counts both Adds although the page holds only one.
    EXPECT_EQ(type["body"]["total"].GetInt(), 2);
    ASSERT_EQ(type["body"]["data"].Size(), 1u);
    EXPECT_FALSE(type["body"]["data"][0].HasMember("compare"));
    EXPECT_EQ(Text(type["body"]["data"][0], "aicore_time(us)"), "1.5");
    // Each page's kernel with its own counters, shortest first.
    for (const auto& [current, duration, wait, counter] :
         std::vector<std::tuple<int, std::string, std::string, std::string>>{{1, "3.000", "987.500", "0.7"},
                                                                             {2, "12.500", "996.000", "1.5"}}) {
        const auto page = session.Ask(
            "operator/more_info", Params(rank, R"("group":"Operator Type","opType":"Add","accCore":"AI_CORE",)"
                                               R"("orderBy":"duration","order":"ascend","pageSize":1,"current":)" +
                                                   std::to_string(current)));
        ASSERT_TRUE(page["result"].GetBool()) << Vorn::Test::BackendSession::Text(page);
        EXPECT_EQ(page["body"]["total"].GetInt(), 2);
        ASSERT_EQ(page["body"]["data"].Size(), 1u);
        const auto& row = page["body"]["data"][0];
        EXPECT_EQ(Text(row, "name"), "Add");
        EXPECT_EQ(Text(row, "duration"), duration) << current;
        // The import computes the wait as the gap since the previous task ended. The all-reduce
        // ends at 1000 + 4 us, so the Add at 2000 us waited 996; that Add ends at 2012.5, so the
        // one at 3000 us waited 987.5. The waits written in CurrentRows, "2500" and "0", are
        // replaced.
        EXPECT_EQ(Text(row, "waitTime"), wait) << current;
        EXPECT_EQ(Text(row, "aicore_time(us)"), counter) << current;
        EXPECT_EQ(Text(row, "mac ratio"), "0.5");
    }
    // An input shape group is addressed by name and shape together. The filter value "V2[1" has to
    // match as plain text inside the name; read as a pattern, its open bracket would be special.
    const auto shape = session.Ask(
        "operator/more_info",
        Params(rank, R"("group":"Input Shape","opName":"MatMul V2[1,2]","shape":"2,2","accCore":"AI_CORE",)"
                     R"("current":1,"pageSize":10,"filters":["{\"columnName\":\"name\",\"value\":\"V2[1\"}"])"));
    EXPECT_EQ(shape["body"]["total"].GetInt(), 1);
    // The operator "allReduce__1" is found under the type "allReduce_", its name without the last
    // underscore and number.
    const auto communication = session.Ask(
        "operator/more_info",
        Params(rank, R"("group":"Communication Operator Type","opType":"allReduce_","current":1,"pageSize":10)"));
    EXPECT_EQ(communication["body"]["total"].GetInt(), 1);
    // Refused in turn: two groups whose rows are single operators already, an empty type and name,
    // an order by a column that more-info rows do not have, and a filter on the input shape.
    for (const std::string& rest : std::vector<std::string>{R"("group":"Operator","opType":"Add")",
                                                            R"("group":"Communication Operator","opType":"Add")",
                                                            R"("group":"Operator Type","opType":"","opName":"")",
                                                            R"("group":"Operator Type","opType":"Add","orderBy":"totalTime")",
                                                            R"("group":"Operator Type","opType":"Add","filters":["{\"columnName\":\"inputShape\",\"value\":\"1\"}"])"}) {
        EXPECT_EQ(ErrorCode(session.Ask("operator/more_info", Params(rank, rest + R"(,"current":1,"pageSize":10)"))),
                  1101)
            << rest;
    }
    // Only the first two requests of the loop fail on the group; the other three are refused for
    // other reasons and do not log this line.
    EXPECT_EQ(session.LogLines("cause=group is not supported for more-info queries.").size(), 2u);

    const std::string nocompute = Import(session, "nocompute");
    ASSERT_FALSE(nocompute.empty());
    const auto missing = session.Ask("operator/more_info", Params(nocompute, R"("group":"Operator Type","opType":"Add","current":1,"pageSize":10)"));
    // The rank is known but its file has no compute table, which gives 3104 and one log line. The
    // unknown rank below gives 2001 instead and adds no line, so the count stays at one.
    EXPECT_EQ(ErrorCode(missing), 3104);
    EXPECT_EQ(session.LogLines("[Operator][QueryMoreInfo][GetDatabase]").size(), 1u);
    const auto noDevice = session.Ask("operator/more_info", Params("nobody", R"("group":"Operator Type","opType":"Add","current":1,"pageSize":10)"));
    EXPECT_EQ(ErrorCode(noDevice), 2001);
    EXPECT_EQ(session.LogLines("[Operator][QueryMoreInfo][GetDatabase]").size(), 1u);
    // After all the refused requests, the backend must still answer.
    EXPECT_TRUE(session.HeartCheck());
}

// Checks that exports lose or repeat no row at different sizes, and how cells are written that a
// spreadsheet could misread. Three projects are imported into one session, and each export names
// the project it belongs to.
TEST_F(OperatorDetailsEndToEnd, ExportsOfEachSizeAndTheirCells)
{
    Db("big", ManyTypes(2500));
    Db("exact", ManyTypes(2000));
    OperatorSession session;
    ASSERT_TRUE(session.IsReady());
    const std::string big = Import(session, "big");
    const std::string exact = Import(session, "exact");
    const std::string cur = Import(session, "cur");
    ASSERT_FALSE(big.empty() || exact.empty() || cur.empty());

    const auto bigExport = Export(session, "big", big, "Operator Type");
    ASSERT_TRUE(bigExport["result"].GetBool()) << Vorn::Test::BackendSession::Text(bigExport);
    const fs::path bigFile = Text(bigExport["body"], "filePath");
    EXPECT_EQ(bigFile.parent_path(), data.Path() / "big");
    // rfind with position 0 matches only at the start, so this tests a prefix; the rest of the
    // file name is left open.
    EXPECT_EQ(bigFile.filename().string().rfind("operator_detail_group_by_Operator Type_" + big + "_", 0), 0u);
    // One line per operator type and the header: 2500 + 1, and 2000 + 1 for the next project.
    EXPECT_EQ(ReadCsv(bigFile).size(), 2501u);
    EXPECT_EQ(ReadCsv(Text(Export(session, "exact", exact, "Operator Type")["body"], "filePath")).size(), 2001u);
    // The project has no communication operators, so the file is still written but holds only its
    // header.
    const auto empty = ReadCsv(Text(Export(session, "big", big, "Communication Operator Type")["body"], "filePath"));
    EXPECT_EQ(empty.size(), 1u);

    const fs::path detail = Text(Export(session, "cur", cur, "Operator")["body"], "filePath");
    const auto lines = ReadCsv(detail);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].back(), "mac ratio");
    EXPECT_EQ(lines[0][lines[0].size() - 2], "aicore_time(us)");
    // Shapes such as "8,16" contain commas, so the lines have equal cell counts only if those
    // cells are quoted.
    for (const auto& line : lines) {
        EXPECT_EQ(line.size(), lines[0].size());
    }
    bool guarded = false;
    for (const auto& line : lines) {
        // A name that starts with "=" is written with a backslash in front, so that a spreadsheet
        // does not take it for a formula. The type "-1.5" also starts with a sign but is a number,
        // and it stays as it is.
        if (line[0] == "\\=SUM(A1)") {
            guarded = true;
            EXPECT_EQ(line[1], "-1.5");
            EXPECT_EQ(line[7], "1,64;32");
        }
    }
    EXPECT_TRUE(guarded);
    // Group names are matched with their case, so "operator" is refused where "Operator" is
    // accepted.
    EXPECT_EQ(ErrorCode(Export(session, "cur", cur, "operator")), 1101);
}

// CurrentRows with its counters in a column of no type, as a profiler may write them: a real
// beside the integer of one value, texts and a blob above numbers, a text the CSV quotes, a
// second string id of one counter name and a NULL.
std::string MixedCounterRows()
{
    // MIN keeps the subquery on the original string id: by the time it runs, "mac ratio" has the
    // second id 5000 too.
    const std::string time = "(SELECT MIN(id) FROM STRING_IDS WHERE value = 'aicore_time')";
    const std::string ratio = "(SELECT MIN(id) FROM STRING_IDS WHERE value = 'mac ratio')";
    // A column without a type lets SQLite keep each value's own kind, and its order is NULL,
    // numbers, texts, blobs. The largest values are therefore: task 1 the text a,b"c over 0.5,
    // task 2 the blob x'41' shown as "A", task 3 the 2, task 4 the text with a line break over
    // 100, and task 5 its 300, since NULL never wins. The old rows must be set aside in KEPT
    // before their table is dropped.
    return CurrentRows() +
           "CREATE TABLE KEPT AS SELECT globalTaskId, name, value FROM TASK_PMU_INFO ORDER BY rowid;"
           "DROP TABLE TASK_PMU_INFO;"
           "CREATE TABLE TASK_PMU_INFO(globalTaskId INTEGER, name INTEGER, value, timestampNs INTEGER);"
           "INSERT INTO TASK_PMU_INFO(globalTaskId, name, value) SELECT globalTaskId, name, value FROM KEPT;"
           "DROP TABLE KEPT; INSERT INTO STRING_IDS(id, value) VALUES (5000, 'mac ratio');"
           "INSERT INTO TASK_PMU_INFO(globalTaskId, name, value) VALUES (1, " + time + ", 1500.0), (1, " + ratio +
           ", 'a,b\"c'), (2, 5000, x'41'), (3, 5000, 2), (3, " + ratio + ", 2.0), (4, " + time +
           ", 'line\nbreak'), (5, " + time + ", NULL);";
}

// The export's counter cells are those the detail page shows, row by row, after an import.
TEST_F(OperatorDetailsEndToEnd, ExportOfMixedCountersAsTheDetailPageShowsThem)
{
    Db("mixed", MixedCounterRows());
    OperatorSession session;
    ASSERT_TRUE(session.IsReady());
    const std::string rank = Import(session, "mixed");
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    // A page size of 100 puts all five rows on one page, so page row n can be compared with CSV
    // line n + 1.
    const auto page =
        session.Ask("operator/details", Params(rank, R"("group":"Operator","topK":-1,"current":1,"pageSize":100)"));
    ASSERT_TRUE(page["result"].GetBool()) << Vorn::Test::BackendSession::Text(page);
    const auto exported = Export(session, "mixed", rank, "Operator");
    ASSERT_TRUE(exported["result"].GetBool()) << Vorn::Test::BackendSession::Text(exported);
    const auto lines = ReadCsv(Text(exported["body"], "filePath"));
    const auto& data = page["body"]["data"];
    // The header adds one line. Both sizes are asserted before the loop, which uses one index for
    // the page and the file.
    ASSERT_EQ(lines.size(), data.Size() + 1);
    ASSERT_EQ(lines.size(), 6u);
    std::vector<std::string> counters;
    for (rapidjson::SizeType row = 0; row < data.Size(); ++row) {
        const auto& shown = data[row]["compare"];
        const auto& line = lines[row + 1];
        ASSERT_EQ(line.size(), lines[0].size());
        EXPECT_NE(line[0].find(Text(shown, "name")), std::string::npos);  // the name of "=SUM(A1)" guarded
        EXPECT_EQ(line[line.size() - 2], Text(shown, "aicore_time(us)"));
        EXPECT_EQ(line.back(), Text(shown, "mac ratio"));
        // Collects the cells as well, because agreement between page and file alone would also
        // hold if both were wrong in the same way.
        counters.push_back(line[line.size() - 2] + "|" + line.back());
    }
    // By duration: Add (task 1), Conv, Add, MatMul, the guarded name.
    EXPECT_EQ(counters, (std::vector<std::string>{"1.5|a,b\"c", "0.9|2", "0.7|A", "0.3|0.5", "line\nbreak|0.5"}));
}

// Goes through where an export file is placed and the ways an export can fail. The steps build on
// each other: the "gone" folder is first deleted and then replaced by a file, and the "single"
// database is overwritten last because its rank is used until then.
TEST_F(OperatorDetailsEndToEnd, ExportPlacesAndFailures)
{
    ProfilerDbBuilder::SchemaOptions noCompute;
    noCompute.omittedTables = {"COMPUTE_TASK_INFO"};
    Db("nocompute", "", noCompute);
    const fs::path single = Db("single", CurrentRows());
    Db("gone", CurrentRows());
    OperatorSession session;
    ASSERT_TRUE(session.IsReady());
    // Imports the database file itself instead of the project folder; the export must then land in
    // the folder that holds the file.
    const std::string fromFile = Import(session, "single", single);
    const auto placed = Export(session, "single", fromFile, "Operator Type");
    ASSERT_TRUE(placed["result"].GetBool()) << Vorn::Test::BackendSession::Text(placed);
    EXPECT_EQ(fs::path(Text(placed["body"], "filePath")).parent_path(), single.parent_path());
    EXPECT_TRUE(fs::exists(Text(placed["body"], "filePath")));

    const std::string nocompute = Import(session, "nocompute");
    // With no compute table there is nothing to export: the request succeeds and the path is
    // empty. A folder that cannot be written into is reported as a failure instead, also with an
    // empty path.
    const auto missing = Export(session, "nocompute", nocompute, "Operator Type");
    EXPECT_TRUE(missing["result"].GetBool());
    EXPECT_EQ(Text(missing["body"], "filePath"), "");

    const std::string gone = Import(session, "gone");
    // Removed only after the import, so the project and its rank are still known to the session
    // and just the target folder is missing.
    fs::remove_all(data.Path() / "gone");
    const auto removed = Export(session, "gone", gone, "Operator Type");
    EXPECT_FALSE(removed["result"].GetBool());
    EXPECT_EQ(Text(removed["body"], "filePath"), "");
    const std::string goneFolder = (data.Path() / "gone").string();
    EXPECT_EQ(Text(removed["error"], "message"),
              "The export cannot be written into " + goneFolder + ": path does not exist or cannot be reached.");
    // The temporary stream is closed at the end of the statement, so the file is in place before
    // the next export. The path exists again but is no folder, and the message has to tell this
    // apart from a missing path.
    std::ofstream(data.Path() / "gone") << "a file where the folder was";
    const auto replaced = Export(session, "gone", gone, "Operator Type");
    EXPECT_FALSE(replaced["result"].GetBool());
    EXPECT_EQ(Text(replaced["body"], "filePath"), "");
    EXPECT_EQ(Text(replaced["error"], "message"),
              "The export cannot be written into " + goneFolder + ": path is not a folder.");
    // The rank is a valid one here, so the failure comes from the unknown project name alone.
    const auto noProject = Export(session, "no-such-project", fromFile, "Operator Type");
    EXPECT_FALSE(noProject["result"].GetBool());
    EXPECT_EQ(Text(noProject["error"], "message"),
              "The project 'no-such-project' is not recorded: the export has no folder to write into.");
    // Of the four exports above that gave no file, only two write this line.
    EXPECT_EQ(session.LogLines("[Operator]File path is invalid in export op detail.").size(), 2u);

    // The rank id holds SQL text but no double quote, so the request is still valid JSON and the
    // text arrives as an id. It must simply name no rank, and the backend has to keep running.
    const auto injected = Export(session, "single", "'; DROP TABLE TASK; --", "Operator Type");
    EXPECT_FALSE(injected["result"].GetBool());
    EXPECT_TRUE(session.HeartCheck());
    const auto beforeFiles = std::distance(fs::directory_iterator(data.Path()), fs::directory_iterator());
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(9);
    std::string bytes(fs::file_size(single), '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    // Opening with both in and out does not truncate, so the file is overwritten in place at its
    // old length. The temporary stream is flushed and closed before the export is asked.
    std::ofstream(single, std::ios::binary | std::ios::in | std::ios::out) << bytes;
    const auto broken = Export(session, "single", fromFile, "Operator");
    // The damaged database has to give a failed answer rather than end the backend, which the
    // heartbeat confirms.
    EXPECT_FALSE(broken["result"].GetBool());
    EXPECT_TRUE(session.HeartCheck());
    EXPECT_EQ(std::distance(fs::directory_iterator(data.Path()), fs::directory_iterator()), beforeFiles);
}

}  // namespace
