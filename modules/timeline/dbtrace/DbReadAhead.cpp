#include "modules/timeline/dbtrace/DbReadAhead.h"

#include "database/FileResetRegistry.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;

void LogFailedReadAhead(const char* what)
{
    ServerLog::Warn("A read ahead failed; its reader reads for itself: ", what);
}

namespace {

// The read on a connection of `borrow`; nothing (after a log line) when none is lent.
template <typename Result, typename Read>
std::function<std::optional<Result>()> OnConnection(const DbReadAhead::Borrow& borrow, Read read)
{
    return [borrow, read]() -> std::optional<Result> {
        const std::shared_ptr<DbTraceDataBase> database = borrow();
        if (!database) {
            ServerLog::Warn("Nothing read ahead: no connection; the reader reads for itself.");
            return std::nullopt;
        }
        return read(*database);
    };
}

std::string DeviceKey(const std::string& path, const std::string& deviceId)
{
    return path + "\n" + deviceId;
}

}  // namespace

DbReadAhead& DbReadAhead::Instance()
{
    static DbReadAhead reads;
    static const FileResetRegistration reset("read-ahead results",
                                             [](const ReplacedFile& file) { reads.Drop(file.Path()); });
    return reads;
}

void DbReadAhead::StartUnits(const std::string& path, const Borrow& borrow, Units units)
{
    if (units.overlapAnalysis) {
        overlap.Start(path, OnConnection<std::vector<DbTraceDataBase::OverlapDevice>>(
                                borrow, [](DbTraceDataBase& database) { return database.ReadOverlapAnalysis(); }));
    }
    if (units.waitTime) {
        waitTimes.Start(path, OnConnection<DbTraceDataBase::WaitTimeRows>(
                                  borrow, [](DbTraceDataBase& database) { return database.ReadWaitTimes(); }));
    }
    if (units.connectionCategory) {
        categories.Start(path, OnConnection<DbTraceDataBase::ConnectionCategoryRows>(borrow, [](DbTraceDataBase& database) {
                             return database.ReadConnectionCategories();
                         }));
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

void DbReadAhead::StartLaneTree(const std::string& path, const Borrow& borrow, const std::vector<std::string>& deviceIds)
{
    runtimeLanes.Start(path, OnConnection<std::vector<HostLaneRow>>(
                                 borrow, [](DbTraceDataBase& database) { return database.ReadRuntimeLaneRows(); }));
    for (const std::string& deviceId : deviceIds) {
        hardwareStreams.Start(DeviceKey(path, deviceId),
                              OnConnection<std::vector<DbTraceDataBase::HardwareStreamRow>>(
                                  borrow, [deviceId](DbTraceDataBase& database) {
                                      return database.ReadHardwareStreamRows(deviceId);
                                  }));
    }
    modelIds.Start(path, OnConnection<std::map<std::string, std::string>>(borrow, [](DbTraceDataBase& database) {
                       return database.ReadHardwareThreadModelIds();
                   }));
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
    hardwareStreams.Drop(path);
    modelIds.Drop(path);
}

void DbReadAhead::Reset()
{
    overlap.Clear();
    waitTimes.Clear();
    categories.Clear();
    runtimeLanes.Clear();
    hardwareStreams.Clear();
    modelIds.Clear();
}

}  // namespace Vorn::Module::FullDb
