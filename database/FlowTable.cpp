/*
 * Ties the columns of the "flow" table to the fields of its record. Each mapper reads one column
 * by name from the result set and stores it in the row it is given. The mappers hold no state of
 * their own, so one map serves every instance.
 */
#include "database/FlowTable.h"

namespace Vorn::Module::Timeline {

FlowTable::~FlowTable() = default;

const FlowTable::ColumnMappers& FlowTable::GetColumnMappers() const
{
    // Built on the first call and kept until the program ends, so the returned reference outlives
    // the table object.
    static const ColumnMappers mappers{
        {"id", [](Record& row, ResultSetPtr& rows) { row.id = rows->GetUint64("id"); }},
        {"flow_id", [](Record& row, ResultSetPtr& rows) { row.flow_id = rows->GetStringByName("flow_id"); }},
        {"name", [](Record& row, ResultSetPtr& rows) { row.name = rows->GetStringByName("name"); }},
        {"cat", [](Record& row, ResultSetPtr& rows) { row.cat = rows->GetStringByName("cat"); }},
        {"track_id", [](Record& row, ResultSetPtr& rows) { row.track_id = rows->GetUint64("track_id"); }},
        {"timestamp", [](Record& row, ResultSetPtr& rows) { row.timestamp = rows->GetUint64("timestamp"); }},
        {"type", [](Record& row, ResultSetPtr& rows) { row.type = rows->GetStringByName("type"); }},
    };
    return mappers;
}

const std::string& FlowTable::GetTableName() const
{
    static const std::string name("flow");
    return name;
}

}  // namespace Vorn::Module::Timeline
