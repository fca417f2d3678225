// The comparison rows of "operator/details" and the file names of the export.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/operator/OperatorModule.h"
#include "modules/operator/handler/ExportOpDetailsHandler.h"
#include "modules/operator/handler/QueryOpDetailInfoHandler.h"

namespace {

using namespace Vorn::Module::Operator;
using namespace Vorn::Protocol;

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

TEST(OperatorDetailComparison, RowsPairByNameAndStartInOrder)
{
    const auto pairs = QueryOpDetailInfoHandler::BuildDetailCmpData(
        {Row("Add", "3", "10"), Row("Add", "1", "10"), Row("Add", "2", "10"), Row("Zed", "1", "1")},
        {Row("Add", "5", "12.5"), Row("Add", "NA", "1"), Row("Mul", "1", "2")});
    ASSERT_EQ(pairs.size(), 5u);  // Add x3 (two pairs, one baseline-only), Mul, Zed
    EXPECT_EQ(pairs[0].baseline.startTime, "1");
    EXPECT_EQ(pairs[0].compare.startTime, "5");
    EXPECT_EQ(pairs[1].compare.startTime, "NA");
    EXPECT_TRUE(pairs[2].compare.name.empty());
    EXPECT_EQ(pairs[3].compare.name, "Mul");
    EXPECT_TRUE(pairs[3].baseline.name.empty());
    EXPECT_EQ(pairs[4].baseline.name, "Zed");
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
    std::vector<OperatorDetailCmpInfoRes> pairs;
    for (int i = 0; i < 12; ++i) {
        OperatorDetailCmpInfoRes pair;
        pair.compare = Row("k" + std::to_string(i), "1", std::to_string(i) + ".5");
        pair.baseline = Row("k" + std::to_string(i), "1", "0");
        pairs.push_back(pair);
    }
    OperatorStatisticReqParams params;
    params.pageSize = 2;
    params.current = 3;
    const auto fifth = QueryOpDetailInfoHandler::GetFixNumDetailCmpData(pairs, params, 5, {}, {});
    ASSERT_EQ(fifth.size(), 1u);
    EXPECT_EQ(fifth[0].diff.duration, "7.500");  // 11.5, 10.5, 9.5, 8.5, 7.5: by value, not by text
    params.current = 4;
    EXPECT_EQ(QueryOpDetailInfoHandler::GetFixNumDetailCmpData(pairs, params, 5, {}, {})[0].diff.duration, "7.500");
    params.current = 1;
    params.orderBy = "opType";
    params.order = "ascend";
    EXPECT_EQ(QueryOpDetailInfoHandler::GetFixNumDetailCmpData(pairs, params, 5, {}, {})[0].diff.duration, "11.500");
    params.orderBy = "duration";
    EXPECT_EQ(QueryOpDetailInfoHandler::GetFixNumDetailCmpData(pairs, params, 5, {}, {})[0].diff.duration, "0.500");
    params.orderBy = "name";
    EXPECT_EQ(QueryOpDetailInfoHandler::GetFixNumDetailCmpData(pairs, params, -1, {}, {})[0].diff.name, "k0");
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
