// The samples of a counter lane ("unit/counter"): the metric counters of the profiler's
// tables, reduced before they leave, and the two threading-analysis counters of a thread,
// aggregated here into 10 ms buckets.

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "database/DatabaseException.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/sql/RequestWindow.h"
#include "modules/timeline/sql/TraceQueryUtil.h"
#include "modules/timeline/sql/TraceSqlCounter.h"
#include "modules/timeline/sql/TraceSqlSharedOps.h"

namespace Vorn::Module::FullDb {

using Protocol::MetaType;
using Protocol::UnitCounterPoint;
using Server::ServerLog;

using Timeline::TraceSql::NonNegative;

namespace {

// Bound as the divisor of (ts - offset) / width, so it decides the bucket of a sample: one taken
// 25000000 ns after the offset gets bucketId 2.
constexpr uint64_t BUCKET_NS = 10000000;  // 10 ms
constexpr double NS_PER_SECOND = 1000000000.0;

// Relies on the order of MetaType: whatever lies between CpuUsage and HostNetworkUsage, both ends
// included, is read as a host counter, so an enumerator inserted there joins this branch without a
// change here.
bool IsHostCounter(int32_t metaType)
{
    return metaType >= static_cast<int32_t>(MetaType::CpuUsage) &&
           metaType <= static_cast<int32_t>(MetaType::HostNetworkUsage);
}

// Device types are listed one by one instead of as a range; a type that passes neither test is
// turned down by QueryUnitCounter with an error.
bool IsDeviceCounter(int32_t metaType)
{
    static const std::set<MetaType> device = {
        MetaType::AicoreFreq, MetaType::AccPmu, MetaType::Ddr,    MetaType::SocBandwidthLevel,
        MetaType::NpuMem,     MetaType::Hbm,    MetaType::Llc,    MetaType::SamplePmuTimeline,
        MetaType::Nic,        MetaType::Roce,   MetaType::NetdevStats, MetaType::Pcie,
        MetaType::Plovex,     MetaType::Qos,    MetaType::Sio,    MetaType::Ub,
    };
    return device.count(static_cast<MetaType>(metaType)) > 0;
}

// The value objects of the aggregated lanes: no blanks, six decimals for every fraction.
class ValueObject {
public:
    // The key goes in without escaping, so it has to be plain text without quotes or backslashes.
    // A value of 100.0 / 3 is written as 33.333333.
    ValueObject& Add(const char* key, double value)
    {
        char number[64];
        std::snprintf(number, sizeof(number), "%.6f", value);
        return Append(key, number);
    }
    // Writes the number without decimals. A plain int argument converts equally well to both
    // overloads and would not compile, so pass a uint64_t here.
    ValueObject& Add(const char* key, uint64_t value) { return Append(key, std::to_string(value)); }
    // Closes a copy and leaves the stored text open, so members can still be added afterwards.
    std::string Text() const { return text + "}"; }

private:
    ValueObject& Append(const char* key, const std::string& value)
    {
        // A length of 1 means that only the opening brace is there, so the first member gets no
        // comma and each later one does.
        text += (text.size() == 1 ? "\"" : ",\"") + std::string(key) + "\":" + value;
        return *this;
    }

    std::string text = "{";
};

// The join of the host-core tables both aggregations read.
std::string HostCoreJoin(const HostCoreTables& tables)
{
    // The aliases m, d, t and p are part of the contract with both queries. As these are inner
    // joins, a sample without its description, thread or process row drops out.
    return " FROM " + tables.metricTable + " m JOIN " + tables.metricDescTable + " d ON d.id = m.desc_id JOIN " +
           tables.threadTable + " t ON t.id = m.tid_id JOIN " + tables.processTable + " p ON p.id = t.process_id";
}

std::string ThreadStateSql(const HostCoreTables& tables)
{
    // HAVING keeps a bucket only if all four states have a value in it, none is NULL or negative,
    // and the sum is at least 1 and below the int64 maximum. A bucket with active, wait and
    // preemption time but no unknown time is therefore left out, not shown with unknown as 0.
    // startTime is the first sample's time, not the bucket's edge.
    return "WITH metric_data AS ( SELECT m.ts, m.value, LOWER(d.name) AS metricName, CAST((m.ts - ?) / ? AS "
           "INTEGER) AS bucketId" +
           HostCoreJoin(tables) +
           " WHERE p.pid = CAST(? AS INTEGER) AND t.tid = CAST(? AS INTEGER) AND m.ts >= ? AND m.ts <= ?  AND "
           "LOWER(d.name) IN ('active time', 'wait time', 'preemption time', 'unknown time') ) SELECT MIN(ts) - ? AS "
           "startTime, SUM(CASE WHEN metricName = 'active time' THEN value ELSE 0 END) AS activeNs, SUM(CASE WHEN "
           "metricName = 'wait time' THEN value ELSE 0 END) AS syncWaitNs, SUM(CASE WHEN metricName = 'preemption "
           "time' THEN value ELSE 0 END) AS preemptionNs, SUM(CASE WHEN metricName = 'unknown time' THEN value ELSE 0 "
           "END) AS unknownNs FROM metric_data GROUP BY bucketId HAVING COUNT(DISTINCT CASE WHEN value IS NOT NULL "
           "THEN metricName END) = 4 AND COUNT(*) = COUNT(value) AND MIN(value) >= 0 AND SUM(value) >= 1 AND "
           "SUM(value) < 9223372036854775807 ORDER BY MIN(ts)";
}

std::string LlcSql(const HostCoreTables& tables)
{
    // Names are trimmed, lowered and freed of underscores before the comparison, so
    // "LLC_Cache_Hits" counts as 'llc cache hits'. There is no HAVING here: a bucket with hits
    // alone is kept with misses 0, and the caller deals with negative sums. The placeholders must
    // stay in the same order as in ThreadStateSql, since RunBucketQuery binds both alike.
    return "WITH metric_data AS ( SELECT m.ts, m.value, REPLACE(LOWER(TRIM(d.name)), '_', ' ') AS metricName, "
           "CAST((m.ts - ?) / ? AS INTEGER) AS bucketId" +
           HostCoreJoin(tables) +
           " WHERE p.pid = CAST(? AS INTEGER) AND t.tid = CAST(? AS INTEGER) AND m.ts >= ? AND m.ts <= ?  AND "
           "REPLACE(LOWER(TRIM(d.name)), '_', ' ') IN  ('llc hit', 'llc hits', 'llc cache hit', 'llc cache hits', "
           "'llc miss', 'llc misses', 'llc cache miss', 'llc cache misses')) SELECT MIN(ts) - ? AS startTime, "
           "SUM(CASE WHEN metricName IN ('llc hit', 'llc hits', 'llc cache hit', 'llc cache hits') THEN value ELSE 0 "
           "END) AS hits, SUM(CASE WHEN metricName IN ('llc miss', 'llc misses', 'llc cache miss', 'llc cache "
           "misses') THEN value ELSE 0 END) AS misses FROM metric_data GROUP BY bucketId ORDER BY MIN(ts)";
}

// Written as a test for greater than zero so that NaN, which fails every comparison, also becomes
// 0.
double PositiveOrZero(double value)
{
    return value > 0 ? value : 0;
}

// Prepares the bucket query that `buildSql` makes of the host-core tables, binds it (offset,
// bucket width, pid, tid, window, offset) and runs it; null when the request names no thread,
// the tables are missing or the statement does not run.
std::unique_ptr<SqliteResultSet> RunBucketQuery(DbTraceDataBase& database,
                                                std::string (*buildSql)(const HostCoreTables&),
                                                const Protocol::UnitCounterParams& params, uint64_t minTimestamp)
{
    const HostCoreTables tables = database.QueryHostCoreTables();
    // Testing one table name is enough, because QueryHostCoreTables fills in either all four names
    // or none.
    if (params.pid.empty() || params.threadId.empty() || tables.processTable.empty()) {
        return nullptr;
    }
    auto statement = database.CreatePreparedStatement(buildSql(tables));
    if (!statement) {
        return nullptr;
    }
    try {
        // The request's times count from minTimestamp while m.ts is absolute, so the offset is
        // added to both window ends and taken off again in startTime. With an offset of 1000, a
        // request time of 50 is compared as 1050.
        return Timeline::TraceQueryUtil::ExecuteQuery(
            *statement, minTimestamp, BUCKET_NS, params.pid, params.threadId,
            minTimestamp + Timeline::TraceSql::RequestTime(params.startTime),
            minTimestamp + Timeline::TraceSql::RequestTime(params.endTime), minTimestamp);
    } catch (const DatabaseException&) {
        return nullptr;
    }
}

}  // namespace

bool DbTraceDataBase::QueryUnitCounter(const Protocol::UnitCounterParams& params, uint64_t minTimestamp,
                                       std::vector<UnitCounterPoint>& samples)
{
    // Without the host-core tables a threading request is not refused here but goes on to the type
    // tests below, like any other type.
    if (params.metaType == "THREADING_ANALYSIS" && HasHostCoreTables()) {
        if (params.metricGroup == "llc_cache") {
            return QueryLlcCounter(params, minTimestamp, samples);
        }
        // An empty group stands for the thread states, so a request that names no group still gets
        // an answer.
        if (params.metricGroup.empty() || params.metricGroup == "thread_state") {
            return QueryThreadStateCounter(params, minTimestamp, samples);
        }
        ServerLog::Error("Threading counter metric group % is not supported.", params.metricGroup);
        return false;
    }
    auto statement = CreateStatement();
    if (!statement) {
        ServerLog::Error("Query_unit_counter. Failed to prepare sql.", GetErrorMessage());
        return false;
    }
    const int32_t metaType = Timeline::TraceQueryUtil::ParseMetaType(params.metaType);
    std::unique_ptr<SqliteResultSet> rows;
    if (IsHostCounter(metaType)) {
        // A failed query ends in false with nothing added to samples, and the exception does not
        // reach the caller.
        try {
            rows = Timeline::TraceSql::QueryHostCounterRows(statement.get(), params, minTimestamp);
        } catch (const DatabaseException& error) {
            ServerLog::Error("Query host unit counter failed, ", error.what());
            return false;
        }
    } else if (IsDeviceCounter(metaType)) {
        try {
            rows = Timeline::TraceSql::QueryDeviceCounterRows(statement.get(), params, minTimestamp,
                                                              ResolveDeviceId(params.rankId), GetDbPath());
        } catch (const DatabaseException& error) {
            ServerLog::Error("Query device unit counter failed, ", error.what());
            return false;
        }
    } else {
        ServerLog::Error("Counter event type % is not supported.", params.metaType);
        return false;
    }
    Timeline::TraceSql::AppendCounterChangePoints(*rows, COUNTER_POINT_LIMIT, samples);
    return true;
}

bool DbTraceDataBase::QueryThreadStateCounter(const Protocol::UnitCounterParams& params, uint64_t minTimestamp,
                                              std::vector<UnitCounterPoint>& samples)
{
    auto rows = RunBucketQuery(*this, ThreadStateSql, params, minTimestamp);
    if (!rows) {
        return false;
    }
    const BucketWidthMap widths = QueryThreadStateBucketWidths(minTimestamp, params.pid, params.threadId);
    const auto width = widths.find({params.pid, params.threadId});
    // Having no width for this thread counts as an empty lane, not as a failure: the result is
    // true with no samples.
    if (width == widths.end()) {
        return true;
    }
    while (rows->Next()) {
        const double active = rows->GetDouble("activeNs");
        const double syncWait = rows->GetDouble("syncWaitNs");
        const double preemption = rows->GetDouble("preemptionNs");
        const double unknown = rows->GetDouble("unknownNs");
        const double total = active + syncWait + preemption + unknown;
        // Guards the divisions below; the negated form also skips a total that is NaN.
        if (!(total > 0)) {
            continue;
        }
        ValueObject value;
        // With 6000000 ns active, 3000000 waiting, 1000000 preempted and 0 unknown, the total is
        // 10000000: Active is 60.000000 and activeSeconds 0.006000.
        value.Add("Active", active * 100 / total)
            .Add("Sync Wait", syncWait * 100 / total)
            .Add("Preemption", preemption * 100 / total)
            .Add("Unknown", unknown * 100 / total)
            .Add("activeSeconds", active / NS_PER_SECOND)
            .Add("syncWaitSeconds", syncWait / NS_PER_SECOND)
            .Add("preemptionSeconds", preemption / NS_PER_SECOND)
            .Add("unknownSeconds", unknown / NS_PER_SECOND)
            .Add("bucketWidthNs", width->second);
        samples.push_back({NonNegative(rows->GetInt64("startTime")), value.Text()});
    }
    return true;
}

bool DbTraceDataBase::QueryLlcCounter(const Protocol::UnitCounterParams& params, uint64_t minTimestamp,
                                      std::vector<UnitCounterPoint>& samples)
{
    auto rows = RunBucketQuery(*this, LlcSql, params, minTimestamp);
    if (!rows) {
        return false;
    }
    uint64_t width = QueryLlcBucketWidth();
    // The thread's own bucket width is looked up only when the LLC query yields none. If that
    // fails too, the samples still go out with a bucketWidthNs of 0, unlike the thread-state lane,
    // which then stays empty.
    if (width == 0) {
        const BucketWidthMap widths = QueryThreadStateBucketWidths(minTimestamp, params.pid, params.threadId);
        const auto found = widths.find({params.pid, params.threadId});
        width = found == widths.end() ? 0 : found->second;
    }
    while (rows->Next()) {
        // Clamped before they are summed, so that both rates stay within 0 to 100: 30 hits and 10
        // misses give a hitRate of 75 and a missRate of 25.
        const double hits = PositiveOrZero(rows->GetDouble("hits"));
        const double misses = PositiveOrZero(rows->GetDouble("misses"));
        const double total = hits + misses;
        if (!(total > 0)) {
            continue;
        }
        ValueObject value;
        value.Add("hits", hits)
            .Add("misses", misses)
            .Add("totalAccesses", total)
            .Add("hitRate", hits * 100 / total)
            .Add("missRate", misses * 100 / total)
            .Add("bucketWidthNs", width);
        samples.push_back({NonNegative(rows->GetInt64("startTime")), value.Text()});
    }
    return true;
}

}  // namespace Vorn::Module::FullDb
