#pragma once
// Imports a profiler database ("full DB"): the file is not converted but prepared in place
// for the views, which query it directly. One process-wide parser with a pool of 4 threads:
//
//   StartParse          ranks queued; InitRankDatabases queued
//   InitRankDatabases   platform database, COMMUNICATION_OP.deviceId, OVERLAP_ANALYSIS, session
//                       times, strings cache; queues the metadata and depth tasks and then
//                       FinishParse; opens the memory and summary databases meanwhile
//   FinishParse         waits for both tasks, writes the parse version, reports every rank
//                       (and the platform id), then runs the profiler-database parse units
//
// Every rank ends in a final state and gets one parse-end report: 3 on success, 4 on failure.
// A rank stopped by a reset gets no report. The file was walked for damage before the import's
// first write (ProjectParserDb::ProfilerDbRefusal); when a step fails all the same, the file is
// walked again and, if damaged, the failure names where, and the import takes back what it
// wrote (ImportUndo). A unit that meets damage after "parse/success" fails the ranks after all.
// A file imported to the end is recorded as it was then (ImportedFiles).

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "common/StepSlot.h"
#include "database/DataBaseManager.h"
#include "database/FileParser.h"
#include "framework/ThreadPool.h"

namespace Vorn::Module::FullDb {

class DbTraceDataBase;

class FullDbParser : public FileParser {
public:
    using ProfilingFutures = std::shared_ptr<std::vector<std::future<bool>>>;

    static FullDbParser& Instance();

    ~FullDbParser() override;

    // Not used: a profiler database is started through StartParse.
    bool Parse(const std::vector<std::string>& filePaths, const std::string& fileId, const std::string& firstExtra,
               const std::string& secondExtra) override;
    // Queues the import of the database at `dbPath` (registered by the caller under that path)
    // holding the ranks; false (nothing queued) for an empty rank list.
    bool StartParse(const std::vector<std::string>& rankIds, const std::string& dbPath);
    // Stops every unfinished import, waits for the pools, then empties the import state.
    void Reset() override;

    // The key the database is found by: the first rank id when it is the current baseline,
    // otherwise the path.
    static std::string DatabaseKey(const std::vector<std::string>& rankIds, const std::string& dbPath);

    // The damage a walk of the file finds ("it is damaged (...)"), recorded for the file's later
    // failure messages; empty when it reads whole. For a step that failed.
    static std::string FindFileDamage(const std::string& dbPath);

    // Visible for testing: runs with the database path as an import's parse of it begins
    // (after the reply), before it reads the file.
    static StepSlot& BeforeParse();

    // Visible for testing: runs with the file's path after its memory database is made and
    // before it is opened (a test holds the open there).
    static StepSlot& BeforeMemoryOpen();

private:
    FullDbParser();

    // `fileGeneration`: the file's work generation when the import was queued; a newer
    // import of the file replaced on disk ends this one before it begins.
    void InitRankDatabases(const std::string& dbPath, const std::vector<std::string>& rankIds, uint64_t epoch,
                           uint64_t fileGeneration);
    // The steps of InitRankDatabases after the database was found; `work` is held until the
    // import's last step on the file has run.
    void PrepareRankDatabases(const std::shared_ptr<DbTraceDataBase>& database, const std::string& dbPath,
                              const std::vector<std::string>& rankIds, const std::string& key, int64_t startNs,
                              uint64_t epoch, const Timeline::DataBaseManager::FileWork& work);
    void BuildProfilingInitTask(const ProfilingFutures& futures, const std::string& key);
    void FinishParse(const std::vector<std::string>& rankIds, const std::string& dbPath,
                     const ProfilingFutures& futures, int64_t startNs, const std::string& platformId, uint64_t epoch);
    // The steps of FinishParse after the profiling tasks succeeded; `laneDevices` are the
    // devices whose lane trees StartLaneTreeReads read ahead.
    void CompleteParse(const std::vector<std::string>& rankIds, const std::string& dbPath,
                       const std::string& platformId, const std::string& key, uint64_t epoch,
                       const std::vector<std::string>& laneDevices);
    // Reads ahead, on connections of their own, the inputs of the units still to run.
    void StartUnitReads(const std::shared_ptr<DbTraceDataBase>& database, const std::string& key);
    // Reads ahead the slow rows of the ranks' lane trees, once the depths are in; the devices
    // read for.
    std::vector<std::string> StartLaneTreeReads(const std::vector<std::string>& rankIds, const std::string& key);
    // The post-import units of the database `key` on their inputs read ahead; true when every
    // one is complete.
    bool RunUnits(const std::string& key);
    // The kernels of the file hold their wait times now (the units ended, the ranks stay).
    void NoteKernelsComplete(const std::vector<std::string>& rankIds, const std::string& dbPath);
    // A unit failed after the ranks were reported: when the file is damaged, a write of it was
    // refused for want of room or another program's lock met ours, the ranks fail after all and
    // the import takes back what it wrote (true); else the ranks stay (false).
    bool FailAfterSuccess(const std::vector<std::string>& rankIds, const std::string& platformId,
                          const std::string& dbPath, uint64_t epoch);
    // What the failed import added to the file goes, with our databases of it, its time ranges
    // and its records in the project list, on a task of its own.
    void TakeBack(const std::vector<std::string>& rankIds, const std::string& platformId, const std::string& dbPath,
                  uint64_t epoch);
    bool InitPlatformDatabase(const std::string& platformId, const std::string& dbPath);
    void InitMemoryDatabases(const std::vector<std::string>& rankIds, const std::string& dbPath);
    void InitSummaryDatabases(const std::vector<std::string>& rankIds, const std::string& dbPath);
    void InitMemoryData(const std::shared_ptr<DbTraceDataBase>& database, const std::vector<std::string>& rankIds,
                        const std::string& dbPath, const std::string& key, int32_t fileFlag);
    void InitSummaryData(const std::shared_ptr<DbTraceDataBase>& database, const std::vector<std::string>& rankIds,
                         const std::string& dbPath);

    // Ends the id in state 3 (success) or 4 and reports it; a stopped id is completed silently,
    // and an id of an import that a reset ended (its epoch is past) is left alone.
    void ReportRank(const std::string& id, const std::string& dbPath, bool success, const std::string& message,
                    uint64_t epoch);
    // Every rank, then the platform id when there is one, failed with `message`.
    void FailAll(const std::vector<std::string>& rankIds, const std::string& platformId, const std::string& dbPath,
                 const std::string& message, uint64_t epoch);

    const uint32_t threadCount = 4;
    // Advanced by every reset: the tasks of an import carry the value it had when it started.
    std::atomic<uint64_t> resetEpoch{0};
    std::unique_ptr<ThreadPool> pool;
};

}  // namespace Vorn::Module::FullDb
