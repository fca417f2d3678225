#pragma once
// The imported trace's "thread" table: one row per thread track, keyed by `track_id`; `tid` and
// `pid` are texts.

#include <cstdint>
#include <string>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

struct ThreadPO {
    uint64_t track_id = 0;
    std::string tid;
    std::string pid;
    std::string thread_name;
    uint64_t thread_sort_index = 0;

    bool operator==(const ThreadPO&) const = default;
};

class ThreadTable : public Table<ThreadPO> {
public:
    ~ThreadTable() override;

    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

}  // namespace Vorn::Module::Timeline
