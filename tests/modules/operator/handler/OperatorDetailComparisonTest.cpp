// The comparison rows of "operator/details" and the file names of the export.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/NumberUtil.h"
#include "modules/operator/DetailComparison.h"
#include "modules/operator/OperatorModule.h"
#include "modules/operator/handler/ExportOpDetailsHandler.h"
#include "modules/operator/handler/OperatorRowSort.h"
#include "modules/operator/handler/QueryOpDetailInfoHandler.h"

namespace {

using namespace Vorn::Module::Operator;
using namespace Vorn::Protocol;
using Vorn::Module::Summary::DetailPairing;
using Vorn::Module::Summary::DetailPairSide;

OperatorDetailInfoRes Row(const std::string& name, const std::string& start, const std::string& duration,
                          const std::string& type = "T", std::map<std::string, std::string> counters = {})
{
    OperatorDetailInfoRes row;
    row.name = name;
    row.type = type;
    row.startTime = start;
    row.duration = duration;
    row.waitTime = "0.000";
    row.blockNum = "8";
    row.pmuValues = std::move(counters);
    return row;
}

// A side's whole row of a pair; null for the side the pair lacks.
const OperatorDetailInfoRes* SideRow(const DetailPairSide& side, uint32_t row)
{
    return row == DetailPairing::NO_ROW ? nullptr : &side.WholeRows()[static_cast<size_t>(side.Rows()[row].id)];
}

TEST(OperatorDetailComparison, RowsPairByNameAndStartInOrder)
{
    const DetailPairing pairing = DetailPairing::Of(
        DetailPairSide::OfWholeRows({Row("Add", "3", "10"), Row("Add", "1", "10"), Row("Add", "2", "10"),
                                     Row("Zed", "1", "1")}),
        DetailPairSide::OfWholeRows({Row("Add", "5", "12.5"), Row("Add", "NA", "1"), Row("Mul", "1", "2")}));
    const auto& pairs = pairing.Pairs();
    ASSERT_EQ(pairs.size(), 5u);  // Add x3 (two pairs, one baseline-only), Mul, Zed
    const auto baseline = [&](size_t at) { return SideRow(pairing.Baseline(), pairs[at].baseline); };
    const auto compare = [&](size_t at) { return SideRow(pairing.Compare(), pairs[at].compare); };
    EXPECT_EQ(baseline(0)->startTime, "1");
    EXPECT_EQ(compare(0)->startTime, "5");
    EXPECT_EQ(compare(1)->startTime, "NA");
    EXPECT_EQ(compare(2), nullptr);
    EXPECT_EQ(compare(3)->name, "Mul");
    EXPECT_EQ(baseline(3), nullptr);
    EXPECT_EQ(baseline(4)->name, "Zed");
}

// The sort key of a difference is the number its text reads as: two short decimals by their
// thousandths, anything else by the texts themselves.
TEST(OperatorDetailComparison, DifferenceKeysReadAsTheDifferenceTexts)
{
    const std::vector<std::string> texts = {"12.5",  "10",      "0.000",   "-0.001", "NA",   "",        "Loading",
                                            "1.0e+20", "3.25e2", "999999999999999.999", "1712195495519.68",
                                            "1712195495519.7", "0.0625", "-7.125", " 4", "1.", "inf", "4.0001"};
    for (const std::string& compare : texts) {
        for (const std::string& baseline : texts) {
            std::vector<std::string> compareSlow;
            std::vector<std::string> baselineSlow;
            const auto key = Vorn::Module::Summary::DifferenceKey(
                Vorn::Module::Summary::DiffNumber::Of(compare, compareSlow), compareSlow,
                Vorn::Module::Summary::DiffNumber::Of(baseline, baselineSlow), baselineSlow);
            const std::string difference = QueryOpDetailInfoHandler::CalcValueDiff(compare, baseline);
            const bool number = Vorn::StringUtil::IsNumber(difference);
            EXPECT_EQ(key.missing, !number) << compare << " - " << baseline;
            if (number && !key.missing) {
                EXPECT_EQ(key.number, Vorn::StringUtil::StringToFloat<double>(difference))
                    << compare << " - " << baseline << " = " << difference;
            }
        }
    }
}

TEST(OperatorDetailComparison, DifferenceRows)
{
    OperatorDetailCmpInfoRes pair;
    pair.compare = Row("Add", "NA", "12.5", "AddV2", {{"a", "3"}, {"c", "9"}});
    pair.baseline = Row("Add", "3", "10", "Add", {{"a", "1"}, {"b", "2"}});
    QueryOpDetailInfoHandler::CalcDetailDiff(pair, {"a", "b"}, {"c"});
    EXPECT_EQ(pair.diff.duration, "2.500");
    EXPECT_EQ(pair.diff.startTime, "NA->3");
    EXPECT_EQ(pair.diff.type, "AddV2->Add");
    EXPECT_EQ(pair.diff.blockNum, "0.000");
    EXPECT_EQ(pair.diff.name, "Add");
    EXPECT_EQ(pair.diff.pmuValues, (std::map<std::string, std::string>{{"a", "2.000"}, {"b", "->2"}, {"c", "9->"}}));
    EXPECT_EQ(pair.compare.pmuValues.count("b"), 1u);  // every header on every side

    OperatorDetailCmpInfoRes baselineOnly;
    baselineOnly.baseline = Row("Mul", "1", "4", "Mul", {{"a", "5"}});
    QueryOpDetailInfoHandler::CalcDetailDiff(baselineOnly, {"a"}, {});
    EXPECT_EQ(baselineOnly.diff.type, "->Mul");
    EXPECT_EQ(baselineOnly.diff.name, "Mul");
    EXPECT_EQ(baselineOnly.diff.duration, "->4");
    EXPECT_EQ(baselineOnly.diff.pmuValues.at("a"), "->5");
}

TEST(OperatorDetailComparison, OrderTopKAndTheLastPage)
{
    std::vector<OperatorDetailInfoRes> compare;
    std::vector<OperatorDetailInfoRes> baseline;
    for (int i = 0; i < 12; ++i) {
        compare.push_back(Row("k" + std::to_string(i), "1", std::to_string(i) + ".5"));
        baseline.push_back(Row("k" + std::to_string(i), "1", "0"));
    }
    const DetailPairing pairing =
        DetailPairing::Of(DetailPairSide::OfWholeRows(baseline), DetailPairSide::OfWholeRows(compare));
    const auto durationOf = [&](uint32_t pair) {
        return SideRow(pairing.Compare(), pairing.Pairs()[pair].compare)->duration;
    };
    const std::vector<uint32_t> top = pairing.Order(pairing.Pairs(), "", "", 5);
    ASSERT_EQ(top.size(), 5u);
    const auto [offset, end] = LastPageRule(top.size(), 3, 2);
    ASSERT_EQ(end - offset, 1u);
    EXPECT_EQ(durationOf(top[offset]), "7.5");  // 11.5, 10.5, 9.5, 8.5, 7.5: by value, not by text
    EXPECT_EQ(LastPageRule(top.size(), 4, 2), LastPageRule(top.size(), 3, 2));
    EXPECT_EQ(durationOf(pairing.Order(pairing.Pairs(), "opType", "ascend", 5).front()), "11.5");
    EXPECT_EQ(durationOf(pairing.Order(pairing.Pairs(), "duration", "ascend", 5).front()), "0.5");
    EXPECT_EQ(SideRow(pairing.Compare(), pairing.Pairs()[pairing.Order(pairing.Pairs(), "name", "ascend", -1).front()].compare)->name,
              "k0");
}

TEST(OperatorExportFileName, OneSafeComponentOfAtMost255Bytes)
{
    EXPECT_EQ(ExportOpDetailsHandler::ExportFileName("Operator Type", "0", 17), "operator_detail_group_by_Operator Type_0_17.csv");
    const std::string name = ExportOpDetailsHandler::ExportFileName("Operator", "/runs/../a\\b:c/trace.db", 5);
    EXPECT_EQ(name, "operator_detail_group_by_Operator__runs_.._a_b_c_trace.db_5.csv");
    EXPECT_EQ(name.find('/'), std::string::npos);
    const std::string longName = ExportOpDetailsHandler::ExportFileName("Operator", std::string(300, 'x') + "end", 5);
    EXPECT_EQ(longName.size(), 255u);
    EXPECT_NE(longName.find("xend_5.csv"), std::string::npos);
}

TEST(OperatorModuleHandlers, SixHandlersOnePerCommand)
{
    Vorn::Module::OperatorModule module;
    module.RegisterHandlers();
    module.RegisterHandlers();
    std::vector<std::string> commands;
    for (const auto& [command, handler] : module.requestHandlerMap) {
        commands.push_back(command);
        EXPECT_FALSE(handler->IsAsync());
    }
    EXPECT_EQ(commands, (std::vector<std::string>{"operator/category", "operator/compute_unit", "operator/details",
                                                  "operator/exportDetails", "operator/more_info",
                                                  "operator/statistic"}));
}

}  // namespace
