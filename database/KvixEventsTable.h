#pragma once
// The profiler's "KVIX_EVENTS" table: one row per marker event. `eventType` is an
// ENUM_KVIX_EVENT_TYPE id and `message` a STRING_IDS id; every column, `depth` included, is read
// as an unsigned 64-bit integer.

#include <cstdint>
#include <string>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

struct KvixEventsPO {
    uint64_t rowid = 0;
    uint64_t startNs = 0;
    uint64_t endNs = 0;
    uint64_t eventType = 0;
    uint64_t rangeId = 0;
    uint64_t category = 0;
    uint64_t message = 0;
    uint64_t globalTid = 0;
    uint64_t endGlobalTid = 0;
    uint64_t domainId = 0;
    uint64_t connectionId = 0;
    uint64_t depth = 0;

    bool operator==(const KvixEventsPO&) const = default;
};

class KvixEventsTable : public Table<KvixEventsPO> {
public:
    ~KvixEventsTable() override;

    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

}  // namespace Vorn::Module::Timeline
