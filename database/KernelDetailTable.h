#pragma once
// The "kernel_detail" table of an imported-trace database: one row per kernel of the imported
// kernel-detail files. Its column `task_id` is not mapped.

#include <cstdint>
#include <string>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

struct KernelDetailPO {
    uint64_t id = 0;
    std::string deviceId;
    std::string step_id;
    std::string name;
    std::string op_type;
    std::string accelerator_core;
    uint64_t start_time = 0;
    uint64_t duration = 0;
    uint64_t wait_time = 0;
    uint64_t block_num = 0;
    std::string input_shapes;
    std::string input_data_types;
    std::string input_formats;
    std::string output_shapes;
    std::string output_data_types;
    std::string output_formats;

    bool operator==(const KernelDetailPO&) const = default;
};

class KernelDetailTable : public Table<KernelDetailPO> {
public:
    ~KernelDetailTable() override;

    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

}  // namespace Vorn::Module::Timeline
