/*
 * Supplies the call-chain table's name and the per-column functions that fill a
 * PytorchCallchainsPO from a result row.
 */
#include "database/PytorchCallchainsTable.h"

namespace Vorn::Module::Timeline {

PytorchCallchainsTable::~PytorchCallchainsTable() = default;

const PytorchCallchainsTable::ColumnMappers& PytorchCallchainsTable::GetColumnMappers() const
{
    // Rows of one chain share the same id, so id alone doesn't identify a record; stackDepth tells
    // its frames apart.
    static const ColumnMappers mappers{
        {"id", [](Record& row, ResultSetPtr& rows) { row.id = rows->GetUint64("id"); }},
        {"stack", [](Record& row, ResultSetPtr& rows) { row.stack = rows->GetUint64("stack"); }},
        {"stackDepth", [](Record& row, ResultSetPtr& rows) { row.stackDepth = rows->GetUint64("stackDepth"); }},
    };
    return mappers;
}

const std::string& PytorchCallchainsTable::GetTableName() const
{
    static const std::string name("PYTORCH_CALLCHAINS");
    return name;
}

}  // namespace Vorn::Module::Timeline
