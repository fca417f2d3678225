/*
 * Ties the columns of the TASK table to the fields of a TaskPO. Each mapper reads one value from
 * the current result row by column name and stores it in the field of the same name, and none
 * depends on what another has set. The mappers and the table name are built on first use and then
 * shared by every TaskTable object.
 */
#include "database/TaskTable.h"

namespace Vorn::Module::Timeline {

TaskTable::~TaskTable() = default;

const TaskTable::ColumnMappers& TaskTable::GetColumnMappers() const
{
    // The getter has to fit the field: connectionId goes through GetInt64 so that a stored -1
    // stays -1. Each column name stands twice in its entry, as the key and inside the lambda, and
    // both must change together.
    static const ColumnMappers mappers{
        {"rowid", [](Record& row, ResultSetPtr& rows) { row.rowid = rows->GetUint64("rowid"); }},
        {"startNs", [](Record& row, ResultSetPtr& rows) { row.startNs = rows->GetUint64("startNs"); }},
        {"endNs", [](Record& row, ResultSetPtr& rows) { row.endNs = rows->GetUint64("endNs"); }},
        {"deviceId", [](Record& row, ResultSetPtr& rows) { row.deviceId = rows->GetUint64("deviceId"); }},
        {"connectionId", [](Record& row, ResultSetPtr& rows) { row.connectionId = rows->GetInt64("connectionId"); }},
        {"globalTaskId", [](Record& row, ResultSetPtr& rows) { row.globalTaskId = rows->GetUint64("globalTaskId"); }},
        {"globalPid", [](Record& row, ResultSetPtr& rows) { row.globalPid = rows->GetUint64("globalPid"); }},
        {"taskType", [](Record& row, ResultSetPtr& rows) { row.taskType = rows->GetUint64("taskType"); }},
        {"contextId", [](Record& row, ResultSetPtr& rows) { row.contextId = rows->GetUint64("contextId"); }},
        {"streamId", [](Record& row, ResultSetPtr& rows) { row.streamId = rows->GetUint64("streamId"); }},
        {"taskId", [](Record& row, ResultSetPtr& rows) { row.taskId = rows->GetUint64("taskId"); }},
        {"modelId", [](Record& row, ResultSetPtr& rows) { row.modelId = rows->GetUint64("modelId"); }},
        {"depth", [](Record& row, ResultSetPtr& rows) { row.depth = rows->GetUint32("depth"); }},
    };
    return mappers;
}

const std::string& TaskTable::GetTableName() const
{
    static const std::string name("TASK");
    return name;
}

}  // namespace Vorn::Module::Timeline
