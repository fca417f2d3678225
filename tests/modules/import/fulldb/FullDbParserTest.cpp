// The profiler-database import from StartParse to the rank reports and the three parse units:
// a two-lane database, a repeat import, threading analysis, the failure roads, the baseline
// key and a reset during an import.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "modules/memory/MemoryDatabases.h"
#include "modules/numa/PlatformDatabases.h"
#include "modules/operator/SummaryDatabases.h"
#include "database/ParseFileRegistry.h"
#include "database/StorageFaults.h"
#include "modules/global/BaselineContext.h"
#include "modules/import/fulldb/DbParseUnits.h"
#include "modules/import/fulldb/FullDbParser.h"
#include "modules/import/trace/MetadataCache.h"
#include "modules/memory/MemoryParseNotices.h"
#include "modules/operator/OperatorParseNotices.h"
#include "modules/operator/handler/DetailSidesReadAhead.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/HostKeyRegistry.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/MemoryMessages.h"
#include "protocol/OperatorMessages.h"
#include "protocol/ParseEvents.h"
#include "tests/support/ImportOwner.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

using namespace Vorn::Module;
using Vorn::Module::FullDb::FullDbParser;
using Vorn::Test::ReadSqlRows;
using TraceImportTest::ImportOwner;
using TraceImportTest::ParseEndReport;

namespace {

// Runs whole imports of database files built in a temporary folder and compares what comes back
// with fixed expectations. A test builds a file, registers it for its ranks and starts the parser;
// the owner collects the end reports, the session records the events sent, and the rest is read
// from the status manager or from the file itself with SQL. The parser, the caches and the
// registries are process-wide singletons, so their state has to be cleared between tests. Absence
// of an event is checked after the parser has been reset, and an import that follows such a reset
// needs the owner attached again.
const std::vector<std::string> RANKS = {"rank-0", "rank-1"};

class FullDbParserTest : public ::testing::Test {
protected:
    // The cache outlives a single test in the process, so groups left by an earlier import could
    // satisfy the lookups of the next one.
    void SetUp() override { Timeline::MetadataCache::Instance().Clear(); }
    void TearDown() override
    {
        // The parser goes first: its reset waits for running tasks, so none is still at work when
        // the baseline and the cache are cleared.
        FullDbParser::Instance().Reset();
        Global::BaselineContext::Instance().Reset();
        Timeline::MetadataCache::Instance().Clear();
    }

    // The builder is taken by value, so a chained temporary and a named builder both work. A test
    // that needs several files must pass different names, since the name alone decides the path
    // inside the folder.
    std::string Build(Vorn::Test::ProfilerDbBuilder builder, const std::string& name = "profiler.db")
    {
        const std::string path = (dir.Path() / name).string();
        builder.Build(path);
        return path;
    }
    // Returned by value, unbuilt, so a test can chain more SQL or tables onto it before Build. The
    // added TASK row and its COMPUTE_TASK_INFO row belong together through globalTaskId 4; the
    // task runs from 5000 to 5600 on device 1 and is what puts that device into the overlap
    // results.
    static Vorn::Test::ProfilerDbBuilder TwoLanes()
    {
        Vorn::Test::ProfilerDbBuilder builder;
        Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
        options.raw = true;
        // A compute task of device 1, the second lane.
        builder.Schema(options).SampleRows().Sql(
            "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, "
            "streamId, taskId, modelId) VALUES (5000, 5600, 1, 600, 4, 42, 7, 0, 2, 21, 0);"
            "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId, blockNum, mixBlockDim, taskType, opType) "
            "VALUES (1, 4, 8, 0, 7, 1);");
        return builder;
    }
    // Registers, starts and waits for `reports` new reports; returns them.
    std::vector<ParseEndReport> Import(const std::string& path, size_t reports = RANKS.size(),
                                       const std::vector<std::string>& ranks = RANKS, bool registered = false)
    {
        // A caller passes true when it has registered the file itself, because something must
        // happen to the file between registering and starting.
        if (!registered) {
            ImportOwner::RegisterProfiler(ranks, path);
        }
        // Reports pile up over a test, so the count before the start marks where this import's
        // begin. In a second import of two ranks it is 2: the wait is for 4 and the entries at
        // index 2 and 3 are returned.
        const size_t before = owner.Reports().size();
        EXPECT_TRUE(FullDbParser::Instance().StartParse(ranks, path));
        // EXPECT lets the method go on when the wait gives up, so the returned list can be shorter
        // than asked for; callers compare its size before indexing.
        EXPECT_TRUE(owner.WaitForReports(before + reports));
        ParseStatusManager::Instance().WaitParseFinished(ranks);
        const auto all = owner.Reports();
        return std::vector<ParseEndReport>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }

    // Returns once no task of the parser runs (its reset waits for them), so that what the
    // import sends after its reports has been sent.
    static void Settle() { FullDbParser::Instance().Reset(); }

    // "unitName|parseResult" of the unit events sent so far.
    std::vector<std::string> UnitEvents()
    {
        // The database id is appended as a third part, as in "WAIT_TIME|true|Baseline_0". The
        // order of sending is kept, and callers compare it.
        std::vector<std::string> out;
        for (const auto& event : Events<Vorn::Protocol::ParseUnitCompletedEvent>()) {
            out.push_back(event->unitName + "|" + (event->parseResult ? "true" : "false") + "|" + event->dbId);
        }
        return out;
    }
    // Waits (at most two minutes) until `count` unit events have been sent.
    std::vector<std::string> WaitForUnitEvents(size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        // The whole event list is read again on each round. When the time runs out the list is
        // returned as it stands, so the caller's comparison fails and prints what did arrive.
        while (UnitEvents().size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return UnitEvents();
    }
    // Filters by dynamic type, keeping the order of sending. The pointers are borrowed from the
    // session's record and must not be freed or kept beyond it.
    template <typename EventType>
    std::vector<const EventType*> Events()
    {
        std::vector<const EventType*> out;
        for (const auto* event : session.session->SentEvents()) {
            if (const auto* typed = dynamic_cast<const EventType*>(event)) {
                out.push_back(typed);
            }
        }
        return out;
    }

    // Members are destroyed in reverse order: the owner first, then the session, the folder last.
    // TearDown runs before that, so the parser is reset while all three still exist.
    Vorn::Test::TempDir dir{"pendrask-fulldb"};
    Vorn::Test::SessionScope session;
    ImportOwner owner{FullDbParser::Instance()};
};

// Compares by position, so reports must arrive in the order of the ids, and one outcome and
// message is expected for all of them. The ASSERT on the size protects the indexing below; it
// leaves only this function, and the calling test continues.
void ExpectReports(const std::vector<ParseEndReport>& reports, const std::vector<std::string>& ids,
                   const std::string& path, bool success, const std::string& message)
{
    ASSERT_EQ(reports.size(), ids.size());
    for (size_t index = 0; index < ids.size(); ++index) {
        EXPECT_EQ(reports[index].id, ids[index]);
        EXPECT_EQ(reports[index].dbPath, path);
        EXPECT_EQ(reports[index].success, success) << ids[index];
        EXPECT_EQ(reports[index].message, message);
        // The status follows the report: a rank counts as finished once its event is out.
        const int32_t expected = success ? ParseState::COMPLETED : ParseState::FAILED;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ParseStatusManager::Instance().GetStatus(ids[index]) != expected &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Checked again because the loop ends in the same way on a match and on a timeout.
        EXPECT_EQ(ParseStatusManager::Instance().GetStatus(ids[index]), expected);
    }
}

TEST_F(FullDbParserTest, TwoLaneDatabaseIsPreparedReportedAndItsUnitsRunOnce)
{
    const std::string path = Build(TwoLanes());
    ExpectReports(Import(path), RANKS, path, true, "");
    // Compared as a whole list, so the units must also end in this order. The last part is the
    // file path, since no baseline is set here.
    const std::vector<std::string> units = {"OVERLAP_ANALYSIS|true|" + path, "WAIT_TIME|true|" + path,
                                            "CONNECTION_CATEGORY|true|" + path};
    EXPECT_EQ(WaitForUnitEvents(3), units);

    // The failing imports below that read this stamp find 0, so a nonzero value shows that the
    // import got past their points of failure.
    EXPECT_EQ(ReadSqlRows(path, "PRAGMA user_version"), std::vector<std::string>{"2026102317"});
    EXPECT_EQ(ReadSqlRows(path, "SELECT count(*) FROM TASK WHERE depth IS NULL"), std::vector<std::string>{"0"});
    EXPECT_EQ(ReadSqlRows(path, "SELECT count(*) FROM PYTORCH_API WHERE depth IS NULL"),
              std::vector<std::string>{"0"});
    // Device 0 gets four types from the sample rows. Device 1 has just the one added compute task,
    // hence the single row "1|0".
    EXPECT_EQ(ReadSqlRows(path, "SELECT DISTINCT deviceId, type FROM OVERLAP_ANALYSIS ORDER BY 1, 2"),
              (std::vector<std::string>{"0|0", "0|1", "0|2", "0|3", "1|0"}));
    // IS NOT NULL yields 1 for a filled value, so "0|1" means one operation, on device 0, with its
    // wait time written.
    EXPECT_EQ(ReadSqlRows(path, "SELECT deviceId, waitNs IS NOT NULL FROM COMMUNICATION_OP"),
              std::vector<std::string>{"0|1"});
    EXPECT_EQ(ReadSqlRows(path, "SELECT count(*) FROM COMPUTE_TASK_INFO WHERE waitNs IS NULL"),
              std::vector<std::string>{"0"});
    EXPECT_FALSE(ReadSqlRows(path, "SELECT * FROM connectionCats").empty());
    // SetUp emptied the cache, so groups 10 and 11 can only have come from this import.
    const auto group = Timeline::MetadataCache::Instance().GetParallelGroupInfo("10");
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(group->groupName, "tp");
    EXPECT_TRUE(Timeline::MetadataCache::Instance().GetParallelGroupInfo("11").has_value());
    Settle();
    // One event of each kind per rank, not per file.
    EXPECT_EQ(Events<Vorn::Protocol::ParseMemoryCompletedEvent>().size(), 2u);
    EXPECT_EQ(Events<Vorn::Protocol::ParseOperatorCompletedEvent>().size(), 2u);

    // The same build again: every unit is skipped, and still reports success.
    owner.Attach(FullDbParser::Instance());
    // Created after the first import, so the count of skip messages below belongs to the second
    // one.
    Vorn::Test::LogCapture log;
    ExpectReports(Import(path), RANKS, path, true, "");
    // The session still holds the first import's three events, so six are awaited and the
    // comparison starts at index 3.
    const std::vector<std::string> again = WaitForUnitEvents(6);
    EXPECT_EQ(std::vector<std::string>(again.begin() + 3, again.end()), units);
    // The text has to match the logged message letter for letter.
    EXPECT_EQ(log.Count("The parser unit status is completed, skip paring"), 3u);
}

TEST_F(FullDbParserTest, ThreadingAnalysisDatabaseSucceedsWithoutUnitsOrSideEvents)
{
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    // With this table name and the five tables below left out, the import takes the branch whose
    // log line is checked further down.
    options.hostCoreDescTable = "HOST_CORE_METIRC_DESC";
    options.omittedTables = {"TASK", "VRAX_API", "PYTORCH_API", "COMMUNICATION_OP", "DPU_TASK"};
    Vorn::Test::ProfilerDbBuilder builder;
    builder.Schema(options).SampleRows();
    const std::string path = Build(builder);
    Vorn::Test::LogCapture log;
    ExpectReports(Import(path), RANKS, path, true, "");
    // An empty event list proves something only once no task can send any more, so this must come
    // before the checks.
    Settle();
    EXPECT_TRUE(log.Contains("Threading analysis database parse completed."));
    EXPECT_TRUE(UnitEvents().empty());
    EXPECT_TRUE(Events<Vorn::Protocol::ParseMemoryCompletedEvent>().empty());
    EXPECT_TRUE(Events<Vorn::Protocol::ParseOperatorCompletedEvent>().empty());
}

TEST_F(FullDbParserTest, PlatformDatabaseThatDoesNotOpenFailsEveryRankAndThePlatformId)
{
    const std::string path = Build(TwoLanes().NumaTables());
    ImportOwner::RegisterProfiler(RANKS, path);
    // The import's own connection is open already; any new one the path check refuses, as it
    // refuses a world-writable file.
    ASSERT_TRUE(Timeline::GetTraceDatabase(RankId(RANKS.front())));
    // Mode 0666 gives everyone write access. Permissions are checked when a file is opened, so the
    // connection opened above keeps working and the failure is confined to the platform one.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    // Three reports: one for each of the two ranks and one for "rank-0#platform", which the NUMA
    // tables bring in. The file is registered already, hence the last argument.
    const auto reports = Import(path, 3, RANKS, true);
    ExpectReports(reports, {"rank-0", "rank-1", "rank-0#platform"}, path, false,
                  "Failed to initialize embedded Platform Metrics.");
    Settle();
    EXPECT_EQ(ReadSqlRows(path, "PRAGMA user_version"), std::vector<std::string>{"0"});
    EXPECT_TRUE(UnitEvents().empty());
}

TEST_F(FullDbParserTest, TaskOfTwoKvixDomainsFailsEveryRankBeforeVersionAndUnits)
{
    // The two rows agree in times, connectionId 100 and globalTid 7 and differ only in domainId, 1
    // against 2, which leaves the task without a single domain.
    const std::string path = Build(TwoLanes().Sql(
        "INSERT INTO KVIX_EVENTS(startNs, endNs, domainId, connectionId, globalTid) VALUES (1, 2, 1, 100, 7), "
        "(1, 2, 2, 100, 7);"));
    ExpectReports(Import(path), RANKS, path, false,
                  "Failed to initialize Full DB metadata or persist operator depth.");
    Settle();
    EXPECT_EQ(ReadSqlRows(path, "PRAGMA user_version"), std::vector<std::string>{"0"});
    EXPECT_TRUE(UnitEvents().empty());
}

// A rank read from two databases: the one reported last failed, an earlier one parsed, so
// the rank counts as completed.
TEST_F(FullDbParserTest, RankOfSeveralDatabasesCompletesWhenAnyOfThemParsed)
{
    const std::string failing = Build(TwoLanes().Sql(
        "INSERT INTO KVIX_EVENTS(startNs, endNs, domainId, connectionId, globalTid) VALUES (1, 2, 1, 100, 7), "
        "(1, 2, 2, 100, 7);"));
    auto& sources = Vorn::Module::ParseFileRegistry::Instance();
    for (const auto& rank : RANKS) {
        // Just a name in the registry; no such file is built, and its parsed mark is all that
        // counts here.
        sources.RegisterFile(rank, "/elsewhere/parsed.db");
        sources.RegisterFile(rank, failing);
        sources.MarkFileParsed(rank, "/elsewhere/parsed.db");
        sources.MarkFileFailed(rank, failing, "broken");
    }
    const auto reports = Import(failing);
    // Emptied before the assertions, since a failed ASSERT leaves the test at once and the entries
    // would stay in the shared registry.
    sources.Clear();
    ASSERT_EQ(reports.size(), RANKS.size());
    for (size_t index = 0; index < RANKS.size(); ++index) {
        // ExpectReports does not fit here: it ties a failed report to the FAILED status, while
        // these ranks report failure and still end as COMPLETED.
        EXPECT_FALSE(reports[index].success);
        EXPECT_EQ(ParseStatusManager::Instance().GetStatus(RANKS[index]), ParseState::COMPLETED) << RANKS[index];
    }
    Settle();
}

TEST_F(FullDbParserTest, EarlyExitsFailEveryRank)
{
    // No database under the key.
    const std::string missing = (dir.Path() / "missing.db").string();
    // Import is not used because it would register the file. The start itself is accepted; the
    // lack of a database shows up later, in the reports.
    ASSERT_TRUE(FullDbParser::Instance().StartParse(RANKS, missing));
    ASSERT_TRUE(owner.WaitForReports(2));
    ParseStatusManager::Instance().WaitParseFinished(RANKS);
    ExpectReports(owner.Reports(), RANKS, missing, false, "Failed to get database connection in init open db.");

    // COMMUNICATION_OP.deviceId cannot be filled.
    const std::string path = Build(TwoLanes().Sql("CREATE TRIGGER refuse BEFORE UPDATE ON COMMUNICATION_OP "
                                                  "BEGIN SELECT RAISE(ABORT, 'read only'); END;"));
    ExpectReports(Import(path), RANKS, path, false,
                  "Failed to initialize deviceId column for COMMUNICATION_OP table.");
    // RAISE(ABORT) undoes just the refused UPDATE, so the absent column shows that the failed step
    // leaves no added, unfilled column behind.
    EXPECT_EQ(ReadSqlRows(path, "SELECT count(*) FROM pragma_table_info('COMMUNICATION_OP') WHERE name = 'deviceId'"),
              std::vector<std::string>{"0"});
    // An empty rank list is refused by the return value, without a report to wait for.
    EXPECT_FALSE(FullDbParser::Instance().StartParse({}, path));
}

TEST_F(FullDbParserTest, BaselineRankKeysTheImportAndSendsNoSideEvents)
{
    const std::string path = Build(TwoLanes());
    Global::BaselineInfo baseline;
    baseline.cardId = "Baseline_0";
    Global::BaselineContext::Instance().SetBaseline(baseline);
    // The baseline's rank id becomes the key, while any other rank keeps the path as its key even
    // with a baseline set. The unit events below carry this key, but the reports still name the
    // path.
    EXPECT_EQ(FullDbParser::DatabaseKey({"Baseline_0"}, path), "Baseline_0");
    EXPECT_EQ(FullDbParser::DatabaseKey({"rank-0"}, path), path);

    ExpectReports(Import(path, 1, {"Baseline_0"}), {"Baseline_0"}, path, true, "");
    EXPECT_EQ(WaitForUnitEvents(3), (std::vector<std::string>{"OVERLAP_ANALYSIS|true|Baseline_0",
                                                             "WAIT_TIME|true|Baseline_0",
                                                             "CONNECTION_CATEGORY|true|Baseline_0"}));
    Settle();
    EXPECT_TRUE(Events<Vorn::Protocol::ParseMemoryCompletedEvent>().empty());
    EXPECT_TRUE(Events<Vorn::Protocol::ParseOperatorCompletedEvent>().empty());
}

TEST_F(FullDbParserTest, ResetDuringAnImportSilencesItAndEmptiesTheImportState)
{
    const std::string path = Build(TwoLanes().NumaTables());
    ImportOwner::RegisterProfiler(RANKS, path);
    ASSERT_TRUE(FullDbParser::Instance().StartParse(RANKS, path));
    FullDbParser::Instance().Reset();
    // How far the import got before the reset depends on timing, so any count is accepted up to
    // three: two ranks and the platform id. What matters is that it no longer grows.
    const size_t reportsAtReset = owner.Reports().size();
    EXPECT_LE(reportsAtReset, 3u);

    auto& manager = Timeline::DataBaseManager::Instance();
    EXPECT_TRUE(manager.GetAllTracePools().empty());
    EXPECT_TRUE(Timeline::GetAllMemoryDatabases().empty());
    EXPECT_TRUE(Timeline::GetAllSummaryDatabases().empty());
    EXPECT_TRUE(Timeline::GetAllPlatformDatabases().empty());
    // A lookup gives the id itself back when no name is cached for it, so "1" for "1" means the
    // strings are gone.
    EXPECT_EQ(FullDb::DbTraceDataBase::LookupString(path, "1"), "1") << "no name cached";
    EXPECT_TRUE(Timeline::HostKeyRegistry::Instance().GetEntries().empty());
    EXPECT_EQ(ParseStatusManager::Instance().GetStatus(RANKS.front()), ParseState::NONE);
    // Nothing is reported once the reset has returned.
    FullDbParser::Instance().Reset();
    EXPECT_EQ(owner.Reports().size(), reportsAtReset);
}

// The last unit fails: on a full disk (a write of its file refused) or on a sound file.
class FailingConnectionUnit : public FullDb::AbstractParseUnit<FullDb::DbTraceDataBase> {
public:
    explicit FailingConnectionUnit(bool full) : full(full) {}
    // Takes the real unit's name, under which the test registers this class in its place.
    std::string GetUnitName() override { return FullDb::CONNECTION_CATEGORY_UNIT; }
    bool Prepare(const std::string&, const std::shared_ptr<FullDb::DbTraceDataBase>& database,
                 std::string& error) override
    {
        if (full) {
            // No disk is filled: the fault is merely recorded, with ENOSPC for the "-wal" file,
            // SQLite's write-ahead log beside the database.
            StorageFaults::Instance().RecordNoRoom(database->GetDbPath(), database->GetDbPath() + "-wal", ENOSPC);
        }
        error = "no connection categories";
        return false;
    }
    bool Process(const std::string&, const std::shared_ptr<FullDb::DbTraceDataBase>&, std::string&) override
    {
        // Succeeds, so the unit's failure can come from Prepare alone.
        return true;
    }

private:
    const bool full;
};

// Calls the condition repeatedly and once more at the end, so it must be free of side effects; one
// that becomes true right at the deadline still counts.
bool WaitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Both sides of a comparison with the file are read ahead once its units ended, unless its ranks
// failed after all (a unit met a full disk): they are taken back, and no read is left for them.
TEST_F(FullDbParserTest, OnlyAFileWhoseRanksStayIsReadAheadForAComparison)
{
    struct Case {
        const char* name;
        std::optional<bool> failingUnitFull;  // none: every unit completes
        bool ranksStay;
    };
    const std::vector<Case> cases = {
        {"units complete", std::nullopt, true},
        {"a unit fails on a sound file", false, true},
        {"a unit fails on a full disk", true, false},
    };
    auto& readAhead = Operator::DetailSidesReadAhead::Instance();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Asks whether a value is present, not whether it is true: the sound-file case holds false
        // and still gets the failing unit.
        if (test.failingUnitFull) {
            // Copied into a local and captured by value, because the registry keeps the factory
            // after this block has ended.
            const bool full = *test.failingUnitFull;
            FullDb::ParseUnitRegistry::Instance().Register(
                FullDb::CONNECTION_CATEGORY_UNIT, [full] { return std::make_unique<FailingConnectionUnit>(full); });
        }
        // Each case has its own file, such as "units complete.db", so a path noted in an earlier
        // case cannot pass for this one.
        const std::string path = Build(TwoLanes(), std::string(test.name) + ".db");
        // Reported as parsed first, in every case (the ranks may fail right after).
        const auto reports = Import(path);
        ASSERT_EQ(reports.size(), RANKS.size());
        for (const ParseEndReport& report : reports) {
            EXPECT_TRUE(report.success) << report.id;
        }
        if (test.ranksStay) {
            EXPECT_TRUE(WaitUntil([&] { return readAhead.NewestFile() == path; }));
            EXPECT_EQ(ParseStatusManager::Instance().GetStatus(RANKS.front()), ParseState::COMPLETED);
        } else {
            // The ranks fail once the units ended, where the file would have been noted.
            EXPECT_TRUE(WaitUntil(
                [] { return ParseStatusManager::Instance().GetStatus(RANKS.front()) == ParseState::FAILED; }));
        }
        // Once no task runs, the unit can be swapped back without an import picking it up halfway,
        // and the check below cannot be overtaken by a late note. The newest file noted survives
        // this reset, as the cases whose ranks stay rely on.
        Settle();
        FullDb::ParseUnitRegistry::Instance().Register(
            FullDb::CONNECTION_CATEGORY_UNIT, [] { return std::make_unique<FullDb::ConnectionCatsParseUnit>(); });
        EXPECT_EQ(readAhead.NewestFile() == path, test.ranksStay);
        // The reads of the sides noted end here, not under a later test.
        readAhead.StopAll();
        // Settle has reset the parser, so the owner is attached again to receive the next case's
        // reports.
        owner.Attach(FullDbParser::Instance());
    }
}

}  // namespace
