#pragma once
// The profiler's "COMMUNICATION_TASK_INFO" table: one row per task of a communication operation
// (`opId` in COMMUNICATION_OP). `name` and `groupName` are STRING_IDS ids; `bandwidth` is in GB/s.
// Older databases lack `timestampNs`; its field then stays 0.

#include <cstdint>
#include <string>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

struct CommucationTaskInfoPO {
    uint64_t rowid = 0;
    uint64_t name = 0;
    uint64_t globalTaskId = 0;
    uint64_t taskType = 0;
    uint64_t planeId = 0;
    uint64_t groupName = 0;
    uint64_t notifyId = 0;
    uint64_t rdmaType = 0;
    uint64_t srcRank = 0;
    uint64_t dstRank = 0;
    uint64_t transportType = 0;
    uint64_t size = 0;
    uint64_t dataType = 0;
    uint64_t linkType = 0;
    double bandwidth = 0.0;
    uint64_t opId = 0;
    uint64_t timestampNs = 0;

    bool operator==(const CommucationTaskInfoPO&) const = default;
};

class CommucationTaskInfoTable : public Table<CommucationTaskInfoPO> {
public:
    ~CommucationTaskInfoTable() override;

    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

}  // namespace Vorn::Module::Timeline
