#pragma once
// The pieces the detail, more-info and comparison statements over a profiler database are
// built from (DbSummaryDetailSql.cpp), shared by the files DbSummaryDataBase's detail reads
// are split into: DbSummaryDetailSql.cpp (the statements and their runs),
// DbSummaryPartedScan.cpp (the task-row scan in parts), DbSummaryDetailPairs.cpp (one side of
// a comparison) and DbSummaryDetails.cpp (the detail, list, export and more-info operations).
// Counter names come from the user's file: they enter the statements only as quoted
// identifiers (and apostrophe-doubled literals).

#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "modules/operator/DbSummaryDataBase.h"
#include "modules/operator/OperatorStatement.h"

namespace Vorn::Module::FullDb {

// A statement with its values: the rows without ORDER BY and paging, then those two.
struct DbSummaryDataBase::DetailStatement {
    std::string sql;    // empty when it cannot be built
    std::string order;  // " ORDER by ..." or empty
    std::vector<std::variant<int64_t, std::string>> values;
    bool paged = false;
    int64_t pageSize = 0;
    int64_t offset = 0;
};

namespace DetailSql {

inline constexpr const char* PROFILING_DATABASE = "the profiling database";
// The kernel's task id beside the detail columns, for its counters read apart.
inline constexpr const char* PMU_TASK_COLUMN = "pmuTaskId";

// A string of a kernel: the shown column, its id column in COMPUTE_TASK_INFO, the lookup's alias.
struct StringColumn {
    const char* shown;
    const char* idColumn;
    const char* alias;
};
// The strings a kernel may lack.
inline constexpr StringColumn OPTIONAL_STRINGS[] = {
    {"inputShape", "inputShapes", "INPUTSHAPES"},       {"inputType", "inputDataTypes", "INPUTDATATYPES"},
    {"inputFormat", "inputFormats", "INPUTFORMATS"},    {"outputShape", "outputShapes", "OUTPUTSHAPES"},
    {"outputType", "outputDataTypes", "OUTPUTDATATYPES"}, {"outputFormat", "outputFormats", "OUTPUTFORMATS"},
};

// The strings a kernel must have: without one it is no row of the statements.
inline constexpr StringColumn REQUIRED_STRINGS[] = {
    {"name", "name", "NAME"}, {"type", "opType", "OPTYPE"}, {"accCore", "taskType", "TASKTYPE"}};

int64_t DeviceNumber(const std::string& deviceId);
std::string QuotedIdentifier(const std::string& name);
std::string QuotedLiteral(const std::string& text);
// One row per task with the largest value of each counter; NULL for a task without any.
// `taskCondition` limits the tasks grouped (" WHERE i.globalTaskId IN (...)").
std::string PmuJoin(const std::set<std::string>& names, const std::string& taskCondition = "");
std::string PmuList(const std::set<std::string>& names, const std::string& prefix);
// The outer columns every detail statement gives, from index 5 (startTime) to 14.
std::string OuterDetailColumns(const std::string& block);
// Every string a statement may show.
const std::set<std::string>& AllStrings();
// "nameId" for "name": the id column a scan reads in place of a required string it does not join.
std::string RequiredIdColumn(const StringColumn& string);
// True when `read` names every required string: a read of them needs no id of its own tested.
bool ReadsEveryRequiredString(const std::set<std::string>& read);
// COMPUTE_TASK_INFO with its task and strings: the name, type and core strings must be there;
// a shape, data type or format id without its string reads as an empty text. Only the strings
// in `joined` are looked up: an optional one left out reads as NULL (a lookup by primary key
// neither adds nor drops a row), a required one as NULL beside its id ("nameId"), which the
// reader must then find among the file's string ids itself. A scan of every kernel spends most
// of its time on the lookups. `tables` joins the kernels with their tasks ("TASK CROSS JOIN
// COMPUTE_TASK_INFO" to have SQLite step the tasks outermost).
inline constexpr const char* KERNELS_JOIN_TASKS = "COMPUTE_TASK_INFO JOIN TASK";
std::string ComputeSource(const std::string& block, const std::set<std::string>& pmuNames, const std::string& device,
                          const char* wait, const std::string& pmuTaskCondition = "",
                          const std::set<std::string>& joined = AllStrings(),
                          const char* tables = KERNELS_JOIN_TASKS);
// The communication operators that have a task on the device, once each.
std::string CommunicationSource();
std::string CommunicationOuter(const std::string& block);
const std::set<std::string>& MoreInfoFilterColumns();
void Bind(Summary::OperatorStatement& statement, const std::variant<int64_t, std::string>& value);
// The more-info rows' test of their compute group, "type = ?" (an operator type) or "name = ? AND
// inputShape = ?", its values bound after `values` and the columns it tests added to `tested`.
std::string MoreInfoGroupTest(const Protocol::OperatorMoreInfoParams& params,
                              std::vector<std::variant<int64_t, std::string>>& values, std::set<std::string>& tested);
// The scan's test of the request's filters, "1 AND name LIKE ? ESCAPE '\' ...", each pattern
// bound after `values`.
std::string KeptByFilters(const std::vector<Protocol::OperatorColumnFilter>& filters,
                          std::vector<std::variant<int64_t, std::string>>& values);

}  // namespace DetailSql

}  // namespace Vorn::Module::FullDb
