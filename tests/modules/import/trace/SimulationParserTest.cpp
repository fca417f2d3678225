// The simulation trace parser: always afresh, depths, the one marked unit, DeleteFile.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "modules/import/trace/TimelineCaches.h"
#include "modules/import/trace/TraceFileSimulationParser.h"
#include "protocol/ParseEvents.h"
#include "tests/modules/import/trace/ImportOwner.h"
#include "tests/modules/import/trace/TraceTestSupport.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn::Module;
using namespace Vorn::Module::Timeline;
using TraceImportTest::FileRows;
using TraceImportTest::ImportOwner;

namespace {

// The "E" events carry no pid or tid, so the id has to lead each one back to its "B", which names
// the lane. SET_FLAG 1 opens at 100 and closes at 250, and "op" from 120 to 130 lies inside it on
// the same lane, which gives a second depth.
constexpr const char* FIRST = R"([
{"ph":"B","name":"SET_FLAG","id":1,"pid":"core0","tid":"MTE2","ts":100},
{"ph":"E","name":"SET_FLAG","id":1,"ts":250},
{"ph":"X","name":"op","pid":"core0","tid":"MTE2","ts":120,"dur":10},
{"ph":"B","name":"WAIT_FLAG","id":9,"pid":"core0","tid":"VECTOR","ts":300}
])";
// The other half of "WAIT_FLAG" 9 is in the second file.
constexpr const char* SECOND = R"([{"ph":"E","name":"WAIT_FLAG","id":9,"ts":400},
{"ph":"X","name":"op2","pid":"core1","tid":"CUBE","ts":1,"dur":3}])";

// Members are built in declaration order and destroyed in reverse: the owner is built on the
// parser and so must follow it, and the database path needs the folder.
class SimulationParserTest : public ::testing::Test {
protected:
    // Runs before any member is destroyed, so the parser is reset while its owner, the session and
    // the folder still exist.
    void TearDown() override { parser.Reset(); }

    std::string Write(const std::string& name, const std::string& text)
    {
        return Vorn::Test::WriteFile(dir.Path() / name, text);
    }

    Vorn::Test::TempDir dir{"pendrask-simulation"};
    Vorn::Test::SessionScope session;
    TraceFileSimulationParser parser;
    ImportOwner owner{parser};
    std::string db = (dir.Path() / "sim.db").string();
};

TEST_F(SimulationParserTest, TwoFilesImportAfreshWithDepthsAndOneMarkedUnit)
{
    const std::string first = Write("a.json", FIRST);
    const std::string second = Write("b.json", SECOND);
    const std::string fileId = ImportOwner::Register("sim", db);
    for (int round = 0; round < 2; ++round) {
        // A finished marker of an earlier import does not skip the depth pass.
        if (round == 1) {
            // Clearing the depths makes a skipped pass visible: the rows read at the end would
            // then lack their 0 and 1.
            Vorn::Test::WriteSqlDatabase(db, "UPDATE status_info SET value = 'FINISH' WHERE key = 'OPERATOR_DEPTH';"
                                             "UPDATE slice SET depth = NULL;");
        }
        parser.Parse({first, second}, "sim", first, fileId);
        // Reports add up over both rounds, so round 0 waits for one and round 1 for two.
        ASSERT_TRUE(owner.WaitForReports(static_cast<size_t>(round + 1)));
        ParseStatusManager::Instance().WaitParseFinished({"sim"});
        parser.WaitForTasks();  // the unit's event follows the report
        EXPECT_TRUE(owner.Reports().back().success) << owner.Reports().back().message;
        EXPECT_EQ(owner.Reports().back().dbPath, fileId);
        EXPECT_EQ(ParseStatusManager::Instance().GetStatus("sim"), ParseState::COMPLETED);
    }
    // Four rows after two imports: the second replaces the first instead of adding to it. Times
    // are microseconds times 1000, so WAIT_FLAG from 300 to 400 is stored as 300000 with duration
    // 100000, joined across the two files. Capitals sort before small letters here.
    EXPECT_EQ(FileRows(db, "SELECT name, timestamp, duration, depth FROM slice ORDER BY name"),
              (std::vector<std::string>{"SET_FLAG|100000|150000|0", "WAIT_FLAG|300000|100000|0", "op|120000|10000|1",
                                        "op2|1000|3000|0"}));
    // Four keys are asked for and two come back: the other two must have no row at all.
    EXPECT_EQ(FileRows(db, "SELECT key, value FROM status_info WHERE key IN ('OPERATOR_DEPTH', 'CONNECTION_CATEGORY', "
                           "'WAIT_TIME', 'OVERLAP_ANALYSIS') ORDER BY key"),
              (std::vector<std::string>{"CONNECTION_CATEGORY|FINISH", "OPERATOR_DEPTH|FINISH"}));
    std::vector<std::string> units;
    for (const auto& event : session.session->events) {
        const auto* unit = dynamic_cast<const Vorn::Protocol::ParseUnitCompletedEvent*>(event.get());
        units.push_back(unit->unitName + "|" + unit->dbId + "|" + (unit->parseResult ? "true" : "false"));
    }
    // Two equal entries, one for each round.
    EXPECT_EQ(units, (std::vector<std::string>(2, "CONNECTION_CATEGORY|" + fileId + "|true")));
}

TEST_F(SimulationParserTest, AFailingChunkIsReportedOnceAndDeleteFileForgetsPendingHalves)
{
    const std::string good = Write("a.json", FIRST);
    // The stray commas make this invalid JSON; it sits between two readable files.
    const std::string bad = Write("bad.json", R"([{"ph":"X",,}])");
    const std::string fileId = ImportOwner::Register("sim-bad", db);
    parser.Parse({good, bad, good}, "sim-bad", good, fileId);
    ASSERT_TRUE(owner.WaitForReports(1));
    ParseStatusManager::Instance().WaitParseFinished({"sim-bad"});
    // A chunk that fails to parse still ends the rank as completed, with the failure carried by
    // the report alone; a database that can't be opened ends it as failed.
    EXPECT_EQ(ParseStatusManager::Instance().GetStatus("sim-bad"), ParseState::COMPLETED);

    // Plants an unmatched half under the rank, so that DeleteFile has something to drop.
    TimelineCaches::Instance().WithPendingMaps([](auto& setMap, auto&) { setMap["sim-bad"]["3"] = Trace::Slice(); });
    TraceFileSimulationParser::DeleteFile({"sim-bad"});
    bool pending = true;
    // Looks for the rank's own key, so even an empty map left behind would count as pending. The
    // flag starts true and turns false only if the lookup runs and finds nothing.
    TimelineCaches::Instance().WithPendingMaps([&pending](auto& setMap, auto&) { pending = setMap.count("sim-bad") != 0; });
    EXPECT_FALSE(pending);
    // Counted after DeleteFile, so a second report made by then would show here too.
    ASSERT_EQ(owner.Reports().size(), 1U);
    EXPECT_FALSE(owner.Reports()[0].success);
}

TEST_F(SimulationParserTest, AMissingDatabaseFailsTheRank)
{
    const std::string good = Write("a.json", FIRST);
    // This file id was never registered, unlike those of the other tests.
    parser.Parse({good}, "sim-none", good, "/nowhere/sim.db");
    ASSERT_TRUE(owner.WaitForReports(1));
    ParseStatusManager::Instance().WaitParseFinished({"sim-none"});
    EXPECT_EQ(owner.Reports()[0].message, "Failed to open db. Please delete dbFile and try again or see logs.");
    EXPECT_EQ(ParseStatusManager::Instance().GetStatus("sim-none"), ParseState::FAILED);
}

}  // namespace
