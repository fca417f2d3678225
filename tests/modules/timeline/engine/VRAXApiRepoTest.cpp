// The VRAX API lanes: windows per host thread and API level, compete names, details and
// the name search.

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/repository/VRAXApiRepo.h"
#include "tests/modules/timeline/engine/RepositoryTestSupport.h"
#include "tests/support/LogCapture.h"

namespace EngineTest {
namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Test::LogCapture;

// Sample rank (calls 100 and 101 of thread 7 at level 5000 "runtime") plus a call at another
// level, one of another thread, and one whose level and name have no text.
const char* CALLS_SQL = R"(
INSERT INTO VRAX_API(startNs, endNs, type, globalTid, connectionId, name, depth) VALUES
  (2100, 2200, 5500, 7, 102, 11, 0),
  (2100, 2200, 5000, 8, 103, 11, 0),
  (4000, 4100, 9999, 7, 104, 98, 3);
)";

// Checks the host API lanes: windows, compete names, details and the name search, on a sample rank
// widened by CALLS_SQL. SetUp opens that rank and fills the strings cache, which the compete names
// need. Lanes are addressed by thread and level through Track, while compete slices and details
// are found by call id, which is the connection id of the row.
class VRAXApiRepoTest : public RepositoryFixture {
protected:
    void SetUp() override
    {
        RepositoryFixture::SetUp();
        path = Open(Sample().Sql(CALLS_SQL));
        FillStringsCache();
    }

    // Reads one lane of thread 7, at level 5000 unless told otherwise. Whole slices are returned,
    // so that depth and times can be compared as well as ids.
    std::vector<SimpleSlice> Lane(uint64_t start, uint64_t end, uint64_t offset = 0, const std::string& tid = "5000")
    {
        std::vector<SimpleSlice> slices;
        repository.QuerySimpleSlice(Query(Track("7", tid), start, end, offset), slices);
        return slices;
    }

    VRAXApiRepo repository;
    std::string path;
};

// Unlike the communication lanes, a call that ends exactly at the window's start is still shown.
// The first check adds an offset of 500 to the largest end, so the sum must not wrap to 499, which
// lies before both calls.
TEST_F(VRAXApiRepoTest, ALaneShowsTheCallsOfItsThreadAndLevelWithBothWindowEndsIncluded)
{
    // Call 100 runs 2000-2500, call 101 3000-3400.
    EXPECT_EQ(IdsOf(Lane(0, std::numeric_limits<uint64_t>::max(), 500)), (std::vector<uint64_t>{100, 101}));
    EXPECT_EQ(IdsOf(Lane(2000, 2500, 500)), (std::vector<uint64_t>{100, 101}));  // 2500..3000 touches both
    // The offset makes this window 2501 to 2999, which falls in the gap between the two calls.
    EXPECT_EQ(IdsOf(Lane(2001, 2499, 500)), (std::vector<uint64_t>{}));
    EXPECT_EQ(Lane(0, 10000).front(), (SimpleSlice{100, 2000, 2500, 1, ""}));
    // Call 103 runs at the same time as call 102 but on thread 8 and another level, so it is
    // missing here.
    EXPECT_EQ(IdsOf(Lane(0, 10000, 0, "5500")), (std::vector<uint64_t>{102}));
}

TEST_F(VRAXApiRepoTest, CompeteSlicesComeForThePresentIdsNamedByTheCacheOrTheirDigits)
{
    std::vector<CompeteSlice> slices;
    const SliceQuery query = Query(Track("7", "5000"), 0, 0);
    // Call 104 lies at level 9999, not on the queried track, and is still returned: the ids alone
    // decide. The id 999 has no call and gives no entry.
    repository.QueryCompeteSlice(query, {101, 104, 999}, slices);
    ASSERT_EQ(slices.size(), 2U);
    // Sorted by id, because the checks below rely on call 101 standing first.
    std::sort(slices.begin(), slices.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    EXPECT_EQ(slices[0].name, "LaunchKernel");
    EXPECT_EQ(slices[0].startTime, 3000U);
    EXPECT_EQ(slices[0].endTime, 3400U);
    EXPECT_EQ(slices[0].depth, 1U);
    EXPECT_EQ(slices[1].name, "98");

    LogCapture log;
    slices.clear();
    // With no ids asked for, even an unknown track leaves the log empty.
    repository.QueryCompeteSlice(Query(999, 0, 0), {}, slices);
    EXPECT_TRUE(slices.empty());
    EXPECT_TRUE(log.Records().empty());
}

// The query carries a call id and no track. A level or name without a text leaves an empty value
// in the arguments and the detail still succeeds, where the compete query would show the digits.
TEST_F(VRAXApiRepoTest, DetailsShowTheCallsThreadLevelNameAndConnection)
{
    CompeteSlice detail;
    ASSERT_TRUE(repository.QuerySliceDetail(DetailQuery("100"), detail));
    EXPECT_EQ(detail.args, R"j({"globalTid":"7","type":"runtime","name":"LaunchKernel","connectionId":"100"})j");
    EXPECT_EQ(detail.name, "LaunchKernel");
    EXPECT_EQ(detail.depth, 1U);
    EXPECT_EQ(detail.startTime, 2000U);
    EXPECT_EQ(detail.endTime, 2500U);

    CompeteSlice bare;
    ASSERT_TRUE(repository.QuerySliceDetail(DetailQuery("104"), bare));
    EXPECT_EQ(bare.args, R"j({"globalTid":"7","type":"","name":"","connectionId":"104"})j");

    LogCapture log;
    CompeteSlice untouched;
    // A mark that shows whether a failed query writes to the caller's object; it must still be
    // there afterwards.
    untouched.name = "kept";
    EXPECT_FALSE(repository.QuerySliceDetail(DetailQuery("404"), untouched));
    EXPECT_EQ(untouched.name, "kept");
    EXPECT_TRUE(log.Contains("Failed to query VRAX slice detail by id. id is: 404"));
}

TEST_F(VRAXApiRepoTest, TheDetailReadsTheDatabaseNamedByDbPath)
{
    // Both databases hold call 100 and differ in its thread, 7 in the first and 70 here, so the
    // thread in the arguments tells which one was read.
    const std::string otherPath = Open(Sample().Sql("UPDATE VRAX_API SET globalTid = 70;"), "node11");
    SliceQuery query = DetailQuery("100");
    query.dbPath = Vorn::Module::DbPath(otherPath);
    CompeteSlice detail;
    ASSERT_TRUE(repository.QuerySliceDetail(query, detail));
    EXPECT_NE(detail.args.find(R"j("globalTid":"70")j"), std::string::npos);
}

// The search runs across threads and levels: the two hits at 2100 are call 102 at level 5500 and
// call 103 on thread 8. Hits carry no call id, so id stays 0.
TEST_F(VRAXApiRepoTest, NameSearchFindsCallsInOrderOfStart)
{
    NameListQuery query;
    query.fileId = LANE;
    query.names = {"LaunchKernel"};
    std::vector<CompeteSlice> found;
    ASSERT_TRUE(repository.FindSliceByNameList(query, found));
    std::vector<uint64_t> starts;
    for (const CompeteSlice& slice : found) {
        EXPECT_EQ(slice.id, 0U);
        EXPECT_EQ(slice.name, "LaunchKernel");
        starts.push_back(slice.startTime);
    }
    EXPECT_EQ(starts, (std::vector<uint64_t>{2000, 2100, 2100, 3000}));

    found.clear();
    // The result tells whether the name is known at all, not whether calls were found: a known
    // text without calls gives true and an empty list, an unknown text gives false.
    query.names = {"Enqueue"};  // a known text, but no call of that name
    EXPECT_TRUE(repository.FindSliceByNameList(query, found));
    EXPECT_TRUE(found.empty());
    query.names = {"nothing"};
    EXPECT_FALSE(repository.FindSliceByNameList(query, found));
}

}  // namespace
}  // namespace EngineTest
