#pragma once
// The memory CSV import of the text projects: for each rank it finds the memory CSV files,
// runs one task on its own pool of four threads that fills the rank's imported memory
// database (the tables live in the rank's database file), keeps the rank's state under
// "[Memory]" + file id, and announces the rank with "parse/memoryCompleted". It also keeps the
// memory-usage curve cache of the Memory module.
//
//   MemoryParse::Instance().ParseRankEntry({dbPath, fileId, folder, rankKey});  // normal import
//   MemoryParse::Instance().Parse({}, fileId, folder, dbPath);                  // baseline
//   MemoryParse::Instance().Reset();                                            // new import
//
// A rank task waits until the import has been answered. A rank whose database already holds
// a finished import ("FINISH") reads nothing. Before a rank is announced, its device is
// registered from its first memory row unless the rank has one already. A rank that fails is
// announced with the result false, except when a reset stopped it (its state is no longer
// running): then nothing is sent. Reset must not run on the parser's pool, nor while the import-responded flag is
// cleared, since it waits for the running tasks.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "database/FileParser.h"
#include "framework/ThreadPool.h"
#include "modules/memory/MemoryRows.h"
#include "modules/memory/MemoryViewCache.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Module::Memory {

class TextMemoryDataBase;

// What the project import passes for one rank of a normal import.
struct MemoryRankEntry {
    std::string dbPath;    // the rank's database; reported in the rank's record
    std::string fileId;    // names the rank's state, database and event
    std::string filePath;  // the folder (or file) below which the memory CSV files are sought
    std::string rankKey;   // with dbPath, the key under which the import recorded the rank's information
};

class MemoryParse : public FileParser {
public:
    static constexpr uint32_t THREAD_COUNT = 4;

    static MemoryParse& Instance();
    ~MemoryParse() override;

    // Baseline import of the rank `fileId` from the memory CSV files found at `filePath`, into
    // the database `dbName`; `files` is not read. True when the rank's task was queued. No
    // completion event is sent for it.
    bool Parse(const std::vector<std::string>& files, const std::string& fileId, const std::string& filePath,
               const std::string& dbName) override;
    // Normal import of one rank; true when a task was queued.
    bool ParseRankEntry(const MemoryRankEntry& entry);
    // The files of the first memory_record file found at `path` and of its siblings.
    static MemoryFilePairs GetMemoryFilePairs(const std::string& path);
    // Waits for the running rank tasks, forgets queued ones and every tracked rank, empties
    // the curve cache and drops every memory database from the database manager.
    void Reset() override;

    bool IsMemoryViewCached(const std::string& key);
    void SetMemoryViewCache(const std::string& key, const MemoryViewData& data);
    MemoryViewData QueryMemoryViewCache(double start, double end, const std::string& key);

    // The four readers: one file of the rank `fileId` into its database. False when the
    // database is missing or of another kind, the header fails or the parse is interrupted;
    // then `cause`, when given, says why.
    bool ParseOperatorMemoryFile(const std::string& path, const std::string& fileId, std::string* cause = nullptr);
    bool ParseMemoryRecordFile(const std::string& path, const std::string& fileId, std::string* cause = nullptr);
    bool ParseStaticOpMemFile(const std::string& path, const std::string& fileId, std::string* cause = nullptr);
    bool ParseNpuModuleMemFile(const std::string& path, const std::string& fileId, std::string* cause = nullptr);

    // Visible for testing: groups the files of `paths` under `fileId` and tracks the rank.
    std::map<std::string, MemoryFilePairs> GroupMemoryFiles(const std::vector<std::string>& paths,
                                                            const std::string& fileId, const MemoryRankEntry& entry);
    // Visible for testing: the tracked record of a rank, if any.
    std::optional<Protocol::MemoryRankResult> GetRankResult(const std::string& fileId);

private:
    // How a rank's task ended.
    enum class RankEnd {
        COMPLETED,  // imported (or found imported): announced with the result true
        FAILED,     // announced with the result false
        STOPPED,    // stopped by a reset: nothing is announced
    };

    MemoryParse();

    void QueueRankTask(const MemoryFilePairs& pairs, const std::string& fileId);
    void ParseTask(const MemoryFilePairs& pairs, const std::string& fileId);
    bool InitDatabaseAndParse(const MemoryFilePairs& pairs, const std::string& fileId, std::string& reason);
    bool ParseRankFiles(const MemoryFilePairs& pairs, const std::string& fileId, std::string& reason);
    void EndRankParse(const std::string& fileId, const std::string& dbPath, RankEnd end, const std::string& extra);
    // Before a rank is announced: the memory views find its device, also when no other parse
    // of the rank has registered one yet, and its operator columns are read ahead.
    void RegisterRankDevice(TextMemoryDataBase& database, const std::string& fileId);
    void RegisterParseEndCallback();
    void ParseEndCallback(const std::string& fileId, const std::string& dbPath, bool result, const std::string& error);

    // Divisor of the npu_module_mem KB totals.
    const double kbPerMb = 1024.0;
    std::mutex resultsMutex;  // guards rankResults and isCluster
    std::map<std::string, Protocol::MemoryRankResult> rankResults;
    // File id -> the key the views name the rank by, for the ranks of a normal import.
    std::map<std::string, std::string> rankKeys;
    bool isCluster = false;
    MemoryViewCache memoryViewCache;
    // Last, so that it stops before the members its tasks use go.
    ThreadPool pool{THREAD_COUNT};
};

}  // namespace Vorn::Module::Memory
