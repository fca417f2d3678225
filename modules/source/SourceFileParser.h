#pragma once
// The operator-binary (source) file parser, one per process. The project import checks a
// file's first header with it, gives it the file's path and starts its parse:
//
//   parser.SetFilePath(path); parser.Reset(); parser.Parse({}, rankKey, path, databaseId);
//
// Parse (the caller's thread) indexes the blocks (see DataBlock.h), loads the source and API
// data of the opened file and queues the start task; on the parser's own pool of four threads
// the start task waits for the import reply, recreates the file's imported-trace tables and
// queues one task per TIMELINE block and the end task, which flushes, computes depths and
// reports the end through the parse-end callback:
//
//   queued (1) -> running (2) -> completed (3), or failed (4) once a failure has been reported
//   and no task of the parse is left; a file stopped from outside ends completed.
//
// A second data set holds a baseline bin file (path and index only: the detail readers compare
// with it). `dataMutex` guards both data sets and the source data; Reset holds it while it
// waits for the pool, so no pool task ever takes it: Parse hands the tasks what they need.

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/FileParser.h"
#include "modules/source/DataBlock.h"
#include "protocol/SourceDetailsRecords.h"
#include "modules/source/SourceApiData.h"
#include "protocol/SourceMessages.h"

namespace Vorn {
class ThreadPool;
}

namespace Vorn::Module::Timeline {
class TextTraceDatabase;
}

namespace Vorn::Module::Source {

// A data set's path and a copy of its index, taken together under the lock.
struct DataSetCopy {
    std::string path;
    BlockIndex index;
};

class SourceFileParser : public FileParser {
public:
    static constexpr size_t HEADER_BYTES = 12;
    static constexpr int64_t SOURCE_PATH_FIELD_BYTES = 4096;
    static constexpr uint8_t FIRST_BLOCK_MARK = 0x5A;
    static constexpr uint8_t DEFAULT_INSTR_VERSION = 90;
    static constexpr int32_t THREAD_COUNT = 4;
    static constexpr const char* OPEN_DB_FAILURE = "Failed to open db. Please delete dbFile and try again.";
    static constexpr const char* DEPTH_FAILURE = "Failed to calculate and persist operator depth.";

    // The depth step of the end task (a test double may stand in for it).
    using DepthStep = std::function<bool(Timeline::TextTraceDatabase&, const std::string&)>;
    // Run with the bin file's path just before a parse opens it (a test may change the file
    // there, after the import's own check of it).
    using BeforeOpenStep = std::function<void(const std::string&)>;

    static SourceFileParser& Instance();
    // Visible for testing: a parser of its own (the backend uses Instance()).
    SourceFileParser();
    ~SourceFileParser() override;

    // True when the path passes the length check, opens, and its first header has a content
    // length other than 0 and 0x5A in bytes 10 and 11. `error` is not written.
    bool CheckBinFile(const std::string& path, std::string& error);
    // Appends the data range of every block from the stream's position to `index`; the
    // instruction version takes the byte of every API_INSTRUCTION header read. False (logged)
    // on a malformed block, with `reason` (when given) naming the block and its fault; the
    // ranges read before it stay. A header cut short by the end of the file ends the index.
    bool BuildBlockIndex(std::istream& stream, int64_t fileSize, BlockIndex& index, std::string* reason = nullptr);
    // The sum of the ranges' sizes; 0 (logged) for an empty range or an overflow, and for an
    // empty list.
    uint64_t SumBlockSizes(const std::vector<BlockPosition>& positions);

    // (not used, file id, path, database id): indexes the file (into the baseline's index when
    // the file id is the baseline's), loads the opened file's source data and queues the parse.
    // False, with nothing queued, when the file cannot be read, indexed or loaded.
    bool Parse(const std::vector<std::string>& filePaths, const std::string& fileId, const std::string& binFilePath,
               const std::string& databaseId) override;
    // Parse, with the failure told in `failure`: the file and what is wrong with it, for the user.
    bool ParseBinFile(const std::string& fileId, const std::string& binFilePath, const std::string& databaseId,
                      std::string& failure);
    // Waits for the parse tasks, then forgets the opened file's blocks and source data, every
    // trace database, the timestamps and the parse states. The file paths, the baseline and
    // the instruction version stay.
    void Reset() override;

    // A new path drops the data set's index (it belonged to the old file) until the next parse.
    void SetFilePath(const std::string& path);
    void SetBaselineFilePath(const std::string& path);
    // True when `path` is the opened file and its blocks are indexed.
    bool IsCurrentFile(const std::string& path);
    // The baseline becomes a copy of the opened file and its blocks.
    void CopyCurrentToBaseline();
    // Forgets the baseline file and its blocks.
    void ResetBaseline();

    std::string GetFilePath();
    std::string GetBaselineFilePath();
    // The opened file's positions of one block type (empty when there are none).
    std::vector<BlockPosition> GetBlockPositions(int type);
    bool HasCachelineRecords();
    uint8_t GetInstrVersion() const { return instrVersion; }
    // The opened file's (or the baseline's) path and index, copied together.
    DataSetCopy CopyDataSet(bool isBaseline);

    // ---- Detail blocks of the opened file or of the baseline (the data set copied first) ----
    // A failing reader says why in `reason` (when given), in words for the user.
    bool GetDetailsBaseInfo(Protocol::DetailsBaseInfo& out, bool isBaseline, std::string* reason = nullptr);
    bool GetDetailsLoadInfo(Protocol::DetailsLoadInfo& out, bool isBaseline, std::string* reason = nullptr);
    bool GetDetailsMemoryGraph(std::vector<Protocol::DetailsMemoryGraph>& out, bool isBaseline,
                               const std::string& blockId, std::string* reason = nullptr);
    bool GetDetailsMemoryTable(std::vector<Protocol::DetailsMemoryTable>& out, bool isBaseline,
                               const std::string& blockId, std::string* reason = nullptr);

    // The warp-stall table's integer members, in order, appended to `out` (a count above the
    // signed range is kept as its largest value); true when `out` then holds one. Holds the data
    // lock while it reads.
    bool GetTopWarpStallReasons(std::vector<Protocol::TopWarpStallReason>& out, bool isBaseline);
    // The inter-core load block rated (see InterCoreLoad.h); false (logged), `out` untouched,
    // when the block is missing or rejected.
    bool GetInterCoreLoadAnalysis(InterCoreLoadGraph& out, bool isBaseline, std::string* reason = nullptr);
    // The opened file's roofline block with the base information's "soc"; false when either
    // block is missing or rejected (`soc` may then be set already).
    bool GetRoofline(RooflineData& out);

    // ---- The opened file's source and API data (copies, under the lock) ----
    std::vector<std::string> GetCores();
    std::vector<std::string> GetSourceFileNames();
    std::vector<ApiLine> GetApiLines(const std::string& coreName, const std::string& sourceName);
    std::vector<DynamicApiLine> GetDynamicApiLines(const std::string& coreName, const std::string& sourceName);
    ColumnTypes GetFileDtypes();
    std::string GetSourceCode(const std::string& sourceName);
    std::string GetApiInstructions();
    std::vector<ApiInstruction> GetCoreApiInstructions(const std::string& coreName);
    std::vector<DynamicApiInstruction> GetDynamicApiInstructions(const std::string& coreName);
    // As SourceApiData::VisitDynamicApiInstructions, under the data lock.
    void VisitDynamicApiInstructions(const std::string& coreName,
                                     const std::function<void(const DynamicApiInstruction&, size_t)>& visit);
    ColumnTypes GetInstructionDtypes();
    // Why the opened file's typed instructions were refused; empty when they were not.
    std::string GetInstructionError();

    // Visible for testing.
    void WaitForTasks();
    BlockIndex GetBlockIndex();
    BlockIndex GetBaselineBlockIndex();
    // Replaces the end task's depth step; an empty one restores the real one.
    void SetDepthStep(DepthStep step);
    // Sets the step run before a parse opens its bin file; an empty one removes it.
    void SetBeforeOpenStep(BeforeOpenStep step);

private:
    // The data set whose file is `binFilePath` (the baseline's or the opened file's), or null
    // when that set now names another file. Called with dataMutex held.
    BlockIndex* IndexOfFile(bool isBaseline, const std::string& binFilePath);
    // What the tasks of one parse share: copied from the data set when Parse queued them.
    struct ParseJob {
        std::string fileId;
        std::string databaseId;
        std::string path;
        std::vector<BlockPosition> timeline;
        std::atomic<bool> failureReported{false};
        // Over every block: slices stored, and slices dropped for want of a process or thread name.
        std::atomic<int64_t> slices{0};
        std::atomic<int64_t> unnamedSlices{0};
    };
    using Job = std::shared_ptr<ParseJob>;
    using Futures = std::shared_ptr<std::vector<std::future<void>>>;

    void StartParseTask(uint64_t generation, const Job& job);
    bool PreParseTask(const Job& job);
    void ParseTimelineTask(const Job& job, BlockPosition position);
    void EndParseTask(const Job& job, const Futures& futures);
    void FinishParse(const Job& job, bool ok, const std::string& message);
    // The failure of a timeline of which no slice could be stored because none names its
    // process and thread; empty when there is none.
    static std::string DescribeUnnamedTimeline(const ParseJob& job);
    // Reports a failure once and leaves the file failed when no task of the parse is left.
    void FailParse(const Job& job, const std::string& message, bool lastTask);
    // False when the opened file's source data cannot be loaded, with the reason.
    bool LoadSourceData(std::string& reason);
    bool PersistDepth(Timeline::TextTraceDatabase& database, const std::string& fileId);

    BinFormat format;
    std::unique_ptr<ThreadPool> threadPool;
    std::mutex dataMutex;
    std::string filePath;
    BlockIndex blockIndex;
    SourceApiData sourceData;
    std::string baselineFilePath;
    BlockIndex baselineBlockIndex;
    std::atomic<uint8_t> instrVersion{DEFAULT_INSTR_VERSION};
    void RunBeforeOpenStep(const std::string& binFilePath);

    std::mutex depthMutex;  // guards the test steps below
    DepthStep depthStep;
    BeforeOpenStep beforeOpenStep;
};

}  // namespace Vorn::Module::Source
