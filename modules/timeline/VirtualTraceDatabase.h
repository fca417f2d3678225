#pragma once
// The common interface of the two trace databases: the profiler's own database read in
// place (FullDb::DbTraceDataBase) and the database built from imported traces
// (TextTraceDatabase). Trace connections are lent by the database manager's pools, one
// borrower at a time.

#include <memory>
#include <mutex>
#include <string>

#include "database/Database.h"

namespace Vorn::Module::Timeline {

class VirtualTraceDatabase : public Database {
public:
    // `pathLock` is the lock the manager keeps for the database path; nothing is opened.
    explicit VirtualTraceDatabase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~VirtualTraceDatabase() override;

    // The host key of the data; empty until the database knows its host.
    virtual std::string GetHostName() { return {}; }
};

}  // namespace Vorn::Module::Timeline
