#pragma once
// The profiler's "PYTORCH_CALLCHAINS" table: one row per frame of a call chain; `stack` is the
// frame's STRING_IDS id and `stackDepth` its position.

#include <cstdint>
#include <string>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

struct PytorchCallchainsPO {
    uint64_t id = 0;
    uint64_t stack = 0;
    uint64_t stackDepth = 0;

    bool operator==(const PytorchCallchainsPO&) const = default;
};

class PytorchCallchainsTable : public Table<PytorchCallchainsPO> {
public:
    ~PytorchCallchainsTable() override;

    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

}  // namespace Vorn::Module::Timeline
