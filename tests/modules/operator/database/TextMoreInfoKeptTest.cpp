// More-info pages read from kept kernel ids against the count and page statements they replace:
// every statistic row kind, filter, order, direction and page of a small rank with tied
// durations and starts, NULL durations, starts of 0 ("NA"), NULL and "NA" counters, asked
// twice (the repeat from what is kept), read whole and in id ranges; and kept ids never
// outlive the rows they point at.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "modules/operator/KernelDetailRow.h"
#include "tests/modules/operator/database/DetailStatementOracle.h"
#include "tests/modules/operator/database/TextSummaryFixture.h"
#include "tests/support/OperatorRowText.h"

namespace TextSummaryTest {
namespace {

using Vorn::Protocol::OperatorColumnFilter;
using Vorn::Protocol::OperatorMoreInfoParams;
using Vorn::Protocol::OperatorMoreInfoResponse;

const std::vector<std::string> COUNTER_COLUMNS = {"aicore_time_us_", "mac_ratio"};
constexpr uint64_t TIME_BASE = 1000000;

// Durations tie (5 written as a real and as an integer, 12.5 twice), two are made NULL after
// writing; starts tie after rounding (2000000 and 2001000) and are 0 for some.
KernelTable TiedKernels()
{
    KernelTable table(COUNTER_COLUMNS);
    const std::vector<KernelRow> rows = {
        {"Add", "Add", "AI_CORE", 2000000, 5, "0", "8,16", 1, 4, {"1.5", "NA"}},
        {"Add_b", "Add", "AI_CORE", 2001000, 5.0, "0", "8,16", 1, 4, {"1.5", "0.5"}},
        {"Add", "Add", "AI_CORE", 0, 12.5, "0", "", 0, 2, {std::nullopt, std::nullopt}},
        {"Add", "Add", "AI_CORE", 3000000, 12.5, "0", "8,16", 2.5, 8, {"NA", "0.25"}},
        {"add_relu", "Add", "AI_CORE", 2000000, 0.5, "0", "1,3", 0, 1, {"2", "1"}},
        {"Add", "Add", "AI_VECTOR_CORE", 9000000, 5, "0", "8,16", 0, 0, {"3", "NA"}},
        {"Add", "Add", "AI_CORE", 2000000, 7, "0", "8,16", 0.5, 3, {"4", "4"}},
        {"Add_b", "Add", "AI_CORE", 0, 5, "0", "8,16", 1, 4, {"5", "5"}},
        {"Add", "Add", "AI_CORE", 4000000, 99, "0", "8,16", 1, 4, {"6", "6"}},
        {"Conv", "Conv2D", "AI_CORE", 0, 12.5, "0", "1,3", 2.5, 8, {"10", std::nullopt}},
        {"Add", "Add", "AI_CORE", 4000000, 1, "0", "8,16", 1, 4, {"7", "7"}},
        {"hesk_allReduce", "allReduce", "TRELL", 4000000, 6, "0", "", 0, 0, {"8", "8"}},
        {"hesk_allReduce", "allReduce", "TRELL", 0, 6, "0", "", 0, 0, {"NA", "9"}},
        {"hesk_allReduce", "allReduce", "TRELL", 5000000, 2, "0", "", 0, 0},
        {"Add", "Add", "AI_CORE", 5000000, 50, "1", "8,16", 0, 1, {"9", "9"}},
        {"Add", "Add", "AI_CORE", 6000000, 5, "0", "8,16", 1, 4, {"1", "2"}},
    };
    for (const auto& row : rows) {
        table.Add(row);
    }
    return table;
}

constexpr const char* NULL_DURATIONS = "UPDATE kernel_detail SET duration = NULL WHERE id IN (7, 14);";

// Every field of every row, so that two answers compare as one text.
std::string Rendered(const OperatorMoreInfoResponse& response)
{
    std::string text = "total=" + std::to_string(response.total) + " level=" + response.level + " headers=";
    for (const auto& header : response.pmuHeaders) {
        text += header + ";";
    }
    for (const auto& row : response.data) {
        text += "\n" + Vorn::Test::DetailRowText(row);
    }
    return text;
}

// The statistic rows the pages open: by type, by name and shape, and a communication type.
struct StatisticRow {
    std::string group;
    std::string accCore;
    std::string opType;
    std::string opName;
    std::string shape;
};

const std::vector<StatisticRow>& StatisticRows()
{
    static const std::vector<StatisticRow> rows = {
        {"Operator Type", "AI_CORE", "Add", "", ""},
        {"Input Shape", "AI_CORE", "", "Add", "8,16"},
        {"Communication Operator Type", "TRELL", "allReduce", "", ""},
        {"Operator Type", "AI_CORE", "Missing", "", ""},
    };
    return rows;
}

const std::vector<std::vector<OperatorColumnFilter>>& FilterSets()
{
    static const std::vector<std::vector<OperatorColumnFilter>> sets = {
        {}, {{"name", "_b"}}, {{"name", "add"}, {"accCore", "CORE"}}, {{"type", "%"}}};
    return sets;
}

// "" for the default order (longest first); then a column and its direction.
const std::vector<std::pair<std::string, std::string>>& Orders()
{
    static const std::vector<std::pair<std::string, std::string>> orders = {
        {"", ""},
        {"duration", ""},
        {"duration", "ascend"},
        {"duration", "descend"},
        {"startTime", "ascend"},
        {"startTime", "descend"},
        {"name", "descend"},
        {"type", "ascend"},
        {"blockNum", "descend"},
        {"inputShape", "ascend"},
        {"waitTime", "ascend"},
    };
    return orders;
}

// A page of the more-info query of `row` on device 0.
OperatorMoreInfoParams PageOf(const StatisticRow& row, int64_t current, int64_t pageSize)
{
    OperatorMoreInfoParams params;
    params.rankId = "r";
    params.deviceId = "0";
    params.group = row.group;
    params.accCore = row.accCore;
    params.opType = row.opType;
    params.opName = row.opName;
    params.shape = row.shape;
    params.current = current;
    params.pageSize = pageSize;
    return params;
}

class TextMoreInfoKeptTest : public TextSummaryFixture {
protected:
    void SetUp() override
    {
        TextSummaryFixture::SetUp();
        database = Open(TiedKernels(), TIME_BASE, NULL_DURATIONS);
        statements.emplace(database->GetDbPath(), static_cast<int64_t>(TIME_BASE));
    }

    // The kept road's answer and the plain statements' for the same request, rendered.
    std::pair<std::string, std::string> BothRoads(const OperatorMoreInfoParams& params)
    {
        OperatorMoreInfoResponse kept;
        OperatorMoreInfoResponse plain;
        const bool keptOk = database->QueryMoreInfo(params, kept);
        const bool plainOk = statements->Page(params, plain);
        return {keptOk ? Rendered(kept) : "failed", plainOk ? Rendered(plain) : "failed"};
    }

    // Every statistic row, filter set, order and page of sizes 1, 3 and every row, each asked
    // twice; stops at the first difference.
    void ExpectEveryPageAsThePlainStatements()
    {
        for (const StatisticRow& statistic : StatisticRows()) {
            for (const auto& filters : FilterSets()) {
                for (const auto& [orderBy, order] : Orders()) {
                    for (const int64_t pageSize : {1, 3, -1}) {
                        for (int64_t current = 1; current <= (pageSize == 1 ? 9 : 3); ++current) {
                            OperatorMoreInfoParams params = PageOf(statistic, current, pageSize);
                            params.filters = filters;
                            params.orderBy = orderBy;
                            params.order = order;
                            for (const char* ask : {"first", "repeat"}) {
                                const auto [kept, plain] = BothRoads(params);
                                ASSERT_EQ(kept, plain)
                                    << ask << ": " << statistic.group << " " << statistic.opType << statistic.opName
                                    << " order " << orderBy << " " << order << " filters " << filters.size()
                                    << " page " << current << " of " << pageSize;
                            }
                        }
                    }
                }
            }
        }
    }

    std::shared_ptr<TextSummaryDataBase> database;
    std::optional<Vorn::Test::TextMoreInfoStatementOracle> statements;
};

TEST_F(TextMoreInfoKeptTest, EveryPageAndRepeatAnswersAsThePlainStatements)
{
    ExpectEveryPageAsThePlainStatements();
}

TEST_F(TextMoreInfoKeptTest, KernelsReadInIdRangesSideBySideAnswerTheSame)
{
    database->SetScanPartIds(3);
    ExpectEveryPageAsThePlainStatements();
}

TEST_F(TextMoreInfoKeptTest, ARefusedPageStillTellsTheTotalAndAFailedQueryIsNotKept)
{
    OperatorMoreInfoParams params = PageOf(StatisticRows().front(), 0, 2);
    OperatorMoreInfoResponse response;
    EXPECT_FALSE(database->QueryMoreInfo(params, response));
    EXPECT_EQ(response.total, 10);

    params.current = 1;
    params.filters = {{"inputShape", "8"}};
    EXPECT_FALSE(database->QueryMoreInfo(params, response));
    EXPECT_FALSE(database->QueryMoreInfo(params, response));
    params.filters.clear();
    params.orderBy = "totalTime";
    params.order = "ascend";
    EXPECT_FALSE(database->QueryMoreInfo(params, response));
}

Vorn::Module::Summary::KernelDetailRow ImportedRow(const std::string& name, double duration)
{
    Vorn::Module::Summary::KernelDetailRow row;
    row.deviceId = "0";
    row.name = name;
    row.opType = "Add";
    row.acceleratorCore = "AI_CORE";
    row.startTime = 2000000;
    row.duration = duration;
    row.counterValues = {"1", "2"};
    return row;
}

TEST_F(TextMoreInfoKeptTest, RowsWrittenOrAnotherFileAreReadAnew)
{
    const OperatorMoreInfoParams params = PageOf(StatisticRows().front(), 1, 2);
    OperatorMoreInfoResponse before;
    ASSERT_TRUE(database->QueryMoreInfo(params, before));
    ASSERT_EQ(before.data.size(), 2u);
    EXPECT_EQ(before.data[0].duration, "99.000");

    // Rows added to the table under the kept ids.
    ASSERT_TRUE(database->PrepareInsertStatement(COUNTER_COLUMNS));
    database->InsertKernelDetails({ImportedRow("Longest", 700)}, COUNTER_COLUMNS);
    database->ReleaseInsertStatement();
    const auto [added, addedPlain] = BothRoads(params);
    EXPECT_EQ(added, addedPlain);
    EXPECT_NE(added.find("Longest"), std::string::npos) << added;

    // Re-import: the table dropped, made again and filled with other kernels.
    ASSERT_TRUE(database->DropKernelTable());
    ASSERT_TRUE(database->CreateKernelTable());
    ASSERT_TRUE(database->ExtendTableColumns("kernel_detail", COUNTER_COLUMNS));
    ASSERT_TRUE(database->PrepareInsertStatement(COUNTER_COLUMNS));
    database->InsertKernelDetails({ImportedRow("Fresh", 3), ImportedRow("Newer", 7)}, COUNTER_COLUMNS);
    database->ReleaseInsertStatement();
    const auto [renewed, renewedPlain] = BothRoads(params);
    EXPECT_EQ(renewed, renewedPlain);
    EXPECT_NE(renewed.find("total=2"), std::string::npos) << renewed;
}

}  // namespace
}  // namespace TextSummaryTest
