/*
 * Runs six kinds of database reads before their readers ask for them, each kept in its own slots
 * under the source path, with the device id added for hardware streams. A Start method queues the
 * reads, a Take method hands a result over once, and Drop or Reset ends whatever is left. Small
 * files send their reads through one shared loan, larger ones borrow a connection per read. A read
 * without a connection or one that failed reaches the taker as nullopt, so each taker must be able
 * to read for itself.
 */
#include "modules/timeline/dbtrace/DbReadAhead.h"

#include <filesystem>
#include <system_error>

#include "common/WorkerThreads.h"
#include "database/FileResetRegistry.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;

void LogFailedReadAhead(const char* what)
{
    ServerLog::Warn("A read ahead failed; its reader reads for itself: ", what);
}

namespace {

// `read` on `database`; nothing (after a log line) when no connection was lent.
template <typename Result, typename Read>
std::optional<Result> ReadOn(DbTraceDataBase* database, const Read& read)
{
    // Only nullopt means "not read"; an empty set of rows returned by the read is a result and is
    // kept as such.
    if (database == nullptr) {
        ServerLog::Warn("Nothing read ahead: no connection; the reader reads for itself.");
        return std::nullopt;
    }
    return read(*database);
}

// One connection of `borrow` lent to `reads` reads one after the other, given back after the
// last: every connection of a read's own would leave the file a descriptor until its last
// connection closes, and a small file's reads take milliseconds each.
class InTurnLoan {
public:
    // The count has to equal the number of reads that will call Run. With too small a count the
    // connection is given back early and later reads find none. A read stopped before it runs
    // never counts down; the connection then goes with the loan, once the last closure sharing it
    // is destroyed.
    InTurnLoan(DbReadAhead::Borrow borrow, size_t reads) : borrow_(std::move(borrow)), left_(reads) {}

    template <typename Result, typename Read>
    std::optional<Result> Run(const Read& read)
    {
        // Held for the whole read, which is what puts the reads in turn and keeps two threads off
        // the one connection.
        std::lock_guard<std::mutex> guard(mutex_);
        // Declared after the guard and so destroyed before it: the count changes under the mutex,
        // and also when the read throws.
        const GiveBackAfterLast giveBack{*this};
        // A flag rather than a null test, so that a borrow which lent nothing is not repeated for
        // each read, and a connection already given back is not borrowed anew.
        if (!borrowed_) {
            database_ = borrow_();
            borrowed_ = true;
        }
        return ReadOn<Result>(database_.get(), read);
    }

private:
    struct GiveBackAfterLast {
        InTurnLoan& loan;
        ~GiveBackAfterLast()
        {
            // With three reads the count goes 2, 1, 0, and the third gives the connection back.
            if (--loan.left_ == 0) {
                loan.database_.reset();
            }
        }
    };

    DbReadAhead::Borrow borrow_;
    std::mutex mutex_;
    size_t left_;
    bool borrowed_ = false;
    std::shared_ptr<DbTraceDataBase> database_;
};

// The read on a connection of `borrow` of its own, or on `loan`'s in its turn.
template <typename Result, typename Read>
std::function<std::optional<Result>()> OnConnection(const DbReadAhead::Borrow& borrow, Read read,
                                                    std::shared_ptr<InTurnLoan> loan = nullptr)
{
    // Everything is captured by value because the closure runs later, possibly on another thread,
    // after the Start method has returned.
    return [borrow, read, loan]() -> std::optional<Result> {
        if (loan) {
            return loan->Run<Result>(read);
        }
        // The borrowed pointer is a temporary that lives to the end of this full expression, so
        // the connection stays open during the read and is released right after it.
        return ReadOn<Result>(borrow().get(), read);
    };
}

// Whether the file at `path` is small enough for its unit reads in turn; one that cannot be
// sized is read side by side, as a large one.
bool ReadInTurn(const std::string& path, uintmax_t belowBytes)
{
    std::error_code error;
    const uintmax_t bytes = std::filesystem::file_size(path, error);
    // Strictly below: with the default limit a file of exactly 67,108,864 bytes is read side by
    // side.
    return !error && bytes < belowBytes;
}

std::string DeviceKey(const std::string& path, const std::string& deviceId)
{
    // The newline is what Drop looks for after the path: dropping "a.db" also takes "a.db\n0" but
    // leaves "a.db2" alone.
    return path + "\n" + deviceId;
}

}  // namespace

DbReadAhead& DbReadAhead::Instance()
{
    static DbReadAhead reads;
    // Built after the slots and therefore destroyed before them at exit. A replaced file loses its
    // results here, so rows of the old content are not handed out for the new one.
    static const FileResetRegistration reset("read-ahead results",
                                             [](const ReplacedFile& file) { reads.Drop(file.Path()); });
    return reads;
}

void DbReadAhead::StartUnits(const std::string& path, const Borrow& borrow, Units units, uintmax_t inTurnBelowBytes)
{
    // Each flag counts as 0 or 1, so {true, true, false} gives 2; this must match the Start calls
    // below, or the loan ends at the wrong read.
    const size_t reads = static_cast<size_t>(units.overlapAnalysis) + static_cast<size_t>(units.waitTime) +
                         static_cast<size_t>(units.connectionCategory);
    const std::shared_ptr<InTurnLoan> loan =
        ReadInTurn(path, inTurnBelowBytes) ? std::make_shared<InTurnLoan>(borrow, reads) : nullptr;
    const auto readOverlap = [](DbTraceDataBase& database) { return database.ReadOverlapAnalysis(); };
    const auto readWaitTimes = [](DbTraceDataBase& database) { return database.ReadWaitTimes(); };
    const auto readCategories = [](DbTraceDataBase& database) { return database.ReadConnectionCategories(); };
    if (units.overlapAnalysis) {
        overlap.Start(path, OnConnection<std::vector<DbTraceDataBase::OverlapDevice>>(borrow, readOverlap, loan));
    }
    if (units.waitTime) {
        waitTimes.Start(path, OnConnection<DbTraceDataBase::WaitTimeRows>(borrow, readWaitTimes, loan));
    }
    if (units.connectionCategory) {
        categories.Start(path, OnConnection<DbTraceDataBase::ConnectionCategoryRows>(borrow, readCategories, loan));
    }
}

std::optional<std::vector<DbTraceDataBase::OverlapDevice>> DbReadAhead::TakeOverlap(const std::string& path)
{
    return overlap.Take(path);
}

std::optional<DbTraceDataBase::WaitTimeRows> DbReadAhead::TakeWaitTimes(const std::string& path)
{
    return waitTimes.Take(path);
}

std::optional<DbTraceDataBase::ConnectionCategoryRows> DbReadAhead::TakeConnectionCategories(const std::string& path)
{
    return categories.Take(path);
}

void DbReadAhead::StartLaneTree(const std::string& path, const Borrow& borrow, const std::vector<std::string>& deviceIds,
                                uintmax_t inTurnBelowBytes)
{
    // The two extra reads are the runtime lanes and the model ids: three devices make five.
    const std::shared_ptr<InTurnLoan> loan =
        ReadInTurn(path, inTurnBelowBytes) ? std::make_shared<InTurnLoan>(borrow, deviceIds.size() + 2) : nullptr;
    runtimeLanes.Start(path, OnConnection<std::vector<HostLaneRow>>(
                                 borrow, [](DbTraceDataBase& database) { return database.ReadRuntimeLaneRows(); }, loan));
    for (const std::string& deviceId : deviceIds) {
        // The read keeps its own copy of the device id, as the caller's list may be gone when it
        // runs.
        hardwareStreams.Start(DeviceKey(path, deviceId),
                              OnConnection<std::vector<DbTraceDataBase::HardwareStreamRow>>(
                                  borrow,
                                  [deviceId](DbTraceDataBase& database) {
                                      return database.ReadHardwareStreamRows(deviceId);
                                  },
                                  loan));
    }
    modelIds.Start(path, OnConnection<std::map<std::string, std::string>>(
                             borrow, [](DbTraceDataBase& database) { return database.ReadHardwareThreadModelIds(); },
                             loan));
}

// Needs the device ids given to StartLaneTree; a key under which nothing was started is skipped.
// For a small file the threads still read one after another, since they meet at the loan's mutex.
void DbReadAhead::RunLaneTree(const std::string& path, const std::vector<std::string>& deviceIds)
{
    // The runtime lanes, the model ids, then one read per device.
    ForEachIndex(deviceIds.size() + 2, MAX_WORKER_THREADS, [&](size_t index) {
        if (index == 0) {
            runtimeLanes.RunNow(path);
        } else if (index == 1) {
            modelIds.RunNow(path);
        } else {
            // Index 2 is the first device, deviceIds[0].
            hardwareStreams.RunNow(DeviceKey(path, deviceIds[index - 2]));
        }
    });
}

std::optional<std::vector<HostLaneRow>> DbReadAhead::TakeRuntimeLanes(const std::string& path)
{
    return runtimeLanes.Take(path);
}

std::optional<std::vector<DbTraceDataBase::HardwareStreamRow>> DbReadAhead::TakeHardwareStreams(
    const std::string& path, const std::string& deviceId)
{
    return hardwareStreams.Take(DeviceKey(path, deviceId));
}

std::optional<std::map<std::string, std::string>> DbReadAhead::TakeModelIds(const std::string& path)
{
    return modelIds.Take(path);
}

void DbReadAhead::Drop(const std::string& path)
{
    overlap.Drop(path);
    waitTimes.Drop(path);
    categories.Drop(path);
    runtimeLanes.Drop(path);
    // One call covers all devices of the path, whose keys begin with the path and a newline.
    hardwareStreams.Drop(path);
    modelIds.Drop(path);
}

void DbReadAhead::Reset()
{
    // The sets are cleared one by one, so a read of a later set may still begin while an earlier
    // set is waited for.
    overlap.Clear();
    waitTimes.Clear();
    categories.Clear();
    runtimeLanes.Clear();
    hardwareStreams.Clear();
    modelIds.Clear();
}

}  // namespace Vorn::Module::FullDb
