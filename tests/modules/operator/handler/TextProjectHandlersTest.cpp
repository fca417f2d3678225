// The operator handlers over the operator database of a text project (imported kernel
// details), registered in code as the kernel import registers it: the "[DRAVIK]<file>__<n>"
// rank ids of the front end, the device from the file's mapping, and a text baseline.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/operator/TextSummaryDataBase.h"
#include "modules/operator/handler/QueryOpCategoryInfoHandler.h"
#include "modules/operator/handler/QueryOpDetailInfoHandler.h"
#include "modules/operator/handler/QueryOpMoreInfoHandler.h"
#include "modules/operator/handler/QueryOpStatisticInfoHandler.h"
#include "tests/modules/operator/database/TextSummaryFixture.h"
#include "tests/modules/operator/handler/OperatorHandlerTestSupport.h"

namespace OperatorHandlerTest {
namespace {

using namespace Vorn::Module::Operator;
using namespace Vorn::Protocol;
using TextSummaryTest::KernelTable;

// Device 0 of file "run1": Conv 12.346 us (two counters), MatMul 4, Add 2 + 1; a
// communication kernel on each communication core.
KernelTable RunKernels()
{
    // Counter values are listed in the order of these two names, so the "mac ratio" of Conv is
    // 0.5. The Add rows and the communication rows give no counter values.
    KernelTable table({"aicore_time_us_", "mac ratio"});
    table.Add({"Conv", "Conv2D", "AI_CORE", 2000000, 12.346, "0", "1,3", 0, 8, {"10.5", "0.5"}})
        .Add({"MatMul", "MatMul", "AI_CORE", 3000000, 4, "0", "2,2", 0, 2, {"3", "0.25"}})
        .Add({"Add", "Add", "AI_CORE", 4000000, 2, "0", "8,16"})
        .Add({"Add", "Add", "AI_CORE", 5000000, 1, "0", "8,16"})
        .Add({"hesk_allReduce", "allReduce", "TRELL", 6000000, 5})
        .Add({"hesk_send", "send", "COMMUNICATION", 7000000, 3});
    return table;
}

class TextProjectHandlersTest : public OperatorHandlerFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first because RegisterText writes its file into the folder of
        // the test.
        OperatorHandlerFixture::SetUp();
        // The minimum is the zero point for displayed start times: Conv starts at 2000000, which
        // is 1000000 ns after it and is shown as "1.0" ms.
        Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(1000000, 9000000);
        // The database is registered as "run1" while the requests ask for "[DRAVIK]run1__0"; they
        // only meet if the handler cuts the rank id down to its file id.
        RegisterText("run1", RunKernels());
    }

    // All rows are asked for with topK -1, and they fit on the one page of ten, so totals and row
    // counts can be compared directly.
    static std::unique_ptr<OperatorStatisticInfoRequest> Statistic(const std::string& group)
    {
        auto request = std::make_unique<OperatorStatisticInfoRequest>();
        request->params.rankId = "[DRAVIK]run1__0";
        request->params.group = group;
        request->params.topK = -1;
        request->params.current = 1;
        request->params.pageSize = 10;
        return request;
    }
};

TEST_F(TextProjectHandlersTest, CategoryAndComputeUnit)
{
    QueryOpCategoryInfoHandler category;
    auto request = std::make_unique<OperatorCategoryInfoRequest>();
    request->rankId = "[DRAVIK]run1__0";
    request->group = "Operator";
    request->topK = 3;
    const auto& response = Handle<OperatorCategoryInfoResponse>(category, std::move(request), true);
    ASSERT_EQ(response.data.size(), 3u);
    EXPECT_EQ(response.data[0].name, "Conv");
    // 12.346 is rounded to two decimals.
    EXPECT_DOUBLE_EQ(response.data[0].duration, 12.35);
    // The third place goes to the Add kernel of 2 us. The allReduce kernel of 5 us and the send
    // kernel of 3 us would both rank above it, so this also shows that communication kernels are
    // left out.
    EXPECT_EQ(response.data[2].name, "Add");

    QueryOpComputeUnitHandler computeUnit;
    auto unit = std::make_unique<OperatorComputeUnitInfoRequest>();
    unit->rankId = "[DRAVIK]run1__0";
    unit->group = "Operator Type";
    unit->topK = -1;
    const auto& units = Handle<OperatorComputeUnitInfoResponse>(computeUnit, std::move(unit), true);
    ASSERT_EQ(units.data.size(), 1u);
    EXPECT_EQ(units.data[0].name, "AI_CORE");
    // The sum of the four AI_CORE kernels: 12.346 + 4 + 2 + 1 = 19.346, rounded to 19.35. The two
    // communication cores get no entry.
    EXPECT_DOUBLE_EQ(units.data[0].duration, 19.35);
}

TEST_F(TextProjectHandlersTest, StatisticRowsAndTheComparisonWithATextBaseline)
{
    QueryOpStatisticInfoHandler statistic;
    const auto& plain = Handle<OperatorStatisticInfoResponse>(statistic, Statistic("Input Shape"), true);
    // Four compute kernels give three rows, because both Add kernels have the shape "8,16" and are
    // counted together.
    EXPECT_EQ(plain.total, 3);
    ASSERT_EQ(plain.data.size(), 3u);
    EXPECT_EQ(plain.data[0].compare.opName, "Conv");
    EXPECT_EQ(plain.data[0].compare.inputShape, "1,3");
    // The total is rounded to two decimals and then printed with three, hence "12.350" and not
    // "12.346".
    EXPECT_EQ(plain.data[0].compare.totalTime, "12.350");
    EXPECT_EQ(plain.data[2].compare.count, "2");

    // This baseline has no counter columns, which the statistic comparison does not need.
    KernelTable baseline;
    baseline.Add({"Add", "Add", "AI_CORE", 4000000, 5, "0", "8,16"});
    RegisterText("base", baseline);
    SetBaseline("base");
    auto compare = Statistic("Operator Type");
    compare->params.isCompare = true;
    const auto& compared = Handle<OperatorStatisticInfoResponse>(statistic, std::move(compare), true);
    ASSERT_FALSE(compared.data.empty());
    // The row is searched by its type, so the test does not depend on the sort order. The flag
    // makes the test fail when no Add row is there and the checks in the loop never run.
    bool found = false;
    for (const auto& row : compared.data) {
        if (row.compare.opType == "Add") {
            found = true;
            EXPECT_EQ(row.baseline.totalTime, "5.000");
            EXPECT_EQ(row.compare.totalTime, "3.000");
            // The compare side is 2 + 1 = 3 us and the baseline 5 us, so the difference is 3 - 5 =
            // -2.
            EXPECT_EQ(row.diff.totalTime, "-2.000");
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(TextProjectHandlersTest, DetailsAndMoreInfoCarryTheCounterColumns)
{
    QueryOpDetailInfoHandler details;
    auto request = std::make_unique<OperatorDetailInfoRequest>();
    request->params.rankId = "[DRAVIK]run1__0";
    request->params.group = "Operator";
    request->params.topK = 2;
    request->params.current = 1;
    request->params.pageSize = 10;
    const auto& page = Handle<OperatorDetailInfoResponse>(details, std::move(request), true);
    // The total is counted after the top 2 are taken, not over the four compute kernels.
    EXPECT_EQ(page.total, 2);
    EXPECT_EQ(page.level, "l1");
    EXPECT_EQ(page.pmuHeaders, (std::set<std::string>{"aicore_time_us_", "mac ratio"}));
    ASSERT_EQ(page.data.size(), 2u);
    // A single kernel keeps its three decimals here, unlike the rounded totals of the statistic
    // rows.
    EXPECT_EQ(page.data[0].compare.duration, "12.346");
    EXPECT_EQ(page.data[0].compare.startTime, "1.0");
    EXPECT_EQ(page.data[0].compare.pmuValues.at("mac ratio"), "0.5");

    QueryOpMoreInfoHandler moreInfo;
    auto more = std::make_unique<OperatorMoreInfoRequest>();
    more->params.rankId = "[DRAVIK]run1__0";
    more->params.group = "Operator Type";
    // The type and the core pick one row of the grouped table, and the answer lists its kernels
    // one by one: the Add kernels of 2 us and 1 us.
    more->params.opType = "Add";
    more->params.accCore = "AI_CORE";
    more->params.current = 1;
    more->params.pageSize = 10;
    const auto& kernels = Handle<OperatorMoreInfoResponse>(moreInfo, std::move(more), true);
    EXPECT_EQ(kernels.total, 2);
    ASSERT_EQ(kernels.data.size(), 2u);
    // The Add kernels were written without counter values, yet the row still has an entry for each
    // of the two columns.
    EXPECT_EQ(kernels.data[0].pmuValues.size(), 2u);
}

}  // namespace
}  // namespace OperatorHandlerTest
