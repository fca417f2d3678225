#pragma once
// Imports the JSON trace files of one rank into the rank's imported-trace database. The owner
// registers the database under the file id (the rank id as its alias), sets both callbacks
// and calls Parse; everything else runs as tasks on the parse-task pool:
//
//   Parse          rank queued; start task queued
//   start task     claims the rank (TryStart); reuses a database that already holds exactly
//                  these files, or recreates its tables and queues the chunks
//   chunk tasks    one EventParser per byte range of whole events, the files in path order;
//                  each chunk writes once the one before it has ended, so ids follow the files
//   end task       queued once the chunks have ended; indexes, prunes, PostParse, depths,
//                  file-list key, parse units; one success report
//
// Every rank is reported once, and every rank's work ends in a final state: 3 on success,
// 4 after a reported failure that no further task of the rank follows. State 5 (a reset,
// DeleteFile, a failed chunk) silences the rank's remaining tasks; its end task makes it 3.
//
// A rank id is one import's at a time (RankImports): a Parse of a rank that is being read
// into another database takes the rank over. The earlier import's tasks end without another
// word, and the newer one starts once they have ended; a Parse into the same database while
// the rank is queued or running changes nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/FileParser.h"
#include "framework/ThreadPool.h"
#include "modules/import/trace/EventFieldChecks.h"
#include "modules/import/trace/ImportRoadSteps.h"
#include "modules/import/trace/JsonTraceSplitter.h"
#include "modules/import/trace/RankImports.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"

namespace Vorn::Module::Timeline {

class TraceFileParser : public FileParser {
public:
    explicit TraceFileParser(std::shared_ptr<ThreadPool> pool);
    // Waits until no task of the pool runs (the parser's tasks refer to it).
    ~TraceFileParser() override;

    // (trace files, rank id, the rank's path (not read), file id). Always true; a rank that is
    // queued or running already into this file id is left alone, an empty file list fails at
    // once.
    bool Parse(const std::vector<std::string>& filePaths, const std::string& rankId, const std::string& filePath,
               const std::string& fileId) override;
    // A newer import of the rank into `fileId` is being made: a parse of the rank into another
    // database (or into this one, when its file was written anew) stops before the rank id
    // names the new file, and reports nothing more.
    void TakeOverRank(const std::string& rankId, const std::string& fileId, bool fileReplaced = false);
    // The rank was read last from `fileId`, that import has ended and its database still
    // holds exactly these files: a new import of them reuses it and changes none of the
    // rank's times. Asked before the new import names any database for the rank.
    bool IsRankUnchanged(const std::string& rankId, const std::string& fileId,
                         const std::vector<std::string>& filePaths);
    // Stops every unfinished rank, waits for the pools and empties the process-wide import
    // state and this parser's callbacks and progress.
    void Reset() override;

    // The three post-steps of the end task.
    virtual bool PostParse(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& rankId);
    virtual bool PersistOperatorDepth(const std::shared_ptr<VirtualTraceDatabase>& database,
                                      const std::string& rankId);
    virtual void RunParseUnits(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& rankId,
                               const std::string& fileId);

    // Records the device of the rank when its processes' labels ("NPU 3", "NPU", "") name
    // exactly one.
    static void ResolveDeviceIdFromLabels(const std::shared_ptr<VirtualTraceDatabase>& database,
                                          const std::string& rankId);
    // Stops the ids (and their kernel and memory parts), waits for their tasks, and forgets
    // their pending simulation halves. The databases stay.
    static void DeleteFile(const std::vector<std::string>& ids);
    // The sorted paths joined with ",".
    static std::string BuildFileListKey(std::vector<std::string> filePaths);
    // A first file that is a database already (profiler.db, grevlo_service_parsed.db, or a
    // name matching ".*ftrace_data.*\.db") is never parsed as JSON.
    static bool IsDatabaseInput(const std::string& firstPath);
    // A file name matching ".*ftrace_data.*\.db".
    static bool IsFtraceDatabaseName(const std::string& name);

    // ---- The road's steps (visible for testing) ----

    // `claimed` (when given) tells whether this task took the rank over from the queue.
    bool InitRankDatabase(const std::vector<std::string>& filePaths, const std::string& rankId,
                          const std::string& fileId, bool* claimed = nullptr);
    void InitFileProcess(const std::vector<std::string>& filePaths, const std::string& rankId);
    // `collector` gathers the rank's slices for the depth layout; without one the depths read
    // the table. `beforeRows` (when given) is called before the chunk's first write.
    void ParseChunk(const std::string& filePath, const std::string& rankId, JsonRange range,
                    const std::shared_ptr<SliceDepthCollector>& collector = nullptr,
                    const std::function<void()>& beforeRows = nullptr);
    void FinishParse(const std::string& rankId, const std::vector<std::string>& filePaths,
                     const ChunkFutures& futures, int64_t startNs,
                     const std::shared_ptr<SliceDepthCollector>& collector = nullptr);
    // Drops the report when the rank is stopped.
    void ReportParseEnd(const std::string& rankId, const std::string& dbPath, bool success,
                        const std::string& message);

protected:
    std::shared_ptr<ThreadPool> pool;

private:
    using Import = std::shared_ptr<RankImport>;

    // A step called for a rank outside an import of this parser (tests): its database is the
    // file the rank id names now, unless `fileId` is given.
    static Import StandAloneImport(const std::string& rankId, const std::string& fileId = "");

    void RunStartTask(const std::vector<std::string>& filePaths, const Import& import);
    bool StartRank(const std::vector<std::string>& filePaths, const Import& import, bool* claimed);
    // The reuse road of a database that already holds the rank's data.
    bool ReuseRankDatabase(const std::shared_ptr<TextTraceDatabase>& database, const Import& import);
    // An ftrace database read in place, as its import left it (ImportedFiles): its next import
    // tells by that record whether it is still this file.
    static void RecordAsImported(TextTraceDatabase& database);
    // Empties the data tables and every completion marker before a fresh import of the files
    // `sourceStamps` describe (SourceStamps), and stores that text.
    static bool RecreateForFreshImport(TextTraceDatabase& database, const std::string& sourceStamps);
    // The SourceStamps of the rank's trace files, in file-list key order; empty for a
    // database input.
    static std::string SourceStampsOf(const std::vector<std::string>& filePaths);
    // The database holds a finished import of exactly these files, to be reused.
    static bool HoldsImportOf(TextTraceDatabase& database, const std::vector<std::string>& filePaths,
                              const std::string& rankId);
    void QueueChunks(const std::vector<std::string>& filePaths, const Import& import);
    // `findings` (when given) gathers what the chunk's events held that it could not take.
    void ParseImportChunk(const std::string& filePath, const Import& import, JsonRange range,
                          const std::shared_ptr<SliceDepthCollector>& collector,
                          const std::function<void()>& beforeRows,
                          const std::shared_ptr<RankFindings>& findings = nullptr);
    void FinishImport(const Import& import, const std::vector<std::string>& filePaths, const ChunkFutures& futures,
                      int64_t startNs, const std::shared_ptr<SliceDepthCollector>& collector,
                      const std::shared_ptr<RankFindings>& findings = nullptr);
    // A chunk's failure: the first one of a running rank stops it and is reported.
    void FailChunk(const Import& import, const std::string& message);
    // Reports a failure and ends the rank in its final state.
    void FailRank(const Import& import, const std::string& dbPath, const std::string& message);
    // The end task's steps once the chunks are done and the rank still runs.
    void FinishRank(const Import& import, const std::vector<std::string>& filePaths,
                    const std::shared_ptr<SliceDepthCollector>& collector,
                    const std::shared_ptr<RankFindings>& findings);

    RankImports imports;
};

}  // namespace Vorn::Module::Timeline
