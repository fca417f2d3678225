#pragma once
// Reads of a profiler database that the import makes ahead, on the shared scheduler of reads
// ahead and connections of their own (a small file's in turn on one), for work that comes
// later one step after another:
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
// A result is taken once (a read still queued then runs on the taker's thread); whatever is not
// taken goes with Drop or Reset, which stop the reads and wait for those running.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/ReadAhead.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"

namespace Vorn::Module::FullDb {

// Logs a read ahead that threw; its reader then reads for itself.
void LogFailedReadAhead(const char* what);

// Results read ahead on the shared scheduler of reads ahead, kept by key until taken once.
template <typename Result>
class ReadAheadSlots {
public:
    using Read = std::function<std::optional<Result>()>;

    // Queues `read` for `key` ahead of the reads queued before: the import waits for it. One
    // queued before under the key is stopped and waited for.
    void Start(const std::string& key, Read read)
    {
        auto slot = std::make_shared<Slot>();
        slot->read = std::make_shared<ReadAhead::Read>(
            [result = slot->result, read = std::move(read)](const std::atomic<bool>& stopped) {
                if (stopped.load()) {
                    return;
                }
                try {
                    result->Set(std::make_shared<const std::optional<Result>>(read()));
                } catch (const std::exception& exception) {
                    LogFailedReadAhead(exception.what());
                }
            });
        std::shared_ptr<Slot> replaced;
        {
            std::lock_guard<std::mutex> guard(lock);
            replaced = std::exchange(slots[key], slot);
        }
        if (replaced) {
            replaced->read->StopAndWait();
        }
        scheduler->Queue(slot->read, true);
    }

    // The result of `key`: read here when its read is still queued, else waited for; nullopt
    // when nothing was started or it could not be read.
    std::optional<Result> Take(const std::string& key)
    {
        std::shared_ptr<Slot> slot;
        {
            std::lock_guard<std::mutex> guard(lock);
            const auto found = slots.find(key);
            if (found == slots.end()) {
                return std::nullopt;
            }
            slot = std::move(found->second);
            slots.erase(found);
        }
        slot->read->RunOrWait();
        const auto taken = slot->result->Get();
        return taken ? *taken : std::nullopt;
    }

    // Runs the read of `key` here when it is still queued, else waits for it; its result stays
    // to be taken. Nothing when nothing was started under the key.
    void RunNow(const std::string& key)
    {
        std::shared_ptr<Slot> slot;
        {
            std::lock_guard<std::mutex> guard(lock);
            const auto found = slots.find(key);
            if (found == slots.end()) {
                return;
            }
            slot = found->second;
        }
        slot->read->RunOrWait();
    }

    // Stops and forgets (waiting for those running) the keys that are `prefix` or start with it
    // and a newline.
    void Drop(const std::string& prefix)
    {
        std::vector<std::shared_ptr<Slot>> dropped;
        {
            std::lock_guard<std::mutex> guard(lock);
            for (auto it = slots.lower_bound(prefix);
                 it != slots.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
                if (it->first.size() == prefix.size() || it->first[prefix.size()] == '\n') {
                    dropped.push_back(std::move(it->second));
                    it = slots.erase(it);
                } else {
                    ++it;
                }
            }
        }
        StopAll(dropped);
    }

    void Clear()
    {
        std::vector<std::shared_ptr<Slot>> dropped;
        {
            std::lock_guard<std::mutex> guard(lock);
            for (auto& [key, slot] : slots) {
                dropped.push_back(std::move(slot));
            }
            slots.clear();
        }
        StopAll(dropped);
    }

private:
    struct Slot {
        std::shared_ptr<ReadAhead::Result<std::optional<Result>>> result =
            std::make_shared<ReadAhead::Result<std::optional<Result>>>();
        std::shared_ptr<ReadAhead::Read> read;
    };

    // Every read told first, so that none runs on while another is waited for.
    static void StopAll(const std::vector<std::shared_ptr<Slot>>& dropped)
    {
        for (const auto& slot : dropped) {
            slot->read->Stop();
        }
        for (const auto& slot : dropped) {
            slot->read->StopAndWait();
        }
    }

    const std::shared_ptr<ReadAhead::Scheduler> scheduler = ReadAhead::Scheduler::Shared();
    std::mutex lock;
    std::map<std::string, std::shared_ptr<Slot>> slots;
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
    // Runs the lane tree's reads of `path` that are still queued, side by side on threads of their
    // own, and waits for them all: the scheduler's turns may be taken by the units' reads, and
    // "parse/success" waits for these. Their results stay to be taken.
    void RunLaneTree(const std::string& path, const std::vector<std::string>& deviceIds);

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
