#pragma once
// The profiler's "TASK_PMU_INFO" table: performance-counter values of device tasks. `name` is a
// STRING_IDS id. Older databases lack `timestampNs`; its field then stays 0.

#include <cstdint>
#include <string>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

struct TaskPmuInfoPO {
    uint64_t rowid = 0;
    uint64_t globalTaskId = 0;
    uint64_t name = 0;
    double value = 0.0;
    uint64_t timestampNs = 0;

    bool operator==(const TaskPmuInfoPO&) const = default;
};

class TaskPmuInfoTable : public Table<TaskPmuInfoPO> {
public:
    ~TaskPmuInfoTable() override;

    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

}  // namespace Vorn::Module::Timeline
