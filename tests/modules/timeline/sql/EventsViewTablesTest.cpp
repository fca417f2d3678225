// The constant tables of the events view: columns per lane kind and overlap type names.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/sql/TraceSqlEventsViewTables.h"

namespace {

namespace TraceSql = Vorn::Module::Timeline::TraceSql;

// "heading/type/key" of each column.
std::vector<std::string> Describe(const TraceSql::EventsViewColumnList& columns)
{
    std::vector<std::string> described;
    for (const TraceSql::EventsViewColumn& column : columns) {
        described.push_back(column.name + "/" + column.type + "/" + column.key);
    }
    return described;
}

// The table is checked in full: which kinds exist, which columns each has and in what order. A
// kind added to or removed from the table, or a renamed heading, needs the same change here.
TEST(EventsViewTables, NineKindsWithFiveColumnsEach)
{
    const std::vector<std::string> host{"TID/string/tid", "PID/string/pid"};
    const std::vector<std::string> group{"Group Name/string/threadName", "Rank ID/string/rankId"};
    // Kinds 0 to 3 share the keys threadName and rankId and differ in the heading shown above the
    // first of them.
    const std::map<int32_t, std::vector<std::string>> lastTwo{
        {0, {"Stream Name/string/threadName", "Rank ID/string/rankId"}},
        {1, group},
        {2, group},
        {3, {"Analysis Type/string/threadName", "Rank ID/string/rankId"}},
        {4, host},
        {5, host},
        {25, host},
        {26, host},
        {32, host},
    };
    // Equal sizes, together with the lookup of each kind below, prove that both maps hold the same
    // kinds, since map keys are unique.
    ASSERT_EQ(TraceSql::EventsViewColumnsByType.size(), lastTwo.size());
    for (const auto& [kind, columns] : TraceSql::EventsViewColumnsByType) {
        // Stops the test at an unknown kind, because at() below would otherwise throw.
        ASSERT_TRUE(lastTwo.count(kind)) << kind;
        std::vector<std::string> expected{"Name/string/name", "Start/number/start", "Duration(ns)/number/duration"};
        expected.insert(expected.end(), lastTwo.at(kind).begin(), lastTwo.at(kind).end());
        // The comparison includes the order: kind 4 must read name, start, duration, tid, pid.
        EXPECT_EQ(Describe(columns), expected) << kind;
    }
}

TEST(EventsViewTables, FourOverlapTypeNames)
{
    EXPECT_EQ(TraceSql::OverlapTypeNames, (std::map<std::string, std::string, std::less<>>{
                                              {"0", "Computing"},
                                              {"1", "Communication"},
                                              {"2", "Communication(Not Overlapped)"},
                                              {"3", "Free"},
                                          }));
}

}  // namespace
