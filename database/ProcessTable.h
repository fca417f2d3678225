#pragma once
// The imported trace's "process" table: one row per process, keyed by `pid`. Its column
// `parentPid` is not mapped.

#include <cstdint>
#include <string>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

struct ProcessPO {
    std::string pid;
    std::string process_name;
    std::string label;
    uint64_t process_sort_index = 0;

    bool operator==(const ProcessPO&) const = default;
};

class ProcessTable : public Table<ProcessPO> {
public:
    ~ProcessTable() override;

    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

}  // namespace Vorn::Module::Timeline
