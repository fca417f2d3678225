// A nanosecond trace written in microseconds with three decimals keeps every nanosecond
// through a whole import: slices, instants, flows and counters.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "modules/import/trace/TraceFileParser.h"
#include "tests/modules/import/trace/TraceTestSupport.h"
#include "tests/support/ImportOwner.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn::Module;
using namespace Vorn::Module::Timeline;
using TraceImportTest::FileRows;
using TraceImportTest::ImportOwner;

namespace {

// The values are too large for a double in either unit. Near 1.7e18 ns, doubles lie 256 apart, so
// a single conversion on the way from the text to the stored integer would change the expected
// rows.
TEST(ExactTimesImport, MicrosecondsWithThreeDecimalsKeepEveryNanosecond)
{
    // Through a double, .125 and .375 become .0 and .5 at this size (steps of 0.25 us).
    const std::string trace = R"({"traceEvents":[)"
                              R"({"ph":"X","name":"a","pid":1,"tid":2,"ts":1700000000000000.125,"dur":0.125},)"
                              R"({"ph":"I","name":"b","pid":1,"tid":2,"ts":1700000000000001.375},)"
                              R"({"ph":"s","id":7,"cat":"c","name":"f","pid":1,"tid":2,"ts":1700000000000000.125},)"
                              R"({"ph":"f","id":7,"cat":"c","name":"f","pid":1,"tid":2,"ts":1700000000000001.125,"bp":"e"},)"
                              R"({"ph":"C","name":"n","pid":1,"ts":1700000000000002.375,"args":{"v":1}}]})";
    const Vorn::Test::TempDir dir("pendrask-exact-times");
    const std::string file = Vorn::Test::WriteFile(dir.Path() / "trace.json", trace);
    const std::string db = (dir.Path() / "rank.db").string();
    // Declared before the pool and the parser, so it is destroyed after both.
    Vorn::Test::SessionScope session;
    auto pool = std::make_shared<Vorn::ThreadPool>(2);
    auto parser = std::make_unique<TraceFileParser>(pool);
    ImportOwner owner(*parser);
    // Registering ties the rank to its database path and yields the file id that Parse needs, so
    // it comes first.
    const std::string fileId = ImportOwner::Register("rank-exact", db);
    ASSERT_TRUE(parser->Parse({file}, "rank-exact", file, fileId));
    // The import runs on after Parse returns; the first report must have arrived before `at(0)` is
    // read.
    ASSERT_TRUE(owner.WaitForReports(1));
    // The database file is read directly below, so the rank has to be finished by then.
    ParseStatusManager::Instance().WaitParseFinished({"rank-exact"});
    ASSERT_TRUE(owner.Reports().at(0).success) << owner.Reports().at(0).message;

    // For slice a, 1700000000000000.125 us becomes 1700000000000000125 ns, and the duration of
    // 0.125 us adds 125 to give an end in ...250.
    EXPECT_EQ(FileRows(db, "SELECT name, timestamp, duration, end_time FROM slice ORDER BY timestamp"),
              (std::vector<std::string>{"a|1700000000000000125|125|1700000000000000250",
                                        "b|1700000000000001375|0|1700000000000001375"}));
    EXPECT_EQ(FileRows(db, "SELECT type, timestamp FROM flow ORDER BY timestamp"),
              (std::vector<std::string>{"s|1700000000000000125", "f|1700000000000001125"}));
    EXPECT_EQ(FileRows(db, "SELECT timestamp FROM counter"), std::vector<std::string>{"1700000000000002375"});
    parser->Reset();
}

}  // namespace
