// The side index of lane windows against the full scans it stands in for: the same row ids in
// the same order for every window, on files whose markers, planes and column types make the
// scans' NOT IN and IN behave in their less obvious ways; kept, rebuilt and dropped by its key.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "modules/timeline/dbtrace/DbTraceSideIndex.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Module::FullDb::DbTraceSideIndex;
using Vorn::Test::ReadSqlColumn;
using Vorn::Test::WriteSqlDatabase;

constexpr const char* SCHEMA =
    "CREATE TABLE TASK (startNs INTEGER, endNs INTEGER, deviceId INTEGER, connectionId INTEGER, "
    "globalTaskId INTEGER, streamId {streamType}, depth INTEGER);"
    "CREATE TABLE KVIX_EVENTS (connectionId INTEGER);"
    "CREATE TABLE COMMUNICATION_TASK_INFO (globalTaskId INTEGER, groupName INTEGER, planeId INTEGER);"
    "CREATE TABLE HBM (deviceId INTEGER, timestampNs INTEGER, bandwidth INTEGER, hbmId INTEGER, type INTEGER);"
    "INSERT INTO HBM VALUES (0, 100, 1, 0, 1), (0, 50, 2, 1, 1), (1, 60, 3, 0, 1), (0, 100, 4, 0, 2), "
    "(0, NULL, 5, 0, 1), (NULL, 70, 6, 0, 1), (0, 400, 7, 0, 1);"
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
    "INSERT INTO HBM SELECT 2, 1000 + i, i, 0, 1 FROM n;";
// Samples of HBM the side index holds (rows with a device and a time).
constexpr size_t HBM_SAMPLES = 1005;

// Stream 1 of device 0: equal starts, a task spanning nearly everything, a task linked to a
// marker (connection 7) and one without a connection; stream 2 and device 1 around it. Depths
// as a profiler may store them: NULL, negative, text, real.
constexpr const char* TASKS =
    "INSERT INTO TASK VALUES (100, 200, 0, 1, 1, 1, 0), (100, 150, 0, 2, 2, 1, 1), (10, 5000, 0, 3, 3, 1, NULL),"
    "(300, 400, 0, 7, 4, 1, 0), (450, 460, 0, NULL, 5, 1, -1), (400, 400, 0, 8, 6, 1, 2), (700, 900, 0, 9, 7, 1, '3'),"
    "(120, 130, 0, 10, 8, 2, 1.5), (150, 300, 1, 11, 9, 1, 0), (NULL, 300, 0, 12, 10, 1, 0), (5, 90, 0, 13, 11, 1, 0);";
constexpr const char* PLANES =
    "INSERT INTO COMMUNICATION_TASK_INFO VALUES (1, 5, 0), (1, 5, 0), (2, 5, 0), (2, 5, 1), (3, 5, 1), (9, 5, 0),"
    "(NULL, 5, 0), (7, 6, 0), (4, 5, 0);";

struct Case {
    const char* name;
    const char* streamType;
    const char* markers;  // rows of KVIX_EVENTS
    bool streamIndexed;
};

const Case CASES[] = {
    {"markers", "INTEGER", "INSERT INTO KVIX_EVENTS VALUES (7), (99);", true},
    {"no markers", "INTEGER", "", true},  // NOT IN of nothing keeps the task without a connection
    {"a marker without a connection", "INTEGER", "INSERT INTO KVIX_EVENTS VALUES (7), (NULL);", true},
    {"streams as text", "TEXT", "INSERT INTO KVIX_EVENTS VALUES (7);", false},
};

struct Window {
    uint64_t start;
    uint64_t end;
};

const Window WINDOWS[] = {{0, 50},   {100, 100}, {120, 125}, {150, 160}, {300, 300}, {399, 401},
                          {450, 450}, {901, 4999}, {5000, 6000}, {0, std::numeric_limits<uint64_t>::max()}};

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    return text.replace(text.find(from), from.size(), to);
}

std::vector<int64_t> Numbers(const std::vector<std::string>& texts)
{
    std::vector<int64_t> numbers;
    for (const std::string& text : texts) {
        numbers.push_back(std::stoll(text));
    }
    return numbers;
}

int64_t Bound(uint64_t value)
{
    return static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max()));
}

class DbTraceSideIndexTest : public ::testing::Test {
protected:
    void SetUp() override { DbTraceSideIndex::Instance().SetFolder(temp / "cache"); }
    void TearDown() override
    {
        DbTraceSideIndex::Instance().Reset();
        DbTraceSideIndex::Instance().SetFolder({});
    }

    std::string Build(const Case& fixture)
    {
        const fs::path path = temp / "data" / (std::string(fixture.name) + ".db");
        fs::create_directories(path.parent_path());
        WriteSqlDatabase(path.string(),
                         Replaced(SCHEMA, "{streamType}", fixture.streamType) + TASKS + PLANES + fixture.markers);
        return path.string();
    }

    // The full scans of the lanes' repositories, with the values bound as text as they bind them.
    static std::vector<int64_t> ScanStream(const std::string& path, const std::string& stream, const Window& window)
    {
        return Numbers(ReadSqlColumn(
            path, "SELECT rowid as id, startNs AS startNs, endNs AS endNs, depth AS depth FROM TASK WHERE deviceId = "
                  "'0' AND streamId = '" + stream + "' AND connectionId NOT IN (SELECT connectionId FROM KVIX_EVENTS) "
                  "AND startNs <= " + std::to_string(Bound(window.end)) + " AND endNs >= " +
                  std::to_string(Bound(window.start)) + " ORDER BY startNs, id;"));
    }

    static std::vector<int64_t> ScanPlane(const std::string& path, const std::string& plane, const Window& window)
    {
        return Numbers(ReadSqlColumn(
            path, "SELECT rowid AS id, startNs, endNs FROM TASK WHERE startNs <= " + std::to_string(Bound(window.end)) +
                  " AND endNs > " + std::to_string(Bound(window.start)) + " AND deviceId = '0' AND globalTaskId IN "
                  "(SELECT globalTaskId FROM COMMUNICATION_TASK_INFO WHERE groupName = '5' AND planeId = '" + plane +
                  "')"));
    }

    // The values the lanes' row reads take from the stream scan, one text per row.
    static std::vector<std::string> ScanStreamValues(const std::string& path, const std::string& stream,
                                                     const Window& window)
    {
        return ReadSqlColumn(
            path, "SELECT rowid || ' ' || startNs || ' ' || endNs || ' ' || coalesce(CAST(depth AS INTEGER), 0) FROM "
                  "TASK WHERE deviceId = '0' AND streamId = '" + stream + "' AND connectionId NOT IN (SELECT "
                  "connectionId FROM KVIX_EVENTS) AND startNs <= " + std::to_string(Bound(window.end)) +
                  " AND endNs >= " + std::to_string(Bound(window.start)) + " ORDER BY startNs, rowid;");
    }

    static std::vector<std::string> Texts(const std::vector<DbTraceSideIndex::LaneEntry>& entries)
    {
        std::vector<std::string> texts;
        for (const auto& entry : entries) {
            texts.push_back(std::to_string(entry.rowId) + " " + std::to_string(entry.start) + " " +
                            std::to_string(entry.end) + " " + std::to_string(entry.depth));
        }
        return texts;
    }

    Vorn::Test::TempDir temp{"pendrask-side-index"};
};

TEST_F(DbTraceSideIndexTest, WindowsAnswerTheRowsOfTheFullScanInItsOrder)
{
    auto& index = DbTraceSideIndex::Instance();
    for (const Case& fixture : CASES) {
        SCOPED_TRACE(fixture.name);
        const std::string path = Build(fixture);
        ASSERT_TRUE(index.Build(path));
        for (const Window& window : WINDOWS) {
            SCOPED_TRACE(std::to_string(window.start) + ".." + std::to_string(window.end));
            for (const std::string stream : {"1", "2", "3"}) {
                const auto ids = index.StreamWindow(path, "0", stream, window.start, window.end);
                ASSERT_EQ(ids.has_value(), fixture.streamIndexed);
                if (ids) {
                    EXPECT_EQ(*ids, ScanStream(path, stream, window)) << "stream " << stream;
                    const auto entries = index.StreamEntries(path, "0", stream, window.start, window.end);
                    ASSERT_TRUE(entries.has_value());
                    EXPECT_EQ(Texts(*entries), ScanStreamValues(path, stream, window)) << "stream " << stream;
                }
            }
            for (const std::string plane : {"0", "1"}) {
                const auto ids = index.PlaneWindow(path, "0", "5", plane, window.start, window.end);
                ASSERT_TRUE(ids.has_value());
                EXPECT_EQ(*ids, ScanPlane(path, plane, window)) << "plane " << plane;
            }
        }
    }
}

// Lanes long enough to be stored in many blocks, with tasks of every length reaching across
// block ends.
TEST_F(DbTraceSideIndexTest, WindowsOfLongLanesAnswerTheRowsOfTheFullScan)
{
    auto& index = DbTraceSideIndex::Instance();
    const fs::path path = temp / "data" / "long.db";
    fs::create_directories(path.parent_path());
    WriteSqlDatabase(path.string(),
                     Replaced(SCHEMA, "{streamType}", "INTEGER") +
                         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
                         "INSERT INTO TASK SELECT (i / 2) * 10, (i / 2) * 10 + (i * 37) % 900, 0, i, i, i % 3, 0 FROM n;"
                         "INSERT INTO KVIX_EVENTS VALUES (4), (5);"
                         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
                         "INSERT INTO COMMUNICATION_TASK_INFO SELECT i, 5, i % 2 FROM n WHERE i % 3 != 1;");
    ASSERT_TRUE(index.Build(path.string()));
    for (uint64_t start = 0; start < 16000; start += 1237) {
        for (const uint64_t length : {uint64_t{0}, uint64_t{15}, uint64_t{2600}, uint64_t{9000}}) {
            const Window window{start, start + length};
            SCOPED_TRACE(std::to_string(window.start) + ".." + std::to_string(window.end));
            for (const std::string stream : {"0", "1", "2"}) {
                EXPECT_EQ(index.StreamWindow(path.string(), "0", stream, window.start, window.end),
                          ScanStream(path.string(), stream, window));
            }
            for (const std::string plane : {"0", "1"}) {
                EXPECT_EQ(index.PlaneWindow(path.string(), "0", "5", plane, window.start, window.end),
                          ScanPlane(path.string(), plane, window));
            }
        }
    }
}

// The first request of a lane: the tasks of its window that the lane's widened read holds (both
// window ends counting), and what that read holds as a whole, against the scans.
class FirstWindowTest : public DbTraceSideIndexTest {
protected:
    struct Expected {
        std::vector<int64_t> ids;
        uint64_t entries = 0;
        int64_t levels = 0;
        int64_t minRowId = std::numeric_limits<int64_t>::max();
    };

    // `lane` selects the lane's rows, `outer` is its read's overlap test (stream or plane).
    static Expected Scan(const std::string& path, const std::string& lane, const std::string& order,
                         const std::string& outer, const Window& view)
    {
        Expected expected;
        const std::string inView = " AND startNs <= " + std::to_string(Bound(view.end)) +
                                   " AND endNs >= " + std::to_string(Bound(view.start));
        expected.ids = Numbers(ReadSqlColumn(path, "SELECT rowid FROM TASK WHERE " + lane + outer + inView + order));
        for (const std::string& row :
             ReadSqlColumn(path, "SELECT rowid || ' ' || coalesce(CAST(depth AS INTEGER), 0) FROM TASK WHERE " + lane +
                                     outer)) {
            const int64_t rowId = std::stoll(row.substr(0, row.find(' ')));
            const int64_t depth = std::stoll(row.substr(row.find(' ') + 1));
            ++expected.entries;
            expected.levels = std::max(expected.levels, DbTraceSideIndex::LevelsOf(depth));
            expected.minRowId = std::min(expected.minRowId, rowId);
        }
        return expected;
    }

    static void Check(const std::optional<DbTraceSideIndex::FirstWindow>& first, const Expected& expected)
    {
        ASSERT_TRUE(first.has_value());
        std::vector<int64_t> ids;
        for (const auto& entry : first->entries) {
            ids.push_back(entry.rowId);
        }
        EXPECT_EQ(ids, expected.ids);
        EXPECT_EQ(first->outer.entries, expected.entries);
        EXPECT_EQ(first->outer.levels, expected.levels);
        EXPECT_EQ(first->outer.minRowId, expected.minRowId);
    }

    static void CheckLanes(const std::string& path, const std::vector<std::string>& streams, const Window& view,
                           const Window& outer)
    {
        SCOPED_TRACE(std::to_string(view.start) + ".." + std::to_string(view.end) + " in " +
                     std::to_string(outer.start) + ".." + std::to_string(outer.end));
        auto& index = DbTraceSideIndex::Instance();
        const std::string start = std::to_string(Bound(outer.start));
        const std::string end = std::to_string(Bound(outer.end));
        for (const std::string& stream : streams) {
            SCOPED_TRACE("stream " + stream);
            Check(index.StreamFirstWindow(path, "0", stream, view.start, view.end, outer.start, outer.end),
                  Scan(path,
                       "deviceId = '0' AND streamId = '" + stream +
                           "' AND connectionId NOT IN (SELECT connectionId FROM KVIX_EVENTS)",
                       " ORDER BY startNs, rowid", " AND startNs <= " + end + " AND endNs >= " + start, view));
        }
        for (const std::string plane : {"0", "1"}) {
            SCOPED_TRACE("plane " + plane);
            Check(index.PlaneFirstWindow(path, "0", "5", plane, view.start, view.end, outer.start, outer.end),
                  Scan(path,
                       "deviceId = '0' AND globalTaskId IN (SELECT globalTaskId FROM COMMUNICATION_TASK_INFO WHERE "
                       "groupName = '5' AND planeId = '" + plane + "')",
                       " ORDER BY rowid", " AND startNs <= " + end + " AND endNs > " + start, view));
        }
    }
};

TEST_F(FirstWindowTest, TheWindowAndTheWholeOfTheWidenedReadAsTheScansGiveThem)
{
    // Windows that start where a plane task ends (its own read leaves the task out, the layout
    // keeps it) or where the widened read starts, windows without tasks, the whole range.
    const std::pair<Window, Window> pairs[] = {
        {{150, 160}, {0, 1000}},  {{150, 160}, {150, 1000}}, {{400, 400}, {300, 400}}, {{200, 300}, {100, 6000}},
        {{901, 4999}, {0, 9000}}, {{10, 10}, {10, 10}},      {{0, std::numeric_limits<uint64_t>::max()},
                                                              {0, std::numeric_limits<uint64_t>::max()}},
    };
    auto& index = DbTraceSideIndex::Instance();
    for (const Case& fixture : CASES) {
        if (!fixture.streamIndexed) {
            continue;
        }
        SCOPED_TRACE(fixture.name);
        const std::string path = Build(fixture);
        ASSERT_TRUE(index.Build(path));
        for (const auto& [view, outer] : pairs) {
            CheckLanes(path, {"1", "2", "3"}, view, outer);
        }
    }
}

// Lanes of many blocks: blocks the widened read holds whole count by their summaries, the ones
// at its ends by their tasks.
TEST_F(FirstWindowTest, LongLanesCountWholeBlocksAndTheirEnds)
{
    const fs::path path = temp / "data" / "long-first.db";
    fs::create_directories(path.parent_path());
    WriteSqlDatabase(path.string(),
                     Replaced(SCHEMA, "{streamType}", "INTEGER") +
                         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
                         "INSERT INTO TASK SELECT (i / 2) * 10, (i / 2) * 10 + (i * 37) % 900, 0, i, i, i % 3, "
                         "(i * 7) % 5 FROM n;"
                         "UPDATE TASK SET depth = 9 WHERE rowid = 2900;"
                         "INSERT INTO KVIX_EVENTS VALUES (4), (5);"
                         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
                         "INSERT INTO COMMUNICATION_TASK_INFO SELECT i, 5, i % 2 FROM n WHERE i % 3 != 1;");
    ASSERT_TRUE(DbTraceSideIndex::Instance().Build(path.string()));
    for (uint64_t start = 0; start < 16000; start += 3011) {
        for (const uint64_t length : {uint64_t{0}, uint64_t{40}, uint64_t{2600}}) {
            const Window view{start, start + length};
            CheckLanes(path.string(), {"0", "1", "2"}, view, {start > 5000 ? start - 5000 : 0, start + 5000});
            CheckLanes(path.string(), {"0", "1"}, view, {0, 16000});
        }
    }
}

TEST_F(DbTraceSideIndexTest, CounterWindowsNameTheSamplesOfTheDeviceInTheWindow)
{
    auto& index = DbTraceSideIndex::Instance();
    const std::string path = Build(CASES[0]);
    ASSERT_TRUE(index.Build(path));
    const std::vector<std::pair<int64_t, int64_t>> windows{{0, 1000}, {50, 100}, {51, 99}, {400, 400}, {1000, 1100}, {1200, 1300},
                                                                   {1240, 1520}};
    for (const auto& [from, to] : windows) {
        for (const std::string device : {"0", "1", "2", "3"}) {
            const auto expected =
                Numbers(ReadSqlColumn(path, "SELECT rowid FROM HBM WHERE deviceId = '" + device +
                                                "' AND timestampNs >= " + std::to_string(from) +
                                                " AND timestampNs <= " + std::to_string(to) + " ORDER BY rowid"));
            const auto ids = index.CounterWindow(path, "HBM", device, from, to);
            // More than an eighth of the table: the caller reads the table instead.
            if (expected.size() > HBM_SAMPLES / 8) {
                EXPECT_FALSE(ids.has_value()) << device << " " << from << ".." << to;
            } else {
                EXPECT_EQ(ids, expected) << device << " " << from << ".." << to;
            }
        }
    }
    // A table the file lacks is not indexed: its lanes scan.
    EXPECT_FALSE(index.CounterWindow(path, "LLC", "0", 0, 1000).has_value());
}

TEST_F(DbTraceSideIndexTest, KeptWhileTheKeyMatchesRebuiltWhenItDoesNot)
{
    auto& index = DbTraceSideIndex::Instance();
    const std::string path = Build(CASES[0]);
    const auto before = ReadSqlColumn(path, "SELECT name FROM sqlite_master ORDER BY name");
    ASSERT_TRUE(index.Build(path));
    const fs::path side = index.SideFilePath(path);
    EXPECT_TRUE(fs::exists(side));
    EXPECT_EQ(side.parent_path(), temp / "cache");
    const uint64_t builds = index.BuildCount();

    const auto ask = [&] { return index.StreamWindow(path, "0", "1", 0, 1000); };
    const auto expected = ScanStream(path, "1", {0, 1000});
    EXPECT_EQ(ask(), expected);
    EXPECT_EQ(index.BuildCount(), builds);

    // A new modification time, then a new size at the old time: each is rebuilt once.
    const auto time = fs::last_write_time(path);
    fs::last_write_time(path, time + std::chrono::seconds(3));
    EXPECT_EQ(ask(), expected);
    EXPECT_EQ(index.BuildCount(), builds + 1);
    {
        std::ofstream grow(path, std::ios::app | std::ios::binary);
        grow << std::string(4096, '\0');
    }
    fs::last_write_time(path, time + std::chrono::seconds(3));
    EXPECT_EQ(ask(), expected);
    EXPECT_EQ(index.BuildCount(), builds + 2);
    EXPECT_EQ(ask(), expected);
    EXPECT_EQ(index.BuildCount(), builds + 2);

    // The cache folder removed under it: built again, not an error.
    fs::remove_all(temp / "cache");
    EXPECT_EQ(ask(), expected);
    EXPECT_EQ(index.BuildCount(), builds + 3);
    EXPECT_TRUE(fs::exists(side));

    // The user's file gained nothing, and nothing of ours lies beside it.
    EXPECT_EQ(ReadSqlColumn(path, "SELECT name FROM sqlite_master ORDER BY name"), before);
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
        EXPECT_EQ(entry.path().extension(), ".db") << entry.path();
    }

    // The parsers' reset drops it; the next window builds it again.
    index.Reset();
    EXPECT_FALSE(fs::exists(side));
    EXPECT_EQ(ask(), expected);
    EXPECT_EQ(index.BuildCount(), builds + 4);
}

TEST_F(DbTraceSideIndexTest, KeptThroughTheImportsOwnWritesThenKeyedByTheFileAsItIsThen)
{
    auto& index = DbTraceSideIndex::Instance();
    const std::string path = Build(CASES[0]);
    EXPECT_EQ(index.KeepThroughOwnWrites(path), nullptr);  // nothing built yet: nothing to keep
    ASSERT_TRUE(index.Build(path));
    const uint64_t builds = index.BuildCount();
    const auto ask = [&] { return index.StreamWindow(path, "0", "1", 0, 1000); };
    const auto expected = ScanStream(path, "1", {0, 1000});
    const auto grow = [&path](const std::string& table) {
        WriteSqlDatabase(path, "CREATE TABLE " + table + " (x INTEGER); INSERT INTO " + table +
                                   " SELECT zeroblob(100000);");
    };
    {
        const auto held = index.KeepThroughOwnWrites(path);
        ASSERT_NE(held, nullptr);
        const auto second = index.KeepThroughOwnWrites(path);
        grow("units_one");
        EXPECT_EQ(ask(), expected);
        EXPECT_EQ(index.BuildCount(), builds);  // the file changed, the index is kept
        grow("units_two");
    }
    // Keyed by the file as the units left it: neither this run nor a later one builds again.
    EXPECT_EQ(ask(), expected);
    index.SetFolder(temp / "cache");  // forgets what is loaded; the side file's key is read back
    EXPECT_EQ(ask(), expected);
    EXPECT_EQ(index.BuildCount(), builds);
    EXPECT_EQ(ReadSqlColumn(index.SideFilePath(path), "SELECT size FROM meta"),
              std::vector<std::string>{std::to_string(fs::file_size(path))});

    // Once let go, a change of the file is a change again.
    grow("later");
    EXPECT_EQ(ask(), expected);
    EXPECT_EQ(index.BuildCount(), builds + 1);
}

TEST_F(DbTraceSideIndexTest, NoIndexWhereItCannotBeBuilt)
{
    auto& index = DbTraceSideIndex::Instance();
    // No such source; a source without TASK; a cache folder that is a file.
    EXPECT_FALSE(index.Build((temp / "missing.db").string()));
    EXPECT_FALSE(index.StreamWindow((temp / "missing.db").string(), "0", "1", 0, 10).has_value());
    const fs::path empty = temp / "data" / "empty.db";
    fs::create_directories(empty.parent_path());
    WriteSqlDatabase(empty.string(), "CREATE TABLE OTHER (a INTEGER);");
    EXPECT_FALSE(index.Build(empty.string()));
    EXPECT_FALSE(index.PlaneWindow(empty.string(), "0", "5", "0", 0, 10).has_value());

    const std::string path = Build(CASES[0]);
    std::ofstream(temp / "cache") << "not a folder";
    EXPECT_FALSE(index.Build(path));
    const uint64_t builds = index.BuildCount();
    EXPECT_FALSE(index.StreamWindow(path, "0", "1", 0, 1000).has_value());
    EXPECT_EQ(index.BuildCount(), builds) << "a failed key is not tried again by every window";
    fs::remove(temp / "cache");
    EXPECT_FALSE(index.StreamWindow(path, "0", "1", 0, 1000).has_value());
    ASSERT_TRUE(index.Build(path));
    EXPECT_EQ(index.StreamWindow(path, "0", "1", 0, 1000), ScanStream(path, "1", {0, 1000}));

    // A TASK without depths: its stream lanes' scan needs them, so only planes are indexed.
    const fs::path flat = temp / "data" / "no-depth.db";
    WriteSqlDatabase(flat.string(), Replaced(Replaced(SCHEMA, "{streamType}", "INTEGER"), ", depth INTEGER", "") +
                                        "INSERT INTO TASK VALUES (100, 200, 0, 1, 1, 1);" + PLANES);
    EXPECT_TRUE(index.Build(flat.string()));
    EXPECT_FALSE(index.StreamWindow(flat.string(), "0", "1", 0, 1000).has_value());
    EXPECT_EQ(index.PlaneWindow(flat.string(), "0", "5", "0", 0, 1000), std::vector<int64_t>{1});
}

// ---- Marker-domain lanes ----

// Tasks of stream 1 joined to markers: one marker twice on the same connection (its task
// shows twice), two domains on two tasks, a marker without a connection, one without a
// domain, equal starts, a task without a connection, and stream 2 and device 1 beside them.
constexpr const char* MARKER_SCHEMA =
    "CREATE TABLE TASK (startNs INTEGER, endNs INTEGER, deviceId INTEGER, connectionId INTEGER, "
    "globalTaskId INTEGER, streamId INTEGER, depth INTEGER);"
    "CREATE TABLE KVIX_EVENTS (connectionId INTEGER, domainId {domainType});"
    "CREATE TABLE COMMUNICATION_TASK_INFO (globalTaskId INTEGER, groupName INTEGER, planeId INTEGER);"
    "INSERT INTO TASK VALUES (100, 200, 0, 1, 1, 1, 0), (100, 150, 0, 2, 2, 1, 1), (10, 5000, 0, 3, 3, 1, NULL),"
    "(300, 400, 0, 4, 4, 1, '2'), (450, 460, 0, NULL, 5, 1, -1), (400, 400, 0, 6, 6, 1, 0), (120, 130, 0, 1, 7, 2, 0),"
    "(150, 300, 1, 1, 8, 1, 0), (700, 900, 0, 7, 9, 1, 0);"
    "INSERT INTO KVIX_EVENTS VALUES (1, 3), (1, 3), (2, 3), (3, 4), (4, 3), (NULL, 3), (6, NULL), (7, 4), (7, 3);";

TEST_F(DbTraceSideIndexTest, MarkerWindowsAnswerTheRowsOfTheMarkerLanesScan)
{
    auto& index = DbTraceSideIndex::Instance();
    const auto scan = [](const std::string& path, const std::string& device, const std::string& stream,
                         const std::string& domain, const Window& window) {
        return ReadSqlColumn(
            path, "SELECT main.rowid || ' ' || main.startNs || ' ' || main.endNs || ' ' || "
                  "coalesce(CAST(main.depth AS INTEGER), 0) FROM TASK AS main INNER JOIN KVIX_EVENTS AS kvix ON "
                  "main.connectionId = kvix.connectionId WHERE main.deviceId = '" + device + "' AND main.streamId = '" +
                  stream + "' AND kvix.domainId = '" + domain + "' AND main.startNs <= " +
                  std::to_string(Bound(window.end)) + " AND main.endNs >= " + std::to_string(Bound(window.start)) +
                  " ORDER BY main.startNs, main.rowid;");
    };
    const fs::path path = temp / "data" / "markers.db";
    fs::create_directories(path.parent_path());
    WriteSqlDatabase(path.string(), Replaced(MARKER_SCHEMA, "{domainType}", "INTEGER"));
    ASSERT_TRUE(index.Build(path.string()));
    for (const auto& [device, stream, domain] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"0", "1", "3"}, {"0", "1", "4"}, {"0", "2", "3"}, {"1", "1", "3"}, {"0", "1", "9"}}) {
        for (const Window& window : WINDOWS) {
            SCOPED_TRACE(device + "/" + stream + "/" + domain + " [" + std::to_string(window.start) + ", " +
                         std::to_string(window.end) + "]");
            const auto entries = index.MarkerEntries(path.string(), device, stream, domain, window.start, window.end);
            ASSERT_TRUE(entries.has_value());
            EXPECT_EQ(Texts(*entries), scan(path.string(), device, stream, domain, window));
        }
    }
    // Domains stored as text could compare otherwise than our integer copy: those lanes scan.
    const fs::path texts = temp / "data" / "text-domains.db";
    WriteSqlDatabase(texts.string(), Replaced(MARKER_SCHEMA, "{domainType}", "TEXT"));
    ASSERT_TRUE(index.Build(texts.string()));
    EXPECT_FALSE(index.MarkerEntries(texts.string(), "0", "1", "3", 0, 1000).has_value());
    EXPECT_TRUE(index.StreamEntries(texts.string(), "0", "1", 0, 1000).has_value());
}

// ---- Task types of plane tasks ----

constexpr const char* TYPED_SCHEMA =
    "CREATE TABLE TASK (startNs INTEGER, endNs INTEGER, deviceId INTEGER, connectionId INTEGER, "
    "globalTaskId INTEGER, streamId INTEGER, depth INTEGER);"
    "CREATE TABLE KVIX_EVENTS (connectionId INTEGER);"
    "CREATE TABLE COMMUNICATION_TASK_INFO (globalTaskId INTEGER, groupName INTEGER, planeId INTEGER, "
    "taskType INTEGER);"
    "INSERT INTO TASK VALUES (100, 200, 0, 1, 1, 1, 0), (150, 300, 0, 2, 2, 1, 0);";
// Several rows of one id with different types (the later wins, also one outside any plane), a
// type as text, real, negative and NULL, a NULL id, a negative and the largest id; then 3000 rows
// over 1000 ids in shuffled order.
constexpr const char* TYPED_INFO =
    "INSERT INTO COMMUNICATION_TASK_INFO VALUES (1, 5, 0, 3), (2, 5, 0, 7), (1, 5, 1, 4), (2, NULL, NULL, 9),"
    "(3, 5, 0, 'abc'), (4, 5, 0, 2.7), (5, 5, 0, -6), (6, 5, 0, NULL), (NULL, 5, 0, 8), (-1, 5, 0, 5),"
    "(9223372036854775807, 5, 0, 11), (0, 5, 0, 12), (1, 6, 0, 13);"
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
    "INSERT INTO COMMUNICATION_TASK_INFO SELECT 100 + (i * 7919) % 1000, 5, i % 4, i FROM n;";

class TaskTypesTest : public DbTraceSideIndexTest {
protected:
    std::string Write(const std::string& name, const std::string& extra)
    {
        const fs::path path = temp / "data" / (name + ".db");
        fs::create_directories(path.parent_path());
        WriteSqlDatabase(path.string(), std::string(TYPED_SCHEMA) + TYPED_INFO + extra);
        return path.string();
    }

    // The lookup the side file stands in for, folded as the plane lane folds its rows: the
    // integer value of each type (as a row read takes it), a later row of an id winning.
    static std::vector<int64_t> Scan(const std::string& path, const std::vector<int64_t>& ids)
    {
        std::string list;
        for (const int64_t id : ids) {
            list += (list.empty() ? "" : ", ") + std::to_string(id);
        }
        std::map<int64_t, int64_t> types;
        for (const std::string& row : ReadSqlColumn(path, "SELECT globalTaskId || ' ' || coalesce(CAST(taskType AS "
                                                          "INTEGER), 0) FROM COMMUNICATION_TASK_INFO WHERE "
                                                          "globalTaskId IN (" + list + ")")) {
            const size_t space = row.find(' ');
            types[std::stoll(row.substr(0, space))] = std::stoll(row.substr(space + 1));
        }
        std::vector<int64_t> out;
        for (const int64_t id : ids) {
            const auto found = types.find(id);
            out.push_back(found == types.end() ? DbTraceSideIndex::NO_TASK_TYPE : found->second);
        }
        return out;
    }
};

TEST_F(TaskTypesTest, EachIdHasTheTypeOfItsLastInfoRowAsTheLookupReadsIt)
{
    const std::string path = Write("typed", "");
    std::vector<int64_t> ids{0, 1, 2, 3, 4, 5, 6, 7, -1, 99, std::numeric_limits<int64_t>::max()};
    for (int64_t id = 100; id < 1100; id += 3) {
        ids.push_back(id);
    }
    const auto types = DbTraceSideIndex::Instance().TaskTypes(path, ids);
    ASSERT_TRUE(types.has_value());
    EXPECT_EQ(*types, Scan(path, ids));
    // The fixture does what it says: later rows win, missing ids have none.
    EXPECT_EQ((*types)[1], 13);
    EXPECT_EQ((*types)[2], 9);
    EXPECT_EQ((*types)[7], DbTraceSideIndex::NO_TASK_TYPE);
    EXPECT_EQ(DbTraceSideIndex::Instance().TaskTypes(path, {}), std::vector<int64_t>{});
}

TEST_F(TaskTypesTest, LeftToTheLookupWhereTheSideFileCouldDisagree)
{
    auto& index = DbTraceSideIndex::Instance();
    const std::vector<std::pair<const char*, const char*>> cases{
        {"an id as text", "INSERT INTO COMMUNICATION_TASK_INFO VALUES ('x7', 5, 0, 1);"},
        {"an id as real", "INSERT INTO COMMUNICATION_TASK_INFO VALUES (7.5, 5, 0, 1);"},
        {"an index holding the id", "CREATE INDEX info_id ON COMMUNICATION_TASK_INFO (groupName, globalTaskId);"},
        {"an index on an expression", "CREATE INDEX info_expr ON COMMUNICATION_TASK_INFO (globalTaskId + 0);"},
    };
    for (const auto& [name, extra] : cases) {
        SCOPED_TRACE(name);
        const std::string path = Write(name, extra);
        ASSERT_TRUE(index.Build(path));
        EXPECT_FALSE(index.TaskTypes(path, {1, 2}).has_value());
    }
    // No taskType column: nothing to copy; the lanes themselves are still indexed.
    const fs::path bare = temp / "data" / "untyped.db";
    WriteSqlDatabase(bare.string(), Replaced(SCHEMA, "{streamType}", "INTEGER") + TASKS + PLANES);
    ASSERT_TRUE(index.Build(bare.string()));
    EXPECT_FALSE(index.TaskTypes(bare.string(), {1}).has_value());
    EXPECT_TRUE(index.PlaneWindow(bare.string(), "0", "5", "0", 0, 1000).has_value());
    // A side file of the previous format is rebuilt, and then holds the types.
    const std::string untyped = Write("older", "");
    ASSERT_TRUE(index.Build(untyped));
    const fs::path side = index.SideFilePath(untyped);
    WriteSqlDatabase(side.string(), "UPDATE meta SET format = '7';");
    index.SetFolder(temp / "cache");
    const uint64_t builds = index.BuildCount();
    EXPECT_EQ(index.TaskTypes(untyped, {1, 2}), Scan(untyped, {1, 2}));
    EXPECT_EQ(index.BuildCount(), builds + 1);
}

}  // namespace
