// The framework-API lanes: windows per host thread, python functions, slices by id with cached
// names, details with their args and call stacks, and the searches by name.

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "modules/timeline/repository/PythonApiRepo.h"
#include "modules/timeline/repository/RepositoryText.h"
#include "tests/modules/timeline/engine/RepositoryTestSupport.h"
#include "tests/support/LogCapture.h"

namespace EngineTest {
namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Test::LogCapture;

// Runs a python API repository against small SQLite files and compares the rows it returns with
// hand-written expectations. The fixture builds the sample file, registers it for the lane and
// wraps the queries, so a test names a thread, a window or an id and reads back slices. Lane and
// function queries go through a track id, while the by-id, detail and name queries start from the
// rank. Two tests open a second file under node11 to change column types or leave a column out.
// The last test checks the schema itself and uses no repository.
constexpr uint64_t ALL = std::numeric_limits<uint64_t>::max();
// Stored times share one width (19 digits): the profiler declares startNs/endNs TEXT, so a
// bound number is compared as text.
constexpr uint64_t BASE = 1000000000000000000ULL;

// Thread 7 holds the python-function ("trace", type 50003) rows 3 and 6; row 2 has no type.
// Names: 12 aten::add, 18 aten::mul, 2 Enqueue, 13/14 the frames of chain 1.
std::string ApiRowsSql(const std::string& timeType)
{
    // Rows get no explicit id, so SQLite numbers them 1 to 9 in the order written here, and the
    // tests refer to those numbers; a row inserted in the middle would shift them. String 0 exists
    // so that reading 'abc' as the number 0 would show up as 'zero' in a detail.
    return "CREATE TABLE PYTORCH_API (startNs " + timeType + ", endNs " + timeType +
           ", globalTid INTEGER, type INTEGER, connectionId INTEGER, name INTEGER, sequenceNumber INTEGER, "
           "fwdThreadId INTEGER, inputDtypes INTEGER, inputShapes INTEGER, callchainId INTEGER, depth INTEGER);"
           "INSERT INTO PYTORCH_API VALUES "
           "(1000000000000001000, 1000000000000005000, 7, 50001, 1, 12, 10, 7, 9, 10, 1, 0),"
           "(1000000000000001200, 1000000000000001800, 7, NULL, NULL, 2, NULL, NULL, NULL, NULL, NULL, 1),"
           "(1000000000000002000, 1000000000000003000, 7, 50003, NULL, 13, NULL, NULL, NULL, NULL, NULL, 1),"
           "(1000000000000005000, 1000000000000006000, 7, 50001, 4, 12, '', NULL, '', 'abc', 2, 0),"
           "(1000000000000006000, 1000000000000006500, 8, 50002, 3, 3, NULL, NULL, NULL, NULL, NULL, 0),"
           "(1000000000000001500, 1000000000000001600, 7, 50003, NULL, 12, NULL, NULL, NULL, NULL, NULL, 2),"
           "(1000000000000007000, 1000000000000007100, 7, 50001, NULL, 18, NULL, NULL, NULL, NULL, NULL, -1),"
           "(1000000000000001400, 1000000000000001700, 7, 50001, NULL, 12, NULL, NULL, NULL, NULL, NULL, 1),"
           "(1000000000000008000, 1000000000000008100, 8, 50001, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0);"
           // Chain 2: frames a, b, c at stack depths 2, 0, 1 and one frame without a text.
           "INSERT INTO STRING_IDS(id, value) VALUES (0, 'zero'), (101, 'a'), (102, 'b'), (103, 'c');"
           "INSERT INTO PYTORCH_CALLCHAINS(id, stack, stackDepth) VALUES (2, 101, 2), (2, 102, 0), (2, 103, 1),"
           " (2, 999, 3);";
}

// The standard PYTORCH_API is omitted because the added SQL creates its own, with the time type
// the test asks for. The builder is returned by value, so a test can append more SQL before the
// file is built.
ProfilerDbBuilder ApiDatabase(const std::string& timeType = "TEXT")
{
    ProfilerDbBuilder::SchemaOptions options;
    options.omittedTables = {"PYTORCH_API"};
    ProfilerDbBuilder builder;
    builder.Schema(options).SampleRows().Sql(ApiRowsSql(timeType));
    return builder;
}

class PythonApiRepoTest : public RepositoryFixture {
protected:
    void SetUp() override
    {
        // The base set-up empties the registries, so it has to run before Open; the other way
        // round would drop the file just registered.
        RepositoryFixture::SetUp();
        Open(ApiDatabase());
    }

    // The host thread goes in as the process part of the track and "pytorch" as its thread part.
    std::vector<SimpleSlice> Lane(const std::string& thread, uint64_t start, uint64_t end, uint64_t offset = 0)
    {
        std::vector<SimpleSlice> slices;
        repository.QuerySimpleSlice(Query(Track(thread, "pytorch"), start, end, offset), slices);
        return slices;
    }

    std::vector<uint64_t> FunctionIds(const std::string& thread, uint64_t start, uint64_t end, uint64_t offset = 0)
    {
        std::vector<uint64_t> ids;
        repository.QuerySliceIds(Query(Track(thread, "pytorch"), start, end, offset), ids);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    CompeteSlice Detail(const std::string& id)
    {
        CompeteSlice detail;
        EXPECT_TRUE(repository.QuerySliceDetail(DetailQuery(id), detail)) << id;
        return detail;
    }

    static SliceQuery NameQuery(const std::string& name)
    {
        SliceQuery query;
        query.rankId = Vorn::Module::RankId(LANE);
        query.name = name;
        return query;
    }

    PythonApiRepo repository{std::make_unique<PytorchApiTable>(), std::make_unique<StringIdsTable>(),
                             std::make_unique<PytorchCallchainsTable>(), "pytorch"};
};

struct WindowCase {
    uint64_t start;
    uint64_t end;
    uint64_t offset;
    std::vector<uint64_t> ids;
};

// Thread 7 without its python-function rows: 1 (1000-5000), 2 (1200-1800, no type), 8 (1400-1700),
// 4 (5000-6000), 7 (7000-7100), each after BASE.
const std::vector<WindowCase>& LaneWindowCases()
{
    // Both bounds are shifted by the offset, and a slice counts if it starts no later than the end
    // and ends no earlier than the start. From 5001 to 6999 after BASE, row 1 (ended at 5000) and
    // row 7 (starts at 7000) are out and row 4 is in; 6001 to 6999 is the gap after row 4. Without
    // the clamp, ALL + BASE would wrap to BASE - 1, before the first row, and the lane would be
    // empty.
    static const std::vector<WindowCase> cases{
        {0, ALL, 0, {1, 2, 8, 4, 7}},
        {0, ALL, BASE, {1, 2, 8, 4, 7}},  // the upper bound saturates
        {5000, 5000, BASE, {1, 4}},       // one ends and one starts at the window
        {5001, 6999, BASE, {4}},
        {BASE + 1801, BASE + 4999, 0, {1}},
        {6001, 6999, BASE, {}},
    };
    return cases;
}

// Ids are compared in the order returned, which also pins the sorting by start: row 8 (1400) comes
// before row 4 (5000) although it was inserted later.
TEST_F(PythonApiRepoTest, ALaneLeavesOutCallStackRowsAndIncludesBothWindowEnds)
{
    for (const WindowCase& c : LaneWindowCases()) {
        EXPECT_EQ(IdsOf(Lane("7", c.start, c.end, c.offset)), c.ids) << c.start << ".." << c.end << "+" << c.offset;
    }
    EXPECT_EQ(IdsOf(Lane("8", 0, ALL)), (std::vector<uint64_t>{5, 9}));
    const std::vector<SimpleSlice> lane = Lane("7", 0, ALL);
    EXPECT_EQ(lane[2], (SimpleSlice{8, BASE + 1400, BASE + 1700, 1, ""}));
    EXPECT_EQ(lane[4].depth, 0U);  // stored as -1
}

// SQLite compares TEXT and INTEGER columns by different rules, so the same cases run again on
// numeric times. Row 10 has no type and counts as an ordinary call. The second file has its own
// lane key, which goes both into the track and into the query.
TEST_F(PythonApiRepoTest, IntegerTimeColumnsGiveTheSameWindowsAndTheEndOfTimeBindsTheLargestInteger)
{
    // A file whose times are INTEGER, with a row starting at 2^63 - 1.
    Open(ApiDatabase("INTEGER").Sql("INSERT INTO PYTORCH_API(rowid, startNs, endNs, globalTid, depth) "
                                    "VALUES (10, 9223372036854775807, 9223372036854775807, 7, 0);"),
         "node11");
    for (const WindowCase& c : LaneWindowCases()) {
        std::vector<SimpleSlice> slices;
        SliceQuery query = Query(Track("7", "pytorch", "node11"), c.start, c.end, c.offset, "node11");
        repository.QuerySimpleSlice(query, slices);
        std::vector<uint64_t> ids = IdsOf(slices);
        // Row 10 sorts last and belongs to the open-ended cases alone, so it is checked and
        // removed before the shared expectation is compared.
        if (c.end == ALL) {
            ASSERT_FALSE(ids.empty());
            EXPECT_EQ(ids.back(), 10U) << c.offset;  // bound as 2^63 - 1, not wrapped
            ids.pop_back();
        }
        EXPECT_EQ(ids, c.ids) << c.start << ".." << c.end << "+" << c.offset;
    }
}

TEST_F(PythonApiRepoTest, PythonFunctionOperationsSeeOnlyTraceRows)
{
    EXPECT_EQ(FunctionIds("7", 0, ALL), (std::vector<uint64_t>{3, 6}));
    // Row 6 qualifies by its inclusive end at 1600; row 3 starts at 2000 and misses by one.
    EXPECT_EQ(FunctionIds("7", 1600, 1999, BASE), (std::vector<uint64_t>{6}));
    EXPECT_EQ(FunctionIds("8", 0, ALL), (std::vector<uint64_t>{}));

    std::vector<SimpleSlice> slices;
    EXPECT_TRUE(repository.QuerySliceByCatAndRange(Query(Track("7", "pytorch"), 0, ALL), slices));
    EXPECT_EQ(slices, (std::vector<SimpleSlice>{{6, BASE + 1500, BASE + 1600, 2, ""},
                                                {3, BASE + 2000, BASE + 3000, 1, ""}}));
    slices.clear();
    // No match still returns true. False is for failures such as an unknown track, so a caller has
    // to look at the vector to learn whether rows were found.
    EXPECT_TRUE(repository.QuerySliceByCatAndRange(Query(Track("8", "pytorch"), 0, ALL), slices));
    EXPECT_TRUE(slices.empty());
    EXPECT_TRUE(repository.QuerySliceByCatAndRange(Query(Track("7", "pytorch"), 3001, 4000, BASE), slices));
    EXPECT_TRUE(slices.empty());

    // The window 0 to 0 touches no row, and yet both trace rows are counted: the count goes by
    // thread and ignores the times. An unknown track also gives 0, the same as a thread without
    // trace rows.
    EXPECT_EQ(repository.QueryPythonFunction(Query(Track("7", "pytorch"), 0, 0)), 2U);
    EXPECT_EQ(repository.QueryPythonFunction(Query(Track("8", "pytorch"), 0, 0)), 0U);
    EXPECT_EQ(repository.QueryPythonFunction(Query(999, 0, 0)), 0U);
}

// Runs one lookup before and after the strings cache is filled. The cache is process-wide and the
// fixture empties it first, which is what makes the uncached half meaningful. Track id 0 shows
// that the rank is enough to find the file.
TEST_F(PythonApiRepoTest, SlicesByIdCarryCachedNamesOrTheirIdText)
{
    EXPECT_EQ(JoinIds({7, 3, 12}), "7, 3, 12");
    // Id 404 matches no row and adds no entry, so four ids give three slices. Sorting keeps the
    // expectations independent of the order in which rows come back.
    const auto byId = [this] {
        std::vector<CompeteSlice> slices;
        repository.QueryCompeteSlice(Query(0, 0, 0), {7, 3, 9, 404}, slices);
        std::sort(slices.begin(), slices.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        return slices;
    };
    std::vector<CompeteSlice> uncached = byId();
    ASSERT_EQ(IdsOf(uncached), (std::vector<uint64_t>{3, 7, 9}));
    EXPECT_EQ(uncached[0].name, "13");
    EXPECT_EQ(uncached[2].name, "");  // a NULL name

    FillStringsCache();
    std::vector<CompeteSlice> cached = byId();
    ASSERT_EQ(cached.size(), 3U);
    EXPECT_EQ(cached[0].name, "train.py(12): step");
    EXPECT_EQ(cached[0].depth, 1U);
    EXPECT_EQ(cached[1].name, "aten::mul");
    EXPECT_EQ(cached[1].depth, 0U);  // stored as -1
    EXPECT_EQ(cached[1].startTime, BASE + 7000);
    EXPECT_EQ(cached[1].endTime, BASE + 7100);

    LogCapture log;
    std::vector<CompeteSlice> kept(1);
    repository.QueryCompeteSlice(Query(0, 0, 0), {}, kept);
    EXPECT_EQ(kept.size(), 1U);
    EXPECT_TRUE(log.Records().empty());
}

// The strings cache is not filled here, so the detail resolves name ids without it. NULL or empty
// fields are left out of the JSON, except that a NULL connectionId is written as 0. In the raw
// strings \n is a backslash and an n, as JSON escapes a line break. A frame without a text still
// adds its semicolon and break, hence the bare one that ends chain 2.
TEST_F(PythonApiRepoTest, DetailArgsAreTheCompactTextsAndCallStackOfTheRow)
{
    const struct {
        std::string id;
        std::string name;
        std::string args;
    } cases[]{
        {"1", "aten::add",
         R"({"sequenceNumber":"10","fwdThreadId":"7","connectionId":"1","inputShapes":"8,16",)"
         R"("inputDtypes":"FLOAT16","Call stack":"train.py(12): step;\nforward;\n"})"},
        {"2", "Enqueue", R"({"connectionId":"0"})"},  // NULL connection
        // Empty texts add nothing; "abc" names no string (not id 0); the frames by stack depth.
        {"4", "aten::add", R"({"connectionId":"4","Call stack":"b;\nc;\na;\n;\n"})"},
    };
    for (const auto& c : cases) {
        const CompeteSlice detail = Detail(c.id);
        EXPECT_EQ(detail.name, c.name) << c.id;
        EXPECT_EQ(detail.args, c.args) << c.id;
    }
    const CompeteSlice first = Detail("8");
    EXPECT_EQ(first.id, 8U);
    EXPECT_EQ(first.startTime, BASE + 1400);
    EXPECT_EQ(first.endTime, BASE + 1700);
    EXPECT_EQ(first.depth, 1U);

    LogCapture log;
    CompeteSlice untouched;
    untouched.name = "kept";
    EXPECT_FALSE(repository.QuerySliceDetail(DetailQuery("404"), untouched));
    EXPECT_EQ(untouched.name, "kept");
    EXPECT_EQ(log.Count("Failed to query pytorch api slice detail by id. id is: 404"), 1U);
}

// Of the calls with that name covering the point, the one that starts last is returned. At 1550,
// row 8 (from 1400) beats row 1 (from 1000); row 6 (from 1500) would beat both if trace rows
// counted.
TEST_F(PythonApiRepoTest, ByTimePointTheLatestCoveringSliceWinsAndCallStackRowsNeverQualify)
{
    CompeteSlice found;
    found.name = "kept";
    SliceQuery query = NameQuery("aten::add");
    query.timePoint = BASE + 1550;  // covered by 1, 8 and the call-stack row 6
    // Time points are absolute: adding BASE again would give 2 * BASE + 1550, past every row, and
    // the lookup would fail.
    query.timeOffset = BASE;        // not added
    ASSERT_TRUE(repository.FindSliceByTimepointAndName(query, found));
    EXPECT_EQ(found.id, 8U);
    EXPECT_EQ(found.startTime, BASE + 1400);
    EXPECT_EQ(found.duration, 300U);
    EXPECT_EQ(found.endTime, BASE + 1700);
    EXPECT_EQ(found.depth, 1U);
    // The query has no track id, so the lane fields of the result come from the row's thread and
    // the query's rank.
    EXPECT_EQ(found.processId, "7");
    EXPECT_EQ(found.threadId, "pytorch");
    EXPECT_EQ(found.fileId, LANE);
    EXPECT_EQ(found.trackId, Track("7", "pytorch"));
    EXPECT_EQ(found.name, "kept");

    query.timePoint = BASE + 2500;
    ASSERT_TRUE(repository.FindSliceByTimepointAndName(query, found));
    EXPECT_EQ(found.id, 1U);

    // The two warnings mark two stages. An unknown name fails while its string is looked up; a
    // known one fails later, when no call of it covers the point. The train.py name takes the
    // second path, since row 3 covers 2500 but is a trace row.
    const struct {
        std::string name;
        uint64_t timePoint;
        std::string warning;
    } misses[]{
        {"aten::add", BASE + 9000, "Failed to query pytorch slice by time point in db scene!"},
        {"train.py(12): step", BASE + 2500, "Failed to query pytorch slice by time point in db scene!"},
        {"nothing", BASE + 2500, "Failed to query pytorch slice name by time point in db scene!"},
    };
    for (const auto& miss : misses) {
        LogCapture log;
        CompeteSlice untouched;
        SliceQuery missQuery = NameQuery(miss.name);
        missQuery.timePoint = miss.timePoint;
        EXPECT_FALSE(repository.FindSliceByTimepointAndName(missQuery, untouched)) << miss.name;
        EXPECT_EQ(untouched, CompeteSlice{}) << miss.name;
        EXPECT_EQ(log.Count(miss.warning), 1U) << miss.name;
    }
}

// In a pattern % stands for any run of characters and _ for exactly one, so aten::a_d finds
// aten::add and aten::ad finds nothing. Unlike in a lane, touching the window is not enough: from
// 1000 to 5000, row 4 (5000 to 6000) is out.
TEST_F(PythonApiRepoTest, TheVagueSearchIsACaseSensitivePatternOverSlicesWhollyInsideTheWindow)
{
    const struct {
        std::string pattern;
        uint64_t start;
        uint64_t end;
        // -1 turns the depth filter off, so aten::% returns rows of depth 0, 1, 2 and -1. Depth 1
        // leaves row 8 alone, as row 6 is at depth 2.
        int64_t depth;
        std::vector<uint64_t> starts;  // after BASE
    } cases[]{
        {"aten::add", 0, ALL, -1, {1000, 1400, 1500, 5000}},  // call-stack rows included
        {"aten::%", 0, ALL, -1, {1000, 1400, 1500, 5000, 7000}},
        {"%add%", 0, ALL, -1, {1000, 1400, 1500, 5000}},
        {"aten::a_d", 0, ALL, -1, {1000, 1400, 1500, 5000}},
        {"aten::ad", 0, ALL, -1, {}},
        {"ATEN::add", 0, ALL, -1, {}},
        {"aten::add", BASE + 1000, BASE + 5000, -1, {1000, 1400, 1500}},
        {"aten::add", BASE + 1001, BASE + 5999, -1, {1400, 1500}},
        {"aten::add", 0, ALL, 1, {1400}},
        {"aten::add", 0, ALL, 0, {1000, 5000}},
        {"aten::add", BASE + 8000, ALL, -1, {}},
    };
    for (const auto& c : cases) {
        SliceQuery query = NameQuery(c.pattern);
        query.startTime = c.start;
        query.endTime = c.end;
        query.depth = c.depth;
        // Starts with one element to show that matches are appended. They carry the pattern as
        // name and 0 as id, so the start times identify them.
        std::vector<CompeteSlice> found(1);
        EXPECT_EQ(repository.FindSliceByVagueNameAndTime(query, found), !c.starts.empty()) << c.pattern;
        std::vector<uint64_t> starts;
        for (size_t i = 1; i < found.size(); ++i) {
            starts.push_back(found[i].startTime - BASE);
            EXPECT_EQ(found[i].name, c.pattern);
            EXPECT_EQ(found[i].id, 0U);
        }
        EXPECT_EQ(starts, c.starts) << c.pattern << " " << c.start << ".." << c.end << " depth " << c.depth;
    }
}

TEST_F(PythonApiRepoTest, FailuresAreLoggedAsWarnings)
{
    SliceQuery noDatabase = Query(Track("7", "pytorch"), 0, ALL);
    // Rank and track stay valid and the path alone is wrong. Falling back to the rank's registered
    // file would return rows and log nothing, so this shows that dbPath takes precedence.
    noDatabase.dbPath = Vorn::Module::DbPath((folder / "absent.db").string());
    const auto lane = [this](const SliceQuery& query) {
        std::vector<SimpleSlice> slices;
        repository.QuerySimpleSlice(query, slices);
        EXPECT_TRUE(slices.empty());
    };
    const auto functionIds = [this](const SliceQuery& query) {
        std::vector<uint64_t> ids;
        repository.QuerySliceIds(query, ids);
        EXPECT_TRUE(ids.empty());
    };
    const auto byCat = [this](const SliceQuery& query) {
        std::vector<SimpleSlice> slices;
        EXPECT_FALSE(repository.QuerySliceByCatAndRange(query, slices));
    };
    const auto count = [this](const SliceQuery& query) { EXPECT_EQ(repository.QueryPythonFunction(query), 0U); };
    // A pattern can miss at two stages: ATEN% matches no string, while forward is a known string
    // that no API row has as its name.
    const auto vague = [this](const std::string& pattern) {
        std::vector<CompeteSlice> slices;
        SliceQuery query = NameQuery(pattern);
        query.endTime = ALL;
        EXPECT_FALSE(repository.FindSliceByVagueNameAndTime(query, slices));
    };
    const SliceQuery unknownTrack = Query(999, 0, ALL);
    const Vorn::LogLevel warn = Vorn::LogLevel::WARN;
    std::vector<LoggedFailure> failures =
        LaneRepositoryFailures(repository, "python api query all slice track info is not exist, track is: ", warn,
                               "python api open database is failed", warn);
    failures.insert(failures.end(), {
        {"python api query slice by cat track info is not exist, track is: 999", warn,
         [&] { functionIds(unknownTrack); }},
        {"python api query slice by cat and range track info is not exist, track is: 999", warn,
         [&] { byCat(unknownTrack); }},
        {"python api query python function slice track info is not exist, track is: 999", warn,
         [&] { count(unknownTrack); }},
        {"python api open database is failed", warn, [&] { lane(noDatabase); }},  // dbPath of no file
        {"python api open database is failed", warn, [&] { byCat(noDatabase); }},
        {"Failed to query pytorch slice name by vague name", warn, [&] { vague("ATEN%"); }},
        {"No pytorch api find in vague name", warn, [&] { vague("forward"); }},  // a frame, not a call
    });
    ExpectLoggedFailures(failures);
}

// The file opens and the track is known, so the failures come from preparing the statements and
// not from an earlier check.
TEST_F(PythonApiRepoTest, StatementFailuresAreLoggedAsWarnings)
{
    // A file whose PYTORCH_API lacks the depth column: every statement naming it fails to
    // prepare; the count, which does not name it, still runs.
    ProfilerDbBuilder::SchemaOptions options;
    options.omittedTables = {"PYTORCH_API"};
    ProfilerDbBuilder builder;
    builder.Schema(options).SampleRows().Sql(
        "CREATE TABLE PYTORCH_API (startNs INTEGER, endNs INTEGER, globalTid INTEGER, type INTEGER, name INTEGER);"
        "INSERT INTO PYTORCH_API VALUES (1, 2, 7, 50003, 12);");
    Open(builder, "node11");
    const uint64_t track = Track("7", "pytorch", "node11");
    const SliceQuery query = Query(track, 0, ALL, 0, "node11");
    const Vorn::LogLevel warn = Vorn::LogLevel::WARN;
    ExpectLoggedFailures({
        {"Failed to prepare python api query all slice", warn,
         [&] {
             std::vector<SimpleSlice> slices;
             repository.QuerySimpleSlice(query, slices);
         }},
        {"Failed to prepare python api query slice by cat and range", warn,
         [&] {
             std::vector<SimpleSlice> slices;
             EXPECT_FALSE(repository.QuerySliceByCatAndRange(query, slices));
         }},
        {"Failed to prepare python api query slice by ids", warn,
         [&] {
             std::vector<CompeteSlice> slices;
             repository.QueryCompeteSlice(query, {1}, slices);
         }},
    });
    // Row 1 is a trace row on thread 7, so the count is 1. The id list does not need the depth
    // either and finds the same row.
    EXPECT_EQ(repository.QueryPythonFunction(query), 1U);
    std::vector<uint64_t> ids;
    repository.QuerySliceIds(query, ids);
    EXPECT_EQ(ids, (std::vector<uint64_t>{1}));
}

// The id lists of the python API, GC and marker repositories write "id in (...)", which means
// the ROWID alias only while the table has no column of that name.
TEST(ProfilerSchemaTest, TablesListedByIdHaveNoColumnNamedId)
{
    Vorn::Test::TempDir folder{"pendrask-schema"};
    const std::string path = (folder / "sample.db").string();
    ProfilerDbBuilder builder;
    builder.Schema({}).SampleRows().Build(path);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // Declared after the temp folder, so the connection is closed before the folder goes away.
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection(raw, &sqlite3_close);
    for (const char* table : {"PYTORCH_API", "GC_RECORD", "KVIX_EVENTS"}) {
        sqlite3_stmt* rawStatement = nullptr;
        const std::string sql = std::string("SELECT name FROM pragma_table_info('") + table + "')";
        ASSERT_EQ(sqlite3_prepare_v2(connection.get(), sql.c_str(), -1, &rawStatement, nullptr), SQLITE_OK);
        // Finalized at the end of each pass, because sqlite3_close refuses a connection that still
        // has open statements.
        const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(rawStatement, &sqlite3_finalize);
        std::vector<std::string> columns;
        while (sqlite3_step(statement.get()) == SQLITE_ROW) {
            columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)));
        }
        EXPECT_FALSE(columns.empty()) << table;
        EXPECT_EQ(std::count(columns.begin(), columns.end(), "id"), 0) << table;
    }
}

}  // namespace
}  // namespace EngineTest
