/*
 * Start launches up to three asynchronous database reads for a path and files their futures under
 * it; the Take methods move one future out and block on its result, and Drop or Reset discards
 * whatever is left. One mutex guards the map and its slots, but waiting for a read happens after
 * the lock is released, so a slow read does not hold up callers working on other paths. A missing
 * connection, a caught exception and a read that was not started all reach the unit as nullopt.
 */
#include "modules/timeline/dbtrace/DbUnitReads.h"

#include <exception>
#include <utility>

#include "framework/ServerLog.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;

namespace {

// The read on a connection of its own, on a thread of its own.
template <typename Result, typename Read>
std::future<std::optional<Result>> ReadAhead(const DbUnitReads::Borrow& borrow, Read read)
{
    // The callables are captured by value because the task may still run after Start has returned.
    // Without the explicit launch policy the read could be deferred until get(), and nothing would
    // run ahead.
    return std::async(std::launch::async, [borrow, read]() -> std::optional<Result> {
        try {
            const std::shared_ptr<DbTraceDataBase> database = borrow();
            if (!database) {
                ServerLog::Warn("Parse unit input not read ahead: no connection; the unit reads it itself.");
                return std::nullopt;
            }
            return read(*database);
        } catch (const std::exception& exception) {
            ServerLog::Warn("Parse unit input not read ahead: ", exception.what());
            return std::nullopt;
        }
    });
}

}  // namespace

DbUnitReads& DbUnitReads::Instance()
{
    static DbUnitReads reads;
    return reads;
}

void DbUnitReads::Start(const std::string& path, const Borrow& borrow, Units units)
{
    // Slots of units that were not requested keep a default future without shared state, which
    // Take recognises as nothing started.
    auto reads = std::make_shared<Reads>();
    if (units.overlapAnalysis) {
        reads->overlap = ReadAhead<std::vector<DbTraceDataBase::OverlapDevice>>(
            borrow, [](DbTraceDataBase& database) { return database.ReadOverlapAnalysis(); });
    }
    if (units.waitTime) {
        reads->waitTimes = ReadAhead<DbTraceDataBase::WaitTimeRows>(
            borrow, [](DbTraceDataBase& database) { return database.ReadWaitTimes(); });
    }
    if (units.connectionCategory) {
        reads->categories = ReadAhead<DbTraceDataBase::ConnectionCategoryRows>(
            borrow, [](DbTraceDataBase& database) { return database.ReadConnectionCategories(); });
    }
    std::shared_ptr<Reads> replaced;
    {
        std::lock_guard<std::mutex> guard(lock);
        // A plain assignment would destroy the former entry right here, with the lock held.
        replaced = std::exchange(sources[path], std::move(reads));
    }
    // A former run's reads end here, outside the lock (their futures wait in their destructors).
}

template <typename Result>
std::optional<Result> DbUnitReads::Take(const std::string& path, Pending<Result> Reads::*slot)
{
    Pending<Result> pending;
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = sources.find(path);
        if (found == sources.end()) {
            return std::nullopt;
        }
        // The move empties the slot, so a second Take of the same slot returns nullopt, while the
        // entry stays for the other units until Drop.
        pending = std::move((*found->second).*slot);
    }
    // Calling get() on a future without shared state is undefined, hence the valid() test.
    return pending.valid() ? pending.get() : std::nullopt;
}

std::optional<std::vector<DbTraceDataBase::OverlapDevice>> DbUnitReads::TakeOverlap(const std::string& path)
{
    return Take(path, &Reads::overlap);
}

std::optional<DbTraceDataBase::WaitTimeRows> DbUnitReads::TakeWaitTimes(const std::string& path)
{
    return Take(path, &Reads::waitTimes);
}

std::optional<DbTraceDataBase::ConnectionCategoryRows> DbUnitReads::TakeConnectionCategories(const std::string& path)
{
    return Take(path, &Reads::categories);
}

void DbUnitReads::Drop(const std::string& path)
{
    std::shared_ptr<Reads> dropped;
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = sources.find(path);
        if (found == sources.end()) {
            return;
        }
        // Erasing alone could release the last reference under the lock; the local outlives the
        // guard, so the futures wait after unlocking.
        dropped = std::move(found->second);
        sources.erase(found);
    }
}

void DbUnitReads::Reset()
{
    std::map<std::string, std::shared_ptr<Reads>> dropped;
    {
        std::lock_guard<std::mutex> guard(lock);
        dropped.swap(sources);
    }
}

}  // namespace Vorn::Module::FullDb
