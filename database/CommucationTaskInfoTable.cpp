/*
 * Describes COMMUNICATION_TASK_INFO to the generic table code through two overrides, the table's
 * name and a list of column readers that each fill one field of a record. The readers capture
 * nothing and work only on the row and result set passed in, so one static list serves all
 * instances. All columns but one are read by a plain getter; the last goes through a helper that
 * allows for its absence.
 */
#include "database/CommucationTaskInfoTable.h"

#include "database/TableQuery.h"

namespace Vorn::Module::Timeline {

CommucationTaskInfoTable::~CommucationTaskInfoTable() = default;

const CommucationTaskInfoTable::ColumnMappers& CommucationTaskInfoTable::GetColumnMappers() const
{
    // Initialised once, even when several threads make the first call together, as the language
    // guarantees for local statics. A new field of the record stays at its default until an entry
    // here reads it. `bandwidth` is the one fractional column, hence GetDouble: 12.5 would lose
    // its half in an integer getter.
    static const ColumnMappers mappers{
        {"rowid", [](Record& row, ResultSetPtr& rows) { row.rowid = rows->GetUint64("rowid"); }},
        {"name", [](Record& row, ResultSetPtr& rows) { row.name = rows->GetUint64("name"); }},
        {"globalTaskId", [](Record& row, ResultSetPtr& rows) { row.globalTaskId = rows->GetUint64("globalTaskId"); }},
        {"taskType", [](Record& row, ResultSetPtr& rows) { row.taskType = rows->GetUint64("taskType"); }},
        {"planeId", [](Record& row, ResultSetPtr& rows) { row.planeId = rows->GetUint64("planeId"); }},
        {"groupName", [](Record& row, ResultSetPtr& rows) { row.groupName = rows->GetUint64("groupName"); }},
        {"notifyId", [](Record& row, ResultSetPtr& rows) { row.notifyId = rows->GetUint64("notifyId"); }},
        {"rdmaType", [](Record& row, ResultSetPtr& rows) { row.rdmaType = rows->GetUint64("rdmaType"); }},
        {"srcRank", [](Record& row, ResultSetPtr& rows) { row.srcRank = rows->GetUint64("srcRank"); }},
        {"dstRank", [](Record& row, ResultSetPtr& rows) { row.dstRank = rows->GetUint64("dstRank"); }},
        {"transportType",
         [](Record& row, ResultSetPtr& rows) { row.transportType = rows->GetUint64("transportType"); }},
        {"size", [](Record& row, ResultSetPtr& rows) { row.size = rows->GetUint64("size"); }},
        {"dataType", [](Record& row, ResultSetPtr& rows) { row.dataType = rows->GetUint64("dataType"); }},
        {"linkType", [](Record& row, ResultSetPtr& rows) { row.linkType = rows->GetUint64("linkType"); }},
        {"bandwidth", [](Record& row, ResultSetPtr& rows) { row.bandwidth = rows->GetDouble("bandwidth"); }},
        {"opId", [](Record& row, ResultSetPtr& rows) { row.opId = rows->GetUint64("opId"); }},
        {"timestampNs",
         [](Record& row, ResultSetPtr& rows) {
             // The helper takes the field itself instead of returning a value, so a missing column
             // can leave the record's initial 0 in place. A 0 seen later may therefore mean either
             // no such column or a stored zero.
             TableQuery::ReadOptionalUint64(*rows, "timestampNs", row.timestampNs);
         }},
    };
    return mappers;
}

const std::string& CommucationTaskInfoTable::GetTableName() const
{
    // Lives as long as the process, so the reference handed out stays valid after the table object
    // is gone.
    static const std::string name("COMMUNICATION_TASK_INFO");
    return name;
}

}  // namespace Vorn::Module::Timeline
