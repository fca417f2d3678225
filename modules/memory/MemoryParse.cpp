#include "modules/memory/MemoryParse.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <memory>
#include <set>
#include <utility>

#include "common/ParseStatusManager.h"
#include "common/SafeFile.h"
#include "common/SourceStamps.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/FileResetRegistry.h"
#include "database/RankResolver.h"
#include "framework/RequestProject.h"
#include "framework/ServerLog.h"
#include "framework/TraceIdManager.h"
#include "framework/WsSession.h"
#include "modules/memory/MemoryCsvRows.h"
#include "modules/memory/MemoryDatabases.h"
#include "modules/memory/MemoryFileDiscovery.h"
#include "modules/memory/MemoryParseNotices.h"
#include "modules/memory/OperatorColumnsReadAhead.h"
#include "modules/memory/TextMemoryDataBase.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "protocol/ParseEvents.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Memory {

using Server::ServerLog;
using Timeline::DataBaseManager;

namespace {

// The files of a rank in reading order: operator_memory, memory_record, static_op_mem,
// npu_module_mem, each kind in name order.
std::vector<std::string> FilesInReadingOrder(const MemoryFilePairs& pairs)
{
    std::vector<std::string> files;
    for (const auto* kind :
         {&pairs.operatorMemoryFiles, &pairs.memoryRecordFiles, &pairs.staticOpMemFiles, &pairs.npuModuleMemFiles}) {
        files.insert(files.end(), kind->begin(), kind->end());
    }
    return files;
}

std::string JoinPaths(const std::vector<std::string>& paths)
{
    std::string joined;
    for (const auto& path : paths) {
        joined += (joined.empty() ? "" : ", ") + path;
    }
    return joined;
}

Protocol::RankInfo FirstRankInfo(const std::string& dbPath, const std::string& rankKey)
{
    const auto infos = Timeline::TrackInfoManager::Instance().GetRankInfos(dbPath, rankKey);
    if (infos.empty()) {
        return {};
    }
    const auto& info = infos.front();
    return {info.clusterId, info.host, info.rankId, info.deviceId, info.rankName};
}

// Adds the memory_record file and the files of the other kinds beside it; false when it has
// neither an operator_memory nor a static_op_mem file beside it.
bool AddWithSiblings(const std::string& record, MemoryFilePairs& pairs)
{
    const auto operators = FindOperatorMemoryFiles(record);
    const auto staticOps = FindStaticOpMemFiles(record);
    const auto modules = FindNpuModuleMemFiles(record);
    pairs.memoryRecordFiles.insert(record);
    pairs.operatorMemoryFiles.insert(operators.begin(), operators.end());
    pairs.staticOpMemFiles.insert(staticOps.begin(), staticOps.end());
    pairs.npuModuleMemFiles.insert(modules.begin(), modules.end());
    return !operators.empty() || !staticOps.empty();
}

// The smallest of the non-zero times; 0 when all are 0.
uint64_t SmallestNonZero(std::initializer_list<uint64_t> times)
{
    uint64_t smallest = 0;
    for (const uint64_t time : times) {
        if (time != 0 && (smallest == 0 || time < smallest)) {
            smallest = time;
        }
    }
    return smallest;
}

// Every step of a fresh import of the rank's tables, stopping at the first that fails.
bool PrepareFreshImport(TextMemoryDataBase& database)
{
    OperatorColumnsReadAhead::Instance().Forget(database.GetDbPath());  // a read of the rows replaced
    database.DiscardPendingRows();
    database.ClearWriteError();
    return database.DropMemoryTables() && database.CreateMemoryTables() && database.SetConfig() &&
           database.InitInsertStatements() && database.SetParseStatus(TextMemoryDataBase::NOT_FINISH);
}

}  // namespace

MemoryParse& MemoryParse::Instance()
{
    static MemoryParse instance;
    static const FileResetRegistration reset("memory-usage curves", [](const ReplacedFile& file) {
        instance.memoryViewCache.ClearIfKeyNames(file.Ids());
    });
    return instance;
}

MemoryParse::MemoryParse() = default;

MemoryParse::~MemoryParse()
{
    pool.ShutDown();
}

// ---- Entries ----

bool MemoryParse::ParseRankEntry(const MemoryRankEntry& entry)
{
    const auto groups = GroupMemoryFiles({entry.filePath}, entry.fileId, entry);
    if (groups.empty()) {
        ServerLog::Warn("Memory file is empty.");
        return false;
    }
    RegisterParseEndCallback();
    // The views ask by the rank's key; the rank's earliest time is registered under the file id.
    TraceTimeManager::Instance().AddFileAlias(entry.rankKey, entry.fileId);
    {
        std::lock_guard<std::mutex> lock(resultsMutex);
        rankKeys.emplace(entry.fileId, entry.rankKey);
    }
    for (const auto& [fileId, pairs] : groups) {
        QueueRankTask(pairs, fileId);
    }
    return true;
}

bool MemoryParse::Parse(const std::vector<std::string>& /*files*/, const std::string& fileId,
                        const std::string& filePath, const std::string& dbName)
{
    const MemoryFilePairs pairs = GetMemoryFilePairs(filePath);
    if (pairs.memoryRecordFiles.empty()) {
        return false;
    }
    // The manager keeps the database; the task finds it through the file id.
    Timeline::CreateMemoryDatabase(fileId, dbName);
    QueueRankTask(pairs, fileId);
    return true;
}

void MemoryParse::QueueRankTask(const MemoryFilePairs& pairs, const std::string& fileId)
{
    ParseStatusManager::Instance().SetStatus(MemoryParseKey(fileId), ParseState::QUEUED);
    pool.AddTask([this, pairs, fileId] { ParseTask(pairs, fileId); }, TraceIdManager::GetTraceId());
}

// ---- Files ----

MemoryFilePairs MemoryParse::GetMemoryFilePairs(const std::string& path)
{
    MemoryFilePairs pairs;
    const auto records = FindMemoryRecordFiles({path});
    if (!records.empty()) {
        AddWithSiblings(records.front(), pairs);
    }
    return pairs;
}

std::map<std::string, MemoryFilePairs> MemoryParse::GroupMemoryFiles(const std::vector<std::string>& paths,
                                                                     const std::string& fileId,
                                                                     const MemoryRankEntry& entry)
{
    std::map<std::string, MemoryFilePairs> groups;
    const auto records = FindMemoryRecordFiles(paths);
    if (records.empty()) {
        ServerLog::Warn("There is no memory record file.");
        return groups;
    }
    for (const auto& record : records) {
        if (!AddWithSiblings(record, groups[fileId])) {
            ServerLog::Warn("There is no memory record file or static op mem file paired with ", record);
        }
        std::lock_guard<std::mutex> lock(resultsMutex);
        if (rankResults.count(fileId) == 0) {
            Protocol::MemoryRankResult result;
            result.rankId = fileId;
            result.dbPath = entry.dbPath;
            result.hasMemory = false;
            result.rankInfo = FirstRankInfo(entry.dbPath, entry.rankKey);
            rankResults.emplace(fileId, std::move(result));
        }
    }
    for (const auto& [id, pairs] : groups) {
        ServerLog::Info("Memory file: ", JoinPaths(FilesInReadingOrder(pairs)), ", FileId: ", id);
    }
    std::lock_guard<std::mutex> lock(resultsMutex);
    isCluster = groups.size() > 1;
    return groups;
}

std::optional<Protocol::MemoryRankResult> MemoryParse::GetRankResult(const std::string& fileId)
{
    std::lock_guard<std::mutex> lock(resultsMutex);
    const auto found = rankResults.find(fileId);
    if (found == rankResults.end()) {
        return std::nullopt;
    }
    return found->second;
}

// ---- One rank ----

void MemoryParse::ParseTask(const MemoryFilePairs& pairs, const std::string& fileId)
{
    ParseStatusManager::Instance().WaitImportResponded();
    std::string reason;
    bool parsed = false;
    // A failure of any kind ends the rank as failed, so nothing waits on it for ever.
    try {
        parsed = InitDatabaseAndParse(pairs, fileId, reason);
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
        reason = "unknown error";
    }
    if (parsed) {
        return;
    }
    ServerLog::Error("Failed to parse memory files for fileId:", fileId, ", reason: ", reason);
    const bool stopped = ParseStatusManager::Instance().GetStatus(MemoryParseKey(fileId)) != ParseState::RUNNING;
    EndRankParse(fileId, "", stopped ? RankEnd::STOPPED : RankEnd::FAILED, reason);
}

bool MemoryParse::InitDatabaseAndParse(const MemoryFilePairs& pairs, const std::string& fileId, std::string& reason)
{
    if (pairs.memoryRecordFiles.empty()) {
        return false;
    }
    if (!ParseStatusManager::Instance().TryStart(MemoryParseKey(fileId))) {
        reason = "Failed to set run memory status for file ";
        return false;
    }
    std::string dbPath = RankResolver::Instance().PathOf(RequestProject::Current(), RankId(fileId)).Text();
    if (dbPath.empty()) {
        dbPath = fileId;
    }
    const auto database = std::dynamic_pointer_cast<TextMemoryDataBase>(Timeline::CreateMemoryDatabase(fileId, dbPath));
    if (database == nullptr) {
        reason = "Memory database is not an imported one: " + dbPath;
        return false;
    }
    if (!database->OpenDbIfClosed(dbPath, false)) {
        reason = "Failed to open db file. Please delete the file manually: " + dbPath;
        return false;
    }
    // A database imported from files that have changed since is imported again.
    const std::string stamps = SourceStamps(FilesInReadingOrder(pairs));
    if (database->IsParseFinished() && database->GetSourceStamps() == stamps) {
        RegisterEarliestTime(fileId, SmallestNonZero({database->QueryMinOperatorAllocationTime(),
                                                      database->QueryMinRecordTimestamp(),
                                                      database->QueryMinComponentTimestamp()}));
        RegisterRankDevice(*database, fileId);
        EndRankParse(fileId, dbPath, RankEnd::COMPLETED, "");
        return true;
    }
    if (!PrepareFreshImport(*database)) {
        reason = "Failed to init memory database. Path:" + dbPath;
        return false;
    }
    if (!ParseRankFiles(pairs, fileId, reason)) {
        return false;
    }
    // "FINISH" is stored before the rank is announced, so whoever hears of it finds it done.
    if (!database->SetSourceStamps(stamps) || !database->SetParseStatus(TextMemoryDataBase::FINISH)) {
        reason = "Failed to set memory parse status, path = " + dbPath;
        return false;
    }
    RegisterRankDevice(*database, fileId);
    EndRankParse(fileId, database->GetDbPath(), RankEnd::COMPLETED, "");
    return true;
}

bool MemoryParse::ParseRankFiles(const MemoryFilePairs& pairs, const std::string& fileId, std::string& reason)
{
    const auto files = FilesInReadingOrder(pairs);
    const auto refused =
        std::find_if(files.begin(), files.end(), [](const std::string& file) { return !CheckCsvFile(file); });
    if (refused != files.end()) {
        reason = "Failed to parse memory file: " + fileId + " due to access or file size. File: " + *refused;
        return false;
    }
    struct KindReader {
        const std::set<std::string>& files;
        bool (MemoryParse::*read)(const std::string& path, const std::string& fileId, std::string* cause);
        const char* failure;
    };
    const KindReader readers[] = {
        {pairs.operatorMemoryFiles, &MemoryParse::ParseOperatorMemoryFile,
         "Failed to parse operator memory file, path = "},
        {pairs.memoryRecordFiles, &MemoryParse::ParseMemoryRecordFile, "Failed to parse operator record file, path = "},
        {pairs.staticOpMemFiles, &MemoryParse::ParseStaticOpMemFile, "Failed to parse staticOp record file, path = "},
        {pairs.npuModuleMemFiles, &MemoryParse::ParseNpuModuleMemFile, "Failed to parse npu module mem file, path = "},
    };
    for (const auto& reader : readers) {
        for (const auto& file : reader.files) {
            std::string cause;
            if (!(this->*reader.read)(file, fileId, &cause)) {
                reason = reader.failure + file + (cause.empty() ? "" : ": " + cause + ".");
                return false;
            }
        }
    }
    const auto database =
        std::dynamic_pointer_cast<TextMemoryDataBase>(Timeline::GetMemoryDatabase(FileId(fileId)));
    if (database == nullptr) {
        reason = "Failed to get db connection, rankId:" + fileId;
        return false;
    }
    // A lost batch leaves the tables incomplete: such a rank must be imported again.
    if (database->HasWriteError()) {
        reason = "Failed to write memory rows, path = " + database->GetDbPath();
        return false;
    }
    return true;
}

// ---- Ends and events ----

void MemoryParse::EndRankParse(const std::string& fileId, const std::string& dbPath, RankEnd end,
                               const std::string& extra)
{
    auto& statuses = ParseStatusManager::Instance();
    if (end == RankEnd::COMPLETED) {
        statuses.SetCompleted(MemoryParseKey(fileId));
    } else {
        statuses.SetStatus(MemoryParseKey(fileId), ParseState::COMPLETED);
    }
    if (end == RankEnd::STOPPED) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(resultsMutex);
        const auto found = rankResults.find(fileId);
        if (found == rankResults.end()) {
            return;
        }
        found->second.hasMemory = end == RankEnd::COMPLETED;
    }
    NotifyParseEnd(fileId, dbPath, end == RankEnd::COMPLETED, extra);
}

void MemoryParse::RegisterRankDevice(TextMemoryDataBase& database, const std::string& fileId)
{
    std::string rankKey;
    {
        std::lock_guard<std::mutex> lock(resultsMutex);
        const auto found = rankKeys.find(fileId);
        if (found == rankKeys.end()) {
            return;  // a baseline rank: it is not announced
        }
        rankKey = found->second;
    }
    RankResolver::Instance().SetRankDeviceIdIfMissing(RequestProject::Current(), RankId(rankKey),
                                                      database.QueryFirstDeviceId(), DbPath(fileId));
    // Its first ordered operator page reads every row as columns: begun now, it finds them kept.
    OperatorColumnsReadAhead::Instance().Announce(rankKey, fileId);
}

void MemoryParse::RegisterParseEndCallback()
{
    SetParseEndCallback([this](const std::string& fileId, const std::string& dbPath, bool result,
                               const std::string& error) { ParseEndCallback(fileId, dbPath, result, error); });
}

void MemoryParse::ParseEndCallback(const std::string& fileId, const std::string& dbPath, bool result,
                                   const std::string& error)
{
    if (fileId.empty()) {
        {
            std::lock_guard<std::mutex> lock(resultsMutex);
            rankResults.clear();
        }
        SendMemoryModuleReset();
        return;
    }
    auto event = std::make_unique<Protocol::ParseMemoryCompletedEvent>();
    {
        std::lock_guard<std::mutex> lock(resultsMutex);
        auto& record = rankResults[fileId];
        event->isCluster = isCluster;
        event->memoryResult.push_back(record);
    }
    event->moduleName = MODULE_TIMELINE;
    event->result = result;
    event->dbPath = dbPath;
    event->error = result ? std::string() : error;
    SendEvent(std::move(event));
}

// ---- Reset and the curve cache ----

void MemoryParse::Reset()
{
    ServerLog::Info("Memory reset. Wait task completed.");
    EndRankParse("", "", RankEnd::COMPLETED, "");
    memoryViewCache.Clear();
    OperatorColumnsReadAhead::Instance().ForgetAll();
    pool.Reset();
    {
        std::lock_guard<std::mutex> lock(resultsMutex);
        rankResults.clear();
        rankKeys.clear();
    }
    ServerLog::Info("Memory task completed.");
    auto& manager = DataBaseManager::Instance();
    // The connections close with their last holder: a Memory query may still be using one.
    for (const auto& database : Timeline::GetAllMemoryDatabases()) {
        if (const auto imported = std::dynamic_pointer_cast<TextMemoryDataBase>(database)) {
            imported->ReleaseInsertStatements();
        }
    }
    manager.ClearDatabases(Timeline::DatabaseKind::MEMORY);
}

bool MemoryParse::IsMemoryViewCached(const std::string& key)
{
    return memoryViewCache.IsCached(key);
}

void MemoryParse::SetMemoryViewCache(const std::string& key, const MemoryViewData& data)
{
    memoryViewCache.Set(key, data);
}

MemoryViewData MemoryParse::QueryMemoryViewCache(double start, double end, const std::string& key)
{
    return memoryViewCache.Query(start, end, key);
}

}  // namespace Vorn::Module::Memory
