/*
 * Turns lane, detail and slice-search requests into query records, reads them through the data
 * engine and shapes the slices for the answer. Readers copy the engine pointer under the mutex and
 * query after releasing it, so a long read does not block the others. Lane and detail requests
 * also hand that engine to the layout helper, which supplies depths and child slices. Searches by
 * name and thread lists build a default engine when none is set, while the RL marker searches then
 * give nothing.
 */
#include "modules/timeline/render/RenderEngine.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/ServerLog.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "modules/timeline/engine/DataEngine.h"
#include "modules/timeline/engine/RepositoryFactory.h"
#include "modules/timeline/render/CommunicationDetailLookup.h"
#include "modules/timeline/render/SliceRepoHelper.h"
#include "modules/timeline/sql/SelfTime.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

namespace {

// The processes of an imported trace whose slices the RL markers are looked for on.
constexpr const char* KVIX_RL_PROCESS_LABEL = "CPU";
// Both QueryKvixRlDetail and HasKvixRlSlice use this list and the label above, so the two answers
// cover the same processes.
constexpr std::array<const char*, 2> KVIX_RL_EXCLUDED_PROCESSES = {"Python", "VRAX"};

const std::string& MetaTypeName(Protocol::MetaType type)
{
    return Protocol::MetaTypeNames.at(Protocol::MetaTypeValue(type));
}

// The meta type a lane request names; an unknown name throws, and the framework answers the
// request as failed with this text.
int RequireMetaType(const std::string& name)
{
    constexpr size_t SHOWN = 64;
    if (const std::optional<int> type = Protocol::FindMetaTypeByName(name)) {
        return *type;
    }
    // The name comes from the request, so the message repeats a bounded part of it: a 70-character
    // name appears as its first 64 characters and three dots.
    const std::string shown = name.size() > SHOWN ? name.substr(0, SHOWN) + "..." : name;
    throw std::invalid_argument("unknown metaType \"" + shown + "\"");
}

SliceQuery MakeThreadTracesQuery(const Protocol::UnitThreadTracesParams& params, uint64_t minTimestamp,
                                 uint64_t trackId)
{
    SliceQuery query;
    query.trackId = trackId;
    query.startTime = static_cast<uint64_t>(params.startTime);
    query.endTime = static_cast<uint64_t>(params.endTime);
    // The same minimum is later subtracted from the slices' times in ToTraceSliceItem, so both
    // must come from one request.
    query.timeOffset = minTimestamp;
    query.metaType = RequireMetaType(params.metaType);
    query.cat = PYTHON_FUNCTION_CATEGORY;
    query.rankId = RankId(params.cardId);
    query.dbPath = DbPath(params.dbPath);
    query.isFilterPythonFunction = params.isFilterPythonFunction;
    query.isPythonStack = params.isPythonStack;
    return query;
}

// The lane name of a python call-stack row: per thread in imported traces, per process in
// profiler databases.
std::string PythonStackThreadId(const Protocol::UnitThreadTracesParams& params)
{
    // Thread "7" of an imported trace becomes "python_stack:text:7", and process "12" of a PyTorch
    // API lane becomes "python_stack:12"; other kinds keep their thread id.
    if (params.metaType == MetaTypeName(Protocol::MetaType::Text)) {
        return "python_stack:text:" + params.threadId;
    }
    if (params.metaType == MetaTypeName(Protocol::MetaType::PytorchApi)) {
        return "python_stack:" + params.processId;
    }
    return params.threadId;
}

// Moves the names out of `slice`, so checks on the name must come before this call. The
// subtractions are unsigned and rely on the caller having dropped slices that start before the
// minimum: with minimum 1000, a slice from 1500 to 1800 becomes 500 to 800.
Protocol::TraceSliceItem ToTraceSliceItem(CompeteSlice& slice, uint32_t depth, uint64_t minTimestamp,
                                          const std::string& threadId)
{
    Protocol::TraceSliceItem item;
    item.id = std::to_string(slice.id);
    item.name = std::move(slice.name);
    item.cname = std::move(slice.cname);
    item.duration = slice.endTime - slice.startTime;
    item.startTime = slice.startTime - minTimestamp;
    item.endTime = slice.endTime - minTimestamp;
    item.depth = static_cast<int32_t>(depth);
    item.threadId = threadId;
    return item;
}

// Leaves the time window unset, because the slice's times are known only after it has been read;
// QueryThreadDetail fills them in for its second read.
SliceQuery MakeThreadDetailQuery(const Protocol::ThreadDetailParams& params, uint64_t trackId)
{
    SliceQuery query;
    query.trackId = trackId;
    query.metaType = RequireMetaType(params.metaType);
    query.rankId = RankId(params.rankId);
    query.dbPath = DbPath(params.dbPath);
    query.sliceId = params.id;
    query.isPythonStack = params.isPythonStack;
    return query;
}

void FillDetail(const CompeteSlice& slice, Protocol::UnitThreadDetailResponse& detail)
{
    detail.selfTime = 0;
    detail.args = slice.args;
    detail.modelStreamIds = slice.modelStreamIds;
    detail.title = slice.name;
    detail.duration = slice.endTime - slice.startTime;
    // These times stay absolute, unlike the ones in a lane answer.
    detail.rawStartTime = slice.startTime;
    detail.rawEndTime = slice.endTime;
    detail.inputShapes = slice.inputShapes;
    detail.inputDataTypes = slice.inputDataTypes;
    detail.inputFormats = slice.inputFormats;
    detail.outputShapes = slice.outputShapes;
    detail.outputDataTypes = slice.outputDataTypes;
    detail.outputFormats = slice.outputFormats;
}

// The time within [start, end) that the rows at `childDepth` cover, overlaps counted once.
// The rows come in start order.
uint64_t CoveredByChildren(const std::vector<SimpleSlice>& rows, uint32_t childDepth, uint64_t start, uint64_t end)
{
    // Each child counts clipped to the slice (SelfTime), and once where children overlap.
    uint64_t covered = 0;
    // Time before `reach` is already counted. In a slice from 0 to 100, children at 10 to 40 and
    // 30 to 60 add 30 and then 20.
    uint64_t reach = start;
    for (const SimpleSlice& row : rows) {
        // The python branch of QueryThreadDetail does not ask for a single depth, so rows at other
        // depths have to be passed over here.
        if (row.depth != childDepth) {
            continue;
        }
        const uint64_t added = SelfTime::ClippedLength(row.startTime, row.endTime, reach, end);
        if (added != 0) {
            covered += added;
            // Moves only when a child added time, so a child nested in an earlier one cannot pull
            // it back and have time counted twice.
            reach = std::min(row.endTime, end);
        }
    }
    return covered;
}

}  // namespace

std::shared_ptr<RenderEngine> RenderEngine::Instance()
{
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static const std::shared_ptr<RenderEngine> engine = std::make_shared<RenderEngine>();
    return engine;
}

std::shared_ptr<RenderEngine> GetSharedRenderEngine()
{
    return RenderEngine::Instance();
}

// Names are compared exactly, including case, when QueryThreadTraces hides flag events.
RenderEngine::RenderEngine() : syncEventNames{"SET_FLAG", "WAIT_FLAG", "set_event", "wait_event"}
{
}

void RenderEngine::SetDataEngine(std::shared_ptr<DataEngineInterface> engine)
{
    const std::lock_guard lock(engineMutex);
    // Queries already running hold their own share of the former engine, so it lives until the
    // last of them ends.
    dataEngine = std::move(engine);
}

void RenderEngine::QueryThreadTraces(const Protocol::UnitThreadTracesParams& params,
                                     Protocol::UnitThreadTracesBody& result, uint64_t minTimestamp, uint64_t trackId)
{
    // Built first, so an unknown meta type throws before the layout or the data engine does any
    // work.
    const SliceQuery query = MakeThreadTracesQuery(params, minTimestamp, trackId);
    std::shared_ptr<DataEngineInterface> engine;
    {
        const std::lock_guard lock(engineMutex);
        engine = dataEngine;
    }

    SliceRepoHelper helper;
    helper.SetRepository(engine);
    SliceIdSet ids;
    uint64_t depthCount = 0;
    SliceDepthMap depths;
    // The layout yields the ids to draw, the depth of each and the total depth count. The data
    // engine then reads just those ids, and the layout's depths replace whatever depth the records
    // carry.
    if (params.isPythonStack) {
        helper.BuildPythonStack(query, ids, depthCount, depths);
    } else {
        helper.BuildThreadStack(query, ids, depthCount, depths);
    }

    std::vector<CompeteSlice> slices;
    if (engine) {
        engine->QueryCompeteSlice(query, std::vector<uint64_t>(ids.begin(), ids.end()), slices);
    }
    for (CompeteSlice& slice : slices) {
        slice.depth = depths[slice.id];  // an id the layout did not place lands at depth 0
    }
    // Slices are appended to their depth's row in this order, so each row comes out sorted by
    // start time.
    std::sort(slices.begin(), slices.end(), [](const CompeteSlice& a, const CompeteSlice& b) {
        return std::tie(a.depth, a.startTime) < std::tie(b.depth, b.startTime);
    });

    const std::string threadId = params.isPythonStack ? PythonStackThreadId(params) : params.threadId;
    for (CompeteSlice& slice : slices) {
        // Hiding happens after the layout, so the remaining slices keep their depths and maxDepth
        // does not shrink.
        if (params.isHideFlagEvents && syncEventNames.contains(slice.name)) {
            continue;
        }
        // Both cases would wrap the unsigned subtractions in ToTraceSliceItem into huge durations
        // or start times.
        if (slice.endTime < slice.startTime || slice.startTime < minTimestamp) {
            continue;
        }
        const uint32_t depth = slice.depth;
        // Rows are added on demand, and depths jumped over stay as empty rows, so a row's index
        // always equals its depth.
        if (result.data.size() <= depth) {
            result.data.resize(size_t{depth} + 1);
        }
        result.data[depth].push_back(ToTraceSliceItem(slice, depth, minTimestamp, threadId));
    }
    // maxDepth is what the layout reported, while currentMaxDepth counts the rows present in this
    // answer, down to the deepest slice kept.
    result.maxDepth = depthCount;
    result.currentMaxDepth = result.data.size();

    const std::string trackKey = RepoSliceCache::MakeTrackKey(RepoSliceCache::CachePrefix(query), trackId);
    // Any other flag value is reported as no python function.
    result.havePythonFunction =
        RepoSliceCache::Instance().GetPythonFunctionFlag(trackKey) == RepoSliceCache::HAS_PYTHON_FUNCTION;
}

void RenderEngine::QueryThreadDetail(const Protocol::ThreadDetailParams& params,
                                     Protocol::UnitThreadDetailResponse& detail, uint64_t trackId)
{
    // Not const: the same record serves two reads, first for the slice by id, then for its
    // children by time window.
    SliceQuery query = MakeThreadDetailQuery(params, trackId);
    std::shared_ptr<DataEngineInterface> engine;
    {
        const std::lock_guard lock(engineMutex);
        engine = dataEngine;
    }
    CompeteSlice slice;
    if (engine) {
        engine->QuerySliceDetail(query, slice);
    }
    FillDetail(slice, detail);
    if (slice.isCommunication) {
        AddCommunicationDetail(params, slice.name, detail);
    }

    // The window is now the slice's own absolute times, so no offset may be added to them.
    query.startTime = slice.startTime;
    query.endTime = slice.endTime;
    query.timeOffset = 0;
    SliceRepoHelper helper;
    helper.SetRepository(engine);
    std::vector<SimpleSlice> rows;
    if (params.isPythonStack) {
        helper.QueryPythonFunctionSlices(query, rows);
    } else {
        // Only the next depth inside the slice counts: no copy of the whole cached track.
        helper.QueryTrackSlicesAtDepth(query, slice.depth + 1, rows);
    }
    const uint64_t covered = CoveredByChildren(rows, slice.depth + 1, slice.startTime, slice.endTime);
    // A slice without children keeps self time 0, as the panel has always shown it.
    if (covered != 0 && covered <= detail.duration) {
        // Children covering 60 of a slice lasting 100 leave 40, and full cover leaves 0. The upper
        // bound in the condition keeps this unsigned subtraction from wrapping.
        detail.selfTime = detail.duration - covered;
    }
}

std::shared_ptr<DataEngineInterface> RenderEngine::GetDataEngine()
{
    const std::lock_guard lock(engineMutex);
    // The check and the creation share one lock, so concurrent callers get the same engine. It is
    // stored, so GetSetDataEngine returns it from then on. The mutex is not recursive: do not call
    // either getter while holding it.
    if (!dataEngine) {
        auto engine = std::make_shared<DataEngine>();
        engine->SetRepositoryFactory(std::make_shared<RepositoryFactory>());
        dataEngine = std::move(engine);
    }
    return dataEngine;
}

std::shared_ptr<DataEngineInterface> RenderEngine::GetSetDataEngine()
{
    const std::lock_guard lock(engineMutex);
    return dataEngine;
}

CompeteSlice RenderEngine::FindSliceByName(const std::string& rankId, const std::string& name, uint64_t timePoint,
                                           const std::string& metaTypeName)
{
    CompeteSlice slice;
    const std::optional<int> metaType = Protocol::FindMetaTypeByName(metaTypeName);
    // Unlike in lane and detail requests, an unknown kind is no error here; the caller gets the
    // default record.
    if (!metaType) {
        return slice;
    }
    SliceQuery query;
    query.rankId = RankId(rankId);
    query.name = name;
    query.metaType = *metaType;
    query.timePoint = timePoint;
    if (!GetDataEngine()->FindSliceByTimepointAndName(query, slice)) {
        Server::ServerLog::Warn("Failed to find slice, name is: %", name);
    }
    return slice;
}

std::vector<CompeteSlice> RenderEngine::QuerySliceDetailByNameList(const std::string& fileId, int32_t dataType,
                                                                   const std::string& processName,
                                                                   const std::vector<std::string>& names)
{
    if (processName.empty() || names.empty()) {
        Server::ServerLog::Warn("Fail to query slice detail by name list");
        return {};
    }
    NameListQuery query;  // its default window is none
    query.fileId = fileId;
    query.processName = processName;
    query.names = names;
    if (dataType == TEXT_QUERY_KIND) {
        query.metaType = Protocol::MetaTypeValue(Protocol::MetaType::Text);
    } else {
        // In a profiler database the process name selects the meta type; a name outside the map is
        // still queried, as Unknown.
        const auto found = Protocol::ProcessNameMetaTypes.find(processName);
        query.metaType = found == Protocol::ProcessNameMetaTypes.end()
                             ? Protocol::MetaTypeValue(Protocol::MetaType::Unknown)
                             : Protocol::MetaTypeValue(found->second);
    }
    std::vector<CompeteSlice> slices;
    GetDataEngine()->FindSliceByNameList(query, slices);
    return slices;
}

std::vector<CompeteSlice> RenderEngine::QueryKvixRlDetail(const std::string& fileId, int32_t dataType,
                                                          const std::vector<std::string>& names, uint64_t startTime,
                                                          uint64_t endTime)
{
    if (names.empty()) {
        Server::ServerLog::Warn("Fail to query kvix rl detail.");
        return {};
    }
    NameListQuery query;
    query.fileId = fileId;
    query.names = names;
    query.metaType = Protocol::MetaTypeValue(dataType == TEXT_QUERY_KIND ? Protocol::MetaType::Text
                                                                        : Protocol::MetaType::KvixEvents);
    query.startTime = startTime;
    query.endTime = endTime;
    query.excludedProcessNames = {KVIX_RL_EXCLUDED_PROCESSES.begin(), KVIX_RL_EXCLUDED_PROCESSES.end()};
    query.processLabel = KVIX_RL_PROCESS_LABEL;
    // Takes only an engine that already exists, whereas QuerySliceDetailByNameList would create
    // one.
    const std::shared_ptr<DataEngineInterface> engine = GetSetDataEngine();
    if (!engine) {
        return {};
    }
    std::vector<CompeteSlice> slices;
    engine->FindSliceByNameList(query, slices);
    return slices;
}

bool RenderEngine::HasKvixRlSlice(const std::string& fileId, int32_t dataType, const std::vector<std::string>& names)
{
    if (names.empty() || !GetSetDataEngine()) {
        return false;
    }
    if (dataType == TEXT_QUERY_KIND) {
        // The cast gives null when the rank's database is not a text trace database, and the
        // search then falls through to the general query below.
        const auto text = std::dynamic_pointer_cast<TextTraceDatabase>(GetTraceDatabase(RankId(fileId)));
        const std::optional<bool> found =
            text ? text->HasNamedSliceOnLabelledProcesses(
                       names, KVIX_RL_PROCESS_LABEL, {KVIX_RL_EXCLUDED_PROCESSES.begin(), KVIX_RL_EXCLUDED_PROCESSES.end()})
                 : std::nullopt;
        // Tests whether there is an answer, not what it is: a definite false is returned too, and
        // only a missing answer goes on.
        if (found) {
            return *found;
        }
    }
    // The start lies after the end on purpose, which means no time window; the matching slices are
    // read and only their presence counts.
    return !QueryKvixRlDetail(fileId, dataType, names, std::numeric_limits<uint64_t>::max(), 0).empty();
}

ThreadInfoMap RenderEngine::GetAllThreadInfo(const ThreadInfoQuery& query)
{
    ThreadInfoMap threads;
    if (query.metaType != Protocol::MetaTypeValue(Protocol::MetaType::Text)) {
        Server::ServerLog::Warn("GetAllThreadInfo only implemented for text process type");
        return threads;
    }
    // Creates the default data engine if none is set, so imported traces can be asked before
    // registration.
    GetDataEngine()->QueryThreadInfo(query, threads);
    return threads;
}

}  // namespace Vorn::Module::Timeline
