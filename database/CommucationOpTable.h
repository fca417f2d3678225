#pragma once
// The profiler's "COMMUNICATION_OP" table: one row per collective-communication operation,
// keyed by `opId`. `opName`, `groupName` and `algType` are STRING_IDS ids, `dataType` an
// ENUM_TRELL_DATA_TYPE id; `connectionId` is signed.

#include <cstdint>
#include <string>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

struct CommucationTaskOpPO {
    uint64_t opName = 0;
    uint64_t startNs = 0;
    uint64_t endNs = 0;
    int64_t connectionId = 0;
    uint64_t groupName = 0;
    uint64_t opId = 0;
    uint64_t deviceId = 0;
    uint64_t relay = 0;
    uint64_t retry = 0;
    uint64_t dataType = 0;
    uint64_t algType = 0;
    uint64_t count = 0;
    uint64_t opType = 0;
    uint64_t waitNs = 0;

    bool operator==(const CommucationTaskOpPO&) const = default;
};

class CommucationOpTable : public Table<CommucationTaskOpPO> {
public:
    ~CommucationOpTable() override;

    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

}  // namespace Vorn::Module::Timeline
