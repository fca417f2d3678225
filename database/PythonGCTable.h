#pragma once
// The profiler's "GC_RECORD" table: one row per Python garbage-collection period.

#include <cstdint>
#include <string>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

struct PythonGCPO {
    uint64_t rowid = 0;
    uint64_t startNs = 0;
    uint64_t endNs = 0;

    bool operator==(const PythonGCPO&) const = default;
};

class PythonGCTable : public Table<PythonGCPO> {
public:
    ~PythonGCTable() override;

    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

}  // namespace Vorn::Module::Timeline
