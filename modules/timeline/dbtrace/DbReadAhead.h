#pragma once
// Reads of a profiler database that the import makes ahead, side by side on connections of
// their own (a small file's in turn on one), for work that comes later one step after
// another:
//   - the parse units' inputs, read beside the depths: the units read tables that no depth pass
//     and no unit writes (OVERLAP_ANALYSIS, waitNs and connectionCats are written, never read,
//     by them), so reading them all first gives the rows each would read when its turn came;
//   - the slow rows of the lane tree of "parse/success" (runtime-API lanes, hardware streams,
//     their model ids), read once the depths are in, beside the side index.
//
//   auto& ahead = DbReadAhead::Instance();
//   ahead.StartUnits(path, borrow, {true, true, false});   // the import
//   auto rows = ahead.TakeWaitTimes(path);                  // the unit; nullopt: it reads itself
//   ahead.Drop(path);                                       // the import, when done
//
// A result is taken once; whatever is not taken goes with Drop or Reset.

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/timeline/dbtrace/DbTraceDataBase.h"

namespace Vorn::Module::FullDb {

// Logs a read ahead that threw; its reader then reads for itself.
void LogFailedReadAhead(const char* what);

// Results read on threads of their own, kept by key until taken once.
template <typename Result>
class ReadAheadSlots {
public:
    using Read = std::function<std::optional<Result>()>;

    // Starts `read` for `key`; one started before under the key is waited for and dropped.
    void Start(const std::string& key, Read read)
    {
        Pending pending = std::async(std::launch::async, [read = std::move(read)]() -> std::optional<Result> {
            try {
                return read();
            } catch (const std::exception& exception) {
                LogFailedReadAhead(exception.what());
                return std::nullopt;
            }
        });
        Pending replaced;
        std::lock_guard<std::mutex> guard(lock);
        replaced = std::exchange(slots[key], std::move(pending));
    }

    // The result of `key`, waited for; nullopt when nothing was started or it could not be read.
    std::optional<Result> Take(const std::string& key)
    {
        Pending pending;
        {
            std::lock_guard<std::mutex> guard(lock);
            const auto found = slots.find(key);
            if (found == slots.end()) {
                return std::nullopt;
            }
            pending = std::move(found->second);
            slots.erase(found);
        }
        return pending.valid() ? pending.get() : std::nullopt;
    }

    // Forgets (waiting for them) the keys that are `prefix` or start with it and a newline.
    void Drop(const std::string& prefix)
    {
        std::vector<Pending> dropped;
        std::lock_guard<std::mutex> guard(lock);
        for (auto it = slots.lower_bound(prefix); it != slots.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
            if (it->first.size() == prefix.size() || it->first[prefix.size()] == '\n') {
                dropped.push_back(std::move(it->second));
                it = slots.erase(it);
            } else {
                ++it;
            }
        }
    }

    void Clear()
    {
        std::map<std::string, Pending> dropped;
        std::lock_guard<std::mutex> guard(lock);
        dropped.swap(slots);
    }

private:
    using Pending = std::future<std::optional<Result>>;

    std::mutex lock;
    std::map<std::string, Pending> slots;
};

class DbReadAhead {
public:
    using Borrow = std::function<std::shared_ptr<DbTraceDataBase>()>;

    static DbReadAhead& Instance();

    // The units whose input is read ahead.
    struct Units {
        bool overlapAnalysis = false;
        bool waitTime = false;
        bool connectionCategory = false;
    };
    // Files smaller than this have their reads ahead made in turn on one connection.
    static constexpr uintmax_t UNITS_IN_TURN_BELOW_BYTES = 64ULL << 20U;
    // Starts the reads of the units of the source at `path`; each takes its own connection
    // from `borrow`, or, for a small file, all share one in turn (none: that unit reads for
    // itself).
    void StartUnits(const std::string& path, const Borrow& borrow, Units units,
                    uintmax_t inTurnBelowBytes = UNITS_IN_TURN_BELOW_BYTES);
    std::optional<std::vector<DbTraceDataBase::OverlapDevice>> TakeOverlap(const std::string& path);
    std::optional<DbTraceDataBase::WaitTimeRows> TakeWaitTimes(const std::string& path);
    std::optional<DbTraceDataBase::ConnectionCategoryRows> TakeConnectionCategories(const std::string& path);

    // Starts the slow reads of the lane tree of the source at `path` for the devices given; a
    // small file's share one connection in turn, as the units' do.
    void StartLaneTree(const std::string& path, const Borrow& borrow, const std::vector<std::string>& deviceIds,
                       uintmax_t inTurnBelowBytes = UNITS_IN_TURN_BELOW_BYTES);
    std::optional<std::vector<HostLaneRow>> TakeRuntimeLanes(const std::string& path);
    std::optional<std::vector<DbTraceDataBase::HardwareStreamRow>> TakeHardwareStreams(const std::string& path,
                                                                                        const std::string& deviceId);
    std::optional<std::map<std::string, std::string>> TakeModelIds(const std::string& path);

    // Waits for the reads of `path` still running and forgets everything read for it.
    void Drop(const std::string& path);
    // The same for every source.
    void Reset();

private:
    DbReadAhead() = default;

    ReadAheadSlots<std::vector<DbTraceDataBase::OverlapDevice>> overlap;
    ReadAheadSlots<DbTraceDataBase::WaitTimeRows> waitTimes;
    ReadAheadSlots<DbTraceDataBase::ConnectionCategoryRows> categories;
    ReadAheadSlots<std::vector<HostLaneRow>> runtimeLanes;
    ReadAheadSlots<std::vector<DbTraceDataBase::HardwareStreamRow>> hardwareStreams;
    ReadAheadSlots<std::map<std::string, std::string>> modelIds;
};

}  // namespace Vorn::Module::FullDb
