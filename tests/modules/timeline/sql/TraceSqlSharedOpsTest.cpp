// Counter thinning and the group name of a communication group lane.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/sql/TraceSqlSharedOps.h"

namespace {

using Vorn::Module::Timeline::CounterSample;
namespace TraceSql = Vorn::Module::Timeline::TraceSql;

// Point i has timestamp i and value "v<i>".
std::vector<CounterSample> Series(size_t count)
{
    std::vector<CounterSample> samples;
    for (size_t i = 0; i < count; ++i) {
        // The value text differs from the timestamp, so a check on the value can tell whether
        // thinning kept the two parts of a sample together.
        samples.push_back({i, "v" + std::to_string(i)});
    }
    return samples;
}

std::vector<uint64_t> Timestamps(const std::vector<CounterSample>& samples)
{
    std::vector<uint64_t> timestamps;
    for (const CounterSample& sample : samples) {
        timestamps.push_back(sample.timestamp);
    }
    return timestamps;
}

TEST(SampleCounterPoints, KeepsEvenlySpreadSamplesUpToTheLimit)
{
    // Kept point k is the sample at k * count / limit, rounded down: with 25 samples and a limit
    // of 10, k = 1 gives 2.5 and so 2, k = 3 gives 7.5 and so 7, and k = 9 gives 22.
    const std::vector<CounterSample> thinned = TraceSql::SampleCounterPoints(Series(25), 10);
    EXPECT_EQ(Timestamps(thinned), (std::vector<uint64_t>{0, 2, 5, 7, 10, 12, 15, 17, 20, 22}));
    EXPECT_EQ(thinned[1].value, "v2");

    EXPECT_EQ(Timestamps(TraceSql::SampleCounterPoints(Series(3), 2)), (std::vector<uint64_t>{0, 1}));
    // With just over twice the limit, a fixed step of 2 would return 10001 points. The scaled
    // index stops at exactly 10000, the last being 9999 * 20001 / 10000 = 19998.
    EXPECT_EQ(Timestamps(TraceSql::SampleCounterPoints(Series(20001), 10000)).size(), 10000U);
    EXPECT_EQ(TraceSql::SampleCounterPoints(Series(20001), 10000).back().timestamp, 19998U);
}

TEST(SampleCounterPoints, CopiesEverythingWithoutALimitOrWithinIt)
{
    struct Case {
        size_t count;
        uint64_t limit;
    };
    // A limit of 0 means no limit, also for an empty series. Case{10, 10} pins the boundary: a
    // count equal to the limit is not thinned.
    for (const Case& test : {Case{25, 0}, Case{0, 10}, Case{0, 0}, Case{10, 10}, Case{9, 10}}) {
        const std::vector<CounterSample> all = Series(test.count);
        const std::vector<CounterSample> kept = TraceSql::SampleCounterPoints(all, test.limit);
        EXPECT_EQ(Timestamps(kept), Timestamps(all)) << test.count << " " << test.limit;
    }
}

TEST(ExtractCommunicationGroupName, TakesTheWholeNameApartOrNothing)
{
    // The expected name is a run of non-space characters, optionally followed by one whitespace
    // character and a run of word characters. The first run may hold dots, % or non-ASCII bytes,
    // the second may not, and a third run gives an empty result. Prefix and suffix are
    // case-sensitive and must enclose the entire string.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Group 7 Communication", "7"},
        {"Group a1 b2 Communication", "a1 b2"},
        {"Group 10.2.3.4%enp_60000_1 Communication", "10.2.3.4%enp_60000_1"},
        {"Group a\tb_9 Communication", "a\tb_9"},
        {"Group a  Communication", "a "},  // the word run may be empty
        {"Group a Communication Communication", "a Communication"},
        {"Group \xE4\xB8\x80 Communication", "\xE4\xB8\x80"},
        {"Group a b c Communication", ""},
        {"Group a b-c Communication", ""},  // "-" is not a word character
        {"Group a b\xE4\xB8\x80 Communication", ""},
        {"Group  Communication", ""},
        {"Group   Communication", ""},
        {"Group Communication", ""},
        {"xGroup 7 Communication", ""},
        {"Group 7 Communication ", ""},
        {"group 7 Communication", ""},
        {"Group 7 communication", ""},
        {"", ""},
    };
    for (const auto& [laneName, groupName] : cases) {
        EXPECT_EQ(TraceSql::ExtractCommunicationGroupName(laneName), groupName) << laneName;
    }
}

TEST(ExtractCommunicationGroupName, AMillionCharacterNameIsReadInOnePass)
{
    // The mismatch of the last two inputs lies behind the long run, where a backtracking matcher
    // would have the most to retry. Only results are checked, not time.
    const std::string run(1000000, 'a');
    EXPECT_EQ(TraceSql::ExtractCommunicationGroupName("Group " + run + " Communication"), run);
    EXPECT_EQ(TraceSql::ExtractCommunicationGroupName("Group x " + run + " Communication"), "x " + run);
    EXPECT_EQ(TraceSql::ExtractCommunicationGroupName("Group " + run + " a b Communication"), "");
    EXPECT_EQ(TraceSql::ExtractCommunicationGroupName("Group " + run), "");
}

}  // namespace
