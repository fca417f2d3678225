#pragma once
// The steps the device-table repositories (CCU, DPU) share: one statement per call on the
// query's trace database, each failure logged at the repository's level with its own text,
// and the merge of a slice's argument text into its detail object.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "database/SqliteResultSet.h"
#include "framework/ServerLog.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/engine/SliceRecords.h"
#include "modules/timeline/repository/LentStatement.h"

namespace Vorn::Module::Timeline {

enum class DeviceTableStep : size_t {
    SimpleSlice = 0,
    CompeteSlice = 1,
    Detail = 2,
};

// The log texts of one repository.
struct DeviceTableMessages {
    std::string trackMissing;  // followed by the track id
    std::string openFailed;
    std::array<std::string, 3> prepareFailed;  // by DeviceTableStep
    std::array<std::string, 3> executeFailed;
    LogLevel level = LogLevel::ERROR;  // of every text above
};

// The rows of one executed statement; the statement (and its connection) lives as long.
struct DeviceTableRows {
    LentStatement statement;
    std::unique_ptr<SqliteResultSet> rows;  // declared after the statement: released first

    explicit operator bool() const { return rows != nullptr; }
};

// The texts of the repository named `label`: "CCU" -> "CCU open database failed.", "Failed to
// prepare CCU query for simple slice.", ...
DeviceTableMessages DeviceTableMessagesOf(const std::string& label);

// The query's track, restricted to its file; false after logging the track-missing text.
bool FindDeviceTableTrack(const DeviceTableMessages& messages, const SliceQuery& query, TrackInfo& track);

// Prepares `sql` on `database`, lets `bind` bind its values and executes it. An empty result
// after logging the step's text when there is no database, no statement or no result set.
DeviceTableRows ExecuteDeviceTableQuery(const DeviceTableMessages& messages, DeviceTableStep step,
                                        std::shared_ptr<VirtualTraceDatabase> database, const std::string& sql,
                                        const std::function<void(SqliteStatement&)>& bind);

// Binds each of `keys` as text and then the query's window in stored time, upper bound first:
// the parameters of "... = ? [AND ... = ?] AND startNs <= ? AND endNs >= ?".
void BindKeysAndWindow(SqliteStatement& statement, const std::vector<std::string>& keys, const SliceQuery& query);

// The slices of one lane: finds the query's track (false after the track-missing text when it
// is not registered) and appends the rows of `sql` bound by BindKeysAndWindow with
// `keysOf(track)`, as AppendSimpleSlices does.
void AppendTrackWindowSlices(const DeviceTableMessages& messages, const SliceQuery& query, const std::string& sql,
                             const std::function<std::vector<std::string>(const TrackInfo&)>& keysOf,
                             bool withDepth, std::vector<SimpleSlice>& out);

// Run a window or id-list statement and append one slice per row: columns "id", "startNs",
// "endNs", then "depth" when `withDepth` (else depth 0) and, for compete slices, "name".
void AppendSimpleSlices(const DeviceTableMessages& messages, std::shared_ptr<VirtualTraceDatabase> database,
                        const std::string& sql, const std::function<void(SqliteStatement&)>& bind, bool withDepth,
                        std::vector<SimpleSlice>& out);
void AppendCompeteSlices(const DeviceTableMessages& messages, std::shared_ptr<VirtualTraceDatabase> database,
                         const std::string& sql, bool withDepth, std::vector<CompeteSlice>& out);
// As AppendCompeteSlices, with each "name" text looked up in the strings cache of the
// database's path (an id text without a cached value stays as it is).
void AppendCachedNameSlices(const DeviceTableMessages& messages, std::shared_ptr<VirtualTraceDatabase> database,
                            const std::string& sql, bool withDepth, std::vector<CompeteSlice>& out);

// How a repository's argument texts are laid out.
enum class DetailArgsForm {
    KeyValueArray,  // ["key1", value1, "key2", value2, ...]
    Object,         // {"key1": value1, ...}
};

// Argument texts nested deeper than this are kept whole: the JSON library parses, copies and
// writes values recursively, and the text comes from the user's database.
inline constexpr size_t MAX_DETAIL_ARGS_DEPTH = 64;

// Appends the pairs of `argsText` to `object` with their JSON types, skipping names the object
// already has. A text that is not JSON of the form (or nests too deeply) is added whole as
// the string member "args"; an empty text adds nothing.
//   KeyValueArray  ["a", 1, "name", "x", "b"]  ->  + "a": 1   ("name" kept, "b" has no value)
//   Object         {"a": [1], "streamId": 9}   ->  + "a": [1] ("streamId" kept)
void MergeDetailArgs(rapidjson::Document& object, const std::string& argsText, DetailArgsForm form);

}  // namespace Vorn::Module::Timeline
