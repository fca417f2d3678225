#pragma once
// Names of the post-import parse units, the status values that mark them, and the two lists
// the importers run, in running order.

#include <string>
#include <vector>

namespace Vorn::Module::FullDb {

inline const std::string OVERLAP_ANALYSIS_UNIT = "OVERLAP_ANALYSIS";
inline const std::string WAIT_TIME_UNIT = "WAIT_TIME";
inline const std::string CONNECTION_CATEGORY_UNIT = "CONNECTION_CATEGORY";
inline const std::string FTRACE_TIME_STATISTICS_UNIT = "FTRACE_TIME_STATISTICS";
inline const std::string FTRACE_IRQ_STATISTICS_UNIT = "FTRACE_IRQ_STATISTICS";
inline const std::string FTRACE_SCHED_STATISTICS_UNIT = "FTRACE_SCHED_STATISTICS";
inline const std::string FTRACE_IRQ_AGGREGATION_UNIT = "FTRACE_IRQ_AGGREGATION";
// The importers' depth step: a status key, not a registered unit.
inline const std::string OPERATOR_DEPTH = "OPERATOR_DEPTH";
inline const std::string FINISH = "FINISH";
inline const std::string NOT_FINISH = "NOT_FINISH";

// Units over profiler databases.
inline const std::vector<std::string> DB_PARSE_UNIT_NAMES = {OVERLAP_ANALYSIS_UNIT, WAIT_TIME_UNIT,
                                                             CONNECTION_CATEGORY_UNIT};
// Units over imported traces.
inline const std::vector<std::string> FTRACE_PARSE_UNIT_NAMES = {
    FTRACE_TIME_STATISTICS_UNIT, FTRACE_IRQ_STATISTICS_UNIT, FTRACE_SCHED_STATISTICS_UNIT,
    FTRACE_IRQ_AGGREGATION_UNIT};

}  // namespace Vorn::Module::FullDb
