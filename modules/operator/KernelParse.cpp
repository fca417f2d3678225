#include "modules/operator/KernelParse.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <regex>
#include <utility>

#include "common/ParseStatusManager.h"
#include "common/RankIds.h"
#include "common/SafeFile.h"
#include "common/SourceStamps.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/FileResetRegistry.h"
#include "database/RankResolver.h"
#include "framework/FileUtil.h"
#include "framework/RequestProject.h"
#include "framework/ServerLog.h"
#include "framework/TraceIdManager.h"
#include "modules/global/BaselineContext.h"
#include "modules/operator/OperatorParseNotices.h"
#include "modules/operator/SummaryDatabases.h"
#include "modules/operator/TextSummaryDataBase.h"

namespace Vorn::Module::Summary {

using Server::ServerLog;
using Timeline::DataBaseManager;

namespace {


std::string KernelKey(const std::string& fileId)
{
    return std::string(KERNEL_PARSE_PREFIX) + fileId;
}

const std::regex& KernelFilePattern()
{
    static const std::regex pattern(R"((kernel_details|op_summary(_slice_[0-9]{1,2})?_[0-9]{1,14})\.csv)",
                                    std::regex::ECMAScript);
    return pattern;
}

std::string InitFailure(const std::string& fileId, const std::vector<std::string>& files, const std::string& dbPath)
{
    return "Failed to init summary database. fileId: " + fileId + " filePath: " + files.front() +
           " fileId: " + dbPath;
}

// The smallest positive kernel start of the table lowers the process-wide minimum; an empty
// table (no positive start) leaves it alone. Kept as the file's own minimum, so that a rebuild
// of the time range after other ranks went keeps it while the file stays.
void UpdateMinimumFrom(TextSummaryDataBase& database, const std::string& fileId)
{
    const int64_t start = database.QueryMinStartTime();
    if (start > 0 && start != std::numeric_limits<int64_t>::max()) {
        TraceTimeManager::Instance().UpdateFileMin(KernelKey(fileId), static_cast<uint64_t>(start));
    }
}

std::shared_ptr<TextSummaryDataBase> TextDatabaseOf(const std::string& fileId)
{
    return std::dynamic_pointer_cast<TextSummaryDataBase>(Timeline::GetSummaryDatabase(FileId(fileId), true));
}

}  // namespace

KernelParse& KernelParse::Instance()
{
    static KernelParse instance;
    return instance;
}

KernelParse::KernelParse()
{
    RegisterRowConverters();
}

KernelParse::~KernelParse()
{
    pool.ShutDown();
}

// ---- Entries ----

std::vector<std::string> KernelParse::FindKernelFiles(const std::vector<std::string>& folders)
{
    std::vector<std::string> files;
    for (const auto& folder : folders) {
        const auto found = FileUtil::FindFilesByRegex(folder, KernelFilePattern());
        files.insert(files.end(), found.begin(), found.end());
    }
    if (files.empty()) {
        ServerLog::Warn("There is no kernel file.");
    }
    return files;
}

bool KernelParse::ParseRank(const KernelRankEntry& entry)
{
    const auto files = FindKernelFiles({entry.folder});
    if (files.empty()) {
        ServerLog::Warn("Kernel file is empty.");
        return false;
    }
    SetStatusEventCallback();
    {
        std::lock_guard<std::mutex> lock(entriesMutex);
        entries[entry.fileId] = entry;
    }
    return QueueRank(files, entry.fileId, entry.dbPath);
}

bool KernelParse::Parse(const std::vector<std::string>& /*files*/, const std::string& fileId,
                        const std::string& folder, const std::string& dbPath)
{
    const auto found = FileUtil::FindFilesByRegex(folder, KernelFilePattern());
    if (found.empty()) {
        return false;
    }
    // Registered before the task runs, so the baseline's operator views find it.
    Timeline::CreateSummaryDatabase(fileId, dbPath);
    return QueueRank(found, fileId, dbPath);
}

bool KernelParse::QueueRank(const std::vector<std::string>& files, const std::string& fileId,
                            const std::string& dbPath)
{
    auto& statuses = ParseStatusManager::Instance();
    const std::string key = KernelKey(fileId);
    const int32_t state = statuses.GetStatus(key);
    if (state == ParseState::QUEUED || state == ParseState::RUNNING) {
        // Queued again, the running task would stop half-way and both would write one table.
        ServerLog::Info("The kernel files of ", fileId, " are being parsed already.");
        return true;
    }
    statuses.SetStatus(key, ParseState::QUEUED);
    queuedSinceReset = true;
    pool.AddTask([this, files, fileId, dbPath] { RunRankTask(files, fileId, dbPath); }, TraceIdManager::GetTraceId());
    return true;
}

void KernelParse::SetStatusEventCallback()
{
    SetParseEndCallback([this](const std::string& rankId, const std::string& dbPath, bool status,
                               const std::string& error) { SendParseStatusEvent(rankId, dbPath, status, error); });
}

KernelRankEntry KernelParse::EntryOf(const std::string& fileId)
{
    std::lock_guard<std::mutex> lock(entriesMutex);
    const auto found = entries.find(fileId);
    return found == entries.end() ? KernelRankEntry{} : found->second;
}

std::string KernelParse::DefaultDevice(const std::string& fileId)
{
    std::string device = RankResolver::Instance().DeviceOf(RequestProject::Current(), RankId(fileId), false);
    if (!device.empty()) {
        return device;
    }
    // The trace import records the device under the rank key, and only once its trace is read.
    const auto entry = EntryOf(fileId);
    if (!entry.deviceId.empty()) {
        return entry.deviceId;
    }
    return entry.rankKey.empty()
               ? RankResolver::Instance().DeviceOf(RequestProject::Current(), RankId(fileId), true)
               : RankResolver::Instance().DeviceOf(RequestProject::Current(), RankId(entry.rankKey), true);
}

// ---- One rank ----

void KernelParse::RunRankTask(const std::vector<std::string>& files, const std::string& fileId,
                              const std::string& dbPath)
{
    auto& statuses = ParseStatusManager::Instance();
    statuses.WaitImportResponded();
    std::string error;
    bool ok = false;
    // A failure of any kind ends the rank, so nothing waits on it for ever.
    try {
        ok = ImportRank(files, fileId, dbPath, error);
    } catch (const std::exception& exception) {
        error = exception.what();
    } catch (...) {
        error = "unknown error";
    }
    if (ok) {
        return;
    }
    const std::string key = KernelKey(fileId);
    // Not running any more: a reset stopped it (and told the front end), or it never started.
    const bool silent = statuses.GetStatus(key) != ParseState::RUNNING;
    if (!statuses.SetCompleted(key)) {
        statuses.SetStatus(key, ParseState::FAILED);
    }
    ServerLog::Error("Failed to parse summary files for fileId:", fileId, "reason: ", error);
    if (silent || Global::BaselineContext::Instance().IsBaselineFileId(fileId)) {
        ServerLog::Info("Parse kernel file end: ", fileId);
        return;
    }
    OnParseEnd(fileId, dbPath, false, error);
}

bool KernelParse::ImportRank(const std::vector<std::string>& files, const std::string& fileId,
                             const std::string& dbPath, std::string& error)
{
    if (files.empty()) {
        return false;
    }
    if (!ParseStatusManager::Instance().TryStart(KernelKey(fileId))) {
        ServerLog::Info("Pre task skip this kernel file.");
        return false;
    }
    const auto database =
        std::dynamic_pointer_cast<TextSummaryDataBase>(Timeline::CreateSummaryDatabase(fileId, dbPath));
    if (database == nullptr) {
        error = "Failed to get summary database, fileId: ." + fileId + " filePath: " + files.front();
        return false;
    }
    if (!database->OpenDbIfClosed(dbPath, false)) {
        error = InitFailure(fileId, files, dbPath);
        return false;
    }
    // Files written again since their import (a job profiled again) are imported anew.
    std::vector<std::string> sorted = files;
    std::sort(sorted.begin(), sorted.end());
    const std::string stamps = SourceStamps(sorted);
    if (database->IsParseFinished() && database->GetStatusValue(TextSummaryDataBase::SOURCE_STAMPS_KEY) == stamps) {
        UpdateMinimumFrom(*database, fileId);
        FinishRank(database->QueryRankIds(), fileId, dbPath);
        return true;
    }
    database->ReleaseInsertStatement();
    if (!database->DropKernelTable() || !database->CreateKernelTable() || !database->SetConfig() ||
        !database->SetParseStatus(TextSummaryDataBase::PARSE_NOT_FINISHED) ||
        !database->SetStatusValue(TextSummaryDataBase::SOURCE_STAMPS_KEY, stamps)) {
        error = InitFailure(fileId, files, dbPath);
        return false;
    }
    // What the caches kept of views over the rank's earlier kernels goes with them (the
    // overall tree of the rank's trace reads them too, and that trace may be reused as it is).
    FileResetRegistry::Instance().ResetFile(ReplacedFile(dbPath, {fileId}));
    if (!ParseKernelFiles(files, fileId, dbPath, error)) {
        return false;
    }
    // "FINISH" is stored before the rank is announced, so whoever hears of it finds it done.
    if (!database->SetParseStatus(TextSummaryDataBase::PARSE_FINISHED)) {
        error = InitFailure(fileId, files, dbPath);
        return false;
    }
    FinishRank(database->QueryRankIds(), fileId, dbPath);
    return true;
}

bool KernelParse::ParseKernelFiles(const std::vector<std::string>& files, const std::string& fileId,
                                   const std::string& /*dbPath*/, std::string& error)
{
    const std::string key = KernelKey(fileId);
    for (const auto& file : files) {
        if (!CheckCsvFile(file)) {
            error = "Check file Failed: " + fileId;
            return false;
        }
    }
    std::set<std::string> devices;
    for (const auto& file : files) {
        if (!ParseKernelFile(file, fileId, key, devices, error)) {
            return false;
        }
    }
    if (devices.empty()) {
        // Otherwise the rank would end with no event at all, and its operator views stay empty
        // without a word.
        std::string names;
        for (const auto& file : files) {
            names += (names.empty() ? "" : ", ") + file;
        }
        error = "No kernel rows in " + names + ": the file holds a header and no data line that could be read.";
        return false;
    }
    return true;
}

bool KernelParse::ParseKernelFile(const std::string& path, const std::string& fileId, const std::string& key,
                                  std::set<std::string>& devices, std::string& error)
{
    const auto started = std::chrono::steady_clock::now();
    ServerLog::Info("Start to parse kernel detail. rankId: ", fileId, ", file path: ", path);
    std::ifstream file = OpenCsvFileSafely(path);
    if (!file.is_open()) {
        error = "Failed to open kernel file: " + path;
        return false;
    }
    const auto database = TextDatabaseOf(fileId);
    if (database == nullptr) {
        ServerLog::Error("Failed to get connection.");
        error = "Failed to get connection.";
        return false;
    }
    const std::string defaultDevice = DefaultDevice(fileId);
    auto& statuses = ParseStatusManager::Instance();
    KernelFileState state;
    std::string line;
    uint64_t number = 0;
    while (std::getline(file, line)) {
        ++number;
        if (statuses.GetStatus(key) != ParseState::RUNNING) {
            ServerLog::Error("Parsing process of kernel_details.csv is interrupted.");
            error = "Parsing process of kernel_details.csv is interrupted.";
            return false;
        }
        bool trailingComma = false;
        auto fields = SplitCsvLine(line, &trailingComma);
        if (number == 1 && !fields.empty()) {
            std::string cause;
            if (!PrepareHeaders(*database, fields, state, cause)) {
                ServerLog::Error("Failed to read the header of ", path, ": ", cause, ".");
                error = "Invalid kernel file header in " + path + ": " + cause + ".";
                return false;
            }
            continue;
        }
        // An empty last value leaves no field behind its comma; it is still a value.
        if (trailingComma && fields.size() + 1 == state.headerIndex.size()) {
            fields.emplace_back();
        }
        if (fields.empty() || fields.size() != state.headerIndex.size()) {
            ServerLog::Warn("Invalid data is discarded in the line: ", number);
            continue;
        }
        auto row = ConvertRow(state, fields, defaultDevice);
        if (row.counterValues.size() != state.counterHeaders.size()) {
            ServerLog::Warn("Invalid data is discarded in the line: ", number);
            continue;
        }
        devices.insert(row.deviceId);
        database->AddKernelDetail(row, state.counterHeaders);
    }
    database->FlushKernelDetails(state.counterHeaders);
    if (state.converters.empty()) {
        // No header line (an empty file, or a blank first line): nothing of it can be read.
        error = "The kernel file has no header: " + path;
        return false;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    ServerLog::Info("Finish to parse kernel detail, ", path, " cost time:", elapsed);
    if (database->FailedWrites() > 0) {
        // A lost batch leaves the table incomplete: such a rank must be imported again.
        error = "Failed to write kernel rows of " + path;
        return false;
    }
    UpdateMinimumFrom(*database, fileId);
    return true;
}

void KernelParse::FinishRank(const std::set<std::string>& devices, const std::string& fileId,
                             const std::string& dbPath)
{
    ParseStatusManager::Instance().SetCompleted(KernelKey(fileId));
    if (!devices.empty()) {
        // The operator commands find a rank's device under its file id.
        RankResolver::Instance().SetRankDeviceIdIfMissing(RequestProject::Current(), RankId(fileId), *devices.begin(),
                                                          DbPath(dbPath));
    }
    if (Global::BaselineContext::Instance().IsBaselineFileId(fileId)) {
        ServerLog::Info("Baseline kernel files parsed: ", fileId);
        return;
    }
    for (const auto& id : NotificationIds(devices, fileId)) {
        OnParseEnd(id, dbPath, true, "");
    }
}

std::vector<std::string> KernelParse::NotificationIds(const std::set<std::string>& devices, const std::string& fileId)
{
    if (devices.size() == 1 && *devices.begin() == fileId) {
        return {fileId};
    }
    std::vector<std::string> ids;
    for (const auto& device : devices) {
        ids.push_back(TextRankId(FileId(fileId), device).Text());
    }
    return ids;
}

void KernelParse::OnParseEnd(const std::string& id, const std::string& dbPath, bool ok, const std::string& error)
{
    ServerLog::Info("Parse kernel file end: ", id);
    NotifyParseEnd(id, dbPath, ok, error);
}

std::string KernelParse::RankListKey(const std::string& rankId)
{
    return FileOfTextRank(RankId(rankId)).Text();
}

void KernelParse::SendParseStatusEvent(const std::string& rankId, const std::string& dbPath, bool status,
                                       const std::string& error)
{
    const std::string fileId = RankListKey(rankId);
    const auto entry = EntryOf(fileId);
    // The project import keeps a rank's records under its rank key, not under its file id.
    FullDb::SendOperatorParseStatusEvent(rankId, entry.rankKey.empty() ? fileId : entry.rankKey, dbPath, status,
                                         error);
}

// ---- Reset ----

void KernelParse::Reset()
{
    ServerLog::Info("Summary reset. wait task completed.");
    // Only a reset of kernel work tells the front end: an import without kernel files has
    // nothing of the operator module to reset, and its reply must come first.
    if (queuedSinceReset.exchange(false)) {
        SendParseStatusEvent("", "", true, "");
    }
    pool.Reset();
    {
        std::lock_guard<std::mutex> lock(entriesMutex);
        entries.clear();
    }
    ServerLog::Info("Summary task completed.");
    auto& manager = DataBaseManager::Instance();
    for (const auto& database : Timeline::GetAllSummaryDatabases()) {
        if (const auto text = std::dynamic_pointer_cast<TextSummaryDataBase>(database)) {
            text->ReleaseInsertStatement();
            text->Close();
        }
    }
    manager.ClearDatabases(Timeline::DatabaseKind::SUMMARY);
}

}  // namespace Vorn::Module::Summary
