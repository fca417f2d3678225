// The lane summary stored with an imported rank: the lane tree and the time range read from it
// are those the scans of slice and counter give, no statement reads either table while it is
// current, and a summary that no longer fits the rows (an older build's import, later writes,
// another parse status) is never used.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "modules/timeline/protocol/ParseEventWriters.h"
#include "modules/timeline/tracedb/MetricLanes.h"
#include "tests/modules/timeline/textdb/TextDbTestSupport.h"
#include "tests/support/StatementLog.h"

using Vorn::Test::StatementLog;
using Vorn::Module::Timeline::UnitTrackList;
using namespace TextDbTest;

namespace {

constexpr const char* STATUS = "/job/a.json,/job/b.json";

// Processes 1 "host" (CPU) and 2 (its child). Track 1 mixes plain depths 0-3 and python
// depths 0-1; track 2 has only NULL depths; track 3 only a python slice of NULL depth; tracks
// 4 and 5 are one (pid, tid) with python depths 1 and 4; one slice has no track. Counter
// "mem" of process 1 has three samples of different members, and a thread of that name.
// Streams 30 (two tracks, three slices naming model ids) and 31 give the model id rows.
const char* FULL_ROWS = R"SQL(
INSERT INTO process (pid, process_name, label, process_sort_index, parentPid) VALUES
    ('1', 'host', 'CPU', 0, '0'), ('2', 'worker', '', 1, '1');
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES
    (1, '10', '1', 'main', 0), (2, '11', '1', 'Group tp Communication', 1), (3, '12', '1', 'py', 2),
    (4, '20', '2', 'a', 0), (5, '20', '2', 'b', 1), (6, 'mem', '1', 'mem', 3),
    (7, '30', '1', 'Stream 30', 4), (8, '30', '1', 'Stream 30b', 5), (9, '31', '1', 'Stream 31', 6);
INSERT INTO slice (timestamp, duration, name, depth, track_id, cat, end_time) VALUES
    (100, 10, 'a', 0, 1, NULL, 110), (101, 5, 'b', 3, 1, 'cpu_op', 106), (102, 1, 'c', 1, 1, 'python_function', 103),
    (200, 10, 'd', NULL, 2, NULL, 210), (300, 10, 'e', NULL, 3, 'python_function', 310),
    (400, 1, 'f', 1, 4, 'python_function', 401), (400, 900, 'g', 4, 5, 'python_function', 1300),
    (50, 1, 'h', 2, NULL, NULL, 51),
    (60, 1, 'k1', 0, 7, NULL, 61), (61, 1, 'k2', 0, 7, NULL, 62), (62, 1, 'k3', 0, 8, NULL, 63),
    (63, 1, 'k4', 0, 9, NULL, 64);
UPDATE slice SET args = '{"Model Id": "3"}' WHERE name = 'k1';
UPDATE slice SET args = '{"model id": "4", "Model Id": "9"}' WHERE name = 'k2';
UPDATE slice SET args = '{"Model Id": 5}' WHERE name = 'k3';
UPDATE slice SET args = '{"model id": "6"}' WHERE name = 'k4';
INSERT INTO counter (name, pid, timestamp, cat, args) VALUES
    ('mem', '1', 20, 'c', '{"a": 1}'), ('mem', '1', 30, 'c', '{"b": 1}'), ('mem', '1', 40, 'c', '{"a": 1, "c": 2}'),
    ('load', '2', 5000, 'c', '{"v": 1}');
)SQL";

// Every lane of the tree as the event writes it, one root per line.
std::string TreeJson(ProbeDatabase& db)
{
    UnitTrackList lanes;
    EXPECT_TRUE(db.QueryUnitMetadata("rank0", lanes));
    std::string text;
    for (const auto& lane : lanes) {
        rapidjson::Document document;
        const rapidjson::Value value = Vorn::Protocol::UnitTrackToJson(*lane, document.GetAllocator(), 0);
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        value.Accept(writer);
        text += std::string(buffer.GetString()) + "\n";
    }
    return text;
}

// The time range and the model id of every stream.
std::string Range(ProbeDatabase& db)
{
    uint64_t min = 7;
    uint64_t max = 7;
    EXPECT_TRUE(db.QueryExtremumTimestamp(min, max));
    std::string text = std::to_string(min) + "-" + std::to_string(max);
    for (const auto& [tid, modelId] : db.QueryHardwareThreadModelIds()) {
        text += " " + tid + "=" + modelId;
    }
    return text;
}

struct Fixture {
    const char* name;
    const char* rows;
};

TEST(TextLaneSummaryTest, StoredSummaryAnswersAsTheScansWithoutReadingSliceOrCounter)
{
    const std::vector<Fixture> fixtures = {
        {"every edge", FULL_ROWS},
        {"empty rank", ""},
        {"counters only", "INSERT INTO counter (name, pid, timestamp, cat, args) VALUES ('x', '1', 9, 'c', '{}');"},
        {"depths not yet computed",
         "INSERT INTO thread VALUES (1, '1', '1', 't', 0); INSERT INTO slice (timestamp, duration, name, track_id, "
         "cat, end_time) VALUES (1, 1, 'a', 1, NULL, 2), (1, 1, 'b', 1, 'python_function', 2);"},
        // Left to SQLite's own aggregate, whose ordering of mixed types the summary keeps.
        {"depths that are not integers",
         "INSERT INTO thread VALUES (1, '1', '1', 't', 0), (2, '2', '1', 'u', 1); INSERT INTO slice (timestamp, "
         "duration, name, depth, track_id, end_time) VALUES (1, 1, 'a', 2.5, 1, 2), (1, 1, 'b', 7, 1, 2), "
         "(1, 1, 'c', 'deep', 2, 2), (1, 1, 'd', 3, 2, 2);"},
    };
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        TextDbFile file;
        Exec(file.Raw(), fixture.rows);
        const std::string scannedTree = TreeJson(file.Db());
        const std::string scannedRange = Range(file.Db());
        EXPECT_FALSE(file.Db().HasCurrentLaneSummary());

        ASSERT_TRUE(file.Db().SetParseStatusWithLaneSummary(STATUS));
        EXPECT_TRUE(file.Db().CheckParseStatus(STATUS));
        // A fresh connection, as a re-open borrows one.
        const auto reopened = file.Open();
        ASSERT_TRUE(reopened->HasCurrentLaneSummary());
        const StatementLog log(reopened->Raw());
        EXPECT_EQ(TreeJson(*reopened), scannedTree);
        EXPECT_EQ(Range(*reopened), scannedRange);
        EXPECT_FALSE(log.AnyReads("slice"));
        EXPECT_FALSE(log.AnyReads("counter"));
    }
}

TEST(TextLaneSummaryTest, EarlierImportsGetASummaryOnlyUnderTheirParseStatus)
{
    TextDbFile file;
    Exec(file.Raw(), FULL_ROWS);
    ProbeDatabase& db = file.Db();
    const std::string tree = TreeJson(db);
    // Imported by a build without the summary: the status is there, the tables are not.
    ASSERT_TRUE(db.SetParseStatus(STATUS));
    EXPECT_FALSE(db.EnsureLaneSummary("/job/other.json"));
    EXPECT_FALSE(db.CheckTableExist("lane_summary_stamp"));
    EXPECT_TRUE(db.EnsureLaneSummary(STATUS));
    EXPECT_TRUE(db.HasCurrentLaneSummary());
    EXPECT_TRUE(db.EnsureLaneSummary(STATUS));
    EXPECT_EQ(TreeJson(db), tree);
}

// Each change leaves a summary that must not be read: the tree then follows the rows.
TEST(TextLaneSummaryTest, SummaryThatNoLongerFitsTheRowsIsNotUsed)
{
    struct Change {
        const char* name;
        const char* sql;
    };
    const std::vector<Change> changes = {
        {"a deeper slice added", "INSERT INTO slice (timestamp, duration, name, depth, track_id, end_time) "
                                 "VALUES (1, 1, 'x', 9, 1, 2);"},
        {"depths rewritten", "UPDATE slice SET depth = 7 WHERE track_id = 2;"},
        {"slices deleted", "DELETE FROM slice WHERE track_id = 5;"},
        {"counter sample added", "INSERT INTO counter (name, pid, timestamp, cat, args) VALUES "
                                 "('load2', '2', 1, 'c', '{\"w\": 1}');"},
        // What an older build's fresh import of the same files does: same status, new tables.
        {"tables rebuilt", "DROP TABLE slice; DROP TABLE counter;"
                           "CREATE TABLE slice (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp INTEGER, duration "
                           "INTEGER, name TEXT, depth INTEGER, track_id INTEGER, cat TEXT, args TEXT, cname TEXT, "
                           "end_time INTEGER, flag_id TEXT, group_id TEXT);"
                           "CREATE TABLE counter (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, pid TEXT, "
                           "timestamp INTEGER, cat TEXT, args TEXT);"
                           "INSERT INTO slice (timestamp, duration, name, depth, track_id, end_time) "
                           "VALUES (7, 1, 'x', 5, 1, 8);"},
        {"another parse status", "UPDATE status_info SET value = 'NOT_FINISH' WHERE value = '/job/a.json,/job/b.json';"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        TextDbFile file;
        Exec(file.Raw(), FULL_ROWS);
        ASSERT_TRUE(file.Db().SetParseStatusWithLaneSummary(STATUS));
        ASSERT_TRUE(file.Db().HasCurrentLaneSummary());
        Exec(file.Raw(), change.sql);
        EXPECT_FALSE(file.Db().HasCurrentLaneSummary());
        const auto reference = file.Open();
        ASSERT_TRUE(reference->DropLaneSummary());
        const std::string expected = TreeJson(*reference) + Range(*reference);
        const auto reader = file.Open();
        EXPECT_EQ(TreeJson(*reader) + Range(*reader), expected);
    }
}

TEST(TextLaneSummaryTest, AnswersAreKeptOnlyBesideACurrentSummary)
{
    TextDbFile file;
    Exec(file.Raw(), FULL_ROWS);
    ProbeDatabase& db = file.Db();
    EXPECT_FALSE(db.StoreAnswer("isRl\nx", true));
    EXPECT_FALSE(db.QueryStoredAnswer("isRl\nx").has_value());
    ASSERT_TRUE(db.SetParseStatusWithLaneSummary(STATUS));
    EXPECT_FALSE(db.QueryStoredAnswer("isRl\nx").has_value());
    EXPECT_TRUE(db.StoreAnswer("isRl\nx", true));
    EXPECT_TRUE(db.StoreAnswer("isRl\ny", false));
    EXPECT_EQ(file.Open()->QueryStoredAnswer("isRl\nx"), std::optional<bool>(true));
    EXPECT_EQ(db.QueryStoredAnswer("isRl\ny"), std::optional<bool>(false));
    EXPECT_TRUE(db.StoreAnswer("isRl\nx", false));
    EXPECT_EQ(db.QueryStoredAnswer("isRl\nx"), std::optional<bool>(false));
    // Rows written since: the answers no longer hold.
    Exec(file.Raw(), "INSERT INTO slice (timestamp, duration, name, track_id, end_time) VALUES (1, 1, 'x', 1, 2);");
    EXPECT_FALSE(db.QueryStoredAnswer("isRl\ny").has_value());
}

TEST(TextLaneSummaryTest, FreshImportDropsTheSummaryWithTheRows)
{
    TextDbFile file;
    Exec(file.Raw(), FULL_ROWS);
    ProbeDatabase& db = file.Db();
    ASSERT_TRUE(db.SetParseStatusWithLaneSummary(STATUS));
    ASSERT_TRUE(db.DropTraceTables());
    for (const char* table : {"lane_summary_depth", "lane_summary_counter", "lane_summary_model", "lane_summary_answer",
                              "lane_summary_stamp"}) {
        EXPECT_FALSE(db.CheckTableExist(table)) << table;
    }
    EXPECT_EQ(Int(file.Raw(), "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger'"), 0);
    // The new rows import as before: no trigger is left to run against a missing table.
    ASSERT_TRUE(db.CreateTables());
    Exec(file.Raw(), FULL_ROWS);
    EXPECT_FALSE(db.HasCurrentLaneSummary());
}

}  // namespace
