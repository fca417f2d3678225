#pragma once
// The reads of the profiler-database parse units, made side by side before the units run one
// after another, so that each unit only writes. The units read tables that no unit writes
// (OVERLAP_ANALYSIS, waitNs and connectionCats are written, never read, by them), so reading
// them all first gives the rows each would read when its turn came.
//
//   DbUnitReads::Instance().Start(path, borrow, {true, true, false});  // the import, before the units
//   auto rows = DbUnitReads::Instance().TakeWaitTimes(path);          // the unit; nullopt: read it
//   DbUnitReads::Instance().Drop(path);                                // after the units
//
// Each read runs on a thread of its own with a connection of the file's pool.

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "modules/timeline/dbtrace/DbTraceDataBase.h"

namespace Vorn::Module::FullDb {

class DbUnitReads {
public:
    using Borrow = std::function<std::shared_ptr<DbTraceDataBase>()>;

    static DbUnitReads& Instance();

    // The units whose input is read ahead.
    struct Units {
        bool overlapAnalysis = false;
        bool waitTime = false;
        bool connectionCategory = false;
    };
    // Starts the reads of the units of the source at `path`; each takes its own connection
    // from `borrow` (none: that unit reads for itself).
    void Start(const std::string& path, const Borrow& borrow, Units units);

    // What was read for the unit, waiting for it; nullopt when nothing was started for it.
    std::optional<std::vector<DbTraceDataBase::OverlapDevice>> TakeOverlap(const std::string& path);
    std::optional<DbTraceDataBase::WaitTimeRows> TakeWaitTimes(const std::string& path);
    std::optional<DbTraceDataBase::ConnectionCategoryRows> TakeConnectionCategories(const std::string& path);

    // Waits for the reads of `path` still running and forgets them.
    void Drop(const std::string& path);
    // The same for every source.
    void Reset();

private:
    DbUnitReads() = default;

    // A read in flight; nullopt when it found no connection or failed unexpectedly.
    template <typename Result>
    using Pending = std::future<std::optional<Result>>;
    struct Reads {
        Pending<std::vector<DbTraceDataBase::OverlapDevice>> overlap;
        Pending<DbTraceDataBase::WaitTimeRows> waitTimes;
        Pending<DbTraceDataBase::ConnectionCategoryRows> categories;
    };
    // The unit's read of `path`, taken out of its slot under the lock and waited for outside it.
    template <typename Result>
    std::optional<Result> Take(const std::string& path, Pending<Result> Reads::*slot);

    std::mutex lock;
    std::map<std::string, std::shared_ptr<Reads>> sources;
};

}  // namespace Vorn::Module::FullDb
