#pragma once
// The profiler's "COMPUTE_TASK_INFO" table: the kernel attributes of one compute task, keyed by
// `globalTaskId`. The name, formats, data types, shapes and `attrInfo` are STRING_IDS ids.

#include <cstdint>
#include <string>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

struct ComputeTaskInfoPO {
    uint64_t name = 0;
    uint64_t globalTaskId = 0;
    uint64_t blockNum = 0;
    uint64_t mixBlockDim = 0;
    uint64_t gridDim = 0;
    uint64_t blockDim = 0;
    uint64_t taskType = 0;
    uint64_t opType = 0;
    uint64_t inputFormats = 0;
    uint64_t inputDataTypes = 0;
    uint64_t inputShapes = 0;
    uint64_t outputFormats = 0;
    uint64_t outputDataTypes = 0;
    uint64_t outputShapes = 0;
    uint64_t attrInfo = 0;
    uint64_t waitNs = 0;

    bool operator==(const ComputeTaskInfoPO&) const = default;
};

class ComputeTaskInfoTable : public Table<ComputeTaskInfoPO> {
public:
    ~ComputeTaskInfoTable() override;

    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

}  // namespace Vorn::Module::Timeline
