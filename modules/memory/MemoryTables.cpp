/*
 * Ties each record type to its table by two things: the table's name, and a map from a column's
 * name to a small function that copies this column of the current result row into the record's
 * field. The database they are read from is looked up from the file id by the shared template
 * override. Names and maps are built on first use and then handed out by reference, so nothing
 * here holds state of a single query.
 */
#include "modules/memory/MemoryTables.h"

#include "modules/memory/MemoryDatabases.h"

namespace Vorn::Module::Memory {

template <typename PO>
std::shared_ptr<Database> MemoryTable<PO>::GetQueryDatabase(const std::string& fileId)
{
    return Timeline::GetMemoryDatabase(FileId(fileId));
}

// The member is defined in this source file and the header declares both instances extern, so
// other sources link against these two. A further record type needs a line in both places, or its
// users fail to link.
template class MemoryTable<OpMemoryPO>;
template class MemoryTable<OperatorPO>;

// A column's name stands twice in an entry, as the map's key and as the name looked up in the
// result row; both must be changed together with the column.
const OpMemoryTable::ColumnMappers& OpMemoryTable::GetColumnMappers() const
{
    // Built once, on the first call, which C++ makes safe between threads. The functions capture
    // nothing and work only on their arguments, so all queries can share them.
    static const ColumnMappers mappers{
        {"rowid", [](Record& row, ResultSetPtr& rows) { row.rowid = rows->GetUint64("rowid"); }},
        {"name", [](Record& row, ResultSetPtr& rows) { row.name = rows->GetUint64("name"); }},
        {"size", [](Record& row, ResultSetPtr& rows) { row.size = rows->GetUint64("size"); }},
        {"allocationTime",
         [](Record& row, ResultSetPtr& rows) { row.allocationTime = rows->GetUint64("allocationTime"); }},
        {"releaseTime", [](Record& row, ResultSetPtr& rows) { row.releaseTime = rows->GetUint64("releaseTime"); }},
        {"duration", [](Record& row, ResultSetPtr& rows) { row.duration = rows->GetUint64("duration"); }},
        {"activeReleaseTime",
         [](Record& row, ResultSetPtr& rows) { row.activeReleaseTime = rows->GetUint64("activeReleaseTime"); }},
        {"activeDuration",
         [](Record& row, ResultSetPtr& rows) { row.activeDuration = rows->GetUint64("activeDuration"); }},
        {"allocationTotalAllocated",
         [](Record& row, ResultSetPtr& rows) {
             row.allocationTotalAllocated = rows->GetUint64("allocationTotalAllocated");
         }},
        {"allocationTotalReserved",
         [](Record& row, ResultSetPtr& rows) {
             row.allocationTotalReserved = rows->GetUint64("allocationTotalReserved");
         }},
        {"allocationTotalActive",
         [](Record& row, ResultSetPtr& rows) { row.allocationTotalActive = rows->GetUint64("allocationTotalActive"); }},
        {"releaseTotalAllocated",
         [](Record& row, ResultSetPtr& rows) { row.releaseTotalAllocated = rows->GetUint64("releaseTotalAllocated"); }},
        {"releaseTotalReserved",
         [](Record& row, ResultSetPtr& rows) { row.releaseTotalReserved = rows->GetUint64("releaseTotalReserved"); }},
        {"releaseTotalActive",
         [](Record& row, ResultSetPtr& rows) { row.releaseTotalActive = rows->GetUint64("releaseTotalActive"); }},
        {"streamPtr", [](Record& row, ResultSetPtr& rows) { row.streamPtr = rows->GetUint64("streamPtr"); }},
        {"deviceId", [](Record& row, ResultSetPtr& rows) { row.deviceId = rows->GetUint64("deviceId"); }},
    };
    return mappers;
}

const std::string& OpMemoryTable::GetTableName() const
{
    // Static because a reference is returned: a plain local would be gone when the caller reads
    // it.
    static const std::string name("OP_MEMORY");
    return name;
}

// The columns are largely those of "OP_MEMORY", but the getters differ: name and streamPtr are
// texts, while size, durations and totals are doubles. The three times stay unsigned integers,
// since a double holds whole numbers exactly only up to 2^53 (about 9.0e15) and a nanosecond time
// such as 1700000000000000001 would lose its last digits.
const OperatorTable::ColumnMappers& OperatorTable::GetColumnMappers() const
{
    static const ColumnMappers mappers{
        {"rowid", [](Record& row, ResultSetPtr& rows) { row.rowid = rows->GetUint64("rowid"); }},
        {"name", [](Record& row, ResultSetPtr& rows) { row.name = rows->GetStringByName("name"); }},
        {"size", [](Record& row, ResultSetPtr& rows) { row.size = rows->GetDouble("size"); }},
        {"allocationTime",
         [](Record& row, ResultSetPtr& rows) { row.allocationTime = rows->GetUint64("allocationTime"); }},
        {"releaseTime", [](Record& row, ResultSetPtr& rows) { row.releaseTime = rows->GetUint64("releaseTime"); }},
        {"duration", [](Record& row, ResultSetPtr& rows) { row.duration = rows->GetDouble("duration"); }},
        {"activeReleaseTime",
         [](Record& row, ResultSetPtr& rows) { row.activeReleaseTime = rows->GetUint64("activeReleaseTime"); }},
        {"activeDuration",
         [](Record& row, ResultSetPtr& rows) { row.activeDuration = rows->GetDouble("activeDuration"); }},
        {"allocationTotalAllocated",
         [](Record& row, ResultSetPtr& rows) {
             row.allocationTotalAllocated = rows->GetDouble("allocationTotalAllocated");
         }},
        {"allocationTotalReserved",
         [](Record& row, ResultSetPtr& rows) {
             row.allocationTotalReserved = rows->GetDouble("allocationTotalReserved");
         }},
        {"allocationTotalActive",
         [](Record& row, ResultSetPtr& rows) { row.allocationTotalActive = rows->GetDouble("allocationTotalActive"); }},
        {"releaseTotalAllocated",
         [](Record& row, ResultSetPtr& rows) { row.releaseTotalAllocated = rows->GetDouble("releaseTotalAllocated"); }},
        {"releaseTotalReserved",
         [](Record& row, ResultSetPtr& rows) { row.releaseTotalReserved = rows->GetDouble("releaseTotalReserved"); }},
        {"releaseTotalActive",
         [](Record& row, ResultSetPtr& rows) { row.releaseTotalActive = rows->GetDouble("releaseTotalActive"); }},
        {"streamPtr", [](Record& row, ResultSetPtr& rows) { row.streamPtr = rows->GetStringByName("streamPtr"); }},
    };
    return mappers;
}

const std::string& OperatorTable::GetTableName() const
{
    static const std::string name("operator");
    return name;
}

}  // namespace Vorn::Module::Memory
