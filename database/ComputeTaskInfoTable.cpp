/*
 * Ties the fields of `ComputeTaskInfoPO` to the columns of their table through the two overrides
 * of the `Table` base. One gives the table name, the other a mapper per column that copies the
 * value of a result row into a `Record`. Both return references to function-local statics, built
 * on the first call and shared by every instance.
 */
#include "database/ComputeTaskInfoTable.h"

namespace Vorn::Module::Timeline {

ComputeTaskInfoTable::~ComputeTaskInfoTable() = default;

const ComputeTaskInfoTable::ColumnMappers& ComputeTaskInfoTable::GetColumnMappers() const
{
    // The key, the name passed to `GetUint64` and the assigned field must agree in each entry,
    // since the compiler checks none of the three against the others. A field added to the struct
    // without an entry here keeps its default of 0. The lambdas capture nothing, so one map serves
    // all threads.
    static const ColumnMappers mappers{
        {"name", [](Record& row, ResultSetPtr& rows) { row.name = rows->GetUint64("name"); }},
        {"globalTaskId", [](Record& row, ResultSetPtr& rows) { row.globalTaskId = rows->GetUint64("globalTaskId"); }},
        {"blockNum", [](Record& row, ResultSetPtr& rows) { row.blockNum = rows->GetUint64("blockNum"); }},
        {"mixBlockDim", [](Record& row, ResultSetPtr& rows) { row.mixBlockDim = rows->GetUint64("mixBlockDim"); }},
        {"gridDim", [](Record& row, ResultSetPtr& rows) { row.gridDim = rows->GetUint64("gridDim"); }},
        {"blockDim", [](Record& row, ResultSetPtr& rows) { row.blockDim = rows->GetUint64("blockDim"); }},
        {"taskType", [](Record& row, ResultSetPtr& rows) { row.taskType = rows->GetUint64("taskType"); }},
        {"opType", [](Record& row, ResultSetPtr& rows) { row.opType = rows->GetUint64("opType"); }},
        {"inputFormats", [](Record& row, ResultSetPtr& rows) { row.inputFormats = rows->GetUint64("inputFormats"); }},
        {"inputDataTypes",
         [](Record& row, ResultSetPtr& rows) { row.inputDataTypes = rows->GetUint64("inputDataTypes"); }},
        {"inputShapes", [](Record& row, ResultSetPtr& rows) { row.inputShapes = rows->GetUint64("inputShapes"); }},
        {"outputFormats",
         [](Record& row, ResultSetPtr& rows) { row.outputFormats = rows->GetUint64("outputFormats"); }},
        {"outputDataTypes",
         [](Record& row, ResultSetPtr& rows) { row.outputDataTypes = rows->GetUint64("outputDataTypes"); }},
        {"outputShapes", [](Record& row, ResultSetPtr& rows) { row.outputShapes = rows->GetUint64("outputShapes"); }},
        {"attrInfo", [](Record& row, ResultSetPtr& rows) { row.attrInfo = rows->GetUint64("attrInfo"); }},
        {"waitNs", [](Record& row, ResultSetPtr& rows) { row.waitNs = rows->GetUint64("waitNs"); }},
    };
    return mappers;
}

const std::string& ComputeTaskInfoTable::GetTableName() const
{
    // Static because a reference is returned: an ordinary local would be gone before the caller
    // reads it.
    static const std::string name("COMPUTE_TASK_INFO");
    return name;
}

}  // namespace Vorn::Module::Timeline
