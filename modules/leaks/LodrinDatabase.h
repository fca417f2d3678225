#pragma once
// The memory-dump database of the memory-leak analysis: one SQLite file written by the
// memory-tracing tool, imported in place. One shared object per path, handed out by the
// database manager; the parse thread writes through it while request handlers read.
//
// The file as read and written here:
//   dump table "lodrin_dump" (or "leaks_dump"): ID, Event, `Event Type`, Name, `Timestamp(ns)`,
//     `Process Id`, `Thread Id`, `Device Id`, Ptr, Attr[, `Call Stack(Python)`][, `Call Stack(C)`]
//     read by position; the import rewrites HOST rows in place
//   "python_trace_<process id>": FuncInfo, `StartTime(ns)`, `EndTime(ns)`, `Process Id`,
//     `Thread Id`, and the Depth column (default -1) that the import adds and fills
//   memory_block, memory_allocation: derived, re-created whenever the stored user version
//     differs from this build's
//   status key "LODRIN_PARSE_STATUS": "NOT_FINISH" until the derived tables are complete
//
// Locks: the path lock (shared by every connection to the file) around schema changes and
// writes; the buffer mutex around the pending rows. Order: buffer mutex, then path lock.
// Nothing here throws; failures are reported by the result after one log record.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/KeptRows.h"
#include "database/SharedDatabase.h"
#include "modules/leaks/MemoryEvent.h"
#include "protocol/LeakRecords.h"

namespace Vorn::Protocol {
struct LodrinEventReqParams;
struct LodrinMemoryAllocationReqParams;
struct LodrinMemoryBlockReqParams;
struct LodrinPythonTraceReqParams;
}  // namespace Vorn::Protocol

namespace Vorn::Module::FullDb {

class LodrinDatabase : public SharedDatabase {
public:
    static constexpr const char* LODRIN_DUMP_TABLE = "lodrin_dump";
    static constexpr const char* LEAKS_DUMP_TABLE = "leaks_dump";
    static constexpr const char* ALLOCATION_TABLE = "memory_allocation";
    static constexpr const char* BLOCK_TABLE = "memory_block";
    static constexpr const char* ALLOCATION_INDEX = "memory_allocation_curve";
    static constexpr const char* TRACE_TABLE_PREFIX = "python_trace_";
    static constexpr const char* PARSE_STATUS_KEY = "LODRIN_PARSE_STATUS";
    static constexpr const char* NOT_FINISH = "NOT_FINISH";
    static constexpr const char* FINISH = "FINISH";
    static constexpr uint64_t BATCH_SIZE = 100;
    static constexpr uint64_t LARGEST_TIME = 9223372036854775807ULL;

    // Asked every 100 rows of a long read: true stops it (the rows read so far stay).
    using StopCheck = std::function<bool()>;

    // `pathLock` is the lock the manager keeps for the database path; nothing is opened.
    explicit LodrinDatabase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~LodrinDatabase() override;

    // ---- Opening and upgrade ----

    // Opens an existing file (a missing one is never created, one that cannot be written in
    // place is refused), checks it and upgrades it: OpenChecked, then Upgrade, whose writes are
    // committed at once. A failing step closes the connection, its reason kept for
    // GetOpenFailure. True at once when already open.
    bool OpenDb(const std::string& path, bool clear) override;
    // Every check that can refuse the file, on a read-only connection, before anything is
    // written: it opens as a database, chooses the dump table, finds the call-stack columns,
    // reads the time range (a time cell that reads as no time, a text other than a whole
    // number or "N/A" or a blob, refuses it). Then opens the file for writing, writing
    // nothing. A refused file is left byte for byte as it was, with nothing beside it; the
    // connection is then closed and the reason kept. True at once when already open.
    bool OpenChecked(const std::string& path, bool clear = false);
    // The open's writes, all or none: adds the Depth columns and the usage columns, and
    // re-creates the derived tables when the version changed. Inside the parse's transaction
    // they are undone with it. False, with the reason kept for GetOpenFailure, when a step
    // fails; the connection stays open.
    bool Upgrade();
    // One transaction around every write of a parse (the upgrade, the derived tables, the
    // host rewrites, the depths, the version stamp): a parse that fails or is stopped leaves
    // nothing the file did not have. The batches' own transactions nest inside it.
    bool BeginParseWrites();
    // Commits them; false, with SQLite's reason in `failure`, when the commit fails or SQLite
    // had rolled them back already; nothing of them is then kept.
    bool CommitParseWrites(std::string& failure);
    void RollbackParseWrites();
    // True (a write error) when the parse's transaction is open no more: SQLite rolled it back
    // after a failed statement, and a write now would be committed on its own.
    bool ParseWritesLost();
    // Finalizes the batch statements, then closes.
    void Close();

    // Tables "python_trace_%" (LIKE) whose names IsValidName accepts, as SQLite lists them.
    std::vector<std::string> GetPythonTraceTables();
    // "python_trace_12" and "python_trace_12abc" -> 12; no digits after the prefix -> 0.
    static uint64_t GetProcessIdFromTableName(const std::string& table);
    bool CheckCallStackColumns();
    std::vector<std::string> BuildDepthColumnStatements();
    bool AddPythonTraceDepthColumns();
    // MIN and MAX of one query widen the time range. `skipUnknown`: a query whose two
    // values are NULL (no known time) leaves the range as it was instead of failing.
    bool QueryExtremum(const std::string& sql, bool skipUnknown = false);
    bool QueryGlobalExtremumTimestamps();
    bool HasValidTimeRange() const;
    // Why the last OpenDb, OpenChecked or Upgrade failed, in words a user can act on ("row 3,
    // column Timestamp(ns) of table leaks_dump holds 'soon', ..."); empty after a success.
    std::string GetOpenFailure();
    // The first cell (by rowid) of the columns that reads as no time: a text other than a
    // whole number or "N/A", or a blob; empty when there is none. Visible for testing.
    std::string FindUnreadableTimeCell(const std::string& table, const std::vector<const char*>& columns);
    uint64_t GetMinTimestamp() const { return minTimestamp.load(); }
    uint64_t GetMaxTimestamp() const { return maxTimestamp.load(); }
    bool EnsureAllocationUsageColumns();
    std::string BuildAllocationTableSql() const;
    std::string BuildBlockTableSql() const;
    // Drops and re-creates both derived tables (every row is lost) and clears the
    // write-error flag.
    bool CreateBlockAndAllocationTables();
    bool DropBlockAndAllocationTables();
    // Indexes the curve points by device, event type and time, so that one curve is a range
    // read in time order instead of a scan and sort of every point. Dropped with the table.
    bool CreateAllocationIndex();
    // Visible for testing: runs after every creation of the derived tables (a test adds a
    // trigger there to make writes fail). An empty function removes it.
    static void SetTablesCreatedHookForTesting(std::function<void(LodrinDatabase&)> hook);
    bool IsParseFinished();
    bool SetParseStatus(const std::string& value);
    // Closes every registered leak database and drops them from the manager.
    static void ResetLodrinDatabases();

    std::string GetDumpTableName();
    bool HasCStackColumn();
    bool HasPythonStackColumn();

    // ---- Writing (the parse thread only) ----

    bool PrepareStatements();
    void AddAllocation(const Lodrin::MemoryAllocation& allocation);
    void AddBlock(const Lodrin::MemoryBlock& block);
    void FlushAllocations();
    void FlushBlocks();
    void AddSliceDepthUpdate(const Lodrin::PythonTraceSlice& slice);
    void FlushSliceDepths();
    // Rewrites `Event Type` and Attr of each event by its ID in one transaction; all or none.
    bool UpdateDumpEvents(const std::vector<Lodrin::MemoryEvent>& events);
    // One transaction around many batches (each batch otherwise commits on its own), nested
    // inside the parse's when one is open. A failed commit is rolled back and counts as a
    // write error.
    bool BeginWriteGroup();
    bool CommitWriteGroup();
    // BeginWriteGroup at construction, CommitWriteGroup at the latest at destruction.
    class WriteGroup {
    public:
        explicit WriteGroup(LodrinDatabase& database) : database(database), active(database.BeginWriteGroup()) {}
        WriteGroup(const WriteGroup&) = delete;
        WriteGroup& operator=(const WriteGroup&) = delete;
        ~WriteGroup() { Commit(); }
        void Commit()
        {
            if (active) {
                active = false;
                database.CommitWriteGroup();
            }
        }

    private:
        LodrinDatabase& database;
        bool active;
    };
    // True once a batch of blocks or allocation points could not be written since the
    // derived tables were last created; GetWriteFailure says SQLite's reason of the first.
    bool HasWriteError() const { return writeError.load(); }
    std::string GetWriteFailure();

    // ---- Event and allocation queries ----

    // One page of events and the number of all matching ones; -1 when the query fails.
    // One page of the device's events and the number of all that match; -1 on failure. Once the
    // parse has finished, the order of every match (their row ids) is kept per filters and order,
    // so later pages, repeats and the last page read only their own rows.
    int64_t QueryEvents(const Protocol::LodrinEventReqParams& params, std::vector<Lodrin::MemoryEvent>& events);
    // Every event of a real device in time order, without call-stack texts.
    bool QueryAllEvents(std::vector<Lodrin::MemoryEvent>& events, const StopCheck& stop = {});
    // The same events handed to `take` one at a time as they are read (false from it stops the
    // read, and so does `stop`: false then). Other tables may be written meanwhile; the dump
    // table may not.
    bool ForEachEvent(const std::function<bool(Lodrin::MemoryEvent&&)>& take, const StopCheck& stop = {});
    void QueryDeviceIds(std::set<std::string>& deviceIds);
    void QueryDeviceEventTypes(std::unordered_map<std::string, std::vector<std::string>>& eventTypes);
    bool CheckLeakTablesExist();
    void QueryAllocations(const Protocol::LodrinMemoryAllocationReqParams& params,
                          std::vector<Lodrin::MemoryAllocation>& points);
    std::optional<Lodrin::MemoryAllocation> QueryLatestAllocation(const std::string& deviceId,
                                                                  const std::string& eventType, uint64_t time);
    void QueryEventsByGroup(uint64_t allocationId, bool relativeTime, std::vector<Lodrin::MemoryEvent>& events);

    // ---- Block and call-stack queries ----

    // One page of blocks with their three inefficiency flags and the number of all
    // matching ones; -1 when the query fails.
    int64_t QueryBlocks(const Protocol::LodrinMemoryBlockReqParams& params, bool isTable,
                        std::vector<Lodrin::MemoryBlock>& blocks);
    // Owners of the blocks alive at `time` (start <= time < end).
    void QueryBlockOwners(const std::string& deviceId, const std::string& eventType, uint64_t time,
                          std::set<std::string>& owners);
    // Bytes of the blocks alive at `time` whose owner is `owner` or lies below it.
    uint64_t QueryBlockTotalSize(const std::string& deviceId, int64_t time, const std::string& owner);
    // The bytes of the blocks alive at `time`, summed by owner and event type (blocks without
    // an owner left out): one scan where a tree's owners and sizes would take one each.
    struct OwnerSize {
        std::string owner;
        std::optional<std::string> eventType;  // nullopt for a block without one
        int64_t size = 0;
    };
    // Nullopt when the statement fails (a sum beyond 64 bits among them).
    std::optional<std::vector<OwnerSize>> QueryAliveOwnerSizes(const std::string& deviceId, int64_t time);
    // The slices of the thread from the first trace table that has any.
    void QueryPythonTraces(const Protocol::LodrinPythonTraceReqParams& params, Lodrin::PythonTraceResult& result,
                           const StopCheck& stop = {});
    void QueryPythonTraceTable(const std::string& table, const Protocol::LodrinPythonTraceReqParams& params,
                               Lodrin::PythonTraceResult& result, const StopCheck& stop = {});
    void CollectTraceThreadIds(std::vector<uint64_t>& ids);
    void QueryTraceThreadIds(uint64_t tableNumber, std::vector<uint64_t>& ids);

    // Visible for testing: the window condition of the traces query.
    //   start 100, end 50 -> " END <= 100";  both 0 -> "0"
    static std::string BuildTraceWindowCondition(const Protocol::LodrinPythonTraceReqParams& params);

private:
    struct DumpLayout {
        std::string table;
        bool hasCStack = false;
        bool hasPythonStack = false;
    };
    DumpLayout GetDumpLayout();
    // Logs `message`, keeps `reason` (SQLite's message when empty); false.
    bool FailStep(const char* message, const std::string& reason = "");
    // FailStep, then closes.
    bool FailOpen(const char* message, const std::string& reason = "");
    // The checks of OpenChecked on a read-only connection, left open.
    bool CheckReadOnly(const std::string& path);
    // Why the dump holds no event of a real device (the parse has nothing to pair), or why
    // its devices cannot be read; empty when it has one.
    std::string DescribeDeviceEventFault();
    bool UpgradeSteps();
    // Ends the savepoint `name` opened when `outermost` told whether it began a transaction:
    // kept (released) or undone; no transaction it began is left open. True when kept.
    bool EndSavepoint(const char* name, bool outermost, bool keep);
    // Sets the write error, keeping SQLite's reason of the first failed batch write.
    void NoteWriteFailure(const std::string& reason);

    // Why the time range step failed: a table missing, a cell that reads as no time, or
    // times that give no range.
    std::string DescribeTimeRangeFault();
    // The first cell of the dump's time column, then of each trace table's two, that reads as
    // no time (or a trace table without those columns); empty when there is none.
    std::string FindFirstUnreadableTimeCell();
    // Why the MIN and MAX of the query, over the `noun`s ("event") of the table, give no
    // range; empty when they could.
    std::string DescribeExtremes(const std::string& sql, const std::string& noun, const std::string& table);

    // The statement inserting `rows` rows: the cached batch statement for BATCH_SIZE rows,
    // otherwise one made into `owned`. Null when it cannot be prepared.
    SqliteStatement* GetInsertAllocationsStatement(uint64_t rows, std::unique_ptr<SqliteStatement>& owned);
    SqliteStatement* GetInsertBlocksStatement(uint64_t rows, std::unique_ptr<SqliteStatement>& owned);
    SqliteStatement* GetInsertStatement(std::unique_ptr<SqliteStatement>& cached, const char* table,
                                        const std::string& columns, const std::string& placeholders, uint64_t rows,
                                        std::unique_ptr<SqliteStatement>& owned, const char* failure);
    // One step of a bound insert under the path lock; a failure sets the write error.
    void StepInsert(SqliteStatement& statement, const char* failure);
    void InsertAllocations(const std::vector<Lodrin::MemoryAllocation>& allocations);
    void InsertBlocks(const std::vector<Lodrin::MemoryBlock>& blocks);
    SqliteStatement* GetDepthUpdateStatement(uint64_t tableNumber);
    void UpdateSliceDepths(const std::vector<Lodrin::PythonTraceSlice>& slices, uint64_t tableNumber);
    void ReleaseStatements();
    // The statement of `sql` and its SQLite text after `message` on failure (logged).
    std::unique_ptr<SqliteStatement> Prepare(const std::string& sql, const char* message);
    // Rows past the window of a page that came back empty: the number of all matching rows.
    int64_t CountRows(const std::string& selectSql, const std::function<void(SqliteStatement&)>& bind);
    // The parts of one paged query: its columns, condition and order, the binds of the condition,
    // and the text that tells it from any other query of the same file.
    struct KeptPageQuery {
        std::string table;
        std::string columns;      // ", ID AS id, ...": every column of the answer
        std::string keyColumns;   // ", ...": the columns the filters or the order name
        std::string where;
        std::string order;        // never empty: ties and unordered requests go by row id
        std::function<uint32_t(SqliteStatement&)> bind;
        std::string keyText;
        std::string failure;      // "Query events table", the start of each logged failure
    };
    struct EventQuery;
    // The page of `query` read by row id from the kept order of its matches in `kept` (built
    // first when none is kept); `readRow` takes each row of the page in order. The number of
    // matches, or -1 on failure (when `readRow` may have taken part of the page).
    int64_t QueryKeptPage(KeptRows<int64_t>& kept, const KeptPageQuery& query, int64_t pageSize,
                          int64_t currentPage, const std::function<void(sqlite3_stmt*)>& readRow);
    std::optional<std::vector<int64_t>> QueryKeptOrder(const KeptPageQuery& query);
    int64_t QueryKeptBlockPage(const KeptPageQuery& query, int64_t pageSize, int64_t currentPage,
                               std::vector<Lodrin::MemoryBlock>& blocks);
    void ClearKeptOrders();
    // A file parsed before the curve index existed gets it at its first curve; a file that
    // cannot be written is read without it.
    void EnsureAllocationIndex();

    static constexpr uint64_t KEPT_ORDERS = 4;
    static uint64_t KeptOrderBytes(const std::vector<int64_t>& ids) { return ids.capacity() * sizeof(int64_t); }
    KeptRows<int64_t> keptEventOrders{KEPT_ORDERS, &KeptOrderBytes};
    KeptRows<int64_t> keptBlockOrders{KEPT_ORDERS, &KeptOrderBytes};

    // Set by OpenDb under the state lock; read through GetDumpLayout.
    bool hasCStackColumn = false;
    bool hasPythonStackColumn = false;
    std::string dumpTableName;
    std::string openFailure;
    bool textTimesSeen = false;  // a time query's MAX was a text or blob
    std::string timeReadFault;   // why a time query stopped before its end (a damaged file)
    std::atomic<uint64_t> minTimestamp{LARGEST_TIME};
    std::atomic<uint64_t> maxTimestamp{0};

    const std::string allocationColumns;
    const std::string allocationPlaceholders;
    const std::string blockColumns;
    const std::string blockPlaceholders;

    // Writing state.
    bool statementsPrepared = false;
    std::unique_ptr<SqliteStatement> allocationBatchStatement;
    std::unique_ptr<SqliteStatement> blockBatchStatement;
    std::unordered_map<uint64_t, std::unique_ptr<SqliteStatement>> depthStatements;
    std::mutex bufferMutex;
    std::vector<Lodrin::MemoryAllocation> pendingAllocations;
    std::vector<Lodrin::MemoryBlock> pendingBlocks;
    std::unordered_map<uint64_t, std::vector<Lodrin::PythonTraceSlice>> pendingDepths;
    std::atomic<bool> writeError{false};
    std::string writeFailure;  // the parse thread's, like the batches
    bool writeGroupOutermost = false;
    std::atomic<bool> parseWritesOpen{false};
    std::atomic<bool> allocationIndexChecked{false};
};

}  // namespace Vorn::Module::FullDb
