// The request frame of the operator handlers and the category, compute-unit and statistic
// commands, run in process on operator databases registered in code.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "modules/operator/handler/OperatorRequestFrame.h"
#include "modules/operator/handler/QueryOpCategoryInfoHandler.h"
#include "modules/operator/handler/QueryOpStatisticInfoHandler.h"
#include "protocol/SharedNames.h"
#include "tests/modules/operator/handler/OperatorHandlerTestSupport.h"
#include "tests/support/LogCapture.h"

namespace OperatorHandlerTest {
namespace {

using namespace Vorn::Module::Operator;
using namespace Vorn::Protocol;
using OperatorDbTest::Kernel;
using OperatorDbTest::OperatorRows;
using Vorn::LogLevel;
using Vorn::Test::LogCapture;

// Hand-built requests are put through the category, compute-unit and statistic handlers, and their
// error codes, log lines and rows are compared with exact expectations. The builders below fill a
// request, the fixture's Handle runs it, and ErrorCode turns the answer into a number. A database
// must be built to a file and registered under a rank before a request can find it; tests that
// skip a step check what the handler answers at that stage. Handle passes the same `last` member
// to each call, so the tests read a response before they send the next request.
template <typename Request>
std::unique_ptr<Request> CategoryRequest(const std::string& rankId, const std::string& group, int64_t topK)
{
    auto request = std::make_unique<Request>();
    request->rankId = rankId;
    request->group = group;
    request->topK = topK;
    return request;
}

// The request is valid as built, so a test that changes one field gets a refusal for that field
// alone. The page number, sorting, filters and isCompare keep their defaults; topK -1 sets no
// limit on the rows, while 0 is refused here.
std::unique_ptr<OperatorStatisticInfoRequest> StatisticRequest(const std::string& rankId, const std::string& group)
{
    auto request = std::make_unique<OperatorStatisticInfoRequest>();
    request->params.rankId = rankId;
    request->params.group = group;
    request->params.topK = -1;
    request->params.pageSize = 10;
    return request;
}

// 0 stands for a response without an error, so a missing error shows up as a failed comparison
// instead of a read from an empty optional.
int ErrorCode(const Response& response)
{
    return response.error.has_value() ? response.error->code : 0;
}

// Device 0: Add 1 us, Conv 2 us; device 1: Mul 4 us.
std::string TwoDevices()
{
    OperatorRows rows;
    // The value before the last two is the device and the last one is the duration in nanoseconds:
    // 2000 is the 2 us of Conv. Names equal types, so grouping by either gives the same rows.
    rows.Add(Kernel{"Add", "Add", "AI_CORE", "1", 0, 10, 1000})
        .Add(Kernel{"Conv", "Conv", "AI_CORE", "1", 0, 20, 2000})
        .Add(Kernel{"Mul", "Mul", "AI_CORE", "1", 1, 30, 4000});
    return rows.Sql();
}

using OperatorFrameTest = OperatorHandlerFixture;

// The prefix is removed first, then the tail from the last "__". "[DRAVIK]/a/b__c/t.db__0"
// therefore keeps the "__" inside its folder name, and "[DRAVIK]run1_3" keeps its single
// underscore. Without the prefix, or with nothing after it, the id comes back unchanged.
TEST(OperatorRequestFrame, FileIdOfARankId)
{
    const struct {
        const char* rankId;
        const char* fileId;
    } cases[] = {
        {"[DRAVIK]run1__3", "run1"}, {"[DRAVIK]run1_3", "run1_3"}, {"[DRAVIK]_3", "_3"},
        {"run1__3", "run1__3"},      {"[DRAVIK]", "[DRAVIK]"},  {"[DRAVIK]/a/b__c/t.db__0", "/a/b__c/t.db"},
        {"[DRAVIK]x", "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetFileIdFromRankId(c.rankId), c.fileId) << c.rankId;
    }
}

TEST_F(OperatorFrameTest, CategoryRefusalsAreLoggedAndAnswered1101)
{
    QueryOpCategoryInfoHandler category;
    // The values lie just outside the bounds: 501 characters against a limit of 500, and -2
    // against a minimum of -1. No database is registered, and a valid request would then succeed
    // without entries, so an error can only come from the validation.
    const struct {
        std::string rankId;
        std::string group;
        int64_t topK;
        std::string cause;
    } cases[] = {
        {"0", "", 5, "group is invalid. Parameter is empty."},
        {"0", std::string(501, 'g'), 5, "group is invalid. Parameter length exceeds the upper limit 500."},
        {"a\tb", "Operator", 5, "rankId is invalid. Parameter contains a control character or NUL."},
        {"0", "Operator", -2, "topK must be greater than or equal to -1."},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps the count of one record from including the refusals of
        // earlier cases.
        LogCapture log;
        const auto& response = Handle<OperatorCategoryInfoResponse>(
            category, CategoryRequest<OperatorCategoryInfoRequest>(c.rankId, c.group, c.topK), false);
        EXPECT_EQ(ErrorCode(response), 1101) << c.cause;
        // The client gets the same general message for each cause; the cause itself is only
        // checked in the log.
        EXPECT_EQ(response.error->message, "Request parameter exception");
        const auto records = log.Records();
        ASSERT_EQ(records.size(), 1u) << c.cause;
        EXPECT_EQ(records[0].level, LogLevel::WARN);
        EXPECT_EQ(records[0].message, "[Operator][QueryCategory][ValidateRequest] Invalid request parameters. cause=" +
                                          c.cause + ", suggestion=Check the request parameters and retry.");
    }
}

TEST_F(OperatorFrameTest, CategoryAndComputeUnitOnRegisteredDatabases)
{
    QueryOpCategoryInfoHandler category;
    QueryOpComputeUnitHandler computeUnit;
    // Before any import: success without entries.
    EXPECT_TRUE(Handle<OperatorCategoryInfoResponse>(category, CategoryRequest<OperatorCategoryInfoRequest>(
                                                                   "0", "Operator", 5),
                                                     true)
                    .data.empty());

    const std::string path = Build(TwoDevices());
    Register("0", path, "0");
    const auto& entries =
        Handle<OperatorCategoryInfoResponse>(category, CategoryRequest<OperatorCategoryInfoRequest>("0", "Operator", 5),
                                             true)
            .data;
    ASSERT_EQ(entries.size(), 2u);  // the device of the rank only
    // Longest first: Conv with 2 us comes before Add with 1 us. Mul would lead with 4 us if device
    // 1 were mixed in.
    EXPECT_EQ(entries[0].name, "Conv");
    // The two handlers treat an unknown group differently. The category query fails with 3101,
    // while the compute-unit query still succeeds with one entry, because both kernels of device 0
    // ran on AI_CORE.
    EXPECT_EQ(ErrorCode(Handle<OperatorCategoryInfoResponse>(
                  category, CategoryRequest<OperatorCategoryInfoRequest>("0", "nonsense", 5), false)),
              3101);
    EXPECT_EQ(Handle<OperatorComputeUnitInfoResponse>(
                  computeUnit, CategoryRequest<OperatorComputeUnitInfoRequest>("0", "nonsense", 5), true)
                  .data.size(),
              1u);

    // An empty device id makes Register skip the mapping, so the database of rank 1 is open but
    // its device cannot be resolved.
    Register("1", Build(TwoDevices(), {}, "other"), "");
    // The capture starts after the registration, since the whole list of messages is compared and
    // one extra line would fail the test.
    LogCapture log;
    EXPECT_EQ(ErrorCode(Handle<OperatorComputeUnitInfoResponse>(
                  computeUnit, CategoryRequest<OperatorComputeUnitInfoRequest>("1", "Operator", 5), false)),
              2001);
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"[Operator][QueryComputeUnit][ResolveDevice] Failed to resolve deviceId. "
                                        "rankId=1, group=Operator, cause=no device mapping was found, "
                                        "suggestion=Check whether the rank information was parsed successfully."}));
}

TEST_F(OperatorFrameTest, StatisticRefusals)
{
    QueryOpStatisticInfoHandler statistic;
    const struct {
        // Each function changes one field of a valid request, so the logged cause can be tied to
        // that field. The entry "operator type" shows that group names are matched with their
        // case.
        std::function<void(OperatorStatisticReqParams&)> adjust;
        std::string cause;
    } cases[] = {
        {[](auto& p) { p.topK = 0; }, "topK must not be zero."},
        {[](auto& p) { p.group = "Operator"; }, "group is not supported for statistic queries."},
        {[](auto& p) { p.group = "Communication Operator"; }, "group is not supported for statistic queries."},
        {[](auto& p) { p.group = "operator type"; }, "group is not supported for statistic queries."},
        {[](auto& p) { p.pageSize = 0; }, "pagesize: 0 is invalid"},
        {[](auto& p) { p.current = 0; }, "current page: 0 is invalid"},
        {[](auto& p) { p.orderBy = "nope"; }, "orderBy is invalid."},
        {[](auto& p) { p.filters = {{"x", "1"}}; }, "filter column is invalid."},
    };
    for (const auto& c : cases) {
        // The request is moved into Handle, so each case needs a new one, and the change must be
        // made before the move.
        auto request = StatisticRequest("0", "Operator Type");
        c.adjust(request->params);
        LogCapture log;
        EXPECT_EQ(ErrorCode(Handle<OperatorStatisticInfoResponse>(statistic, std::move(request), false)), 1101);
        EXPECT_EQ(log.Messages(),
                  (std::vector<std::string>{"[Operator][QueryStatistic][ValidateRequest] Invalid request parameters. "
                                            "cause=" + c.cause + ", suggestion=Check the request parameters and retry."}));
    }
}

TEST_F(OperatorFrameTest, StatisticLookupsAndFailures)
{
    QueryOpStatisticInfoHandler statistic;
    // With nothing registered a plain query is a success with total 0, not an error.
    const auto& none = Handle<OperatorStatisticInfoResponse>(statistic, StatisticRequest("0", "Operator Type"), true);
    EXPECT_EQ(none.total, 0);
    EXPECT_TRUE(none.data.empty());

    const std::string path = Build(TwoDevices());
    // The database is open but has no device mapping, which ends the request at the device step
    // with 2001.
    Register("nodevice", path, "");
    LogCapture log;
    EXPECT_EQ(ErrorCode(Handle<OperatorStatisticInfoResponse>(statistic, StatisticRequest("nodevice", "Operator Type"),
                                                              false)),
              2001);
    EXPECT_EQ(log.Count("[Operator][QueryStatistic][ResolveDevice]"), 1u);
    // Comparisons ask for the device before the database.
    auto compare = StatisticRequest("unknown", "Operator Type");
    // The rank is as unregistered as in the first query of this test, which succeeded with no
    // rows; with isCompare set the answer is 2001 instead.
    compare->params.isCompare = true;
    EXPECT_EQ(ErrorCode(Handle<OperatorStatisticInfoResponse>(statistic, std::move(compare), false)), 2001);

    // This rank has a device but its database stays closed, so the request passes the device step
    // and fails at the database: 3102 for a plain query, 3105 for a comparison. No baseline is set
    // either, so 3105 instead of 2103 shows that the database is checked before the baseline.
    Register("closed", Build(TwoDevices(), {}, "closed"), "0", false);
    EXPECT_EQ(ErrorCode(Handle<OperatorStatisticInfoResponse>(statistic, StatisticRequest("closed", "Operator Type"),
                                                              false)),
              3102);
    compare = StatisticRequest("closed", "Operator Type");
    compare->params.isCompare = true;
    EXPECT_EQ(ErrorCode(Handle<OperatorStatisticInfoResponse>(statistic, std::move(compare), false)), 3105);
}

TEST_F(OperatorFrameTest, StatisticComparisonNeedsABaseline)
{
    QueryOpStatisticInfoHandler statistic;
    Register("0", Build(TwoDevices()), "0");
    auto compare = StatisticRequest("0", "Operator Type");
    compare->params.isCompare = true;
    LogCapture log;
    const auto& refused = Handle<OperatorStatisticInfoResponse>(statistic, std::move(compare), false);
    EXPECT_EQ(ErrorCode(refused), 2103);
    EXPECT_EQ(refused.error->message, Vorn::NO_BASELINE_TEXT);
    EXPECT_EQ(log.Count("[Operator][QueryStatistic][ResolveBaseline] Failed to resolve baseline. rankId=0, "
                        "group=Operator Type, isCompare=true, cause=baseline is not configured"),
              1u);

    // SetBaseline names a baseline and marks it parsed, but no database is registered for it.
    // Unlike the unset baseline above, this gives a success with no rows and a warning.
    SetBaseline("Baseline_gone");
    // Drops the line of the refused request, so that the single record expected below belongs to
    // the second one.
    log.Clear();
    compare = StatisticRequest("0", "Operator Type");
    compare->params.isCompare = true;
    const auto& missing = Handle<OperatorStatisticInfoResponse>(statistic, std::move(compare), true);
    EXPECT_TRUE(missing.data.empty());
    EXPECT_EQ(missing.total, 0);
    // The handler's own lines: a read ahead of an earlier case may log its end meanwhile.
    auto records = log.Records();
    // rfind with position 0 only tests the start of the message, so this removes the records that
    // do not begin with "[Operator]".
    std::erase_if(records, [](const auto& record) { return record.message.rfind("[Operator]", 0) != 0; });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::WARN);
    EXPECT_EQ(records[0].message,
              "[Operator][QueryStatistic][GetBaselineDatabase] Baseline database is unavailable. rankId=0, "
              "baselineName=Baseline_gone, group=Operator Type, cause=no baseline summary database was found, "
              "suggestion=Re-import or reparse the baseline data.");
}

TEST_F(OperatorFrameTest, PlainPagesAreSortedByValueByDefault)
{
    OperatorRows rows;
    // 9000 ns and 10000 ns become "9.000" and "10.000". Compared as text, descending order would
    // put "9.000" first; compared as numbers, B leads.
    rows.Add(Kernel{"A", "A", "AI_CORE", "1", 0, 10, 9000}).Add(Kernel{"B", "B", "AI_CORE", "1", 0, 20, 10000});
    Register("0", Build(rows.Sql()), "0");
    QueryOpStatisticInfoHandler statistic;
    auto request = StatisticRequest("0", "Operator Type");
    const auto& page = Handle<OperatorStatisticInfoResponse>(statistic, std::move(request), true);
    ASSERT_EQ(page.data.size(), 2u);
    EXPECT_EQ(page.data[0].compare.totalTime, "10.000");
    request = StatisticRequest("0", "Operator Type");
    request->params.orderBy = "count";
    request->params.order = "ascend";
    // The lower-case "a" finds the type "A" and leaves out "B", so the filter ignores case.
    request->params.filters = {{"opType", "a"}};
    const auto& filtered = Handle<OperatorStatisticInfoResponse>(statistic, std::move(request), true);
    ASSERT_EQ(filtered.data.size(), 1u);
    EXPECT_EQ(filtered.data[0].compare.opType, "A");
    // A plain query fills only the compare part of a row; the diff part stays empty.
    EXPECT_TRUE(filtered.data[0].diff.totalTime.empty());
}

}  // namespace
}  // namespace OperatorHandlerTest
