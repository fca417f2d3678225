// The leak dump parse task in-process: pairing rules, failures and their events, stop and
// reset, the order of queued parses, and the "parse/leaksMemoryCompleted" text.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/JsonUtil.h"
#include "common/ParseStatusManager.h"
#include "modules/leaks/LodrinDatabase.h"
#include "modules/leaks/LodrinDatabases.h"
#include "modules/leaks/LodrinDumpParser.h"
#include "modules/leaks/LodrinParsePool.h"
#include "modules/leaks/LodrinProtocolUtil.h"
#include "protocol/LodrinMessages.h"
#include "tests/modules/leaks/LeakDatabaseTestSupport.h"
#include "tests/support/LeakDumpFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn;
using namespace Vorn::Module;
using Lodrin::LodrinDumpParser;
using Vorn::Test::LeakDumpBuilder;
using Vorn::Test::MemoryEventRow;
using Vorn::Test::ReadSqlColumn;

namespace {

// Exercises the dump parser from both ends: a dump file goes in, and the checks read the protocol
// events sent to a recording session, the parse status kept per path, and the tables left in the
// file. Most tests call the parse task directly on the test's own thread through Run, while the
// queue test goes through the thread pool. Parser, statuses, stop flag and table hook are shared
// by the whole process, so each test has to leave them as it found them; TearDown takes care of
// the hook and the parser.
class LodrinDumpParse : public testing::Test {
protected:
    // The import counts as answered before any parse starts, so the tests need no import request
    // of their own.
    void SetUp() override { ParseStatusManager::Instance().SetImportResponded(); }
    void TearDown() override
    {
        // The hook is static and would otherwise run inside the parses of later tests.
        FullDb::LodrinDatabase::SetTablesCreatedHookForTesting({});
        LodrinDumpParser::Reset(Lodrin::GetParseThreadPool());
    }

    // Runs the task for `path`; the one event it sent (null when none or more).
    const Protocol::LodrinParseSuccessEvent* Run(const std::string& path)
    {
        // Passes the current import generation, so the task is not taken for one of an earlier
        // import.
        LodrinDumpParser::ParseTask(ParseStatusManager::Instance().GetImportGeneration(), path);
        // Counts everything the session holds, so a test that runs twice has to clear the events
        // in between. The session owns the returned event: clearing the list ends the pointer's
        // life.
        if (scope.session->events.size() != 1) {
            return nullptr;
        }
        // Also null if the single event is of another type.
        return dynamic_cast<const Protocol::LodrinParseSuccessEvent*>(scope.session->events.front().get());
    }

    Vorn::Test::TempDir dir;
    Vorn::Test::SessionScope scope;
};

TEST_F(LodrinDumpParse, PairingRules)
{
    const auto attr = [](int64_t size) { return LeakDumpBuilder::Attr(size); };
    struct Case {
        const char* name;
        std::vector<Vorn::Test::LeakDumpEvent> events;
        std::vector<std::string> blocks;  // device|addr|type|size|start|end
        std::vector<std::string> totals;  // device|type|total per point
    };
    // How the less obvious rows arise. In the third case the FREE without a size leaves the block
    // of 40 open, so it ends at 310, the time of the last event. The MALLOC of size 0 adds neither
    // block nor point, while the one of -5 adds no block but still moves the total, 40 - 5 = 35.
    // In the fourth the curve runs 10, 10 + 30 = 40, 40 - 15 = 25, although the freed block is
    // listed with 10. Released blocks come in the order of their FREE, then those still
    // outstanding.
    const std::vector<Case> cases = {
        {"a second MALLOC at an outstanding key is dropped",
         {MemoryEventRow(1, "MALLOC", "HAL", 100, "0x1", attr(10)), MemoryEventRow(2, "MALLOC", "HAL", 150, "0x1", attr(20)),
          MemoryEventRow(3, "FREE", "HAL", 200, "0x1", attr(10))},
         {"0|0x1|HAL|10|100|200"},
         {"0|HAL|10", "0|HAL|0"}},
        {"devices and event types keep their own keys",
         {MemoryEventRow(1, "MALLOC", "HAL", 100, "0x1", attr(10)), MemoryEventRow(2, "MALLOC", "ZEVK", 110, "0x1", attr(20)),
          MemoryEventRow(3, "MALLOC", "HAL", 120, "0x1", attr(30), "1"), MemoryEventRow(4, "FREE", "ZEVK", 130, "0x1", attr(20)),
          MemoryEventRow(5, "FREE", "HAL", 140, "0x1", attr(30), "1"), MemoryEventRow(6, "FREE", "HAL", 150, "0x1", attr(10))},
         {"0|0x1|ZEVK|20|110|130", "1|0x1|HAL|30|120|140", "0|0x1|HAL|10|100|150"},
         {"0|HAL|10", "0|ZEVK|20", "1|HAL|30", "0|ZEVK|0", "1|HAL|0", "0|HAL|0"}},
        {"a FREE without MALLOC, or without a size, is dropped; the MALLOC stays outstanding",
         {MemoryEventRow(1, "FREE", "HAL", 100, "0x9", attr(10)), MemoryEventRow(2, "MALLOC", "HAL", 110, "0x1", attr(40)),
          MemoryEventRow(3, "FREE", "HAL", 120, "0x1", "{}"), MemoryEventRow(4, "MALLOC", "HAL", 130, "0x2", attr(0)),
          MemoryEventRow(5, "MALLOC", "HAL", 300, "0x3", attr(-5)), MemoryEventRow(6, "ACCESS", "READ", 310, "0x1", attr(1))},
         {"0|0x1|HAL|40|110|310"},
         {"0|HAL|40", "0|HAL|35"}},
        {"a FREE of another size: the block keeps the MALLOC's, the curve takes the FREE's",
         {MemoryEventRow(1, "MALLOC", "HAL", 100, "0x1", attr(10)), MemoryEventRow(2, "MALLOC", "HAL", 110, "0x2", attr(30)),
          MemoryEventRow(3, "FREE", "HAL", 120, "0x1", attr(15))},
         {"0|0x1|HAL|10|100|120", "0|0x2|HAL|30|110|120"},
         {"0|HAL|10", "0|HAL|40", "0|HAL|25"}},
    };
    // Each case gets a file of its own, so no status or derived table carries over from the
    // previous one.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LeakDumpBuilder dump(dir / ("leaks_dump_" + std::to_string(++n) + ".db"));
        for (const auto& event : c.events) {
            dump.Event(event);
        }
        const std::string path = dump.Write();
        // Run returns null unless exactly one event is present, so the previous case's event has
        // to go first.
        scope.session->events.clear();
        const auto* event = Run(path);
        ASSERT_NE(event, nullptr);
        EXPECT_TRUE(event->result) << event->errMsg;
        EXPECT_EQ(ReadSqlColumn(path, "SELECT deviceId || '|' || addr || '|' || eventType || '|' || size || '|' || "
                                      "startTimestamp || '|' || endTimestamp FROM memory_block ORDER BY id"),
                  c.blocks);
        EXPECT_EQ(ReadSqlColumn(path, "SELECT deviceId || '|' || eventType || '|' || totalSize FROM "
                                      "memory_allocation ORDER BY id"),
                  c.totals);
        EXPECT_EQ(ParseStatusManager::Instance().GetStatus(path), ParseState::COMPLETED);
        LodrinDumpParser::Reset(Lodrin::GetParseThreadPool());
    }
}

TEST(LodrinDumpParserArithmetic, TotalsNeverWrapAndDepthsNest)
{
    // Results are clamped to the unsigned 64-bit range: 10 with INT64_MIN added stops at 0, and
    // UINT64_MAX - 1 plus 5 stops at UINT64_MAX. INT64_MIN matters on its own because its
    // magnitude does not fit in an int64_t, so plain negation would overflow.
    EXPECT_EQ(LodrinDumpParser::AddSignedSize(10, -3), 7u);
    EXPECT_EQ(LodrinDumpParser::AddSignedSize(10, -10), 0u);
    EXPECT_EQ(LodrinDumpParser::AddSignedSize(10, INT64_MIN), 0u);
    EXPECT_EQ(LodrinDumpParser::AddSignedSize(UINT64_MAX - 1, 5), UINT64_MAX);
    EXPECT_EQ(LodrinDumpParser::AddSignedSize(0, 5), 5u);

    Vorn::Test::TempDir dir;
    LeakDumpBuilder dump(dir / "leaks_dump_1.db");
    Vorn::Test::SmallDump(dump);
    auto database = Vorn::Test::NewLeakDatabase();
    ASSERT_TRUE(database->OpenDb(dump.Write(), false));
    // The depth pass takes its database from the context, so an open one is supplied even though
    // only the depths in memory are checked.
    Lodrin::ParseContext context;
    context.database = database;
    Lodrin::PythonTraceResult slices;
    // Ordered by start. The pairs cover touching ends (5 and 5), a fresh root after a gap, and a
    // slice of no length.
    for (const auto& [start, end] : std::vector<std::pair<uint64_t, uint64_t>>{{0, 10}, {2, 5}, {5, 8}, {11, 12}, {11, 11}}) {
        Lodrin::PythonTraceSlice slice;
        slice.start = start;
        slice.end = end;
        slices.traces.push_back(slice);
    }
    ASSERT_TRUE(LodrinDumpParser::BuildCallStackDepths(slices, context));
    std::vector<int32_t> depths;
    for (const auto& slice : slices.traces) {
        depths.push_back(slice.depth);
    }
    // A slice leaves the stack only when it ended before the next one starts. {2,5} is therefore
    // still open when {5,8} begins, which gives depth 2. At 11 all three earlier slices are over,
    // so {11,12} is a root again, and {11,11} nests in it with depth 1.
    EXPECT_EQ(depths, (std::vector<int32_t>{0, 1, 2, 0, 1}));
}

TEST_F(LodrinDumpParse, FailuresSendOneEventEach)
{
    const std::string noDump = (dir / "leaks_dump_1.db").string();
    Vorn::Test::WriteSqlDatabase(noDump, "CREATE TABLE something (id INTEGER);");
    // A view of the dump's name reads like one, but the parse rewrites rows: refused too.
    LeakDumpBuilder viewDump(dir / "leaks_dump_2.db");
    viewDump.DumpTable("events").Event(MemoryEventRow(1, "MALLOC", "HAL", 10, "0x1", "{}"))
        .Event(MemoryEventRow(2, "FREE", "HAL", 20, "0x1", "{}"))
        .Sql("CREATE VIEW leaks_dump AS SELECT * FROM events;");
    const std::string view = viewDump.Write();
    // Sizes, addresses and pairing are all valid here; the device names "N/A" and "host" alone
    // make the dump unusable.
    LeakDumpBuilder noDeviceDump(dir / "leaks_dump_3.db");
    noDeviceDump.Event(MemoryEventRow(1, "MALLOC", "HAL", 10, "0x1", LeakDumpBuilder::Attr(8), "N/A"))
        .Event(MemoryEventRow(2, "FREE", "HAL", 20, "0x1", LeakDumpBuilder::Attr(8), "host"));
    const std::string noDevice = noDeviceDump.Write();
    struct Case {
        std::string path;
        std::string errMsg;
        int32_t state;
    };
    // The message is the fixed prefix, the path, then the cause. The view case extends the plain
    // "no table" cause with what was found under that name.
    const std::vector<Case> cases = {
        {noDump, std::string(LodrinDumpParser::OPEN_FAILED) + " " + noDump + ": it has no table leaks_dump or lodrin_dump",
         ParseState::NONE},
        {view,
         std::string(LodrinDumpParser::OPEN_FAILED) + " " + view +
             ": it has no table leaks_dump or lodrin_dump: leaks_dump is a view",
         ParseState::NONE},
        {noDevice,
         std::string(LodrinDumpParser::OPEN_FAILED) + " " + noDevice +
             ": it holds no memory event of a device: every event of table leaks_dump is on the host, on N/A or on "
             "no device",
         ParseState::NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        scope.session->events.clear();
        Vorn::Test::LogCapture log;
        // Taken after the dump is written and before the parse, so any change made while opening
        // or checking the file would show.
        const auto before = Vorn::Test::StateOf(c.path);
        const auto* event = Run(c.path);
        // The event stays valid across the reset because the recording session owns it, not the
        // parser.
        LodrinDumpParser::Reset(Lodrin::GetParseThreadPool());
        EXPECT_EQ(Vorn::Test::StateOf(c.path), before) << "a refused file is left as it was";
        ASSERT_NE(event, nullptr);
        EXPECT_FALSE(event->result);
        EXPECT_EQ(event->errMsg, c.errMsg);
        EXPECT_EQ(event->dbPath, c.path);
        // A failure event carries no devices or threads, so a client gets nothing from a file that
        // was refused.
        EXPECT_TRUE(event->deviceIds.empty() && event->threadIds.empty());
        EXPECT_TRUE(log.Contains("[Lodrin]lodrin database parser failed, filepath: " + c.path));
        EXPECT_EQ(ParseStatusManager::Instance().GetStatus(c.path), c.state);
    }
}

TEST_F(LodrinDumpParse, AFailedBatchWriteFailsTheParseAndLeavesTheFileAsItWas)
{
    // The parse re-creates memory_block; the hook adds the failing trigger right after.
    FullDb::LodrinDatabase::SetTablesCreatedHookForTesting([](FullDb::LodrinDatabase& database) {
        // Refuses every block. The text given to RAISE comes back as the end of the event's
        // errMsg, after "cannot be written: ".
        database.ExecSql("CREATE TRIGGER refuse BEFORE INSERT ON memory_block BEGIN SELECT RAISE(ABORT, 'no'); END;");
    });
    const std::string path = Vorn::Test::WriteLeakFixture(dir / "leaks_dump_3.db");
    const auto before = Vorn::Test::StateOf(path);
    const auto* event = Run(path);
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(event->result);
    EXPECT_EQ(event->errMsg,
              "Failed to parse the leak dump " + path + ": some blocks or allocation points cannot be written: no.");
    // The database had been opened and the write failed later, so the path is marked FAILED.
    EXPECT_EQ(ParseStatusManager::Instance().GetStatus(path), ParseState::FAILED);
    // The lookup by path still yields a database object, but the failed parse has closed it.
    EXPECT_FALSE(Timeline::CreateLodrinDatabase(path)->IsOpen());
    EXPECT_EQ(Vorn::Test::StateOf(path), before) << "the upgrade, the tables and the rewrites are all undone";

    // Without the failing trigger the same file parses from scratch.
    FullDb::LodrinDatabase::SetTablesCreatedHookForTesting({});
    // This ends the life of `event`; only `again` may be used from here on.
    scope.session->events.clear();
    // There is no reset in between: a path marked FAILED can be parsed again straight away, and
    // its five blocks are written.
    const auto* again = Run(path);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->result) << again->errMsg;
    EXPECT_EQ(ReadSqlColumn(path, "SELECT count(*) FROM memory_block"), std::vector<std::string>{"5"});
}

TEST_F(LodrinDumpParse, AStoppedParseSendsNothingAndLeavesTheFileAsItWas)
{
    const std::string path = Vorn::Test::WriteLeakFixture(dir / "leaks_dump_3.db");
    const auto before = Vorn::Test::StateOf(path);
    // The request is one flag for the whole process. Only EXPECT checks stand between the two
    // stores, since a failing ASSERT would return early and leave later parses stopped.
    Lodrin::ParseStopRequest().store(true);
    LodrinDumpParser::ParseTask(ParseStatusManager::Instance().GetImportGeneration(), path);
    std::string cause;
    // Calling the inner step directly shows that it reports a stop as false by itself, without the
    // task around it.
    EXPECT_FALSE(LodrinDumpParser::ParseDatabase(path, cause));
    Lodrin::ParseStopRequest().store(false);
    EXPECT_TRUE(scope.session->events.empty());
    // A stop is not a failure: the status is NONE rather than FAILED, and no event is sent.
    EXPECT_EQ(ParseStatusManager::Instance().GetStatus(path), ParseState::NONE);
    EXPECT_EQ(Vorn::Test::StateOf(path), before);
}

TEST_F(LodrinDumpParse, QueuedParsesRunInOrderAndAViewLookUpHarmsNone)
{
    const std::string first = Vorn::Test::WriteLeakFixture(dir / "leaks_dump_1.db");
    const std::string second = Vorn::Test::WriteLeakFixture(dir / "leaks_dump_2.db");
    LodrinDumpParser::Reset(Lodrin::GetParseThreadPool());
    // A leak view asking between the reset and the parse gets an object of its own.
    const auto viewDatabase = Timeline::CreateLodrinDatabase("");
    ASSERT_NE(viewDatabase, nullptr);
    EXPECT_FALSE(viewDatabase->IsOpen());
    const auto pool = Lodrin::GetParseThreadPool();
    LodrinDumpParser::Parse(pool, first);
    LodrinDumpParser::Parse(pool, second);
    // The parses run on the pool's threads, so events and registered databases are read only after
    // both have finished.
    pool->WaitForAllTasks();
    const auto events = scope.session->SentEvents();
    ASSERT_EQ(events.size(), 2u);
    // A cast to a reference throws on a wrong type, so an unexpected event fails the test here
    // instead of yielding a null pointer.
    const auto& a = dynamic_cast<const Protocol::LodrinParseSuccessEvent&>(*events[0]);
    const auto& b = dynamic_cast<const Protocol::LodrinParseSuccessEvent&>(*events[1]);
    EXPECT_EQ(a.dbPath, first);
    EXPECT_EQ(b.dbPath, second);
    EXPECT_TRUE(a.result && b.result);
    // Exactly the two parsed databases are registered and open; the object handed out before the
    // parses is not among them.
    const auto registered = Timeline::GetAllLodrinDatabases();
    ASSERT_EQ(registered.size(), 2u);
    for (const auto& database : registered) {
        EXPECT_NE(database, viewDatabase);
        EXPECT_TRUE(database->IsOpen());
    }
    EXPECT_EQ(Timeline::CreateLodrinDatabase(""), Timeline::CreateLodrinDatabase(first));
}

// Returns an empty text if the event cannot be written; the searches in the caller then fail too.
// EXPECT is used because gtest's ASSERT macros need a function returning void.
std::string JsonText(const Protocol::Event& event)
{
    const auto document = Protocol::WriteJsonEventBody(event);
    std::string text;
    // The short circuit keeps `document` from being dereferenced when it holds no value.
    EXPECT_TRUE(document.has_value() && JsonUtil::WriteCompact(*document, text));
    return text;
}

TEST(LodrinParseEventWriter, LeakAndSnapshotForms)
{
    Protocol::LodrinParseSuccessEvent leak;
    leak.result = true;
    leak.dbPath = "/d/leaks_dump_1.db";
    leak.module = "leaks";
    // Device "1" has no event types and must still appear, as an empty array.
    leak.deviceIds = {{"0", {"MALLOC", "FREE"}}, {"1", {}}};
    // The second id is the largest unsigned 64-bit value. It has to come out as a plain number,
    // neither negative nor rounded through a double.
    leak.threadIds = {7, 18446744073709551615ULL};
    const std::string leakText = JsonText(leak);
    EXPECT_NE(leakText.find(R"("eventName":"parse/leaksMemoryCompleted")"), std::string::npos) << leakText;
    EXPECT_NE(leakText.find(R"("moduleName":"leaks")"), std::string::npos) << leakText;
    // The brace right after fileHash closes the body, so this also checks that a leak event
    // carries none of the snapshot fields, and that errMsg stands outside the body.
    EXPECT_NE(leakText.find(R"("body":{"deviceIds":{"0":["MALLOC","FREE"],"1":[]},)"
                            R"("threadIds":[7,18446744073709551615],"dbPath":"/d/leaks_dump_1.db",)"
                            R"("module":"leaks","fileHash":""},"errMsg":"")"),
              std::string::npos)
        << leakText;

    // Only the module differs in kind: "memsnapshot" makes the writer append two more fields to
    // the body, even for an event that carries an error.
    Protocol::LodrinParseSuccessEvent snapshot;
    snapshot.module = "memsnapshot";
    snapshot.errMsg = "Memory snapshots are not supported yet.";
    const std::string snapshotText = JsonText(snapshot);
    EXPECT_NE(snapshotText.find(R"("module":"memsnapshot","fileHash":"","snapshotParsingComplete":true,)"
                                R"("snapshotSlices":{}},"errMsg":"Memory snapshots are not supported yet.")"),
              std::string::npos)
        << snapshotText;
}

TEST(LodrinDumpParserTask, ATaskOfAnEarlierImportSendsNothing)
{
    auto& statuses = ParseStatusManager::Instance();
    statuses.SetImportResponded();
    const uint64_t earlier = statuses.GetImportGeneration();
    // Advancing after the generation was read turns `earlier` into the number of a past import.
    statuses.AdvanceImportGeneration();
    Vorn::Test::SessionScope scope;
    // The test never creates this file; the task has to give up on the generation alone, without
    // even a failure event.
    LodrinDumpParser::ParseTask(earlier, "/d/leaks_dump_1.db");
    EXPECT_TRUE(scope.session->events.empty());
}

}  // namespace

// Every row the parse writes, for a dump of the awkward cases at once: accesses tied with their
// MALLOC, out of order, of another address and after the FREE; an allocation id used again; host
// pinned and host totals rewritten; NULL and empty attributes and addresses; a FREE without its
// MALLOC; events of equal times; blocks never released on two devices. The rows were taken from
// the parse that held every event in memory before it paired them.
TEST_F(LodrinDumpParse, EveryRowOfAnAwkwardDumpIsThePairingsOwn)
{
    const auto attr = [](int64_t size, const std::string& owner, uint64_t id) {
        return LeakDumpBuilder::Attr(size, owner, id);
    };
    LeakDumpBuilder dump(dir / "leaks_dump_1.db");
    // What becomes of the less obvious events. 6 names another address and 8 comes after the FREE,
    // so neither counts as an access of block 0x1. 14, 22 and 23 carry no size, 19 has size 0 and
    // 15 frees an address never allocated: none of them leaves a block or a point. 20 and 21 share
    // time 330 and the address 0x2, so the FREE has to be handled before the MALLOC, or the new
    // block would be dropped as a duplicate.
    std::vector<Vorn::Test::LeakDumpEvent> events = {
        MemoryEventRow(1, "MALLOC", "HAL", 100, "0x1", attr(10, "a", 1)),
        MemoryEventRow(2, "ACCESS", "READ", 100, "0x1", attr(4, "", 1)),
        MemoryEventRow(3, "ACCESS", "WRITE", 150, "0x1", attr(4, "", 1)),
        MemoryEventRow(4, "ACCESS", "READ", 150, "0x1", attr(4, "", 1)),
        MemoryEventRow(5, "ACCESS", "READ", 140, "0x1", attr(4, "", 1)),
        MemoryEventRow(6, "ACCESS", "READ", 160, "0x9", attr(4, "", 1)),
        MemoryEventRow(7, "FREE", "HAL", 200, "0x1", attr(10, "", 1)),
        MemoryEventRow(8, "ACCESS", "READ", 250, "0x1", attr(4, "", 1)),
        MemoryEventRow(9, "MALLOC", "HAL", 260, "0x1", attr(12, "b", 1)),
        MemoryEventRow(10, "MALLOC", "ZEVK", 270, "0x2", attr(20, "", 2)),
        MemoryEventRow(11, "MALLOC", "HOST_PINNED", 280, "0x3",
                       R"({"size":"30","total":"300","used":"7","allocation_id":"3"})"),
        MemoryEventRow(12, "MALLOC", "HOST", 280, "0x4", R"({"size":"40","total":"400"})"),
        MemoryEventRow(13, "FREE", "HOST_PINNED", 290, "0x3", R"({"size":"30","total":"270","allocation_id":"3"})"),
        MemoryEventRow(14, "MALLOC", "HAL", 290, "0x5", ""),
        MemoryEventRow(15, "FREE", "HAL", 295, "0x6", attr(8, "", 0)),
        MemoryEventRow(16, "MALLOC", "HAL", 300, "0x7", attr(16, "c", 4), "1"),
        MemoryEventRow(17, "ACCESS", "READ", 310, "0x7", attr(1, "", 4), "1"),
        MemoryEventRow(18, "SYSTEM", "STOP_TRACE", 320, "0x0", "{}", "N/A"),
        MemoryEventRow(19, "MALLOC", "HAL", 330, "0x8", attr(0, "", 5)),
        MemoryEventRow(20, "FREE", "ZEVK", 330, "0x2", attr(20, "", 2)),
        MemoryEventRow(21, "MALLOC", "ZEVK", 330, "0x2", attr(21, "", 6)),
        MemoryEventRow(22, "MALLOC", "HAL", 340, "0x1", "{}"),
    };
    Vorn::Test::LeakDumpEvent nullAttr = MemoryEventRow(23, "MALLOC", "HAL", 350, "0xa", "");
    nullAttr.attr = Vorn::Test::SqlValue::Null();
    // A NULL address and an empty one form the same key: event 25, with an empty address, releases
    // this MALLOC, which gives the block from 360 to 370.
    Vorn::Test::LeakDumpEvent nullPtr = MemoryEventRow(24, "MALLOC", "HAL", 360, "", attr(9, "", 7));
    nullPtr.ptr = Vorn::Test::SqlValue::Null();
    events.push_back(nullAttr);
    events.push_back(nullPtr);
    events.push_back(MemoryEventRow(25, "FREE", "HAL", 370, "", attr(9, "", 7)));
    for (const auto& event : events) {
        dump.Event(event);
    }
    const std::string path = dump.Write();
    const auto* event = Run(path);
    ASSERT_NE(event, nullptr);
    ASSERT_TRUE(event->result) << event->errMsg;
    const std::vector<std::string> blocks = Vorn::Test::ReadSqlRows(path, "SELECT * FROM memory_block ORDER BY id");
    const std::vector<std::string> points = Vorn::Test::ReadSqlRows(path, "SELECT * FROM memory_allocation ORDER BY id");
    // Whole rows are compared, so a rewrite that touched any column besides the event type and the
    // attributes would be noticed.
    const std::vector<std::string> rewritten =
        Vorn::Test::ReadSqlRows(path, "SELECT * FROM leaks_dump WHERE id IN (11, 12, 13) ORDER BY id");
    // Block 1 has its first access at 100 and its last at 150. Its longest interval is 50, not the
    // 40 that neighbours sorted by time (100, 140, 150) would give. Blocks without access times
    // show 99, one below the dump's first timestamp. Blocks never released come last, end at 370,
    // the last event's time, and carry allocation_id 0 and no access times, even 0x7, which event
    // 17 reads.
    EXPECT_EQ(blocks, (std::vector<std::string>{
        R"(1|0|0x1|10|100|200|HAL|a|{"allocation_id":1}|10|11|100|150|50)",
        R"(2|0|0x3|30|280|290|HOST||{"allocation_id":3}|10|11|99|99|0)",
        R"(3|0|0x2|20|270|330|ZEVK||{"allocation_id":2}|10|11|99|99|0)",
        R"(4|0||9|360|370|HAL||{"allocation_id":7}|10|11|99|99|0)",
        R"(5|0|0x1|12|260|370|HAL|b|{"allocation_id":0,"owner":"b","size":"12"}|10|11|99|99|0)",
        R"(6|0|0x2|21|330|370|ZEVK||{"allocation_id":0,"size":"21"}|10|11|99|99|0)",
        R"(7|0|0x4|40|280|370|HOST||{"allocation_id":0,"size":"40","used":"400"}|10|11|99|99|0)",
        R"(8|1|0x7|16|300|370|HAL|c|{"allocation_id":0,"owner":"c","size":"16"}|10|11|99|99|0)",
                  }));
    // HOST_PINNED counts towards HOST, so that curve runs 30, 30 + 40 = 70, 70 - 30 = 40. The
    // number after the type is the event's used value, or its total where used is absent: 7, 400,
    // 270. HAL on device 0 goes from 12 to 21 with the block of 9 and back to 12, unaffected by
    // the 16 on device 1.
    EXPECT_EQ(points, (std::vector<std::string>{
        R"(1|100|10|0|0|HAL|0|0|0)",
        R"(2|200|0|0|0|HAL|0|0|0)",
        R"(3|260|12|0|0|HAL|0|0|0)",
        R"(4|270|20|0|0|ZEVK|0|0|0)",
        R"(5|280|30|0|0|HOST|7|0|0)",
        R"(6|280|70|0|0|HOST|400|0|0)",
        R"(7|290|40|0|0|HOST|270|0|0)",
        R"(8|300|16|0|1|HAL|0|0|0)",
        R"(9|330|0|0|0|ZEVK|0|0|0)",
        R"(10|330|21|0|0|ZEVK|0|0|0)",
        R"(11|360|21|0|0|HAL|0|0|0)",
        R"(12|370|12|0|0|HAL|0|0|0)",
                  }));
    // An existing used value wins and total disappears (event 11); otherwise total is renamed to
    // used (12 and 13). The two HOST_PINNED events become HOST with a pinned mark. The texts are
    // compared literally, so the order of the keys matters too.
    EXPECT_EQ(rewritten, (std::vector<std::string>{
        R"(11|MALLOC|HOST|n|280|10|11|0|0x3|{"size":"30","pinned":"true","used":"7","allocation_id":"3"})",
        R"(12|MALLOC|HOST|n|280|10|11|0|0x4|{"size":"40","used":"400"})",
        R"(13|FREE|HOST|n|290|10|11|0|0x3|{"size":"30","used":"270","allocation_id":"3","pinned":"true"})",
                  }));
}
