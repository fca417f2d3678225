// The allocation cache: both memory curves of a device, computed once at import and stored
// in the slice file itself (line 0 allocated bytes, line 1 reserved bytes, by event id).
#include "common/StringFormat.h"
#include "database/SqlIdentifier.h"
#include "framework/ServerLog.h"
#include "modules/snapshot/AllocationCurves.h"
#include "modules/snapshot/MemSnapshotDatabase.h"
#include "modules/snapshot/SnapshotSqlText.h"
#include "protocol/SnapshotMessages.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;
using StringUtil::FormatString;

namespace {

// Values of the lineType column. They are stored in the slice files, so renumbering them would
// make existing caches read wrongly.
constexpr int32_t ALLOCATION_LINE = 0;
constexpr int32_t RESERVED_LINE = 1;

// SQLite integers are signed, so sizes come back as int64_t; a negative one reads as 0 instead of
// wrapping to a huge unsigned number.
uint64_t StoredSize(int64_t size)
{
    return size < 0 ? 0 : static_cast<uint64_t>(size);
}

// A short-lived connection of the import's own, with a private lock; closed when it goes.
std::unique_ptr<MemSnapshotDatabase> OpenShortLived(const std::string& dbPath)
{
    auto database = std::make_unique<MemSnapshotDatabase>(std::make_shared<std::recursive_mutex>());
    if (!database->OpenExistingDb(dbPath)) {
        return nullptr;
    }
    return database;
}

// Runs the shared insert statement once. The reset has to come first, because SQLite refuses new
// bindings on a statement that has been stepped and not reset. Parameters count from 1. A second
// row with the same line type and timestamp breaks the primary key and returns false.
bool InsertLine(SqliteStatement& insert, int32_t lineType, int64_t timestamp, uint64_t size)
{
    insert.Reset();
    insert.ClearBindings();
    insert.BindInt(1, lineType);
    insert.BindInt64(2, timestamp);
    insert.BindUint64(3, size);
    return sqlite3_step(insert.GetRawStatement()) == SQLITE_DONE;
}

}  // namespace

// Returns early when both lines are already stored. Otherwise it reads the records and computes
// both curves before opening the transaction, so the transaction covers only the writing of the
// new table.
bool MemSnapshotDatabase::BuildAllocationCache(const std::string& dbPath, const std::string& deviceId)
{
    const auto database = OpenShortLived(dbPath);
    if (!database) {
        return false;
    }
    if (database->HasAllocationCache(deviceId)) {
        return true;
    }
    const std::string table = QuoteIdentifier(CacheTableName(deviceId));
    // A table found here has failed HasAllocationCache, for instance because one line has no rows.
    // It must go first, since the CREATE TABLE below has no IF NOT EXISTS. The drop precedes the
    // transaction, so a later rollback does not bring the old table back.
    if (database->CheckTableExist(CacheTableName(deviceId)) &&
        !database->ExecSql(FormatString("DROP TABLE IF EXISTS {}", table))) {
        return false;
    }
    std::vector<MemSnapshot::MemoryRecord> records;
    database->QueryMemoryRecords(deviceId, records);
    // QueryMemoryRecords returns no status, so an empty list is the one sign that there is nothing
    // to build from.
    if (records.empty()) {
        ServerLog::Error(SnapshotSql::Tag("Cannot build memory allocation cache from empty records."));
        return false;
    }
    const auto allocationLine = MemSnapshot::SampleAllocationCurve(records);
    const auto reservedLine = MemSnapshot::BuildReservedLine(records);
    if (allocationLine.empty() || reservedLine.empty()) {
        ServerLog::Error(SnapshotSql::Tag("Cannot build memory allocation cache without allocation and reserved lines."));
        return false;
    }
    // Creation and inserts share one transaction. SQLite rolls back table creation too, so a
    // failed insert leaves neither a partly filled table nor an empty one.
    if (!database->BeginTransaction()) {
        return false;
    }
    // WITHOUT ROWID stores the rows in primary key order, which is the line type and timestamp
    // order the readers ask for. The key also allows a timestamp just once per line, though both
    // lines may use the same one.
    if (!database->ExecSql(FormatString("CREATE TABLE {} (lineType INTEGER NOT NULL, timestamp INTEGER NOT NULL, "
                                        "size INTEGER NOT NULL, PRIMARY KEY (lineType, timestamp)) WITHOUT ROWID",
                                        table))) {
        database->Rollback();
        return false;
    }
    // Declared outside the inner block, which ends the life of the insert statement before the
    // commit or rollback that follows.
    bool inserted = true;
    {
        auto insert = database->PrepareOrLog(
            FormatString("INSERT INTO {} (lineType, timestamp, size) VALUES (?, ?, ?)", table),
            "Failed to prepare memory allocation cache insert, error: ");
        if (!insert) {
            database->Rollback();
            return false;
        }
        for (const auto& point : allocationLine) {
            // Once an insert fails, the && skips all later ones, including those of the reserved
            // line, so the connection's error message still belongs to the first failure.
            inserted = inserted && InsertLine(*insert, ALLOCATION_LINE, point.timestamp, point.totalSize);
        }
        for (const auto& point : reservedLine) {
            inserted = inserted && InsertLine(*insert, RESERVED_LINE, point.timestamp, point.reservedSize);
        }
        // Logged before the rollback, which is a further operation on the connection and could
        // replace the message.
        if (!inserted) {
            ServerLog::Error(SnapshotSql::Tag("Failed to insert memory allocation cache, error: "),
                             database->GetErrorMessage());
        }
    }
    if (!inserted) {
        database->Rollback();
        return false;
    }
    return database->Commit();
}

// False covers both a file that cannot be opened and a file without a usable cache; the caller
// cannot tell them apart.
bool MemSnapshotDatabase::CheckAllocationCache(const std::string& dbPath, const std::string& deviceId)
{
    const auto database = OpenShortLived(dbPath);
    return database && database->HasAllocationCache(deviceId);
}

// Reads the whole cache to judge it: a table with points for only one of the two lines does not
// count, and BuildAllocationCache then replaces it.
bool MemSnapshotDatabase::HasAllocationCache(const std::string& deviceId)
{
    // Asked first so that a cache not yet built is a plain false, without the error line that a
    // failed prepare would log.
    if (!CheckTableExist(CacheTableName(deviceId))) {
        return false;
    }
    std::vector<Protocol::AllocationRecordDTO> allocationLine;
    std::vector<Protocol::ReservedRecordDTO> reservedLine;
    return QueryAllocationCache(deviceId, allocationLine, reservedLine) && !allocationLine.empty() &&
           !reservedLine.empty();
}

// Fetches both lines with one query and splits them by line type. Points are appended to the
// lists, which are not cleared first; the sort order gives each line ascending timestamps. Rows of
// another line type are skipped.
bool MemSnapshotDatabase::QueryAllocationCache(const std::string& deviceId,
                                               std::vector<Protocol::AllocationRecordDTO>& allocationLine,
                                               std::vector<Protocol::ReservedRecordDTO>& reservedLine)
{
    auto statement = PrepareOrLog(FormatString("SELECT lineType, timestamp, size FROM {} ORDER BY lineType, timestamp",
                                               QuoteIdentifier(CacheTableName(deviceId))),
                                  "Failed to query memory allocation cache, error: ");
    if (!statement) {
        return false;
    }
    sqlite3_stmt* raw = statement->GetRawStatement();
    while (sqlite3_step(raw) == SQLITE_ROW) {
        const int32_t lineType = sqlite3_column_int(raw, 0);
        const int64_t timestamp = sqlite3_column_int64(raw, 1);
        const uint64_t size = StoredSize(sqlite3_column_int64(raw, 2));
        if (lineType == ALLOCATION_LINE) {
            Protocol::AllocationRecordDTO point;
            point.timestamp = timestamp;
            point.totalSize = size;
            allocationLine.push_back(point);
        } else if (lineType == RESERVED_LINE) {
            Protocol::ReservedRecordDTO point;
            point.timestamp = timestamp;
            point.reservedSize = size;
            reservedLine.push_back(point);
        }
    }
    // An empty table also ends here with true, which is why HasAllocationCache tests both lists as
    // well.
    return true;
}

// The common reader for a single line: calls append once per row, in timestamp order, before it
// returns. The size is passed on as stored and signed, so the callbacks put it through StoredSize.
bool MemSnapshotDatabase::QueryCacheLine(const std::string& deviceId, int32_t lineType, const char* failure,
                                         const std::function<void(int64_t, int64_t)>& append)
{
    auto statement = PrepareOrLog(FormatString("SELECT timestamp, size FROM {} WHERE lineType = ? ORDER BY timestamp",
                                               QuoteIdentifier(CacheTableName(deviceId))),
                                  failure);
    if (!statement) {
        return false;
    }
    statement->BindInt(1, lineType);
    sqlite3_stmt* raw = statement->GetRawStatement();
    while (sqlite3_step(raw) == SQLITE_ROW) {
        append(sqlite3_column_int64(raw, 0), sqlite3_column_int64(raw, 1));
    }
    return true;
}

bool MemSnapshotDatabase::QueryAllocationOverviewCache(const std::string& deviceId,
                                                       std::vector<Protocol::AllocationRecordDTO>& allocationLine)
{
    return QueryCacheLine(deviceId, ALLOCATION_LINE, "Failed to query memory allocation overview cache, error: ",
                          [&allocationLine](int64_t timestamp, int64_t size) {
                              // The captured list is used only while QueryCacheLine runs, so
                              // holding it by reference is fine.
                              Protocol::AllocationRecordDTO point;
                              point.timestamp = timestamp;
                              point.totalSize = StoredSize(size);
                              allocationLine.push_back(point);
                          });
}

// Delivers the reserved bytes, despite the general name; the allocated bytes come from
// QueryAllocationOverviewCache.
bool MemSnapshotDatabase::QueryAllocationLineCache(const std::string& deviceId,
                                                   std::vector<Protocol::ReservedRecordDTO>& reservedLine)
{
    return QueryCacheLine(deviceId, RESERVED_LINE, "Failed to query memory allocation line cache, error: ",
                          [&reservedLine](int64_t timestamp, int64_t size) {
                              Protocol::ReservedRecordDTO point;
                              point.timestamp = timestamp;
                              point.reservedSize = StoredSize(size);
                              reservedLine.push_back(point);
                          });
}

// Has no line type condition, so the maximum spans both lines: with an allocated peak of 70 and a
// reserved peak of 100 it gives 100. If the prepare fails, maxSize keeps the caller's value.
bool MemSnapshotDatabase::QueryAllocationCacheMaxSize(const std::string& deviceId, int64_t& maxSize)
{
    auto statement = PrepareOrLog(FormatString("SELECT MAX(size) FROM {}", QuoteIdentifier(CacheTableName(deviceId))),
                                  "Failed to query memory allocation cache max size, error: ");
    if (!statement) {
        return false;
    }
    // MAX over an empty table still yields one row, holding NULL, which SQLite reads as 0; maxSize
    // then becomes 0.
    if (sqlite3_step(statement->GetRawStatement()) == SQLITE_ROW) {
        const int64_t largest = sqlite3_column_int64(statement->GetRawStatement(), 0);
        maxSize = largest < 0 ? 0 : largest;
    }
    return true;
}

}  // namespace Vorn::Module::FullDb
