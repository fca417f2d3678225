// Layer operator time, system-view statistics and system-view slices over imported traces.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/sql/TextTraceSqlBuilder.h"
#include "tests/modules/timeline/sql/SqlBuilderTestSupport.h"
#include "tests/support/LogCapture.h"

namespace SqlBuilderTest {
namespace {

using Vorn::Module::Timeline::TextTraceSqlBuilder;
using Names = std::vector<std::string>;

// Device 0 holds processes 32 ("TRELL"), 64 ("Communication") and 96 ("Hardware"); 33 is a
// TRELL process of device 1 (33 & 0x1f = 1); 1000 and 2000 are host processes.
const char* LAYER_ROWS = R"SQL(
INSERT INTO process (pid, process_name) VALUES ('32', 'TRELL'), ('33', 'TRELL'), ('64', 'Communication'),
    ('96', 'Hardware'), ('1000', 'Python'), ('2000', 'VRAX_API');
INSERT INTO thread (track_id, tid, pid, thread_name) VALUES
    (11, '1', '32', 'Group 1 Communication'), (12, '2', '32', 'Plane 0'), (13, '3', '33', 'Group 2 Communication'),
    (14, '4', '96', 'Stream 1'), (15, '5', '1000', 'MainThread'), (16, '6', '2000', 'Thread 6'),
    (17, '7', '64', 'Group 3 Communication');
INSERT INTO slice (timestamp, duration, name, depth, track_id, end_time) VALUES
    (1000, 500, 'allReduce__1', 0, 11, 1500), (2000, 1000, 'allReduce__2', 0, 11, 3000),
    (4000, 200, 'broadcast', 0, 11, 4200), (5000, 100, 'Communication', 0, 11, 5100),
    (1000, 9999, 'allReduce__3', 0, 12, 10999), (1000, 7777, 'allReduce__4', 0, 13, 8777),
    (1000, 300, 'MatMul', 0, 14, 1300), (2000, 600, 'MatMul', 0, 14, 2600), (3000, 100, 'Add', 0, 14, 3100),
    (1000, 4000, 'forward', 0, 15, 5000), (1500, 500, 'aten::add', 1, 15, 2000),
    (1200, 50, 'vraxLaunch', 0, 16, 1250), (6000, 300, 'allGather__1', 0, 17, 6300);
)SQL";

// Written in lower case because the statements compare these names with lower(process_name).
const Names COMMUNICATION{"trell", "communication"};
// An overlap test with both ends included. Its two values are bound after the device and before
// the paging, so the text and the window values must be passed together.
const std::string WINDOW = " AND end_time >= ? AND timestamp <= ? ";
// Compared with the low five bits of the process id: 32, 64 and 96 give 0 and 33 gives 1. The type
// matters too, as it makes the value an integer bind.
constexpr int64_t DEVICE = 0;
// Bound as the first value of the slice statement, which subtracts it, so a slice at 2000 starts
// at 1000.
constexpr int64_t MIN_TIMESTAMP = 1000;

class SystemViewSql : public SqlFixture {
protected:
    void SetUp() override { OpenTrace(Vorn::Test::TraceDbBuilder().Schema().Sql(LAYER_ROWS)); }

    // Looks at the first name only, so a list must not be empty or mix host and device layers.
    static bool IsHost(const Names& names) { return names.front() == "python" || names.front() == "vrax_api"; }

    // Binds: [total]; pattern; [device]; window; [page].
    static std::vector<Bind> Binds(std::vector<Bind> head, const Names& names, const std::vector<Bind>& window,
                                   bool paged)
    {
        // The name pattern is bound even without a search, and "%%" matches any name. Values go in
        // by position, so the order of these steps must follow the placeholders in the statement
        // text.
        head.emplace_back(std::string("%%"));
        if (!IsHost(names)) {
            // Host statements have no device placeholder; a value here would shift every later one
            // and break the count check in Run.
            head.emplace_back(DEVICE);
        }
        head.insert(head.end(), window.begin(), window.end());
        if (paged) {
            // The limit comes before the offset: ten rows from the start.
            head.emplace_back(int64_t{10});
            head.emplace_back(int64_t{0});
        }
        return head;
    }

    Rows Totals(const Names& names, const std::string& extra = "", const std::vector<Bind>& window = {})
    {
        return Run(TextTraceSqlBuilder::BuildLayerOperatorTimeSql(names, extra), Binds({}, names, window, false));
    }
    Rows Statistics(const Names& names, double total, const std::string& orderBy = "totalTime")
    {
        // The total is the divisor for the percentages and stands in the SELECT list, so it's
        // bound ahead of the pattern.
        return Run(TextTraceSqlBuilder::BuildSystemViewStatisticsSql("descend", orderBy, names, ""),
                   Binds({total}, names, {}, true));
    }
};

TEST_F(SystemViewSql, CommunicationLayersCutNamesAndKeepGroupLanes)
{
    const std::string totals = TextTraceSqlBuilder::BuildLayerOperatorTimeSql(COMMUNICATION, "");
    EXPECT_EQ(totals,
              "SELECT sum(case when name != 'Communication' then duration else 0 end) AS totalTime, count(distinct "
              "case when instr(name, '__') > 0 then substr(name, 1, instr(name, '__') - 1) else name end) AS "
              "operatorCount FROM slice WHERE lower(name) LIKE lower(?) and slice.track_id IN ( SELECT track_id FROM "
              "process JOIN thread t ON process.pid = t.pid  WHERE (process.pid & 0x1f) = ? AND lower(process_name) "
              "in ('trell','communication')  AND t.thread_name LIKE 'Group%' ) ");
    // allReduce (2 slices), broadcast, Communication (left out of the time), allGather.
    const Rows total = Totals(COMMUNICATION);
    // 500 + 1000 + 200 from lane 11 and 300 from lane 17. The 100 of Communication is left out of
    // the time, though its name still counts as an operator below. The 9999 slice isn't on a Group
    // lane and the 7777 slice belongs to device 1, so neither is read.
    EXPECT_EQ(total.Column("totalTime"), Names{"2000"});
    EXPECT_EQ(total.Column("operatorCount"), Names{"4"});

    // Here the total includes the 100 of Communication, which this statement doesn't treat
    // specially.
    const Rows rows = Statistics(COMMUNICATION, 2100.0);
    EXPECT_EQ(rows.Column("name"), (Names{"allReduce", "allGather", "broadcast", "Communication"}));
    // allReduce sums to 1500 of 2100, which is 71.43 per cent. Then come total, calls, average,
    // shortest and longest, with times in microseconds.
    EXPECT_EQ(rows.cells.front(), (Names{"allReduce", "71.43", "1.5", "2", "0.75", "0.5", "1.0"}));

    const std::string statistics =
        TextTraceSqlBuilder::BuildSystemViewStatisticsSql("descend", "totalTime", COMMUNICATION, WINDOW);
    // Used both for the name column and for GROUP BY; the two must stay the same, or slices would
    // be grouped by something other than the name shown. The case keeps a name without the
    // separator whole.
    const std::string cut = "case when instr(name, '__') > 0 then substr(name, 1, instr(name, '__') - 1) else name end";
    EXPECT_EQ(statistics,
              "SELECT " + cut +
                  " as name, ROUND(cast(sum(duration) as double) * 100 / ?, 2) as time, sum(duration) / 1000.0 as "
                  "totalTime, count(1) as numberCalls, ROUND(avg(duration) / 1000.0, 4) as avg, min(duration) / "
                  "1000.0 as min, max(duration) / 1000.0 as max FROM slice WHERE lower(name) LIKE lower(?) AND "
                  "slice.track_id IN ( SELECT track_id FROM process JOIN thread t ON process.pid = t.pid WHERE "
                  "(process.pid & 0x1f) = ? AND lower(process_name) in ('trell','communication')  AND "
                  "t.thread_name LIKE 'Group%' )  AND end_time >= ? AND timestamp <= ? GROUP BY " +
                  cut + "  ORDER BY \"totalTime\" DESC limit ? offset ?");
}

TEST_F(SystemViewSql, DeviceAndHostForms)
{
    // Statistics asks for descending order, so by name MatMul comes before Add.
    const Rows hardware = Statistics({"hardware"}, 1000.0, "name");
    EXPECT_EQ(hardware.Column("name"), (Names{"MatMul", "Add"}));
    EXPECT_EQ(hardware.Column("numberCalls"), (Names{"2", "1"}));
    // The two MatMul slices count as one operator.
    EXPECT_EQ(Totals({"hardware"}).Column("operatorCount"), Names{"2"});
    // An empty name is left out of the list.
    EXPECT_EQ(TextTraceSqlBuilder::BuildLayerOperatorTimeSql({"", "hardware"}, ""),
              TextTraceSqlBuilder::BuildLayerOperatorTimeSql({"hardware"}, ""));

    // Host lists bind no device number.
    EXPECT_EQ(TextTraceSqlBuilder::BuildLayerOperatorTimeSql({"python"}, ""),
              "SELECT sum(case when name != 'Communication' then duration else 0 end) AS totalTime, count(distinct "
              "name) AS operatorCount FROM slice WHERE lower(name) LIKE lower(?) and slice.track_id IN ( SELECT "
              "track_id FROM process JOIN thread t ON process.pid = t.pid  WHERE lower(process_name) in ('python') ) ");
    // Host names aren't cut, and slices of any depth are included: aten::add lies inside forward,
    // and the total of 4500 is 4000 + 500, counting the nested time twice.
    EXPECT_EQ(Statistics({"python"}, 4500.0, "name").Column("name"), (Names{"forward", "aten::add"}));
    EXPECT_EQ(Totals({"python"}).Column("totalTime"), Names{"4500"});
    // The process is stored as VRAX_API and still found, because the statement lowers its name.
    EXPECT_EQ(Statistics({"vrax_api"}, 50.0).Column("name"), Names{"vraxLaunch"});
    EXPECT_EQ(Totals({"vrax_api"}).Column("operatorCount"), Names{"1"});
}

TEST_F(SystemViewSql, WindowAndSearchPattern)
{
    const std::vector<Bind> window{int64_t{1800}, int64_t{4100}};
    // The window keeps allReduce__2 at 2000-3000 and broadcast at 4000-4200, which only overlaps
    // its end. allReduce__1 ends at 1500 and the others start at 5000 or later.
    EXPECT_EQ(Totals(COMMUNICATION, WINDOW, window).Column("operatorCount"), Names{"2"});
    // LIKE respects case on this connection, so the statement lowers both name and pattern to let
    // "%REDUCE%" match.
    const Rows rows = Run(TextTraceSqlBuilder::BuildSystemViewStatisticsSql("ascend", "name", COMMUNICATION, WINDOW),
                          {1200.0, std::string("%REDUCE%"), DEVICE, int64_t{1800}, int64_t{4100}, int64_t{10},
                           int64_t{0}});
    // Only allReduce__2 is left, with 1000 of the bound total of 1200, which gives 83.33.
    EXPECT_EQ(rows.cells, (std::vector<Names>{{"allReduce", "83.33", "1.0", "1", "1.0", "1.0", "1.0"}}));
}

TEST_F(SystemViewSql, SlicesWithRelativeStartAndTotalBeforePaging)
{
    const std::string sql = TextTraceSqlBuilder::BuildSystemViewSliceSql("ascend", "startTime", COMMUNICATION, "");
    EXPECT_EQ(sql,
              "SELECT name, timestamp - ? as startTime, duration / 1000.0 as duration, count(*) over() as total FROM "
              "slice WHERE lower(name) LIKE lower(?) AND slice.track_id IN ( SELECT track_id FROM process JOIN "
              "thread t ON process.pid = t.pid WHERE (process.pid & 0x1f) = ? AND lower(process_name) in "
              "('trell','communication')  AND t.thread_name LIKE 'Group%' )  ORDER BY \"startTime\" ASC limit ? "
              "offset ?");
    // The five slices start at 1000, 2000, 4000, 5000 and 6000. Limit 2 and offset 1 skip the
    // first and return the next two, with starts relative to 1000.
    const Rows page = Run(sql, {MIN_TIMESTAMP, std::string("%%"), DEVICE, int64_t{2}, int64_t{1}});
    // The total reads 5 on both rows because count(*) over() is worked out before limit and offset
    // cut the result. Names keep their number suffix here.
    EXPECT_EQ(page.cells,
              (std::vector<Names>{{"allReduce__2", "1000", "1.0", "5"}, {"broadcast", "3000", "0.2", "5"}}));

    // A host list, so no device value stands between the pattern and the window.
    const Rows host = Run(TextTraceSqlBuilder::BuildSystemViewSliceSql("descend", "duration", {"python"}, WINDOW),
                          {MIN_TIMESTAMP, std::string("%%"), int64_t{1800}, int64_t{4100}, int64_t{10}, int64_t{0}});
    // Both slices overlap 1800-4100: forward runs from 1000 to 5000 and aten::add ends at 2000.
    EXPECT_EQ(host.Column("name"), (Names{"forward", "aten::add"}));
    EXPECT_EQ(host.Column("total"), (Names{"2", "2"}));
}

TEST_F(SystemViewSql, OrderColumnMustBeAResultColumn)
{
    // Created before the statements are built, so that it sees each refusal they log.
    Vorn::Test::LogCapture log;
    // A refused column gives an empty text instead of a statement. "duration" is well formed but
    // belongs to the slice statement, just as "time" and "numberCalls" below belong only to the
    // statistics.
    for (const char* column : {"duration", "time; DROP TABLE slice", "a-b", "x.y"}) {
        EXPECT_EQ(TextTraceSqlBuilder::BuildSystemViewStatisticsSql("descend", column, COMMUNICATION, ""), "")
            << column;
    }
    for (const char* column : {"time", "numberCalls", "a-b"}) {
        EXPECT_EQ(TextTraceSqlBuilder::BuildSystemViewSliceSql("descend", column, COMMUNICATION, ""), "") << column;
    }
    // One message per refused column: four from the statistics and three from the slices.
    EXPECT_EQ(log.Count("There is an SQL injection attack on this parameter. param: orderBy"), 7U);
    for (const char* column : {"name", "time", "totalTime", "numberCalls", "avg", "min", "max"}) {
        // Each accepted column is run as well as built. The hardware layer has two names, hence
        // two rows whatever the order.
        EXPECT_EQ(Statistics({"hardware"}, 1000.0, column).Size(), 2U) << column;
    }
    // Without an order column the rows come unordered.
    EXPECT_EQ(Statistics({"hardware"}, 1000.0, "").Size(), 2U);
}

}  // namespace
}  // namespace SqlBuilderTest
