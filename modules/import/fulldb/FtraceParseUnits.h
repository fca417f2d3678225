#pragma once
// The ftrace statistics units of an imported JSON trace, run after every JSON import in the
// order of FTRACE_PARSE_UNIT_NAMES (the later ones add to the rows of the earlier ones):
//
//   FTRACE_TIME_STATISTICS   "Process Scheduling" state slices -> trace_task_summary times
//   FTRACE_IRQ_STATISTICS    "CPU Scheduling" irq/softirq slices -> trace_irq_detail
//   FTRACE_SCHED_STATISTICS  "CPU Scheduling" sched_switch slices -> context-switch counts
//   FTRACE_IRQ_AGGREGATION   trace_irq_detail totals -> trace_task_summary
//
// Task tracks are labelled "comm:pid" (bash:1234), CPU tracks "CPU N". A trace without
// ftrace data gives empty tables. No malformed label or args value throws.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "modules/import/fulldb/ParseUnitRegistry.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"

namespace Vorn::Module::FullDb {

using Timeline::TextTraceDatabase;

// ---- Shared rules (visible for testing) ----

// "a:b:42" -> ("a:b", 42); nothing when the label has no colon, starts or ends with it, or
// has anything but decimal digits after it, or a pid past 63 bits.
std::optional<std::pair<std::string, uint64_t>> SplitTaskLabel(std::string_view label);
// "CPU 3" -> 3; -1 for anything else ("cpu 3", "CPU x", "CPU ", too many digits).
int32_t CpuOfLabel(std::string_view label);
// The "cpu" member of a state slice's args: the leading decimal integer ("  -2x" -> -2); -1
// when it does not start with a number or does not fit in 32 bits.
int32_t ParseCpuText(std::string_view text);
// An args object as member -> text; numbers keep their JSON text ("cpu": 3 -> "3"), other
// non-strings are left out. Empty text, invalid JSON or a non-object give an empty map.
std::map<std::string, std::string> ParseJsonArgs(const std::string& args);

class FtraceTimeStatisticsParseUnit : public AbstractParseUnit<TextTraceDatabase> {
public:
    std::string GetUnitName() override { return FTRACE_TIME_STATISTICS_UNIT; }
    bool Prepare(const std::string& dbId, const std::shared_ptr<TextTraceDatabase>& database,
                 std::string& error) override;
    bool Process(const std::string& dbId, const std::shared_ptr<TextTraceDatabase>& database,
                 std::string& error) override;
};

class FtraceIrqStatisticsParseUnit : public AbstractParseUnit<TextTraceDatabase> {
public:
    std::string GetUnitName() override { return FTRACE_IRQ_STATISTICS_UNIT; }
    bool Prepare(const std::string& dbId, const std::shared_ptr<TextTraceDatabase>& database,
                 std::string& error) override;
    bool Process(const std::string& dbId, const std::shared_ptr<TextTraceDatabase>& database,
                 std::string& error) override;
};

class FtraceSchedStatisticsParseUnit : public AbstractParseUnit<TextTraceDatabase> {
public:
    std::string GetUnitName() override { return FTRACE_SCHED_STATISTICS_UNIT; }
    bool Prepare(const std::string& dbId, const std::shared_ptr<TextTraceDatabase>& database,
                 std::string& error) override;
    bool Process(const std::string& dbId, const std::shared_ptr<TextTraceDatabase>& database,
                 std::string& error) override;
};

class FtraceIrqAggregationParseUnit : public AbstractParseUnit<TextTraceDatabase> {
public:
    std::string GetUnitName() override { return FTRACE_IRQ_AGGREGATION_UNIT; }
    bool Prepare(const std::string& dbId, const std::shared_ptr<TextTraceDatabase>& database,
                 std::string& error) override;
    bool Process(const std::string& dbId, const std::shared_ptr<TextTraceDatabase>& database,
                 std::string& error) override;
};

}  // namespace Vorn::Module::FullDb
