// The leak database's read queries on small fixtures: events, allocation points, devices,
// blocks with their inefficiency flags, owners and sizes at an instant, and Python traces.
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "modules/leaks/AllocationTree.h"
#include "protocol/LodrinMessages.h"
#include "tests/modules/leaks/LeakDatabaseTestSupport.h"
#include "tests/support/DamagedDatabase.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace Vorn;
using Module::FullDb::LodrinDatabase;
using Module::Lodrin::MemoryBlock;
using Module::Lodrin::MemoryEvent;
using Module::Lodrin::PythonTraceResult;
using Vorn::Test::LeakDumpBuilder;
using Vorn::Test::LeakDumpEvent;
using Vorn::Test::MemoryEventRow;

namespace {

// Events of device "0" at 1000 to 1200 (the file's first time is 1000), of device "1", and
// of the devices that stand for none.
class LodrinDatabaseQueries : public testing::Test {
protected:
    // Ids are not in time order: row 9 (1160) falls between rows 3 (1150) and 4 (1200). A read
    // sorted by time therefore gives 1, 2, 3, 9, 4, 5, which the test of the parse's read relies
    // on. Changing a time or a device here shifts expectations in several tests, including those
    // of the derived fixture.
    void SetUp() override
    {
        LeakDumpBuilder dump(dir / "leaks_dump_1.db");
        // The dump has a Python stack column but no C stack column, so callStackC reads back empty
        // and a filter on it has nothing to act on.
        dump.WithPythonStack();
        // Rows share address and attributes, so what tells them apart is the id, kind, type, time,
        // device and stack given here.
        const auto row = [](int64_t id, const char* kind, const char* type, int64_t time, const char* device,
                            const char* stack) {
            LeakDumpEvent event = MemoryEventRow(id, kind, type, time, "0xa", LeakDumpBuilder::Attr(64), device);
            event.callStackPython = stack;
            return event;
        };
        dump.Event(row(1, "MALLOC", "HAL", 1000, "0", "py1"))
            .Event(row(2, "MALLOC", "ZEVK", 1100, "0", "py2"))
            .Event(row(3, "ACCESS", "READ", 1150, "0", "py3"))
            .Event(row(4, "FREE", "HAL", 1200, "0", "py4"))
            .Event(row(5, "MALLOC", "HAL", 1300, "1", ""))
            .Event(row(6, "SYSTEM", "START_TRACE", 1050, "N/A", ""))
            .Event(row(7, "MALLOC", "HOST", 1250, "host", ""))
            .Event(row(8, "FREE", "HAL", 1400, "", ""))
            .Event(row(9, "MALLOC", "it's\";--", 1160, "0'; DROP TABLE leaks_dump;--", ""));
        // The path is kept in a member because a test of the derived fixture closes the database
        // and opens the same file again.
        path = dump.Write();
        db = Vorn::Test::NewLeakDatabase();
        ASSERT_TRUE(db->OpenDb(path, false));
        // Relative times are counted from this value, so a relative 100 means 1100 throughout the
        // fixture. It is the smallest time of the whole file, not of one device.
        ASSERT_EQ(db->GetMinTimestamp(), 1000u);
    }

    // Reduces a query to the ids in the order returned. The count handed out through total is the
    // query's return value, which covers all matches and not just the page: two rows of a page of
    // size 2 still come with a total of 4.
    std::vector<uint64_t> EventIds(const Protocol::LodrinEventReqParams& params, int64_t* total = nullptr)
    {
        std::vector<MemoryEvent> events;
        const int64_t count = db->QueryEvents(params, events);
        if (total != nullptr) {
            *total = count;
        }
        std::vector<uint64_t> ids;
        for (const auto& event : events) {
            ids.push_back(event.id);
        }
        return ids;
    }

    // Start and end both 0 ask for no window, so the defaults read all four events of device "0".
    static Protocol::LodrinEventReqParams Events(uint64_t start = 0, uint64_t end = 0, bool relative = false)
    {
        Protocol::LodrinEventReqParams params;
        params.deviceId = "0";
        params.startTimestamp = start;
        params.endTimestamp = end;
        params.relativeTime = relative;
        return params;
    }

    // Members are destroyed in reverse order, so with dir declared first the database is released
    // before the directory object goes.
    Vorn::Test::TempDir dir;
    std::string path;
    std::shared_ptr<LodrinDatabase> db;
};

TEST_F(LodrinDatabaseQueries, EventWindowsFiltersOrderAndPages)
{
    std::vector<MemoryEvent> events;
    // Relative 100 to 200 is 1100 to 1200 in the file. Both ends are inclusive, so ids 2, 3 and 4
    // match; row 9 at 1160 lies inside the window but belongs to another device.
    ASSERT_EQ(db->QueryEvents(Events(100, 200, true), events), 3);
    // With relativeTime set the returned times are shifted as well: 100, 150 and 200, not 1100,
    // 1150 and 1200.
    for (const auto& event : events) {
        EXPECT_GE(event.timestamp, 100u);
        EXPECT_LE(event.timestamp, 200u);
    }
    EXPECT_EQ(events.front().callStackPython, "py2");
    EXPECT_EQ(events.front().callStackC, "");

    struct Case {
        const char* name;
        Protocol::LodrinEventReqParams params;
        std::vector<uint64_t> ids;
        int64_t total;
    };
    // A start without an end is not a half-open window: the window is dropped and all four events
    // come back. The same holds below when the end is less than the start.
    auto noEnd = Events(100, 0);
    auto endBeforeStart = Events(1300, 1100);
    auto filtered = Events();
    // The filter matches part of the value and ignores case, so "ha" finds the two HAL events, 1
    // and 4, and neither ZEVK nor READ.
    filtered.tableViewParams.filters = {{"eventType", "ha"}};
    auto ranged = Events(0, 0, true);
    // The range applies to the time after the shift: 100 to 150 selects 1100 and 1150, ids 2 and
    // 3, and descending order puts 3 first. Applied to the raw times it would match nothing.
    ranged.tableViewParams.rangeFilters = {{"_timestamp", {100, 150}}};
    ranged.tableViewParams.orderBy = "_timestamp";
    ranged.tableViewParams.desc = true;
    auto paged = Events();
    paged.tableViewParams.orderBy = "id";
    paged.tableViewParams.pageSize = 2;
    // Pages count from 1, so page 2 of size 2 skips two rows and holds ids 3 and 4.
    paged.tableViewParams.currentPage = 2;
    auto pastTheEnd = paged;
    // Page 4 would begin after six rows of a result of four. It is empty, yet the total stays 4.
    pastTheEnd.tableViewParams.currentPage = 4;
    auto absoluteWindow = Events(1100, 1150);
    // Ordering by type reverses the order of time here: READ (id 3) sorts before ZEVK (id 2).
    absoluteWindow.tableViewParams.orderBy = "eventType";
    const std::vector<Case> cases = {
        {"no end", noEnd, {1, 2, 3, 4}, 4},
        {"end before start", endBeforeStart, {1, 2, 3, 4}, 4},
        {"alias filter, any case", filtered, {1, 4}, 2},
        {"range on the shifted time, descending", ranged, {3, 2}, 2},
        {"second page", paged, {3, 4}, 4},
        {"past the end", pastTheEnd, {}, 4},
        {"absolute window by type", absoluteWindow, {3, 2}, 2},
    };
    for (const auto& c : cases) {
        int64_t total = -2;
        const auto ids = EventIds(c.params, &total);
        // These two cases are compared as sets, so just the membership counts; the other cases
        // also pin the sequence.
        if (std::string(c.name) != "no end" && std::string(c.name) != "end before start") {
            EXPECT_EQ(ids, c.ids) << c.name;
        } else {
            EXPECT_EQ(std::set<uint64_t>(ids.begin(), ids.end()), std::set<uint64_t>(c.ids.begin(), c.ids.end()))
                << c.name;
        }
        EXPECT_EQ(total, c.total) << c.name;
    }
}

// Once the parse has finished, pages are cut from the kept order of the matches. On a dump of
// ties (equal times, types, names, processes), NULLs, a time near the signed limit and a filter on
// the call stack, every page of every order equals the same page read by the full query of an
// unfinished parse, totals included.
// Every input under no order and each column, both directions, pages of 1, 4 and 7 rows, up to
// two pages past the end of 24 rows.
template <typename Params>
std::vector<Params> PageGrid(const std::vector<Params>& inputs, std::initializer_list<const char*> columns)
{
    // For one input and one column this yields 78 pages: 26 of size 1, 8 of size 4 and 5 of size
    // 7, in both directions. Four inputs and eight columns thus make 2496 comparisons, so each
    // added input or column is felt in the running time.
    std::vector<Params> pages;
    for (const auto& input : inputs) {
        for (const char* column : columns) {
            for (const bool desc : {false, true}) {
                for (const int64_t pageSize : {1, 4, 7}) {
                    // The division rounds down. With 24 rows and a page size of 7 the bound is 3 +
                    // 2 = 5: page 4 holds the last three rows and page 5 is empty. Inputs with
                    // fewer matches get more empty pages.
                    for (int64_t current = 1; current <= 24 / pageSize + 2; ++current) {
                        // The page starts as a copy of the input, which keeps its window, filters
                        // and thresholds; only order and paging are overwritten. The reference is
                        // used up before the next emplace_back, which may move the elements.
                        auto& params = pages.emplace_back(input);
                        params.tableViewParams.orderBy = column;
                        params.tableViewParams.desc = desc;
                        params.tableViewParams.pageSize = pageSize;
                        params.tableViewParams.currentPage = current;
                    }
                }
            }
        }
    }
    return pages;
}

// Each page read while the parse runs (nothing is kept) equals the same page read once the parse
// has ended (from the kept order).
template <typename Params, typename PageOf>
void ExpectKeptPagesEqualTheFullQuery(LodrinDatabase& db, const std::vector<Params>& pages, const PageOf& pageOf)
{
    // The status picks the way a page is answered, so the reads up to the switch to FINISH form
    // the reference. Reading both halves under one status would compare a path with itself.
    ASSERT_TRUE(db.SetParseStatus(LodrinDatabase::NOT_FINISH));
    std::vector<std::string> full;
    for (const auto& params : pages) {
        full.push_back(pageOf(params));
        // rfind with position 0 tests for a prefix. A page text begins with the total, and -1 is
        // the total of a failed read; without this check two failing reads would compare equal and
        // pass.
        ASSERT_NE(full.back().rfind("-1", 0), 0u);
    }
    // Nothing is written to the tables between the two rounds, so a difference can come only from
    // how the page is cut, not from changed data.
    ASSERT_TRUE(db.SetParseStatus(LodrinDatabase::FINISH));
    for (size_t i = 0; i < pages.size(); ++i) {
        // The order, direction and page are printed on a mismatch, since the two page texts alone
        // do not tell which of the many requests differed.
        const auto& table = pages[i].tableViewParams;
        EXPECT_EQ(pageOf(pages[i]), full[i]) << table.orderBy << (table.desc ? " desc" : " asc") << " page "
                                             << table.currentPage << " of " << table.pageSize;
    }
}

TEST(LodrinKeptEventPages, EqualTheFullQueryOnEveryPageAndOrder)
{
    Vorn::Test::TempDir dir;
    LeakDumpBuilder dump(dir / "leaks_dump_1.db");
    dump.WithPythonStack();
    // Indexed by id % 4, so HAL stands at 0 and 2. The ids divisible by 4 are also the ones given
    // a Python stack below.
    const char* types[] = {"HAL", "ZEVK", "HAL", "READ"};
    // Times repeat with id % 5, giving five distinct values from 1000 to 1040 shared by four or
    // five rows each. Sorting by time alone leaves their order open, so both ways of reading must
    // break ties alike.
    for (int id = 1; id <= 23; ++id) {
        // Id 7 goes to device "1", which leaves 22 of these 23 rows for device "0"; with row 24
        // added below, the unfiltered inputs match 23 rows.
        LeakDumpEvent event =
            MemoryEventRow(id, id % 3 == 0 ? "FREE" : "MALLOC", types[id % 4], 1000 + (id % 5) * 10, "0xa",
                           LeakDumpBuilder::Attr(64), id == 7 ? "1" : "0");
        // Ids 6, 12 and 18 have a NULL name, the other even ids "a" and the odd ids "b", so a sort
        // by name has to place NULLs as well as long runs of equals.
        event.name = id % 6 == 0 ? Vorn::Test::SqlValue::Null() : Vorn::Test::SqlValue(id % 2 == 0 ? "a" : "b");
        event.processId = id % 2;
        event.callStackPython = id % 4 == 0 ? "torch/ops.py" : "";
        dump.Event(event);
    }
    // The shift is done on an int64_t because shifting a plain int by 60 is undefined. The time
    // stays large after 1000 is subtracted, so a sort key narrowed to fewer bits would misplace
    // this row.
    dump.Event(MemoryEventRow(24, "MALLOC", "HAL", int64_t{1} << 60, "0xb",
                              LeakDumpBuilder::Attr(8), "0"));
    const std::string path = dump.Write();
    auto db = Vorn::Test::NewLeakDatabase();
    ASSERT_TRUE(db->OpenDb(path, false));

    // Flattens a page into one text of the total followed by the rows in order, so one string
    // comparison covers the count, the sequence and the printed fields. The id is included because
    // tied rows can be alike in the other fields.
    const auto pageOf = [&db](const Protocol::LodrinEventReqParams& params) {
        std::vector<MemoryEvent> events;
        const int64_t total = db->QueryEvents(params, events);
        std::string rows = std::to_string(total);
        for (const auto& event : events) {
            rows += ";" + std::to_string(event.id) + "|" + event.eventType + "|" + event.name + "|" +
                    std::to_string(event.timestamp) + "|" + event.callStackPython;
        }
        return rows;
    };
    std::vector<Protocol::LodrinEventReqParams> inputs(4);
    for (auto& params : inputs) {
        params.deviceId = "0";
    }
    // Relative 10 to 30 means 1010 to 1030, the rows whose id % 5 is 1, 2 or 3. That is 14 rows on
    // device "0", as id 7 is on the other device.
    inputs[1].relativeTime = true;
    inputs[1].startTimestamp = 10;
    inputs[1].endTimestamp = 30;
    // Both filters have to hold: type HAL and a stack containing "ops" leave ids 4, 8, 12, 16 and
    // 20. HAL rows such as id 2 have no stack and drop out.
    inputs[2].tableViewParams.filters = {{"eventType", "ha"}, {"callStackPython", "ops"}};
    inputs[3].relativeTime = true;
    // Shifted times 0 to 20 are the rows whose id % 5 is 0, 1 or 2, so 13 rows of device "0"
    // match. The bound is on the shown time while the window of the previous inputs is on the
    // request.
    inputs[3].tableViewParams.rangeFilters = {{"_timestamp", {0, 20}}};
    // The empty name asks for no order at all. In this dump ptr is equal on all rows but the last,
    // close to the worst case for ties.
    const auto pages =
        PageGrid(inputs, {"", "id", "eventType", "name", "_timestamp", "processId", "threadId", "ptr"});
    ExpectKeptPagesEqualTheFullQuery(*db, pages, pageOf);
}

// The parse's rewrite of event types and the closing of the file both drop the kept orders.
TEST(LodrinKeptEventPages, RewritesAndReopeningAreNeverAnsweredFromTheOldOrder)
{
    Vorn::Test::TempDir dir;
    LeakDumpBuilder dump(dir / "leaks_dump_1.db");
    // Three HAL rows and one HOST row: the filter used below first matches ids 1 to 3, and row 4
    // joins once its type is rewritten.
    for (int id = 1; id <= 4; ++id) {
        dump.Event(MemoryEventRow(id, "MALLOC", id == 4 ? "HOST" : "HAL", 1000 + id, "0xa", LeakDumpBuilder::Attr(8),
                                  "0"));
    }
    const std::string path = dump.Write();
    auto db = Vorn::Test::NewLeakDatabase();
    ASSERT_TRUE(db->OpenDb(path, false));
    // Orders are kept only after the parse has finished. Without this line the queries below would
    // read the table afresh and the test would prove nothing.
    ASSERT_TRUE(db->SetParseStatus(LodrinDatabase::FINISH));
    Protocol::LodrinEventReqParams params;
    params.deviceId = "0";
    params.tableViewParams.filters = {{"eventType", "HAL"}};
    params.tableViewParams.pageSize = 10;
    params.tableViewParams.currentPage = 1;
    std::vector<MemoryEvent> events;
    // This first query is what puts an order in place to go stale; its result of 3 is what a stale
    // answer would repeat.
    ASSERT_EQ(db->QueryEvents(params, events), 3);

    // Starts from an event that was read, so the other fields hold valid values, and then points
    // it at row 4. The id decides which row of the dump is rewritten.
    MemoryEvent rewritten = events.front();
    rewritten.eventType = "HAL";
    rewritten.id = 4;
    ASSERT_TRUE(db->UpdateDumpEvents({rewritten}));
    events.clear();
    // Row 4 is HAL now, so the same request has to find 4 rows. An order kept from before the
    // update would still say 3.
    EXPECT_EQ(db->QueryEvents(params, events), 4);

    db->Close();
    {
        // The row is deleted through a separate connection while the database is closed, so no
        // write method of the database can notice the change. Only dropping the orders on closing
        // or opening lets the next read see it.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        sqlite3_exec(raw, "DELETE FROM leaks_dump WHERE ID = 1;", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    ASSERT_TRUE(db->OpenDb(path, false));
    // Set again after reopening, so that the query below takes the path that keeps orders.
    ASSERT_TRUE(db->SetParseStatus(LodrinDatabase::FINISH));
    events.clear();
    EXPECT_EQ(db->QueryEvents(params, events), 3);
    ASSERT_FALSE(events.empty());
    // The row count alone could mislead, since 3 was also the first answer. The first id settles
    // it: rows 2, 3 and 4 are left, while the first order began with row 1.
    EXPECT_EQ(events.front().id, 2u);
}

TEST_F(LodrinDatabaseQueries, ValuesFromRequestsAreBoundNeverWritten)
{
    auto hostile = Events();
    // This exact text is the device of row 9. Getting that row back shows the quote, semicolon and
    // dashes were compared as plain characters.
    hostile.deviceId = "0'; DROP TABLE leaks_dump;--";
    EXPECT_EQ(EventIds(hostile), std::vector<uint64_t>{9});
    auto quoted = Events();
    // Pasted into the statement, this text would close the string and make the condition true for
    // every row. As a bound value it equals no device, so nothing is found.
    quoted.deviceId = "0' OR '1'='1";
    EXPECT_TRUE(EventIds(quoted).empty());
    auto filter = Events();
    filter.deviceId = hostile.deviceId;
    // A filter value takes the same route: this one is the tail of row 9's event type, so the
    // match on part of the value still has to work with a quote in it.
    filter.tableViewParams.filters = {{"eventType", "s\";--"}};
    EXPECT_EQ(EventIds(filter), std::vector<uint64_t>{9});
    auto unknown = Events();
    // A column name cannot be bound as a parameter, so an unknown one has to be kept out of the
    // statement. Here the order and the filter on a missing column are both ignored, and all four
    // events of device "0" return.
    unknown.tableViewParams.orderBy = "ID; DROP TABLE leaks_dump";
    unknown.tableViewParams.filters = {{"callStackC", "x"}};  // the file has no such column
    EXPECT_EQ(EventIds(unknown).size(), 4u);
    EXPECT_TRUE(db->CheckTableExist("leaks_dump"));
}

TEST_F(LodrinDatabaseQueries, TheParseReadsEveryRealDeviceEventWithoutStacks)
{
    std::vector<MemoryEvent> events;
    // Events on devices "N/A", "host" and "" are left out, which removes ids 6, 7 and 8. The
    // remaining rows come sorted by time across devices, so 9 stands between 3 and 4.
    ASSERT_TRUE(db->QueryAllEvents(events));
    std::vector<uint64_t> ids;
    for (const auto& event : events) {
        ids.push_back(event.id);
        // Rows 1 to 4 do have a Python stack in the file, so an empty field here means that this
        // read leaves the column out.
        EXPECT_TRUE(event.callStackPython.empty());
    }
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 3, 9, 4, 5}));
    EXPECT_EQ(events[0].attr, LeakDumpBuilder::Attr(64));
    EXPECT_EQ(events[0].processId, 10u);
    EXPECT_EQ(events[0].threadId, 11u);
    EXPECT_EQ(events[0].ptr, "0xa");

    std::set<std::string> devices;
    db->QueryDeviceIds(devices);
    EXPECT_EQ(devices, (std::set<std::string>{"0", "0'; DROP TABLE leaks_dump;--", "1"}));
    std::unordered_map<std::string, std::vector<std::string>> types;
    // READ is missing from device "0" because it is the type of an ACCESS event; the types found
    // are those of its MALLOC and FREE events.
    db->QueryDeviceEventTypes(types);
    std::set<std::string> zeroTypes(types["0"].begin(), types["0"].end());
    EXPECT_EQ(zeroTypes, (std::set<std::string>{"HAL", "ZEVK"}));
    EXPECT_EQ(types["1"], std::vector<std::string>{"HAL"});
    // count() is used because operator[] would insert the key being looked for.
    EXPECT_EQ(types.count(""), 0u);
}

// Events damaged in the middle of the table: the event page and the parse's read fail instead
// of passing the rows before the damage off as all of them.
TEST(LodrinDatabaseDamage, AReadThatEndsInAnSqliteErrorFailsWithoutRows)
{
    Vorn::Test::TempDir dir;
    LeakDumpBuilder dump(dir / "leaks_dump_1.db");
    // Enough rows to spread the table over many database pages, so that a damaged leaf in the
    // middle has readable rows in front of it.
    for (int64_t id = 1; id <= 3000; ++id) {
        dump.Event(MemoryEventRow(id, id % 2 == 0 ? "FREE" : "MALLOC", "HAL", 1000 + id, "0xa",
                                  LeakDumpBuilder::Attr(64)));
    }
    const std::string path = dump.Write();
    const auto db = Vorn::Test::NewLeakDatabase();
    ASSERT_TRUE(db->OpenDb(path, false));
    // The damage is done after OpenDb has succeeded on the intact file, so the failure arises
    // while rows are being read and not on opening.
    Vorn::Test::GarbleMiddleLeafOf(path, "leaks_dump");
    Protocol::LodrinEventReqParams params;
    params.deviceId = "0";
    params.tableViewParams.currentPage = 1;
    // Larger than the 3000 rows, so the page cannot be filled from the rows ahead of the damage
    // and the read has to run into it.
    params.tableViewParams.pageSize = 5000;
    std::vector<MemoryEvent> events;
    Vorn::Test::LogCapture log;
    // -1 marks a failed read, as distinct from 0 for no match. The rows read before the error are
    // discarded too, so a caller does not take a partial list for a full one.
    EXPECT_EQ(db->QueryEvents(params, events), -1);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(db->QueryAllEvents(events));
    EXPECT_TRUE(log.Contains("Reading the rows failed."));
}

TEST_F(LodrinDatabaseQueries, AllocationWindowsAndNearestPoints)
{
    // The point at 1100 exists twice, with optimized 0 and 1, and device "1" has a point at 1150.
    // Each would show up as an extra time below if its column were not part of the condition.
    ASSERT_TRUE(db->ExecSql("INSERT INTO memory_allocation (timestamp, totalSize, optimized, deviceId, eventType, "
                            "reservedSize, processUsed, deviceUsed) VALUES "
                            "(1000, 10, 0, '0', 'HAL', 1, 2, 3), (1100, 20, 0, '0', 'HAL', 4, 5, 6), "
                            "(1100, 99, 1, '0', 'HAL', 0, 0, 0), (1200, 30, 0, '0', 'HAL', 7, 8, 9), "
                            "(1150, 77, 0, '1', 'HAL', 0, 0, 0);"));
    struct Case {
        const char* name;
        uint64_t start, end;
        bool relative;
        std::vector<uint64_t> times;
    };
    // The window from 1101 to 1199 falls between two points of device "0" but covers the one of
    // device "1" at 1150, so an empty result also checks the device.
    for (const Case& c : std::vector<Case>{{"whole curve", 0, 0, false, {1000, 1100, 1200}},
                                           {"inclusive, absolute", 1100, 1200, false, {1100, 1200}},
                                           {"inclusive, relative", 100, 200, true, {100, 200}},
                                           {"between points", 1101, 1199, false, {}}}) {
        Protocol::LodrinMemoryAllocationReqParams params;
        params.deviceId = "0";
        params.eventType = "HAL";
        params.startTimestamp = c.start;
        params.endTimestamp = c.end;
        params.relativeTime = c.relative;
        std::vector<Module::Lodrin::MemoryAllocation> points;
        db->QueryAllocations(params, points);
        std::vector<uint64_t> times;
        for (const auto& point : points) {
            times.push_back(point.timestamp);
            EXPECT_FALSE(point.optimized);
        }
        EXPECT_EQ(times, c.times) << c.name;
    }
    // Finds the last point at or before the instant. For 1150 that is 1100; the point at exactly
    // 1150 belongs to device "1".
    const auto latest = db->QueryLatestAllocation("0", "HAL", 1150);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->timestamp, 1100u);
    // SQLite integers are signed, and UINT64_MAX simply cast to int64_t is -1, which would lie
    // before every point. The expected answer is the last point, with size 30.
    EXPECT_EQ(db->QueryLatestAllocation("0", "HAL", UINT64_MAX)->totalSize, 30u);
    EXPECT_EQ(db->QueryLatestAllocation("0", "HAL", 1200)->deviceUsed, 9u);
    Vorn::Test::LogCapture log;
    // One unit before the first point there is nothing to return: the result is empty and the
    // reason is logged.
    EXPECT_FALSE(db->QueryLatestAllocation("0", "HAL", 999));
    EXPECT_TRUE(log.Contains("Query allocation table. Failed to query latest allocation record: no data."));
}

// Blocks of device "0": "ZEVK" ones for the flags, "HAL" ones for windows.
class LodrinBlockQueries : public LodrinDatabaseQueries {
protected:
    void SetUp() override
    {
        // Runs first because it writes the dump and opens the database that the INSERT needs. It
        // also fixes the first time at 1000, which is why 999 marks a block without access.
        LodrinDatabaseQueries::SetUp();
        ASSERT_TRUE(db->ExecSql(
            "INSERT INTO memory_block (deviceId, addr, size, startTimestamp, endTimestamp, eventType, owner, attr, "
            "processId, threadId, firstAccessTimestamp, lastAccessTimestamp, maxAccessInterval) VALUES "
            // touched late, freed late, idle 50
            "('0', 'b1', 100, 1000, 2000, 'ZEVK', 'ZEVK@a', '{}', 1, 2, 1600, 1700, 50),"
            // no lifetime at all
            "('0', 'b2', 200, 1500, 1500, 'ZEVK', 'ZEVK@b', '{}', 1, 2, 1700, 1800, 0),"
            // never touched: both access times the file's first time minus one
            "('0', 'b3', 300, 1000, 1900, 'ZEVK', 'ZEVK@a@c', '{}', 1, 2, 999, 999, 0),"
            "('0', 'x', 10, 1050, 1150, 'HAL', 'HAL', '{}', 1, 2, 999, 999, 0),"
            "('0', 'y', 20, 1060, 1300, 'HAL', 'HAL', '{}', 1, 2, 999, 999, 0),"
            "('0', 'z', 30, 1400, 1500, 'HAL', 'HAL', '{}', 1, 2, 999, 999, 0),"
            "('1', 'w', 40, 1050, 1300, 'HAL', 'HAL', '{}', 1, 2, 999, 999, 0);"));
    }

    // Orders by start time so that the HAL blocks come out as x, y, z (1050, 1060, 1400). Among
    // the ZEVK blocks b1 and b3 both start at 1000, so tests that index into them order by addr
    // instead.
    static Protocol::LodrinMemoryBlockReqParams Blocks(const char* eventType)
    {
        Protocol::LodrinMemoryBlockReqParams params;
        params.deviceId = "0";
        params.eventType = eventType;
        params.tableViewParams.orderBy = "startTimestamp";
        return params;
    }

    // Returns the blocks of the page; the count handed out through total is taken over all
    // matches, as with events.
    std::vector<MemoryBlock> Query(const Protocol::LodrinMemoryBlockReqParams& params, int64_t* total = nullptr)
    {
        std::vector<MemoryBlock> blocks;
        const int64_t count = db->QueryBlocks(params, true, blocks);
        if (total != nullptr) {
            *total = count;
        }
        return blocks;
    }

    // Every address is followed by a blank, the last one too, hence expected texts such as "x y ".
    static std::string Addrs(const std::vector<MemoryBlock>& blocks)
    {
        std::string text;
        for (const auto& block : blocks) {
            text += block.addr + " ";
        }
        return text;
    }
};

TEST_F(LodrinBlockQueries, InefficiencyFlagsFollowTheirThresholds)
{
    struct Case {
        const char* name;
        // The first number is a share of the block's lifetime in percent, with 0 and 100 both
        // meaning off; the second is a plain time span, with 0 meaning off. Block b1 lives 1000,
        // is first touched after 600 (60 percent), is freed 300 after its last access (30 percent)
        // and idles for 50.
        Protocol::LodrinBlockThreshold lazy, delayed, idle;
        // "LDI" per block b1, b2, b3: a letter for each flag set, "-" for each clear.
        std::vector<std::string> flags;
    };
    // A lazy share of 50 flags b1 at 60 percent but not b2, whose lifetime of 0 allows no share.
    // The value 500 catches b1's 600 and misses b2's 200, and the value 100 catches both. Block b3
    // stays clear throughout: its access times of 999 mean no access, not an early one.
    const std::vector<Case> cases = {
        {"all off", {}, {}, {}, {"---", "---", "---"}},
        {"perT 100 and 0 are off", {100, 0}, {0, 0}, {100, 0}, {"---", "---", "---"}},
        {"lazy perT 50", {50, 0}, {}, {}, {"L--", "---", "---"}},
        {"lazy perT 100 with valueT", {100, 500}, {}, {}, {"L--", "---", "---"}},
        {"lazy valueT only", {0, 100}, {}, {}, {"L--", "L--", "---"}},
        {"delayed and idle", {}, {20, 0}, {0, 10}, {"-DI", "---", "---"}},
    };
    for (const auto& c : cases) {
        auto params = Blocks("ZEVK");
        params.lazyUsedThreshold = c.lazy;
        params.delayedFreeThreshold = c.delayed;
        params.longIdleThreshold = c.idle;
        params.tableViewParams.orderBy = "addr";
        const auto blocks = Query(params);
        ASSERT_EQ(blocks.size(), 3u) << c.name;
        std::vector<std::string> flags;
        for (const auto& block : blocks) {
            flags.push_back(std::string(block.lazyUsed ? "L" : "-") + (block.delayedFree ? "D" : "-") +
                            (block.longIdle ? "I" : "-"));
        }
        EXPECT_EQ(flags, c.flags) << c.name;
        // With this set, blocks without a flag are left out, so the count must equal the rows not
        // written "---". With all thresholds off that is none.
        params.onlyInefficient = true;
        size_t flagged = 0;
        for (const auto& f : c.flags) {
            flagged += f != "---" ? 1 : 0;
        }
        EXPECT_EQ(Query(params).size(), flagged) << c.name;
    }
}

TEST_F(LodrinBlockQueries, WindowsSizesRelativeTimesAndPages)
{
    struct Case {
        const char* name;
        uint64_t start, end;
        bool relative, onlyAllocOrFree;
        uint64_t minSize, maxSize;
        std::string addrs;
    };
    // The relative window is 1100 to 1200 in the file. Block x (1050 to 1150) and y (1060 to 1300)
    // overlap it and z starts later; only x has an end point inside it. A maximum size of 0
    // switches off the minimum too, so x with size 10 survives a minimum of 25.
    for (const Case& c : std::vector<Case>{
             {"no window", 0, 0, false, false, 0, 0, "x y z "},
             {"alive in the window", 100, 200, true, false, 0, 0, "x y "},
             {"freed or allocated in it", 100, 200, true, true, 0, 0, "x "},
             {"absolute window", 1100, 1200, false, false, 0, 0, "x y "},
             {"end before start: no window", 300, 100, true, false, 0, 0, "x y z "},
             {"size range", 0, 0, false, false, 15, 30, "y z "},
             {"no size bound without a maximum", 0, 0, false, false, 25, 0, "x y z "},
         }) {
        auto params = Blocks("HAL");
        params.startTimestamp = c.start;
        params.endTimestamp = c.end;
        params.relativeTime = c.relative;
        params.onlyAllocOrFreeInTimeRange = c.onlyAllocOrFree;
        params.minSize = c.minSize;
        params.maxSize = c.maxSize;
        int64_t total = 0;
        EXPECT_EQ(Addrs(Query(params, &total)), c.addrs) << c.name;
    }

    auto relative = Blocks("ZEVK");
    relative.relativeTime = true;
    relative.tableViewParams.orderBy = "addr";
    const auto shifted = Query(relative);
    ASSERT_EQ(shifted.size(), 3u);
    // Index 2 is b3: 1000 and 1900 become 0 and 900. Its marker 999 becomes -1, so the access
    // times have to be signed, while b1's first access at 1600 becomes 600.
    EXPECT_EQ(shifted[2].startTimestamp, 0u);
    EXPECT_EQ(shifted[2].endTimestamp, 900u);
    EXPECT_EQ(shifted[2].firstAccessTimestamp, -1);
    EXPECT_EQ(shifted[2].lastAccessTimestamp, -1);
    EXPECT_EQ(shifted[0].firstAccessTimestamp, 600);

    auto page = Blocks("ZEVK");
    // Part of the owner in another case matches b1 (ZEVK@a) and b3 (ZEVK@a@c). By falling size b3
    // with 300 comes first, so the second page of one row is b1.
    page.tableViewParams.filters = {{"owner", "zevk@a"}};
    page.tableViewParams.orderBy = "size";
    page.tableViewParams.desc = true;
    page.tableViewParams.pageSize = 1;
    page.tableViewParams.currentPage = 2;
    int64_t total = 0;
    EXPECT_EQ(Addrs(Query(page, &total)), "b1 ");
    EXPECT_EQ(total, 2);
    page.tableViewParams.currentPage = 5;
    EXPECT_TRUE(Query(page, &total).empty());
    EXPECT_EQ(total, 2) << "a page past the end tells the real total";
    auto ranged = Blocks("ZEVK");
    ranged.relativeTime = true;
    // Shifted, b2 starts at 500 while b1 and b3 start at 0, so the range from 400 to 600 leaves b2
    // alone.
    ranged.tableViewParams.rangeFilters = {{"_startTimestamp", {400, 600}}};
    EXPECT_EQ(Addrs(Query(ranged)), "b2 ");
}

// Pages cut from the kept block order equal the full query's, with ties, NULL owners, flags
// and a size at the top of the range.
TEST_F(LodrinBlockQueries, KeptPagesEqualTheFullQueryOnEveryPageAndOrder)
{
    std::string values;
    // These 21 blocks and b1 to b3 of the fixture make the 24 rows that the page grid is sized
    // for.
    for (int i = 1; i <= 21; ++i) {
        const std::string owner = i % 5 == 0 ? "NULL" : (i % 2 == 0 ? "'ZEVK@a'" : "'ZEVK@b'");
        // Sizes cycle through 0, 100, 200 and 300 apart from the last, 2 to the power of 62, which
        // checks that sorting by size keeps the full width.
        const int64_t size = i == 21 ? (int64_t{1} << 62) : 100 * (i % 4);
        // For i = 1 this gives address q1, size 100, life from 1100 to 1800, owner ZEVK@b, process
        // 1, thread 2, first access 1050, last access 1650 and idle 40. The short cycles make ties
        // in each sorted column except id.
        values += (values.empty() ? "" : ",") + std::string("('0', 'q") + std::to_string(i % 3) + "', " +
                  std::to_string(size) + ", " + std::to_string(1000 + (i % 6) * 100) + ", " +
                  std::to_string(1700 + (i % 2) * 100) + ", 'ZEVK', " + owner + ", '{}', " + std::to_string(i % 2) +
                  ", 2, " + std::to_string(1000 + (i % 7) * 50) + ", 1650, " + std::to_string(i % 3 * 40) + ")";
    }
    ASSERT_TRUE(db->ExecSql("INSERT INTO memory_block (deviceId, addr, size, startTimestamp, endTimestamp, eventType, "
                            "owner, attr, processId, threadId, firstAccessTimestamp, lastAccessTimestamp, "
                            "maxAccessInterval) VALUES " +
                            values + ";"));
    // The flags are part of the text because they depend on the thresholds of the request, not
    // just on the stored row. A page from a kept order must carry the same flags as one from the
    // full query.
    const auto pageOf = [this](const Protocol::LodrinMemoryBlockReqParams& params) {
        std::vector<MemoryBlock> blocks;
        const int64_t total = db->QueryBlocks(params, true, blocks);
        std::string rows = std::to_string(total);
        for (const auto& block : blocks) {
            rows += ";" + std::to_string(block.id) + "|" + block.addr + "|" + block.owner + "|" +
                    std::to_string(block.size) + "|" + std::to_string(block.startTimestamp) + "|" +
                    std::to_string(block.firstAccessTimestamp) + "|" + (block.lazyUsed ? "L" : "-") +
                    (block.delayedFree ? "D" : "-") + (block.longIdle ? "I" : "-");
        }
        return rows;
    };
    // All five inputs begin as the plain request for ZEVK blocks; the first stays that way and the
    // others add a window, filters, thresholds or a shifted range.
    std::vector<Protocol::LodrinMemoryBlockReqParams> inputs(5, Blocks("ZEVK"));
    inputs[1].relativeTime = true;
    inputs[1].startTimestamp = 100;
    inputs[1].endTimestamp = 400;
    inputs[1].onlyAllocOrFreeInTimeRange = true;
    inputs[2].tableViewParams.filters = {{"owner", "zevk@a"}};
    inputs[2].minSize = 100;
    inputs[2].maxSize = 300;
    inputs[3].lazyUsedThreshold = {50, 0};
    inputs[3].longIdleThreshold = {0, 30};
    inputs[3].onlyInefficient = true;
    inputs[4].relativeTime = true;
    inputs[4].tableViewParams.rangeFilters = {{"_startTimestamp", {100, 400}}};
    const auto pages =
        PageGrid(inputs, {"", "id", "addr", "size", "_startTimestamp", "startTimestamp", "owner", "processId"});
    ExpectKeptPagesEqualTheFullQuery(*db, pages, pageOf);

    // Reopening the file drops the kept orders: the blocks written anew are read, not the old ones.
    auto page = Blocks("ZEVK");
    page.tableViewParams.pageSize = 100;
    page.tableViewParams.currentPage = 1;
    // Reads the 24 blocks through the kept order, so there is one to go stale before the file is
    // closed.
    ASSERT_EQ(Query(page).size(), 24u);
    db->Close();
    ASSERT_TRUE(db->OpenDb(path, false));
    // The new rows go in before the parse is marked finished again. They tie on start time, and n1
    // is expected ahead of n2, in the order of insertion.
    ASSERT_TRUE(db->ExecSql("DELETE FROM memory_block; INSERT INTO memory_block (deviceId, addr, size, "
                            "startTimestamp, endTimestamp, eventType) VALUES ('0', 'n1', 1, 1, 2, 'ZEVK'), "
                            "('0', 'n2', 1, 1, 2, 'ZEVK');"));
    ASSERT_TRUE(db->SetParseStatus(LodrinDatabase::FINISH));
    int64_t total = 0;
    EXPECT_EQ(Addrs(Query(page, &total)), "n1 n2 ");
    EXPECT_EQ(total, 2);
}

TEST_F(LodrinBlockQueries, OwnersAndSizesAtAnInstant)
{
    // Device "2" is not used by the fixture, so its blocks cannot mix with the sums below. The
    // sizes are powers of two, so a sum tells exactly which blocks were counted.
    ASSERT_TRUE(db->ExecSql(
        "INSERT INTO memory_block (deviceId, size, startTimestamp, endTimestamp, eventType, owner) VALUES "
        "('2', 1, 100, 200, 'ZEVK', 'ZEVK@model@weight'), ('2', 2, 150, 300, 'ZEVK', 'ZEVK@model'),"
        "('2', 4, 100, 150, 'ZEVK', 'ZEVK@ops'), ('2', 8, 100, 200, 'MURV', 'ZEVK@model@x'),"
        "('2', 16, 100, 200, 'ZEVK', 'ZEVK@modelX'), ('2', 32, 100, 200, 'ZEVK', '');"));
    std::set<std::string> owners;
    // A block is alive from its start up to but not including its end. At 150 ZEVK@model has just
    // begun and counts, while ZEVK@ops has just ended and does not. The empty owner is skipped,
    // and ZEVK@model@x has another event type.
    db->QueryBlockOwners("2", "ZEVK", 150, owners);
    EXPECT_EQ(owners, (std::set<std::string>{"ZEVK@model", "ZEVK@model@weight", "ZEVK@modelX"}));
    owners.clear();
    db->QueryBlockOwners("2", "ZEVK", UINT64_MAX, owners);
    EXPECT_TRUE(owners.empty());
    // 1 + 2 + 8: the owner itself and whatever continues it after an "@". ZEVK@modelX shares the
    // letters but not the separator, so its 16 stays out.
    EXPECT_EQ(db->QueryBlockTotalSize("2", 150, "ZEVK@model"), 11u) << "every event type below the owner";
    EXPECT_EQ(db->QueryBlockTotalSize("2", 100, "ZEVK@ops"), 4u);
    EXPECT_EQ(db->QueryBlockTotalSize("2", 200, "ZEVK@model"), 2u) << "a block ending at the instant is gone";
    // The quote belongs to the device name being compared, so no block matches and the sum is 0.
    EXPECT_EQ(db->QueryBlockTotalSize("2'--", 150, "ZEVK"), 0u);
}

TEST_F(LodrinBlockQueries, OneScanOfTheLiveBlocksGivesWhatAStatementPerNodeGives)
{
    // Owners in another case, with LIKE's wildcards, without an owner or an event type, of
    // another device, ending at an instant, and sums beyond 64 bits under one owner.
    ASSERT_TRUE(db->ExecSql(
        "INSERT INTO memory_block (deviceId, size, startTimestamp, endTimestamp, eventType, owner) VALUES "
        "('2', 1, 100, 200, 'ZEVK', 'ZEVK@model@weight'), ('2', 2, 150, 300, 'ZEVK', 'ZEVK@model'),"
        "('2', 4, 100, 150, 'ZEVK', 'ZEVK@ops'), ('2', 8, 100, 200, 'MURV', 'ZEVK@model@x'),"
        "('2', 16, 100, 200, 'ZEVK', 'zevk@Model@y'), ('2', 32, 100, 200, 'ZEVK', 'ZEVK_a@1'),"
        "('2', 64, 100, 200, 'ZEVK', 'ZEVK%b@2'), ('2', 128, 100, 200, NULL, 'ZEVK@ops@n'),"
        "('2', 256, 100, 200, 'ZEVK', NULL), ('2', 512, 100, 200, 'ZEVK', ''),"
        "('3', 1024, 100, 200, 'ZEVK', 'ZEVK@model'), ('2', 2048, 200, 250, 'ZEVK', 'ZEVK@model'),"
        "('2', 9000000000000000000, 100, 200, 'ZEVK', 'BIG@a'),"
        "('2', 9000000000000000000, 100, 200, 'MURV', 'BIG@b');"));
    // ZEVK_a and ZEVKXa differ just where LIKE's underscore stands for any character, and some
    // tags differ from stored owners in case. The empty tag and HAL, which owns nothing here,
    // cover the ends of the range.
    const std::vector<std::string> tags = {"ZEVK", "ZEVK@model", "ZEVK@model@weight", "ZEVK@ops", "zevk",
                                           "ZEVK@Model", "ZEVK_a", "ZEVKXa", "ZEVK%b", "ZEVK@ops@n", "BIG",
                                           "BIG@a", "", "HAL"};
    // The instants sit on the edges: 100 is a first start, 150 has one block ending and one
    // starting, 199 is the last moment of most blocks, 200 ends them and starts the one of 2048,
    // and 250 ends that one.
    for (const uint64_t instant : {100u, 150u, 199u, 200u, 250u}) {
        Module::Lodrin::MemoryDetailQuery query{"2", instant, "ZEVK", false};
        // Built once per instant and then asked for all owners and sizes below, whereas the
        // database methods it is compared with run anew for each type and tag.
        const Module::Lodrin::AllocationTreeSizer sizer(db, query);
        // The query names ZEVK, yet MURV and HAL are asked for as well: the sizer has to give the
        // owners of the type passed in, not just of the query's own type.
        for (const char* eventType : {"ZEVK", "MURV", "HAL"}) {
            std::set<std::string> owners;
            std::set<std::string> expected;
            sizer.AddOwners(eventType, owners);
            db->QueryBlockOwners("2", eventType, instant, expected);
            EXPECT_EQ(owners, expected) << eventType << " at " << instant;
        }
        std::vector<std::unique_ptr<Module::Lodrin::MemoryDetailNode>> nodes;
        for (const auto& tag : tags) {
            nodes.push_back(std::make_unique<Module::Lodrin::MemoryDetailNode>(Module::Lodrin::GetOwnerDisplayName(tag), tag));
        }
        sizer.FillSizes(nodes, 0);
        for (const auto& node : nodes) {
            // The two BIG blocks add up to 1.8e19, past the signed 64-bit maximum of about
            // 9.22e18, so the sizes are compared as unsigned. Both ways have to agree on such a
            // sum too.
            EXPECT_EQ(static_cast<uint64_t>(node->size),
                      db->QueryBlockTotalSize("2", static_cast<int64_t>(instant), node->tag))
                << "'" << node->tag << "' at " << instant;
        }
    }
}

Protocol::LodrinPythonTraceReqParams Window(uint64_t start, uint64_t end)
{
    Protocol::LodrinPythonTraceReqParams params;
    params.startTimestamp = start;
    params.endTimestamp = end;
    return params;
}

TEST(LodrinTraceQueries, WindowsTablesAndThreads)
{
    Vorn::Test::TempDir dir;
    LeakDumpBuilder dump(dir / "leaks_dump_1.db");
    // The two events put the first time at 1000, which the relative windows and the returned trace
    // times below are counted from.
    dump.Event(MemoryEventRow(1, "MALLOC", "HAL", 1000, "0x1", "{}"))
        .Event(MemoryEventRow(2, "FREE", "HAL", 5000, "0x1", "{}"))
        .Slice("python_trace_5", {.func = "other", .start = 1000, .end = 2000, .processId = 5, .threadId = 4})
        .Slice("python_trace_6", {.func = "a", .start = 1000, .end = 1050, .processId = 6, .threadId = 3})
        .Slice("python_trace_6", {.func = "b", .start = 1100, .end = 1300, .processId = 6, .threadId = 3})
        .Slice("python_trace_6", {.func = "c", .start = 1400, .end = 1400, .processId = 6, .threadId = 3})
        .Slice("python_trace_6", {.func = "unknown", .start = "N/A", .end = 1500, .processId = 6, .threadId = 3})
        .Slice("python_trace_12abc", {.func = "d", .start = 1000, .end = 1001, .processId = 12, .threadId = 9})
        .Slice("python_trace_12", {.func = "e", .start = 1000, .end = 1001, .processId = 12, .threadId = 8});
    const std::string path = dump.Write();
    auto db = Vorn::Test::NewLeakDatabase();
    ASSERT_TRUE(db->OpenDb(path, false));

    // The text describes the slices to leave out, those ending before the window or starting after
    // it. An end below the start drops its half, and with both times 0 the condition is the
    // constant 0, which excludes nothing.
    EXPECT_EQ(LodrinDatabase::BuildTraceWindowCondition(Window(100, 50)), " END <= 100");
    EXPECT_EQ(LodrinDatabase::BuildTraceWindowCondition(Window(0, 0)), "0");
    EXPECT_EQ(LodrinDatabase::BuildTraceWindowCondition(Window(0, 70)), " START >= 70");
    EXPECT_EQ(LodrinDatabase::BuildTraceWindowCondition(Window(10, 70)), " END <= 10 or  START >= 70");

    struct Case {
        const char* name;
        uint64_t start, end;
        std::string funcs;
    };
    // Relative to 1000, a runs from 0 to 50 and b from 100 to 300; c has no length and does not
    // appear even in the whole thread. The window 60 to 150 drops a, which ends at 50, while 1 to
    // 20 lies within a and returns it.
    for (const Case& c : std::vector<Case>{{"whole thread", 0, 0, "a b "},
                                           {"start above the end: only the end condition", 100, 50, "b "},
                                           {"window", 60, 150, "b "},
                                           {"window before every slice", 1, 20, "a "}}) {
        Protocol::LodrinPythonTraceReqParams params;
        params.startTimestamp = c.start;
        params.endTimestamp = c.end;
        params.relativeTime = true;
        // Thread 3 occurs in python_trace_6 alone, so the process number 6 checked below can be
        // traced to that table's name.
        params.threadId = 3;
        PythonTraceResult result;
        Vorn::Test::LogCapture log;
        db->QueryPythonTraces(params, result);
        std::string funcs;
        for (const auto& slice : result.traces) {
            funcs += slice.func + " ";
            EXPECT_EQ(slice.processId, 6u) << "the number of the table it came from";
            EXPECT_EQ(slice.depth, -1);
        }
        EXPECT_EQ(funcs, c.funcs) << c.name;
        // The slice starting at "N/A" is skipped with a log line and does not disturb the bounds,
        // which run from a's start at 0 to b's end at 300.
        if (std::string(c.name) == "whole thread") {
            EXPECT_TRUE(log.Contains("Invalid timestamp for func info: unknown"));
            EXPECT_EQ(result.minTimestamp, 0u);
            EXPECT_EQ(result.maxTimestamp, 300u);
        }
    }
    std::vector<uint64_t> threads;
    // Thread 3 is listed once although its table has several slices of it, while 8 appears twice:
    // ids are made distinct within a table, not across tables. The name ending in 12abc is cut to
    // the number 12, so thread 9 is not found.
    db->CollectTraceThreadIds(threads);
    EXPECT_EQ(threads, (std::vector<uint64_t>{4, 3, 8, 8})) << "12abc reads the table of 12";
}

TEST(LodrinTraceQueries, NoTraceTable)
{
    Vorn::Test::TempDir dir;
    LeakDumpBuilder dump(dir / "leaks_dump_1.db");
    dump.Event(MemoryEventRow(1, "MALLOC", "HAL", 1000, "0x1", "{}"))
        .Event(MemoryEventRow(2, "FREE", "HAL", 5000, "0x1", "{}"));
    auto db = Vorn::Test::NewLeakDatabase();
    ASSERT_TRUE(db->OpenDb(dump.Write(), false));
    Vorn::Test::LogCapture log;
    PythonTraceResult result;
    // Without a trace table the query leaves the result empty and logs the reason, so a caller
    // sees no slices and not an error.
    db->QueryPythonTraces({}, result);
    EXPECT_TRUE(result.traces.empty());
    EXPECT_TRUE(log.Contains("Get python trace data. There are no python trace tables found."));
}

}  // namespace
