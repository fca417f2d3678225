/*
 * Supplies the fallback answers of the trace database interface, plus a few bodies meant to be
 * shared by its subclasses. Fallbacks for optional data quietly return false, while the slice
 * searches that give an answer also log an error, so a caller can tell absent data from an
 * unsupported search in the log. The shared part adds up match counts without wrapping and groups
 * hardware streams by model. That grouping takes its input from the virtual
 * QueryHardwareThreadModelIds, whose overrides can read their rows through ForEachModelIdRow.
 */
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"

#include <limits>
#include <utility>

#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

VirtualTraceDatabase::VirtualTraceDatabase(std::shared_ptr<std::recursive_mutex> lock) : Database(std::move(lock)) {}

VirtualTraceDatabase::~VirtualTraceDatabase() = default;

// ---- Time range, card alias and the answers of data one flavour lacks ----

bool VirtualTraceDatabase::QueryExtremumTimestamp(uint64_t& /* minTimestamp */, uint64_t& /* maxTimestamp */)
{
    return false;
}

bool VirtualTraceDatabase::SetCardAlias(const Protocol::SetCardAliasParams& /* params */)
{
    return false;
}

std::string VirtualTraceDatabase::QueryCardAlias()
{
    return {};
}

std::string VirtualTraceDatabase::GetRawHostName()
{
    return {};
}

bool VirtualTraceDatabase::QueryDeviceSlicesByName(const std::string& /* rankId */, const std::string& /* name */,
                                                   const std::string& /* metaType */,
                                                   std::vector<Protocol::NamedSliceItem>& /* slices */)
{
    return false;
}

bool VirtualTraceDatabase::QueryFwdBwdDataFromKvix(std::vector<Protocol::TraceSliceItem>& /* slices */)
{
    return false;
}

bool VirtualTraceDatabase::QueryCommunicationOpsWithConnectionId(std::vector<Protocol::TraceSliceItem>& /* slices */)
{
    return false;
}

// ---- Slice-name search ----

namespace {

void LogNoSearch(const char* operation)
{
    Server::ServerLog::Error(operation, " is not supported by this trace database.");
}

}  // namespace

uint32_t VirtualTraceDatabase::SumTrackCounts(const std::vector<uint32_t>& counts)
{
    uint32_t sum = 0;
    for (const uint32_t count : counts) {
        // Compares with the room left instead of adding first, because an unsigned sum would wrap
        // unnoticed. With sum 4294967290 and count 10 the room is 5, so the loop stops at
        // 4294967290; later counts are not added either, even ones that would fit.
        if (count > std::numeric_limits<uint32_t>::max() - sum) {
            Server::ServerLog::Warn("Sum of searching slice name count is overflow.");
            break;
        }
        sum += count;
    }
    return sum;
}

bool VirtualTraceDatabase::SumCountRows(SqliteResultSet& rows, uint32_t& count, std::string& error)
{
    std::vector<uint32_t> counts;
    while (rows.Next()) {
        counts.push_back(rows.GetUint32("count"));
    }
    // Next() returning false ends the loop both after the last row and on a failed step; only the
    // result code tells them apart. Without this check a read that broke off halfway would pass
    // for a smaller but valid count.
    if (rows.GetResultCode() != SQLITE_DONE) {
        error = rows.GetErrorMessage();
        count = 0;
        return false;
    }
    count = SumTrackCounts(counts);
    return true;
}

bool VirtualTraceDatabase::QuerySliceNameCount(const Protocol::SearchCountParams& /* params */,
                                               const std::vector<SearchTrackFilter>& /* tracks */, uint32_t& count,
                                               std::string& error)
{
    // The count is zeroed along with the error, so a caller that ignores the return value does not
    // read a stale number.
    LogNoSearch("QuerySliceNameCount");
    count = 0;
    error = "this trace database has no slice search";
    return false;
}

bool VirtualTraceDatabase::QuerySliceName(const Protocol::SearchSliceParams& /* params */, uint32_t /* index */,
                                          uint64_t /* timeOffset */, Protocol::SearchSliceResponse& /* out */,
                                          const std::vector<SearchTrackFilter>& /* tracks */, std::string& error)
{
    LogNoSearch("QuerySliceName");
    error = "this trace database has no slice search";
    return false;
}

void VirtualTraceDatabase::ReadSliceMatchesAhead(const Protocol::SearchSliceParams& /* params */,
                                                 uint32_t /* index */, uint64_t /* timeOffset */)
{
}

bool VirtualTraceDatabase::SearchAllSlicesDetails(const Protocol::SearchAllSlicesParams& /* params */,
                                                  Protocol::SearchAllSlicesResponse& /* out */,
                                                  uint64_t /* timeOffset */,
                                                  const std::vector<SearchTrackFilter>& /* tracks */)
{
    LogNoSearch("SearchAllSlicesDetails");
    return false;
}

bool VirtualTraceDatabase::LoadSliceCache(LightSliceCache& /* cache */,
                                          const Protocol::SearchAllSlicesParams& /* params */,
                                          uint64_t /* timeOffset */)
{
    LogNoSearch("LoadSliceCache");
    return false;
}

bool VirtualTraceDatabase::QuerySliceDetailsByRowIds(const LightSliceCache& /* cache */,
                                                     const std::vector<SliceRowRef>& /* rows */,
                                                     const Protocol::SearchAllSlicesParams& /* params */,
                                                     std::vector<Protocol::SliceDetailItem>& /* out */,
                                                     uint64_t /* timeOffset */)
{
    LogNoSearch("QuerySliceDetailsByRowIds");
    return false;
}

// ---- Hardware streams by model ----

namespace {

// The largest unsigned 32-bit value marks a task without a model.
constexpr const char* NO_MODEL_ID = "4294967295";

}  // namespace

bool VirtualTraceDatabase::QueryGroupedHardwareThreads(std::vector<HardwareThreadGroup>& groups)
{
    const std::map<std::string, std::string> modelIds = QueryHardwareThreadModelIds();
    // Cleared before the early return, so groups from an earlier call never survive, whatever the
    // outcome.
    groups.clear();
    if (modelIds.empty()) {
        return false;
    }
    // Keyed by model id text, which fixes the order of the result: "10" comes before "9". For
    // streams "1" and "2" on model "7" and stream "3" on "4294967295", the result is one group
    // holding "1" and "2".
    std::map<std::string, HardwareThreadGroup> byModel;
    for (const auto& [threadId, modelId] : modelIds) {
        // Skipping does not make the call fail: if every stream is skipped here, the method still
        // returns true with no groups.
        if (modelId.empty() || modelId == NO_MODEL_ID) {
            Server::ServerLog::Warn("Invalid ModelId when querying grouped zorbel hardware threads.");
            continue;
        }
        // The source map is walked in thread id order, so appending alone keeps each group's list
        // sorted.
        byModel[modelId].threadIds.push_back(threadId);
    }
    groups.reserve(byModel.size());
    for (auto& [modelId, group] : byModel) {
        // Moving is fine because the local map is not read again; cardId and processId are still
        // empty at this point.
        groups.push_back(std::move(group));
    }
    return true;
}

// Returns nothing, so when the statement cannot be prepared or run, the caller notices only that
// readRow was never called.
void VirtualTraceDatabase::ForEachModelIdRow(const std::string& sql,
                                             const std::function<void(SqliteResultSet&)>& readRow)
{
    auto statement = CreatePreparedStatement(sql);
    if (!statement) {
        Server::ServerLog::Error("Query all model id of zorbel hardware thread failed!.");
        return;
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        Server::ServerLog::Error("Query all model id of zorbel hardware thread failed to get result set.",
                                 statement->GetErrorMessage());
        return;
    }
    while (rows->Next()) {
        // The callback gets the live result set, not a copy of the row. It must copy out what it
        // keeps and must not call Next() itself, or this loop would miss rows.
        readRow(*rows);
    }
}

}  // namespace Vorn::Module::Timeline
