// The OS runtime API lanes: windows per host thread, names through STRING_IDS, details and
// the failure texts.

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/repository/OSRTApiRepo.h"
#include "tests/modules/timeline/engine/RepositoryTestSupport.h"
#include "tests/support/LogCapture.h"

namespace EngineTest {
namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Test::LogCapture;

constexpr uint64_t ALL = std::numeric_limits<uint64_t>::max();

// Thread 7: 1 (1000-2000, "open"), 2 (2000-2500, name without text), 4 (3000-3000, "close");
// thread 8: 3.
const char* CALLS_SQL = R"(
INSERT INTO STRING_IDS(id, value) VALUES (960, 'open'), (961, 'close');
INSERT INTO OSRT_API(name, globalTid, startNs, endNs) VALUES
  (960, 7, 1000, 2000), (999, 7, 2000, 2500), (960, 8, 1000, 2000), (961, 7, 3000, 3000);
)";

class OSRTApiRepoTest : public RepositoryFixture {
protected:
    void SetUp() override
    {
        RepositoryFixture::SetUp();
        path = Open(Sample().Sql(CALLS_SQL));
    }

    std::vector<uint64_t> Lane(const std::string& thread, uint64_t start, uint64_t end, uint64_t offset = 0)
    {
        std::vector<SimpleSlice> slices;
        repository.QuerySimpleSlice(Query(Track(thread, "OSRT_API"), start, end, offset), slices);
        for (const SimpleSlice& slice : slices) {
            EXPECT_EQ(slice.depth, 0U);
        }
        std::vector<uint64_t> ids = IdsOf(slices);
        std::sort(ids.begin(), ids.end());  // the database's order
        return ids;
    }

    OSRTApiRepo repository;
    std::string path;
};

TEST_F(OSRTApiRepoTest, ALaneShowsItsThreadsCallsWithBothWindowEndsIncluded)
{
    const struct {
        uint64_t start;
        uint64_t end;
        uint64_t offset;
        std::vector<uint64_t> ids;
    } cases[]{
        {0, ALL, 0, {1, 2, 4}},     {0, ALL, 100, {1, 2, 4}}, {2000, 2000, 0, {1, 2}},
        {1500, 1900, 100, {1, 2}},  {2501, 2999, 0, {}},      {3000, 3000, 0, {4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Lane("7", c.start, c.end, c.offset), c.ids) << c.start << ".." << c.end << "+" << c.offset;
    }
    EXPECT_EQ(Lane("8", 0, ALL), (std::vector<uint64_t>{3}));
}

TEST_F(OSRTApiRepoTest, CompeteSlicesAndDetailsAreNamedThroughStringIds)
{
    std::vector<CompeteSlice> slices;
    repository.QueryCompeteSlice(Query(0, 0, 0), {4, 2, 1, 404}, slices);
    std::sort(slices.begin(), slices.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    ASSERT_EQ(IdsOf(slices), (std::vector<uint64_t>{1, 4}));  // 2's name has no text
    EXPECT_EQ(slices[0].name, "open");
    EXPECT_EQ(slices[0].endTime, 2000U);
    EXPECT_EQ(slices[1].name, "close");

    CompeteSlice detail;
    detail.depth = 9;
    detail.args = "old";
    ASSERT_TRUE(repository.QuerySliceDetail(DetailQuery("4"), detail));
    EXPECT_EQ(detail.id, 4U);
    EXPECT_EQ(detail.startTime, 3000U);
    EXPECT_EQ(detail.name, "close");
    EXPECT_EQ(detail.args, "");
    EXPECT_EQ(detail.depth, 9U);

    for (const std::string id : {"404", "abc", "2"}) {
        CompeteSlice untouched;
        untouched.name = "kept";
        EXPECT_TRUE(repository.QuerySliceDetail(DetailQuery(id), untouched)) << id;
        EXPECT_EQ(untouched.name, "kept") << id;
    }
}

TEST_F(OSRTApiRepoTest, FailuresAreLoggedAtErrorLevel)
{
    std::vector<LoggedFailure> failures = LaneRepositoryFailures(repository, "OSRT_API query all slice track info does not exist, track is: ", Vorn::LogLevel::ERROR,
                                                                 "OSRT_API open database failed.", Vorn::LogLevel::ERROR);
    failures.push_back({"OSRT_API open database failed.", Vorn::LogLevel::ERROR, [this] {
                            SliceQuery query = DetailQuery("1");
                            query.rankId = Vorn::Module::RankId("missing");
                            CompeteSlice detail;
                            EXPECT_FALSE(repository.QuerySliceDetail(query, detail));
                        }});
    ExpectLoggedFailures(failures);
}

}  // namespace
}  // namespace EngineTest
