#pragma once
// The ftrace statistics of an imported trace: per task and CPU (`trace_task_summary`) and per
// task, CPU and interrupt (`trace_irq_detail`), both in the rank's imported-trace database.
// The ftrace parse units fill them through TextTraceDatabase; the system view pages through
// the task rows with the statement pieces below.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Vorn::Module::Timeline {

// One row of `trace_task_summary`; times in ns.
struct TraceTaskSummary {
    std::string comm;
    int64_t pid = 0;
    int32_t cpu_id = 0;  // -1 when the source slices name no CPU
    int64_t running_ns = 0;
    int64_t sleeping_ns = 0;
    int64_t runnable_ns = 0;
    int64_t cs_count = 0;
    int64_t cs_involuntary_count = 0;
    int64_t soft_irq_count = 0;
    int64_t soft_irq_duration = 0;
    int64_t hard_irq_count = 0;
    int64_t hard_irq_duration = 0;
};

// One row of `trace_irq_detail`; `irq_type` "softirq" is a soft interrupt, any other a hard one.
struct TraceIrqDetail {
    std::string comm;
    int64_t pid = 0;
    int32_t cpu_id = 0;
    std::string irq_type;
    std::string irq_name;
    int64_t count = 0;
    int64_t time_ns = 0;
};

// Names the import engines use for the same records.
using TraceTaskSummaryRecord = TraceTaskSummary;
using TraceIrqDetailRecord = TraceIrqDetail;

// The task rows in the page query's column order (runnable before running and sleeping):
// comm, pid, cpu_id, runnable_ns, running_ns, sleeping_ns, cs_count, cs_involuntary_count,
// soft_irq_count, soft_irq_duration, hard_irq_count, hard_irq_duration.
inline constexpr std::string_view TaskSummarySelectSql =
    "SELECT comm, pid, cpu_id, runnable_ns, running_ns, sleeping_ns, cs_count, cs_involuntary_count, "
    "soft_irq_count, soft_irq_duration, hard_irq_count, hard_irq_duration FROM trace_task_summary";

// Response key -> ordering column of the page query ("cpu" -> "cpu_id"); any other key orders
// by "running_ns".
extern const std::unordered_map<std::string, std::string> TaskSummaryColumnByKey;

// Binds: 1 count to add, 2 time to add (ns), 3 comm, 4 pid, 5 cpu_id.
inline constexpr std::string_view SoftIrqUpdateSql =
    "UPDATE trace_task_summary SET soft_irq_count = soft_irq_count + ?, soft_irq_duration = soft_irq_duration + ? "
    "WHERE comm = ? AND pid = ? AND cpu_id = ?";
inline constexpr std::string_view HardIrqUpdateSql =
    "UPDATE trace_task_summary SET hard_irq_count = hard_irq_count + ?, hard_irq_duration = hard_irq_duration + ? "
    "WHERE comm = ? AND pid = ? AND cpu_id = ?";

// One row per task, CPU and interrupt type: comm, pid, cpu_id, irq_type, total_count, total_time.
inline constexpr std::string_view IrqAggregateSelectSql =
    "SELECT comm, pid, cpu_id, irq_type, SUM(count) AS total_count, SUM(time_ns) AS total_time FROM "
    "trace_irq_detail GROUP BY comm, pid, cpu_id, irq_type";

}  // namespace Vorn::Module::Timeline
