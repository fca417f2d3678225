#pragma once
// The imported trace's "slice" table: one row per slice, on the thread track `track_id`. Times
// are nanoseconds.

#include <cstdint>
#include <string>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

struct SlicePO {
    uint64_t id = 0;
    uint64_t timestamp = 0;
    uint64_t duration = 0;
    uint64_t end_time = 0;
    uint64_t track_id = 0;
    uint32_t depth = 0;
    std::string name;
    std::string args;
    std::string cat;
    std::string flag_id;
    std::string group_id;
    std::string cname;

    bool operator==(const SlicePO&) const = default;
};

class SliceTable : public Table<SlicePO> {
public:
    ~SliceTable() override;

    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

}  // namespace Vorn::Module::Timeline
