/*
 * Keeps one record per rank id for the memory import and turns the records into front-end events.
 * OnMemoryParseEnd enters or marks a rank's record, and SendMemoryParseCompletedEvent then copies
 * it into an event, so the end has to be noted first or the event carries a default record. The
 * registry behind Results() is shared between threads: its mutex is taken for each access to the
 * records and released before an event is sent or another manager is called.
 */
#include "modules/memory/MemoryParseNotices.h"

#include <memory>
#include <mutex>
#include <utility>

#include "database/ComparisonReadAhead.h"
#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/memory/OperatorColumnsReadAhead.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "protocol/ParseEvents.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Memory {

void SendMemoryModuleReset()
{
    auto event = std::make_unique<Protocol::ModuleResetEvent>();
    event->moduleName = MODULE_MEMORY;
    event->result = true;
    event->reset = true;
    SendEvent(std::move(event));
}

}  // namespace Vorn::Module::Memory

namespace Vorn::Module::FullDb {

using Server::ServerLog;

namespace {

struct MemoryParseResults {
    std::mutex mutex;  // guards records
    std::map<std::string, Protocol::MemoryParseResult> records;
};

MemoryParseResults& Results()
{
    // A function-local static is built once, on first use, even when several threads arrive
    // together.
    static MemoryParseResults results;
    return results;
}

void MarkParsed(Protocol::MemoryParseResult& record)
{
    record.hasMemory = true;
}

}  // namespace

void OnMemoryParseEnd(const std::string& fileId, bool success, const std::string& dbPath)
{
    if (!success) {
        return;
    }
    ServerLog::Info("[Memory]Parser ends, Rank ID: ", fileId);
    auto& results = Results();
    {
        std::lock_guard<std::mutex> lock(results.mutex);
        // An existing record is only marked: its path and rank information stay, even if dbPath
        // differs now. The lock ends with this block, so the lookup of rank information below runs
        // without it.
        const auto found = results.records.find(fileId);
        if (found != results.records.end()) {
            MarkParsed(found->second);
            return;
        }
    }
    Protocol::MemoryParseResult record;
    record.rankId = fileId;
    record.dbPath = dbPath;
    MarkParsed(record);
    const auto infos = Timeline::TrackInfoManager::Instance().GetRankInfos(dbPath, fileId);
    // Without rank information the record is still entered, with rankInfo at its default; of
    // several, the first counts.
    if (!infos.empty()) {
        const auto& info = infos.front();
        record.rankInfo = {info.clusterId, info.host, info.rankId, info.deviceId, info.rankName};
    }
    std::lock_guard<std::mutex> lock(results.mutex);
    results.records.emplace(fileId, std::move(record));  // a record that came meanwhile stays
}

void SendMemoryParseCompletedEvent(const std::string& fileId, const std::string& dbPath, bool result)
{
    auto& results = Results();
    if (fileId.empty()) {
        {
            std::lock_guard<std::mutex> lock(results.mutex);
            results.records.clear();
        }
        Memory::SendMemoryModuleReset();
        return;
    }
    if (result) {
        // Both read-aheads start only for a successful parse, and before the event goes out, so
        // the work is under way when the front end reacts.
        ReadAhead::ComparisonReadAhead::Instance().NoteRank(fileId, dbPath);
        // Its first ordered operator page reads every row as columns: begun now, it finds them kept.
        Memory::OperatorColumnsReadAhead::Instance().Announce(fileId, dbPath);
    }
    auto event = std::make_unique<Protocol::ParseMemoryCompletedEvent>();
    {
        std::lock_guard<std::mutex> lock(results.mutex);
        // The record is copied under the lock, so later changes to the registry don't reach the
        // event.
        event->memoryResult.push_back(results.records[fileId]);
    }
    event->moduleName = MODULE_TIMELINE;
    event->result = result;
    event->isCluster = true;
    event->dbPath = dbPath;
    SendEvent(std::move(event));
}

void ResetMemoryParseTasks()
{
    ServerLog::Info("Memory reset. Wait task completed.");
    auto& results = Results();
    {
        std::lock_guard<std::mutex> lock(results.mutex);
        results.records.clear();
    }
    Memory::OperatorColumnsReadAhead::Instance().ForgetAll();
    ServerLog::Info("Memory task completed.");
    // Closing here would pull the connection from under a Memory query still running on it.
    Timeline::DataBaseManager::Instance().ClearDatabases(Timeline::DatabaseKind::MEMORY);
}

std::map<std::string, Protocol::MemoryParseResult> GetMemoryParseResults()
{
    auto& results = Results();
    std::lock_guard<std::mutex> lock(results.mutex);
    return results.records;
}

}  // namespace Vorn::Module::FullDb
