// Outermost calls for the affinity API advice, and the connection id of a selected slice.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/DatabaseException.h"
#include "modules/timeline/sql/TraceSqlConnection.h"
#include "modules/timeline/sql/TraceSqlTopLevel.h"
#include "tests/modules/timeline/sql/SqlBuilderTestSupport.h"

namespace SqlBuilderTest {
namespace {

using Vorn::Module::DatabaseException;
using Vorn::Module::SqliteStatement;
using Vorn::Protocol::FlowDetailItem;
using Vorn::Protocol::UnitFlowsParams;
namespace TraceSql = Vorn::Module::Timeline::TraceSql;

// A replacement entry of the advisor; only the table's keys matter here.
struct Replacement {
    std::string better;
};
// The keys are matched by exact text in these tests: "ATEN::ADD" and "aten::add_" both miss the
// entry "aten::add".
const std::map<std::string, Replacement> REPLACEMENTS{{"aten::add", {"npu::add"}}, {"npu::mul", {"npu::fused"}}};

// The third argument is an absolute end, so Call("inner", 2, 5) covers 2 to 5, not 2 to 7. Nesting
// in the cases below has to be read that way.
FlowDetailItem Call(const std::string& name, uint64_t start, uint64_t end)
{
    FlowDetailItem call;
    call.name = name;
    call.timestamp = start;
    call.duration = end;  // the end time
    return call;
}

// One input with both expected outputs. The numbers in `matches` are positions among the kept
// calls, not among `calls`: in "nested then after", aten::add is input 2 but kept call 1.
struct TopLevelCase {
    std::string label;
    std::vector<FlowDetailItem> calls;
    std::vector<std::string> kept;
    std::vector<uint32_t> matches;
};

TEST(TopLevelSlices, OnlyOutermostCallsAreKept)
{
    // A call that starts exactly where the previous one ends counts as outermost, as with 10 after
    // 0-10 and 5 after 0-5. A listed name inside another call is dropped with its match, which is
    // why the two npu::mul at 10 and 30 leave no trace.
    const std::vector<TopLevelCase> cases{
        {"none", {}, {}, {}},
        {"nested then after",
         {Call("outer", 0, 10), Call("inner", 2, 5), Call("aten::add", 10, 20)},
         {"outer", "aten::add"},
         {1}},
        {"inner calls share one deeper level",
         {Call("aten::add", 0, 100), Call("npu::mul", 10, 20), Call("npu::mul", 30, 40)},
         {"aten::add"},
         {0}},
        {"both listed", {Call("npu::mul", 0, 5), Call("npu::mul", 5, 9)}, {"npu::mul", "npu::mul"}, {0, 1}},
        {"case and whole name count", {Call("ATEN::ADD", 0, 5), Call("aten::add_", 6, 9)}, {"ATEN::ADD", "aten::add_"}, {}},
    };
    for (const TopLevelCase& test : cases) {
        // Both outputs start empty for each case because SelectTopLevelSlices appends to what it
        // is given; reusing them would carry one case's calls into the next.
        std::vector<FlowDetailItem> topLevel;
        std::vector<uint32_t> matches;
        TraceSql::SelectTopLevelSlices(test.calls, REPLACEMENTS, topLevel, matches);
        std::vector<std::string> kept;
        for (const FlowDetailItem& call : topLevel) {
            kept.push_back(call.name);
        }
        EXPECT_EQ(kept, test.kept) << test.label;
        EXPECT_EQ(matches, test.matches) << test.label;
    }
}

TEST(TopLevelSlices, PositionsCountTheCallsOfThisSelection)
{
    // Both outputs hold an entry beforehand, so a selection that cleared them would lose "earlier"
    // and the 9.
    std::vector<FlowDetailItem> topLevel{Call("earlier", 0, 1)};
    std::vector<uint32_t> matches{9};
    TraceSql::SelectTopLevelSlices({Call("x", 0, 10), Call("aten::add", 10, 12)}, REPLACEMENTS, topLevel, matches);
    EXPECT_EQ(topLevel.size(), 3U);
    // The new match is 1 although aten::add now sits at index 2 of `topLevel`: positions start at
    // 0 for each selection and ignore entries that were already there.
    EXPECT_EQ(matches, (std::vector<uint32_t>{9, 1}));
}

// TASK rowid 1 with connection 100; COMMUNICATION_OP rowid (opId) 1 of group 5 with connection
// 300; VRAX_API rowid (connectionId) 100; PYTORCH_API rowid 1 through CONNECTION_IDS to 100;
// KVIX_EVENTS rowid 1 with connection 400: the sample rows.
class ConnectionLookup : public SqlFixture {
protected:
    // The added row is the one that id "4" reads in the cases below, so a change in the number of
    // sample TASK rows would move it to another rowid.
    void SetUp() override
    {
        OpenProfiler(Vorn::Test::ProfilerDbBuilder().Schema().SampleRows().Sql(
            "INSERT INTO TASK (startNs, endNs, deviceId, connectionId) VALUES (5000, 5100, 0, NULL);"));
    }

    // The statement is handed over unprepared, since the lookup picks and prepares its own SQL by
    // kind. Of the cases here, the TRELL ones give a tid.
    std::optional<std::string> Lookup(const std::string& metaType, const std::string& id, const std::string& tid = "")
    {
        UnitFlowsParams params;
        params.metaType = metaType;
        params.id = id;
        params.tid = tid;
        SqliteStatement statement(Connection());
        return TraceSql::QueryConnectionIdByRow(&statement, params);
    }
};

TEST_F(ConnectionLookup, ByRowAndLaneKind)
{
    // `connection` separates two outcomes: an empty text means that the row exists and its
    // connection is NULL, while nullopt means that no row was found or the kind has no lookup.
    struct Case {
        std::string metaType;
        std::string id;
        std::string tid;
        std::optional<std::string> connection;
    };
    const std::vector<Case> cases{
        {"Zorbel Hardware", "1", "", "100"},
        {"", "2", "", "101"},          // an empty kind reads as the device tasks
        {"garbage", "3", "", "300"},
        {"0", "4", "", ""},            // a NULL connection id
        {"0", "99", "", std::nullopt},  // no such row
        {"TRELL", "1", "5group", "300"},
        {"TRELL", "1", "5", std::nullopt},
        {"TRELL", "1", "group_0group", std::nullopt},
        {"VRAX_API", "100", "", "100"},
        {"PYTORCH_API", "2", "", "200"},
        {"KVIX_EVENTS", "1", "", "400"},
        {"CCU", "1", "", std::nullopt},
        {"OSRT_API", "1", "", std::nullopt},
    };
    for (const Case& test : cases) {
        // The message leaves out the tid, so the three TRELL cases all fail under the label "TRELL
        // 1"; compare the expected value to tell them apart.
        EXPECT_EQ(Lookup(test.metaType, test.id, test.tid), test.connection) << test.metaType << " " << test.id;
    }
}

TEST_F(ConnectionLookup, KindsWithoutALookupLeaveTheStatementAlone)
{
    UnitFlowsParams params;
    params.metaType = "CCU";
    params.id = "1";
    // The null statement shows that the kind is checked first: CCU returns nullopt before anything
    // touches the pointer.
    EXPECT_EQ(TraceSql::QueryConnectionIdByRow(nullptr, params), std::nullopt);
    // VRAX_API does have a lookup, so the same null pointer now reaches the prepare step and must
    // raise a DatabaseException instead of returning nullopt.
    params.metaType = "VRAX_API";
    try {
        TraceSql::QueryConnectionIdByRow(nullptr, params);
        ADD_FAILURE() << "a missing statement must be refused";
    } catch (const DatabaseException& error) {
        EXPECT_STREQ(error.what(), "Failed to prepare sql.");
    }
}

}  // namespace
}  // namespace SqlBuilderTest
