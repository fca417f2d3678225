#include "modules/timeline/repository/SideIndexWindows.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <sqlite3.h>

#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceSideIndex.h"
#include "modules/timeline/repository/LentStatement.h"

namespace Vorn::Module::Timeline {

namespace {

// Read in row-id order: the rows come back sorted by row id.
constexpr const char* STREAM_ROWS_SQL =
    "SELECT rowid AS id, startNs AS startNs, endNs AS endNs, depth AS depth FROM TASK WHERE rowid IN "
    "(SELECT value FROM json_each(?)) ORDER BY rowid";
constexpr const char* PLANE_ROWS_SQL =
    "SELECT rowid AS id, startNs, endNs FROM TASK WHERE rowid IN (SELECT value FROM json_each(?)) ORDER BY rowid";

// As SqliteResultSet reads them: negative values come back as 0.
uint64_t Unsigned(sqlite3_stmt* row, int column)
{
    const int64_t value = sqlite3_column_int64(row, column);
    return value < 0 ? 0U : static_cast<uint64_t>(value);
}

uint32_t Depth(sqlite3_stmt* row, int column)
{
    const int64_t value = sqlite3_column_int64(row, column);
    return value < 0 ? 0U : static_cast<uint32_t>(value);
}

// The side file's path key: only profiler databases have one.
std::optional<std::string> SourcePathOf(const std::shared_ptr<VirtualTraceDatabase>& database)
{
    if (!database || dynamic_cast<FullDb::DbTraceDataBase*>(database.get()) == nullptr) {
        return std::nullopt;
    }
    const std::string path = database->GetDbPath();
    if (path.empty()) {
        return std::nullopt;
    }
    return path;
}

// The rows of `ids` in their order. One statement reads them all from the user's file (row ids
// given as a JSON array, read in row-id order: one seek each, no statement restarted per row);
// they are put back into the lane's order here.
bool FetchRows(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& sql,
               const std::vector<int64_t>& ids, bool withDepth, std::vector<SimpleSlice>& out)
{
    std::vector<std::pair<int64_t, size_t>> byRowId;
    byRowId.reserve(ids.size());
    for (size_t position = 0; position < ids.size(); ++position) {
        byRowId.emplace_back(ids[position], position);
    }
    std::sort(byRowId.begin(), byRowId.end());
    std::string list = "[";
    for (const auto& [id, position] : byRowId) {
        if (list.size() > 1) {
            list += ',';
        }
        list += std::to_string(id);
    }
    list += "]";
    const LentStatement statement = PrepareOnTraceDatabase(database, sql);
    if (!statement) {
        return false;
    }
    sqlite3_stmt* row = statement->GetRawStatement();
    sqlite3_bind_text(row, 1, list.c_str(), static_cast<int>(list.size()), SQLITE_STATIC);
    std::vector<std::optional<SimpleSlice>> rows(ids.size());
    size_t next = 0;  // the first entry of byRowId not yet matched
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(row)) == SQLITE_ROW) {
        const int64_t id = sqlite3_column_int64(row, 0);
        while (next < byRowId.size() && byRowId[next].first < id) {
            ++next;
        }
        // A row id listed twice (never, from the side index) is given to each of its places.
        for (size_t match = next; match < byRowId.size() && byRowId[match].first == id; ++match) {
            rows[byRowId[match].second] = SimpleSlice{Unsigned(row, 0), Unsigned(row, 1), Unsigned(row, 2),
                                                      withDepth ? Depth(row, 3) : 0U, ""};
        }
    }
    if (code != SQLITE_DONE) {
        return false;
    }
    out.reserve(out.size() + ids.size());
    for (std::optional<SimpleSlice>& slice : rows) {
        if (slice) {
            out.push_back(std::move(*slice));
        }
    }
    return true;
}

}  // namespace

bool QueryStreamWindowBySideIndex(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& deviceId,
                                  const std::string& streamId, uint64_t start, uint64_t end,
                                  std::vector<SimpleSlice>& out)
{
    const auto path = SourcePathOf(database);
    const auto ids = path ? FullDb::DbTraceSideIndex::Instance().StreamWindow(*path, deviceId, streamId, start, end)
                          : std::nullopt;
    return ids && FetchRows(database, STREAM_ROWS_SQL, *ids, true, out);
}

bool QueryPlaneWindowBySideIndex(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& deviceId,
                                 const std::string& groupName, const std::string& planeId, uint64_t start,
                                 uint64_t end, std::vector<SimpleSlice>& out)
{
    const auto path = SourcePathOf(database);
    const auto ids = path ? FullDb::DbTraceSideIndex::Instance().PlaneWindow(*path, deviceId, groupName, planeId,
                                                                            start, end)
                          : std::nullopt;
    return ids && FetchRows(database, PLANE_ROWS_SQL, *ids, false, out);
}

}  // namespace Vorn::Module::Timeline
