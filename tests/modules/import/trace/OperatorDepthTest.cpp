// Slice depths: the lane layout itself, the imported-trace passes, and the profiler tables.
#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "modules/import/trace/OperatorDepthPersistenceService.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "tests/modules/import/trace/TraceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"

using Vorn::Module::Timeline::DepthRecord;
using Vorn::Module::Timeline::OperatorDepthPersistenceService;
using TraceImportTest::RankDatabase;

namespace {

using Vorn::Module::Timeline::LaneRule;

struct LayoutCase {
    const char* name;
    std::vector<DepthRecord> records;  // id, start, end, (depth), group
    std::vector<uint32_t> depths;
};

// The depths AssignDepths gives `records` by `rule`, in their order.
std::vector<uint32_t> DepthsOf(std::vector<DepthRecord> records, LaneRule rule = LaneRule::PACK)
{
    OperatorDepthPersistenceService::AssignDepths(records, rule);
    std::vector<uint32_t> depths;
    for (const auto& record : records) {
        depths.push_back(record.depth);
    }
    return depths;
}

using Units = std::vector<std::pair<uint64_t, uint64_t>>;

// Seeded sets of units in random order, zero-length and touching ones among them: the depths
// AssignDepths gives them by `rule` are those of `plain`, the same rule written plainly.
void ExpectRandomUnitsLaidOutAsWrittenPlainly(LaneRule rule, std::vector<uint32_t> (*plain)(const Units&))
{
    for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        std::mt19937 random(seed);
        std::vector<DepthRecord> records;
        Units units;
        for (uint64_t id = 1; id <= 400; ++id) {
            const uint64_t start = random() % 1000;
            const uint64_t end = start + random() % 40;
            records.push_back({id, start, end, 0, ""});
            units.emplace_back(start, end);
        }
        EXPECT_EQ(DepthsOf(records, rule), plain(units)) << "seed " << seed;
    }
}

TEST(OperatorDepthTest, LanesOfOnePartition)
{
    const std::vector<LayoutCase> cases = {
        {"nested", {{1, 0, 10, 0, ""}, {2, 1, 5, 0, ""}, {3, 6, 9, 0, ""}}, {0, 1, 1}},
        {"touching", {{1, 0, 5, 0, ""}, {2, 5, 8, 0, ""}}, {0, 0}},
        {"freed lane reused lowest first", {{1, 0, 10, 0, ""}, {2, 1, 3, 0, ""}, {3, 2, 4, 0, ""}, {4, 5, 6, 0, ""}},
         {0, 1, 2, 1}},
        {"end before start is zero-length", {{1, 10, 2, 0, ""}, {2, 10, 20, 0, ""}}, {0, 0}},
        {"one group spans its members", {{1, 0, 2, 0, "g"}, {2, 3, 4, 0, ""}, {3, 8, 9, 0, "g"}}, {0, 1, 0}},
        // The group's second member lowers its start: first-fit over the placed intervals.
        {"unsorted units", {{1, 5, 6, 0, "g"}, {2, 0, 3, 0, ""}, {3, 1, 2, 0, "g"}}, {0, 1, 0}},
    };
    for (const LayoutCase& c : cases) {
        EXPECT_EQ(DepthsOf(c.records), c.depths) << c.name;
    }
}

// Units out of order take the lowest lane none of whose placed units overlaps them, in the
// order they were made; the same rule written plainly.
std::vector<uint32_t> PlainFirstFit(const Units& units)
{
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> lanes;
    std::vector<uint32_t> depths;
    for (const auto& [start, end] : units) {
        size_t lane = 0;
        while (lane < lanes.size() && std::any_of(lanes[lane].begin(), lanes[lane].end(), [&](const auto& placed) {
                   return placed.first < end && start < placed.second;
               })) {
            ++lane;
        }
        if (lane == lanes.size()) {
            lanes.emplace_back();
        }
        lanes[lane].emplace_back(start, end);
        depths.push_back(static_cast<uint32_t>(lane));
    }
    return depths;
}

TEST(OperatorDepthTest, UnsortedUnitsGetTheLanesOfFirstFit)
{
    ExpectRandomUnitsLaidOutAsWrittenPlainly(LaneRule::PACK, PlainFirstFit);
}

// The layout of an imported trace's call stacks: a slice goes below every slice still open
// at its start, also where a child ends after its parent.
TEST(OperatorDepthTest, NestedLanesOfOnePartition)
{
    const std::vector<LayoutCase> cases = {
        {"nested", {{1, 0, 10, 0, ""}, {2, 1, 5, 0, ""}, {3, 6, 9, 0, ""}}, {0, 1, 1}},
        {"touching", {{1, 0, 5, 0, ""}, {2, 5, 8, 0, ""}}, {0, 0}},
        // The parent's later child is not drawn in the row the parent freed, above the child
        // that holds its start.
        {"child ending after its parent",
         {{1, 0, 100, 0, ""}, {2, 10, 20, 0, ""}, {3, 15, 21, 0, ""}, {4, 20, 21, 0, ""}},
         {0, 1, 2, 3}},
        {"each starts inside the one before", {{1, 0, 5, 0, ""}, {2, 4, 9, 0, ""}, {3, 8, 13, 0, ""}}, {0, 1, 2}},
        {"one group spans its members", {{1, 0, 2, 0, "g"}, {2, 3, 4, 0, ""}, {3, 8, 9, 0, "g"}}, {0, 1, 0}},
        // The group's second member lowers its start to inside the open [0, 3]: below it.
        {"unsorted units", {{1, 5, 6, 0, "g"}, {2, 0, 3, 0, ""}, {3, 1, 2, 0, "g"}}, {1, 0, 1}},
    };
    for (const LayoutCase& c : cases) {
        EXPECT_EQ(DepthsOf(c.records, LaneRule::NEST), c.depths) << c.name;
    }
}

// In start order (ties in the order given), each unit goes one level below the deepest unit
// placed before it that is still open at its start; the same rule written plainly.
std::vector<uint32_t> PlainNesting(const Units& units)
{
    std::vector<size_t> order(units.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&units](size_t a, size_t b) { return units[a].first < units[b].first; });
    std::vector<uint32_t> depths(units.size(), 0);
    for (size_t placed = 0; placed < order.size(); ++placed) {
        const auto& unit = units[order[placed]];
        uint32_t depth = 0;
        for (size_t before = 0; before < placed; ++before) {
            const auto& open = units[order[before]];
            if (open.first <= unit.first && unit.first < open.second) {
                depth = std::max(depth, depths[order[before]] + 1);
            }
        }
        depths[order[placed]] = depth;
    }
    return depths;
}

TEST(OperatorDepthTest, NestedUnitsInAnyOrderAreNeverDrawnAboveAnOpenUnitHoldingTheirStart)
{
    ExpectRandomUnitsLaidOutAsWrittenPlainly(LaneRule::NEST, PlainNesting);
}

// Intervals placed one by one in start order (ties, zero-length, long ones, chains that each
// start inside the one before) take the lanes of the rule written plainly over every interval
// placed before and still open: PACK the smallest lane none holds, NEST one below the deepest.
TEST(OperatorDepthTest, PlacedLanesAreThoseOfTheRuleWrittenPlainly)
{
    using Vorn::Module::Timeline::SortedLanes;
    struct Placed {
        uint64_t end;
        uint32_t lane;
    };
    for (const LaneRule rule : {LaneRule::PACK, LaneRule::NEST}) {
        for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
            SCOPED_TRACE(std::string(rule == LaneRule::PACK ? "PACK" : "NEST") + " seed " + std::to_string(seed));
            std::mt19937 random(seed);
            SortedLanes lanes(rule);
            std::vector<Placed> placed;
            uint64_t start = 0;
            for (int i = 0; i < 3000; ++i) {
                start += random() % 4 == 0 ? 0 : random() % 6;
                const uint64_t width = i % 500 < 40 ? 7 : random() % 3 == 0 ? 0 : random() % (seed * 20);
                const uint64_t end = start + width;
                std::vector<uint32_t> open;
                for (const Placed& before : placed) {
                    if (before.end > start) {
                        open.push_back(before.lane);
                    }
                }
                uint32_t expected = 0;
                if (rule == LaneRule::NEST) {
                    expected = open.empty() ? 0 : *std::max_element(open.begin(), open.end()) + 1;
                } else {
                    while (std::find(open.begin(), open.end(), expected) != open.end()) {
                        ++expected;
                    }
                }
                const uint32_t lane = lanes.Place(start, end);
                ASSERT_EQ(lane, expected) << "interval " << i << " [" << start << ", " << end << ")";
                ASSERT_EQ(lanes.OpenCount(), open.size() + 1);
                placed.push_back({end, lane});
            }
        }
    }
}

// Slices (track, start, end, cat, group) inserted straight into the rank's table.
void InsertSlices(RankDatabase& rank, const std::string& values)
{
    ASSERT_TRUE(rank.Borrow()->ExecSql("INSERT INTO slice (track_id, timestamp, end_time, duration, name, cat, "
                                       "group_id) VALUES " +
                                       values + ";"));
}

TEST(OperatorDepthTest, ImportedSlicesPerTrackAndKind)
{
    RankDatabase rank("depth-text");
    InsertSlices(rank,
                 "(1, 0, 10, 10, 'a', NULL, NULL), (1, 1, 5, 4, 'b', 'op', NULL), (1, 6, 9, 3, 'c', NULL, NULL),"
                 "(1, 2, 3, 1, 'py', 'python_function', NULL), (2, 0, 4, 4, 'g1', NULL, 'k'),"
                 "(2, 1, 2, 1, 'x', NULL, NULL), (2, 3, 8, 5, 'g2', NULL, 'k'), (-4, 0, 10, 10, 'n1', NULL, NULL),"
                 "(0, 1, 2, 1, 'n2', NULL, NULL), (3, 0, 4, 4, 'g3', NULL, 'k')");
    ASSERT_TRUE(OperatorDepthPersistenceService::CalculateAndPersistTextDepth(*rank.Borrow(), "rank"));
    EXPECT_EQ(rank.Rows("SELECT name, depth FROM slice ORDER BY id"),
              (std::vector<std::string>{"a|0", "b|1", "c|1", "py|0", "g1|0", "x|1", "g2|0", "n1|0", "n2|1", "g3|0"}));
    EXPECT_EQ(rank.Texts("SELECT value FROM status_info WHERE key = 'OPERATOR_DEPTH'"),
              std::vector<std::string>{"FINISH"});

    // Finished: nothing is read or written again.
    ASSERT_TRUE(rank.Borrow()->ExecSql("UPDATE slice SET depth = 7"));
    ASSERT_TRUE(OperatorDepthPersistenceService::CalculateAndPersistTextDepth(*rank.Borrow(), "rank"));
    EXPECT_EQ(rank.Texts("SELECT DISTINCT depth FROM slice"), std::vector<std::string>{"7"});
}

// The rows of an imported trace nest: where a child ends after its parent, the parent's next
// child is not drawn above it. A profiler table's tasks of one stream pack instead (below).
TEST(OperatorDepthTest, ImportedSlicesNestWhereAChildEndsAfterItsParent)
{
    RankDatabase rank("depth-nest");
    InsertSlices(rank,
                 "(1, 0, 100, 100, 'step', NULL, NULL), (1, 10, 20, 10, 'to', NULL, NULL),"
                 "(1, 15, 21, 6, 'to_copy', NULL, NULL), (1, 20, 21, 1, 'copy', NULL, NULL)");
    ASSERT_TRUE(OperatorDepthPersistenceService::CalculateAndPersistTextDepth(*rank.Borrow(), "rank"));
    EXPECT_EQ(rank.Rows("SELECT name, depth FROM slice ORDER BY id"),
              (std::vector<std::string>{"step|0", "to|1", "to_copy|2", "copy|3"}));
}

TEST(OperatorDepthTest, DatabaseWithoutSliceTableIsFinished)
{
    RankDatabase rank("depth-empty");
    ASSERT_TRUE(rank.Borrow()->ExecSql("DROP TABLE slice"));
    EXPECT_TRUE(OperatorDepthPersistenceService::CalculateAndPersistTextDepth(*rank.Borrow(), "rank"));
    EXPECT_EQ(rank.Texts("SELECT value FROM status_info WHERE key = 'OPERATOR_DEPTH'"),
              std::vector<std::string>{"FINISH"});
}

TEST(OperatorDepthTest, FailingWorkRollsBackAndLeavesTheMarkerUnfinished)
{
    RankDatabase rank("depth-rollback");
    InsertSlices(rank, "(1, 0, 10, 10, 'a', NULL, NULL)");
    auto database = rank.Borrow();
    Vorn::Test::LogCapture log;
    const bool result = OperatorDepthPersistenceService::RunWithStatusAndTransaction(*database, [&database]() -> bool {
        database->ExecSql("UPDATE slice SET depth = 3");
        throw std::runtime_error("disk gone");
    });
    EXPECT_FALSE(result);
    EXPECT_TRUE(log.Contains("Failed to persist operator depth: disk gone"));
    // Nothing written stays: the column reads its default.
    EXPECT_EQ(rank.Texts("SELECT depth FROM slice"), std::vector<std::string>{"0"});
    EXPECT_EQ(rank.Texts("SELECT value FROM status_info WHERE key = 'OPERATOR_DEPTH'"),
              std::vector<std::string>{"NOT_FINISH"});
}

class ProfilerDepthTest : public ::testing::Test {
protected:
    std::string Build(const std::string& extraSql)
    {
        const std::string path = (dir.Path() / "profiler.db").string();
        Vorn::Test::ProfilerDbBuilder().Schema().SampleRows().Sql(extraSql).Build(path);
        return path;
    }
    std::vector<std::string> Rows(const std::string& path, const std::string& sql)
    {
        auto database = Vorn::Module::FullDb::DbTraceDataBase::OpenStandalone(path);
        std::vector<std::string> rows;
        auto statement = database->CreatePreparedStatement(sql);
        auto result = statement->ExecuteQuery();
        while (result->Next()) {
            rows.push_back(result->GetString(0) + "|" + result->GetString(1));
        }
        return rows;
    }
    Vorn::Test::TempDir dir{"pendrask-depth"};
};

TEST_F(ProfilerDepthTest, TablePassesSeparateStreamsCallStacksAndMarkerDomains)
{
    const std::string path = Build(
        "UPDATE TASK SET depth = NULL; UPDATE PYTORCH_API SET depth = NULL; UPDATE KVIX_EVENTS SET depth = NULL;"
        // Two overlapping tasks on stream 2 outside any marker, one on the marker's connection.
        "INSERT INTO TASK(startNs, endNs, deviceId, streamId, connectionId) VALUES (2700, 3600, 0, 2, 100);"
        "INSERT INTO TASK(startNs, endNs, deviceId, streamId, connectionId) VALUES (2650, 2700, 0, 2, 400);"
        // A call-stack row overlapping aten::add is laid out apart from it.
        "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type) VALUES (1000, 5000, 7, 50003);");
    auto database = Vorn::Module::FullDb::DbTraceDataBase::OpenStandalone(path);
    ASSERT_TRUE(OperatorDepthPersistenceService::CalculateAndPersistDbDepth(*database, "db"));
    database.reset();
    EXPECT_EQ(Rows(path, "SELECT ROWID, depth FROM TASK ORDER BY ROWID"),
              (std::vector<std::string>{"1|0", "2|0", "3|0", "4|1", "5|0"}));
    EXPECT_EQ(Rows(path, "SELECT ROWID, depth FROM PYTORCH_API ORDER BY ROWID"),
              (std::vector<std::string>{"1|0", "2|1", "3|0", "4|0"}));
    EXPECT_EQ(Rows(path, "SELECT key, value FROM status_info WHERE key = 'OPERATOR_DEPTH'"),
              std::vector<std::string>{"OPERATOR_DEPTH|FINISH"});
}

// A TEXT startNs of different lengths sorts "10" before "9" as text: the lanes follow the
// numbers, an outer call above its inner ones.
TEST_F(ProfilerDepthTest, TextStartTimesAreLaidOutInNumericOrder)
{
    const std::string path = (dir.Path() / "text-start.db").string();
    Vorn::Test::ProfilerDbBuilder()
        .Sql("CREATE TABLE TASK (startNs TEXT, endNs TEXT, deviceId INTEGER, streamId INTEGER, depth INTEGER);"
             "INSERT INTO TASK VALUES ('9', '100', 0, 1, NULL), ('10', '20', 0, 1, NULL), ('30', '40', 0, 1, NULL),"
             "('25', '28', 0, 1, NULL);")
        .Build(path);
    auto database = Vorn::Module::FullDb::DbTraceDataBase::OpenStandalone(path);
    ASSERT_TRUE(OperatorDepthPersistenceService::CalculateAndPersistDbDepth(*database, "db"));
    database.reset();
    EXPECT_EQ(Rows(path, "SELECT startNs, depth FROM TASK ORDER BY ROWID"),
              (std::vector<std::string>{"9|0", "10|1", "30|1", "25|1"}));
}

TEST_F(ProfilerDepthTest, TaskOfTwoMarkerDomainsRollsEverythingBack)
{
    const std::string path = Build(
        "UPDATE TASK SET depth = NULL; UPDATE PYTORCH_API SET depth = NULL; UPDATE VRAX_API SET depth = NULL;"
        "INSERT INTO KVIX_EVENTS(startNs, endNs, domainId, connectionId, globalTid) VALUES (1, 2, 1, 100, 7);"
        "INSERT INTO KVIX_EVENTS(startNs, endNs, domainId, connectionId, globalTid) VALUES (1, 2, 2, 100, 7);");
    auto database = Vorn::Module::FullDb::DbTraceDataBase::OpenStandalone(path);
    Vorn::Test::LogCapture log;
    EXPECT_FALSE(OperatorDepthPersistenceService::CalculateAndPersistDbDepth(*database, "db"));
    database.reset();
    EXPECT_TRUE(log.Contains("A TASK row is linked to multiple KVIX domains. rowId: 1"));
    EXPECT_EQ(Rows(path, "SELECT count(*), count(depth) FROM PYTORCH_API"), std::vector<std::string>{"3|0"});
    EXPECT_EQ(Rows(path, "SELECT count(*), count(depth) FROM TASK"), std::vector<std::string>{"3|0"});
    EXPECT_EQ(Rows(path, "SELECT key, value FROM status_info WHERE key = 'OPERATOR_DEPTH'"),
              std::vector<std::string>{"OPERATOR_DEPTH|NOT_FINISH"});
}

}  // namespace
