#pragma once
// The trace database over a profiler database read in place (one rank's database written by
// the profiler), and over the shared in-memory overlap databases derived from such ranks.

#include <memory>
#include <mutex>

#include "modules/timeline/VirtualTraceDatabase.h"

namespace Vorn::Module::FullDb {

class DbTraceDataBase : public Timeline::VirtualTraceDatabase {
public:
    // Not opened here: the pool opens it with OpenDb, or OpenSharedMemoryDb for overlap URIs.
    explicit DbTraceDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~DbTraceDataBase() override;
};

}  // namespace Vorn::Module::FullDb
