/*
 * Splits a table's row ids into adjoining ranges and reads them on several threads, each part
 * through a connection of its own. PlanRowIdParts measures and splits the table, and
 * ReadRowIdParts hands each part a connection and reports whether all succeeded. PartReaders
 * chooses where connections come from: private readers of the file when they can see the wanted
 * tables, otherwise the manager's pool.
 */
#include "database/PartedRead.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

#include "common/WorkerThreads.h"
#include "database/DataBaseManager.h"
#include "database/ReadOnlyFile.h"
#include "database/SqliteStatement.h"

namespace Vorn::Module {

namespace {

// Sparse row ids may leave a part far fewer rows than its span: room for at most this many.
constexpr uint64_t MAX_RESERVED_PART_ROWS = uint64_t{1} << 20;

}  // namespace

// Expects first <= last. The unsigned difference is right across zero: {-2, 3} gives 5 + 1 = 6.
// The full 64-bit range holds 2^64 ids, one more than fits, so its count stays at the maximum
// instead of wrapping to 0.
uint64_t RowIdCount(const RowIdRange& range)
{
    const uint64_t span = static_cast<uint64_t>(range.last) - static_cast<uint64_t>(range.first);
    return span == std::numeric_limits<uint64_t>::max() ? span : span + 1;
}

// A private reader that lends its connection for raw statements.
class PrivateReadConnection::Reader : public Database {
public:
    Reader() : Database(std::make_shared<std::recursive_mutex>()) {}
    // Borrowed: the reader still owns the connection, so callers must not close it.
    sqlite3* Connection() const { return db.get(); }
};

PrivateReadConnection::PrivateReadConnection(const std::string& path) : reader_(std::make_unique<Reader>())
{
    if (!reader_->OpenDbReadOnly(path, Database::ConnectionUse::ONE_THREAD)) {
        // Dropping the reader is what marks a failed open: Opened is then false and Connection
        // null.
        reader_.reset();
    }
}

// Defaulted here, where Reader is a complete type that the unique_ptr can delete.
PrivateReadConnection::~PrivateReadConnection() = default;

bool PrivateReadConnection::Opened() const
{
    return reader_ != nullptr;
}

sqlite3* PrivateReadConnection::Connection() const
{
    return reader_ ? reader_->Connection() : nullptr;
}

SqliteStatementHandle PrivateReadConnection::Prepare(const std::string& sql) const
{
    return PrepareStatement(Connection(), sql);
}

TableRowIds ReadTableRowIds(Database& database, const std::string& table)
{
    const auto statement = database.CreatePreparedStatement(RowIdBoundsSelect(table));
    const auto rows = statement ? statement->ExecuteQuery() : nullptr;
    if (!rows || !rows->Next()) {
        return {};
    }
    // Null bounds mean a table without rows: a successful read with nothing to split, kept apart
    // from the failed query above.
    if (rows->IsNullAt(0) || rows->IsNullAt(1)) {
        return {true, std::nullopt};
    }
    const RowIdRange bounds{rows->GetInt64At(0), rows->GetInt64At(1)};
    if (bounds.last < bounds.first) {
        return {true, std::nullopt};
    }
    return {true, bounds};
}

std::optional<RowIdRange> ReadRowIdBounds(Database& database, const std::string& table)
{
    // Folds a failed read and an empty table into the same empty result; ReadTableRowIds tells
    // them apart.
    return ReadTableRowIds(database, table).bounds;
}

std::vector<RowIdRange> SplitRowIds(const RowIdRange& bounds, const RowIdPartBudget& budget)
{
    const uint64_t count = RowIdCount(bounds);
    // At least one part, even when the table is smaller than the minimum or the budget holds
    // zeros. Ids {1, 10} with a minimum of 3 and at most 8 parts give 10 / 3 = 3 parts of step 3:
    // {1, 3}, {4, 6}, {7, 10}.
    const uint64_t parts = std::clamp<uint64_t>(count / std::max<uint64_t>(budget.minPartRowIds, 1), 1,
                                                std::max<size_t>(budget.maxParts, 1));
    const uint64_t step = count / parts;
    const auto at = [&bounds, step](uint64_t part) {
        // Computed unsigned, since the offset may exceed the signed range when the ids run from
        // far below zero to far above it.
        return static_cast<int64_t>(static_cast<uint64_t>(bounds.first) + step * part);
    };
    std::vector<RowIdRange> split;
    split.reserve(parts);
    for (uint64_t part = 0; part < parts; ++part) {
        // The last part ends at the measured bound and so takes the remainder of the division.
        split.push_back({at(part), part + 1 == parts ? bounds.last : at(part + 1) - 1});
    }
    return split;
}

std::vector<RowIdRange> SplitTableRowIds(Database& database, const std::string& table,
                                         const RowIdPartBudget& budget)
{
    const std::optional<RowIdRange> bounds = ReadRowIdBounds(database, table);
    return bounds ? SplitRowIds(*bounds, budget) : std::vector<RowIdRange>();
}

// Widens the outer parts so that rows outside the measured bounds are read too: {1, 3}, {4, 10}
// becomes {lowest, 3}, {4, highest}. Inner borders stay, so no row is read twice.
void OpenOuterEnds(std::vector<RowIdRange>& parts)
{
    if (!parts.empty()) {
        parts.front().first = std::numeric_limits<int64_t>::min();
        parts.back().last = std::numeric_limits<int64_t>::max();
    }
}

size_t RowIdPartRoom(const RowIdRange& part)
{
    // A size to reserve, not a limit on rows: a part of 5,000,000 ids gives 1,048,576.
    return static_cast<size_t>(std::min<uint64_t>(RowIdCount(part), MAX_RESERVED_PART_ROWS));
}

PartConnections PrivateReaders(const std::string& path)
{
    // The path is captured by value because the function may outlive the caller's string; each
    // call opens another reader.
    return [path]() { return std::shared_ptr<Database>(Database::OpenPrivateReader(path)); };
}

PartConnections PooledConnections(const std::string& databaseId)
{
    return [databaseId]() -> std::shared_ptr<Database> {
        return Timeline::DataBaseManager::Instance().GetTraceConnection(databaseId);
    };
}

PartConnections PartReaders(const std::string& databaseId, const std::vector<std::string>& tables)
{
    const auto pooled = Timeline::DataBaseManager::Instance().GetTraceConnection(databaseId);
    const std::string path = pooled ? pooled->GetDbPath() : std::string();
    const auto probe = path.empty() ? nullptr : Database::OpenPrivateReader(path);
    std::vector<std::string> present;
    // A private reader must open the file and list each wanted table; if either fails, all parts
    // use the pool.
    if (!probe || !probe->GetTableList(present)) {
        return PooledConnections(databaseId);
    }
    for (const std::string& table : tables) {
        if (std::find(present.begin(), present.end(), table) == present.end()) {
            return PooledConnections(databaseId);
        }
    }
    return PrivateReaders(path);
}

std::optional<RowIdPlan> PlanRowIdParts(const PartConnections& connect, const std::string& table,
                                        const RowIdPartBudget& budget)
{
    // The connection that measured the table is kept in the plan and serves part 0, saving one
    // open. No connection, an unreadable table and an empty one all give no plan.
    RowIdPlan plan{connect(), {}};
    if (!plan.first) {
        return std::nullopt;
    }
    plan.parts = SplitTableRowIds(*plan.first, table, budget);
    if (plan.parts.empty()) {
        return std::nullopt;
    }
    return plan;
}

bool ReadPartsSideBySide(size_t parts, const std::function<bool(size_t part)>& readPart, size_t workers)
{
    std::atomic<bool> complete{true};
    ForEachIndex(parts, workers, [&](size_t part) {
        // After a failure, parts not yet started are skipped, while those already running finish.
        // readPart runs on several threads at once, so it should write only to its own part's
        // data.
        if (complete && !readPart(part)) {
            complete = false;
        }
    });
    return complete;
}

bool ReadRowIdParts(const RowIdPlan& plan, const PartConnections& connect,
                    const std::function<bool(Database&, size_t part)>& readPart)
{
    return ReadPartsSideBySide(plan.parts.size(), [&](size_t part) {
        // connect is called from the worker threads, so it must bear concurrent calls; a part that
        // gets no connection fails the whole read.
        const auto database = part == 0 ? plan.first : connect();
        return database && readPart(*database, part);
    });
}

}  // namespace Vorn::Module
