#pragma once
// The profiler's "TASK" table: one row per task that ran on a device. `connectionId` is signed
// (a negative value reads as itself); `taskType` is a STRING_IDS id.

#include <cstdint>
#include <string>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

struct TaskPO {
    uint64_t rowid = 0;
    uint64_t startNs = 0;
    uint64_t endNs = 0;
    uint64_t deviceId = 0;
    int64_t connectionId = 0;
    uint64_t globalTaskId = 0;
    uint64_t globalPid = 0;
    uint64_t taskType = 0;
    uint64_t contextId = 0;
    uint64_t streamId = 0;
    uint64_t taskId = 0;
    uint64_t modelId = 0;
    uint32_t depth = 0;

    bool operator==(const TaskPO&) const = default;
};

class TaskTable : public Table<TaskPO> {
public:
    ~TaskTable() override;

    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

}  // namespace Vorn::Module::Timeline
