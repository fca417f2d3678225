#pragma once
// The profiler's "HOST_INFO" table: the profiled host's unique id and name. Readers use the
// class for the host name of a file's trace database rather than for its rows.

#include <string>

#include "database/Table.h"

namespace Vorn::Module::Timeline {

struct HostInfoPO {
    std::string hostUid;
    std::string hostName;

    bool operator==(const HostInfoPO&) const = default;
};

class HostInfoTable : public Table<HostInfoPO> {
public:
    ~HostInfoTable() override;

    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;

    // The host key of the file's trace database (empty for an imported trace). Without a trace
    // database: the empty text, and this thread's pending query on the table is discarded.
    // Defined with the trace databases' getters (modules/timeline/tracedb/TraceDatabases.cpp):
    // only their classes know a host key.
    std::string GetHostName(const std::string& fileId);
};

}  // namespace Vorn::Module::Timeline
