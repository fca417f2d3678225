// The operator-fusion advice: the rule table handed to the trace query, the query record
// built from the request, and the three failures.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "framework/RequestProject.h"
#include "modules/advisor/KeptOperatorAdvice.h"
#include "modules/advisor/OperatorFusionAdvice.h"
#include "tests/modules/advisor/AdvisorTraceDouble.h"
#include "tests/support/LogCapture.h"

namespace AdvisorTest {
namespace {

using Vorn::Module::Advisor::FusionRules;
using Vorn::Protocol::AdvisorQueryParams;
using Vorn::Protocol::FusibleOperatorResult;
using Vorn::Test::LogCapture;

// Fixed to page 2 of size 5, so the rows expected are the sixth to the tenth. Tests that need
// another page overwrite `current` and `pageSize` afterwards.
AdvisorQueryParams Params(const std::string& rankId, const std::string& orderBy, const std::string& order)
{
    AdvisorQueryParams params;
    params.rankId = rankId;
    params.current = 2;
    params.pageSize = 5;
    params.orderBy = orderBy;
    params.order = order;
    params.startTime = 10;
    params.endTime = 90;
    return params;
}

// The size is asserted first because the lines after it index up to rule 6. The names are held
// exactly as spelled: rule 1 lists "GatherElement" but fuses to "GatherElements", and rules 5 and
// 6 fuse to names that differ only in case, so evening out the spelling would fail here.
TEST(FusionRulesTest, SevenRulesAsWritten)
{
    ASSERT_EQ(FusionRules().size(), 7u);
    EXPECT_EQ(FusionRules()[0].originOps, (std::vector<std::string>{"Cast", "LayerNorm", "Cast"}));
    EXPECT_EQ(FusionRules()[1].originOps[2], "GatherElement");
    EXPECT_EQ(FusionRules()[1].fusedOp, "GatherElements");
    EXPECT_EQ(FusionRules()[5].fusedOp, "RMSNorm");
    EXPECT_EQ(FusionRules()[6].fusedOp, "RMSNORM");
    EXPECT_EQ(FusionRules()[6].originOps.size(), 12u);
}

// Registers a trace for rank "fused" and gives the rank device "3", both of which the fusion
// advice needs before it can query. Tests set the matches in `answers` and read the recorded query
// from it.
class OperatorFusionAdviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath("/double/fused.db"),
                                                               Vorn::Module::RankId("fused"), "3");
    }
    void TearDown() override
    {
        // The resolver outlives the test, so the entry is removed to keep later tests from finding
        // a device for this rank.
        Vorn::Module::RankResolver::Instance().RemoveRankDeviceId(Vorn::Module::DbPath("/double/fused.db"),
                                                                  Vorn::Module::RankId("fused"));
    }

    // Declared ahead of `trace`, which is initialised from it.
    std::shared_ptr<TraceAnswers> answers = std::make_shared<TraceAnswers>();
    RegisteredTrace trace{"fused", answers};
};

TEST_F(OperatorFusionAdviceTest, ThePageOfTheTraceQueryWithTheRecordItWasAskedWith)
{
    // Seven matches at page size 5 leave two for page 2, "Cast_6" and "Cast_7", while the count
    // stays 7.
    for (int i = 1; i <= 7; ++i) {
        Vorn::Protocol::FusibleOperatorItem item;
        item.name = "Cast_" + std::to_string(i);
        item.originOpList = "Cast, LayerNorm, Cast";
        answers->fusion.data.push_back(item);
    }
    answers->fusion.count = 7;
    FusibleOperatorResult result;
    int32_t code = 0;
    ASSERT_TRUE(Vorn::Module::Advisor::QueryFusedOpAdvice(Params("fused", "name", "ascend"), result, code));
    EXPECT_EQ(result.count, 7u);
    EXPECT_EQ(result.dbPath, "/double/fused.db");
    ASSERT_EQ(result.data.size(), 2u);
    EXPECT_EQ(result.data[0].name, "Cast_6");
    EXPECT_EQ(result.data[1].name, "Cast_7");
    EXPECT_EQ(answers->askedRules, 7u);
    EXPECT_EQ(answers->asked.orderBy, "name");
    EXPECT_EQ(answers->asked.order, "ASC");
    // Every match is asked for once; the pages are cut from them.
    EXPECT_EQ(answers->asked.currentPage, 1u);
    // Page 1 of this size takes in the full set of matches, so the paging of the request must not
    // show in the record. The sort, time range, device and rank still do.
    EXPECT_EQ(answers->asked.pageSize, static_cast<uint64_t>(INT64_MAX));
    EXPECT_EQ(answers->asked.startTime, 10u);
    EXPECT_EQ(answers->asked.endTime, 90u);
    EXPECT_EQ(answers->asked.deviceId, "3");
    EXPECT_EQ(answers->asked.rankId, "fused");

    // Each case pairs the requested column and order with the ones expected in the record. Unknown
    // or empty columns become "duration", and "ASC", "asc" and the empty order all end as "DESC";
    // "ascend" is what yields "ASC".
    const std::pair<std::string, std::string> cases[][2] = {
        {{"Duration", "descend"}, {"duration", "DESC"}}, {{"originOpList", "ASC"}, {"duration", "DESC"}},
        {{"", "asc"}, {"duration", "DESC"}},             {{"startTime", ""}, {"startTime", "DESC"}},
        {{"tid", "ascend"}, {"tid", "ASC"}},
    };
    for (const auto& c : cases) {
        // The first three cases map to the same column and order, so kept matches could answer the
        // second and third without a query. A new import before each one makes the double record
        // it afresh.
        RegisteredTrace::Reimported();
        ASSERT_TRUE(Vorn::Module::Advisor::QueryFusedOpAdvice(Params("fused", c[0].first, c[0].second), result, code));
        EXPECT_EQ(answers->asked.orderBy, c[1].first) << c[0].first;
        EXPECT_EQ(answers->asked.order, c[1].second) << c[0].second;
    }
}

// Pages cut from the kept matches equal the trace query's own pages; a page past the end still
// tells how many matches there are.
TEST_F(OperatorFusionAdviceTest, KeptPagesEqualTheTraceQueryPages)
{
    for (int i = 1; i <= 11; ++i) {
        Vorn::Protocol::FusibleOperatorItem item;
        item.name = "Cast_" + std::to_string(i);
        // Gives the durations 1, 2, 0, 1, 2, 0 and so on, so several matches are equal under the
        // requested sort. The kept pages have to leave equal matches in the same order as the
        // query does.
        item.duration = static_cast<uint64_t>(i % 3);  // ties
        answers->fusion.data.push_back(item);
    }
    answers->fusion.count = 11;
    const auto names = [](const FusibleOperatorResult& result) {
        std::string text = std::to_string(result.count);
        for (const auto& item : result.data) {
            text += "," + item.name;
        }
        return text;
    };
    auto& kept = Vorn::Module::Advisor::KeptOperatorAdvice::Fusions();
    // One match per page, a size that leaves a short last page, the exact total and one more than
    // the total.
    for (const uint64_t pageSize : {1u, 4u, 11u, 12u}) {
        // For size 4 this runs from page 0 to 4: pages 1 to 3 hold 4, 4 and 3 matches and page 4
        // lies past the end.
        for (uint64_t current = 0; current <= 11 / pageSize + 2; ++current) {
            auto params = Params("fused", "duration", "descend");
            params.current = current;
            params.pageSize = pageSize;
            FusibleOperatorResult fromKept;
            int32_t code = 0;
            ASSERT_TRUE(Vorn::Module::Advisor::QueryFusedOpAdvice(params, fromKept, code));
            // Shows that the answer was stored, so later rounds of the loop can be cut from kept
            // matches.
            ASSERT_GE(kept.Size(), 1u);
            // Starts from the record the double was last asked with and changes nothing but the
            // page. Sort, time range and device are then the same on both sides, and a difference
            // can come only from how the page was cut.
            Vorn::Module::Advisor::AdvisorQueryParams asked = answers->asked;
            asked.currentPage = current;
            asked.pageSize = pageSize;
            FusibleOperatorResult recomputed;
            ASSERT_TRUE(AdvisorTraceDouble(answers).QueryFusibleOperators(asked, FusionRules(), recomputed, 0));
            // The expected total is fixed at 11 for each page, so the kept answer must report it
            // on page 0 and past the end as well.
            recomputed.count = 11;
            EXPECT_EQ(names(fromKept), names(recomputed)) << "page " << current << " of " << pageSize;
        }
    }
    // The same rank imported again is asked anew.
    answers->fail = true;
    FusibleOperatorResult result;
    int32_t code = 0;
    // The double now fails each query, so success here proves that the matches came from the
    // store.
    EXPECT_TRUE(Vorn::Module::Advisor::QueryFusedOpAdvice(Params("fused", "duration", "descend"), result, code));
    RegisteredTrace::Reimported();
    EXPECT_FALSE(Vorn::Module::Advisor::QueryFusedOpAdvice(Params("fused", "duration", "descend"), result, code));
}

// A rank whose kernel file is still being imported (its state is kept under the file id of the
// rank's database, not under the rank id): the rows are answered but not kept, so a later page
// reads the table again, whole by then.
TEST_F(OperatorFusionAdviceTest, NothingIsKeptWhileTheRanksKernelTableIsStillImported)
{
    auto& statuses = Vorn::Module::ParseStatusManager::Instance();
    // The import state is filed under the text of the rank's database path. The two assertions
    // that follow make sure this differs from the rank id; otherwise the test could not tell which
    // of the two the advice looks up.
    const std::string fileId = Vorn::Module::RankResolver::Instance()
                                   .PathOf(Vorn::RequestProject::Current(), Vorn::Module::RankId("fused"))
                                   .Text();
    ASSERT_FALSE(fileId.empty());
    ASSERT_NE(fileId, "fused");
    const std::string kernelKey = std::string(Vorn::Module::KERNEL_PARSE_PREFIX) + fileId;
    statuses.SetStatus(kernelKey, Vorn::Module::ParseState::RUNNING);
    // The store is shared across tests, and the size checks below count all of its entries, so it
    // has to start empty.
    Vorn::Module::Advisor::KeptOperatorAdvice::Fusions().Clear();
    Vorn::Protocol::FusibleOperatorItem item;
    item.name = "Cast_1";
    answers->fusion.data = {item};
    answers->fusion.count = 1;
    FusibleOperatorResult result;
    int32_t code = 0;
    ASSERT_TRUE(Vorn::Module::Advisor::QueryFusedOpAdvice(Params("fused", "duration", "descend"), result, code));
    EXPECT_EQ(Vorn::Module::Advisor::KeptOperatorAdvice::Fusions().Size(), 0u);
    // The second match arrives without a new import generation. Had the first answer been kept,
    // the next call would still report one match instead of two.
    item.name = "Cast_2";
    answers->fusion.data.push_back(item);
    answers->fusion.count = 2;
    auto first = Params("fused", "duration", "descend");
    first.current = 1;
    ASSERT_TRUE(Vorn::Module::Advisor::QueryFusedOpAdvice(first, result, code));
    EXPECT_EQ(result.count, 2u) << "read again: nothing was kept";
    // With the import finished, the same request is stored after all, which the size of 1
    // confirms. The store had to be empty until this point for that number to mean anything.
    statuses.SetCompleted(kernelKey);
    ASSERT_TRUE(Vorn::Module::Advisor::QueryFusedOpAdvice(first, result, code));
    EXPECT_EQ(Vorn::Module::Advisor::KeptOperatorAdvice::Fusions().Size(), 1u);
    statuses.Forget({fileId});
}

// Takes the failures in the order they can occur: no connection, no device id, failing query. The
// same `result` goes through all three calls, and its empty path at the end shows that none of
// them filled it in.
TEST_F(OperatorFusionAdviceTest, Failures)
{
    LogCapture log;
    FusibleOperatorResult result;
    int32_t code = 0;
    EXPECT_FALSE(Vorn::Module::Advisor::QueryFusedOpAdvice(Params("no-such-rank", "", ""), result, code));
    EXPECT_EQ(code, 3001);
    EXPECT_TRUE(log.Contains("Failed to get connection for Fused Operator advice. fileId:no-such-rank"));

    Vorn::Module::RankResolver::Instance().RemoveRankDeviceId(Vorn::Module::DbPath("/double/fused.db"),
                                                              Vorn::Module::RankId("fused"));
    EXPECT_FALSE(Vorn::Module::Advisor::QueryFusedOpAdvice(Params("fused", "", ""), result, code));
    EXPECT_EQ(code, 2001);
    EXPECT_TRUE(log.Contains("Failed to get deviceId when query fused operator advice."));

    // Needed to get past the device check; without it the last call would end with 2001 again and
    // not with 9107.
    Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath("/double/fused.db"),
                                                           Vorn::Module::RankId("fused"), "3");
    answers->fail = true;
    EXPECT_FALSE(Vorn::Module::Advisor::QueryFusedOpAdvice(Params("fused", "", ""), result, code));
    EXPECT_EQ(code, 9107);
    EXPECT_TRUE(log.Contains("Failed to query fused operator advice from database."));
    EXPECT_TRUE(result.dbPath.empty());
}

}  // namespace
}  // namespace AdvisorTest
