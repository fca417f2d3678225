#pragma once
// The profiler's "PYTORCH_API" table: one row per framework API call on the host. `name` is a
// STRING_IDS id, `type` an ENUM_API_TYPE id, `connectionId` a CONNECTION_IDS id and `callchainId`
// the chain's id in PYTORCH_CALLCHAINS.

#include <cstdint>
#include <string>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

struct PytorchApiPO {
    uint64_t rowid = 0;
    uint64_t startNs = 0;
    uint64_t endNs = 0;
    uint64_t globalTid = 0;
    uint64_t connectionId = 0;
    uint64_t name = 0;
    std::string sequenceNumber;
    std::string fwdThreadId;
    std::string inputDtypes;
    std::string inputShapes;
    std::string callchainId;
    uint64_t type = 0;
    uint32_t depth = 0;

    bool operator==(const PytorchApiPO&) const = default;
};

class PytorchApiTable : public Table<PytorchApiPO> {
public:
    ~PytorchApiTable() override;

    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

}  // namespace Vorn::Module::Timeline
