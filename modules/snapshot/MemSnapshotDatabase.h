#pragma once
// The connection class over one memory-snapshot slice database: a block table and a
// trace-entry table per device ("block_<device>", "trace_entry_<device>"), a dictionary of
// coded values, and the allocation-cache tables that the import adds
// ("memory_allocation_cache_v1_<device>").
//
//   Init("/d/s.pickle.quorlet/device_0/slice_0.db") -> devices {"0"}, largest ids, dictionary
//   GetDictionaryText("block_", "state", 1)        -> "active_allocated" (or "1" without text)
//
// Table names go into SQL as quoted identifiers; every value is bound. Failures are a
// result (false, -1, no record, an unchanged list) and one log line "[MemSnapshotDb] ...";
// nothing here throws for bad data.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/SharedDatabase.h"
#include "protocol/SnapshotRecords.h"
#include "protocol/TableViewParams.h"

namespace Vorn::Protocol {
struct PageParams;
struct BlockViewItemDTO;
struct BlockTableItemDTO;
struct TraceEntryListItemDTO;
struct TraceEntryTableItemDTO;
struct AllocationRecordDTO;
struct ReservedRecordDTO;
struct MemSnapshotBlocksReqParams;
struct MemSnapshotEventsReqParams;
struct MemSnapshotLeakStatsReqParams;
}  // namespace Vorn::Protocol

namespace Vorn::Module::FullDb {

class MemSnapshotDatabase : public SharedDatabase {
public:
    static constexpr const char* BLOCK_TABLE_PREFIX = "block_";
    static constexpr const char* TRACE_ENTRY_TABLE_PREFIX = "trace_entry_";
    static constexpr const char* DICTIONARY_TABLE_NAME = "dictionary";
    static constexpr const char* ALLOCATION_CACHE_TABLE_PREFIX = "memory_allocation_cache_v1_";

    using TextFilters = std::map<std::string, std::string>;
    using RangeFilters = std::map<std::string, std::pair<double, double>>;

    // Keeps `lock` (the lock of its key) for as long as the object lives; nothing is opened.
    explicit MemSnapshotDatabase(std::shared_ptr<std::recursive_mutex> lock);
    ~MemSnapshotDatabase() override;

    const std::string& GetBlockTablePrefix() const { return blockTablePrefix; }
    const std::string& GetTraceEntryTablePrefix() const { return traceEntryTablePrefix; }
    const std::string& GetDictionaryTableName() const { return dictionaryTableName; }

    // ---- Opening ----

    // Opens an existing file, checks its tables and loads devices and dictionary. A second
    // call on an open object changes nothing and returns true.
    bool Init(const std::string& path);
    // Opens the file without the base's creation of a missing one.
    bool OpenExistingDb(const std::string& path);
    bool CheckAllTablesExist();
    bool InitContext();
    bool InitDictionaryMap();
    bool InitDeviceMaxEntryIdMap();

    bool HasDevice(const std::string& deviceId) const;
    // -1 (with a warning) for a device the file does not hold.
    int64_t GetMaxEntryId(const std::string& deviceId) const;
    std::vector<std::string> GetDeviceIds() const;
    // Smallest and largest block id of the device, cached; out-parameters untouched on failure.
    void QueryBlockIdRange(const std::string& deviceId, int64_t& minId, int64_t& maxId);
    // The text of a code; the code in decimal when the dictionary has none.
    std::string GetDictionaryText(const std::string& tablePrefix, const std::string& column, int32_t code) const;
    // The smallest code whose text equals `text` byte for byte; -1 when none.
    int32_t GetDictionaryKey(const std::string& tablePrefix, const std::string& column, const std::string& text) const;

    // Drops every registered snapshot database; handles held elsewhere keep working.
    static void Reset();

    // ---- Record queries ----

    std::optional<MemSnapshot::TraceEntry> QueryTraceEntryById(int64_t entryId, const std::string& deviceId);
    std::optional<MemSnapshot::Block> QueryBlockById(int64_t blockId, const std::string& deviceId);
    // Total: the device's largest entry id + 1; -1 on failure.
    int64_t QueryTraceEntriesByPage(const Protocol::PageParams& page, const std::string& deviceId,
                                    std::vector<Protocol::TraceEntryListItemDTO>& list);
    bool QueryAllBlocks(const std::string& deviceId, std::vector<Protocol::BlockViewItemDTO>& list);
    // Total blocks of the device; -1 on failure, with `list` as it was before the call.
    int64_t QueryBlocksByPage(const Protocol::PageParams& page, const std::string& deviceId,
                              std::vector<Protocol::BlockViewItemDTO>& list);
    // The two table views: the count first, then one page; -1 on failure.
    int64_t QueryBlocksTable(const Protocol::MemSnapshotBlocksReqParams& params,
                             std::vector<Protocol::BlockTableItemDTO>& rows);
    int64_t QueryTraceEntriesTable(const Protocol::MemSnapshotEventsReqParams& params,
                                   std::vector<Protocol::TraceEntryTableItemDTO>& rows);
    // Dictionary columns become code lists, the rest " AND <column> LIKE ? "; `filters`
    // keeps only the LIKE ones (to bind them in key order).
    std::string BuildFilterClause(TextFilters& filters, const std::string& tablePrefix) const;
    // Byte columns compare in KB; `rangeFilters` is rewritten to the expressions bound.
    static std::string BuildRangeFilterClause(RangeFilters& rangeFilters);
    // KB statistics of the blocks alive at the range end.
    bool QueryPotentialLeakStats(const Protocol::MemSnapshotLeakStatsReqParams& params, double& total,
                                 double& largest, double& smallest);
    void QueryMemoryRecords(const std::string& deviceId, std::vector<MemSnapshot::MemoryRecord>& list);
    // The first release request on the block's address after its allocation.
    std::optional<MemSnapshot::TraceEntry> QueryFreeRequestedEntry(const MemSnapshot::Block& block,
                                                                   const std::string& deviceId);
    bool QueryBlocksByEventId(int64_t eventId, const std::string& deviceId, std::vector<MemSnapshot::Block>& list);
    bool QuerySegmentEvents(int64_t eventId, const std::string& deviceId, std::vector<MemSnapshot::TraceEntry>& list);

    // ---- Allocation cache ----

    // Makes sure the file holds a complete cache for the device, building it when needed.
    static bool BuildAllocationCache(const std::string& dbPath, const std::string& deviceId);
    static bool CheckAllocationCache(const std::string& dbPath, const std::string& deviceId);
    bool HasAllocationCache(const std::string& deviceId);
    bool QueryAllocationCache(const std::string& deviceId, std::vector<Protocol::AllocationRecordDTO>& allocationLine,
                              std::vector<Protocol::ReservedRecordDTO>& reservedLine);
    bool QueryAllocationOverviewCache(const std::string& deviceId,
                                      std::vector<Protocol::AllocationRecordDTO>& allocationLine);
    bool QueryAllocationLineCache(const std::string& deviceId, std::vector<Protocol::ReservedRecordDTO>& reservedLine);
    bool QueryAllocationCacheMaxSize(const std::string& deviceId, int64_t& maxSize);

    static std::string BlockTableName(const std::string& deviceId) { return BLOCK_TABLE_PREFIX + deviceId; }
    static std::string TraceEntryTableName(const std::string& deviceId) { return TRACE_ENTRY_TABLE_PREFIX + deviceId; }
    static std::string CacheTableName(const std::string& deviceId)
    {
        return ALLOCATION_CACHE_TABLE_PREFIX + deviceId;
    }

protected:
    std::unique_ptr<SqliteStatement> PrepareOrLog(const std::string& sql, const char* failure);
    MemSnapshot::Block ReadBlock(sqlite3_stmt* statement) const;
    MemSnapshot::TraceEntry ReadTraceEntry(sqlite3_stmt* statement) const;

    // A table view's statement: the view's own conditions with their values in order; the
    // request's filters, order and page are added to them.
    struct TableQuery {
        std::string table;
        std::string where;
        std::vector<uint64_t> whereValues;
        std::string dictionaryPrefix;
        Protocol::ColumnAttrs columns;
        const Protocol::TableViewParams& view;
        const char* prepareFailure;
    };
    struct TablePageTexts {
        const char* countFailure;
        const char* queryFailure;
        const char* stepFailure;
    };
    static TableQuery BlocksQuery(const Protocol::MemSnapshotBlocksReqParams& params);
    static TableQuery TraceEntriesQuery(const Protocol::MemSnapshotEventsReqParams& params);
    std::unique_ptr<SqliteStatement> PrepareTableQuery(const TableQuery& query, const std::string& select,
                                                       bool paging);
    // The total of the view's rows, and the page's rows appended; -1 and no rows when a read fails.
    template <typename PageRow, typename Fill>
    int64_t ReadTablePage(const TableQuery& query, const TablePageTexts& texts, std::vector<PageRow>& rows, Fill fill);
    bool QueryCacheLine(const std::string& deviceId, int32_t lineType, const char* failure,
                        const std::function<void(int64_t, int64_t)>& append);

    std::shared_ptr<std::recursive_mutex> dbLock;
    std::string blockTablePrefix = BLOCK_TABLE_PREFIX;
    std::vector<std::string> blockTableNames;
    std::string traceEntryTablePrefix = TRACE_ENTRY_TABLE_PREFIX;
    std::vector<std::string> traceEntryTableNames;
    std::string dictionaryTableName = DICTIONARY_TABLE_NAME;
    std::map<std::string, int64_t> deviceMaxEntryIds;
    std::map<std::string, std::map<int32_t, std::string>> dictionaryMap;
    std::map<std::string, std::pair<int64_t, int64_t>> blockIdRanges;
};

}  // namespace Vorn::Module::FullDb
