#pragma once
// The memory database interface of the Memory module: memory data imported from CSV
// (Memory::TextMemoryDataBase) or read from a profiler database (FullDb::DbMemoryDataBase).
// One shared object per database path, handed out by the database manager.
//
// Each backend writes the statement text for its own tables; this class holds what does not
// depend on the layout: the vocabulary of the views (legends, component names, thresholds,
// paging limits), the clause builders that turn a request's filters, order and page into SQL,
// and the executors that prepare, bind, step and shape the rows:
//
//   backend:   " SELECT <select list> FROM operator WHERE deviceId = ? "
//   clauses:   + " AND `_name` LIKE ? " + " ORDER BY `_size` DESC " + " LIMIT ? OFFSET ? "
//   executor:  binds "3", "%Mat%", 10, 0; rows -> MemoryOperator records; total from COUNT(*) OVER()
//
// Keys that come from a request (filters, range filters, order) are admitted only when the
// column table allows them and are written quoted; any other key fails the query before a
// statement is built. Values are always bound. A step that ends in an error fails the query:
// nothing half-read is handed out. Nothing here throws and nothing takes a lock of its own:
// the connection is serialized, and every text and record is local to the call.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/KeptRows.h"
#include "database/PartedRead.h"
#include "database/SharedDatabase.h"
#include "modules/memory/OperatorColumns.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Module::Memory {

// One row of a memory-view statement (component, time in ms from the time base, totals in
// MB, stream), kept only during one query.
struct MemoryViewSample {
    std::string component;
    double timestamp = 0;
    double totalAllocated = 0;
    double totalReserved = 0;
    double totalActive = 0;
    std::string stream;
    bool noTime = false;  // a NULL time, which the time order puts first
};

// How a memory-view statement's samples come in time order: sorted by the statement, or read
// in record order and sorted here, ties kept in record order as the statement's sort keeps them
// (most files are written in time order, so there is nothing to sort).
enum class SampleOrder { BY_STATEMENT, BY_RECORD };

// Which memory tables a database holds; each backend says which table a flag stands for.
struct MemoryTableFlags {
    bool recordTable = false;     // flag 0
    bool componentTable = false;  // flag 1
    bool operatorTable = false;   // flag 2
    bool appTable = false;        // flag 3, known to the profiler-database backend only

    bool operator==(const MemoryTableFlags&) const = default;
};

class VirtualMemoryDataBase : public SharedDatabase {
public:
    using Filters = std::map<std::string, std::string>;
    using RangeFilters = std::map<std::string, std::pair<double, double>>;

    // ---- Paging, thresholds, markers ----
    static constexpr int32_t defaultPageSize = 10;
    static constexpr int64_t maxPageSize = 1000;
    static constexpr int64_t openEndNodeIndex = 4294967295LL;  // an operator never given back
    static constexpr int64_t maxPageIndex = 10000000000LL;
    static constexpr double kbPerMb = 1024.0;
    static constexpr double unsetTotal = -1.0;
    static constexpr double componentThresholdMb = 100.0;
    static constexpr double componentThresholdBytes = 104857600.0;
    static constexpr const char* recordTableName = "record";

    // ---- Vocabulary of the views; the texts reach the front end unchanged ----
    static inline const std::vector<std::string> operatorsLegends{"Time (ms)", "Operators Allocated",
                                                                  "Operators Activated", "Operators Reserved"};
    static inline const std::vector<std::string> workspaceLegends{"Workspace Allocated", "Workspace Reserved"};
    static inline const std::vector<std::string> timeLegend{"Time (ms)"};
    static inline const std::vector<std::string> zevkLegends{"ZEVK Allocated", "ZEVK Activated", "ZEVK Reserved"};
    static inline const std::vector<std::string> qormLegends{"QORM Allocated", "QORM Activated", "QORM Reserved"};
    static inline const std::vector<std::string> staticGraphLegends{"Node Index", "Size", "Total Size"};
    static constexpr const char* appReservedLegend = "App Reserved";
    static inline const std::vector<Protocol::MemoryColumnAttr> componentColumns{
        {"Component", "string", "component"},
        {"Peak Memory Reserved(MB)", "number", "totalReserved"},
        {"Timestamp(ms)", "number", "timestamp"},
    };
    static constexpr const char* appComponent = "APP";
    static constexpr const char* qormComponent = "QORM";
    static constexpr const char* zevkComponent = "ZEVK";
    static constexpr const char* zevkQormComponent = "ZEVK+QORM";
    static constexpr const char* workspaceComponent = "WORKSPACE";
    static constexpr const char* ferrowQormComponent = "Ferrow+QORM";
    // The operator columns that hold memory totals (MB, two decimals in the views).
    static inline const std::vector<std::string> totalMemoryKeys{
        "allocationTotalAllocated", "allocationTotalReserved", "allocationTotalActive",
        "releaseTotalAllocated",    "releaseTotalReserved",    "releaseTotalActive"};

    // `pathLock` is the lock the manager keeps for the database path; nothing is opened.
    explicit VirtualMemoryDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~VirtualMemoryDataBase() override;

    // ---- The fifteen operations the Memory module's handlers call ----

    // "static" and the distinct graph ids when static operators are stored, else "dynamic".
    virtual bool QueryMemoryType(std::string& type, std::vector<std::string>& graphIds) = 0;
    // "Ferrow" or "Pytorch": the framework that produced the data.
    virtual bool QueryMemoryResourceType(std::string& type) = 0;
    // One page of the device's operator rows; the count of every matching row, -1 on failure.
    virtual int64_t QueryOperatorDetail(const Protocol::MemoryOperatorParams& params,
                                        std::vector<Protocol::MemoryOperator>& rows) = 0;
    // One page of the components whose peak reserved memory reaches the threshold, and the
    // three component columns.
    virtual bool QueryComponentDetail(const Protocol::MemoryComponentParams& params,
                                      std::vector<Protocol::MemoryColumnAttr>& columns,
                                      std::vector<Protocol::MemoryComponent>& rows) = 0;
    // The curves of the view type; `fileOffset` is the rank's offset in ns.
    virtual bool QueryMemoryView(const Protocol::MemoryViewParams& params, Protocol::MemoryViewData& result,
                                 uint64_t fileOffset) = 0;
    // One page of static operators and the count of every matching row; -1 on failure or
    // when the backend has none.
    virtual int64_t QueryStaticOperatorDetail(const Protocol::StaticOperatorListParams& params,
                                              std::vector<Protocol::MemoryStaticOperator>& rows) = 0;
    // The static memory in use after each node index of a graph.
    virtual bool QueryStaticOperatorGraph(const Protocol::MemoryStaticOperatorGraphRequest& params,
                                          Protocol::MemoryStaticOperatorGraphResponse& graph) = 0;
    virtual bool QueryComponentsTotalNum(const Protocol::MemoryComponentParams& params, int64_t& count) = 0;
    // The smallest and largest operator block of the device, KB.
    virtual bool QueryOperatorSize(const Protocol::MemoryOperatorSizeRequest& params, double& minSize,
                                   double& maxSize) = 0;
    virtual bool QueryStaticOperatorSize(const Protocol::MemoryStaticOperatorSizeRequest& params, double& minSize,
                                         double& maxSize) = 0;
    // Every operator row of the device, unpaged and unfiltered.
    bool QueryEntireOperatorTable(const Protocol::MemoryOperatorParams& params,
                                  std::vector<Protocol::MemoryOperator>& rows, uint64_t fileOffset)
    {
        return ReadOperatorTable(params, rows, fileOffset, {});
    }
    // A read of only the key columns of every row, each row given to `visit` as it is read:
    // the id, name and size, the window times when asked, and the ordered column as a number
    // or as a time text.
    enum class OrderedValue { NONE, NUMBER, TIME_TEXT };
    struct OperatorKeyRow {
        int64_t id = 0;
        std::string_view name;       // the stored bytes, valid during the visit only
        double size = 0;
        std::string allocationTime;  // read with the window times only
        std::string releaseTime;
        double orderNumber = 0;
        std::string orderText;
    };
    // A key read prepared and not yet run, on a read-only connection of its own when the file
    // opens so (else on the shared one), so that it can run on another thread beside other reads.
    class OperatorKeyScan {
    public:
        // Steps every row into `visit`; false (logged) when a step fails.
        bool Run(const std::function<void(const OperatorKeyRow&)>& visit);

    private:
        friend class VirtualMemoryDataBase;
        std::unique_ptr<Database> reader;  // before the statement: the statement is finalised first
        std::unique_ptr<SqliteStatement> statement;
        bool windowTimes = false;
        OrderedValue ordered = OrderedValue::NONE;  // NONE when the ordered column is not read
    };
    struct OperatorKeyRead {
        bool windowTimes = false;
        std::string orderKey;  // matched against the column list, never put in the SQL
        OrderedValue ordered = OrderedValue::NONE;
        std::function<void(const OperatorKeyRow&)> visit;
        // When set, the read is only prepared, into it, and the caller runs it.
        std::unique_ptr<OperatorKeyScan>* prepared = nullptr;
    };
    // A read of the device's operator rows, unpaged and unfiltered: with `ids`, the full rows
    // of those ids in that order; with `keyRead`, every row as a key row; with `columns`, the
    // device's kept columns (left null when the backend has no operator table). With `visit`,
    // each row read goes to it, not to `rows`.
    struct OperatorTableRead {
        const std::vector<int64_t>* ids = nullptr;
        std::function<void(Protocol::MemoryOperator&&)> visit;
        const OperatorKeyRead* keyRead = nullptr;
        std::shared_ptr<const OperatorColumnTable>* columns = nullptr;
    };
    virtual bool ReadOperatorTable(const Protocol::MemoryOperatorParams& params,
                                   std::vector<Protocol::MemoryOperator>& rows, uint64_t fileOffset,
                                   const OperatorTableRead& read) = 0;
    virtual bool QueryEntireComponentTable(const Protocol::MemoryComponentParams& params,
                                           std::vector<Protocol::MemoryComponent>& rows, uint64_t fileOffset) = 0;
    virtual bool QueryEntireStaticOperatorTable(const Protocol::StaticOperatorListParams& params,
                                                std::vector<Protocol::MemoryStaticOperator>& rows) = 0;
    // How the select list makes an operator column from the stored value, times from `timeBase`.
    virtual OperatorColumnForm GetOperatorColumnForm(const std::string& key, uint64_t timeBase) = 0;
    // " FROM ... WHERE deviceId = ? ": the device's operator rows, which every operator statement reads.
    virtual std::string OperatorRowsSource() const = 0;
    // The table of those rows.
    virtual std::string OperatorTableName() const = 0;
    // The SQL expression of an operator column key (its form's) and its alias ("id", else "_" + key).
    void GetOperatorColumnSql(const std::string& key, uint64_t timeBase, std::string& expression, std::string& alias);
    // The device's operator rows as kept columns, times from `timeBase`, read once per write of
    // rows; null (logged) when they cannot be read, or the read was stopped by `stopped`.
    std::shared_ptr<const OperatorColumnTable> KeptOperatorColumns(const std::string& deviceId, uint64_t timeBase,
                                                                   const std::atomic<bool>* stopped = nullptr);
    // The table flags, computed on the first call and kept for the object's life.
    virtual MemoryTableFlags HasMemoryData() = 0;

    // Moves on after every write of rows: a result built at one value is of the rows at it.
    uint64_t RowsGeneration() const { return rowsGeneration.load(); }

    // Some memory view of this object read only "QORM" samples (or none): from then on the
    // "Overall" view draws "QORM" samples as operators.
    bool HasAllQormRows() const { return allQormRows.load(); }

    // ---- Clause builders and binders (visible for testing) ----

    // The window count that opens an operator select list and the paging that closes its page
    // statement.
    static constexpr const char* OPERATOR_WINDOW_COUNT = "COUNT(*) OVER() AS countOver";
    static constexpr const char* OPERATOR_PAGE_CLAUSE = " LIMIT ? OFFSET ? ";

    // "COUNT(*) OVER() AS countOver", then ", <expression> AS <alias>" per operator column, then
    // the apart flag of each time key.
    std::string BuildOperatorSelectList(uint64_t timeBase);
    // " ORDER BY <key's sort> ASC|DESC ": a time key puts the rows without that time apart first.
    static std::string BuildOperatorOrderClause(const std::string& key, bool descending);
    // The select list's alias of that apart flag of a time key; empty for another key.
    static std::string OperatorOrderFlagAlias(const std::string& key);
    // Appends the stream condition, time window, filters, range filters, order and paging;
    // false (logged) for a key the operator column table does not admit.
    static bool AppendOperatorClauses(const Protocol::MemoryOperatorParams& params, std::string& sql);
    // Appends graph, node window, size bounds, order and paging; false (logged) for an order
    // key outside the five list keys.
    static bool AppendStaticOperatorClauses(const Protocol::StaticOperatorListParams& params, std::string& sql);
    // " ORDER BY `<key>Column` ASC|DESC " when order and key are both given; false (logged)
    // for a key outside "component", "timestamp", "totalReserved", "device".
    static bool BuildComponentOrderClause(const Protocol::MemoryComponentParams& params, std::string& clause);
    // "%<value>%" per filter, bound from `index` on in key order.
    static void BindFilters(SqliteStatement* statement, int32_t& index, const Filters& filters);
    // Minimum then maximum per range filter, in key order.
    static void BindRangeFilters(SqliteStatement* statement, int32_t& index, const RangeFilters& filters);
    // A threshold as "%f" writes it: 100.0 -> "100.000000".
    static std::string FixedText(double value);

protected:
    // ---- Shared executors: memory type, components, memory view ----

    bool ExecuteMemoryTypeQuery(std::string& type, std::vector<std::string>& graphIds);
    bool ExecuteResourceTypeQuery(std::string& type, const std::string& sql);
    bool ExecuteComponentDetailQuery(const Protocol::MemoryComponentParams& params,
                                     std::vector<Protocol::MemoryColumnAttr>& columns,
                                     std::vector<Protocol::MemoryComponent>& rows, const std::string& sql);
    bool ExecuteEntireComponentTableQuery(const Protocol::MemoryComponentParams& params,
                                          std::vector<Protocol::MemoryComponent>& rows, const std::string& sql);
    bool ExecuteComponentsTotalNumQuery(const Protocol::MemoryComponentParams& params, int64_t& count,
                                        const std::string& sql);
    // Appends the view's conditions and order to `sql`, reads the samples in time order and
    // the streams in order of first appearance. BY_RECORD asks the statement for record order:
    // its table's "id" column.
    bool ExecuteMemoryViewQuery(const Protocol::MemoryViewParams& params, std::vector<MemoryViewSample>& samples,
                                std::vector<std::string>& streams, std::string& sql, SampleOrder order);
    // The legends, rows and (but for "Stream") the peak title of the view. Always true.
    bool BuildMemoryView(const Protocol::MemoryViewParams& params, const std::vector<MemoryViewSample>& samples,
                         const std::vector<std::string>& streams, Protocol::MemoryViewData& result) const;
    // ExecuteMemoryViewQuery, then BuildMemoryView when it succeeded.
    bool RunMemoryView(const Protocol::MemoryViewParams& params, Protocol::MemoryViewData& result, std::string sql,
                       SampleOrder order = SampleOrder::BY_STATEMENT);

    // ---- Shared executors: operators and static operators ----

    // An empty statement (a time base that could not be formed) reads nothing and counts 0.
    // `timeBase` is the one the statement's times are relative to.
    int64_t ExecuteOperatorDetailQuery(const Protocol::MemoryOperatorParams& params,
                                       std::vector<Protocol::MemoryOperator>& rows, const std::string& sql,
                                       uint64_t timeBase);
    bool ExecuteEntireOperatorTableQuery(const Protocol::MemoryOperatorParams& params,
                                         std::vector<Protocol::MemoryOperator>& rows, const std::string& sql,
                                         const OperatorTableRead& shape, uint64_t timeBase);
    // The ids of a time order sorted here from one scan of (id, apart flag, time): the same
    // order as the statement's sort, without SQLite sorting the rows on a CASE.
    std::optional<std::vector<int64_t>> TimeOrderedOperatorIds(const Protocol::MemoryOperatorParams& params,
                                                               const std::string& rowsSql);
    // Every row of the whole-table statement `sql` read as key rows.
    bool ExecuteOperatorKeysQuery(const Protocol::MemoryOperatorParams& params, const std::string& sql,
                                  const OperatorKeyRead& read);
    bool ExecuteOperatorSizeQuery(const Protocol::MemoryOperatorSizeRequest& params, double& minSize,
                                  double& maxSize, const std::string& sql);
    int64_t ExecuteStaticOperatorDetailQuery(const Protocol::StaticOperatorListParams& params,
                                             std::vector<Protocol::MemoryStaticOperator>& rows,
                                             const std::string& sql);
    bool ExecuteEntireStaticOperatorTableQuery(const Protocol::StaticOperatorListParams& params,
                                               std::vector<Protocol::MemoryStaticOperator>& rows,
                                               const std::string& sql);
    bool ExecuteStaticOperatorSizeQuery(const Protocol::MemoryStaticOperatorSizeRequest& params, double& minSize,
                                        double& maxSize, const std::string& sql);
    bool ExecuteStaticOperatorGraphQuery(const Protocol::MemoryStaticOperatorGraphRequest& params,
                                         Protocol::MemoryStaticOperatorGraphResponse& graph,
                                         const std::string& totalSql, const std::string& startSql,
                                         const std::string& endSql);

    // ---- Helpers of the executors ----

    // A page as LIMIT and OFFSET: the requested size (10 below 1) and its zero-based index
    // (0 below page 1) times the size.
    struct Page {
        int64_t limit = 0;
        int64_t offset = 0;
    };
    // False (logged) beyond 1000 rows or beyond page index 10^10.
    static bool ResolveLimitedPage(int64_t pageSize, int64_t currentPage, Page& page);
    // Without limits; an offset beyond 64 bits reads as the largest one (no rows).
    static Page ResolveOpenPage(int64_t pageSize, int64_t currentPage);

    // `sql` prepared on this connection; null after logging `failureText` + SQLite's message.
    std::unique_ptr<SqliteStatement> PrepareMemoryQuery(const std::string& sql, const char* failureText);
    // The device id at `index`: an integer for a profiler database, text otherwise.
    void BindDeviceId(SqliteStatement& statement, int32_t index, const std::string& deviceId);
    // Steps every row into `readRow`; false, logged with `operation` and SQLite's message, when
    // a step ends in an error (an interrupted or damaged read).
    static bool StepRows(SqliteStatement& statement, const char* operation,
                         const std::function<void(sqlite3_stmt*)>& readRow);
    // The table flags from `compute` on the first call while the database is open, published
    // under a lock; none, and nothing kept, before that.
    MemoryTableFlags CachedTableFlags(const std::function<MemoryTableFlags()>& compute);
    // Whatever writes rows calls this after the write, so that no result kept before it is
    // served after it.
    void MarkRowsChanged() { rowsGeneration.fetch_add(1); }

private:
    // The operator row ids of a page statement's rows (`rowsSql`: its text without the window
    // count and the paging, and its bound values) in page order, kept for later pages and other
    // requests of the same rows; null on a failed read. An order is sorted from the kept columns
    // and the kept ids of the same rows unordered, when the column orders exactly as the statement.
    KeptRows<int64_t>::Shared KeptOperatorIds(const Protocol::MemoryOperatorParams& params, const std::string& rowsSql,
                                              uint64_t timeBase);
    // The ids of an ordered `rowsSql` from the kept columns; nullopt when the column cannot give
    // the statement's order, or the kept rows are not those of the statement.
    std::optional<std::vector<int64_t>> OrderedFromKeptColumns(const Protocol::MemoryOperatorParams& params,
                                                               const std::string& rowsSql, uint64_t timeBase,
                                                               const OperatorColumnTable& columns);
    std::optional<OperatorColumnTable> ReadKeptColumns(const std::string& deviceId, uint64_t timeBase,
                                                       const std::atomic<bool>* stopped);
    // One part of the columns' read: the rows of `range` (all for none), on `reader` (the shared
    // connection for none); the whole read is a part without a range, its texts then ranked.
    // A reader of its own ends its steps soon after `stopped` is set.
    std::optional<OperatorColumnTable> ReadColumnPart(Database* reader, const std::string& sql,
                                                      const std::string& deviceId, const OperatorColumnForms& forms,
                                                      std::optional<RowIdRange> range,
                                                      const std::atomic<bool>* stopped);
    // The row-id ranges of the parts the columns' read `sql` is cut into, read side by side;
    // fewer than two when it is read in one part.
    std::vector<RowIdRange> OperatorRowIdRanges(Database& reader, const std::string& sql);
    static constexpr uint64_t MAX_COLUMN_PARTS = 4;
    static constexpr uint64_t MIN_COLUMN_PART_ROWS = 100000;
    // The rows of `ids` as the page statement reads them, in the order of `ids`.
    bool ReadOperatorsById(const Protocol::MemoryOperatorParams& params, const std::string& sql,
                           const std::vector<int64_t>& ids, std::vector<Protocol::MemoryOperator>& rows);
    // Binds the device and the filters of a page statement from index 1; the next free index.
    int32_t BindOperatorConditions(SqliteStatement& statement, const Protocol::MemoryOperatorParams& params);

    static constexpr uint64_t KEPT_OPERATOR_QUERIES = 8;
    // Starts from the clock, so that a new object for a path never repeats the generation of the
    // object it replaces.
    std::atomic<uint64_t> rowsGeneration{static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count())};
    KeptRows<int64_t> keptOperatorIds{KEPT_OPERATOR_QUERIES,
                                      [](const std::vector<int64_t>& ids) { return ids.capacity() * sizeof(int64_t); }};
    // A device's columns, of a time base or two (a rank's own and another rank's offset).
    static constexpr uint64_t KEPT_COLUMN_TABLES = 2;
    KeptResults<OperatorColumnTable> keptColumns{KEPT_COLUMN_TABLES,
                                                 [](const OperatorColumnTable& table) { return table.Bytes(); }};
    std::atomic<bool> allQormRows{false};
    std::mutex tableFlagsMutex;  // guards the two below
    bool tableFlagsValid = false;
    MemoryTableFlags tableFlags;
};

}  // namespace Vorn::Module::Memory
