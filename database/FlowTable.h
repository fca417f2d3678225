#pragma once
// The imported trace's "flow" table: one row per end point of a flow; the two ends of one flow
// share `flow_id`.

#include <cstdint>
#include <string>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

struct FlowPO {
    uint64_t id = 0;
    std::string flow_id;
    std::string name;
    std::string cat;
    uint64_t track_id = 0;
    uint64_t timestamp = 0;
    std::string type;

    bool operator==(const FlowPO&) const = default;
};

class FlowTable : public Table<FlowPO> {
public:
    ~FlowTable() override;

    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

}  // namespace Vorn::Module::Timeline
