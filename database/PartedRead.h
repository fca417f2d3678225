#pragma once
// The parted read: a table's row ids read from its two bounds, cut into consecutive parts by
// one rule within one budget, each part read on a connection of its own side by side. The
// user's files carry no index for most of our orders, so one statement would read and sort
// every row on one thread; the sorted parts are put back together by MergeSortedParts
// (SortedPartsMerge.h).
//
//   const auto plan = PlanRowIdParts(PrivateReaders(path), "TASK");
//   if (plan && ReadRowIdParts(*plan, connect, [&](Database& reader, size_t part) { ... })) { ... }
//
// Callers that hold connections of their own cut with SplitRowIds and read with
// ReadPartsSideBySide; a part that runs a raw statement of its own opens a
// PrivateReadConnection for it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "common/WorkerThreads.h"
#include "database/Database.h"
#include "database/RowIdBounds.h"
#include "database/SqliteHandle.h"

namespace Vorn::Module {

// Row ids from `first` to `last`, both included.
struct RowIdRange {
    int64_t first = 0;
    int64_t last = 0;

    bool operator==(const RowIdRange& other) const = default;
};

// Parts are not worth their connections below this many row ids.
inline constexpr uint64_t MIN_PART_ROW_IDS = 65536;
// Never more parts, and so connections, for one read: the machine is shared.
inline constexpr size_t MAX_ROW_ID_PARTS = 8;

// How finely a read is cut: at most `maxParts` parts, none of fewer than `minPartRowIds` row
// ids (but at least one part).
struct RowIdPartBudget {
    size_t maxParts = MAX_ROW_ID_PARTS;
    uint64_t minPartRowIds = MIN_PART_ROW_IDS;
};

// What a read of `table`'s bounds found: `readable` false when the table cannot be read, else
// `bounds` its first and last row id, nullopt for an empty table. A caller that falls back to
// another road when the table cannot be read, but has nothing to read when it is empty, tells
// the two apart here.
struct TableRowIds {
    bool readable = false;
    std::optional<RowIdRange> bounds;
};

// `table` is a fixed name of ours.
TableRowIds ReadTableRowIds(Database& database, const std::string& table);

// The first and last row id of `table`; nullopt when the table is empty or cannot be read.
std::optional<RowIdRange> ReadRowIdBounds(Database& database, const std::string& table);

// How many row ids `range` holds; the whole 64-bit space counts one short.
uint64_t RowIdCount(const RowIdRange& range);

// `bounds` cut into consecutive parts of one size (the last takes the rest), together every
// row id of `bounds`: as many as the budget allows, at least one.
std::vector<RowIdRange> SplitRowIds(const RowIdRange& bounds, const RowIdPartBudget& budget = {});

// The parts of `table`'s row ids; empty when the table is empty or cannot be read.
std::vector<RowIdRange> SplitTableRowIds(Database& database, const std::string& table,
                                         const RowIdPartBudget& budget = {});

// Opens the first part down to the smallest row id and the last up to the largest, for a read
// that must also take rows written after its bounds were read.
void OpenOuterEnds(std::vector<RowIdRange>& parts);

// The rows a part is given room for up front, so a large part is not moved again as it grows;
// sparse row ids may leave far fewer rows than the span, so the room is capped (memory the
// rows leave unused is never touched).
size_t RowIdPartRoom(const RowIdRange& part);

// A fresh connection for one part; null when none can be had.
using PartConnections = std::function<std::shared_ptr<Database>()>;

// Read-only connections of their own to the file at `path`.
PartConnections PrivateReaders(const std::string& path);
// The pooled connections of the trace database `databaseId` names, one borrowed on each call.
PartConnections PooledConnections(const std::string& databaseId);
// The connections a parted read of `tables` takes: read-only readers of their own when the
// database's file holds every one of those tables itself, else its pooled connections (which
// may stand in for a table the file lacks).
PartConnections PartReaders(const std::string& databaseId, const std::vector<std::string>& tables);

// A read-only connection of one part's own to the file at `path`, opened as
// Database::OpenPrivateReader opens one (the path checks, the long-path layer, the busy
// timeout, for one thread: no lock per call), on which the part prepares raw statements. Its
// calls wait on no lock the shared connection's other readers take. Statements prepared here
// must go before it.
//
//   PrivateReadConnection reader(path);
//   SqliteStatementHandle statement = reader.Prepare(sql);  // null: see reader.Opened()
class PrivateReadConnection {
public:
    explicit PrivateReadConnection(const std::string& path);
    ~PrivateReadConnection();
    PrivateReadConnection(const PrivateReadConnection&) = delete;
    PrivateReadConnection& operator=(const PrivateReadConnection&) = delete;

    // False when the file could not be opened (after the open's own log lines).
    bool Opened() const;
    // The connection, null when not opened; SQLite's message of a failed prepare or step is
    // its sqlite3_errmsg.
    sqlite3* Connection() const;
    // `sql` prepared on the connection; null, logging nothing, when not opened or it does not
    // prepare.
    SqliteStatementHandle Prepare(const std::string& sql) const;

private:
    class Reader;
    std::unique_ptr<Reader> reader_;
};

// A table's row ids cut into parts, and the connection that cut them (it reads the first part).
struct RowIdPlan {
    std::shared_ptr<Database> first;
    std::vector<RowIdRange> parts;
};

// Nullopt when no connection can be had or the table is empty or cannot be read.
std::optional<RowIdPlan> PlanRowIdParts(const PartConnections& connect, const std::string& table,
                                        const RowIdPartBudget& budget = {});

// Runs readPart(part) for every part of [0, parts) side by side, on `workers` threads at most;
// false as soon as one part fails (the parts not begun are then not read). A read of several
// tables at once, whose budget already counts every part, passes its part count.
bool ReadPartsSideBySide(size_t parts, const std::function<bool(size_t part)>& readPart,
                         size_t workers = WorkerThreadCount());

// Runs readPart(database, part) for every part of `plan` side by side, each part on a
// connection of its own; false as soon as a connection or a part fails.
bool ReadRowIdParts(const RowIdPlan& plan, const PartConnections& connect,
                    const std::function<bool(Database&, size_t part)>& readPart);

}  // namespace Vorn::Module
