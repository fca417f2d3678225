#pragma once
// The kernel chains' ordered event statements read as parted reads (database/PartedRead.h):
// each row-id part on a connection of its own, its events sorted by the statement's keys, the
// parts merged back into the statement's order in memory. The user's files carry no index for
// these orders, so SQLite would sort every row of the window on one thread.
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
#include "database/PartedRead.h"
#include "modules/timeline/kernel/KernelE2ERecords.h"

namespace Vorn::Module::Timeline {

struct KernelE2EPartedQuery {
    std::string table;            // the table whose row ids are cut into parts
    std::string select;           // "SELECT ... FROM ... " with the four columns above
    std::string windowCondition;  // "WHERE ... AND ", two bound times; unused for an open window
    std::string rowIdCondition;   // "<alias>.ROWID BETWEEN ? AND ? AND "
    std::string condition;        // the rest of the WHERE clause, without ORDER BY
};

// Where the columns of an event statement stand, found once per statement: a lookup by name
// on every value of millions of rows costs more than reading the value. -1 for a column the
// statement does not give.
struct EventStatementColumns {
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

    static EventStatementColumns Of(const SqliteResultSet& rows);
};

// The event of one row, or nothing to leave the row out; its texts are kept in the arena given,
// which only this reader writes while it reads.
using KernelE2ERowReader = std::function<std::optional<KernelE2EStageEvent>(
    const SqliteResultSet&, const EventStatementColumns&, KernelE2ETextArena&)>;

// Binds a closed window's two times (nothing for an open window), then the part's two row ids:
// the parameters of a parted statement in the order they stand.
void BindWindowAndPart(SqliteStatement& statement, const KernelE2EQueryWindow& window, const RowIdRange& part);

// Runs a parted statement with BindWindowAndPart's parameters; null when it cannot be prepared
// or run.
std::unique_ptr<SqliteResultSet> QueryRowIdPart(Database& database, const std::string& sql,
                                                const KernelE2EQueryWindow& window, const RowIdRange& part);

// The events in the statement's order, their texts in arenas of `texts` (one per part);
// nullopt when the parts could not be read or the keys are not plain (the caller then reads
// in order itself). Never logs.
std::optional<std::vector<KernelE2EStageEvent>> ReadInRowIdParts(const KernelE2EPartedQuery& query,
                                                                 const KernelE2EQueryWindow& window,
                                                                 const PartConnections& connect,
                                                                 const KernelE2ERowReader& readRow,
                                                                 KernelE2ETextKeeper& texts);

// The three sort keys of a parted row; a NULL third key sorts first, as in SQLite.
struct KernelE2ESortKey {
    int64_t first = 0;
    int64_t second = 0;
    bool thirdIsNull = false;
    int64_t third = 0;

    bool operator<(const KernelE2ESortKey& other) const;
};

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

}  // namespace Vorn::Module::Timeline
