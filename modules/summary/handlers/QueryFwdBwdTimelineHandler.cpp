/*
 * Answers the forward/backward timeline of one pipeline stage. HandleRequest splits the stage into
 * ranks, lets a shared thread pool fill one table entry per rank, waits for all of them, links
 * matching point-to-point operators into flows and computes the time bounds. Each rank is read
 * from the step task table where possible and otherwise through the flow queries. The flows need
 * the complete table, so they are built before its entries move into the response, and the bounds
 * are taken from the response afterwards.
 */
#include "modules/summary/handlers/QueryFwdBwdTimelineHandler.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <future>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/StringUtil.h"
#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "framework/ThreadPool.h"
#include "framework/TraceIdManager.h"
#include "modules/summary/handlers/SummaryHandlerSupport.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Summary {

namespace {

using Protocol::PipelineComponent;
using Protocol::PipelineFlowPoint;
using Protocol::PipelineRankTrace;
using Protocol::TraceSliceItem;
using Server::ServerLog;

constexpr const char* FP_BP_COMPONENT = "FP/BP";
// Also the key by which BuildP2PFlows finds the component again, so writer and reader must share
// it.
constexpr const char* P2P_COMPONENT = "P2P Op";
constexpr const char* STEP_TASK_TABLE = "StepTaskInfo";
constexpr size_t POOL_THREADS = 4;

// At most four ranks are read at once, whatever the number of requests in flight.
ThreadPool& RankPool()
{
    // Created on first use and shared by all requests; the language runs this initialisation once
    // even when requests arrive together.
    static ThreadPool pool(POOL_THREADS);
    return pool;
}

std::string TrimBlanks(const std::string& text)
{
    // Strips spaces alone, so a tab stays. For " 3 " first and last are both 1, and one character
    // is kept; a text of nothing but spaces becomes empty.
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return "";
    }
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// Only A to Z are lowered, as the operator names are plain ASCII.
std::string LowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Takes over the items and adds the component even when there are none, so an empty list still
// shows up in the answer.
void AddComponent(PipelineRankTrace& entry, const char* name, std::vector<TraceSliceItem> items)
{
    PipelineComponent component;
    component.component = name;
    component.traceList = std::move(items);
    entry.componentList.push_back(std::move(component));
}

// minTime and maxTime over the first and last item of every non-empty component.
void BoundTimeline(Protocol::PipelineFwdBwdTimelineResponse& response)
{
    for (const PipelineRankTrace& trace : response.traceList) {
        for (const PipelineComponent& component : trace.componentList) {
            if (component.traceList.empty()) {
                continue;
            }
            // Looks at the two end items alone, so the result depends on the order in which the
            // query filled the list. Items starting at 10 and 20 with durations 5 and 7 widen the
            // bounds to cover 10 to 27.
            const TraceSliceItem& first = component.traceList.front();
            const TraceSliceItem& last = component.traceList.back();
            response.minTime = std::min(response.minTime, first.startTime);
            response.maxTime = std::max(response.maxTime, last.startTime + last.duration);
        }
    }
}

}  // namespace

// "(0, 1,,2)" gives "0", "1" and "2". Repeated ranks are kept in their places, which HandleRequest
// allows for.
std::vector<std::string> QueryFwdBwdTimelineHandler::SplitStage(const std::string& stageId)
{
    std::string text = stageId;
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '(' || c == ')'; }), text.end());
    std::vector<std::string> ranks;
    for (const std::string& piece : StringUtil::SplitByRegex(text, ",")) {
        std::string rank = TrimBlanks(piece);
        if (!rank.empty()) {
            ranks.push_back(std::move(rank));
        }
    }
    return ranks;
}

bool QueryFwdBwdTimelineHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto* query = RequestAs<Protocol::PipelineFwdBwdTimelineRequest>(request);
    if (query == nullptr) {
        return false;
    }
    auto response = NewAnswer<Protocol::PipelineFwdBwdTimelineResponse>(*query);
    std::string error;
    if (!query->params.CheckParams(error)) {
        return AnswerParamsError(std::move(response));
    }
    const std::vector<std::string> ranks = SplitStage(query->params.stageId);
    if (ranks.empty()) {
        SetRequestError(GET_RANK_IDS_FAILED);
        return Answer(std::move(response), false);
    }

    // This request's own table: its tasks write only their rank's entry, which exists before
    // any task is queued, so the map's shape never changes while they run.
    auto table = std::make_shared<RankTable>();
    for (const std::string& rank : ranks) {
        response->rankList.push_back(rank);
        // Does nothing for a rank already present, so a repeated rank has one entry and one task,
        // though rankList names it each time.
        table->try_emplace(rank);
    }
    const std::string traceId = TraceIdManager::GetTraceId();
    const std::string stepId = query->params.stepId;
    const std::string clusterPath = query->params.clusterPath;
    std::vector<std::pair<std::string, std::future<bool>>> tasks;
    for (auto& [rank, entry] : *table) {
        // A rank named twice is queried once; its entry is copied to both places below.
        PipelineRankTrace* target = &entry;
        // Holding `table` in the task keeps the entry behind `target` alive, and a map does not
        // move its items. The rank is captured by an initialiser because a structured binding
        // cannot be captured by name before C++20.
        tasks.emplace_back(rank, RankPool().AddTask(
                                     [table, target, rank = rank, stepId, clusterPath]() {
                                         return QueryByRank(rank, stepId, clusterPath, *target);
                                     },
                                     traceId));
    }
    // Waits for every task, as the table is read right after. An exception from a task comes out
    // of get() and is logged; neither it nor a false result fails the request, and the rank keeps
    // whatever its entry holds.
    for (auto& [rank, task] : tasks) {
        try {
            task.get();
        } catch (const std::exception& failure) {
            ServerLog::Error("Failed to query fwd/bwd timeline of rank ", rank, ": ", failure.what());
        }
    }

    // Has to run before the entries are moved below, which would leave it empty operator lists to
    // search.
    BuildP2PFlows(response->flowList, ranks, *table);
    // Each entry moves to its rank's last place in the stage and is copied to earlier ones.
    std::map<std::string, size_t> lastPlace;
    // Later places overwrite earlier ones: for the ranks 0, 1, 0 the last place of rank 0 is 2, so
    // place 0 gets a copy and place 2 the entry itself.
    for (size_t place = 0; place < ranks.size(); ++place) {
        lastPlace[ranks[place]] = place;
    }
    for (size_t place = 0; place < ranks.size(); ++place) {
        PipelineRankTrace& entry = table->at(ranks[place]);
        response->traceList.push_back(lastPlace[ranks[place]] == place ? std::move(entry) : entry);
    }
    BoundTimeline(*response);
    return Answer(std::move(response), true);
}

// Runs on a pool thread and writes to its own entry alone. The database is looked up by rank first
// and by file name within the cluster path second.
bool QueryFwdBwdTimelineHandler::QueryByRank(const std::string& rank, const std::string& stepId,
                                             const std::string& clusterPath, PipelineRankTrace& entry)
{
    auto database = Timeline::GetTraceDatabase(RankId(rank));
    if (database == nullptr) {
        database = Timeline::GetTraceDatabaseByFileName(clusterPath, RankId(rank));
    }
    if (database == nullptr) {
        ServerLog::Error("Failed to query fwd/bwd timeline data by rank due to null connection for database.");
        return false;
    }
    // Falling back on the same entry works because QueryFromKvix returns false only before it has
    // added a component; otherwise the rank would show its phases twice.
    if (QueryFromKvix(rank, *database, entry)) {
        return true;
    }
    return QueryByFlow(rank, stepId, *database, entry);
}

bool QueryFwdBwdTimelineHandler::QueryFromKvix(const std::string& rank, Timeline::VirtualTraceDatabase& database,
                                               PipelineRankTrace& entry)
{
    if (!database.CheckTableExist(STEP_TASK_TABLE)) {
        ServerLog::Warn("The table of step task is not exist, skip to query fwd/bwd info from kvix.");
        return false;
    }
    entry.rank = rank;
    std::vector<TraceSliceItem> phases;
    // A query that succeeds without phases counts as a failure too, so the flow queries get their
    // turn.
    if (!database.QueryFwdBwdDataFromKvix(phases) || phases.empty()) {
        ServerLog::Error("Fail to query fwd/bwd info from kvix.");
        return false;
    }
    AddComponent(entry, FP_BP_COMPONENT, std::move(phases));
    std::vector<TraceSliceItem> operators;
    // Operators are optional here: without them the rank keeps its phases, and BuildP2PFlows
    // passes it over for lack of the component.
    if (database.QueryCommunicationOpsWithConnectionId(operators)) {
        AddComponent(entry, P2P_COMPONENT, std::move(operators));
    } else {
        ServerLog::Warn("Query Fwd/Bwd timeline from kvix without p2p communication op info.");
    }
    return true;
}

// Succeeds even when a query fails: the warning is logged and the component is added with whatever
// was read, possibly nothing, which BoundTimeline skips.
bool QueryFwdBwdTimelineHandler::QueryByFlow(const std::string& rank, const std::string& stepId,
                                             Timeline::VirtualTraceDatabase& database, PipelineRankTrace& entry)
{
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    uint64_t start = minTimestamp;
    // The signed maximum, so the open end still fits a signed 64-bit integer.
    uint64_t end = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // Only imported traces know a step's range; the others keep the whole range.
    database.QueryStepDuration(stepId, start, end);
    const Timeline::TraceSql::TimeRange range{start, end};
    entry.rank = rank;
    std::vector<TraceSliceItem> phases;
    if (!database.QueryFwdBwdDataByFlow(rank, minTimestamp, range, phases)) {
        ServerLog::Warn("Failed to query fwd/bwd detail trace data for rank ", rank);
    }
    AddComponent(entry, FP_BP_COMPONENT, std::move(phases));
    std::vector<TraceSliceItem> operators;
    if (!database.QueryP2PCommunicationOpData(rank, minTimestamp, range, operators)) {
        ServerLog::Warn("Failed to query p2p operator detail for rank ", rank);
    }
    AddComponent(entry, P2P_COMPONENT, std::move(operators));
    return true;
}

// Links operators of the stage that share the same `extra` text. It collects the operator lists,
// groups their items by that text, keeps the groups of exactly two, and puts the sending side
// first in each flow.
void QueryFwdBwdTimelineHandler::BuildP2PFlows(std::vector<std::vector<PipelineFlowPoint>>& flowList,
                                               const std::vector<std::string>& stageRanks, const RankTable& table)
{
    // Keys point into the table's items, which outlive this call; only keys of two points
    // are sorted, so a stage of many operators does not build a map of copied texts.
    struct Ends {
        std::array<std::pair<const std::string*, const TraceSliceItem*>, 2> points{};
        size_t count = 0;
    };
    // The "P2P Op" component of each rank, a rank named twice counted once.
    std::vector<std::pair<const std::string*, const PipelineComponent*>> sources;
    std::set<std::string> seen;
    size_t items = 0;
    for (const std::string& rank : stageRanks) {
        const auto found = table.find(rank);
        // A rank without an entry is passed over. Counting a repeated rank again would double its
        // items and spoil the test for exactly two.
        if (found == table.end() || !seen.insert(rank).second) {
            continue;
        }
        const auto& components = found->second.componentList;
        const auto p2p = std::find_if(components.begin(), components.end(),
                                      [](const PipelineComponent& c) { return c.component == P2P_COMPONENT; });
        if (p2p != components.end()) {
            sources.emplace_back(&found->first, &*p2p);
            items += p2p->traceList.size();
        }
    }
    std::unordered_map<std::string_view, Ends> byKey;
    byKey.reserve(items);
    for (const auto& [rank, p2p] : sources) {
        for (const TraceSliceItem& item : p2p->traceList) {
            // An empty key identifies nothing and would group unrelated operators.
            if (item.extra.empty()) {
                continue;
            }
            Ends& ends = byKey[item.extra];
            // The array holds two points but the count goes on, so a third item with the same key
            // is noticed: the count is 3 and the key gives no flow, rather than a pair picked by
            // chance.
            if (ends.count < ends.points.size()) {
                ends.points[ends.count] = {rank, &item};
            }
            ++ends.count;
        }
    }
    std::vector<std::pair<std::string_view, const Ends*>> pairs;
    for (const auto& [key, ends] : byKey) {
        if (ends.count == 2) {
            pairs.emplace_back(key, &ends);
        }
    }
    // An unordered map has no fixed order; sorting by key gives the same data the same flow order
    // each time. Keys are unique, so there are no ties.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    flowList.reserve(flowList.size() + pairs.size());
    for (const auto& [key, ends] : pairs) {
        std::vector<PipelineFlowPoint> points;
        for (const auto& [rank, item] : ends->points) {
            points.push_back({*rank, item->startTime, item->name});
        }
        // The points stand in stage order, which says nothing about direction. With a "Receive"
        // operator on the first rank and a "Send" on the second they are swapped; with "Send"
        // already first, or with neither word in the names, the order stays.
        const bool swap = LowerAscii(points[1].opName).find("send") != std::string::npos ||
                          LowerAscii(points[0].opName).find("receive") != std::string::npos;
        if (swap) {
            std::swap(points[0], points[1]);
        }
        flowList.push_back(std::move(points));
    }
}

}  // namespace Vorn::Module::Summary
