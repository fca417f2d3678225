#pragma once
// Imports the "S"-phase JSON traces of one rank of a simulation result. The same road as
// TraceFileParser (start task, chunk tasks in file order, end task) on a pool of its own, but
// always afresh, with the event parser in simulation mode, no post-parse step and no parse
// units: the end task computes depths and marks only "CONNECTION_CATEGORY" done.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/FileParser.h"
#include "framework/ThreadPool.h"
#include "modules/import/trace/ImportRoadSteps.h"
#include "modules/import/trace/JsonTraceSplitter.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"

namespace Vorn::Module::Timeline {

class TraceFileSimulationParser : public FileParser {
public:
    static constexpr uint32_t THREAD_COUNT = 8;

    static TraceFileSimulationParser& Instance();

    // Visible for testing: a parser of its own (the backend uses Instance()).
    TraceFileSimulationParser();
    ~TraceFileSimulationParser() override;

    // (trace files, rank id, the rank's path (not read), file id). Always true; a rank that is
    // queued or running already is left alone.
    bool Parse(const std::vector<std::string>& filePaths, const std::string& rankId, const std::string& filePath,
               const std::string& fileId) override;
    void Reset() override;
    // Stops the ranks, waits for their tasks and forgets their pending halves.
    static void DeleteFile(const std::vector<std::string>& rankIds);

    // ---- The road's steps (visible for testing) ----

    // Returns once no task of the parser is queued or running.
    void WaitForTasks() { pool->WaitForAllTasks(); }

    // `claimed` (when given) tells whether this task took the rank over from the queue.
    bool InitFileProcess(const std::vector<std::string>& filePaths, const std::string& rankId,
                         const std::string& fileId, bool* claimed = nullptr);
    // `collector` gathers the rank's slices for the depth layout; without one the depths read
    // the table.
    void ParseChunk(const std::string& filePath, const std::string& rankId, const std::string& fileId,
                    JsonRange range, const std::shared_ptr<SliceDepthCollector>& collector = nullptr,
                    const std::function<void()>& beforeRows = nullptr);
    void FinishParse(const std::string& rankId, const std::vector<std::string>& filePaths,
                     const ChunkFutures& futures, int64_t startNs, const std::string& fileId,
                     const std::shared_ptr<SliceDepthCollector>& collector = nullptr);
    // Drops the tables and sets the depth marker back.
    static bool RecreateTables(TextTraceDatabase& database);
    // Success completes the rank; a failure ends it (`final`: no task of the rank follows) or
    // stops it. Reported unless the rank was stopped.
    void ReportParseEnd(const std::string& rankId, const std::string& fileId, bool success,
                        const std::string& message, bool final);

private:
    void FailChunk(const std::string& rankId, const std::string& fileId, const std::string& message);

    uint32_t threadCount = THREAD_COUNT;
    std::unique_ptr<ThreadPool> pool;
};

}  // namespace Vorn::Module::Timeline
