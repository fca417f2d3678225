#pragma once
// What the advice statements read of their inputs. The advisor's own records carry more;
// callers pass the members named here.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Vorn::Module::Timeline {

// The part of an advice request that shapes a statement's text.
struct AdviceSqlParams {
    std::string orderBy;     // one of the statement's result columns; empty: no ordering
    std::string order;       // "ASC" or "DESC"
    uint64_t startTime = 0;  // a window condition is written only when start != end
    uint64_t endTime = 0;
};

// One fusion rule: the operator types of a run in execution order, and the operator that
// could replace the run.
struct SqlFusionRule {
    std::vector<std::string> originOps;
    std::string fusedOp;
};

// The data types an operator type supports (the advisor's rule tables); an AI CPU kernel
// with another input or output type is flagged.
struct AdviceTypeRule {
    std::vector<std::string> inputDataTypes;
    std::vector<std::string> outputDataTypes;
};
using AiCpuDataTypes = AdviceTypeRule;

// Operator type (lower case) -> supported data types. The key "other" stands for every type
// without a rule of its own.
using AiCpuRuleTable = std::map<std::string, AdviceTypeRule>;

}  // namespace Vorn::Module::Timeline
