// The python garbage-collection lanes: windows per host thread, names in lists and details,
// and the failure texts.

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/repository/PythonGcRepo.h"
#include "tests/modules/timeline/engine/RepositoryTestSupport.h"
#include "tests/support/LogCapture.h"

namespace EngineTest {
namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Test::LogCapture;

// Checks the garbage-collection repository on a four-row table whose times are small enough to
// follow by hand. The fixture registers the file for the lane and turns a thread and a window into
// a lane query; by-id lists and details need the rank alone. A detail query can also name another
// file through dbPath, which one test does with a second database. Failures are run through the
// checks shared by the lane repositories.
constexpr uint64_t ALL = std::numeric_limits<uint64_t>::max();

// Thread 7: 1 (7000-7300), 2 (7300-7400), 4 (8000-8000); thread 8: 3.
const char* GC_SQL = R"(
CREATE TABLE GC_RECORD (startNs INTEGER, endNs INTEGER, globalTid INTEGER);
INSERT INTO GC_RECORD(startNs, endNs, globalTid) VALUES
  (7000, 7300, 7), (7300, 7400, 7), (7000, 7300, 8), (8000, 8000, 7);
)";

// GC_RECORD is left out of the standard schema because GC_SQL creates it. Its rows get the ids 1
// to 4 in insertion order, and the tests rely on those numbers.
ProfilerDbBuilder GcDatabase()
{
    ProfilerDbBuilder::SchemaOptions options;
    options.omittedTables = {"GC_RECORD"};
    ProfilerDbBuilder builder;
    builder.Schema(options).SampleRows().Sql(GC_SQL);
    return builder;
}

class PythonGcRepoTest : public RepositoryFixture {
protected:
    void SetUp() override
    {
        // The base set-up clears the registries and so has to come before Open.
        RepositoryFixture::SetUp();
        path = Open(GcDatabase());
    }

    std::vector<SimpleSlice> Lane(const std::string& thread, uint64_t start, uint64_t end, uint64_t offset = 0)
    {
        std::vector<SimpleSlice> slices;
        repository.QuerySimpleSlice(Query(Track(thread, "Python GC"), start, end, offset), slices);
        return slices;
    }

    PythonGcRepo repository{std::make_unique<PythonGCTable>()};
    std::string path;
};

TEST_F(PythonGcRepoTest, ALaneShowsItsThreadsCollectionsWithBothWindowEndsIncluded)
{
    // The offset is added to both bounds: 6500 + 500 gives the single point 7000, where row 1
    // starts. From 7301 to 7999 row 1 has ended at 7300 and row 4 has not begun. Unclamped, ALL +
    // 500 would wrap to 499 and find nothing.
    const struct {
        uint64_t start;
        uint64_t end;
        uint64_t offset;
        std::vector<uint64_t> ids;
    } cases[]{
        {0, ALL, 0, {1, 2, 4}},
        {0, ALL, 500, {1, 2, 4}},  // the end saturates instead of wrapping
        {7300, 7300, 0, {1, 2}},   // one ends and one starts at the window
        {7301, 7999, 0, {2}},
        {7400, 8000, 0, {2, 4}},  // a zero-length slice inside
        {6000, 6999, 0, {}},
        {6500, 6500, 500, {1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IdsOf(Lane("7", c.start, c.end, c.offset)), c.ids) << c.start << ".." << c.end << "+" << c.offset;
    }
    EXPECT_EQ(IdsOf(Lane("8", 0, ALL)), (std::vector<uint64_t>{3}));
    // The table has no depth or name column, so lane slices get depth 0 and an empty name.
    for (const SimpleSlice& slice : Lane("7", 0, ALL)) {
        EXPECT_EQ(slice.depth, 0U);
        EXPECT_EQ(slice.name, "");
    }
    EXPECT_EQ(Lane("7", 0, ALL).front(), (SimpleSlice{1, 7000, 7300, 0, ""}));
}

TEST_F(PythonGcRepoTest, ListsNamePythonGcAndTheDetailPythonGC)
{
    std::vector<CompeteSlice> slices;
    slices.push_back(CompeteSlice{});
    repository.QueryCompeteSlice(Query(0, 0, 0), {3, 1, 404}, slices);
    ASSERT_EQ(slices.size(), 3U);  // appended to what was there
    for (size_t i = 1; i < slices.size(); ++i) {
        EXPECT_EQ(slices[i].name, "Python GC");
        EXPECT_EQ(slices[i].depth, 0U);
    }
    // Rows 3 and 1 both start at 7000, so the sum holds whichever comes back first; 404 adds no
    // entry.
    EXPECT_EQ(slices[1].startTime + slices[2].startTime, 14000U);

    // Non-default values are set beforehand to show which fields the detail leaves alone.
    CompeteSlice detail;
    detail.depth = 9;
    detail.duration = 5;
    ASSERT_TRUE(repository.QuerySliceDetail(DetailQuery("2"), detail));
    EXPECT_EQ(detail.id, 2U);
    EXPECT_EQ(detail.startTime, 7300U);
    EXPECT_EQ(detail.endTime, 7400U);
    EXPECT_EQ(detail.name, "PythonGC");
    EXPECT_EQ(detail.depth, 9U);  // left as it was
    EXPECT_EQ(detail.duration, 5U);

    LogCapture log;
    CompeteSlice untouched;
    untouched.name = "kept";
    EXPECT_FALSE(repository.QuerySliceDetail(DetailQuery("404"), untouched));
    EXPECT_EQ(untouched.name, "kept");
    EXPECT_TRUE(log.Contains("Failed to query pythonGC slice detail by id. id is: 404"));
}

// Both files hold a row 1 and both queries use the same rank, so dbPath alone decides between
// start 1 and start 7000. A query without it reads the file registered for the rank.
TEST_F(PythonGcRepoTest, TheDetailReadsTheFileOfDbPath)
{
    const std::string otherPath =
        Open(GcDatabase().Sql("UPDATE GC_RECORD SET startNs = 1, endNs = 2;"), "node11");
    SliceQuery query = DetailQuery("1");
    query.dbPath = Vorn::Module::DbPath(otherPath);
    CompeteSlice detail;
    ASSERT_TRUE(repository.QuerySliceDetail(query, detail));
    EXPECT_EQ(detail.startTime, 1U);
    ASSERT_TRUE(repository.QuerySliceDetail(DetailQuery("1"), detail));
    EXPECT_EQ(detail.startTime, 7000U);
}

TEST_F(PythonGcRepoTest, FailuresAreLoggedAtTheirLevels)
{
    // An unknown track is logged as a warning but a file that cannot be opened as an error, unlike
    // in the python API repository, where both are warnings.
    std::vector<LoggedFailure> failures = LaneRepositoryFailures(repository, "gcRecord query all slice track info is not exist, track is: ", Vorn::LogLevel::WARN,
                                                                 "gcRecord open database is failed", Vorn::LogLevel::ERROR);
    ExpectLoggedFailures(failures);
}

}  // namespace
}  // namespace EngineTest
