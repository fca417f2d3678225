#pragma once
// The memory database over memory data imported from a rank's CSV files: the four tables
// "operator", "record", "static_op" and "module" in the rank's database file, the status
// entry "Memory files parsing status", and the buffered inserts the CSV readers feed.
//
// Rows are buffered per table and written 100 to a multi-row INSERT, in autocommit:
//   AddRecord(row) x 250  -> batches of 100 at the 100th and 200th add (cached statement)
//   FlushPendingRecords() -> one INSERT of 50 rows, prepared for that call and finalized
// A batch that cannot be written (no statement, or a step that does not complete) is logged
// and marks the object (HasWriteError), so the import can refuse to call the rank finished.
//
// One import task writes at a time; each add and each batch step holds the path lock that
// every database object of the file shares.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/SqliteStatement.h"
#include "modules/memory/MemoryRows.h"
#include "modules/memory/VirtualMemoryDataBase.h"

namespace Vorn::Module::Memory {

// The statement and log texts of one table; defined with the tables.
struct MemoryTableTexts;

class TextMemoryDataBase : public VirtualMemoryDataBase {
public:
    static constexpr uint32_t CACHE_SIZE = 100;
    static constexpr const char* PARSE_STATUS_KEY = "Memory files parsing status";
    static constexpr const char* SOURCE_STAMPS_KEY = "Memory source files";
    static constexpr const char* FINISH = "FINISH";
    static constexpr const char* NOT_FINISH = "NOT_FINISH";

    explicit TextMemoryDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~TextMemoryDataBase() override;

    // The base's open, the connection settings, then the schema-version check (an outdated
    // file loses every table, so the rank counts as not imported).
    bool OpenDb(const std::string& path, bool clear) override;

    // ---- Schema, statements and status ----

    bool DropMemoryTables();
    bool CreateMemoryTables();
    // Prepares the four 100-row INSERTs once; true at once when they are ready.
    bool InitInsertStatements();
    void ReleaseInsertStatements();
    bool SetParseStatus(const std::string& value);
    // True only when the status entry holds "FINISH".
    bool IsParseFinished();
    // What the tables were imported from (SourceStamps of the files), "" when not recorded.
    bool SetSourceStamps(const std::string& stamps);
    std::string GetSourceStamps();

    // ---- Buffered inserts ----

    // Each add keeps the row (moved in when the caller hands a temporary).
    void AddOperator(OperatorMemoryRow row);
    void AddRecord(MemoryRecordRow row);
    void AddStaticOp(StaticOpMemRow row);
    void AddComponent(NpuModuleMemRow row);
    void FlushPendingOperators();
    void FlushPendingRecords();
    void FlushPendingStaticOps();
    void FlushPendingComponents();
    // Forgets the rows buffered since the last batch of every table, unwritten.
    void DiscardPendingRows();
    // A batch was lost since the mark was last cleared.
    bool HasWriteError() const { return writeError.load(); }
    void ClearWriteError() { writeError.store(false); }

    // ---- Earliest times: the smallest non-zero time of a table, 0 when there is none ----

    uint64_t QueryMinRecordTimestamp();
    uint64_t QueryMinComponentTimestamp();
    uint64_t QueryMinOperatorAllocationTime();
    // The device of the first row that names one (operators, then records, static operators
    // and components, as the import reads them); empty when none does.
    std::string QueryFirstDeviceId();

    // ---- The fifteen view queries over the four tables ----

    bool QueryMemoryType(std::string& type, std::vector<std::string>& graphIds) override;
    bool QueryMemoryResourceType(std::string& type) override;
    int64_t QueryOperatorDetail(const Protocol::MemoryOperatorParams& params,
                                std::vector<Protocol::MemoryOperator>& rows) override;
    bool QueryComponentDetail(const Protocol::MemoryComponentParams& params,
                              std::vector<Protocol::MemoryColumnAttr>& columns,
                              std::vector<Protocol::MemoryComponent>& rows) override;
    bool QueryMemoryView(const Protocol::MemoryViewParams& params, Protocol::MemoryViewData& result,
                         uint64_t fileOffset) override;
    int64_t QueryStaticOperatorDetail(const Protocol::StaticOperatorListParams& params,
                                      std::vector<Protocol::MemoryStaticOperator>& rows) override;
    bool QueryStaticOperatorGraph(const Protocol::MemoryStaticOperatorGraphRequest& params,
                                  Protocol::MemoryStaticOperatorGraphResponse& graph) override;
    bool QueryComponentsTotalNum(const Protocol::MemoryComponentParams& params, int64_t& count) override;
    bool QueryOperatorSize(const Protocol::MemoryOperatorSizeRequest& params, double& minSize,
                           double& maxSize) override;
    bool QueryStaticOperatorSize(const Protocol::MemoryStaticOperatorSizeRequest& params, double& minSize,
                                 double& maxSize) override;
    bool ReadOperatorTable(const Protocol::MemoryOperatorParams& params, std::vector<Protocol::MemoryOperator>& rows,
                           uint64_t fileOffset, const OperatorTableRead& read) override;
    bool QueryEntireComponentTable(const Protocol::MemoryComponentParams& params,
                                   std::vector<Protocol::MemoryComponent>& rows, uint64_t fileOffset) override;
    bool QueryEntireStaticOperatorTable(const Protocol::StaticOperatorListParams& params,
                                        std::vector<Protocol::MemoryStaticOperator>& rows) override;
    // "id" -> operator.rowid; times in ms from `timeBase`; durations in ms; totals rounded.
    OperatorColumnForm GetOperatorColumnForm(const std::string& key, uint64_t timeBase) override;
    std::string OperatorRowsSource() const override;
    std::string OperatorTableName() const override;
    // Flag 0 "record", flag 1 "module", flag 2 "operator"; flag 3 always false.
    MemoryTableFlags HasMemoryData() override;

    // Visible for testing: QueryOperatorDetail with the time base `minimum` + `offset`; a sum
    // beyond 64 bits is logged and reads nothing (total 0).
    int64_t QueryOperatorDetailFrom(const Protocol::MemoryOperatorParams& params,
                                    std::vector<Protocol::MemoryOperator>& rows, uint64_t minimum, uint64_t offset);

    // Visible for testing: the memory view's statement before its conditions and order.
    static std::string MemoryViewSql(uint64_t fileOffset);

    // Visible for testing: the INSERT of `rows` rows into each table.
    static std::string OperatorInsertSql(size_t rows);
    static std::string RecordInsertSql(size_t rows);
    static std::string StaticOpInsertSql(size_t rows);
    static std::string ComponentInsertSql(size_t rows);

private:
    // One table's buffer and its cached 100-row INSERT.
    template <typename Record>
    struct BatchTable {
        const MemoryTableTexts* texts;
        void (*bindRow)(SqliteStatement& statement, const Record& row);
        std::vector<Record> pending;
        std::unique_ptr<SqliteStatement> statement;
    };

    template <typename Record>
    void Add(BatchTable<Record>& table, Record&& row);
    template <typename Record>
    void Flush(BatchTable<Record>& table);
    // Writes `rows` as one INSERT; the caller empties its buffer whatever happens.
    template <typename Record>
    void InsertList(BatchTable<Record>& table, const std::vector<Record>& rows);
    // The cached statement for a full batch (reset for its next run), else one made for
    // `rows` rows; null when none can be had.
    template <typename Record>
    SqliteStatement* StatementFor(BatchTable<Record>& table, size_t rows, std::unique_ptr<SqliteStatement>& oneOff);
    template <typename Record>
    bool PrepareCached(BatchTable<Record>& table);
    uint64_t QueryMinTime(const std::string& sql, const char* failureText);

    BatchTable<OperatorMemoryRow> operators;
    BatchTable<MemoryRecordRow> records;
    BatchTable<StaticOpMemRow> staticOps;
    BatchTable<NpuModuleMemRow> components;
    bool stmtReady = false;
    std::atomic<bool> writeError{false};
};

}  // namespace Vorn::Module::Memory
