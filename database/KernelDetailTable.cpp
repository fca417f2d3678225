/*
 * Describes the "kernel_detail" table by its name and by one reader function per mapped column. A
 * reader takes the row to fill and the result set to read from, and changes a single field of that
 * row. Both the map and the name are created once, on first use, and shared by all instances.
 */
#include "database/KernelDetailTable.h"

namespace Vorn::Module::Timeline {

KernelDetailTable::~KernelDetailTable() = default;

const KernelDetailTable::ColumnMappers& KernelDetailTable::GetColumnMappers() const
{
    // A column's name appears twice as text, as the key and in the getter call, and the compiler
    // checks neither against the field, so a rename must change all of them together. `deviceId`
    // and `step_id` are read as text although they look numeric, while the times and `block_num`
    // are unsigned integers. A new column needs a field in the record as well; the defaulted
    // comparison then covers it by itself.
    static const ColumnMappers mappers{
        {"id", [](Record& row, ResultSetPtr& rows) { row.id = rows->GetUint64("id"); }},
        {"deviceId", [](Record& row, ResultSetPtr& rows) { row.deviceId = rows->GetStringByName("deviceId"); }},
        {"step_id", [](Record& row, ResultSetPtr& rows) { row.step_id = rows->GetStringByName("step_id"); }},
        {"name", [](Record& row, ResultSetPtr& rows) { row.name = rows->GetStringByName("name"); }},
        {"op_type", [](Record& row, ResultSetPtr& rows) { row.op_type = rows->GetStringByName("op_type"); }},
        {"accelerator_core",
         [](Record& row, ResultSetPtr& rows) { row.accelerator_core = rows->GetStringByName("accelerator_core"); }},
        {"start_time", [](Record& row, ResultSetPtr& rows) { row.start_time = rows->GetUint64("start_time"); }},
        {"duration", [](Record& row, ResultSetPtr& rows) { row.duration = rows->GetUint64("duration"); }},
        {"wait_time", [](Record& row, ResultSetPtr& rows) { row.wait_time = rows->GetUint64("wait_time"); }},
        {"block_num", [](Record& row, ResultSetPtr& rows) { row.block_num = rows->GetUint64("block_num"); }},
        {"input_shapes",
         [](Record& row, ResultSetPtr& rows) { row.input_shapes = rows->GetStringByName("input_shapes"); }},
        {"input_data_types",
         [](Record& row, ResultSetPtr& rows) { row.input_data_types = rows->GetStringByName("input_data_types"); }},
        {"input_formats",
         [](Record& row, ResultSetPtr& rows) { row.input_formats = rows->GetStringByName("input_formats"); }},
        {"output_shapes",
         [](Record& row, ResultSetPtr& rows) { row.output_shapes = rows->GetStringByName("output_shapes"); }},
        {"output_data_types",
         [](Record& row, ResultSetPtr& rows) { row.output_data_types = rows->GetStringByName("output_data_types"); }},
        {"output_formats",
         [](Record& row, ResultSetPtr& rows) { row.output_formats = rows->GetStringByName("output_formats"); }},
    };
    return mappers;
}

const std::string& KernelDetailTable::GetTableName() const
{
    static const std::string name("kernel_detail");
    return name;
}

}  // namespace Vorn::Module::Timeline
