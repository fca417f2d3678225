/*
 * Ties the columns of the "slice" table to the fields of a SlicePO. Each mapper is keyed by a
 * column name and copies that column of the result set's current row into one field of the record.
 * Both getters hand out references to function-local statics, built on the first call and shared
 * by every SliceTable.
 */
#include "database/SliceTable.h"

namespace Vorn::Module::Timeline {

SliceTable::~SliceTable() = default;

const SliceTable::ColumnMappers& SliceTable::GetColumnMappers() const
{
    // The key and the name inside the lambda must stay the same text, and the getter must fit the
    // field's type: depth is read as 32 bits, the other numbers as 64.
    static const ColumnMappers mappers{
        {"id", [](Record& row, ResultSetPtr& rows) { row.id = rows->GetUint64("id"); }},
        {"timestamp", [](Record& row, ResultSetPtr& rows) { row.timestamp = rows->GetUint64("timestamp"); }},
        {"duration", [](Record& row, ResultSetPtr& rows) { row.duration = rows->GetUint64("duration"); }},
        {"end_time", [](Record& row, ResultSetPtr& rows) { row.end_time = rows->GetUint64("end_time"); }},
        {"track_id", [](Record& row, ResultSetPtr& rows) { row.track_id = rows->GetUint64("track_id"); }},
        {"depth", [](Record& row, ResultSetPtr& rows) { row.depth = rows->GetUint32("depth"); }},
        {"name", [](Record& row, ResultSetPtr& rows) { row.name = rows->GetStringByName("name"); }},
        {"args", [](Record& row, ResultSetPtr& rows) { row.args = rows->GetStringByName("args"); }},
        {"cat", [](Record& row, ResultSetPtr& rows) { row.cat = rows->GetStringByName("cat"); }},
        {"flag_id", [](Record& row, ResultSetPtr& rows) { row.flag_id = rows->GetStringByName("flag_id"); }},
        {"group_id", [](Record& row, ResultSetPtr& rows) { row.group_id = rows->GetStringByName("group_id"); }},
        {"cname", [](Record& row, ResultSetPtr& rows) { row.cname = rows->GetStringByName("cname"); }},
    };
    return mappers;
}

const std::string& SliceTable::GetTableName() const
{
    static const std::string name("slice");
    return name;
}

}  // namespace Vorn::Module::Timeline
