/*
 * Ties the COMMUNICATION_OP table to its record type: one override names the table, the other
 * pairs each column name with a function that copies that column from a result set into the
 * matching field of a row. Both return references to function-local statics, built on the first
 * call and shared by every instance, so the objects themselves hold no data of their own here.
 */
#include "database/CommucationOpTable.h"

namespace Vorn::Module::Timeline {

CommucationOpTable::~CommucationOpTable() = default;

const CommucationOpTable::ColumnMappers& CommucationOpTable::GetColumnMappers() const
{
    // Each column name stands twice, as the entry's key and in the getter call, and the compiler
    // checks neither against the field, so a renamed column needs both strings changed.
    // `connectionId` goes through GetInt64 because its field is signed: a stored -1 stays -1.
    static const ColumnMappers mappers{
        {"opName", [](Record& row, ResultSetPtr& rows) { row.opName = rows->GetUint64("opName"); }},
        {"startNs", [](Record& row, ResultSetPtr& rows) { row.startNs = rows->GetUint64("startNs"); }},
        {"endNs", [](Record& row, ResultSetPtr& rows) { row.endNs = rows->GetUint64("endNs"); }},
        {"connectionId", [](Record& row, ResultSetPtr& rows) { row.connectionId = rows->GetInt64("connectionId"); }},
        {"groupName", [](Record& row, ResultSetPtr& rows) { row.groupName = rows->GetUint64("groupName"); }},
        {"opId", [](Record& row, ResultSetPtr& rows) { row.opId = rows->GetUint64("opId"); }},
        {"deviceId", [](Record& row, ResultSetPtr& rows) { row.deviceId = rows->GetUint64("deviceId"); }},
        {"relay", [](Record& row, ResultSetPtr& rows) { row.relay = rows->GetUint64("relay"); }},
        {"retry", [](Record& row, ResultSetPtr& rows) { row.retry = rows->GetUint64("retry"); }},
        {"dataType", [](Record& row, ResultSetPtr& rows) { row.dataType = rows->GetUint64("dataType"); }},
        {"algType", [](Record& row, ResultSetPtr& rows) { row.algType = rows->GetUint64("algType"); }},
        {"count", [](Record& row, ResultSetPtr& rows) { row.count = rows->GetUint64("count"); }},
        {"opType", [](Record& row, ResultSetPtr& rows) { row.opType = rows->GetUint64("opType"); }},
        {"waitNs", [](Record& row, ResultSetPtr& rows) { row.waitNs = rows->GetUint64("waitNs"); }},
    };
    return mappers;
}

const std::string& CommucationOpTable::GetTableName() const
{
    // Static because the caller gets a reference, which would dangle if the string were a plain
    // local.
    static const std::string name("COMMUNICATION_OP");
    return name;
}

}  // namespace Vorn::Module::Timeline
