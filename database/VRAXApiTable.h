#pragma once
// The profiler's "VRAX_API" table: one row per call the host made into the accelerator
// runtime's API. `connectionId` keys the call and links it to the device tasks it launched;
// `type` is an ENUM_API_TYPE id and `name` a STRING_IDS id.

#include <cstdint>
#include <string>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

struct VRAXApiPO {
    uint64_t connectionId = 0;
    uint64_t startNs = 0;
    uint64_t endNs = 0;
    uint64_t type = 0;
    uint64_t globalTid = 0;
    uint64_t name = 0;
    uint64_t depth = 0;

    bool operator==(const VRAXApiPO&) const = default;
};

class VRAXApiTable : public Table<VRAXApiPO> {
public:
    ~VRAXApiTable() override;

    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

}  // namespace Vorn::Module::Timeline
