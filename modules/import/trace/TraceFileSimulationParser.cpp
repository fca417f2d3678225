#include "modules/import/trace/TraceFileSimulationParser.h"

#include <exception>

#include "common/ParseStatusManager.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/fulldb/ParseUnitNames.h"
#include "modules/import/trace/EventParser.h"
#include "modules/import/trace/OperatorDepthPersistenceService.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/textdb/SliceDepthCollector.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {
constexpr const char* OPEN_FAILURE = "Failed to open db. Please delete dbFile and try again or see logs.";
}

TraceFileSimulationParser& TraceFileSimulationParser::Instance()
{
    static TraceFileSimulationParser parser;
    return parser;
}

TraceFileSimulationParser::TraceFileSimulationParser() : pool(std::make_unique<ThreadPool>(threadCount)) {}

TraceFileSimulationParser::~TraceFileSimulationParser()
{
    pool->ShutDown();
    pool->WaitForAllTasks();
}

bool TraceFileSimulationParser::Parse(const std::vector<std::string>& filePaths, const std::string& rankId,
                                      const std::string& /*filePath*/, const std::string& fileId)
{
    ServerLog::Info("start parse. file id:", rankId);
    if (IsRankInProgress(rankId)) {
        return true;
    }
    ParseStatusManager::Instance().SetStatus(rankId, ParseState::QUEUED);
    QueueImportTask(*pool, [this, filePaths, rankId, fileId]() {
        RunRankStart(
            rankId, fileId, [&](bool* claimed) { return InitFileProcess(filePaths, rankId, fileId, claimed); },
            [&] {
                ServerLog::Info("TraceFileSimulationParser send Message");
                NotifyParseEnd(rankId, fileId, false, DatabaseOpenFailure(fileId, filePaths, OPEN_FAILURE));
            });
    });
    return true;
}

bool TraceFileSimulationParser::RecreateTables(TextTraceDatabase& database)
{
    return database.DropTraceTables() && database.CreateTables() &&
           database.SetStatusValue(FullDb::OPERATOR_DEPTH, FullDb::NOT_FINISH);
}

bool TraceFileSimulationParser::InitFileProcess(const std::vector<std::string>& filePaths, const std::string& rankId,
                                                const std::string& fileId, bool* claimed)
{
    const auto database = ClaimRankDatabase(
        rankId, fileId, claimed, [&] { ServerLog::Error("Failed to get connection. fileId: ", fileId); },
        [] { ServerLog::Error("Failed to convert virtual trace database to json trace database in event parser."); });
    if (!database) {
        return false;
    }
    if (!RecreateTables(*database)) {
        ServerLog::Error("Failed to open trace database. rankId:", rankId);
        return false;
    }
    // The track ids of a file read before under the rank go with its rows.
    TrackInfoManager::Instance().ForgetLaneTracks(rankId);
    const int64_t startNs = WallClockNanoseconds();
    auto collector = std::make_shared<SliceDepthCollector>();
    RegisterRankProgress(*this, rankId, filePaths);
    std::vector<RankChunk> chunks;
    for (const std::string& path : FilesInIdOrder(filePaths)) {
        ServerLog::Info("Start parse. file id:", rankId, ". path:", path);
        const std::vector<JsonRange> ranges = SplitJsonTraceFile(path);
        if (ranges.empty()) {
            ServerLog::Error("Failed to split file. filePath: %", path);
            ReportParseEnd(rankId, fileId, false, "Failed to split file: " + path, false);
            continue;
        }
        for (const JsonRange& range : ranges) {
            chunks.push_back({path, range});
        }
    }
    QueueChunksInOrder(
        *pool, std::move(chunks),
        [this, rankId, fileId, collector](const RankChunk& chunk, const std::function<void()>& beforeRows) {
            ParseChunk(chunk.path, rankId, fileId, chunk.range, collector, beforeRows);
        },
        [this, rankId, paths = filePaths, startNs, fileId, collector](const ChunkFutures& futures) {
            FinishParse(rankId, paths, futures, startNs, fileId, collector);
        });
    return true;
}

void TraceFileSimulationParser::FailChunk(const std::string& rankId, const std::string& fileId,
                                          const std::string& message)
{
    if (StopRankOnChunkFailure(rankId)) {
        NotifyParseEnd(rankId, fileId, false, message);
    }
}

void TraceFileSimulationParser::ParseChunk(const std::string& filePath, const std::string& rankId,
                                           const std::string& fileId, JsonRange range,
                                           const std::shared_ptr<SliceDepthCollector>& collector,
                                           const std::function<void()>& beforeRows)
{
    if (ParseStatusManager::Instance().GetStatus(rankId) != ParseState::RUNNING) {
        ServerLog::Info("Parse task skip this file. ID:", rankId);
        return;
    }
    const auto [start, end] = range;
    try {
        const auto connection = GetTraceDatabaseByResolvedId(fileId);
        const auto database = std::dynamic_pointer_cast<TextTraceDatabase>(connection);
        if (!database) {
            const std::string first = connection ? "Failed to get text connection when parse simulation json,ID: "
                                                 : "Failed to get connection when parse simulation json,ID: ";
            ServerLog::Warn(first, rankId);
            FailChunk(rankId, fileId, first + rankId);
            return;
        }
        const ImportConnectionScope scope(*database, collector);
        EventParser parser;
        parser.Init(filePath, rankId, database);
        parser.SetSimulationMode(true);
        // A chunk writes only after the one before it: its pieces parse on the pool's threads.
        parser.SetPiecePool(pool.get());
        parser.SetRowGate(beforeRows);
        if (!parser.ParseEvents(start, end)) {
            FailChunk(rankId, fileId, parser.GetErrorMessage());
        }
    } catch (const std::exception& exception) {
        ServerLog::Error("Simulation parse task failed. rankId:", rankId, ", error:", exception.what());
        FailChunk(rankId, fileId, std::string("Failed to parse file: ") + filePath);
    }
    CountChunkProgress(*this, rankId, filePath, range);
}

void TraceFileSimulationParser::FinishParse(const std::string& rankId, const std::vector<std::string>& /*filePaths*/,
                                            const ChunkFutures& futures, int64_t startNs, const std::string& fileId,
                                            const std::shared_ptr<SliceDepthCollector>& collector)
{
    if (!WaitForRankChunks(rankId, futures, startNs, pool.get())) {
        return;
    }
    const auto database = std::dynamic_pointer_cast<TextTraceDatabase>(GetTraceDatabase(RankId(rankId)));
    if (!database) {
        ServerLog::Error("Failed to get connection. fileId:", rankId);
        ReportParseEnd(rankId, fileId, false, OPEN_FAILURE, true);
        return;
    }
    {
        const ImportConnectionScope scope(*database, collector);
        database->FlushAll();
        if (!OperatorDepthPersistenceService::CalculateAndPersistTextDepth(*database, rankId)) {
            ServerLog::Error("Failed to persist operator depth after simulation parse. rankId:", rankId);
            ReportParseEnd(rankId, fileId, false, "Failed to calculate operator depth.", true);
            return;
        }
        database->CreateIndexes();
    }
    ErasePendingHalves(rankId);
    ServerLog::Info("Update depth completed. ID:", rankId);
    ReportParseEnd(rankId, fileId, true, "", true);
    database->SetStatusValue(FullDb::CONNECTION_CATEGORY_UNIT, FullDb::FINISH);
    ProjectParserBase::SendParseUnitCompletedEvent(fileId, true, FullDb::CONNECTION_CATEGORY_UNIT, "");
}

void TraceFileSimulationParser::ReportParseEnd(const std::string& rankId, const std::string& fileId, bool success,
                                               const std::string& message, bool final)
{
    auto& statuses = ParseStatusManager::Instance();
    const int32_t before = statuses.GetStatus(rankId);
    if (success) {
        statuses.SetCompleted(rankId);
    } else if (final) {
        EndFailedRank(rankId);
    } else {
        statuses.TakeFinalStatus(rankId);
    }
    if (before != ParseState::STOPPED) {
        ServerLog::Info("TraceFileSimulationParser send Message");
        NotifyParseEnd(rankId, fileId, success, message);
    }
}

void TraceFileSimulationParser::DeleteFile(const std::vector<std::string>& rankIds)
{
    auto& statuses = ParseStatusManager::Instance();
    for (const std::string& id : rankIds) {
        ServerLog::Info("Before delete file. id:", id, ", status:", statuses.TakeFinalStatus(id));
    }
    ForgetDeletedIds(rankIds, "Clear Cache. id:");
}

void TraceFileSimulationParser::Reset()
{
    ResetImportRoad(*this, {pool.get()});
}

}  // namespace Vorn::Module::Timeline
