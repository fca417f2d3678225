// The find bar's kept road over a profiler database against the plain scan it replaces: every
// n-th match read from the kept list of a search is the one its own statement finds, and the
// count by source is the count over one union of every slice, on a file with ties on start
// times (within a table and across tables), names that differ in case only, non-ASCII names,
// a task id repeated on a device and names in no slice.

#include <algorithm>
#include <atomic>
#include <future>
#include <iterator>
#include <limits>
#include <optional>
#include <thread>

#include <sqlite3.h>

#include "database/FileResetRegistry.h"
#include "database/SqliteStatement.h"
#include "modules/timeline/dbtrace/DbTraceSearchSql.h"
#include "tests/modules/timeline/dbtrace/DbTraceSearchSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SqlFixture.h"

namespace DbTraceTest {
namespace {

using Vorn::Module::Timeline::EveryMatchText;
using Vorn::Module::Timeline::FoundSlices;
using Vorn::Module::Timeline::SearchMatchLists;

constexpr const char* TIED_ROWS = R"SQL(
INSERT INTO STRING_IDS (id, value) VALUES (30, 'Ärger_Kern'), (31, 'ärger_kern'), (32, '核函数_MatMul'),
    (33, 'ÄRGER_KERN');
INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, streamId,
    taskId, modelId, depth) VALUES
    (200000, 200400, 1, 4294967295, 300, 42, 30, 0, 5, 300, 0, 0),
    (200000, 200300, 1, 4294967295, 301, 42, 31, 0, 6, 301, 0, 0),
    (201000, 201500, 1, 4294967295, 302, 42, 8, 0, 6, 302, 0, 1),
    (125000, 125100, 1, 4294967295, 1, 42, 33, 0, 6, 303, 0, 0),
    (200000, 200500, 2, 4294967295, 304, 42, 30, 0, 6, 304, 0, 0);
INSERT INTO COMPUTE_TASK_INFO (name, globalTaskId, taskType, opType) VALUES (32, 302, 8, 32);
INSERT INTO VRAX_API (startNs, endNs, type, globalTid, connectionId, name, depth) VALUES
    (200000, 200050, 5000, 7, 102, 31, 0), (201000, 201010, 5000, 7, 103, 32, 0), (110000, 110010, 5000, 7, 104, 1, 2);
INSERT INTO PYTORCH_API (startNs, endNs, globalTid, type, connectionId, name, depth) VALUES
    ('200000', '200020', 7, 50001, 4, 30, 2), ('201000', '201400', 7, 50001, 5, 2, 1);
INSERT INTO OSRT_API (name, globalTid, startNs, endNs) VALUES (30, 7, 200000, 200001);
)SQL";

// More matches than a head holds, in runs of tasks and host calls that tie on their start, named
// by texts that differ in case only and by a non-ASCII one; two host calls without a start.
constexpr const char* MANY_TIED_ROWS = R"SQL(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1199)
INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, streamId,
    taskId, modelId, depth)
SELECT 300000 + (i / 60) * 10, 300005 + (i / 60) * 10 + i % 4, 1, 4294967295, 1000 + i, 42,
    CASE i % 3 WHEN 0 THEN 30 WHEN 1 THEN 31 ELSE 33 END, 0, 5 + i % 3, 1000 + i, 0, 0 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 899)
INSERT INTO VRAX_API (startNs, endNs, type, globalTid, connectionId, name, depth)
SELECT 300000 + (i / 45) * 10, 300002 + (i / 45) * 10, 5000, 7, 2000 + i, CASE i % 3 WHEN 0 THEN 30 WHEN 1 THEN 31
    ELSE 32 END, i % 2 FROM n;
INSERT INTO VRAX_API (startNs, endNs, type, globalTid, connectionId, name, depth) VALUES
    (NULL, NULL, 5000, 7, 2998, 30, 0), (NULL, 300010, 5000, 7, 2999, 31, NULL);
)SQL";

// The texts of the statements run on a connection while it is traced.
class StatementTrace {
public:
    explicit StatementTrace(sqlite3* traced) : connection(traced)
    {
        sqlite3_trace_v2(connection, SQLITE_TRACE_STMT, &Record, this);
    }
    ~StatementTrace() { sqlite3_trace_v2(connection, 0, nullptr, nullptr); }
    StatementTrace(const StatementTrace&) = delete;
    StatementTrace& operator=(const StatementTrace&) = delete;

    size_t Containing(const std::string& part) const
    {
        return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [&part](const std::string& text) {
            return text.find(part) != std::string::npos;
        }));
    }

private:
    static int Record(unsigned /*kind*/, void* context, void* statement, void* /*text*/)
    {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        static_cast<StatementTrace*>(context)->texts.emplace_back(sql == nullptr ? "" : sql);
        return 0;
    }

    sqlite3* connection;
    std::vector<std::string> texts;
};

// The count as one union of every slice joined to the matching names.
std::string UnionCount(bool exact, bool matchCase, bool singleDevice)
{
    const std::string operators = singleDevice ? "select opName as name from COMMUNICATION_OP op"
                                               : "select opName as name from COMMUNICATION_OP op  where op.deviceId = "
                                                 "? group by opId";
    return "with ids as (select id from STRING_IDS where " +
           Vorn::Module::FullDb::SliceSearchSql::MatchCondition(exact, matchCase) +
           "), tasks as (select globalTaskId, taskType, connectionId from TASK where deviceId = ?), com as (select "
           "info.opId, info.globalTaskId, info.taskType as name from COMMUNICATION_TASK_INFO info join tasks on "
           "tasks.globalTaskId = info.globalTaskId) select count(1) as count from (select coalesce(compute.name, "
           "schedule.name, main.taskType) as name from tasks main left join COMPUTE_TASK_INFO compute on "
           "compute.globalTaskId = main.globalTaskId left join COMMUNICATION_SCHEDULE_TASK_INFO schedule on "
           "schedule.globalTaskId = main.globalTaskId union ALL select name "
           "from com union ALL " +
           operators +
           " union ALL select name from CCU where deviceId = ? union ALL select name from VRAX_API union all select "
           "message from KVIX_EVENTS union all select name from PYTORCH_API UNION ALL SELECT name FROM OSRT_API "
           "union ALL select opName as name from DPU_TASK where globalTid is not null and dpuDeviceId is not null "
           "and streamId is not null) allNames join ids on ids.id = allNames.name;";
}

std::vector<Match> Cases()
{
    return {
        {false, false, ""},           {false, false, "ärger"},      {false, true, "ÄRGER"},
        {true, false, "ärger_kern"},  {true, true, "Ärger_Kern"},   {false, false, "matmul"},
        {false, true, "核"},          {true, false, "BULKKERNEL"},  {false, true, "%"},
        {false, false, "no such name"}, {true, true, ""},
        // Names of one source each: host calls only, a schedule name, a communication task type,
        // operators only, CCU only.
        {false, false, "aten::"},     {false, false, "launch"},     {true, true, "SchedTask"},
        {false, true, "Notify"},      {false, false, "trellop"},    {true, false, "CCU_GATHER"},
    };
}

std::string Describe(const Match& match)
{
    return std::string(match.isMatchExact ? "exact" : "contained") + (match.isMatchCase ? " case" : " any case") +
           " '" + match.text + "'";
}

// The start time of a step as EveryNthMatch writes it: its fifth field.
std::string StartOf(const std::string& step)
{
    size_t from = 0;
    for (int field = 0; field < 4; ++field) {
        from = step.find('|', from) + 1;
    }
    return step.substr(from, step.find('|', from) - from);
}

// The statement of the index-th match over the whole file that reads every task of the device
// whatever the text: the whole-file text without its tests of the tasks' names.
std::string EveryTaskByIndex(const Match& match, const std::string& path)
{
    namespace Sql = Vorn::Module::FullDb::SliceSearchSql;
    std::string text = Sql::BuildByIndex(match.isMatchExact, match.isMatchCase, path);
    for (const std::string& test : {" and " + Sql::TaskNamesCanMatch(), " where " + Sql::CommunicationTypesCanMatch()}) {
        const size_t at = text.find(test);
        EXPECT_NE(at, std::string::npos) << test;
        if (at != std::string::npos) {
            text.erase(at, test.size());
        }
    }
    EXPECT_EQ(text.find("exists"), std::string::npos);
    return text;
}

// The index-th match's statement as it read the device's tasks: from one table in start order,
// its communication tasks joined whatever the text.
std::string OneTaskTableByIndex(const Match& match, const std::string& path)
{
    namespace Sql = Vorn::Module::FullDb::SliceSearchSql;
    std::string text = Sql::BuildByIndex(match.isMatchExact, match.isMatchCase, path);
    const auto replace = [&text](const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) {
            text.replace(at, from.size(), to);
        }
    };
    replace(" where " + Sql::CommunicationTypesCanMatch(), "");
    replace("deviceTasks as not materialized (", "tasks as (");
    replace("), tasks as materialized (select * from deviceTasks order by startTime)", " order by startTime)");
    replace("from deviceTasks main", "from tasks main");
    EXPECT_EQ(text.find("deviceTasks"), std::string::npos);
    return text;
}

class DbTraceFoundSlices : public SearchFixture {
protected:
    void OpenTied(bool singleDevice = false)
    {
        OpenSearchDb(singleDevice);
        Exec(database->GetDbPath(), TIED_ROWS);
        SearchMatchLists::Instance().Clear();
    }

    uint64_t PlainCount(const Match& match, bool singleDevice)
    {
        const auto statement =
            database->CreatePreparedStatement(UnionCount(match.isMatchExact, match.isMatchCase, singleDevice));
        EXPECT_NE(statement, nullptr) << database->GetErrorMessage();
        if (!statement) {
            return 0;
        }
        statement->BindText(statement->TakeNextParamIndex(), match.text);
        for (int device = 0; device < (singleDevice ? 2 : 3); ++device) {
            statement->BindText(statement->TakeNextParamIndex(), "1");
        }
        const auto rows = statement->ExecuteQuery();
        return rows && rows->Next() ? rows->GetUint64("count") : 0;
    }

    // The count is also how many steps there are: the task whose id the file repeats is one
    // match a task, not one a pair of them.
    void ExpectCountsAsTheUnion(bool singleDevice)
    {
        for (const Match& match : Cases()) {
            const uint64_t count = Vorn::Test::SearchCount(*database, CountParams(match), {});
            EXPECT_EQ(count, PlainCount(match, singleDevice)) << Describe(match);
            const auto steps = Vorn::Test::EveryNthMatch(*database, SliceParams(match), OFFSET, {});
            EXPECT_EQ(count + 1, steps.size()) << Describe(match);
        }
    }

    // Every n-th match of the statement reading every task, as EveryNthMatch writes them.
    std::vector<std::string> EveryTaskMatches(const Match& match)
    {
        return MatchesOf(match, EveryTaskByIndex(match, database->GetDbPath()));
    }

    // The search text, the time offset and device 1 into a by-index statement, its index (or
    // limit and offset) left.
    static void BindByIndexSearch(Vorn::Module::SqliteStatement& statement, const Match& match)
    {
        statement.BindText(statement.TakeNextParamIndex(), match.text);
        statement.BindUint64(statement.TakeNextParamIndex(), OFFSET);
        for (int device = 0; device < 3; ++device) {
            statement.BindText(statement.TakeNextParamIndex(), "1");
        }
    }

    // Every n-th match of the index-th match's statement `text`, as EveryNthMatch writes them.
    std::vector<std::string> MatchesOf(const Match& match, const std::string& text)
    {
        std::vector<std::string> matches;
        for (uint32_t index = 0; index < 200; ++index) {
            const auto statement = database->CreatePreparedStatement(text);
            EXPECT_NE(statement, nullptr) << database->GetErrorMessage();
            if (!statement) {
                break;
            }
            BindByIndexSearch(*statement, match);
            statement->BindInt64(statement->TakeNextParamIndex(), index);
            const auto rows = statement->ExecuteQuery();
            if (!rows || !rows->Next()) {
                matches.push_back("none ");
                break;
            }
            matches.push_back(rows->GetStringByName("id") + "|" + rows->GetStringByName("pid") + "|" +
                              rows->GetStringByName("tid") + "|" + rows->GetStringByName("metaType") + "|" +
                              std::to_string(rows->GetUint64("startTime")) + "|" +
                              std::to_string(rows->GetUint64("duration")) + "|" +
                              std::to_string(rows->GetUint32("depth")));
        }
        return matches;
    }

    // One row of a statement of every match: what EveryNthMatch writes of it, and its start as
    // stored (none for NULL).
    struct ListedRow {
        std::string text;
        std::optional<int64_t> start;
        bool operator==(const ListedRow& other) const = default;
    };

    // Every row of the statement of every match built from the index-th match's `indexText`.
    std::vector<ListedRow> EveryRowOf(const Match& match, const std::string& indexText)
    {
        std::vector<ListedRow> listed;
        const auto statement = database->CreatePreparedStatement(EveryMatchText(indexText));
        EXPECT_NE(statement, nullptr) << database->GetErrorMessage();
        if (!statement) {
            return listed;
        }
        BindByIndexSearch(*statement, match);
        statement->BindInt64(statement->TakeNextParamIndex(), -1);
        statement->BindInt64(statement->TakeNextParamIndex(), 0);
        const auto rows = statement->ExecuteQuery();
        while (rows && rows->Next()) {
            listed.push_back({rows->GetStringByName("id") + "|" + rows->GetStringByName("pid") + "|" +
                                  rows->GetStringByName("tid") + "|" + rows->GetStringByName("metaType") + "|" +
                                  rows->GetStringByName("startTime") + "|" + rows->GetStringByName("duration") + "|" +
                                  rows->GetStringByName("depth"),
                              rows->IsNull("startTime") ? std::nullopt
                                                        : std::optional<int64_t>(rows->GetInt64("startTime"))});
        }
        EXPECT_TRUE(rows && rows->GetResultCode() == SQLITE_DONE) << database->GetErrorMessage();
        return listed;
    }

    void ExpectStepsAsThePlainScan(const Tracks& tracks, const std::string& scope)
    {
        for (const Match& match : Cases()) {
            const SearchSliceParams params = SliceParams(match);
            const auto plain = Vorn::Test::OnThePlainScan(
                [&] { return Vorn::Test::EveryNthMatch(*database, params, OFFSET, tracks); });
            const size_t keptBefore = SearchMatchLists::Instance().Size();
            EXPECT_EQ(Vorn::Test::EveryNthMatch(*database, params, OFFSET, tracks), plain) << scope << Describe(match);
            EXPECT_EQ(SearchMatchLists::Instance().Size(), keptBefore + 1) << scope << Describe(match);
            // Read again from the kept list, and backwards as "previous" steps go.
            for (size_t index = plain.size(); index-- > 0;) {
                SearchSliceResponse out;
                out.rankId = params.rankId;
                std::string error;
                const bool found =
                    database->QuerySliceName(params, static_cast<uint32_t>(index), OFFSET, out, tracks, error);
                EXPECT_EQ(found, plain[index].rfind("none", 0) != 0) << scope << Describe(match) << " " << index;
            }
        }
    }
};

TEST_F(DbTraceFoundSlices, StepsOverTheWholeFileAndOverLockedLanesAreThePlainScans)
{
    OpenTied();
    ExpectStepsAsThePlainScan({}, "whole file, ");
    Tracks lanes = EveryLaneKind();
    lanes.push_back(Track("Zorbel Hardware", "1", "6", false, 100000, 300000));
    ExpectStepsAsThePlainScan(lanes, "locked lanes, ");
}

TEST_F(DbTraceFoundSlices, StepsAreThoseOfTheStatementReadingEveryTask)
{
    OpenTied();
    for (const Match& match : Cases()) {
        EXPECT_EQ(Vorn::Test::EveryNthMatch(*database, SliceParams(match), OFFSET, {}), EveryTaskMatches(match))
            << Describe(match);
        EXPECT_EQ(Vorn::Test::OnThePlainScan(
                      [&] { return Vorn::Test::EveryNthMatch(*database, SliceParams(match), OFFSET, {}); }),
                  EveryTaskMatches(match))
            << Describe(match);
    }
}

// Rows that tie on their start (within the tasks, and tasks against host calls) come in the
// order the statement gave when it read the device's tasks from one table in start order.
TEST_F(DbTraceFoundSlices, StepsAreThoseOfTheStatementReadingOneTaskTableInStartOrder)
{
    OpenTied();
    Exec(database->GetDbPath(),
         "INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, "
         "streamId, taskId, modelId, depth) VALUES (201000, 201100, 1, 4294967295, 305, 42, 31, 0, 7, 305, 0, 0), "
         "(200000, 200200, 1, 4294967295, 306, 42, 30, 0, 7, 306, 0, 0), (201000, 201200, 1, 4294967295, 307, 42, "
         "30, 0, 5, 307, 0, 0);");
    for (const Match& match : Cases()) {
        EXPECT_EQ(MatchesOf(match, Vorn::Module::FullDb::SliceSearchSql::BuildByIndex(
                                       match.isMatchExact, match.isMatchCase, database->GetDbPath())),
                  MatchesOf(match, OneTaskTableByIndex(match, database->GetDbPath())))
            << Describe(match);
    }
}

// The first steps answer from the head, read with a limit that cuts through rows tied on their
// start; the steps past it from the whole list, which then answers the first ones too: the same
// answers, and the plain scan's at the cut.
TEST_F(DbTraceFoundSlices, StepsFromTheHeadAreThoseOfTheWholeList)
{
    OpenTied();
    Exec(database->GetDbPath(), MANY_TIED_ROWS);
    constexpr uint32_t HEAD = SearchMatchLists::HEAD_ROWS;
    auto& lists = SearchMatchLists::Instance();
    const std::vector<Match> cases{{false, false, "ärger"}, {false, true, "Ärger"},     {true, false, "ärger_kern"},
                                   {true, true, "Ärger_Kern"}, {false, false, "核"}, {false, false, ""}};
    for (const Match& match : cases) {
        lists.Clear();
        const SearchSliceParams params = SliceParams(match);
        const auto fromHead = Vorn::Test::EveryNthMatch(*database, params, OFFSET, {}, HEAD);
        EXPECT_EQ(lists.Size(), 1U) << "only the head is read, " << Describe(match);
        const auto all = Vorn::Test::EveryNthMatch(*database, params, OFFSET, {}, 4000);
        ASSERT_GE(all.size(), fromHead.size()) << Describe(match);
        EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(fromHead.size())),
                  fromHead)
            << Describe(match);
        if (all.size() <= HEAD) {
            continue;  // the head held every match
        }
        EXPECT_EQ(lists.Size(), 2U) << "the whole list is read past the head, " << Describe(match);
        EXPECT_EQ(StartOf(all[HEAD - 1]), StartOf(all[HEAD])) << "the head's limit cuts a tie, " << Describe(match);
        const auto plainAtTheCut = Vorn::Test::OnThePlainScan([&] {
            std::vector<std::string> steps;
            for (uint32_t index = HEAD - 3; index < HEAD + 3; ++index) {
                SearchSliceResponse out;
                out.rankId = params.rankId;
                const bool found = Vorn::Test::SearchNth(*database, params, index, OFFSET, out, {});
                steps.push_back(found ? out.id + "|" + out.pid + "|" + out.tid + "|" + out.metaType + "|" +
                                            std::to_string(out.startTime) + "|" + std::to_string(out.duration) +
                                            "|" + std::to_string(out.depth)
                                      : "none");
            }
            return steps;
        });
        ASSERT_GT(all.size(), HEAD + 3) << Describe(match);
        EXPECT_EQ(plainAtTheCut, std::vector<std::string>(all.begin() + HEAD - 3, all.begin() + HEAD + 3))
            << Describe(match);
    }
}

// A statement bounded by a start time lists the whole statement's rows that start before it or
// have no start, in its order: bounds on a start that rows of several tables share, between two
// such starts, before the first, after the last; starts stored as text, as reals, without a
// value and before the time offset.
TEST_F(DbTraceFoundSlices, BoundedStatementsListTheWholeStatementsRowsBeforeTheBound)
{
    namespace Sql = Vorn::Module::FullDb::SliceSearchSql;
    OpenTied();
    Exec(database->GetDbPath(), MANY_TIED_ROWS);
    Exec(database->GetDbPath(),
         "INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, "
         "streamId, taskId, modelId, depth) VALUES (90000, 90100, 1, 4294967295, 900, 42, 30, 0, 5, 900, 0, 0); "
         "INSERT INTO VRAX_API (startNs, endNs, type, globalTid, connectionId, name, depth) VALUES "
         "(300020.0, 300021.0, 5000, 7, 3000, 30, 0), ('300030', 300031, 5000, 7, 3001, 31, 0);");
    const std::vector<int64_t> bounds{-20000, -10000, 0, 10000, 100000, 100001, 200020, 200030, 200035,
                                      std::numeric_limits<int64_t>::max()};
    const std::vector<Match> cases{{false, false, "ärger"}, {true, true, "Ärger_Kern"}, {false, false, ""},
                                   {false, false, "核"}, {false, false, "no such name"}};
    const std::string path = database->GetDbPath();
    for (const Match& match : cases) {
        const auto whole = EveryRowOf(match, Sql::BuildByIndex(match.isMatchExact, match.isMatchCase, path));
        for (const int64_t bound : bounds) {
            std::vector<ListedRow> before;
            std::copy_if(whole.begin(), whole.end(), std::back_inserter(before),
                         [bound](const ListedRow& row) { return !row.start || *row.start < bound; });
            const auto bounded =
                EveryRowOf(match, Sql::BuildByIndex(match.isMatchExact, match.isMatchCase, path, bound));
            EXPECT_EQ(bounded, before) << Describe(match) << " before " << bound;
        }
    }
}

// With a session whose first thirty-second ends on a start that tasks and host calls share, a
// head is read over the matches before it where they are a whole head, else before a later
// bound, or from the whole statement (at once where a window held no match, or where the names
// that match are likely to name few heads of slices): the steps are the whole list's and the
// plain scan's.
TEST_F(DbTraceFoundSlices, StepsFromAHeadReadBeforeABoundAreThoseOfTheWholeList)
{
    OpenTied();
    const std::string path = database->GetDbPath();
    Exec(path, MANY_TIED_ROWS);
    Exec(path, "INSERT INTO STRING_IDS (id, value) VALUES (40, 'late_kernel'), (41, 'late_kernel_2'); "
               "INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, "
               "contextId, streamId, taskId, modelId, depth) VALUES (400000, 400100, 1, 4294967295, 4000, 42, 40, 0, "
               "5, 4000, 0, 0), (400010, 400100, 1, 4294967295, 4001, 42, 41, 0, 5, 4001, 0, 0);");
    // A task of another device far along the row ids makes the file look as large as two
    // matching names need to name many heads, and one does not.
    const uint64_t names = std::stoull(Vorn::Test::ReadSqlColumn(path, "SELECT count(1) FROM STRING_IDS").front());
    const uint64_t padRow = SearchMatchLists::WINDOWED_HEADS * SearchMatchLists::HEAD_ROWS * names / 2 + 1;
    Exec(path, "INSERT INTO TASK (ROWID, startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, "
               "contextId, streamId, taskId, modelId, depth) VALUES (" +
                   std::to_string(padRow) + ", 500000, 500100, 2, 4294967295, 5000, 42, 8, 0, 5, 5000, 0, 0);");
    const auto probe = database->CreatePreparedStatement("select 1");
    ASSERT_NE(probe, nullptr);
    sqlite3* connection = sqlite3_db_handle(probe->GetRawStatement());
    constexpr uint32_t HEAD = SearchMatchLists::HEAD_ROWS;
    const std::string bounded = "allNames where coalesce(startTime < ";
    const std::string whole = "allNames  ORDER BY startTime ASC LIMIT ? OFFSET ?";
    struct Case {
        Match match;
        size_t boundedReads;  // of the head
        size_t wholeReads;
    };
    struct Session {
        int64_t firstBound;  // after the offset, on a run of tied rows
        std::vector<Case> cases;
    };
    // About 90 matches a run (three names), one name, two names of matches after the bounds, no
    // name; with the first bound three runs earlier, the second window holds the head.
    const std::vector<Session> sessions{
        {200060,
         {{{false, false, "ärger"}, 1, 0},
          {{true, true, "Ärger_Kern"}, 0, 1},
          {{false, false, "核"}, 0, 1},
          {{false, true, "late_kernel"}, 1, 1},
          {{true, true, "no such name"}, 0, 1}}},
        {200030, {{{false, false, "ärger"}, 2, 0}}},
    };
    for (const Session& session : sessions) {
        Exec(path, "UPDATE SESSION_TIME_INFO SET startTimeNs = 100000, endTimeNs = " +
                       std::to_string(100000 + 32 * session.firstBound) + ";");
        for (const Case& one : session.cases) {
            SearchMatchLists::Instance().Clear();
            const SearchSliceParams params = SliceParams(one.match);
            const std::string what = Describe(one.match) + ", first bound " + std::to_string(session.firstBound);
            std::vector<std::string> fromHead;
            {
                const StatementTrace trace(connection);
                fromHead = Vorn::Test::EveryNthMatch(*database, params, OFFSET, {}, HEAD);
                EXPECT_EQ(trace.Containing(bounded), one.boundedReads) << what;
                EXPECT_EQ(trace.Containing(whole), one.wholeReads) << what;
            }
            const auto all = Vorn::Test::EveryNthMatch(*database, params, OFFSET, {}, 4000);
            ASSERT_GE(all.size(), fromHead.size()) << what;
            EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(fromHead.size())),
                      fromHead)
                << what;
            const auto plain = Vorn::Test::OnThePlainScan(
                [&] { return Vorn::Test::EveryNthMatch(*database, params, OFFSET, {}, HEAD + 3); });
            EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(plain.size())),
                      plain)
                << what;
        }
    }
}

// A count reads ahead what its first step and the step past the head look in: the head and the
// whole list, which the steps then answer from as the plain scan does. Where the search has
// fewer matches than those indexes (or none), no step failed: nothing is logged.
TEST_F(DbTraceFoundSlices, ReadsAheadKeepTheListsTheStepsAnswerFromAndLogNoFailedStep)
{
    OpenTied();
    auto& lists = SearchMatchLists::Instance();
    for (const Match& match : std::vector<Match>{{false, false, "ärger"}, {true, true, "no such name"}}) {
        const SearchSliceParams params = SliceParams(match);
        const auto plain =
            Vorn::Test::OnThePlainScan([&] { return Vorn::Test::EveryNthMatch(*database, params, OFFSET, {}); });
        lists.Clear();
        {
            Vorn::Test::LogCapture log;
            database->ReadSliceMatchesAhead(params, 0, OFFSET);
            database->ReadSliceMatchesAhead(params, SearchMatchLists::HEAD_ROWS, OFFSET);
            EXPECT_FALSE(log.Contains("Failed to get result set")) << Describe(match);
        }
        EXPECT_EQ(lists.Size(), 2U) << "the head and the whole list, " << Describe(match);
        EXPECT_EQ(Vorn::Test::EveryNthMatch(*database, params, OFFSET, {}), plain) << Describe(match);
        EXPECT_EQ(lists.Size(), 2U) << "the steps read no list again, " << Describe(match);
    }
}

TEST_F(DbTraceFoundSlices, CountsBySourceAreTheUnionCount)
{
    OpenTied();
    ExpectCountsAsTheUnion(false);
}

class DbTraceFoundSlicesSingleDevice : public DbTraceFoundSlices {};

TEST_F(DbTraceFoundSlicesSingleDevice, CountsBySourceAreTheUnionCount)
{
    OpenTied(true);
    ExpectCountsAsTheUnion(true);
}

TEST_F(DbTraceFoundSlices, AKeptListIsTheFilesAndGoesWithItsReset)
{
    OpenTied();
    const Match match{false, false, "ärger"};
    const auto first = Vorn::Test::EveryNthMatch(*database, SliceParams(match), OFFSET, {});
    ASSERT_EQ(SearchMatchLists::Instance().Size(), 1U);
    // The same search again: the same list.
    EXPECT_EQ(Vorn::Test::EveryNthMatch(*database, SliceParams(match), OFFSET, {}), first);
    EXPECT_EQ(SearchMatchLists::Instance().Size(), 1U);
    // Other flags, another time offset: lists of their own.
    Vorn::Test::EveryNthMatch(*database, SliceParams({false, true, "ärger"}), OFFSET, {});
    Vorn::Test::EveryNthMatch(*database, SliceParams(match), OFFSET + 1, {});
    EXPECT_EQ(SearchMatchLists::Instance().Size(), 3U);
    Vorn::Module::FileResetRegistry::Instance().ResetFile(Vorn::Module::ReplacedFile(database->GetDbPath(), {"1"}));
    EXPECT_EQ(SearchMatchLists::Instance().Size(), 0U);
    EXPECT_EQ(Vorn::Test::EveryNthMatch(*database, SliceParams(match), OFFSET, {}), first);
}

// The count reads its list beside it: a step asking for the list meanwhile waits for that read
// and answers from it, instead of scanning the file beside it.
TEST_F(DbTraceFoundSlices, AStepWhileItsListIsReadWaitsForThatRead)
{
    auto& lists = SearchMatchLists::Instance();
    lists.Clear();
    const std::string key = SearchMatchLists::Key("/runs/a.db", {"whole", "waits"});
    std::promise<void> readStarted;
    std::promise<void> mayFinish;
    std::shared_future<void> finish = mayFinish.get_future().share();
    std::atomic<int> reads{0};
    const auto read = [&](uint64_t, bool&) -> std::optional<FoundSlices> {
        ++reads;
        FoundSlices list;
        SearchSliceResponse found;
        found.id = "7";
        list.Add(found);
        return list;
    };
    SearchMatchLists::Shared ahead;
    std::thread count([&] {
        ahead = lists.GetOrRead(key, true, [&](uint64_t most, bool& tooMany) {
            readStarted.set_value();
            finish.wait();
            return read(most, tooMany);
        });
    });
    readStarted.get_future().wait();
    std::future<SearchMatchLists::Shared> step =
        std::async(std::launch::async, [&] { return lists.GetOrRead(key, true, read); });
    EXPECT_EQ(step.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    mayFinish.set_value();
    const SearchMatchLists::Shared answered = step.get();
    count.join();
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(answered, ahead);
    EXPECT_EQ(reads.load(), 1);
    lists.Clear();
}

// While the count's read of the whole list runs, a step within the head answers from the head
// without waiting; a step past a full head waits for the list; past a shorter head is past the last.
TEST_F(DbTraceFoundSlices, AStepWithinTheHeadAnswersWhileTheListIsRead)
{
    auto& lists = SearchMatchLists::Instance();
    lists.Clear();
    const auto listOf = [](uint64_t rows) {
        FoundSlices list;
        for (uint64_t row = 0; row < rows; ++row) {
            SearchSliceResponse found;
            found.id = std::to_string(row);
            list.Add(found);
        }
        return list;
    };
    constexpr uint64_t HEAD = SearchMatchLists::HEAD_ROWS;
    for (const uint64_t matches : {HEAD + 20, HEAD - 1}) {
        lists.Clear();
        const std::string key = SearchMatchLists::Key("/runs/a.db", {"whole", std::to_string(matches)});
        std::promise<void> readStarted;
        std::promise<void> mayFinish;
        std::shared_future<void> finish = mayFinish.get_future().share();
        std::atomic<int> wholeReads{0};
        const auto readHead = [&](uint64_t rows, bool&) -> std::optional<FoundSlices> {
            return listOf(std::min(rows, matches));
        };
        const auto readWhole = [&](uint64_t, bool&) -> std::optional<FoundSlices> {
            ++wholeReads;
            return listOf(matches);
        };
        std::thread count([&] {
            lists.GetOrRead(key, true, [&](uint64_t most, bool& tooMany) {
                readStarted.set_value();
                finish.wait();
                return readWhole(most, tooMany);
            });
        });
        readStarted.get_future().wait();
        const SearchMatchLists::Shared head = lists.GetOrReadFor(0, key, true, readHead, readWhole);
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->Size(), std::min(HEAD, matches));
        EXPECT_EQ(lists.GetOrReadFor(HEAD - 1, key, true, readHead, readWhole), head);
        std::future<SearchMatchLists::Shared> past = std::async(
            std::launch::async, [&] { return lists.GetOrReadFor(HEAD, key, true, readHead, readWhole); });
        EXPECT_EQ(past.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        mayFinish.set_value();
        count.join();
        const SearchMatchLists::Shared whole = past.get();
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(whole->Size(), matches);
        // Once read, the whole list answers the head's steps too.
        EXPECT_EQ(lists.GetOrReadFor(0, key, true, readHead, readWhole), whole);
        EXPECT_EQ(wholeReads.load(), 1);
    }
    lists.Clear();
}

}  // namespace
}  // namespace DbTraceTest
