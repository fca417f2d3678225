#pragma once
// The profiler's "CONNECTION_IDS" table: maps an id (the `connectionId` of a PYTORCH_API row) to
// the connection id under which the flow queries match the two ends of a flow.

#include <cstdint>
#include <string>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

struct ConnectionIdsPO {
    uint64_t id = 0;
    uint64_t connectionId = 0;

    bool operator==(const ConnectionIdsPO&) const = default;
};

class ConnectionIdsTable : public Table<ConnectionIdsPO> {
public:
    ~ConnectionIdsTable() override;

    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

}  // namespace Vorn::Module::Timeline
