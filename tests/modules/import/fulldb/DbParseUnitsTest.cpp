// The three parse units of a profiler database run through the registry on small fixtures:
// what each checks before it runs, its error text, and its completion marker.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/import/fulldb/ParseUnitRegistry.h"
#include "protocol/ParseEvents.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

using namespace Vorn::Module::FullDb;
using Vorn::Test::ReadSqlRows;

namespace {

class DbParseUnitsTest : public ::testing::Test {
protected:
    // Builds the fixture, registers it and runs the one unit; returns "result|error" of its event.
    std::string Run(const std::string& unit, Vorn::Test::ProfilerDbBuilder builder)
    {
        builder.Build(path);
        Vorn::Test::ScopedTraceDatabase trace("units-rank", path, Vorn::Module::Timeline::DataType::DB);
        ParseUnitRegistry::Instance().ExecuteUnits("units-rank", {unit});
        const auto* event =
            dynamic_cast<const Vorn::Protocol::ParseUnitCompletedEvent*>(session.session->SentEvents().back());
        return (event->parseResult ? "true|" : "false|") + event->errorMsg;
    }
    // The unit's completion marker; none when nothing was ever marked.
    std::vector<std::string> Marker(const std::string& unit)
    {
        if (ReadSqlRows(path, "SELECT count(*) FROM sqlite_master WHERE name = 'status_info'").front() == "0") {
            return {};
        }
        return ReadSqlRows(path, "SELECT value FROM status_info WHERE key = '" + unit + "'");
    }
    static Vorn::Test::ProfilerDbBuilder Sample(const std::set<std::string>& omitted = {}, bool overlap = true)
    {
        Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
        options.omittedTables = omitted;
        options.withOverlapAnalysis = overlap;
        Vorn::Test::ProfilerDbBuilder builder;
        builder.Schema(options).SampleRows();
        return builder;
    }

    Vorn::Test::TempDir dir{"pendrask-db-units"};
    std::string path = (dir.Path() / "profiler.db").string();
    Vorn::Test::SessionScope session;
};

TEST_F(DbParseUnitsTest, OverlapAnalysisNeedsItsTable)
{
    EXPECT_EQ(Run(OVERLAP_ANALYSIS_UNIT, Sample({}, false)),
              "false|Generate overlap analysis:Table OVERLAP_ANALYSIS is not exist.");
    EXPECT_TRUE(Marker(OVERLAP_ANALYSIS_UNIT).empty());
}

TEST_F(DbParseUnitsTest, WaitTimeNeedsTaskRowsAndOneOfItsTables)
{
    EXPECT_EQ(Run(WAIT_TIME_UNIT, Sample({"COMPUTE_TASK_INFO"})), "true|");
    EXPECT_EQ(Marker(WAIT_TIME_UNIT), std::vector<std::string>{"FINISH"});
}

TEST_F(DbParseUnitsTest, WaitTimeFailsOnAnEmptyTask)
{
    EXPECT_EQ(Run(WAIT_TIME_UNIT, Sample().Sql("DELETE FROM TASK;")),
              "false|Update wait time:Table is not exist or table data invalid.");
    EXPECT_TRUE(Marker(WAIT_TIME_UNIT).empty());
}

TEST_F(DbParseUnitsTest, WaitTimeThatCannotBeWrittenStaysUnmarked)
{
    // The profiler's file as written has no waitNs column until the import adds it.
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    options.raw = true;
    Vorn::Test::ProfilerDbBuilder builder;
    builder.Schema(options).SampleRows();
    EXPECT_EQ(Run(WAIT_TIME_UNIT, builder), "false|");
    EXPECT_TRUE(Marker(WAIT_TIME_UNIT).empty());
}

TEST_F(DbParseUnitsTest, ConnectionCategoriesOfAnExistingTableAreLeftAsTheyWere)
{
    EXPECT_EQ(Run(CONNECTION_CATEGORY_UNIT,
                  Sample().Sql("CREATE TABLE connectionCats(connectionId INTEGER, cat TEXT);"
                               "INSERT INTO connectionCats VALUES (1, 'mine');")),
              "true|");
    EXPECT_EQ(ReadSqlRows(path, "SELECT * FROM connectionCats"), std::vector<std::string>{"1|mine"});
    EXPECT_EQ(Marker(CONNECTION_CATEGORY_UNIT), std::vector<std::string>{"FINISH"});
}

}  // namespace
