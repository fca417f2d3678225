/*
 * Supplies the name of the "KVIX_EVENTS" table and the functions that copy its columns into a
 * record. Each function handles one column, and the whole map is shared, read-only, between
 * instances. The event type and message arrive as bare ids, so turning them into text is left to
 * the reader of the rows.
 */
#include "database/KvixEventsTable.h"

namespace Vorn::Module::Timeline {

KvixEventsTable::~KvixEventsTable() = default;

const KvixEventsTable::ColumnMappers& KvixEventsTable::GetColumnMappers() const
{
    // In SQLite, `SELECT *` leaves out the implicit `rowid` unless the table declares such a
    // column, so a query has to name it for its mapper to find it.
    static const ColumnMappers mappers{
        {"rowid", [](Record& row, ResultSetPtr& rows) { row.rowid = rows->GetUint64("rowid"); }},
        {"startNs", [](Record& row, ResultSetPtr& rows) { row.startNs = rows->GetUint64("startNs"); }},
        {"endNs", [](Record& row, ResultSetPtr& rows) { row.endNs = rows->GetUint64("endNs"); }},
        {"eventType", [](Record& row, ResultSetPtr& rows) { row.eventType = rows->GetUint64("eventType"); }},
        {"rangeId", [](Record& row, ResultSetPtr& rows) { row.rangeId = rows->GetUint64("rangeId"); }},
        {"category", [](Record& row, ResultSetPtr& rows) { row.category = rows->GetUint64("category"); }},
        {"message", [](Record& row, ResultSetPtr& rows) { row.message = rows->GetUint64("message"); }},
        {"globalTid", [](Record& row, ResultSetPtr& rows) { row.globalTid = rows->GetUint64("globalTid"); }},
        {"endGlobalTid", [](Record& row, ResultSetPtr& rows) { row.endGlobalTid = rows->GetUint64("endGlobalTid"); }},
        {"domainId", [](Record& row, ResultSetPtr& rows) { row.domainId = rows->GetUint64("domainId"); }},
        {"connectionId", [](Record& row, ResultSetPtr& rows) { row.connectionId = rows->GetUint64("connectionId"); }},
        {"depth", [](Record& row, ResultSetPtr& rows) { row.depth = rows->GetUint64("depth"); }},
    };
    return mappers;
}

const std::string& KvixEventsTable::GetTableName() const
{
    static const std::string name("KVIX_EVENTS");
    return name;
}

}  // namespace Vorn::Module::Timeline
