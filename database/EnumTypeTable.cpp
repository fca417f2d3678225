/*
 * Supplies what the generic table code needs to read each enumeration table: its SQL name and the
 * functions that copy a result column into a record. The tables differ only in name and record
 * type, so one template builds the column map for all of them. Both kinds of data are
 * function-local statics, created on first use and then shared by every instance of a table class.
 */
#include "database/EnumTypeTable.h"

namespace Vorn::Module::Timeline {

namespace {

// The two columns every enumeration table maps; one map per record type.
template <typename PO>
const typename Table<PO>::ColumnMappers& EnumTypeMappers()
{
    using ResultSetPtr = typename Table<PO>::ResultSetPtr;
    // Initialised once, even when several threads make the first call, and never changed
    // afterwards. The keys must equal the SQL column names. A record type needs an `id` and a
    // `name` member to be used here.
    static const typename Table<PO>::ColumnMappers mappers{
        {"id", [](PO& row, ResultSetPtr& rows) { row.id = rows->GetUint64("id"); }},
        {"name", [](PO& row, ResultSetPtr& rows) { row.name = rows->GetStringByName("name"); }},
    };
    // The map lives until the program ends, so the reference may be kept.
    return mappers;
}

}  // namespace

EnumApiTypeTable::~EnumApiTypeTable() = default;

const EnumApiTypeTable::ColumnMappers& EnumApiTypeTable::GetColumnMappers() const
{
    return EnumTypeMappers<EnumApiTypePO>();
}

const std::string& EnumApiTypeTable::GetTableName() const
{
    // Returned by reference, so the string must be static; a local one would be gone when the
    // caller reads it.
    static const std::string name("ENUM_API_TYPE");
    return name;
}

EnumTrellDataTypeTable::~EnumTrellDataTypeTable() = default;

const EnumTrellDataTypeTable::ColumnMappers& EnumTrellDataTypeTable::GetColumnMappers() const
{
    return EnumTypeMappers<EnumTrellDataTypePO>();
}

const std::string& EnumTrellDataTypeTable::GetTableName() const
{
    static const std::string name("ENUM_TRELL_DATA_TYPE");
    return name;
}

EnumTrellLinkTypeTable::~EnumTrellLinkTypeTable() = default;

const EnumTrellLinkTypeTable::ColumnMappers& EnumTrellLinkTypeTable::GetColumnMappers() const
{
    // The record type selects the map, so it must be the one the table class is declared with.
    return EnumTypeMappers<EnumTrellLinkTypePO>();
}

const std::string& EnumTrellLinkTypeTable::GetTableName() const
{
    static const std::string name("ENUM_TRELL_LINK_TYPE");
    return name;
}

EnumTrellRdmaTypeTable::~EnumTrellRdmaTypeTable() = default;

const EnumTrellRdmaTypeTable::ColumnMappers& EnumTrellRdmaTypeTable::GetColumnMappers() const
{
    return EnumTypeMappers<EnumTrellRdmaTypePO>();
}

const std::string& EnumTrellRdmaTypeTable::GetTableName() const
{
    static const std::string name("ENUM_TRELL_RDMA_TYPE");
    return name;
}

EnumTrellTransportTypeTable::~EnumTrellTransportTypeTable() = default;

const EnumTrellTransportTypeTable::ColumnMappers& EnumTrellTransportTypeTable::GetColumnMappers() const
{
    return EnumTypeMappers<EnumTrellTransportTypePO>();
}

const std::string& EnumTrellTransportTypeTable::GetTableName() const
{
    static const std::string name("ENUM_TRELL_TRANSPORT_TYPE");
    return name;
}

EnumKvixEventTypeTable::~EnumKvixEventTypeTable() = default;

const EnumKvixEventTypeTable::ColumnMappers& EnumKvixEventTypeTable::GetColumnMappers() const
{
    return EnumTypeMappers<EnumKvixEventTypePO>();
}

const std::string& EnumKvixEventTypeTable::GetTableName() const
{
    // The name is the table's identity in the database and must match its schema.
    static const std::string name("ENUM_KVIX_EVENT_TYPE");
    return name;
}

}  // namespace Vorn::Module::Timeline
