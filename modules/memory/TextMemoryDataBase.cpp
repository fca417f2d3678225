#include "modules/memory/TextMemoryDataBase.h"

#include <utility>

#include "framework/ServerLog.h"

namespace Vorn::Module::Memory {

using Server::ServerLog;

namespace {

constexpr const char* OPERATOR_TABLE = "operator";
constexpr const char* RECORD_TABLE = "record";
constexpr const char* STATIC_OP_TABLE = "static_op";
constexpr const char* COMPONENT_TABLE = "module";

constexpr const char* CREATE_OPERATOR =
    "CREATE TABLE operator (name TEXT,size INTEGER,allocationTime INTEGER,releaseTime INTEGER,"
    "activeReleaseTime INTEGER,duration INTEGER,activeDuration INTEGER,allocationTotalAllocated INTEGER,"
    "allocationTotalReserved INTEGER,allocationTotalActive INTEGER,releaseTotalAllocated INTEGER,"
    "releaseTotalReserved INTEGER,releaseTotalActive INTEGER,streamPtr TEXT,deviceId TEXT);";
constexpr const char* CREATE_RECORD =
    "CREATE TABLE record (id INTEGER PRIMARY KEY AUTOINCREMENT, component TEXT, total_allocated INTEGER, "
    "total_reserve INTEGER, total_active INTEGER, deviceId TEXT, stream TEXT, timestamp INTEGER);";
constexpr const char* CREATE_STATIC_OP =
    "CREATE TABLE static_op (id INTEGER PRIMARY KEY AUTOINCREMENT,deviceId TEXT,opName TEXT,modelName TEXT,"
    "graphId TEXT,nodeIndexStart INTEGER,nodeIndexEnd INTEGER,size INTEGER);";
constexpr const char* CREATE_COMPONENT =
    "CREATE TABLE module (id INTEGER PRIMARY KEY AUTOINCREMENT, component TEXT, timestamp INTEGER, "
    "total_reserved INTEGER, deviceId TEXT);";

constexpr const char* OPERATOR_INSERT_HEAD =
    "INSERT INTO operator (name ,size ,allocationTime ,releaseTime ,activeReleaseTime ,duration ,activeDuration "
    ",allocationTotalAllocated ,allocationTotalReserved ,allocationTotalActive ,releaseTotalAllocated "
    ",releaseTotalReserved ,releaseTotalActive ,streamPtr ,deviceId) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char* OPERATOR_INSERT_GROUP = ",(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char* RECORD_INSERT_HEAD =
    "INSERT INTO record (component, total_allocated, total_reserve, total_active, deviceId, stream, timestamp) "
    "VALUES (?,?,?,?,?,?,?)";
constexpr const char* RECORD_INSERT_GROUP = ",(?,?,?,?,?,?,?)";
constexpr const char* STATIC_OP_INSERT_HEAD =
    "INSERT INTO static_op (deviceId ,opName ,modelName ,graphId ,nodeIndexStart ,nodeIndexEnd ,size) "
    "VALUES (?,?,?,?,?,?,?)";
constexpr const char* STATIC_OP_INSERT_GROUP = ",(?,?,?,?,?,?,?)";
constexpr const char* COMPONENT_INSERT_HEAD =
    "INSERT INTO module (component, timestamp, total_reserved, deviceId) VALUES (?,?,?,?)";
constexpr const char* COMPONENT_INSERT_GROUP = ",(?,?,?,?)";

// The head (one row) followed by rows - 1 further groups.
std::string BuildInsertSql(const char* head, const char* group, size_t rows)
{
    std::string sql(head);
    const std::string further(group);
    sql.reserve(sql.size() + (rows > 0 ? rows - 1 : 0) * further.size());
    for (size_t i = 1; i < rows; ++i) {
        sql += further;
    }
    return sql;
}

// The rows stay in their buffer until the step is done, and the bindings are cleared right
// after it, so the texts need no copy.
void BindText(SqliteStatement& statement, const std::string& text)
{
    statement.BindTextStatic(statement.TakeNextParamIndex(), text);
}

void BindDouble(SqliteStatement& statement, double value)
{
    statement.BindDouble(statement.TakeNextParamIndex(), value);
}

void BindInt64(SqliteStatement& statement, int64_t value)
{
    statement.BindInt64(statement.TakeNextParamIndex(), value);
}

// Values in the column order of each table.
void BindOperatorRow(SqliteStatement& statement, const OperatorMemoryRow& row)
{
    BindText(statement, row.name);
    BindDouble(statement, row.size);
    BindInt64(statement, row.allocationTime);
    BindInt64(statement, row.releaseTime);
    BindInt64(statement, row.activeReleaseTime);
    BindDouble(statement, row.duration);
    BindDouble(statement, row.activeDuration);
    for (const double total : {row.allocationTotalAllocated, row.allocationTotalReserved, row.allocationTotalActive,
                               row.releaseTotalAllocated, row.releaseTotalReserved, row.releaseTotalActive}) {
        BindDouble(statement, total);
    }
    BindText(statement, row.streamPtr);
    BindText(statement, row.deviceId);
}

void BindRecordRow(SqliteStatement& statement, const MemoryRecordRow& row)
{
    BindText(statement, row.component);
    BindDouble(statement, row.total_allocated);
    BindDouble(statement, row.total_reserve);
    BindDouble(statement, row.total_active);
    BindText(statement, row.deviceId);
    BindText(statement, row.stream);
    BindInt64(statement, row.timestamp);
}

void BindStaticOpRow(SqliteStatement& statement, const StaticOpMemRow& row)
{
    BindText(statement, row.deviceId);
    BindText(statement, row.opName);
    BindText(statement, row.modelName);
    BindText(statement, row.graphId);
    BindInt64(statement, row.nodeIndexStart);
    BindInt64(statement, row.nodeIndexEnd);
    BindDouble(statement, row.size);
}

void BindComponentRow(SqliteStatement& statement, const NpuModuleMemRow& row)
{
    BindText(statement, row.component);
    BindInt64(statement, row.timestamp);
    BindDouble(statement, row.total_reserved);
    BindText(statement, row.deviceId);
}

}  // namespace

struct MemoryTableTexts {
    const char* head;
    const char* group;
    const char* initFailure;       // preparing the cached statement
    const char* prepareFailure;    // preparing a statement for a partial batch
    const char* missingStatement;  // a batch without a statement
    const char* insertFailure;     // a batch whose step did not complete
};

namespace {

const MemoryTableTexts OPERATOR_TEXTS{
    OPERATOR_INSERT_HEAD,
    OPERATOR_INSERT_GROUP,
    "Failed to prepare insert Operator statement. Error: ",
    "Failed to prepare insertOperator stat. Error: ",
    "Failed to get operator stmt.",
    "Insert Operator fail. Error: ",
};
const MemoryTableTexts RECORD_TEXTS{
    RECORD_INSERT_HEAD,
    RECORD_INSERT_GROUP,
    "Failed to prepare insert Record statement. Error: ",
    "Failed to prepare insertRecord stat. Error: ",
    "Failed to get Record stmt.",
    "Insert Record fail. Error: ",
};
const MemoryTableTexts STATIC_OP_TEXTS{
    STATIC_OP_INSERT_HEAD,
    STATIC_OP_INSERT_GROUP,
    "Failed to prepare insert Static Op statement. Error: ",
    "Failed to prepare insertStaticOp stat. Error: ",
    "Failed to get StaticOp stmt.",
    "Insert StaticOp fail. Error: ",
};
const MemoryTableTexts COMPONENT_TEXTS{
    COMPONENT_INSERT_HEAD,
    COMPONENT_INSERT_GROUP,
    "Failed to prepare insert Component statement. Error: ",
    "Failed to prepare insertComponent stat. Error: ",
    "Failed to get Component Stmt.",
    "Failed to insert component. Error: ",
};

}  // namespace

TextMemoryDataBase::TextMemoryDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : VirtualMemoryDataBase(std::move(lock)),
      operators{&OPERATOR_TEXTS, &BindOperatorRow, {}, nullptr},
      records{&RECORD_TEXTS, &BindRecordRow, {}, nullptr},
      staticOps{&STATIC_OP_TEXTS, &BindStaticOpRow, {}, nullptr},
      components{&COMPONENT_TEXTS, &BindComponentRow, {}, nullptr}
{
}

TextMemoryDataBase::~TextMemoryDataBase()
{
    ReleaseInsertStatements();
}

bool TextMemoryDataBase::OpenDb(const std::string& path, bool clear)
{
    auto state = LockState();
    return SharedDatabase::OpenDb(path, clear) && SetConfig() && CheckVersion();
}

// ---- Schema, statements and status ----

bool TextMemoryDataBase::DropMemoryTables()
{
    const auto lock = LockPath();
    const bool dropped = DropTables({OPERATOR_TABLE, RECORD_TABLE, STATIC_OP_TABLE, COMPONENT_TABLE});
    MarkRowsChanged();
    return dropped;
}

bool TextMemoryDataBase::CreateMemoryTables()
{
    if (!IsOpen()) {
        ServerLog::Error("Failed to set config. Database is not open.");
        return false;
    }
    const auto lock = LockPath();
    return ExecSql(std::string(CREATE_OPERATOR) + CREATE_RECORD + CREATE_STATIC_OP + CREATE_COMPONENT);
}

template <typename Record>
bool TextMemoryDataBase::PrepareCached(BatchTable<Record>& table)
{
    table.statement = CreatePreparedStatement(BuildInsertSql(table.texts->head, table.texts->group, CACHE_SIZE));
    if (table.statement == nullptr) {
        ServerLog::Error(table.texts->initFailure, GetErrorMessage());
        return false;
    }
    return true;
}

bool TextMemoryDataBase::InitInsertStatements()
{
    if (stmtReady) {
        return true;
    }
    stmtReady = PrepareCached(operators) && PrepareCached(records) && PrepareCached(staticOps) &&
                PrepareCached(components);
    return stmtReady;
}

void TextMemoryDataBase::ReleaseInsertStatements()
{
    operators.statement.reset();
    records.statement.reset();
    staticOps.statement.reset();
    components.statement.reset();
    stmtReady = false;
}

bool TextMemoryDataBase::SetParseStatus(const std::string& value)
{
    return SetStatusValue(PARSE_STATUS_KEY, value);
}

bool TextMemoryDataBase::IsParseFinished()
{
    return CheckStatusValue(PARSE_STATUS_KEY, FINISH);
}

bool TextMemoryDataBase::SetSourceStamps(const std::string& stamps)
{
    return SetStatusValue(SOURCE_STAMPS_KEY, stamps);
}

std::string TextMemoryDataBase::GetSourceStamps()
{
    return GetStatusValue(SOURCE_STAMPS_KEY);
}

// ---- Buffered inserts ----

template <typename Record>
SqliteStatement* TextMemoryDataBase::StatementFor(BatchTable<Record>& table, size_t rows,
                                                 std::unique_ptr<SqliteStatement>& oneOff)
{
    if (rows == 0) {
        return nullptr;
    }
    if (rows == CACHE_SIZE) {
        if (!InitInsertStatements()) {
            return nullptr;
        }
        table.statement->Reset();
        return table.statement.get();
    }
    oneOff = CreatePreparedStatement(BuildInsertSql(table.texts->head, table.texts->group, rows));
    if (oneOff == nullptr) {
        ServerLog::Error(table.texts->prepareFailure, GetErrorMessage());
    }
    return oneOff.get();
}

template <typename Record>
void TextMemoryDataBase::InsertList(BatchTable<Record>& table, const std::vector<Record>& rows)
{
    std::unique_ptr<SqliteStatement> oneOff;
    SqliteStatement* statement = StatementFor(table, rows.size(), oneOff);
    if (statement == nullptr) {
        ServerLog::Error(table.texts->missingStatement);
        writeError.store(true);
        return;
    }
    for (const Record& row : rows) {
        table.bindRow(*statement, row);
    }
    const auto lock = LockPath();
    if (!statement->Execute()) {
        ServerLog::Error(table.texts->insertFailure, GetErrorMessage());
        writeError.store(true);
    }
    statement->ClearBindings();
    MarkRowsChanged();
}

template <typename Record>
void TextMemoryDataBase::Add(BatchTable<Record>& table, Record&& row)
{
    const auto lock = LockPath();
    table.pending.push_back(std::move(row));
    if (table.pending.size() == CACHE_SIZE) {
        InsertList(table, table.pending);
        table.pending.clear();
    }
}

template <typename Record>
void TextMemoryDataBase::Flush(BatchTable<Record>& table)
{
    if (table.pending.empty()) {
        return;
    }
    InsertList(table, table.pending);
    table.pending.clear();
}

void TextMemoryDataBase::AddOperator(OperatorMemoryRow row)
{
    Add(operators, std::move(row));
}

void TextMemoryDataBase::AddRecord(MemoryRecordRow row)
{
    Add(records, std::move(row));
}

void TextMemoryDataBase::AddStaticOp(StaticOpMemRow row)
{
    Add(staticOps, std::move(row));
}

void TextMemoryDataBase::AddComponent(NpuModuleMemRow row)
{
    Add(components, std::move(row));
}

void TextMemoryDataBase::FlushPendingOperators()
{
    Flush(operators);
}

void TextMemoryDataBase::FlushPendingRecords()
{
    Flush(records);
}

void TextMemoryDataBase::FlushPendingStaticOps()
{
    Flush(staticOps);
}

void TextMemoryDataBase::FlushPendingComponents()
{
    Flush(components);
}

void TextMemoryDataBase::DiscardPendingRows()
{
    const auto lock = LockPath();
    operators.pending.clear();
    records.pending.clear();
    staticOps.pending.clear();
    components.pending.clear();
}

// ---- Earliest times ----

uint64_t TextMemoryDataBase::QueryMinTime(const std::string& sql, const char* failureText)
{
    auto statement = CreatePreparedStatement(sql);
    if (statement == nullptr) {
        ServerLog::Error(failureText, GetErrorMessage());
        return 0;
    }
    int64_t minimum = 0;
    while (sqlite3_step(statement->GetRawStatement()) == SQLITE_ROW) {
        minimum = sqlite3_column_int64(statement->GetRawStatement(), firstColumnIndex);
    }
    return minimum < 0 ? 0 : static_cast<uint64_t>(minimum);
}

uint64_t TextMemoryDataBase::QueryMinRecordTimestamp()
{
    return QueryMinTime("Select MIN(timestamp) FROM record WHERE timestamp != 0",
                        "Failed to prepare sql for query min record timestamp. Error: ");
}

uint64_t TextMemoryDataBase::QueryMinComponentTimestamp()
{
    return QueryMinTime("Select MIN(timestamp) FROM module WHERE timestamp != 0",
                        "Failed to prepare sql for query min component timestamp. Error: ");
}

uint64_t TextMemoryDataBase::QueryMinOperatorAllocationTime()
{
    return QueryMinTime("SELECT MIN(allocationTime) FROM operator WHERE allocationTime != 0",
                        "Failed to prepare sql for query min operator allocation time. Error: ");
}

std::string TextMemoryDataBase::QueryFirstDeviceId()
{
    for (const char* table : {"operator", "record", "static_op", "module"}) {
        auto statement = CreatePreparedStatement(std::string("SELECT deviceId FROM ") + table +
                                                 " WHERE deviceId IS NOT NULL AND deviceId != '' LIMIT 1");
        if (statement == nullptr) {
            ServerLog::Error("Failed to prepare sql for query the device of memory rows. Error: ", GetErrorMessage());
            continue;
        }
        if (sqlite3_step(statement->GetRawStatement()) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement->GetRawStatement(), firstColumnIndex);
            if (text != nullptr) {
                return reinterpret_cast<const char*>(text);
            }
        }
    }
    return "";
}

std::string TextMemoryDataBase::OperatorInsertSql(size_t rows)
{
    return BuildInsertSql(OPERATOR_INSERT_HEAD, OPERATOR_INSERT_GROUP, rows);
}

std::string TextMemoryDataBase::RecordInsertSql(size_t rows)
{
    return BuildInsertSql(RECORD_INSERT_HEAD, RECORD_INSERT_GROUP, rows);
}

std::string TextMemoryDataBase::StaticOpInsertSql(size_t rows)
{
    return BuildInsertSql(STATIC_OP_INSERT_HEAD, STATIC_OP_INSERT_GROUP, rows);
}

std::string TextMemoryDataBase::ComponentInsertSql(size_t rows)
{
    return BuildInsertSql(COMPONENT_INSERT_HEAD, COMPONENT_INSERT_GROUP, rows);
}

}  // namespace Vorn::Module::Memory
