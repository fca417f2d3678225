// Counter lanes of a rank: the device metric tables under "NPU Metrics", the host metric
// tables under "CPU Metrics", and the process, thread and counter lanes of the host-core
// tables of a threading-analysis database with their bucket widths.

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/StringUtil.h"
#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/counter/CounterTrackDefinitions.h"
#include "modules/timeline/counter/CounterTrackSql.h"

namespace Vorn::Module::FullDb {

using Protocol::MetaType;
using Protocol::MetaTypeValue;
using Protocol::UnitTrack;
using Server::ServerLog;
using Timeline::CounterTrackRegistry;

namespace {

// The device meta types in the order their groups are listed.
constexpr MetaType DEVICE_COUNTER_ORDER[] = {
    MetaType::Hbm,        MetaType::Llc,   MetaType::SamplePmuTimeline, MetaType::Qos,    MetaType::Sio,
    MetaType::Ub,         MetaType::Nic,   MetaType::Roce,              MetaType::NetdevStats, MetaType::Pcie,
    MetaType::Plovex,     MetaType::AicoreFreq, MetaType::AccPmu,        MetaType::Ddr,
    MetaType::SocBandwidthLevel, MetaType::NpuMem,
};

// The meta type name given to the process, thread and counter lanes built from the host-core
// tables.
constexpr const char* THREADING_ANALYSIS = "THREADING_ANALYSIS";
constexpr const char* DIE_ID_COLUMN = "dieId";
constexpr uint64_t THREAD_STATE_BUCKET_NS = 10000000;  // 10 ms

// Builds the SQL condition that recognises LLC hit and miss metrics. The lane list, HasLlcMetrics
// and QueryLlcBucketWidth all use it, so they agree on what counts as LLC. The alias is pasted
// into the text and must name a table with a name column.
std::string LlcTest(const std::string& alias)
{
    // Ignores case, outer spaces and the choice of underscore or space, so "LLC_Cache_Hits"
    // matches as "llc cache hits". Trimming happens before the replacement, so a leading
    // underscore turns into a space that stays and prevents a match.
    return "REPLACE(LOWER(TRIM(" + alias +
           ".name)), '_', ' ') IN ('llc hit', 'llc hits', 'llc cache hit', 'llc cache hits', 'llc miss', 'llc misses', "
           "'llc cache miss', 'llc cache misses')";
}

// Expects the row to have the columns "name" and "types". The name serves as both the lane's id
// and its label.
UnitTrackPtr MakeCounterLane(const std::string& cardId, const std::string& groupName, const std::string& processName,
                             const std::string& metaTypeName, const SqliteResultSet& row)
{
    UnitTrackPtr lane = MakeUnitTrack(TRACK_COUNTER, cardId, groupName, processName, metaTypeName);
    lane->threadId = row.GetStringByName("name");
    lane->threadName = lane->threadId;
    // The types arrive as one comma-separated text, so "a,b" becomes two series on the same lane.
    lane->dataType = StringUtil::SplitByRegex(row.GetStringByName("types"), ",");
    return lane;
}

// Counts question marks in the text without parsing it, so it is right only while the statement
// has none inside a literal or comment.
size_t CountPlaceholders(const std::string& sql)
{
    return static_cast<size_t>(std::count(sql.begin(), sql.end(), '?'));
}

// One counter lane of a threading-analysis thread.
UnitTrackPtr MakeThreadCounterLane(const std::string& cardId, const std::string& processId,
                                   const std::string& processName, const std::string& threadId, bool threadState,
                                   uint64_t bucketWidthNs)
{
    // The flag picks one of two fixed shapes, thread state or LLC cache, each with its own metric
    // group and series names. The ids and the bucket width are set the same way for both.
    UnitTrackPtr lane = MakeUnitTrack(TRACK_COUNTER, cardId, processId, processName, THREADING_ANALYSIS);
    lane->threadId = threadId;
    lane->bucketWidthNs = bucketWidthNs;
    if (threadState) {
        lane->threadName = "Thread State";
        lane->metricGroup = "thread_state";
        lane->dataType = {"Active", "Sync Wait", "Preemption", "Unknown"};
    } else {
        lane->threadName = "LLC Cache";
        lane->metricGroup = "llc_cache";
        lane->dataType = {"LLC Hits", "LLC Misses"};
    }
    return lane;
}

// The host thread lanes (children of host processes with a thread id) by global tid; the
// first lane of a global tid keeps it.
std::unordered_map<std::string, UnitTrack*> IndexHostLanes(DbTraceDataBase::UnitTrackList& lanes)
{
    // The index holds plain pointers to tracks owned by the lane list. They point at the tracks
    // and not at list slots, so appending lanes keeps them valid, but removing a track would not.
    std::unordered_map<std::string, UnitTrack*> index;
    const std::string processName = MetaTypeText(MetaType::Process);
    for (UnitTrackPtr& root : lanes) {
        if (root->metaType != processName) {
            continue;
        }
        for (UnitTrackPtr& child : root->children) {
            if (!child->threadId.empty()) {
                // For these lanes the processId field holds the global tid, so it serves as the
                // key. try_emplace leaves an existing entry alone, which is how the first lane
                // wins.
                index.try_emplace(child->processId, child.get());
            }
        }
    }
    return index;
}

// What one thread's thread-state buckets give its width.
struct BucketStats {
    // Holds durations of complete buckets only, while the gaps below are taken from all buckets.
    // Width must not be called while this is empty.
    std::vector<uint64_t> completeDurations;
    uint64_t lastStart = 0;
    // The maximum stands for "no gap seen yet", so a thread with a single bucket gets its width
    // from the median duration.
    uint64_t smallestGap = std::numeric_limits<uint64_t>::max();
    // Keeps the first bucket from being compared with the initial lastStart of 0, which would
    // record its whole timestamp as a gap.
    bool hasLast = false;

    // Takes one thread's buckets in ascending order of start, as the ORDER BY in
    // QueryThreadStateBucketWidths delivers them.
    void Add(uint64_t start, double duration, bool complete)
    {
        // Equal starts give no gap, and a start that goes backwards is skipped because the
        // unsigned subtraction would wrap to a huge number.
        if (hasLast && lastStart < start) {
            smallestGap = std::min(smallestGap, start - lastStart);
        }
        lastStart = start;
        hasLast = true;
        // 2^63: durations at or above it do not fit the width.
        constexpr double DURATION_LIMIT = 9223372036854775808.0;
        // A duration below 1.0 would be cut to 0, and a width of 0 means "no thread-state lane" to
        // the metadata query.
        if (complete && duration >= 1.0 && duration < DURATION_LIMIT) {
            completeDurations.push_back(static_cast<uint64_t>(duration));
        }
    }

    // The smaller of the smallest gap and the (upper) median duration.
    uint64_t Width()
    {
        // Takes the element at index size / 2 of the sorted order. Durations 8, 10, 12 and 14 give
        // 12; with a smallest gap of 10 the width is 10.
        const auto middle = completeDurations.begin() + static_cast<std::ptrdiff_t>(completeDurations.size() / 2);
        // Puts just the middle element in its sorted place, so the vector is left reordered. The
        // iterator stays valid and then points at the median.
        std::nth_element(completeDurations.begin(), middle, completeDurations.end());
        return std::min(smallestGap, *middle);
    }
};

}  // namespace

// ---- Device counters ----

bool DbTraceDataBase::QueryDeviceCounterMetadata(const std::string& cardId, UnitTrackList& lanes)
{
    // The label is built first and filled group by group. It joins the lanes at the end and only
    // if some group was added, so a rank without device counters gets no empty label.
    UnitTrackPtr top = MakeNpuMetricsLabel(cardId);
    const std::string deviceId = ResolveDeviceId(cardId);
    bool succeeded = true;
    for (const MetaType type : DEVICE_COUNTER_ORDER) {
        // The first group whose query fails ends the loop. The groups collected before it are
        // still listed, although the method then returns false.
        if (!AddDeviceCounterGroup(cardId, deviceId, MetaTypeValue(type), *top)) {
            succeeded = false;
            break;
        }
    }
    if (!top->children.empty()) {
        lanes.push_back(std::move(top));
    }
    return succeeded;
}

bool DbTraceDataBase::AddDeviceCounterGroup(const std::string& cardId, const std::string& deviceId, int32_t metaType,
                                            UnitTrack& top)
{
    std::string groupName;
    std::string metaTypeName;
    std::string sql;
    // A type without a usable definition or table is skipped and reported as true, so the
    // remaining groups are still tried. False is kept for a statement that fails to prepare or
    // run.
    if (!BuildDeviceCounterListSql(metaType, groupName, metaTypeName, sql)) {
        return true;
    }
    UnitTrackPtr group = MakeLabelTrack(cardId, groupName, groupName, metaTypeName);
    auto statement = CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Query counter metadata failed!.");
        return false;
    }
    for (size_t i = 0; i < CountPlaceholders(sql); ++i) {
        // Whatever number of placeholders the built statement has, each one takes the device id. A
        // statement with two gets the same id twice, and one with none gets no binding.
        statement->BindText(statement->TakeNextParamIndex(), deviceId);
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Query counter metadata. Failed to get result set.", statement->GetErrorMessage());
        return false;
    }
    while (rows->Next()) {
        group->children.push_back(MakeCounterLane(cardId, groupName, "", metaTypeName, *rows));
    }
    // The group is attached to the label only if it has lanes, which also decides whether the
    // label itself is listed.
    if (!group->children.empty()) {
        top.children.push_back(std::move(group));
    }
    return true;
}

// Fills the group name, type name and statement for one device meta type. The two names may
// already be set when it returns false, so the caller must not use the outputs in that case.
bool DbTraceDataBase::BuildDeviceCounterListSql(int32_t metaType, std::string& groupName, std::string& metaTypeName,
                                                std::string& sql)
{
    CounterTrackRegistry registry;
    Timeline::RegisterCounterTrackDefinitions(registry);
    metaTypeName = Protocol::GetMetaTypeName(metaType).value_or("");
    groupName = registry.GetCounterGroupName(metaType);
    const std::string table = registry.GetCounterTableName(metaType);
    // An empty text stands for a missing definition; any one of the three is enough to refuse the
    // type.
    if (metaTypeName.empty() || groupName.empty() || table.empty()) {
        ServerLog::Error("Counter event type % is not supported.", std::to_string(metaType));
        return false;
    }
    if (!CheckTableExist(table)) {
        ServerLog::Warn("Query counter metadata failed, table ", table, " Not Exist.");
        return false;
    }
    const bool dieIdApplies = metaType == MetaTypeValue(MetaType::AicoreFreq) || metaType == MetaTypeValue(MetaType::Qos);
    // The column is looked up only for the two meta types above. For them the die id is used if
    // this database's table has the column, so tables without it still get a valid statement.
    const bool hasDieId = dieIdApplies && CheckColumnExist(table, DIE_ID_COLUMN);
    sql = Timeline::BuildCounterTrackListSql(registry, metaType, hasDieId);
    return true;
}

// ---- Host counters ----

void DbTraceDataBase::QueryHostCounterMetadata(const std::string& cardId, UnitTrackList& lanes)
{
    CounterTrackRegistry registry;
    Timeline::BuildCpuUsageCounterTrack(registry);
    for (const auto& entry : registry.hostDefinitions) {  // by meta type
        // Reports no outcome: a group that fails is logged and the loop goes on, unlike the device
        // groups, where a failure stops the listing.
        AddHostCounterGroup(cardId, registry, entry.first, lanes);
    }
}

void DbTraceDataBase::AddHostCounterGroup(const std::string& cardId, const CounterTrackRegistry& registry,
                                          int32_t metaType, UnitTrackList& lanes)
{
    const std::string sql = Timeline::BuildCounterTrackNamesSql(registry, metaType);
    const std::string metaTypeName = Protocol::GetMetaTypeName(metaType).value_or("");
    // at() throws for an unknown type, so metaType must be a key of hostDefinitions, as it is in
    // the loop above. The reference lives as long as the registry.
    const std::string& groupName = registry.hostDefinitions.at(metaType).groupName;
    UnitTrackPtr group = MakeLabelTrack(cardId, groupName, groupName, metaTypeName);
    // A missing table shows here as a failed prepare.
    auto statement = CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Failed to query host counter metadata. metaType is %", metaTypeName);
        return;
    }
    // Nothing is bound here, as the host statements are run without a device id.
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to get result set of querying counter metadata. metaType is %.", metaTypeName);
        return;
    }
    while (rows->Next()) {
        group->children.push_back(MakeCounterLane(cardId, groupName, groupName, metaTypeName, *rows));
    }
    if (!group->children.empty()) {
        // The shared CPU label is looked up or created only once a group has lanes, so a database
        // without host counters does not gain an empty one.
        FindOrAddCpuMetricsLabel(cardId, lanes).children.push_back(std::move(group));
    }
}

// ---- Threading analysis ----

bool DbTraceDataBase::QueryThreadingAnalysisMetadata(const std::string& cardId, UnitTrackList& lanes)
{
    // Run this after the host lanes are in the list. Threads whose global tid matches a host lane
    // hang their counters there; the rest are placed under process lanes made here, so an earlier
    // call would find nothing to attach to.
    const HostCoreTables tables = QueryHostCoreTables();
    if (tables.processTable.empty()) {  // all four or none
        return false;
    }
    // The two empty ids switch off the filters, so one query gives the widths of all threads and
    // the loop below just looks them up.
    const BucketWidthMap widths = QueryThreadStateBucketWidths(TraceTimeManager::Instance().GetMinTimestamp(), "", "");
    const bool dbHasLlc = HasLlcMetrics();
    const uint64_t llcWidth = dbHasLlc ? QueryLlcBucketWidth() : 0;

    // An empty SQL literal stands in when the thread table has neither spelling of the column, so
    // the result always has a hostGlobalTid column to read.
    std::string globalTidExpression = "''";
    if (CheckColumnExist(tables.threadTable, "global_tid")) {
        globalTidExpression = "CAST(t.global_tid AS TEXT)";
    } else if (CheckColumnExist(tables.threadTable, "globalTid")) {
        globalTidExpression = "CAST(t.globalTid AS TEXT)";
    }
    const bool hasGlobalTid = globalTidExpression != "''";
    // One row per thread; a process without threads gives none. The ordering by process row id
    // keeps a process's threads together, which the loop relies on to open and close process
    // lanes. EXISTS asks whether this thread has an LLC sample of its own.
    const std::string sql =
        "SELECT p.id AS processRowId, p.pid AS processId, p.name AS processName, t.tid AS threadId, t.name AS "
        "threadName, " +
        globalTidExpression + " AS hostGlobalTid, EXISTS(SELECT 1 FROM " + tables.metricTable + " lm JOIN " +
        tables.metricDescTable + " ld ON ld.id = lm.desc_id WHERE lm.tid_id = t.id AND " + LlcTest("ld") +
        ") AS hasLlc FROM " + tables.processTable + " p JOIN " + tables.threadTable +
        " t ON t.process_id = p.id ORDER BY p.id, t.id";
    auto statement = CreatePreparedStatement(sql);
    auto rows = statement ? statement->ExecuteQuery() : nullptr;
    if (!rows) {
        return false;
    }

    std::unordered_map<std::string, UnitTrack*> hostLanes;
    if (hasGlobalTid) {
        hostLanes = IndexHostLanes(lanes);
    }
    UnitTrackPtr process;
    uint64_t previousRowId = 0;
    // Lists the finished process if it kept any thread. A process whose threads all went to host
    // lanes, or had no counters, is dropped.
    const auto closeProcess = [&process, &lanes]() {
        if (process && !process->children.empty()) {
            lanes.push_back(std::move(process));
        }
    };
    while (rows->Next()) {
        const uint64_t processRowId = rows->GetUint64("processRowId");
        const std::string processId = rows->GetStringByName("processId");
        std::string processName = rows->GetStringByName("processName");
        if (processName.empty()) {
            processName = "Process " + processId;
        }
        // Compares row ids and not pids, so two process rows that share a pid get separate lanes.
        // The null test opens the first process even if its row id is 0.
        if (!process || processRowId != previousRowId) {
            closeProcess();
            process = MakeUnitTrack(TRACK_PROCESS, cardId, processId, processName, THREADING_ANALYSIS);
        }
        previousRowId = processRowId;

        const std::string threadId = rows->GetStringByName("threadId");
        std::string threadName = rows->GetStringByName("threadName");
        if (threadName.empty()) {
            threadName = "Thread " + threadId;
        }
        UnitTrackPtr thread = MakeUnitTrack(TRACK_THREAD, cardId, processId, processName, THREADING_ANALYSIS);
        thread->threadId = threadId;
        thread->threadName = threadName;
        const auto width = widths.find({processId, threadId});
        // A missing entry means the thread had no complete bucket with a usable duration. It is
        // read as 0, and the thread then gets no thread-state lane.
        const uint64_t threadWidth = width == widths.end() ? 0 : width->second;
        if (threadWidth != 0) {
            thread->children.push_back(MakeThreadCounterLane(cardId, processId, processName, threadId, true, threadWidth));
        }
        // Both tests are needed: the database may describe LLC metrics while this thread has no
        // sample of them.
        if (dbHasLlc && rows->GetInt64("hasLlc") != 0) {
            // The LLC width is one value for the whole database. If no gap was found it is 0 and
            // the thread-state width is used, which may itself be 0.
            thread->children.push_back(MakeThreadCounterLane(cardId, processId, processName, threadId, false,
                                                             llcWidth != 0 ? llcWidth : threadWidth));
        }
        if (thread->children.empty()) {
            continue;
        }
        const std::string hostGlobalTid = rows->GetStringByName("hostGlobalTid");
        // An empty id goes straight to the end iterator, so a thread without a global tid is never
        // matched to a host lane.
        const auto hostLane = hostGlobalTid.empty() ? hostLanes.end() : hostLanes.find(hostGlobalTid);
        if (hostLane != hostLanes.end()) {
            UnitTrackList& target = hostLane->second->children;
            // Only the counter lanes move to the host lane; the thread track made above is
            // discarded, so the thread does not appear twice.
            std::move(thread->children.begin(), thread->children.end(), std::back_inserter(target));
        } else {
            process->children.push_back(std::move(thread));
        }
    }
    // The loop closes a process when the next one begins, so the last one has to be closed here.
    closeProcess();
    return true;
}

// Gives a width for each pid and tid pair with at least one usable complete bucket. Failures and
// missing tables give an empty map, and an empty id means no filter on that id.
DbTraceDataBase::BucketWidthMap DbTraceDataBase::QueryThreadStateBucketWidths(uint64_t minTimestamp,
                                                                               const std::string& processId,
                                                                               const std::string& threadId)
{
    BucketWidthMap widths;
    const HostCoreTables tables = QueryHostCoreTables();
    if (tables.processTable.empty()) {
        return widths;
    }
    // Groups samples into 10 ms buckets counted from minTimestamp: with a minimum of 1000, ts
    // 10000999 falls in bucket 0 and 10001000 in bucket 1. A bucket is complete when all four
    // metric names occur, no value is NULL or negative, and the sum is above zero. COUNT(m.value)
    // skips NULLs, so comparing it with COUNT(*) finds them.
    const std::string sql =
        "SELECT p.pid AS processId, t.tid AS threadId, MIN(m.ts) AS ts, SUM(m.value) AS duration, COUNT(DISTINCT "
        "LOWER(d.name)) = 4 AND COUNT(*) = COUNT(m.value) AND MIN(m.value) >= 0 AND SUM(m.value) > 0 AS complete "
        "FROM " +
        tables.metricTable + " m JOIN " + tables.threadTable + " t ON t.id = m.tid_id JOIN " + tables.metricDescTable +
        " d ON d.id = m.desc_id JOIN " + tables.processTable +
        " p ON p.id = t.process_id WHERE (? = '' OR p.pid = CAST(? AS INTEGER)) AND (? = '' OR t.tid = CAST(? AS "
        "INTEGER)) AND LOWER(d.name) IN ('active time', 'wait time', 'preemption time', 'unknown time') GROUP BY "
        "p.pid, t.tid, CAST((m.ts - ?) / ? AS INTEGER) ORDER BY p.pid, t.tid, MIN(m.ts)";
    auto statement = CreatePreparedStatement(sql);
    if (!statement) {
        return widths;
    }
    // Each id is bound twice, first for the test against the empty text and then for the
    // comparison, with the process pair ahead of the thread pair.
    for (const std::string* id : {&processId, &processId, &threadId, &threadId}) {
        statement->BindText(statement->TakeNextParamIndex(), *id);
    }
    statement->BindUint64(statement->TakeNextParamIndex(), minTimestamp);
    statement->BindUint64(statement->TakeNextParamIndex(), THREAD_STATE_BUCKET_NS);
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        return widths;
    }
    std::map<std::pair<std::string, std::string>, BucketStats> buckets;
    while (rows->Next()) {
        BucketStats& stats = buckets[{rows->GetStringByName("processId"), rows->GetStringByName("threadId")}];
        // Incomplete buckets are passed on too, because their starts still count towards the
        // smallest gap.
        stats.Add(rows->GetUint64("ts"), rows->GetDouble("duration"), rows->GetUint64("complete") != 0);
    }
    for (auto& [key, stats] : buckets) {
        // Guards Width, which reads the median and needs at least one duration. Threads left out
        // here are absent from the map.
        if (!stats.completeDurations.empty()) {
            widths.emplace(key, stats.Width());
        }
    }
    return widths;
}

// Looks at the metric descriptions only, so true does not promise samples. The hasLlc column of
// the lane query settles that for each thread.
bool DbTraceDataBase::HasLlcMetrics()
{
    const HostCoreTables tables = QueryHostCoreTables();
    if (tables.processTable.empty()) {
        return false;
    }
    auto statement = CreatePreparedStatement("SELECT 1 FROM " + tables.metricDescTable + " d WHERE " + LlcTest("d") +
                                             " LIMIT 1");
    auto rows = statement ? statement->ExecuteQuery() : nullptr;
    return rows && rows->Next();
}

// Finds the smallest positive gap between LLC samples of the same thread, over all threads.
// Samples at 100, 110 and 130 have gaps of 10 and 20 and give 10. A result of 0 means no width is
// known.
uint64_t DbTraceDataBase::QueryLlcBucketWidth()
{
    const HostCoreTables tables = QueryHostCoreTables();
    if (tables.processTable.empty()) {
        return 0;
    }
    // DISTINCT merges a hit and a miss taken at the same time into one sample. LAG has no value
    // for a thread's first sample, and the test for a gap above 0 removes that row. Partitioning
    // by thread keeps the times of different threads from forming gaps.
    const std::string sql = "WITH llc_samples AS ( SELECT DISTINCT m.tid_id, m.ts FROM " + tables.metricTable +
                            " m  JOIN " + tables.metricDescTable + " d ON d.id = m.desc_id WHERE " + LlcTest("d") +
                            "), llc_gaps AS ( SELECT ts - LAG(ts) OVER (PARTITION BY tid_id ORDER BY ts) AS gap FROM "
                            "llc_samples) SELECT MIN(gap) AS bucketWidth FROM llc_gaps WHERE gap > 0";
    auto statement = CreatePreparedStatement(sql);
    auto rows = statement ? statement->ExecuteQuery() : nullptr;
    if (!rows || !rows->Next()) {
        return 0;
    }
    // The lower bound of 0 keeps a negative reading from becoming a huge unsigned width.
    return static_cast<uint64_t>(std::max<int64_t>(rows->GetInt64("bucketWidth"), 0));
}

}  // namespace Vorn::Module::FullDb
