// The lane tree of an imported rank: one lane per process, under it its thread, python
// call-stack and counter lanes, processes nested by parentPid, and the metric counters moved
// under the CPU and NPU metric lanes.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/StringUtil.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceLaneNodes.h"
#include "modules/timeline/textdb/TextLaneWindows.h"
#include "modules/timeline/tracedb/MetricLanes.h"
#include "modules/timeline/textdb/TextLaneSummarySql.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/sql/TraceSqlByName.h"
#include "modules/timeline/sql/TraceSqlSharedOps.h"

namespace Vorn::Module::Timeline {

using Protocol::UnitTrack;
using Server::ServerLog;

namespace {

// Depths count from 0, so a deepest slice at 3 gives a lane of 4 rows. The IS NULL test is needed
// because in SQL a comparison with NULL is not true, and slices without a category would drop out.
// A track with nothing but python slices gets no row.
constexpr const char* LANE_DEPTH_SQL =
    "SELECT track_id, COALESCE(MAX(depth) + 1, 0) AS maxDepth FROM slice WHERE cat IS NULL OR cat != "
    "'python_function' GROUP BY track_id";
// Counts the slices the statement above leaves out. Grouped by process and thread id instead of
// track, since the call-stack lane is looked up by that pair.
constexpr const char* PYTHON_STACK_DEPTH_SQL =
    "SELECT t.pid, t.tid, COALESCE(MAX(s.depth) + 1, 0) AS maxDepth FROM slice s JOIN thread t ON s.track_id = "
    "t.track_id WHERE s.cat = 'python_function' GROUP BY t.pid, t.tid";
// The order of the lanes on screen comes from here: sort index, then name. The track id settles
// ties, so equal names do not change places between loads.
constexpr const char* ALL_THREADS_BY_PID_SQL =
    "select track_id,tid, pid, thread_name, thread_sort_index FROM thread where pid is not null ORDER BY pid ASC, "
    "thread_sort_index ASC, thread_name ASC, track_id ASC";

using PythonStackDepths = std::map<std::pair<std::string, std::string>, int32_t>;

// A negative depth reads as 0.
int32_t ReadDepth(const SqliteResultSet& rows)
{
    // Caps the value before narrowing: 3000000000 becomes 2147483647 instead of wrapping to a
    // negative number. The explicit template argument is needed because the two operands have
    // different types.
    return static_cast<int32_t>(std::min<uint64_t>(rows.GetUint64("maxDepth"), std::numeric_limits<int32_t>::max()));
}

// Serves both the scan of the slice table and the stored summary, so either statement has to
// return track_id and maxDepth. If it cannot be prepared or run, the map is empty and the lanes
// get depth 0.
std::map<uint64_t, int32_t> QueryLaneDepths(Database& database, const char* sql)
{
    std::map<uint64_t, int32_t> depths;
    auto statement = database.CreatePreparedStatement(sql);
    auto rows = statement ? statement->ExecuteQuery() : nullptr;
    while (rows && rows->Next()) {
        depths[rows->GetUint64("track_id")] = ReadDepth(*rows);
    }
    return depths;
}

// Works like QueryLaneDepths, but keyed by the pair of process and thread id. An empty map means
// that no call-stack lanes are added.
PythonStackDepths QueryPythonStackDepths(Database& database, const char* sql)
{
    PythonStackDepths depths;
    auto statement = database.CreatePreparedStatement(sql);
    auto rows = statement ? statement->ExecuteQuery() : nullptr;
    while (rows && rows->Next()) {
        depths[{rows->GetStringByName("pid"), rows->GetStringByName("tid")}] = ReadDepth(*rows);
    }
    return depths;
}

// A python call-stack lane goes right before each thread lane whose thread has one.
void InsertPythonStackLanes(const std::string& rankId, const TextProcessInfo& process,
                            const PythonStackDepths& depths, UnitTrack& processLane)
{
    const std::string metaType = TextTraceDatabase::GetTextMetaTypeName(true);
    // The children go into a new list because inserting into the one being walked would invalidate
    // the loop's iterators. The reserved size covers the existing lanes; call-stack lanes come on
    // top.
    std::vector<std::unique_ptr<UnitTrack>> children;
    children.reserve(processLane.children.size());
    for (auto& child : processLane.children) {
        // Counter lanes are passed over: they have no thread id to look up.
        const auto depth = child->type == FullDb::TRACK_THREAD ? depths.find({process.pid, child->threadId})
                                                               : depths.end();
        if (depth != depths.end()) {
            auto lane = FullDb::MakeUnitTrack(FullDb::TRACK_THREAD, rankId, process.pid, process.processName, metaType);
            // Built from the child's id, so this has to happen before the child is moved below.
            // QueryThreads derives its ids with the same helper.
            lane->threadId = TextTraceDatabase::MakePythonStackThreadId(child->threadId, true);
            lane->threadName = "Python Stack " + child->threadId;
            lane->maxDepth = depth->second;
            children.push_back(std::move(lane));
        }
        children.push_back(std::move(child));
    }
    // By now the old list holds just emptied pointers, so it has to be replaced as a whole.
    processLane.children = std::move(children);
}

}  // namespace

// Reads the threads of all processes in one query, so that building the tree needs no query per
// process. Within a process the order of the statement is kept. A failure is logged and gives an
// empty map, which leaves the process lanes without thread lanes.
std::map<std::string, std::vector<TextThreadInfo>> TextTraceDatabase::QueryAllThreadsByPid()
{
    std::map<std::string, std::vector<TextThreadInfo>> threads;
    auto statement = CreatePreparedStatement(ALL_THREADS_BY_PID_SQL);
    if (!statement) {
        ServerLog::Error("Query all thread failed!.");
        return threads;
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Query all thread failed to get result set.", statement->GetErrorMessage());
        return threads;
    }
    while (rows->Next()) {
        TextThreadInfo thread;
        thread.trackId = rows->GetUint64("track_id");
        thread.tid = rows->GetStringByName("tid");
        thread.pid = rows->GetStringByName("pid");
        // AddThreadTrack looks counters up by this converted name, so the keys of the counter map
        // have to be in the same form.
        thread.threadName = StringUtil::Utf8ToLocal(rows->GetStringByName("thread_name"));
        thread.sortIndex = rows->GetUint32("thread_sort_index");
        // The key is read before the thread is emptied: std::move is just a cast, and the strings
        // are taken inside push_back.
        threads[thread.pid].push_back(std::move(thread));
    }
    return threads;
}

// Adds exactly one child per call, on which QueryUnitMetadata relies when it takes the last child
// as the new lane. A thread whose process id and name are both found among the counters becomes a
// counter lane; otherwise it becomes a thread lane.
void TextTraceDatabase::AddThreadTrack(const std::string& rankId, const CounterInfoMap& counters, UnitTrack& process,
                                       const TextThreadInfo& thread)
{
    auto lane = std::make_unique<UnitTrack>();
    lane->metaType = GetTextMetaTypeName(false);
    lane->cardId = rankId;
    lane->processId = thread.pid;
    lane->threadName = thread.threadName;
    const auto counter = counters.find({thread.pid, thread.threadName});
    if (counter != counters.end()) {
        // A counter lane gets a data type but no thread id.
        lane->type = FullDb::TRACK_COUNTER;
        lane->dataType = GetCounterDataType(counter->second);
    } else {
        lane->type = FullDb::TRACK_THREAD;
        lane->threadId = thread.tid;
        const std::string& name = thread.threadName;
        if (name.starts_with("Group") && name.ends_with("Communication")) {
            std::string group = TraceSql::ExtractCommunicationGroupName(name);
            // True when at least one character is not a digit. "group_a1" is kept, while "12345"
            // and an empty text leave groupNameValue unset.
            if (group.find_first_not_of("0123456789") != std::string::npos) {
                lane->groupNameValue = std::move(group);
            }
        }
    }
    process.children.push_back(std::move(lane));
}

// Loads depths, counters, processes and threads first, then builds one lane per process and nests
// them. It returns true even when some of these queries found nothing; the tree then has fewer
// lanes or depths of 0.
bool TextTraceDatabase::QueryUnitMetadata(const std::string& rankId, std::vector<std::unique_ptr<UnitTrack>>& out)
{
    // The lanes' first requests follow the tree: their window reads need the summaries.
    // Keyed by the file, as the lanes' requests look the summaries up (RepoSliceCache::CachePrefix).
    TextLaneWindows::PrepareFile(GetDbPath(), GetDbPath(), rankId);
    std::map<uint64_t, int32_t> laneDepths;
    PythonStackDepths pythonDepths;
    CounterInfoMap counters;
    {
        // A summary stored with the rank answers what the scans of slice and counter would.
        auto lock = LockPath();
        // The lock is held over both the check and the three reads, so that another holder of it
        // cannot change the summary in between.
        if (HasCurrentLaneSummary()) {
            laneDepths = QueryLaneDepths(*this, LaneSummarySql::LANE_DEPTH_SQL);
            pythonDepths = QueryPythonStackDepths(*this, LaneSummarySql::PYTHON_STACK_DEPTH_SQL);
            counters = ReadCounterInfo(LaneSummarySql::COUNTER_INFO_SQL);
        } else {
            // Released before the scans, which can take long on a large trace and do not use the
            // summary.
            lock.unlock();
            laneDepths = QueryLaneDepths(*this, LANE_DEPTH_SQL);
            pythonDepths = QueryPythonStackDepths(*this, PYTHON_STACK_DEPTH_SQL);
            counters = QueryAllCounterInfo();
        }
    }
    const std::vector<TextProcessInfo> processes = QueryAllProcesses();
    const auto threads = QueryAllThreadsByPid();

    std::vector<std::unique_ptr<UnitTrack>> processLanes;
    processLanes.reserve(processes.size());
    for (const TextProcessInfo& process : processes) {
        auto processLane = FullDb::MakeUnitTrack(FullDb::TRACK_PROCESS, rankId, process.pid, process.processName, "");
        processLane->parentPid = process.parentPid;
        processLane->label = process.label;
        // A process without threads still gets its lane, as others may be nested under it.
        const auto ofProcess = threads.find(process.pid);
        if (ofProcess != threads.end()) {
            for (const TextThreadInfo& thread : ofProcess->second) {
                AddThreadTrack(rankId, counters, *processLane, thread);
                // The lane AddThreadTrack has just appended; the reference is used up before the
                // next call can make the list grow.
                UnitTrack& added = *processLane->children.back();
                if (added.type == FullDb::TRACK_THREAD) {
                    const auto depth = laneDepths.find(thread.trackId);
                    // A thread without a row in the depth map has no slices of its own kind, so
                    // its lane gets depth 0.
                    added.maxDepth = depth == laneDepths.end() ? 0 : depth->second;
                }
            }
        }
        // Comes after the thread loop, because it places call-stack lanes next to thread lanes
        // that already exist, and before the process lane is moved away.
        InsertPythonStackLanes(rankId, process, pythonDepths, *processLane);
        processLanes.push_back(std::move(processLane));
    }
    // The lanes were added in the order of the processes, so position i in one list belongs to
    // position i in the other.
    TraceSql::BuildProcessTree(out, processes, std::move(processLanes));
    // Works on the finished tree, so it has to come after the nesting.
    GroupMetricCounters(rankId, out);
    return true;
}

}  // namespace Vorn::Module::Timeline
