#pragma once
// Reads the rows of one ordered event statement in row-id parts, each part on a connection of
// its own, and puts them back in the statement's order in memory. The user's files carry no
// index for these orders, so SQLite would sort every row of the window on one thread.
//
// The statement's select must give three integer sort keys "sortKey1", "sortKey2" and
// "sortKey3" (the third may be NULL, which sorts first) and "plainOrder", 1 when the row's
// stored keys are plain integers. Rows equal in all three keys keep their row-id order: the
// order SQLite's sorter gives a table scan. A row whose keys are not plain integers (text,
// real, NULL in the first two) would order by SQLite's type rules, so then, as on any failure
// here, the caller runs its ordered statement instead.
//
//   auto events = ReadInRowIdParts(query, window, connect, readRow, texts);
//   if (!events) { ... the ordered statement ... }

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/Database.h"
#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "modules/timeline/kernel/KernelE2EParallel.h"
#include "modules/timeline/kernel/KernelE2ERecords.h"

namespace Vorn::Module::Timeline {

struct KernelE2EPartedQuery {
    std::string table;            // the table whose row ids are cut into parts
    std::string select;           // "SELECT ... FROM ... " with the four columns above
    std::string windowCondition;  // "WHERE ... AND ", two bound times; unused for an open window
    std::string rowIdCondition;   // "<alias>.ROWID BETWEEN ? AND ? AND "
    std::string condition;        // the rest of the WHERE clause, without ORDER BY
};

// A fresh connection of the file; null when none can be had.
using KernelE2EConnect = std::function<std::shared_ptr<Database>()>;

// The pooled connections of the trace database `databaseId` names, one borrowed on each call.
KernelE2EConnect KernelE2EPooledConnections(const std::string& databaseId);
// The connections a parted read of `tables` takes: read-only readers of their own when the
// database's file holds every one of those tables itself, else its pooled connections (which
// may stand in for a table the file lacks).
KernelE2EConnect KernelE2EPartReaders(const std::string& databaseId, const std::vector<std::string>& tables);

// Where the columns of an event statement stand, found once per statement: a lookup by name
// on every value of millions of rows costs more than reading the value. -1 for a column the
// statement does not give.
struct KernelE2EColumns {
    int32_t id = -1;
    int32_t name = -1;
    int32_t nameId = -1;
    int32_t startNs = -1;
    int32_t endNs = -1;
    int32_t globalTid = -1;
    int32_t type = -1;
    int32_t connectionId = -1;
    int32_t streamId = -1;
    int32_t deviceId = -1;
    int32_t trackId = -1;
    int32_t pid = -1;
    int32_t tid = -1;
    int32_t cat = -1;
    int32_t sortKey1 = -1;
    int32_t sortKey2 = -1;
    int32_t sortKey3 = -1;
    int32_t plainOrder = -1;

    static KernelE2EColumns Of(const SqliteResultSet& rows);
};

// The event of one row, or nothing to leave the row out; its texts are kept in the arena given,
// which only this reader writes while it reads.
using KernelE2ERowReader = std::function<std::optional<KernelE2EStageEvent>(
    const SqliteResultSet&, const KernelE2EColumns&, KernelE2ETextArena&)>;

// Parts are not worth their connections below this many row ids.
inline constexpr uint64_t KERNEL_E2E_MIN_PART_ROW_IDS = 65536;
inline constexpr size_t KERNEL_E2E_MAX_PARTS = 8;

// A part of a table's row ids, both ends included.
struct KernelE2ERowIdPart {
    int64_t first = 0;
    int64_t last = 0;
};

// The consecutive parts `table`'s row ids are read in, at most KERNEL_E2E_MAX_PARTS; empty
// when the table is empty or cannot be read.
std::vector<KernelE2ERowIdPart> SplitRowIds(Database& database, const std::string& table);

// Binds a closed window's two times (nothing for an open window), then the part's two row ids:
// the parameters of a parted statement in the order they stand.
void BindWindowAndPart(SqliteStatement& statement, const KernelE2EQueryWindow& window, const KernelE2ERowIdPart& part);

// Runs a parted statement with BindWindowAndPart's parameters; null when it cannot be prepared
// or run.
std::unique_ptr<SqliteResultSet> QueryRowIdPart(Database& database, const std::string& sql,
                                                const KernelE2EQueryWindow& window, const KernelE2ERowIdPart& part);

// The events in the statement's order, their texts in arenas of `texts` (one per part);
// nullopt when the parts could not be read or the keys are not plain (the caller then reads
// in order itself). Never logs.
std::optional<std::vector<KernelE2EStageEvent>> ReadInRowIdParts(const KernelE2EPartedQuery& query,
                                                                 const KernelE2EQueryWindow& window,
                                                                 const KernelE2EConnect& connect,
                                                                 const KernelE2ERowReader& readRow,
                                                                 KernelE2ETextKeeper& texts);

// A table's row ids cut into parts, and the connection that cut them (it reads the first part).
struct KernelE2ERowIdPlan {
    std::shared_ptr<Database> first;
    std::vector<KernelE2ERowIdPart> rowIds;
};
// Nullopt when no connection can be had or the table is empty or cannot be read.
std::optional<KernelE2ERowIdPlan> PlanRowIdParts(const KernelE2EConnect& connect, const std::string& table);
// Runs `readPart(database, part)` for every part of `plan` side by side, each part on a
// connection of its own; false as soon as a connection or a part fails.
bool ReadRowIdParts(const KernelE2ERowIdPlan& plan, const KernelE2EConnect& connect,
                    const std::function<bool(Database&, size_t part)>& readPart);

// The three sort keys of a parted row; a NULL third key sorts first, as in SQLite.
struct KernelE2ESortKey {
    int64_t first = 0;
    int64_t second = 0;
    bool thirdIsNull = false;
    int64_t third = 0;

    bool operator<(const KernelE2ESortKey& other) const;
};

// The room a part's rows are given up front, so a large part is not moved again as it grows;
// memory the rows leave unused is never touched.
size_t KernelE2EPartRoom(const KernelE2ERowIdPart& rowIds);

// The events one part keeps, in row-id order as added; Sort puts their positions in key
// order, rows equal in every key keeping the order they were added in.
struct KernelE2EPartEvents {
    std::vector<KernelE2EStageEvent> events;
    std::vector<KernelE2ESortKey> keys;  // one per event
    std::vector<uint32_t> order;         // positions in key order, once sorted

    void Reserve(size_t rows);
    void Add(const KernelE2EStageEvent& event, const KernelE2ESortKey& key);
    void Sort();
};

// The sorted parts' events in one key order, the earlier part's first among equal keys.
std::vector<KernelE2EStageEvent> MergePartEvents(const std::vector<KernelE2EPartEvents>& parts);

// Rows of a merge below which a piece is not worth a thread of its own.
inline constexpr size_t KERNEL_E2E_MIN_MERGE_PIECE = 65536;

// Merges `parts` runs, each sorted, into one order: `size(part)` is a run's length,
// `less(partA, a, partB, b)` compares two rows, `at(part, row)` gives a row. Of equal rows the
// earlier part's comes first, which keeps row-id order across parts. The order is cut at rows
// of the longest run into pieces of about `minPiece` rows or more, each merged into its place
// on a thread of its own: one thread would otherwise copy every row.
template <typename T, typename Size, typename Less, typename At>
std::vector<T> MergeSortedParts(size_t parts, const Size& size, const Less& less, const At& at,
                                size_t minPiece = KERNEL_E2E_MIN_MERGE_PIECE)
{
    size_t total = 0;
    size_t longest = 0;
    for (size_t part = 0; part < parts; ++part) {
        total += size(part);
        longest = size(part) > size(longest) ? part : longest;
    }
    const size_t pieces = KernelE2EParallel::PartCount(total, minPiece);
    // How many rows of `part` come before row `cut` of the longest run in the merged order.
    const auto rowsBefore = [&](size_t part, size_t cut) {
        if (part == longest) {
            return cut;
        }
        size_t low = 0;
        size_t high = size(part);
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            const bool before = part < longest ? !less(longest, cut, part, middle) : less(part, middle, longest, cut);
            if (before) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low;
    };
    // starts[piece][part]: the first row of `part` in `piece`; the last entry ends every run.
    std::vector<std::vector<size_t>> starts(pieces + 1, std::vector<size_t>(parts, 0));
    for (size_t piece = 1; piece < pieces; ++piece) {
        for (size_t part = 0; part < parts; ++part) {
            starts[piece][part] = rowsBefore(part, size(longest) * piece / pieces);
        }
    }
    for (size_t part = 0; part < parts; ++part) {
        starts[pieces][part] = size(part);
    }
    std::vector<T> merged(total);
    KernelE2EParallel::ForEachPart(
        pieces,
        [&](size_t, size_t firstPiece, size_t lastPiece) {
            for (size_t piece = firstPiece; piece < lastPiece; ++piece) {
                std::vector<size_t> next = starts[piece];
                const std::vector<size_t>& end = starts[piece + 1];
                size_t out = 0;
                for (const size_t row : next) {
                    out += row;
                }
                while (true) {
                    size_t best = parts;
                    for (size_t part = 0; part < parts; ++part) {
                        if (next[part] < end[part] && (best == parts || less(part, next[part], best, next[best]))) {
                            best = part;
                        }
                    }
                    if (best == parts) {
                        break;
                    }
                    merged[out++] = at(best, next[best]++);
                }
            }
        },
        1);
    return merged;
}

}  // namespace Vorn::Module::Timeline
