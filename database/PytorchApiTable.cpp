/*
 * Describes the framework call table to the table layer: its name, and one copying function per
 * column that moves a value from the current result row into a PytorchApiPO. Both are built on
 * first use and handed out by reference.
 */
#include "database/PytorchApiTable.h"

namespace Vorn::Module::Timeline {

PytorchApiTable::~PytorchApiTable() = default;

const PytorchApiTable::ColumnMappers& PytorchApiTable::GetColumnMappers() const
{
    // The getter in each lambda has to suit its field. Ids such as name and type stay numbers
    // here, and turning them into text is left to the reader of the record. callchainId is held as
    // text although PytorchCallchainsPO::id is a number, so matching the two needs a conversion.
    static const ColumnMappers mappers{
        {"rowid", [](Record& row, ResultSetPtr& rows) { row.rowid = rows->GetUint64("rowid"); }},
        {"startNs", [](Record& row, ResultSetPtr& rows) { row.startNs = rows->GetUint64("startNs"); }},
        {"endNs", [](Record& row, ResultSetPtr& rows) { row.endNs = rows->GetUint64("endNs"); }},
        {"globalTid", [](Record& row, ResultSetPtr& rows) { row.globalTid = rows->GetUint64("globalTid"); }},
        {"connectionId", [](Record& row, ResultSetPtr& rows) { row.connectionId = rows->GetUint64("connectionId"); }},
        {"name", [](Record& row, ResultSetPtr& rows) { row.name = rows->GetUint64("name"); }},
        {"sequenceNumber",
         [](Record& row, ResultSetPtr& rows) { row.sequenceNumber = rows->GetStringByName("sequenceNumber"); }},
        {"fwdThreadId",
         [](Record& row, ResultSetPtr& rows) { row.fwdThreadId = rows->GetStringByName("fwdThreadId"); }},
        {"inputDtypes",
         [](Record& row, ResultSetPtr& rows) { row.inputDtypes = rows->GetStringByName("inputDtypes"); }},
        {"inputShapes",
         [](Record& row, ResultSetPtr& rows) { row.inputShapes = rows->GetStringByName("inputShapes"); }},
        {"callchainId",
         [](Record& row, ResultSetPtr& rows) { row.callchainId = rows->GetStringByName("callchainId"); }},
        {"type", [](Record& row, ResultSetPtr& rows) { row.type = rows->GetUint64("type"); }},
        {"depth", [](Record& row, ResultSetPtr& rows) { row.depth = rows->GetUint32("depth"); }},
    };
    return mappers;
}

const std::string& PytorchApiTable::GetTableName() const
{
    static const std::string name("PYTORCH_API");
    return name;
}

}  // namespace Vorn::Module::Timeline
