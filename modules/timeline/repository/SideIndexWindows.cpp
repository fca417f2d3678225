/*
 * Answers lane windows and task type lookups from the side index instead of the source tables.
 * Each query first derives the index key from the database path, asks the shared DbTraceSideIndex
 * instance, and converts the signed entries to the unsigned slices of the repositories. A false
 * result means the index gave no answer and the output is unchanged; true with no rows is a valid,
 * empty answer.
 */
#include "modules/timeline/repository/SideIndexWindows.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceSideIndex.h"

namespace Vorn::Module::Timeline {

namespace {

// As SqliteResultSet reads them: negative values come back as 0.
uint64_t Unsigned(int64_t value)
{
    return value < 0 ? 0U : static_cast<uint64_t>(value);
}

// Values beyond 32 bits keep only their low bits, so the stored depths are expected to fit.
uint32_t Depth(int64_t value)
{
    return value < 0 ? 0U : static_cast<uint32_t>(value);
}

// The side file's path key: only profiler databases have one.
std::optional<std::string> SourcePathOf(const std::shared_ptr<VirtualTraceDatabase>& database)
{
    // A null database, another database type and an empty path all give no key, which makes every
    // query here return false.
    if (!database || dynamic_cast<FullDb::DbTraceDataBase*>(database.get()) == nullptr) {
        return std::nullopt;
    }
    const std::string path = database->GetDbPath();
    if (path.empty()) {
        return std::nullopt;
    }
    return path;
}

// The lane's rows as the row reads of the repositories give them: the side file holds the
// integer values the source stores, and the key it was built under still matches the source.
std::vector<SimpleSlice> SlicesOf(const std::vector<FullDb::DbTraceSideIndex::LaneEntry>& entries, bool withDepth)
{
    std::vector<SimpleSlice> slices;
    slices.reserve(entries.size());
    for (const FullDb::DbTraceSideIndex::LaneEntry& entry : entries) {
        // Without withDepth the stored depth is ignored and the slice lies at depth 0, as the
        // plane lanes need.
        slices.push_back(SimpleSlice{Unsigned(entry.rowId), Unsigned(entry.start), Unsigned(entry.end),
                                     withDepth ? Depth(entry.depth) : 0U, ""});
    }
    return slices;
}

// Adds behind existing slices, so several windows can be gathered in one vector; an empty target
// takes over the whole buffer without moving single elements.
void Append(std::vector<SimpleSlice>& out, std::vector<SimpleSlice> slices)
{
    if (out.empty()) {
        out = std::move(slices);
        return;
    }
    out.insert(out.end(), std::make_move_iterator(slices.begin()), std::make_move_iterator(slices.end()));
}

}  // namespace

bool QueryStreamWindowBySideIndex(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& deviceId,
                                  const std::string& streamId, uint64_t start, uint64_t end,
                                  std::vector<SimpleSlice>& out)
{
    const auto path = SourcePathOf(database);
    // The path is dereferenced only when there is one; otherwise the empty optional takes the same
    // exit as an index without an answer.
    const auto entries =
        path ? FullDb::DbTraceSideIndex::Instance().StreamEntries(*path, deviceId, streamId, start, end) : std::nullopt;
    if (!entries) {
        return false;
    }
    Append(out, SlicesOf(*entries, true));
    return true;
}

bool QueryMarkerWindowBySideIndex(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& deviceId,
                                  const std::string& streamId, const std::string& domainId, uint64_t start,
                                  uint64_t end, std::vector<SimpleSlice>& out)
{
    const auto path = SourcePathOf(database);
    const auto entries = path ? FullDb::DbTraceSideIndex::Instance().MarkerEntries(*path, deviceId, streamId,
                                                                                  domainId, start, end)
                              : std::nullopt;
    if (!entries) {
        return false;
    }
    Append(out, SlicesOf(*entries, true));
    return true;
}

bool QueryPlaneWindowBySideIndex(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& deviceId,
                                 const std::string& groupName, const std::string& planeId, uint64_t start,
                                 uint64_t end, std::vector<SimpleSlice>& out)
{
    const auto path = SourcePathOf(database);
    const auto entries = path ? FullDb::DbTraceSideIndex::Instance().PlaneEntries(*path, deviceId, groupName,
                                                                                 planeId, start, end)
                              : std::nullopt;
    if (!entries) {
        return false;
    }
    // Plane slices are read without their stored depth, unlike stream and marker slices.
    Append(out, SlicesOf(*entries, false));
    return true;
}

namespace {

// Shared end of the three first-window queries. The slices come from the inner window, while the
// count, levels and id test describe the outer one. Unlike the plain window queries, it replaces
// out.slices instead of appending.
bool FillFirstWindow(const std::optional<FullDb::DbTraceSideIndex::FirstWindow>& first, bool withDepth,
                     LaneFirstWindow& out)
{
    if (!first) {
        return false;
    }
    out.slices = SlicesOf(first->entries, withDepth);
    out.laneSlices = first->outer.entries;
    // The smallest row id and the single plane level count only if the outer window has entries:
    // three plane rows give one level, none give zero.
    const bool any = first->outer.entries > 0;
    // Plane rows are read at depth 0.
    const int64_t levels = withDepth ? first->outer.levels : (any ? 1 : 0);
    out.levelCount = static_cast<uint32_t>(levels);
    // Tests for <= 0 rather than == 0 because Unsigned turns negative row ids into 0: a smallest
    // id of -3 also shows up as id 0.
    out.holdsIdZero = any && first->outer.minRowId <= 0;
    return true;
}

}  // namespace

bool QueryStreamFirstWindowBySideIndex(const std::shared_ptr<VirtualTraceDatabase>& database,
                                       const std::string& deviceId, const std::string& streamId, uint64_t start,
                                       uint64_t end, uint64_t outerStart, uint64_t outerEnd, LaneFirstWindow& out)
{
    const auto path = SourcePathOf(database);
    // The && keeps the path from being dereferenced when there is none, and the index is not asked
    // then.
    return path && FillFirstWindow(FullDb::DbTraceSideIndex::Instance().StreamFirstWindow(
                                       *path, deviceId, streamId, start, end, outerStart, outerEnd),
                                   true, out);
}

bool QueryMarkerFirstWindowBySideIndex(const std::shared_ptr<VirtualTraceDatabase>& database,
                                       const std::string& deviceId, const std::string& streamId,
                                       const std::string& domainId, uint64_t start, uint64_t end, uint64_t outerStart,
                                       uint64_t outerEnd, LaneFirstWindow& out)
{
    const auto path = SourcePathOf(database);
    return path && FillFirstWindow(FullDb::DbTraceSideIndex::Instance().MarkerFirstWindow(
                                       *path, deviceId, streamId, domainId, start, end, outerStart, outerEnd),
                                   true, out);
}

bool QueryPlaneFirstWindowBySideIndex(const std::shared_ptr<VirtualTraceDatabase>& database,
                                      const std::string& deviceId, const std::string& groupName,
                                      const std::string& planeId, uint64_t start, uint64_t end, uint64_t outerStart,
                                      uint64_t outerEnd, LaneFirstWindow& out)
{
    const auto path = SourcePathOf(database);
    return path && FillFirstWindow(FullDb::DbTraceSideIndex::Instance().PlaneFirstWindow(
                                       *path, deviceId, groupName, planeId, start, end, outerStart, outerEnd),
                                   false, out);
}

// Fills out with the task types the index knows. Ids without a type get no entry, so true does not
// promise an entry for each id.
bool QueryTaskTypesBySideIndex(const std::shared_ptr<VirtualTraceDatabase>& database,
                               const std::vector<uint64_t>& globalTaskIds,
                               std::unordered_map<uint64_t, uint64_t>& out)
{
    const auto path = SourcePathOf(database);
    if (!path) {
        return false;
    }
    // Bound as the lookup binds them: above the largest int64 as the largest.
    std::vector<int64_t> keys;
    keys.reserve(globalTaskIds.size());
    for (const uint64_t globalTaskId : globalTaskIds) {
        // A plain cast would turn larger ids negative: 9223372036854775808 becomes
        // 9223372036854775807 here. All ids above the limit share that key.
        keys.push_back(static_cast<int64_t>(std::min<uint64_t>(globalTaskId, std::numeric_limits<int64_t>::max())));
    }
    const auto types = FullDb::DbTraceSideIndex::Instance().TaskTypes(*path, keys);
    if (!types) {
        return false;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        // The types stand in the order of the keys, so index i links a type to its id. The result
        // is stored under the caller's id, not the limited key. The marker is compared before the
        // conversion, since Unsigned would merge any negative value with a real type 0.
        if ((*types)[i] != FullDb::DbTraceSideIndex::NO_TASK_TYPE) {
            out[globalTaskIds[i]] = Unsigned((*types)[i]);
        }
    }
    return true;
}

}  // namespace Vorn::Module::Timeline
