#pragma once
// Small helpers of the trace queries of both database kinds: meta types given as text,
// duration totals, binding in argument order, and the communication-operator rows of the
// system overview.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "database/DatabaseException.h"
#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "modules/timeline/sql/RequestWindow.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

// What ReadCommunicationOpTimes binds besides the device number.
struct CommunicationOpQuery {
    uint64_t trackId = 0;      // the lane (imported traces) or the group name id (profiler databases)
    uint64_t timeOffset = 0;   // the global minimum timestamp; results come out relative to it
    uint64_t windowStart = 0;  // relative; a window only when start != end
    uint64_t windowEnd = 0;
    std::string nameFilter;    // matched as "%" + filter + "%"; empty: no filter
};

class TraceQueryUtil {
public:
    TraceQueryUtil() = delete;

    using DurationMap = std::map<std::string, uint64_t>;

    // A lane's meta type given as text: a name of MetaTypeNames ("TEXT" -> 27), else a leading
    // decimal number ("7abc" -> 7, " -3" -> -3); 0 for the empty text, for no digits and for a
    // number outside the 32-bit range.
    static int32_t ParseMetaType(const std::string& text);

    // A stored signed value as unsigned; a negative one reads as 0.
    static uint64_t NonNegative(int64_t value) { return TraceSql::NonNegative(value); }

    // Adds `value` to the key's total, starting at 0 for a new key.
    static void AddDuration(DurationMap& durations, const std::string& key, uint64_t value);

    // Binds the values at the statement's next free indexes in argument order (texts as text,
    // integers as 64-bit integers; binding stops at the first failure) and executes it.
    // Throws DatabaseException("Failed to ExecuteQuery.") when no result set comes back.
    template <typename... Values>
    static std::unique_ptr<SqliteResultSet> ExecuteQuery(SqliteStatement& statement, const Values&... values)
    {
        (void)(BindNext(statement, values) && ...);
        std::unique_ptr<SqliteResultSet> rows = statement.ExecuteQuery();
        if (!rows) {
            throw DatabaseException("Failed to ExecuteQuery.");
        }
        return rows;
    }

    // Binds a communication-operator statement (offset, offset, device number, track id,
    // ["%" + name + "%"], [window start + offset, window end + offset]), reads its rows
    // (name, duration, startNs, endNs) and appends one item {startNs, duration, name} per row
    // that touches an uncovered span (every row when `uncoveredSpans` is empty). Rows come in
    // time order, so one cursor walks the spans once. False, logged, when the statement does
    // not run or stops on an error.
    static bool ReadCommunicationOpTimes(SqliteStatement& statement, const CommunicationOpQuery& query,
                                         int32_t deviceNumber,
                                         const std::vector<Protocol::TraceSliceItem>& uncoveredSpans,
                                         std::vector<Protocol::SameOperatorItem>& items);

private:
    template <typename Value>
    static bool BindNext(SqliteStatement& statement, const Value& value)
    {
        const int32_t index = statement.TakeNextParamIndex();
        int32_t code = 0;
        if constexpr (std::is_integral_v<Value> && std::is_signed_v<Value>) {
            code = statement.BindInt64(index, value);
        } else if constexpr (std::is_integral_v<Value>) {
            code = statement.BindUint64(index, value);
        } else {
            code = statement.BindText(index, std::string_view(value));
        }
        return code == SQLITE_OK;
    }
};

}  // namespace Vorn::Module::Timeline
