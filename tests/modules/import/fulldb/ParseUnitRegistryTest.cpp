// The parse-unit framework with units of the test's own: order, the once-only guard, the
// database-type check, and a unit that throws.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/import/fulldb/ParseUnitRegistry.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "protocol/ParseEvents.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

using namespace Vorn::Module::FullDb;
using Vorn::Module::Timeline::TextTraceDatabase;

namespace {

// Drives the singleton ParseUnitRegistry with four template-made units and judges the result by
// the events sent to a recording session and by the log. The fixture opens a text-type trace
// database under the id unit-rank and registers the units before each test; a unit's name decides
// whether it succeeds, fails in Prepare or throws in Process. Successful Process calls append to
// the shared vector below, which SetUp clears, and Events flattens the sent events into strings
// that can be compared in one go. TearDown takes the units out again, since the registry outlives
// the fixture.
std::vector<std::string> runs;  // unit names in the order their Process ran

// Records its run; fails in Prepare or throws in Process when its name says so.
template <const char* Name>
class TestUnit : public AbstractParseUnit<TextTraceDatabase> {
public:
    std::string GetUnitName() override { return Name; }
    bool Prepare(const std::string&, const std::shared_ptr<TextTraceDatabase>&, std::string& error) override
    {
        // The name is the switch, so a unit for another outcome needs only a constant with the
        // right word in it.
        if (std::string(Name).find("FAILING") != std::string::npos) {
            error = "prepare failed";
            return false;
        }
        return true;
    }
    bool Process(const std::string&, const std::shared_ptr<TextTraceDatabase>&, std::string&) override
    {
        if (std::string(Name).find("THROWING") != std::string::npos) {
            // The exception text "stoi" must come back in the event's errorMsg and in the log, and
            // the units later in the list must still run.
            throw std::out_of_range("stoi");
        }
        // The failing unit would get here if its Process were called, as its name lacks THROWING;
        // its absence from `runs` therefore shows that a failed Prepare stops the unit.
        runs.push_back(Name);
        return true;
    }
};

// Named arrays with static storage, because a string literal cannot be a template argument.
constexpr char FIRST[] = "TEST_UNIT_FIRST";
constexpr char SECOND[] = "TEST_UNIT_SECOND";
constexpr char FAILING[] = "TEST_UNIT_FAILING";
constexpr char THROWING[] = "TEST_UNIT_THROWING";

class ParseUnitRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        runs.clear();
        Vorn::Test::TraceDbBuilder().Schema().Build(dir.Path() / "trace.db");
        // The id given here is the one ExecuteUnits looks up and the events carry as dbId.
        trace = std::make_unique<Vorn::Test::ScopedTraceDatabase>("unit-rank", (dir.Path() / "trace.db").string(),
                                                                  Vorn::Module::Timeline::DataType::TEXT);
        // The registrars are gone when SetUp returns while the tests run the units later, so a
        // registration has to last until Unregister is called by name.
        ParseUnitRegistrar<TestUnit<FIRST>> first(FIRST);
        ParseUnitRegistrar<TestUnit<SECOND>> second(SECOND);
        ParseUnitRegistrar<TestUnit<FAILING>> failing(FAILING);
        ParseUnitRegistrar<TestUnit<THROWING>> throwing(THROWING);
    }
    void TearDown() override
    {
        for (const char* name : {FIRST, SECOND, FAILING, THROWING}) {
            ParseUnitRegistry::Instance().Unregister(name);
        }
    }
    // (unitName, parseResult, errorMsg, dbId) of every event sent.
    std::vector<std::string> Events() const
    {
        std::vector<std::string> out;
        for (const auto& event : session.session->events) {
            // Expects nothing but unit-completed events in the session, as the cast result is used
            // directly.
            const auto* unit = dynamic_cast<const Vorn::Protocol::ParseUnitCompletedEvent*>(event.get());
            out.push_back(unit->unitName + "|" + (unit->parseResult ? "true" : "false") + "|" + unit->errorMsg +
                          "|" + unit->dbId + "|" + unit->moduleName);
        }
        return out;
    }

    Vorn::Test::TempDir dir{"pendrask-units"};
    // Declared after `dir` and so destroyed before it: the database goes before the folder that
    // holds its file.
    std::unique_ptr<Vorn::Test::ScopedTraceDatabase> trace;
    Vorn::Test::SessionScope session;
};

TEST_F(ParseUnitRegistryTest, UnitsRunInListOrderOnceAndFailAlone)
{
    Vorn::Test::LogCapture log;
    // SECOND stands ahead of FIRST, the reverse of registration, so the run order can only come
    // from this list. The unregistered name yields no event and no log line.
    ParseUnitRegistry::Instance().ExecuteUnits(
        "unit-rank", {SECOND, "NOT_REGISTERED", THROWING, FAILING, FIRST});
    EXPECT_EQ(runs, (std::vector<std::string>{SECOND, FIRST}));
    EXPECT_EQ(Events(), (std::vector<std::string>{"TEST_UNIT_SECOND|true||unit-rank|timeline",
                                                  "TEST_UNIT_THROWING|false|stoi|unit-rank|timeline",
                                                  "TEST_UNIT_FAILING|false|prepare failed|unit-rank|timeline",
                                                  "TEST_UNIT_FIRST|true||unit-rank|timeline"}));
    EXPECT_FALSE(log.Contains("NOT_REGISTERED"));
    EXPECT_TRUE(log.Contains("End execute parse unit, unit name:TEST_UNIT_FAILING, result:false"));
    EXPECT_TRUE(log.Contains("Execute parse unit failed, error:stoi"));

    // Second run: the finished units are skipped and still reported as successes.
    session.session->events.clear();
    // FIRST has finished and is not run again, which keeps `runs` at two; FAILING never completed,
    // so it is tried again and reports the same error.
    ParseUnitRegistry::Instance().ExecuteUnits("unit-rank", {FIRST, FAILING});
    EXPECT_EQ(runs.size(), 2U);
    EXPECT_TRUE(log.Contains("The parser unit status is completed, skip paring, unit name:TEST_UNIT_FIRST"));
    EXPECT_EQ(Events(), (std::vector<std::string>{"TEST_UNIT_FIRST|true||unit-rank|timeline",
                                                  "TEST_UNIT_FAILING|false|prepare failed|unit-rank|timeline"}));
}

TEST_F(ParseUnitRegistryTest, MissingDatabaseAndWrongTypeFailEveryUnit)
{
    ParseUnitRegistry::Instance().ExecuteUnits("no-such-rank", {FIRST});

    const std::string profilerPath = (dir.Path() / "profiler_0.db").string();
    Vorn::Test::ProfilerDbBuilder().Schema().Build(profilerPath);
    // The database exists under its id but is of type DB, so the cast to TextTraceDatabase is what
    // fails, not the lookup.
    Vorn::Test::ScopedTraceDatabase profiler("profiler-rank", profilerPath, Vorn::Module::Timeline::DataType::DB);
    ParseUnitRegistry::Instance().ExecuteUnits("profiler-rank", {FIRST});

    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(Events(),
              (std::vector<std::string>{
                  "TEST_UNIT_FIRST|false|Failed to parse unit, the database is not exist. Unit "
                  "name:TEST_UNIT_FIRST|no-such-rank|timeline",
                  "TEST_UNIT_FIRST|false|Failed to cast database to expected type. Unit "
                  "name:TEST_UNIT_FIRST|profiler-rank|timeline"}));
}

TEST_F(ParseUnitRegistryTest, EmptyListSendsNothing)
{
    ParseUnitRegistry::Instance().ExecuteUnits("unit-rank", {});
    EXPECT_TRUE(Events().empty());
}

}  // namespace
