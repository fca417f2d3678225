/*
 * Writes the statements for a text trace's kernel list, slice statistics, advice and overlap
 * views, without running them. Values stay as "?" placeholders, and their order is the contract
 * with the code that binds them. Optional conditions add placeholders, so the binding code has to
 * make the same tests, such as whether the window's ends differ. Columns named by a request are
 * looked up in fixed lists; a refusal returns empty text, which PrepareStatementOrThrow rejects.
 * The layer statements share MakeLayerForm, which decides between host and device form and so
 * whether a device placeholder exists.
 */
#include "modules/timeline/sql/TextTraceSqlBuilder.h"

#include <array>
#include <string_view>
#include <utility>

#include "common/StringUtil.h"
#include "database/SqlIdentifier.h"
#include "modules/timeline/sql/NameMatchSql.h"
#include "modules/timeline/sql/SqlTextParts.h"

namespace Vorn::Module::Timeline {

namespace {

// Response keys of the kernel list, and the table's own column names, with the column each
// stands for.
constexpr std::pair<std::string_view, std::string_view> KERNEL_DETAIL_COLUMNS[] = {
    {"id", "id"},
    {"taskId", "task_id"},
    {"task_id", "task_id"},
    {"name", "name"},
    {"type", "op_type"},
    {"op_type", "op_type"},
    {"acceleratorCore", "accelerator_core"},
    {"accelerator_core", "accelerator_core"},
    {"startTime", "start_time"},
    {"start_time", "start_time"},
    {"duration", "duration"},
    {"waitTime", "wait_time"},
    {"wait_time", "wait_time"},
    {"blockNum", "block_num"},
    {"block_num", "block_num"},
    {"inputShapes", "input_shapes"},
    {"input_shapes", "input_shapes"},
    {"inputDataTypes", "input_data_types"},
    {"input_data_types", "input_data_types"},
    {"inputFormats", "input_formats"},
    {"input_formats", "input_formats"},
    {"outputShapes", "output_shapes"},
    {"output_shapes", "output_shapes"},
    {"outputDataTypes", "output_data_types"},
    {"output_data_types", "output_data_types"},
    {"outputFormats", "output_formats"},
    {"output_formats", "output_formats"},
};

// The result columns a request may order each statement by.
constexpr std::array<std::string_view, 7> STATISTICS_COLUMNS = {
    "name", "time", "totalTime", "numberCalls", "avg", "min", "max"};
constexpr std::array<std::string_view, 4> SYSTEM_VIEW_SLICE_COLUMNS = {
    "name", "startTime", "duration", "total"};
constexpr std::array<std::string_view, 10> AI_CPU_COLUMNS = {
    "name", "type", "startTime", "duration", "pid", "tid", "track_id", "id", "input", "output"};
constexpr std::array<std::string_view, 7> BRQNN_COLUMNS = {
    "id", "name", "startTime", "duration", "pid", "tid", "track_id"};
// "originOptimizer" is the advice's name for the step name, as over a profiler database.
constexpr std::array<std::string_view, 8> AFFINITY_COLUMNS = {
    "startTime", "duration", "name", "originOptimizer", "pid", "tid", "id", "track_id"};

// The kd prefix is the alias BuildAiCpuOperatorSql gives kernel_detail, so the two must agree.
constexpr SqlText::AiCpuColumns KERNEL_DETAIL_AI_CPU_COLUMNS = {"kd.op_type", "kd.input_data_types",
                                                                "kd.output_data_types"};

// Overlap categories in code order.
constexpr std::array<std::string_view, 4> OVERLAP_CATEGORIES = {
    "computing", "communication", "communication(not overlapped)", "free"};

const char* const KERNEL_DETAIL_SELECT =
    "SELECT id, task_id as taskId, name, op_type AS type, accelerator_core AS acceleratorCore, duration, "
    "start_time AS startTime, wait_time AS waitTime, block_num AS blockNum, input_shapes AS inputShapes, "
    "input_data_types AS inputDataTypes, input_formats AS inputFormats, output_shapes AS outputShapes, "
    "output_data_types AS outputDataTypes, output_formats AS outputFormats FROM kernel_detail WHERE deviceId = ? ";

// Follows the name expression and stops inside the track subquery, whose process condition and
// closing parenthesis the caller adds. The first placeholder is the base of the percentage, the
// second the name pattern. Durations 1000 and 3000 with base 8000 give time 50, totalTime 4,
// numberCalls 2, avg 2, min 1 and max 3. The cast keeps the percentage from being cut to a whole
// number before ROUND.
const char* const STATISTICS_COLUMNS_TEXT =
    " as name, ROUND(cast(sum(duration) as double) * 100 / ?, 2) as time, sum(duration) / 1000.0 as totalTime, "
    "count(1) as numberCalls, ROUND(avg(duration) / 1000.0, 4) as avg, min(duration) / 1000.0 as min, "
    "max(duration) / 1000.0 as max FROM slice WHERE lower(name) LIKE lower(?) AND slice.track_id IN ( SELECT "
    "track_id FROM process JOIN thread t ON process.pid = t.pid WHERE ";

// count(*) over() is worked out before the limit, so each row of a page carries the full number of
// matches. The text ends inside the track subquery, like the statistics text.
const char* const SYSTEM_VIEW_SLICE_HEAD =
    "SELECT name, timestamp - ? as startTime, duration / 1000.0 as duration, count(*) over() as total FROM slice "
    "WHERE lower(name) LIKE lower(?) AND slice.track_id IN ( SELECT track_id FROM process JOIN thread t ON "
    "process.pid = t.pid WHERE ";

// Only the low five bits of the pid are compared with the bound device: pid 101 (96 + 5) belongs
// to device 5. Process names are lowered, so the listed names must be lower case.
const char* const DEVICE_PROCESS_CONDITION = "(process.pid & 0x1f) = ? AND lower(process_name) in (";

// How the layer statements treat one process-name list.
struct LayerForm {
    bool host = false;                   // no device restriction, no lane restriction
    std::string nameList;                // quoted names joined with ","
    // Used both to show and to group or count names, so a change here alters which slices are
    // merged.
    std::string_view nameExpression = "name";
    std::string_view threadCondition;    // only the group lanes of a communication process
};

// Derives the form from the whole list: one communication name switches on name merging and the
// group-lane restriction for every process listed. "allReduce__12" becomes "allReduce", because
// instr finds "__" at 10 and substr keeps the first 9 characters. A name without "__" stays whole.
LayerForm MakeLayerForm(const std::vector<std::string>& processNames)
{
    LayerForm form;
    for (const std::string& name : processNames) {
        if (name == "trell" || name == "communication") {
            // Numbered instances of one communication operator ("allReduce__12") count as one.
            form.nameExpression = "case when instr(name, '__') > 0 then substr(name, 1, instr(name, '__') - 1) "
                                  "else name end";
            form.threadCondition = " AND t.thread_name LIKE 'Group%' ";
            break;
        }
    }
    form.nameList = StringUtil::JoinQuoted(processNames);
    // This looks for a substring in the joined list, so a single name containing "python" or
    // "vrax" puts the whole list into host form, and the thread condition is then not used.
    form.host = form.nameList.find("python") != std::string::npos || form.nameList.find("vrax") != std::string::npos;
    return form;
}

// The device form's process condition from "(process.pid & 0x1f) = ?" to the closing ") ".
void AppendDeviceProcessCondition(std::string& sql, const LayerForm& form)
{
    sql += DEVICE_PROCESS_CONDITION;
    sql += form.nameList;
    sql += ") ";
    // The lane restriction has to stand before the last parenthesis, which closes the track
    // subquery, because the alias t exists only inside it.
    sql += form.threadCondition;
    sql += ") ";
}

}  // namespace

// Matches the key exactly, case included: "type" and "op_type" both give op_type, "Type" gives an
// empty view. The returned view points into the constant table, so it stays valid for the whole
// run.
std::string_view TextTraceSqlBuilder::KernelDetailColumn(std::string_view key)
{
    for (const auto& [listedKey, column] : KERNEL_DETAIL_COLUMNS) {
        if (listedKey == key) {
            return column;
        }
    }
    return {};
}

bool TextTraceSqlBuilder::BuildKernelDetailFilterClause(const std::vector<Protocol::ColumnFilter>& filters,
                                                        std::string& clause)
{
    std::string text;
    for (const Protocol::ColumnFilter& filter : filters) {
        const std::string_view column = KernelDetailColumn(filter.columnName);
        if (column.empty()) {
            SqlText::LogRefusedParam("filter");
            return false;
        }
        // One placeholder per filter, in filter order, even when two filters name the same column.
        // The request's key is replaced by the table's column name before quoting.
        text += " AND lower(" + QuoteIdentifier(column) + ") LIKE lower(?) ";
    }
    // `clause` is written only once all filters have passed; after a refusal it keeps its former
    // content.
    clause = std::move(text);
    return true;
}

// Placeholders come in this order: device id, window start and end if the ends differ, one value
// per filter, the core type if given, then limit and offset. Filter and order columns are checked
// first, so a refused request returns before the statement is put together.
std::string TextTraceSqlBuilder::BuildKernelDetailSql(const Protocol::KernelDetailsParams& params)
{
    std::string filterClause;
    if (!BuildKernelDetailFilterClause(params.filterCondition, filterClause)) {
        return {};
    }
    std::string orderClause;
    if (!params.orderBy.empty()) {
        const std::string_view column = KernelDetailColumn(params.orderBy);
        if (column.empty()) {
            SqlText::LogRefusedParam("orderBy");
            return {};
        }
        orderClause = " ORDER BY " + QuoteIdentifier(column) + std::string(SqlText::RequestDirection(params.order));
    }
    std::string sql = KERNEL_DETAIL_SELECT;
    // This test uses fixed texts and adds nothing to bind.
    if (params.computingOnly) {
        sql += " AND lower(accelerator_core) NOT IN ('trell', 'communication') ";
    }
    // start_time is in nanoseconds, hence the factor: a kernel starting at 1000 that lasts 2
    // microseconds ends at 3000 and is kept by a window that starts at 2500.
    if (SqlText::HasWindow(params.startTime, params.endTime)) {
        // The kernel's end (duration in microseconds) reaches the window start.
        sql += " AND (start_time + duration*1000) >= ? AND start_time <= ? ";
    }
    sql += filterClause;
    if (!params.coreType.empty()) {
        sql += " AND accelerator_core = ? ";
    }
    sql += orderClause;
    sql += " limit ? offset ?";
    return sql;
}

// Alias "s" gives "s.name"; without an alias the bare column is used, which suits statements over
// slice alone.
std::string TextTraceSqlBuilder::BuildNameMatchCondition(bool matchExact, bool matchCase, const std::string& alias)
{
    return NameMatchSql::Condition(alias.empty() ? "name" : alias + ".name", matchExact, matchCase);
}

std::string BuildPythonFunctionCondition(bool pythonFunction, const std::string& alias)
{
    const std::string column = alias.empty() ? "cat" : alias + ".cat";
    if (pythonFunction) {
        return " AND " + column + " = 'python_function' ";
    }
    // Comparing NULL with != is not true in SQL, so slices without a category need the IS NULL
    // test to be kept. The parentheses keep the OR from loosening the conditions around it.
    return " AND (" + column + " IS NULL OR " + column + " != 'python_function') ";
}

std::string TextTraceSqlBuilder::BuildSliceNameCountSql(bool matchExact, bool matchCase)
{
    return "SELECT count(*) as count FROM slice WHERE " + BuildNameMatchCondition(matchExact, matchCase);
}

std::string TextTraceSqlBuilder::BuildLayerOperatorTimeSql(std::vector<std::string> processNames,
                                                           const std::string& extraCondition)
{
    const LayerForm form = MakeLayerForm(processNames);
    // Slices named exactly 'Communication' add no time but still count as an operator name. When
    // no slice matches, the sum is NULL and the count 0.
    std::string sql = "SELECT sum(case when name != 'Communication' then duration else 0 end) AS totalTime, "
                      "count(distinct ";
    sql += form.nameExpression;
    sql += ") AS operatorCount FROM slice WHERE lower(name) LIKE lower(?) and slice.track_id IN ( SELECT track_id "
           "FROM process JOIN thread t ON process.pid = t.pid  WHERE ";
    // The host form has no device placeholder, so it binds only the name pattern before whatever
    // `extraCondition` needs; the device form binds the device id after the pattern.
    if (form.host) {
        sql += "lower(process_name) in (" + form.nameList + ") ) ";
    } else {
        AppendDeviceProcessCondition(sql, form);
    }
    // Added after the track subquery is closed, so it filters slices and cannot refer to the
    // process or thread tables.
    sql += extraCondition;
    return sql;
}

// Binds the percentage base, the name pattern, the device id in device form, any values of
// `extraCondition`, then limit and offset.
std::string TextTraceSqlBuilder::BuildSystemViewStatisticsSql(const std::string& order, const std::string& orderBy,
                                                              std::vector<std::string> processNames,
                                                              const std::string& extraCondition)
{
    std::string orderClause;
    if (!SqlText::AppendRequestOrder(orderClause, orderBy, order, STATISTICS_COLUMNS)) {
        return {};
    }
    const LayerForm form = MakeLayerForm(processNames);
    std::string sql = "SELECT ";
    if (form.host) {
        // The host form groups by the plain name.
        sql += "name";
        sql += STATISTICS_COLUMNS_TEXT;
        // "GROUP BY" follows `extraCondition` directly, so a condition that is not empty has to
        // end with a space, here and in the device form.
        sql += "lower(process_name) in (" + form.nameList + ")) " + extraCondition + "GROUP BY name ";
    } else {
        sql += form.nameExpression;
        sql += STATISTICS_COLUMNS_TEXT;
        AppendDeviceProcessCondition(sql, form);
        sql += extraCondition + "GROUP BY ";
        // Grouping by the selected expression makes "allReduce__1" and "allReduce__2" one row with
        // two calls.
        sql += form.nameExpression;
        sql += " ";
    }
    sql += orderClause + " limit ? offset ?";
    return sql;
}

// Binds the minimum timestamp, the name pattern, the device id in device form, any values of
// `extraCondition`, then limit and offset. Rows are single slices, so merged names play no part
// here.
std::string TextTraceSqlBuilder::BuildSystemViewSliceSql(const std::string& order, const std::string& orderBy,
                                                         std::vector<std::string> processNames,
                                                         const std::string& extraCondition)
{
    std::string orderClause;
    if (!SqlText::AppendRequestOrder(orderClause, orderBy, order, SYSTEM_VIEW_SLICE_COLUMNS)) {
        return {};
    }
    const LayerForm form = MakeLayerForm(processNames);
    std::string sql = SYSTEM_VIEW_SLICE_HEAD;
    if (form.host) {
        sql += "lower(process_name) in (" + form.nameList + ")) ";
    } else {
        AppendDeviceProcessCondition(sql, form);
    }
    sql += extraCondition + orderClause + " limit ? offset ?";
    return sql;
}

std::string TextTraceSqlBuilder::BuildAiCpuRuleCondition(const std::string& key, const AiCpuDataTypes& rule,
                                                         const std::vector<std::string>& namedTypes)
{
    return SqlText::AiCpuRuleConditionOn(KERNEL_DETAIL_AI_CPU_COLUMNS, key, rule, namedTypes);
}

// Binds the minimum timestamp, the device id, the window if its ends differ, and last the duration
// threshold. kernel_detail is joined to its slice by name and start time, which supplies the slice
// id and lane; a kernel without such a slice gives no row.
std::string TextTraceSqlBuilder::BuildAiCpuOperatorSql(const std::vector<std::string>& listedTypes,
                                                       const AdviceSqlParams& params, const AiCpuRuleTable& rules)
{
    std::string sql =
        "SELECT kd.name as name, kd.op_type as type, kd.start_time - ? as startTime, (kd.duration * 1000) as "
        "duration, t.pid as pid, t.tid as tid, t.track_id as track_id, s.id as id, lower(kd.input_data_types) as "
        "input,  lower(kd.output_data_types) as output FROM kernel_detail kd JOIN slice s ON kd.name = s.name AND "
        "kd.start_time = s.timestamp JOIN thread t ON s.track_id = t.track_id WHERE kd.deviceId = ? AND "
        "kd.accelerator_core='AI_CPU' ";
    SqlText::AppendWindow(sql, params.startTime, params.endTime,
                 " AND (kd.start_time + kd.duration * 1000) >= ? AND kd.start_time <= ? ");
    // A kernel is reported for any of three reasons: a listed type, a rule, or a long duration.
    // The outer parentheses keep these alternatives within the device and core conditions. The
    // threshold is compared with the stored microseconds, not the result column: a duration of 200
    // is shown as 200000 but tested as 200.
    sql += " AND (    lower(kd.op_type) IN (" + StringUtil::JoinQuoted(listedTypes) + ")     OR (    " +
           SqlText::AiCpuRulePart(KERNEL_DETAIL_AI_CPU_COLUMNS, rules) + "    ) OR     kd.duration >= ?)";
    if (!SqlText::AppendAdviceOrder(sql, params, AI_CPU_COLUMNS)) {
        return {};
    }
    return sql;
}

// Binds the minimum timestamp, the device id, the window if its ends differ, and the least number
// of repeats.
std::string TextTraceSqlBuilder::BuildBrqnnOperatorSql(const AdviceSqlParams& params)
{
    std::string sql =
        "SELECT s.id as id, s.name as name, s.timestamp - ? as startTime, s.duration as duration, t.pid as pid, "
        "t.tid as tid, t.track_id as track_id FROM slice s JOIN thread t on s.track_id = t.track_id JOIN process p "
        "ON p.pid = t.pid WHERE (p.pid & 0x1f) = ? AND t.thread_name LIKE 'Stream%' ";
    SqlText::AppendWindow(sql, params.startTime, params.endTime, " AND s.end_time >= ? AND s.timestamp <= ? ");
    // The repeats are counted over the whole slice table, whatever the device or window: with a
    // minimum of 20, a name with 12 slices on each of two devices qualifies.
    sql += " AND s.name IN (     SELECT name FROM slice    WHERE name LIKE 'brqnn%'     GROUP BY name HAVING "
           "COUNT(name) >= ? )";
    if (!SqlText::AppendAdviceOrder(sql, params, BRQNN_COLUMNS)) {
        return {};
    }
    return sql;
}

// `nameListText` is pasted as it stands, so it has to be a finished list of quoted names. Only the
// minimum timestamp and an optional window are bound; no device is tested.
std::string TextTraceSqlBuilder::BuildAffinityOptimizerSql(const std::string& nameListText,
                                                           const AdviceSqlParams& params)
{
    std::string sql =
        "Select (s.timestamp - ?) as startTime, s.duration as duration, s.name as name, s.name as originOptimizer, "
        "t.pid as pid, t.tid as tid, s.id as id, t.track_id as track_id From slice s Join thread t ON s.track_id = t.track_id WHERE s.name IN ( " +
        nameListText + ") ";
    SqlText::AppendWindow(sql, params.startTime, params.endTime, " AND s.end_time >= ? AND s.timestamp <= ? ");
    if (!SqlText::AppendAdviceOrder(sql, params, AFFINITY_COLUMNS)) {
        return {};
    }
    return sql;
}

// The minimum timestamp is bound twice, for start and end, before the optional window. The order
// is fixed and the one in `params` is not read: rows arrive lane by lane, each lane in start
// order.
std::string TextTraceSqlBuilder::BuildAffinityApiSql(const AdviceSqlParams& params)
{
    std::string sql = "SELECT s.track_id as track, s.id as id, s.name as name, s.timestamp - ? as startTime, "
                      "s.end_time - ? as endTime, t.pid as pid, t.tid as tid FROM slice s JOIN thread t on s.track_id "
                      "= t.track_id WHERE s.cat = 'cpu_op' AND (s.name LIKE 'aten::%' OR s.name LIKE 'npu::%') ";
    // Both bounds are inclusive, so a slice from 100 to 200 is kept by a window from 200 to 300.
    SqlText::AppendWindow(sql, params.startTime, params.endTime, " AND s.end_time >= ? AND s.timestamp <= ? ");
    sql += "ORDER BY s.track_id ASC, s.timestamp ASC";
    return sql;
}

// Turns typed category text into the numeric codes stored in the name column; a code is the
// category's position in OVERLAP_CATEGORIES, so reordering that array changes the meaning of the
// filter. Only these digits enter the SQL, and nothing is bound.
std::string TextTraceSqlBuilder::AppendOverlapCategoryFilter(const Protocol::EventsViewParams& params,
                                                             std::string sql)
{
    if (params.filterCondition.empty()) {
        return sql;
    }
    std::string codes;
    for (const Protocol::ColumnFilter& filter : params.filterCondition) {
        const std::string value = StringUtil::ToLower(filter.value);
        for (size_t code = 0; code < OVERLAP_CATEGORIES.size(); ++code) {
            // A part of the category is enough: "comm" selects codes 1 and 2, "free" selects 3.
            // Several filters widen the selection, and a repeated code does no harm inside IN.
            if (OVERLAP_CATEGORIES[code].find(value) != std::string_view::npos) {
                if (!codes.empty()) {
                    codes += ',';
                }
                codes += std::to_string(code);
            }
        }
    }
    // When no category fits, the list is empty; SQLite accepts "IN ()" and it matches no row.
    sql += " AND name IN (" + codes + ") ";
    return sql;
}

// Binds the minimum timestamp twice, the device id, the track id, then the name pattern if a name
// is given and the window if its ends differ. There is no limit: all matching slices of the lane
// come back in start order.
std::string TextTraceSqlBuilder::BuildCommunicationOpSliceSql(const Protocol::SystemViewOverallParams& params)
{
    std::string sql = "SELECT id, name, timestamp - ? as startNs, duration, end_time - ? as endNs FROM slice s JOIN "
                      "thread t ON s.track_id = t.track_id JOIN process p ON p.pid = t.pid WHERE (p.pid & 0x1f) = ? "
                      "AND s.track_id = ? ";
    if (!params.name.empty()) {
        sql += " AND s.name LIKE ? ";
    }
    if (SqlText::HasWindow(params.startTime, params.endTime)) {
        sql += " AND s.end_time >= ? AND s.timestamp <= ? ";
    }
    sql += " ORDER by s.timestamp ASC";
    return sql;
}

}  // namespace Vorn::Module::Timeline
