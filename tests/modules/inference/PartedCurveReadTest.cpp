// The sorted read of a curve view cut by ranges of its first column gives the statement's own
// rows in its own order: rows tied on the first column in different columns (the order the sort
// leaves them in), NULLs, integers and reals of the first column, a view reading JSON arguments
// as a service's merged counters do, enough rows for the sort to spill. Views SQLite does not read
// as one scan (a window), first columns holding texts, and small views are not cut, but for a
// line curve as the timeline's curve command writes it (a lane's slices with their mean), which
// is cut where its cells stay its own: not where two slices start together or a duration is a
// real.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "modules/inference/CurveRows.h"
#include "modules/inference/PartedCurveRead.h"
#include "modules/timeline/handler/CreateCurveHandler.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Module::QLV::CurveRows;
using Vorn::Module::QLV::ReadSortedCurveInParts;

void Exec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error == nullptr ? "" : error;
    sqlite3_free(error);
    ASSERT_EQ(code, SQLITE_OK) << message;
}

std::vector<std::string> Lines(const CurveRows& rows)
{
    std::vector<std::string> lines;
    for (size_t row = 0; row < rows.Count(); ++row) {
        std::string line;
        for (const std::string& cell : rows.LineAt(row)) {
            line += cell + "|";
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

class PartedCurveReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // 250,000 rows, most first values shared by three to five rows that differ in the others,
        // NULL and real first values among them; counters with JSON arguments beside.
        Exec(db, "CREATE TABLE usage (ts, a, b);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250000) "
                 "INSERT INTO usage SELECT CASE WHEN i % 1009 = 0 THEN NULL WHEN i % 613 = 0 THEN "
                 "((i * 7919) % 60000) + 0.5 ELSE (i * 7919) % 60000 END, (i * 37) % 11, "
                 "CASE WHEN i % 5 = 0 THEN i % 3 + 0.25 ELSE i END FROM n;"
                 "CREATE TABLE counter (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp INTEGER, args TEXT);"
                 "INSERT INTO counter (timestamp, args) SELECT coalesce(ts, 7), '{\"s1\": ' || a || ', \"s2\": ' "
                 "|| b || '}' FROM usage;"
                 "CREATE VIEW usage_curve AS SELECT ts, a, b FROM usage;"
                 "CREATE VIEW json_curve AS SELECT timestamp AS ts, json_extract(args, '$.s1') AS s1, "
                 "json_extract(args, '$.s2') AS s2 FROM counter;"
                 "CREATE VIEW window_curve AS SELECT ts, AVG(a) OVER () AS a, b FROM usage;"
                 "CREATE VIEW texts_curve AS SELECT CASE WHEN ts = 5 THEN 'x' ELSE ts END AS ts, a, b FROM usage;"
                 "CREATE VIEW small_curve AS SELECT ts, a, b FROM usage WHERE rowid <= 1000;");
        // Lane 1: starts apart, some before the offset, durations integers or NULL, slices of
        // another name between; lane 2 the same with two slices on one start; lane 3 with a real.
        Exec(db, "CREATE TABLE slice (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp INTEGER, duration INTEGER, "
                 "name TEXT, track_id INTEGER);"
                 "CREATE INDEX slice_track ON slice (track_id, name);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250000) "
                 "INSERT INTO slice (timestamp, duration, name, track_id) SELECT 1000 + ((i * 7919) % 250000) * 7, "
                 "CASE WHEN i % 997 = 0 THEN NULL ELSE (i * 31) % 50 - 3 END, "
                 "CASE WHEN i % 101 = 0 THEN 'other' ELSE 'step' END, 1 FROM n;"
                 "INSERT INTO slice (timestamp, duration, name, track_id) SELECT CASE WHEN id = 77 THEN 1000 "
                 "ELSE timestamp END, duration, name, 2 FROM slice WHERE track_id = 1;"
                 "INSERT INTO slice (timestamp, duration, name, track_id) SELECT timestamp, CASE WHEN id = 77 "
                 "THEN 2.5 ELSE duration END, name, 3 FROM slice WHERE track_id = 1;");
        // As the timeline's curve command writes them.
        for (const auto& [view, lane] : {std::pair<const char*, uint64_t>{"line_curve", 1},
                                         {"tied_line_curve", 2},
                                         {"real_line_curve", 3}}) {
            Exec(db, Vorn::Module::Timeline::CreateCurveHandler::LineCurveStatement(view, "step", lane, 5000));
        }
    }
    void TearDown() override { sqlite3_close(db); }

    // The rows of the one statement, as the curve's sorted read steps them.
    std::vector<std::string> StatementLines(const std::string& view, const std::vector<std::string>& columns)
    {
        std::string list;
        for (const std::string& column : columns) {
            list += (list.empty() ? "" : ",") + column;
        }
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, ("SELECT " + list + " FROM \"" + view + "\" ORDER BY " + columns.front()).c_str(),
                                     -1, &statement, nullptr),
                  SQLITE_OK);
        const auto rows = CurveRows::Read(statement, columns.size());
        sqlite3_finalize(statement);
        return rows ? Lines(*rows) : std::vector<std::string>();
    }

    Vorn::Test::TempDir folder{"pendrask-parted-curve"};
    std::string path = (folder.Path() / "grevlo_service_parsed.db").string();
    sqlite3* db = nullptr;
};

TEST_F(PartedCurveReadTest, RangesReadSideBySideAreTheStatementsRowsInItsOrder)
{
    for (const auto& [view, columns] :
         {std::pair<std::string, std::vector<std::string>>{"usage_curve", {"\"ts\"", "\"a\"", "\"b\""}},
          std::pair<std::string, std::vector<std::string>>{"json_curve", {"\"ts\"", "\"s1\"", "\"s2\""}},
          std::pair<std::string, std::vector<std::string>>{"line_curve",
                                                           {"\"startTime\"", "\"avg_duration\"", "\"duration\""}}}) {
        SCOPED_TRACE(view);
        const auto parted = ReadSortedCurveInParts(path, view, columns, nullptr);
        ASSERT_TRUE(parted.has_value());
        const std::vector<std::string> expected = StatementLines(view, columns);
        ASSERT_EQ(expected.size(), view == "line_curve" ? 250000U - 250000U / 101 : 250000U);
        EXPECT_EQ(Lines(*parted), expected);
        // The curve the answer gives from them.
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, ("SELECT " + columns[0] + "," + columns[1] + "," + columns[2] + " FROM \"" +
                                          view + "\" ORDER BY " + columns[0])
                                             .c_str(),
                                     -1, &statement, nullptr),
                  SQLITE_OK);
        const auto whole = CurveRows::Read(statement, columns.size());
        sqlite3_finalize(statement);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(parted->ReducedLines(), whole->ReducedLines());
    }
}

TEST_F(PartedCurveReadTest, ViewsNotReadAsOneScanTextsAndSmallViewsAreReadWhole)
{
    const std::vector<std::string> columns = {"\"ts\"", "\"a\"", "\"b\""};
    for (const char* view : {"window_curve", "texts_curve", "small_curve", "no_such_curve"}) {
        EXPECT_FALSE(ReadSortedCurveInParts(path, view, columns, nullptr).has_value()) << view;
    }
    // Line curves whose rows the parts would not give as the view does.
    for (const char* view : {"tied_line_curve", "real_line_curve"}) {
        EXPECT_FALSE(
            ReadSortedCurveInParts(path, view, {"\"startTime\"", "\"avg_duration\"", "\"duration\""}, nullptr)
                .has_value())
            << view;
    }
    // Stopped before it begins: nothing read.
    const std::atomic<bool> stopped{true};
    EXPECT_FALSE(ReadSortedCurveInParts(path, "usage_curve", columns, &stopped).has_value());
}

}  // namespace
