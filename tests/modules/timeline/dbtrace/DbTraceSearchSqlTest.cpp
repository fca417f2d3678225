// The statements of the slice-name search: their placeholders by device count and name
// filter, the count piece of each lane kind, and the sort columns the page accepts.

#include <sqlite3.h>

#include "modules/timeline/dbtrace/DbTraceSearchSql.h"
#include "tests/modules/timeline/dbtrace/DbTraceSearchSupport.h"

namespace DbTraceTest {
namespace {

namespace SliceSearchSql = Vorn::Module::FullDb::SliceSearchSql;
using SliceSearchSql::SliceSearchSqlOptions;

// Counts placeholders by letting SQLite prepare each text, which also proves that the text fits
// the schema. Tests that do so must call OpenSearchDb first; those that only compare text need no
// database.
class DbTraceSearchSql : public SearchFixture {
protected:
    // The number of placeholders of the text once prepared; -1 when it does not prepare.
    int Placeholders(const std::string& sql)
    {
        const auto statement = database->CreatePreparedStatement(sql);
        // SQLite returns the largest parameter index, which equals the number of placeholders as
        // long as the texts use plain question marks. No real count is -1, so a text that fails to
        // prepare cannot pass by chance.
        return statement ? sqlite3_bind_parameter_count(statement->GetRawStatement()) : -1;
    }

    void ExpectPlaceholders(bool singleDevice)
    {
        for (const std::string& filter : {std::string(), std::string("x")}) {
            SliceSearchSqlOptions options;
            options.rankId = "1";
            // The page text needs an accepted sort column, since BuildPage otherwise returns an
            // empty text.
            options.orderBy = "timestamp";
            options.nameFilter = filter;
            const int withFilter = filter.empty() ? 0 : 1;
            const int withDevice = singleDevice ? 0 : 1;
            // The filter and the device condition each add one placeholder. With filter "x" and
            // several devices the count text has 3 + 1 + 1 = 5 and the page text 6 + 1 + 1 = 8;
            // with neither they have 3 and 6.
            EXPECT_EQ(Placeholders(SliceSearchSql::BuildCount(options)), 3 + withFilter + withDevice);
            EXPECT_EQ(Placeholders(SliceSearchSql::BuildPage(options)), 6 + withFilter + withDevice);
        }
        // The n-th match takes no name filter, so it is checked once, outside the loop. It is
        // given the database path where the other two texts get a rank id.
        EXPECT_EQ(Placeholders(SliceSearchSql::BuildByIndex(false, false, database->GetDbPath())),
                  singleDevice ? 5 : 6);
    }
};

TEST_F(DbTraceSearchSql, SingleDeviceTextsHaveOnePlaceholderFewer)
{
    OpenSearchDb();
    ExpectPlaceholders(false);
}

// A fixture of its own lets the same test name run against the single-device file.
class DbTraceSearchSqlSingleDevice : public DbTraceSearchSql {};

TEST_F(DbTraceSearchSqlSingleDevice, SingleDeviceTextsHaveOnePlaceholderFewer)
{
    OpenSearchDb(true);
    ExpectPlaceholders(true);
}

TEST_F(DbTraceSearchSql, MatchSelectionsByTheFlags)
{
    struct Case {
        bool exact;
        bool matchCase;
        const char* countHead;
        const char* byIndexHead;
    };
    // Exact matching compares with "=", contained matching looks for a position above 0 with
    // instr, so "_" and "%" are never wildcards. Ignoring case folds both sides. casefold is not
    // built into SQLite, so these texts prepare only on a connection that has it registered.
    const Case cases[] = {
        {true, true, "with ids as (select id from STRING_IDS where value = ?)",
         "with ids as (select id from STRING_IDS where value = ?), minTime"},
        {true, false, "with ids as (select id from STRING_IDS where casefold(value) = casefold(?))",
         "with ids as (select id from STRING_IDS where casefold(value) = casefold(?)), minTime"},
        {false, true, "with ids as (select id from STRING_IDS where instr(value, ?) > 0)",
         "with ids as (select id from STRING_IDS where instr(value, ?) > 0), minTime"},
        {false, false, "with ids as (select id from STRING_IDS where instr(casefold(value), casefold(?)) > 0)",
         "with ids as (select id from STRING_IDS where instr(casefold(value), casefold(?)) > 0), minTime"},
    };
    for (const Case& test : cases) {
        SliceSearchSqlOptions options;
        options.isMatchExact = test.exact;
        options.isMatchCase = test.matchCase;
        // A backward search that starts at position 0 can match only there, so a result of 0 means
        // "starts with". The deviceTasks part right after the ids shows that no filter stands
        // between them.
        EXPECT_EQ(SliceSearchSql::BuildCount(options).rfind(std::string(test.countHead) + ", deviceTasks as", 0), 0U);
        options.nameFilter = "x";
        // The filter has the same form in all four cases: contained and without regard to case,
        // whatever the flags say. It follows the search text, so its value must be bound second.
        EXPECT_EQ(SliceSearchSql::BuildCount(options).rfind(
                      std::string(test.countHead) +
                          ", filterIds as (select id from STRING_IDS where instr(casefold(value), casefold(?)) > 0)",
                      0),
                  0U);
        EXPECT_EQ(SliceSearchSql::BuildByIndex(test.exact, test.matchCase, "").rfind(test.byIndexHead, 0), 0U);
    }
}

TEST_F(DbTraceSearchSql, EachLaneKindHasACountPieceThatPreparesWithAndWithoutAFilter)
{
    OpenSearchDb();
    struct Case {
        SearchTrackFilter track;
        int placeholders;  // 0: no piece
    };
    // The last four have no piece. A python stack lane is asked for as PYTORCH_API with the flag
    // set, not by its own type name, and the lower-case name shows that types are compared with
    // case.
    const Case cases[] = {
        {Track("Zorbel Hardware", "1", "2"), 4},
        {Track("TRELL", "TRELL", "21group"), 3},
        {Track("TRELL", "TRELL", "21_0"), 5},
        {Track("CCU", "CCU", "1"), 3},
        {Track("VRAX_API", "7", "5000"), 4},
        {Track("PYTORCH_API", "7", "pytorch"), 3},
        {Track("PYTORCH_API", "7", "pytorch", true), 3},
        {Track("OSRT_API", "7", "OSRT_API"), 3},
        {Track("KVIX_EVENTS", "7", "0"), 3},
        {Track("DPU", "DPU_9_0", "1"), 4},
        {Track("OVERLAP_ANALYSIS", "1", "0"), 0},
        {Track("PYTORCH_API_PYTHON_STACK", "7", "pytorch"), 0},
        {Track("zorbel hardware", "1", "2"), 0},
        {Track("", "1", "2"), 0},
    };
    for (const Case& test : cases) {
        for (const std::string& filter : {std::string(), std::string("x")}) {
            SearchCountParams params;
            params.nameFilter = filter;
            const std::string piece = SliceSearchSql::BuildTrackCountPiece(params, test.track);
            EXPECT_EQ(piece.empty(), test.placeholders == 0) << test.track.metaType;
            if (test.placeholders == 0) {
                continue;
            }
            // The search text and the filter are bound once for the whole statement, and each
            // piece then adds its own values. For the hardware lane with a filter that is 2 + 4 =
            // 6 for one lane and 2 + 2 * 4 = 10 for two.
            const int head = filter.empty() ? 1 : 2;
            EXPECT_EQ(Placeholders(SliceSearchSql::BuildTracksCount(params, {test.track})), head + test.placeholders)
                << test.track.metaType << " " << test.track.threadId << " filter '" << filter << "'";
            EXPECT_EQ(Placeholders(SliceSearchSql::BuildTracksCount(params, {test.track, test.track})),
                      head + 2 * test.placeholders);
        }
    }
}

TEST_F(DbTraceSearchSql, HardwarePieceNamesATaskByComputeMarkerScheduleOrType)
{
    SearchCountParams params;
    params.nameFilter = "x";
    // The name is the first one present of compute name, marker message, schedule name and task
    // type. The left joins keep a task that has none of the first three, and markers with
    // connectionId 4294967295 are kept from naming any task. The four placeholders are device,
    // stream, window start and window end.
    EXPECT_EQ(SliceSearchSql::BuildTrackCountPiece(params, Track("Zorbel Hardware", "1", "2")),
              "SELECT count(1) as count FROM (SELECT coalesce(c.name, m.message, s.name, main.taskType) as name FROM "
              "TASK main  left join COMPUTE_TASK_INFO c on c.globalTaskId = main.globalTaskId  left join KVIX_EVENTS m "
              "on  (m.connectionId = main.connectionId and  m.connectionId != 4294967295 ) left join "
              "COMMUNICATION_SCHEDULE_TASK_INFO s on main.globalTaskId = s.globalTaskId WHERE main.deviceId = ? AND "
              "main.streamId = ? AND main.startNs >= ? AND main.endNs <= ?) hadware  join ids on ids.id = "
              "hadware.name join filterIds on filterIds.id = hadware.name ");
}

TEST_F(DbTraceSearchSql, PageSortsOnlyByItsResultColumns)
{
    SliceSearchSqlOptions options;
    // A column name cannot be bound as a value, so it becomes part of the text and only exact
    // names are let through. ":x" and "@x" would be read as further parameters, and "Name" fails
    // by its case alone.
    for (const char* column : {"", ":x", "@x", "value", "startTime desc", "name;", "\"id\"", "Name"}) {
        options.orderBy = column;
        EXPECT_EQ(SliceSearchSql::BuildPage(options), "") << column;
    }
    options.orderBy = "timestamp";
    options.order = "descend";
    const std::string page = SliceSearchSql::BuildPage(options);
    // The request's "timestamp" is translated to the result column startTime, and "descend" to
    // DESC. Limit and offset are the last two placeholders.
    EXPECT_NE(page.find(" ORDER BY allNames.\"startTime\" DESC LIMIT ? OFFSET ?"), std::string::npos);
    options.orderBy = "duration";
    options.order = "ascend";
    EXPECT_NE(SliceSearchSql::BuildPage(options).find(" ORDER BY allNames.\"duration\" ASC LIMIT ? OFFSET ?"),
              std::string::npos);
}

}  // namespace
}  // namespace DbTraceTest
