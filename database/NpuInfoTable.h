#pragma once
// The profiler's "NPU_INFO" table: one row per accelerator device of the profile. The record
// declares `name` before `id`.

#include <cstdint>
#include <string>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

struct NpuInfoPo {
    std::string name;
    uint64_t id = 0;

    bool operator==(const NpuInfoPo&) const = default;
};

class NpuInfoTable : public Table<NpuInfoPo> {
public:
    ~NpuInfoTable() override;

    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

}  // namespace Vorn::Module::Timeline
