#pragma once
// Statement texts over an imported-trace database (tables "slice", "thread", "process" and
// "kernel_detail"). Builders only write text: the caller prepares it and binds the values
// in the placeholder order given with each builder. Values are always bound; the only
// request texts written into a statement are column names from a fixed list, quoted.
// A builder that refuses a request's column returns the empty text (logged), which callers
// treat as a statement that failed to prepare.

#include <string>
#include <string_view>
#include <vector>

#include "modules/timeline/sql/AdviceSqlRecords.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline {

class TextTraceSqlBuilder {
public:
    TextTraceSqlBuilder() = delete;

    // ---- Kernel list and slice-name search ----

    // One page of "kernel_detail" of one device, filtered and ordered:
    //   SELECT id, task_id as taskId, ... FROM kernel_detail WHERE deviceId = ?
    //   [ AND lower(accelerator_core) NOT IN ('trell', 'communication') ]        computingOnly
    //   [ AND (start_time + duration*1000) >= ? AND start_time <= ? ]            startTime != endTime
    //   [ AND lower("<column>") LIKE lower(?) ] per filter
    //   [ AND accelerator_core = ? ]                                             coreType not empty
    //   ORDER BY "<column>" ASC|DESC limit ? offset ?
    // Binds: device id; window start and end (absolute); "%" + value + "%" per filter; core
    // type; page size; offset. Filter and order columns are response keys of the kernel list
    // ("type", "acceleratorCore", ...) or "kernel_detail" column names; anything else gives
    // the empty text. An empty order column leaves the rows unordered.
    static std::string BuildKernelDetailSql(const Protocol::KernelDetailsParams& params);
    // The filter part alone, for statements over the same rows (the kernel count). False and
    // a logged refusal when a filter column is not listed.
    static bool BuildKernelDetailFilterClause(const std::vector<Protocol::ColumnFilter>& filters, std::string& clause);
    // The "kernel_detail" column for a response key or column name; empty when not listed.
    static std::string_view KernelDetailColumn(std::string_view key);

    // The name condition of the slice search over "name" (NameMatchSql::Condition), one
    // placeholder, the search text, matched literally. With an alias the column is written
    // "<alias>.name" ("s" -> "s.name = ?").
    static std::string BuildNameMatchCondition(bool matchExact, bool matchCase, const std::string& alias = "");
    // "SELECT count(*) as count FROM slice WHERE " + the condition above.
    static std::string BuildSliceNameCountSql(bool matchExact, bool matchCase);

    // ---- System-view statistics of one layer ----
    // `processNames` are lower-case process names ("trell" and "communication" together for
    // the communication layers). A list holding "python" or "vrax" anywhere in its joined text
    // selects host processes; any other list selects the processes of one device, bound as
    // "(process.pid & 0x1f) = ?". For "trell"/"communication" only the 'Group%' lanes count and
    // statistics cut names at their first "__". `extraCondition` is written as given inside the
    // WHERE part (" AND end_time >= ? AND timestamp <= ? " for a window).

    // One row: totalTime (slices not named "Communication"), operatorCount (distinct names).
    // Binds: name pattern; [device]; the extra condition's values.
    static std::string BuildLayerOperatorTimeSql(std::vector<std::string> processNames,
                                                 const std::string& extraCondition);
    // One row per name: name, time (per cent of the bound total), totalTime, numberCalls,
    // avg, min, max (microseconds). Binds: total duration (double); name pattern; [device];
    // the extra condition's values; page size; offset. The order column must be one of the
    // result columns.
    static std::string BuildSystemViewStatisticsSql(const std::string& order, const std::string& orderBy,
                                                    std::vector<std::string> processNames,
                                                    const std::string& extraCondition);
    // One row per slice: name, startTime (relative), duration (microseconds), total (matching
    // slices before paging). Binds: minimum timestamp; name pattern; [device]; the extra
    // condition's values; page size; offset.
    static std::string BuildSystemViewSliceSql(const std::string& order, const std::string& orderBy,
                                               std::vector<std::string> processNames,
                                               const std::string& extraCondition);

    // ---- Operator advice ----

    // AI CPU kernels whose type is listed, whose data types a rule flags, or that ran at
    // least the bound duration (microseconds). Binds: minimum timestamp; device id; [window
    // start, end (absolute)]; duration threshold.
    static std::string BuildAiCpuOperatorSql(const std::vector<std::string>& listedTypes,
                                             const AdviceSqlParams& params, const AiCpuRuleTable& rules);
    // One rule's condition over kernel_detail (kd.op_type, kd.input_data_types,
    // kd.output_data_types); `namedTypes` are the table's keys other than "other".
    static std::string BuildAiCpuRuleCondition(const std::string& key, const AiCpuDataTypes& rule,
                                               const std::vector<std::string>& namedTypes);
    // Slices of "brqnn..." calls on the 'Stream%' lanes of one device, for names that occur
    // at least the bound number of times. Binds: minimum timestamp; device number; [window];
    // threshold.
    static std::string BuildBrqnnOperatorSql(const AdviceSqlParams& params);
    // Slices whose name is in `nameListText`, a list of quoted names the caller builds from a
    // fixed table (StringUtil::JoinQuoted). Binds: minimum timestamp; [window].
    static std::string BuildAffinityOptimizerSql(const std::string& nameListText, const AdviceSqlParams& params);
    // The framework calls of the affinity-API advice ("cpu_op" slices named "aten::..." or
    // "npu::...") with their lane's process and thread, by lane, then start. Binds: minimum
    // timestamp twice; [window].
    static std::string BuildAffinityApiSql(const AdviceSqlParams& params);

    // ---- Events view and communication operators ----

    // Appends " AND name IN (<codes>) " for the overlap categories (0 "Computing",
    // 1 "Communication", 2 "Communication(Not Overlapped)", 3 "Free") whose lower-cased name
    // contains a lower-cased filter value: "comm" -> (1,2); "free", "computing" -> (3,0); a
    // value naming none -> " AND name IN () ". No filters: the text unchanged.
    static std::string AppendOverlapCategoryFilter(const Protocol::EventsViewParams& params, std::string sql);
    // The communication-operator slices of one lane of one device, in time order: id, name,
    // startNs, duration, endNs. Binds: offset; offset; device number; track id; ["%" + name +
    // "%"]; [window start, end (absolute)].
    static std::string BuildCommunicationOpSliceSql(const Protocol::SystemViewOverallParams& params);
};

// The category test that splits one thread's slices between its two lanes, with blanks around:
//   true,  "s" -> " AND s.cat = 'python_function' "
//   false, ""  -> " AND (cat IS NULL OR cat != 'python_function') "
std::string BuildPythonFunctionCondition(bool pythonFunction, const std::string& alias);

}  // namespace Vorn::Module::Timeline
