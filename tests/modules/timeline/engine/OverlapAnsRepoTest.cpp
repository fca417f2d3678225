// The overlap-analysis lanes: windows per device and type, names and details by id, and the
// failure texts.

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/repository/OverlapAnsRepo.h"
#include "tests/modules/timeline/engine/RepositoryTestSupport.h"
#include "tests/support/LogCapture.h"

namespace EngineTest {
namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Test::LogCapture;

constexpr uint64_t ALL = std::numeric_limits<uint64_t>::max();

// Device 0 type 0: 1 (100-200), 2 (200-300); device 0 type 1: 3; device 1 type 0: 4.
const char* OVERLAP_SQL = R"(
CREATE TABLE OVERLAP_ANALYSIS (id INTEGER PRIMARY KEY AUTOINCREMENT, deviceId INTEGER, startNs INTEGER,
  endNs INTEGER, type INTEGER);
INSERT INTO OVERLAP_ANALYSIS(deviceId, startNs, endNs, type) VALUES
  (0, 100, 200, 0), (0, 200, 300, 0), (0, 100, 300, 1), (1, 100, 200, 0);
)";

class OverlapAnsRepoTest : public RepositoryFixture {
protected:
    void SetUp() override
    {
        RepositoryFixture::SetUp();
        Open(Sample().Sql(OVERLAP_SQL));
    }

    std::vector<uint64_t> Lane(const std::string& type, uint64_t start, uint64_t end, uint64_t offset = 0)
    {
        std::vector<SimpleSlice> slices;
        repository.QuerySimpleSlice(Query(Track("OVERLAP_ANALYSIS", type), start, end, offset), slices);
        for (const SimpleSlice& slice : slices) {
            EXPECT_EQ(slice.depth, 0U);
        }
        return IdsOf(slices);
    }

    OverlapAnsRepo repository;
};

TEST_F(OverlapAnsRepoTest, ALaneShowsItsDeviceAndTypeWithBothWindowEndsIncluded)
{
    EXPECT_EQ(Lane("0", 0, ALL, 10), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(Lane("0", 200, 200), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(Lane("0", 150, 180, 50), (std::vector<uint64_t>{1, 2}));  // 200 touches 1
    EXPECT_EQ(Lane("0", 160, 180, 50), (std::vector<uint64_t>{2}));
    EXPECT_EQ(Lane("0", 301, 400), (std::vector<uint64_t>{}));
    EXPECT_EQ(Lane("1", 0, ALL), (std::vector<uint64_t>{3}));
}

TEST_F(OverlapAnsRepoTest, NamesAreTheTableNameAndTheTypeAndDetailIdsReadTheirLeadingNumber)
{
    std::vector<CompeteSlice> slices;
    repository.QueryCompeteSlice(Query(0, 0, 0), {3, 1, 404}, slices);
    ASSERT_EQ(slices.size(), 2U);
    for (const CompeteSlice& slice : slices) {
        EXPECT_EQ(slice.name, slice.id == 3 ? "OVERLAP_ANALYSIS1" : "OVERLAP_ANALYSIS0");
    }

    const struct {
        std::string id;
        bool found;
        uint64_t start;
    } cases[]{{"3", true, 100}, {"2abc", true, 200}, {" 1", true, 100}, {"abc", false, 0},
              {"", false, 0},   {"99999999999999999999", false, 0}};
    for (const auto& c : cases) {
        LogCapture log;
        CompeteSlice detail;
        detail.name = "kept";
        EXPECT_EQ(repository.QuerySliceDetail(DetailQuery(c.id), detail), c.found) << c.id;
        if (c.found) {
            EXPECT_EQ(detail.startTime, c.start) << c.id;
            EXPECT_EQ(detail.name.rfind("OVERLAP_ANALYSIS", 0), 0U) << c.id;
        } else {
            EXPECT_EQ(detail.name, "kept") << c.id;
            EXPECT_TRUE(log.Contains("Failed to query overlap slice detail by id. id is: " + c.id)) << c.id;
        }
    }
}

TEST_F(OverlapAnsRepoTest, FailuresAreLoggedAtWarningLevel)
{
    std::vector<LoggedFailure> failures = LaneRepositoryFailures(repository, "overlap query all slice track info is not exist, track is: ", Vorn::LogLevel::WARN,
                                                                 "overlap open database is failed", Vorn::LogLevel::WARN);
    ExpectLoggedFailures(failures);
}

}  // namespace
}  // namespace EngineTest
