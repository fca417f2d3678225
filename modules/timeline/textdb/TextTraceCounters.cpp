// Counters of an imported trace: the counter lanes of the lane tree (one per process and
// counter name, with the series names of its samples) and the samples of one lane.
#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/JsonUtil.h"
#include "common/StringUtil.h"
#include "framework/ServerLog.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "modules/timeline/textdb/TextLaneWindows.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"
#include "modules/timeline/sql/TraceSqlSharedOps.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

// Grouping leaves one row per process and counter name. Since args is neither grouped nor
// aggregated, SQLite takes it from one sample of the group, so the series names of a lane come
// from that sample alone.
std::string TextTraceDatabase::AllCounterInfoSql() const
{
    return "SELECT pid,name, args FROM " + counterTable + " group by pid, name";
}

TextTraceDatabase::CounterInfoMap TextTraceDatabase::QueryAllCounterInfo()
{
    return ReadCounterInfo(AllCounterInfoSql());
}

// Runs a statement that yields pid, name and args and maps each lane to its args. A failure is
// logged and gives an empty map, which looks the same to the caller as a trace without counters.
TextTraceDatabase::CounterInfoMap TextTraceDatabase::ReadCounterInfo(const std::string& sql)
{
    CounterInfoMap counters;
    auto statement = CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Query all counter info failed!.");
        return counters;
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Query all counter info failed to get result set.", statement->GetErrorMessage());
        return counters;
    }
    while (rows->Next()) {
        // The name is converted to the local encoding for the key, while pid and args stay as
        // stored. If two rows end up with the same key, the later one replaces the earlier.
        counters[{rows->GetStringByName("pid"), StringUtil::Utf8ToLocal(rows->GetStringByName("name"))}] =
            rows->GetStringByName("args");
    }
    return counters;
}

// Gives the series names of a counter, which are the member names of its args object:
// {"used":1,"free":2} yields free, then used. Empty text, text that does not parse and JSON that
// is not an object all give an empty list.
std::vector<std::string> TextTraceDatabase::GetCounterDataType(const std::string& args)
{
    std::vector<std::string> names;
    if (args.empty()) {
        return names;
    }
    // A byte order mark is not JSON and would fail the parse, so the stream starts behind it.
    const size_t skip = JsonUtil::ByteOrderMarkLength(args);
    rapidjson::MemoryStream stream(args.data() + skip, args.size() - skip);
    rapidjson::Document document;
    JsonUtil::ParseStreamLimited(document, stream);
    if (document.HasParseError()) {
        ServerLog::Error("Get counter data type. Parse failed: ", static_cast<unsigned>(document.GetParseError()),
                         " at offset ", document.GetErrorOffset());
        return names;
    }
    if (!document.IsObject()) {
        ServerLog::Error("Get counter data type. Parse json is not object: %", args);
        return names;
    }
    for (const auto& member : document.GetObject()) {
        if (!member.name.IsString()) {
            ServerLog::Warn("Counter data type is not string. args:", args, ". nameType: ",
                            static_cast<int>(member.name.GetType()));
            continue;
        }
        // Passing the length keeps a name whole even if it contains a null character, where a
        // plain C string would end early.
        names.emplace_back(member.name.GetString(), member.name.GetStringLength());
    }
    // Sorted by bytes, so the list does not depend on the order in which the sample wrote its
    // members. Repeated names stay in it.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// The counter statement for one window, its change points thinned; what a lane whose samples
// are not kept yet is answered with.
bool QueryCounterWindow(TextTraceDatabase& database, const std::string& counterTable,
                        const Protocol::UnitCounterParams& params, uint64_t minTimestamp, uint32_t limit,
                        std::vector<Protocol::UnitCounterPoint>& samples)
{
    // SQLite lets WHERE use the alias startTime, so the window is compared in relative time and
    // needs no shift. With a minimum timestamp of 1000, a sample at 1500 becomes 500 and belongs
    // to a window of 500 to 800, both ends included. The samples are sorted by time before they
    // are thinned.
    auto statement = database.CreatePreparedStatement(
        "SELECT timestamp - ? as startTime, args FROM " + counterTable +
        " WHERE pid = ? AND name = ? AND startTime >= ? AND startTime <= ? ORDER BY timestamp ASC");
    if (!statement) {
        ServerLog::Error("Query unit counter failed!.");
        return false;
    }
    auto rows = TextQuery::OrderedBinder(*statement)
                    .Uint64(minTimestamp)
                    .Text(params.pid)
                    .Text(params.threadName)
                    .Uint64(TextQuery::RequestTime(params.startTime))
                    .Uint64(TextQuery::RequestTime(params.endTime))
                    .Execute();
    if (!rows) {
        ServerLog::Error("Query unit counter. Failed to get result set.", statement->GetErrorMessage());
        return false;
    }
    TraceSql::AppendCounterChangePoints(*rows, limit, samples);
    return true;
}

}  // namespace

// Answers one window of a counter lane. Both paths pass the request times through RequestTime and
// use the same point limit, and they should stay alike, because a lane moves from one to the other
// between two requests.
bool TextTraceDatabase::QueryUnitCounter(const Protocol::UnitCounterParams& params, uint64_t minTimestamp,
                                         std::vector<Protocol::UnitCounterPoint>& samples)
{
    // A lane's samples are read once, in the background, and kept with their change points; a
    // window then picks its points out of them. Until they are kept the statement answers.
    RepoSliceCache& cache = RepoSliceCache::Instance();
    // Keyed by the file, as the file's preparation keeps them (TextLaneWindows::PrepareFile).
    const std::string key = TextLaneWindows::CounterKey(TextLaneWindows::CounterPrefix(GetDbPath(), GetDbPath()),
                                                        params.pid, params.threadName);
    const SharedCounterSeries series = cache.GetCounterSeries(key);
    if (!series) {
        // Queued under the very key looked up above, so a later request finds the series. A
        // further request that arrives before the load is done comes through here again.
        TextLaneWindows::QueueCounterLoad(key, GetDbPath(), params.pid, params.threadName);
        return QueryCounterWindow(*this, counterTable, params, minTimestamp, COUNTER_POINT_LIMIT, samples);
    }
    // AppendWindow is given signed times. A plain cast would turn the largest unsigned value, used
    // as an open end, into -1 and put the end before the samples; capping it gives the largest
    // signed value instead.
    const auto bound = [](uint64_t value) {
        return static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max()));
    };
    series->AppendWindow(bound(minTimestamp), bound(TextQuery::RequestTime(params.startTime)),
                         bound(TextQuery::RequestTime(params.endTime)), COUNTER_POINT_LIMIT, samples);
    // A window without samples is still a success, with nothing to show for it.
    return true;
}

}  // namespace Vorn::Module::Timeline
