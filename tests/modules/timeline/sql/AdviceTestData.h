#pragma once
// Advisor tables as the advice tests pass them: AI CPU rules and fusion rules.

#include <vector>

#include "modules/timeline/sql/AdviceSqlRecords.h"

namespace SqlBuilderTest::AdviceData {

using Vorn::Module::Timeline::AiCpuDataTypes;
using Vorn::Module::Timeline::AiCpuRuleTable;
using Vorn::Module::Timeline::SqlFusionRule;

inline AiCpuDataTypes FloatOnly() { return {{"float"}, {"float"}}; }

// cast: float16 and float; pad and every other type: float only.
inline AiCpuRuleTable AiCpuRules()
{
    return {{"cast", {{"float16", "float"}, {"float16", "float"}}}, {"other", FloatOnly()}, {"pad", FloatOnly()}};
}

// Rules of lengths 2 and 3; the kernel sequences of the fusion fixtures match four times.
inline std::vector<SqlFusionRule> FusionRules()
{
    return {{{"Add", "Mul"}, "AddMul"}, {{"MatMul", "Add", "Relu"}, "MatMulAddRelu"}, {{"Relu", "Add"}, "ReluAdd"}};
}

}  // namespace SqlBuilderTest::AdviceData
