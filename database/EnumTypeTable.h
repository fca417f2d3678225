#pragma once
// The enumeration tables of a profiler database: each maps a type id to the type's name.
//   ENUM_API_TYPE              the `type` of VRAX_API and PYTORCH_API rows
//   ENUM_TRELL_DATA_TYPE       the `dataType` of communication operations and tasks
//   ENUM_TRELL_LINK_TYPE       the `linkType` of communication tasks
//   ENUM_TRELL_RDMA_TYPE       the `rdmaType` of communication tasks
//   ENUM_TRELL_TRANSPORT_TYPE  the `transportType` of communication tasks
//   ENUM_KVIX_EVENT_TYPE       the `eventType` of marker events
// All six have the columns `id` and `name` and the lookup QueryNamesByIds.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

// The lookup every enumeration table offers.
template <typename PO>
class EnumTypeTable : public Table<PO> {
public:
    // id -> name of the rows whose id is one of `ids`, with one query (a later row of an id
    // wins). An empty list, a file without a trace database or a failed query give an empty
    // map.
    std::unordered_map<uint64_t, std::string> QueryNamesByIds(const std::vector<uint64_t>& ids,
                                                              const std::string& fileId)
    {
        std::vector<PO> rows;
        this->Select("id", "name").In("id", ids).FindInto(fileId, rows);
        std::unordered_map<uint64_t, std::string> names;
        names.reserve(rows.size());
        for (PO& row : rows) {
            names[row.id] = std::move(row.name);
        }
        return names;
    }
};

struct EnumApiTypePO {
    uint64_t id = 0;
    std::string name;

    bool operator==(const EnumApiTypePO&) const = default;
};

struct EnumTrellDataTypePO {
    uint64_t id = 0;
    std::string name;

    bool operator==(const EnumTrellDataTypePO&) const = default;
};

struct EnumTrellLinkTypePO {
    uint64_t id = 0;
    std::string name;

    bool operator==(const EnumTrellLinkTypePO&) const = default;
};

struct EnumTrellRdmaTypePO {
    uint64_t id = 0;
    std::string name;

    bool operator==(const EnumTrellRdmaTypePO&) const = default;
};

struct EnumTrellTransportTypePO {
    uint64_t id = 0;
    std::string name;

    bool operator==(const EnumTrellTransportTypePO&) const = default;
};

struct EnumKvixEventTypePO {
    uint64_t id = 0;
    std::string name;

    bool operator==(const EnumKvixEventTypePO&) const = default;
};

class EnumApiTypeTable : public EnumTypeTable<EnumApiTypePO> {
public:
    ~EnumApiTypeTable() override;
    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

class EnumTrellDataTypeTable : public EnumTypeTable<EnumTrellDataTypePO> {
public:
    ~EnumTrellDataTypeTable() override;
    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

class EnumTrellLinkTypeTable : public EnumTypeTable<EnumTrellLinkTypePO> {
public:
    ~EnumTrellLinkTypeTable() override;
    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

class EnumTrellRdmaTypeTable : public EnumTypeTable<EnumTrellRdmaTypePO> {
public:
    ~EnumTrellRdmaTypeTable() override;
    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

class EnumTrellTransportTypeTable : public EnumTypeTable<EnumTrellTransportTypePO> {
public:
    ~EnumTrellTransportTypeTable() override;
    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

class EnumKvixEventTypeTable : public EnumTypeTable<EnumKvixEventTypePO> {
public:
    ~EnumKvixEventTypeTable() override;
    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

}  // namespace Vorn::Module::Timeline
