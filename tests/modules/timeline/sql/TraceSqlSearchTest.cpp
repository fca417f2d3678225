// Slice search statements over profiler databases: one piece per locked lane, the `ids`
// expression, the name filter, the binders, and the marker and communication-op pieces of
// the search over all slices.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/DataBaseManager.h"
#include "database/DatabaseException.h"
#include "modules/timeline/sql/PrepareStatementOrThrow.h"
#include "modules/timeline/sql/TraceSqlSearch.h"
#include "tests/modules/timeline/sql/SqlBuilderTestSupport.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"

namespace SqlBuilderTest {
namespace {

using Vorn::Module::DatabaseException;
using Vorn::Module::SqliteStatement;
using Vorn::Module::Timeline::SearchLockWindow;
using Vorn::Protocol::SearchAllSlicesParams;
using Vorn::Protocol::SearchCountParams;
using Vorn::Protocol::SearchSliceParams;
namespace TraceSql = Vorn::Module::Timeline::TraceSql;
using Texts = std::vector<std::string>;

// A slice has to lie wholly inside the lock window. TASK row 4 starts at 8900 but ends at 9100,
// past the 9000 limit, and is left out.
constexpr uint64_t LOCK_START = 1000;
constexpr uint64_t LOCK_END = 9000;

// One or two matching rows per lane kind (names with "matmul" in any case), rows that do not
// match, and rows of other lanes or outside the window [1000, 9000]. TASK rowids: 1 MatMul
// (compute task), 2 a task whose connection is a marker's "no connection" value (named by
// its type), 3 named by the marker of its connection, 4 sticking out of the window, 5-7
// communication tasks of group 5 plane 0, group 5 plane 1 and group 7 plane 7.
const char* SEARCH_ROWS = R"SQL(
INSERT INTO STRING_IDS (id, value) VALUES (1, 'MatMul'), (2, 'matmul_fused'), (3, 'AddKernel'),
    (8, 'aten::matmul'), (9, 'python: matmul'), (10, 'osrt_matmul'), (11, 'marker matmul'), (12, 'dpu_matmul'),
    (13, 'ccu_matmul');
INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, taskType, streamId, depth) VALUES
    (2000, 2100, 0, 100, 1, 3, 2, 0), (2200, 2300, 0, 4294967295, 2, 3, 2, 0), (2400, 2700, 0, 400, 3, 3, 2, 1),
    (8900, 9100, 0, 101, 4, 1, 2, 0),
    (4000, 4100, 0, 600, 5, 3, 9, 0), (4200, 4300, 0, 601, 6, 3, 9, 0), (4400, 4500, 0, 602, 7, 3, 9, 0);
INSERT INTO COMPUTE_TASK_INFO (name, globalTaskId) VALUES (1, 1), (1, 4);
INSERT INTO COMMUNICATION_TASK_INFO (globalTaskId, taskType, groupName, planeId, opId) VALUES
    (5, 2, 5, 0, 7), (6, 2, 5, 1, 7), (7, 2, 7, 7, 9);
INSERT INTO COMMUNICATION_OP (opName, startNs, endNs, groupName, opId, deviceId) VALUES
    (2, 3900, 4600, 5, 7, 0), (2, 4700, 4800, 6, 8, 0), (2, 4900, 5000, 7, 9, 1);
INSERT INTO KVIX_EVENTS (startNs, endNs, message, globalTid, domainId, connectionId, depth) VALUES
    (3000, 3100, 11, 7, 0, 400, 0), (3200, 3300, 11, 7, 1, 4294967295, 1);
INSERT INTO CCU (deviceId, name, startNs, endNs) VALUES (0, 13, 6000, 6120), (1, 13, 6200, 6300);
INSERT INTO VRAX_API (startNs, endNs, type, globalTid, connectionId, name, depth) VALUES
    (1500, 1600, 5000, 7, 100, 1, 0), (1700, 1800, 5500, 7, 101, 1, 0);
INSERT INTO PYTORCH_API (startNs, endNs, globalTid, type, name, depth) VALUES
    ('1100', '1200', 7, 50001, 8, 0), ('1300', '1400', 7, 50003, 9, 0), ('1500', '1600', 7, NULL, 8, 1),
    ('1700', '1800', 8, NULL, 8, 0);
INSERT INTO OSRT_API (name, globalTid, startNs, endNs) VALUES (10, 7, 8000, 8050), (3, 7, 8200, 8300);
INSERT INTO DPU_TASK (dpuDeviceId, globalTid, startNs, endNs, globalTaskId, streamId, opName, depth) VALUES
    (2, 9, 5000, 5100, 1, 1, 12, 0), (2, 9, 5200, 5300, 2, 2, 12, 0), (NULL, 9, 5400, 5500, 3, 1, 12, 0);
)SQL";

// Each window gets the same time range, so lanes differ by kind, process, thread and the Python
// stack flag alone. That flag separates two lanes that otherwise share kind, process and thread.
SearchLockWindow Window(const std::string& metaType, const std::string& processId, const std::string& threadId,
                        bool pythonStack = false)
{
    SearchLockWindow window;
    window.metaType = metaType;
    window.processId = processId;
    window.threadId = threadId;
    window.isPythonStack = pythonStack;
    window.lockStart = LOCK_START;
    window.lockEnd = LOCK_END;
    return window;
}

// The match flags keep their defaults, under which the search text is found anywhere in a name and
// in any case; tests that need another form set the flags afterwards.
SearchAllSlicesParams PageParams(const std::string& searchContent, const std::string& nameFilter = "")
{
    SearchAllSlicesParams params;
    params.searchContent = searchContent;
    params.nameFilter = nameFilter;
    return params;
}

class SliceSearchSql : public SqlFixture {
protected:
    void SetUp() override
    {
        // The sample rows are left out here, so rowids start at 1 in each table that does not set
        // its own, and the expected ids count on that.
        OpenProfiler(Vorn::Test::ProfilerDbBuilder().Schema().Sql(SEARCH_ROWS));
        // Profiler connections match LIKE case-sensitively, as the trace database opens them.
        ASSERT_EQ(sqlite3_exec(Connection(), "PRAGMA case_sensitive_like=1;", nullptr, nullptr, nullptr), SQLITE_OK);
    }

    // Every row of the paged search on one page of 100, with the binds checked against the
    // placeholders.
    Rows Page(const SearchAllSlicesParams& params, const std::vector<SearchLockWindow>& windows)
    {
        // Builder and binder must be given the same params and windows, since the binder works out
        // from them which placeholders the text contains.
        SqliteStatement statement(Connection());
        Vorn::Module::Timeline::TraceSql::PrepareOrThrow(&statement, TraceSql::SearchSliceIdsByPage(params, windows));
        TraceSql::BindSearchAllSlices(params, windows, statement, "0");
        // LIMIT and OFFSET are the last placeholders and are left to the caller, so they have to
        // be bound after BindSearchAllSlices.
        statement.BindInt64(statement.TakeNextParamIndex(), 100);
        statement.BindInt64(statement.TakeNextParamIndex(), 0);
        // The next index minus one is the number of values bound. The check matters because SQLite
        // reads an unbound placeholder as NULL, which would give missing rows instead of an error.
        EXPECT_EQ(statement.GetNextParamIndex() - 1, sqlite3_bind_parameter_count(statement.GetRawStatement()));
        return ReadRows(statement);
    }

    // The N-th match statement run for offsets 0, 1, ... until no row comes: every match in
    // the statement's order.
    Rows Matches(const SearchSliceParams& params, const std::vector<SearchLockWindow>& windows)
    {
        Rows all;
        SqliteStatement statement(Connection());
        Vorn::Module::Timeline::TraceSql::PrepareOrThrow(&statement, TraceSql::SearchSliceIds(params, windows));
        // The loop normally ends at the first offset without a row. The limit of 100 keeps the
        // test finite should the offset have no effect.
        for (int64_t offset = 0; offset < 100; ++offset) {
            // One prepared statement serves all offsets; the reset restarts the parameter index,
            // so the full set of values is bound again each time.
            statement.Reset();
            TraceSql::BindSearchSlice(params, windows, statement, "0");
            statement.BindInt64(statement.TakeNextParamIndex(), offset);
            EXPECT_EQ(statement.GetNextParamIndex() - 1, sqlite3_bind_parameter_count(statement.GetRawStatement()));
            const Rows one = ReadRows(statement);
            // The column names are taken before the empty check, so they are available even when
            // nothing matches.
            all.columns = one.columns;
            if (one.Size() == 0) {
                break;
            }
            // The statement is expected to return one row per offset, and just the first row of
            // each run is kept.
            all.cells.push_back(one.cells.front());
        }
        return all;
    }
};

// `ids`, `tids` and `names` run in parallel, latest start first. The N-th match test turns `ids`
// around instead of keeping a second list.
struct LaneCase {
    std::string label;
    SearchLockWindow window;
    Texts ids;
    Texts tids;
    Texts names;
};

// Rows inside each lane's window are found; rows of other lanes, rows that do not match and
// rows sticking out of the window are not.
std::vector<LaneCase> LaneCases()
{
    // Some lanes select by more or less than their thread id. The marker window names domain 0 but
    // also finds the row of domain 1, as both are on thread 7. "DPU_9_2" with "1" stands for
    // thread 9, device 2 and stream 1, which leaves out the row on stream 2 and the one with a
    // NULL device.
    return {
        {"stream", Window("Zorbel Hardware", "", "2"), {"3", "1"}, {"2", "2"}, {"marker matmul", "MatMul"}},
        {"TRELL group", Window("TRELL", "", "5group"), {"7"}, {"5group"}, {"matmul_fused"}},
        {"TRELL plane", Window("TRELL", "", "5_0"), {"5"}, {"5_0"}, {"matmul_fused"}},
        {"TRELL key without a plane", Window("TRELL", "", "7"), {"7"}, {"7_7"}, {"matmul_fused"}},
        {"CCU", Window("CCU", "", "0"), {"1"}, {"0"}, {"ccu_matmul"}},
        {"host API", Window("VRAX_API", "7", "5000"), {"100"}, {"5000"}, {"MatMul"}},
        {"framework", Window("PYTORCH_API", "7", "pytorch"), {"3", "1"}, {"pytorch", "pytorch"},
         {"aten::matmul", "aten::matmul"}},
        {"python stack", Window("PYTORCH_API", "7", "pytorch", true), {"2"}, {"python_stack:7"}, {"python: matmul"}},
        {"OS runtime", Window("OSRT_API", "7", "OSRT_API"), {"1"}, {"OSRT_API"}, {"osrt_matmul"}},
        {"markers", Window("KVIX_EVENTS", "7", "0"), {"2", "1"}, {"1", "0"}, {"marker matmul", "marker matmul"}},
        {"DPU", Window("DPU", "DPU_9_2", "1"), {"1"}, {"1"}, {"dpu_matmul"}},
    };
}

TEST_F(SliceSearchSql, PagedSearchFindsTheMatchesOfEachLaneKind)
{
    for (const LaneCase& test : LaneCases()) {
        // Each lane is searched alone, so its own bounds and binds decide the result and no other
        // lane can supply a missing row.
        const Rows rows = Page(PageParams("matmul"), {test.window});  // latest first
        EXPECT_EQ(rows.Column("id"), test.ids) << test.label;
        EXPECT_EQ(rows.Column("tid"), test.tids) << test.label;
        EXPECT_EQ(rows.Column("value"), test.names) << test.label;
    }
    const Rows stream = Page(PageParams("matmul"), {Window("Zorbel Hardware", "", "2")});
    EXPECT_EQ(stream.columns, (Texts{"id", "pid", "tid", "timestamp", "endTime", "depth", "deviceId", "value"}));
    // The last row is the earliest one. Its times are the stored 2000 and 2100, not relative to a
    // trace start, and its name comes from the compute task entry.
    EXPECT_EQ(stream.cells.back(), (Texts{"1", "Zorbel Hardware", "2", "2000", "2100", "0", "0", "MatMul"}));
}

TEST_F(SliceSearchSql, NthMatchWalksEveryLaneEarliestFirst)
{
    for (const LaneCase& test : LaneCases()) {
        SearchSliceParams params;
        params.searchContent = "matmul";
        const Rows rows = Matches(params, {test.window});
        // The paged search sorts latest first by default and this statement earliest first, so the
        // same ids are expected in reverse.
        Texts earliestFirst(test.ids.rbegin(), test.ids.rend());
        EXPECT_EQ(rows.Column("id"), earliestFirst) << test.label;
    }
    SearchSliceParams params;
    params.searchContent = "matmul";
    // The lanes are given as Python stack, CCU, markers, yet the CCU row at 6000 comes last: the
    // order by time runs across all pieces and not lane by lane.
    const Rows rows = Matches(params, {Window("PYTORCH_API", "7", "pytorch", true), Window("CCU", "", "0"),
                                       Window("KVIX_EVENTS", "7", "0")});
    EXPECT_EQ(rows.columns, (Texts{"id", "pid", "tid", "timestamp", "endTime", "depth", "metaType"}));
    EXPECT_EQ(rows.Column("timestamp"), (Texts{"1300", "3000", "3200", "6000"}));
    // A Python stack row has a kind of its own, although its window was asked for as PYTORCH_API.
    EXPECT_EQ(rows.Column("metaType"), (Texts{"PYTORCH_API_PYTHON_STACK", "KVIX_EVENTS", "KVIX_EVENTS", "CCU"}));
}

TEST_F(SliceSearchSql, MatchFormsOfTheSearchText)
{
    // `ids` holds what the stream lane finds, latest first. Two names there can match: "MatMul" of
    // task 1 and "marker matmul" of task 3.
    struct Case {
        bool exact;
        bool matchCase;
        std::string text;
        Texts ids;
    };
    // An exact match compares the whole name, so "matmul" without case finds task 1 but not
    // "marker matmul". The case-sensitive partial match does the opposite: it finds task 3 and
    // misses the capitals of "MatMul".
    const std::vector<Case> cases{
        {true, true, "MatMul", {"1"}},
        {true, true, "matmul", {}},
        {true, false, "matmul", {"1"}},
        {false, true, "matmul", {"3"}},
        {false, false, "MATMUL", {"3", "1"}},
    };
    for (const Case& test : cases) {
        SearchAllSlicesParams params = PageParams(test.text);
        params.isMatchExact = test.exact;
        params.isMatchCase = test.matchCase;
        EXPECT_EQ(Page(params, {Window("Zorbel Hardware", "", "2")}).Column("id"), test.ids) << test.text;
        // The N-th match search has its own parameter type with the same two flags, so each form
        // is checked through both statements.
        SearchSliceParams slice;
        slice.isMatchExact = test.exact;
        slice.isMatchCase = test.matchCase;
        slice.searchContent = test.text;
        const Texts earliestFirst(test.ids.rbegin(), test.ids.rend());
        EXPECT_EQ(Matches(slice, {Window("Zorbel Hardware", "", "2")}).Column("id"), earliestFirst) << test.text;
    }
}

TEST_F(SliceSearchSql, LanesWithoutAPieceBindNothing)
{
    // Kinds without a piece stand before and between those that have one. The binder has to skip
    // exactly the windows the builder skips, or the values for the marker lane would land on the
    // wrong placeholders.
    const std::vector<SearchLockWindow> windows{Window("OVERLAP_ANALYSIS", "", "1"), Window("CCU", "", "0"),
                                                Window("NOT_A_KIND", "7", "0"), Window("HBM", "7", "0"),
                                                Window("KVIX_EVENTS", "7", "0")};
    const Rows rows = Page(PageParams("matmul"), windows);
    EXPECT_EQ(rows.Column("id"), (Texts{"1", "2", "1"}));  // CCU 6000, markers 3200 and 3000
    // Both builders answer an unsupported kind with an empty text, which is how a lane can be left
    // out of the UNION.
    EXPECT_EQ(TraceSql::BuildSearchLaneSql(windows[0]), "");
    EXPECT_EQ(TraceSql::BuildSearchLaneDetailsSql(windows[3], " join filterIds on filterIds.id = "), "");
}

TEST_F(SliceSearchSql, NameFilterJoinsEveryPiece)
{
    // The stream and CCU lanes have matches for "matmul" but no name with "fused", so the filter
    // has to remove their rows while both TRELL lanes keep theirs.
    const std::vector<SearchLockWindow> windows{Window("Zorbel Hardware", "", "2"), Window("TRELL", "", "5group"),
                                                Window("TRELL", "", "5_0"), Window("CCU", "", "0")};
    // Bound the other way round, "FUSED" would be the case-sensitive search text and find
    // nothing.
    SearchAllSlicesParams params = PageParams("matmul", "FUSED");
    // The case flag applies to the search text alone; the filter "FUSED" still finds
    // "matmul_fused".
    params.isMatchCase = true;
    const Rows rows = Page(params, windows);
    EXPECT_EQ(rows.Column("value"), (Texts{"matmul_fused", "matmul_fused"}));
    // Latest first puts the plane task, which starts at 4000, ahead of the group operator, which
    // starts at 3900.
    EXPECT_EQ(rows.Column("tid"), (Texts{"5_0", "5group"}));

    // Every lane kind prepares with the filter (the group lane joins ids by its qualified id).
    for (const LaneCase& test : LaneCases()) {
        // The filter equals the search text, so it removes nothing and the ids stay those of the
        // unfiltered search.
        EXPECT_EQ(Page(PageParams("matmul", "matmul"), {test.window}).Column("id"), test.ids) << test.label;
    }
}

TEST_F(SliceSearchSql, PageFollowsTheRequestedOrderFromAFixedList)
{
    // The three lanes yield four rows with durations 100, 300, 120 and 50, so sorting by name, by
    // start and by duration gives three different sequences.
    const std::vector<SearchLockWindow> windows{Window("Zorbel Hardware", "", "2"), Window("CCU", "", "0"),
                                                Window("OSRT_API", "7", "OSRT_API")};
    // A known column sorts downwards for "descend" and upwards for "ascend" or "other". An unknown
    // or empty column falls back to latest first, whatever direction is asked for. Names compare
    // by byte, so the capital "M" of "MatMul" sorts before the lower-case names.
    struct Case {
        std::string orderBy;
        std::string order;
        Texts values;
    };
    // MatMul 2000-2100, marker matmul 2400-2700, ccu_matmul 6000-6120, osrt_matmul 8000-8050
    const std::vector<Case> cases{
        {"", "", {"osrt_matmul", "ccu_matmul", "marker matmul", "MatMul"}},
        {"name", "ascend", {"MatMul", "ccu_matmul", "marker matmul", "osrt_matmul"}},
        {"name", "descend", {"osrt_matmul", "marker matmul", "ccu_matmul", "MatMul"}},
        {"timestamp", "ascend", {"MatMul", "marker matmul", "ccu_matmul", "osrt_matmul"}},
        {"duration", "descend", {"marker matmul", "ccu_matmul", "MatMul", "osrt_matmul"}},
        {"duration", "other", {"osrt_matmul", "MatMul", "ccu_matmul", "marker matmul"}},
        {"value", "ascend", {"osrt_matmul", "ccu_matmul", "marker matmul", "MatMul"}},  // not a request name
        {"timestamp; DROP TABLE TASK", "ascend", {"osrt_matmul", "ccu_matmul", "marker matmul", "MatMul"}},
    };
    for (const Case& test : cases) {
        SearchAllSlicesParams params = PageParams("matmul");
        params.orderBy = test.orderBy;
        params.order = test.order;
        EXPECT_EQ(Page(params, windows).Column("value"), test.values) << test.orderBy << " " << test.order;
    }
    // The full text is pinned for one lane. Its six placeholders are the search text, the device,
    // the window start, the window end, the limit and the offset, in the order in which Page binds
    // them.
    SearchAllSlicesParams params = PageParams("matmul");
    EXPECT_EQ(TraceSql::SearchSliceIdsByPage(params, {Window("CCU", "", "0")}),
              "with ids as (select id, value from STRING_IDS where instr(casefold(value), casefold(?)) > 0)  SELECT ccu.ROWID as id, "
              "'CCU' as pid, ccu.deviceId as tid, ccu.startNs as timestamp, ccu.endNs as endTime, 0 as depth, "
              "ccu.deviceId as deviceId, ids.value as value FROM CCU ccu join ids on ids.id = ccu.name WHERE "
              "ccu.deviceId = ? AND ccu.startNs >= ? AND ccu.endNs <= ?  ORDER BY timestamp DESC  LIMIT ? OFFSET ?");
}

TEST_F(SliceSearchSql, CountStatementBindsLikeThePagedSearch)
{
    // The overlap window has no piece. It is left out of the SQL built below but still handed to
    // the binder, which must pass over it.
    const std::vector<SearchLockWindow> windows{Window("TRELL", "", "5group"), Window("OVERLAP_ANALYSIS", "", "3"),
                                                Window("Zorbel Hardware", "", "2")};
    // Without a filter, the group operator "matmul_fused" and the task named "marker matmul"
    // count. "MatMul" does not, since the count statement here is case-sensitive. The filter
    // "fused" leaves the operator alone.
    for (const auto& [nameFilter, count] : std::vector<std::pair<std::string, std::string>>{{"", "2"}, {"fused", "1"}}) {
        SearchCountParams params;
        params.searchContent = "matmul";
        params.nameFilter = nameFilter;
        const std::string filterJoin = nameFilter.empty() ? "" : " join filterIds on filterIds.id = ";
        std::string sql = "with ids as (select id, value from STRING_IDS where instr(value, ?) > 0)";
        if (!nameFilter.empty()) {
            // This placeholder follows the one in `ids`, so the filter text is bound second, ahead
            // of the values for the lanes.
            sql += ", filterIds as (select id from STRING_IDS where instr(casefold(value), casefold(?)) > 0)";
        }
        // The same join text goes into both pieces. It ends in "= " because each piece adds its
        // own id column after it, and it is empty without a filter, where `filterIds` is not
        // defined.
        sql += " select count(*) as count from (" + TraceSql::BuildSearchLaneDetailsSql(windows[0], filterJoin) +
               " UNION ALL " + TraceSql::BuildSearchLaneDetailsSql(windows[2], filterJoin) + ")";
        SqliteStatement statement(Connection());
        Vorn::Module::Timeline::TraceSql::PrepareOrThrow(&statement, sql);
        TraceSql::BindSearchCount(params, windows, statement, "0");
        EXPECT_EQ(statement.GetNextParamIndex() - 1, sqlite3_bind_parameter_count(statement.GetRawStatement()));
        EXPECT_EQ(ReadRows(statement).Column("count"), Texts{count}) << nameFilter;
    }
}

TEST_F(SliceSearchSql, NthMatchWithoutAPieceDoesNotPrepare)
{
    SearchSliceParams params;
    params.searchContent = "matmul";
    // With no lane left there is nothing to select from, and the resulting text is expected to
    // fail in SQLite with an exception instead of running as an empty search.
    const std::string sql = TraceSql::SearchSliceIds(params, {Window("OVERLAP_ANALYSIS", "", "1")});
    SqliteStatement statement(Connection());
    EXPECT_THROW(Vorn::Module::Timeline::TraceSql::PrepareOrThrow(&statement, sql), DatabaseException);
}

TEST_F(SliceSearchSql, HostMarkerPieceOfTheSearchOverAllSlices)
{
    // The piece refers to a table `minTime` that the surrounding statement normally defines, so
    // the test supplies one with the value 1000.
    const Rows rows = Run("with minTime as (select 1000 as value)" + TraceSql::KvixHostEventsSelect(), {});
    EXPECT_EQ(rows.columns,
              (Texts{"deviceId", "name", "pid", "metaType", "tid", "startTime", "duration", "depth", "id"}));
    // Starts are relative here: 3000 - 1000 = 2000. The name is still the string id 11, the device
    // is empty, pid holds the thread and tid the domain.
    EXPECT_EQ(rows.cells, (std::vector<Texts>{{"", "11", "7", "HOST", "0", "2000", "100", "0", "1"},
                                              {"", "11", "7", "HOST", "1", "2200", "100", "1", "2"}}));
}

// The communication-operator piece reads the devices of the file through the database
// manager: one device is written in, two take a placeholder.
TEST_F(SliceSearchSql, CommunicationOpPieceDependsOnTheDevicesOfTheFile)
{
    // The folder is declared first and so destroyed last, after the two databases that use files
    // inside it.
    Vorn::Test::TempDir folder("pendrask-search");
    // The devices are looked up by file, so these databases are built on disk. They differ in
    // their NPU_INFO rows, which set the number of devices.
    const auto build = [&folder](const std::string& name, const std::string& npuRows) {
        const std::string path = (folder / (name + ".db")).string();
        Vorn::Test::ProfilerDbBuilder().Schema().Sql(SEARCH_ROWS).Sql(npuRows).Build(path);
        return path;
    };
    const std::string single = build("single", "INSERT INTO NPU_INFO (id, name) VALUES (3, 'NPU 3');");
    const std::string two = build("two", "INSERT INTO NPU_INFO (id, name) VALUES (0, 'NPU 0'), (1, 'NPU 1');");
    using Vorn::Module::Timeline::DataType;
    Vorn::Test::ScopedTraceDatabase singleCard("single-card", single, DataType::DB);
    Vorn::Test::ScopedTraceDatabase twoCards("two-cards", two, DataType::DB);

    const std::string singleSql = TraceSql::BuildTrellOpsSelect("single-card");
    // With one device, its id is part of the text and the caller has nothing to bind. With two,
    // the caller must supply exactly one value, the device wanted.
    EXPECT_EQ(singleSql.find('?'), std::string::npos);
    const std::string twoSql = TraceSql::BuildTrellOpsSelect("two-cards");
    EXPECT_EQ(std::count(twoSql.begin(), twoSql.end(), '?'), 1);

    const std::string head = "with minTime as (select 1000 as value)";
    // The statement runs on the fixture's own database, which holds the same search rows; the
    // files on disk supplied just the device list.
    const Rows all = Run(head + singleSql, {});
    EXPECT_EQ(all.columns,
              (Texts{"deviceId", "name", "pid", "metaType", "tid", "startTime", "duration", "depth", "id"}));
    // All three operators are reported under device 3, although their rows store devices 0 and 1:
    // with a single device the stored value neither filters nor shows.
    EXPECT_EQ(all.Column("deviceId"), (Texts{"3", "3", "3"}));
    EXPECT_EQ(all.Column("tid"), (Texts{"5group", "6group", "7group"}));
    EXPECT_EQ(all.Column("startTime"), (Texts{"2900", "3700", "3900"}));
    const Rows deviceOne = Run(head + twoSql, {std::string("1")});
    // Device 1 has one operator, the one in group 7, and its id is the stored opId 9.
    EXPECT_EQ(deviceOne.Column("id"), Texts{"9"});
    EXPECT_EQ(deviceOne.Column("deviceId"), Texts{"1"});
}

}  // namespace
}  // namespace SqlBuilderTest
