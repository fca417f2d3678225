// The marker lanes: windows per thread and domain, names by id and through the strings
// cache, details with the event type, the name-list search and the failure texts.

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/EnumTypeTable.h"
#include "modules/timeline/repository/KvixRepo.h"
#include "tests/modules/timeline/engine/RepositoryTestSupport.h"
#include "tests/support/LogCapture.h"

namespace EngineTest {
namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Test::LogCapture;

constexpr uint64_t ALL = std::numeric_limits<uint64_t>::max();

// Row 1 is the sample marker (900-6600, thread 7, domain 0). Thread 7 domain 3: 2 (1000-2000,
// "step"), 3 (2000-2000, depth -1, "step"), 4 (2500-3000, unknown type and message); 950 texts
// "bulk" (ids 5000-5949), marked by 5 (id 5000) and 6 (id 5949, partly after 4000). Thread 9
// domain 5: ties on start across "tie" (ids 980, 981), "" and "it's", NULL, negative and largest
// times, a marker without a message.
const char* MARKERS_SQL = R"(
INSERT OR REPLACE INTO ENUM_KVIX_EVENT_TYPE(id, name) VALUES (2, 'StartEndRange'), (3, 'Mark');
INSERT INTO STRING_IDS(id, value) VALUES (970, 'step'), (971, 'unmarked');
WITH RECURSIVE n(i) AS (SELECT 5000 UNION ALL SELECT i + 1 FROM n WHERE i < 5949)
  INSERT INTO STRING_IDS(id, value) SELECT i, 'bulk' FROM n;
INSERT INTO KVIX_EVENTS(startNs, endNs, eventType, message, globalTid, domainId, depth) VALUES
  (1000, 2000, 3, 970, 7, 3, 1), (2000, 2000, 3, 970, 7, 3, -1), (2500, 3000, 99, 998, 7, 3, 0),
  (3000, 3500, 2, 5000, 8, 0, 0), (3500, 4500, 2, 5949, 8, 0, 2);
INSERT INTO STRING_IDS(id, value) VALUES (980, 'tie'), (981, 'tie'), (982, ''), (983, 'it''s');
INSERT INTO KVIX_EVENTS(startNs, endNs, eventType, message, globalTid, domainId, depth) VALUES
  (1000, 1300, 3, 980, 9, 5, 0), (1000, 1300, 3, 981, 9, 5, 0), (1000, 1300, 3, 983, 9, 5, 0),
  (1000, 1100, 3, 982, 9, 5, 0), (NULL, 1400, 3, 980, 9, 5, 0), (1400, NULL, 3, 981, 9, 5, 0),
  (NULL, NULL, 3, 983, 9, 5, 0), (-5, 100, 3, 983, 9, 5, 0), (1300, 1300, 3, NULL, 9, 5, 0),
  (9223372036854775807, 9223372036854775807, 3, 980, 9, 5, 0);
)";

class KvixRepoTest : public RepositoryFixture {
protected:
    void SetUp() override
    {
        RepositoryFixture::SetUp();
        Open(Sample().Sql(MARKERS_SQL));
    }

    std::vector<SimpleSlice> Lane(const std::string& domain, uint64_t start, uint64_t end, uint64_t offset = 0)
    {
        std::vector<SimpleSlice> slices;
        repository.QuerySimpleSlice(Query(Track("7", domain), start, end, offset), slices);
        return slices;
    }

    std::vector<CompeteSlice> ByNames(const std::vector<std::string>& names, uint64_t start, uint64_t end,
                                      bool expectedResult = true)
    {
        NameListQuery query;
        query.fileId = LANE;
        query.names = names;
        query.startTime = start;
        query.endTime = end;
        std::vector<CompeteSlice> slices;
        EXPECT_EQ(repository.FindSliceByNameList(query, slices), expectedResult);
        return slices;
    }

    KvixRepo repository{std::make_unique<KvixEventsTable>(), std::make_unique<EnumKvixEventTypeTable>(),
                        std::make_unique<StringIdsTable>()};
};

TEST_F(KvixRepoTest, ALaneShowsItsThreadAndDomainWithBothWindowEndsIncluded)
{
    EXPECT_EQ(IdsOf(Lane("3", 0, ALL, 100)), (std::vector<uint64_t>{2, 3, 4}));
    EXPECT_EQ(IdsOf(Lane("3", 1900, 1900, 100)), (std::vector<uint64_t>{2, 3}));  // touches, and start = end
    EXPECT_EQ(IdsOf(Lane("3", 2001, 2499)), (std::vector<uint64_t>{}));
    EXPECT_EQ(IdsOf(Lane("0", 0, ALL)), (std::vector<uint64_t>{1}));
    const std::vector<SimpleSlice> slices = Lane("3", 0, ALL);
    EXPECT_EQ(slices[0], (SimpleSlice{2, 1000, 2000, 1, ""}));
    EXPECT_EQ(slices[1].depth, 0U);  // a negative depth reads 0
}

TEST_F(KvixRepoTest, CompeteNamesComeThroughTheStringsCache)
{
    std::vector<CompeteSlice> slices;
    repository.QueryCompeteSlice(Query(0, 0, 0), {3, 2, 404}, slices);
    std::sort(slices.begin(), slices.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    ASSERT_EQ(IdsOf(slices), (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(slices[0].name, "970");  // not cached: the id text
    EXPECT_EQ(slices[0].depth, 1U);
    EXPECT_EQ(slices[1].depth, 0U);

    FillStringsCache();
    slices.clear();
    repository.QueryCompeteSlice(Query(0, 0, 0), {2, 4}, slices);
    std::sort(slices.begin(), slices.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    ASSERT_EQ(slices.size(), 2U);
    EXPECT_EQ(slices[0].name, "step");
    EXPECT_EQ(slices[1].name, "998");  // cached file, unknown id
}

TEST_F(KvixRepoTest, DetailsNameTheEventType)
{
    const struct {
        std::string id;
        std::string name;
        std::string args;
    } cases[]{{"2", "step", R"({"eventType":"Mark"})"}, {"4", "", R"({"eventType":""})"}};
    for (const auto& c : cases) {
        CompeteSlice detail;
        detail.duration = 5;
        ASSERT_TRUE(repository.QuerySliceDetail(DetailQuery(c.id), detail)) << c.id;
        EXPECT_EQ(detail.name, c.name) << c.id;
        EXPECT_EQ(detail.args, c.args) << c.id;
        EXPECT_EQ(detail.duration, 5U) << c.id;
    }
    LogCapture log;
    CompeteSlice detail;
    EXPECT_FALSE(repository.QuerySliceDetail(DetailQuery("abc"), detail));
    EXPECT_TRUE(log.Contains("Failed to query kvix slice detail by id. id is: abc"));
}

TEST_F(KvixRepoTest, NameListsFindMarkersWhollyInsideTheWindow)
{
    const std::vector<CompeteSlice> steps = ByNames({"step"}, ALL, 0);  // start not below end: no window
    ASSERT_EQ(steps.size(), 2U);
    EXPECT_EQ(steps[0].startTime, 1000U);
    EXPECT_EQ(steps[0].duration, 1000U);
    EXPECT_EQ(steps[0].name, "step");
    EXPECT_EQ(steps[0].id, 0U);
    EXPECT_EQ(steps[1].duration, 0U);

    EXPECT_EQ(ByNames({"step"}, 1000, 2000).size(), 2U);
    EXPECT_EQ(ByNames({"step"}, 1001, 2000).size(), 1U);
    // 950 ids: split into OR-joined groups; the last lies partly outside the window.
    EXPECT_EQ(ByNames({"bulk"}, 0, ALL - 1).size(), 2U);
    const std::vector<CompeteSlice> inside = ByNames({"bulk"}, 3000, 4000);
    ASSERT_EQ(inside.size(), 1U);
    EXPECT_EQ(inside[0].name, "bulk");

    EXPECT_TRUE(ByNames({"unmarked"}, 0, ALL).empty());
    EXPECT_TRUE(ByNames({"nothing"}, 0, ALL, false).empty());
}

std::vector<std::string> RowTexts(const std::vector<CompeteSlice>& slices)
{
    std::vector<std::string> texts;
    for (const CompeteSlice& slice : slices) {
        texts.push_back(std::to_string(slice.startTime) + "-" + std::to_string(slice.endTime) + " " + slice.name);
    }
    return texts;
}

std::vector<std::string> RowTexts(const KvixNamedMarkers& markers)
{
    std::vector<std::string> texts;
    for (size_t at = 0; at < markers.starts.size(); ++at) {
        texts.push_back(std::to_string(markers.starts[at]) + "-" + std::to_string(markers.ends[at]) + " " +
                        markers.names.at(markers.nameOf.at(at)));
    }
    return texts;
}

TEST_F(KvixRepoTest, NamedMarkersAreTheNameListRowsInTheirOrder)
{
    struct Case {
        std::vector<std::string> names;
        uint64_t start;
        uint64_t end;
    };
    const uint64_t largestSigned = std::numeric_limits<int64_t>::max();
    const std::vector<Case> cases = {
        {{"tie"}, ALL, 0},
        {{"tie", "", "it's", "step"}, ALL, 0},
        {{"tie", "", "it's", "step"}, 1000, 1300},
        {{"tie", "", "it's"}, 0, largestSigned},
        {{"tie", "it's"}, 0, ALL - 1},
        {{"tie"}, 1300, 1300},  // no window
        {{"bulk", "tie"}, 0, ALL - 1},
        {{"bulk"}, 3000, 4000},
        {{"unmarked", "tie"}, 1001, 1299},
        {{"nothing"}, 0, ALL},
        {{}, ALL, 0},
    };
    for (const Case& testCase : cases) {
        NameListQuery query;
        query.fileId = LANE;
        query.names = testCase.names;
        query.startTime = testCase.start;
        query.endTime = testCase.end;
        std::vector<CompeteSlice> slices;
        KvixNamedMarkers markers;
        const bool found = repository.FindSliceByNameList(query, slices);
        EXPECT_EQ(repository.FindNamedMarkers(query, markers), found);
        EXPECT_EQ(RowTexts(markers), RowTexts(slices)) << testCase.start << "-" << testCase.end;
        // Each name once, however many ids carry it.
        std::vector<std::string> names = markers.names;
        std::sort(names.begin(), names.end());
        EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    }
    NameListQuery ties;
    ties.fileId = LANE;
    ties.names = {"tie"};
    KvixNamedMarkers markers;
    ASSERT_TRUE(repository.FindNamedMarkers(ties, markers));
    EXPECT_EQ(markers.names, (std::vector<std::string>{"tie"}));
    EXPECT_EQ(markers.starts.size(), 5U);  // NULL start, the two ties, the NULL end, the largest
}

TEST_F(KvixRepoTest, FailuresAreLoggedAtWarningLevel)
{
    std::vector<LoggedFailure> failures = LaneRepositoryFailures(repository, "kvix query all slice track info is not exist, track is: ", Vorn::LogLevel::WARN,
                                                                 "kvix open database is failed", Vorn::LogLevel::WARN);
    ExpectLoggedFailures(failures);
}

}  // namespace
}  // namespace EngineTest
