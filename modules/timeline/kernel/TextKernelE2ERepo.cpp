/*
 * Reads one imported trace's slices into stage events and joins bound flow points into flows. Each
 * event list takes the same path: a connection is chosen, the shared scan is asked first, and the
 * ordered statement runs when the scan gives nothing. ReadAhead can run the task and flow-point
 * reads early; the matching query then hands out the stored result once and reads afresh after
 * that. QueryFlows belongs at the end, because it takes the events of all three lists and releases
 * the scan. A statement that cannot be prepared or executed sets a shared failure flag and leaves
 * its list empty.
 */
#include "modules/timeline/kernel/TextKernelE2ERepo.h"

#include <future>
#include <string>
#include <string_view>
#include <utility>

#include "common/WorkerThreads.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/timeline/kernel/TextKernelE2ERepoParts.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;
using TextKernelE2EParts::ClassifyAnySlice;
using TextKernelE2EParts::IsPythonStackSlice;
using TextKernelE2EParts::RelabelByCategory;
using TextKernelE2EParts::SLICE_KINDS;

namespace {

KernelE2EFlow MakeFlow(const TextKernelE2ERepo::TextFlowRow& start, KernelE2EStageEvent startEvent,
                       const TextKernelE2ERepo::TextFlowRow& end, KernelE2EStageEvent endEvent)
{
    KernelE2EFlow flow;
    // The start point's category wins when the two differ; a start with an empty one and an end
    // with "async_npu" give "async_npu".
    flow.category = start.cat.empty() ? end.cat.View() : start.cat.View();
    flow.flowId = start.flowId.empty() ? end.flowId.View() : start.flowId.View();
    flow.connectionId = -1;
    flow.from = std::move(startEvent);
    flow.to = std::move(endEvent);
    // Must follow the lines above: it gets nothing but the flow, so category and both ends have to
    // be in place.
    RelabelByCategory(flow);
    return flow;
}

// The slice event of a flow end. One the event statements read keeps the stage its list
// gave it, so its copy is classified again as a read by id would classify it.
struct FlowEndEvent {
    // Borrowed from the slice cache or from the lists passed to QueryFlows; null when the end has
    // no slice or its event was not found.
    const KernelE2EStageEvent* event = nullptr;
    bool classifyAgain = false;

    // Needs a non-null event; QueryFlows drops flows with a null end before it copies.
    KernelE2EStageEvent Copy() const
    {
        KernelE2EStageEvent copy = *event;
        if (classifyAgain) {
            // Cleared first, so nothing of the list's stage carries over into the second
            // classification.
            copy.stage.clear();
            copy.apiKind.clear();
            ClassifyAnySlice(copy);
        }
        return copy;
    }
};

}  // namespace

TextKernelE2ERepo::TextKernelE2ERepo(std::shared_ptr<Database> database, std::string fileId)
    : database(std::move(database)), fileId(std::move(fileId))
{
    // The parameter of the same name has been moved from by now, so the id has to come from the
    // member.
    fileIdText = texts.NewArena()->Keep(this->fileId);
}

// Defined here because the header only declares SliceScan, and destroying the unique_ptr to it
// needs the complete type.
TextKernelE2ERepo::~TextKernelE2ERepo() = default;

// All or nothing, and a repeated call after success borrows no more.
bool TextKernelE2ERepo::PrepareParallelReads()
{
    if (!database || ReadsInParallel()) {
        return ReadsInParallel();
    }
    for (size_t reader = 0; reader < READER_COUNT; ++reader) {
        auto connection = GetTraceDatabase(RankId(fileId));
        if (!connection) {
            // A partial set must not stay: one connection left over plus three from a retry make
            // four, while ReadsInParallel wants exactly three.
            readers.clear();
            return false;
        }
        readers.push_back(std::move(connection));
    }
    return true;
}

// Falls back to the main connection, which is null when the repo was made without a database.
Database* TextKernelE2ERepo::ReaderFor(Reader reader) const
{
    return ReadsInParallel() ? readers[reader].get() : database.get();
}

void TextKernelE2ERepo::ReadAhead(const KernelE2EQueryWindow& window)
{
    if (!ReadsInParallel()) {
        return;
    }
    // The task may hold `window` by reference because its result is awaited before this method
    // returns. Either thread can set `failed`, hence the atomic.
    auto tasks = std::async(std::launch::async, [this, &window] { return ReadHardwareTasks(window); });
    flowPointsAhead = ReadFlowPoints(window);
    tasksAhead = tasks.get();
}

KernelE2EStageEvent TextKernelE2ERepo::ReadSliceFields(const SqliteResultSet& row, const EventStatementColumns& columns,
                                                       KernelE2ETextArena& arena) const
{
    KernelE2EStageEvent event;
    event.id = row.GetUint64At(columns.id);
    // Kept in the arena because a row's text does not outlast the statement's next step.
    event.name = arena.Keep(row.GetTextViewAt(columns.name));
    event.startNs = row.GetUint64At(columns.startNs);
    event.endNs = row.GetUint64At(columns.endNs);
    event.trackId = row.GetUint64At(columns.trackId);
    event.sourceId = fileIdText;
    event.connectionId = -1;
    event.globalTid = event.trackId;
    return event;
}

KernelE2EStageEvent TextKernelE2ERepo::ReadSliceEvent(const SqliteResultSet& row, const EventStatementColumns& columns,
                                                      KernelE2ETextArena& arena) const
{
    KernelE2EStageEvent event = ReadSliceFields(row, columns, arena);
    event.pid = arena.Keep(row.GetTextViewAt(columns.pid));
    const std::string_view tid = row.GetTextViewAt(columns.tid);
    // A stack slice of tid "12" shows "python_stack:text:12", so it stands apart from the ordinary
    // slices of that thread.
    event.tid = IsPythonStackSlice(row, columns) ? arena.Keep(PythonStackTid(tid)) : arena.Keep(tid);
    return event;
}

std::string TextKernelE2ERepo::PythonStackTid(std::string_view tid)
{
    return "python_stack:text:" + std::string(tid);
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::QuerySliceEvents(Database* reader,
                                                                     const KernelE2EQueryWindow& window,
                                                                     SliceList list)
{
    // Checked before the scan as well as the statement, so a repo without a database runs neither.
    if (reader == nullptr) {
        return {};
    }
    if (auto scanned = TakeScannedList(list, window)) {
        return std::move(*scanned);
    }
    return QueryOrderedSliceEvents(*reader, window, list);
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::QueryOrderedSliceEvents(Database& reader,
                                                                            const KernelE2EQueryWindow& window,
                                                                            SliceList list)
{
    const SliceKind& kind = SLICE_KINDS[list];
    std::vector<KernelE2EStageEvent> events;
    // SLICE_WINDOW takes the place of the bare WHERE, so it has to bring its own, and its two
    // parameters are bound below under the same IsOpen test.
    const std::string sql = std::string(SLICE_EVENT_SELECT) + (window.IsOpen() ? "WHERE " : SLICE_WINDOW) +
                            kind.JoinedCondition() + " " + kind.order;
    auto statement = reader.CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("TextKernelE2ERepo: failed to prepare slice event query.");
        // Lets a caller tell, through HadFailure, an unreadable list from one that is empty.
        failed = true;
        return events;
    }
    if (!window.IsOpen()) {
        statement->BindUint64(statement->TakeNextParamIndex(), window.startNs);
        statement->BindUint64(statement->TakeNextParamIndex(), window.endNs);
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("TextKernelE2ERepo: failed to execute slice event query.");
        failed = true;
        return events;
    }
    const EventStatementColumns columns = EventStatementColumns::Of(*rows);
    const auto arena = texts.NewArena();
    while (rows->Next()) {
        KernelE2EStageEvent event = ReadSliceEvent(*rows, columns, *arena);
        // The SQL condition filters first; this second test sees the filled event, its tid
        // included.
        if (kind.keep(event)) {
            events.push_back(event);
        }
    }
    return events;
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::QueryPythonApiEvents(const KernelE2EQueryWindow& window)
{
    // Uses the main connection, leaving the borrowed ones to the other reads.
    return QuerySliceEvents(database.get(), window, PYTHON_LIST);
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::QueryVraxApiEvents(const KernelE2EQueryWindow& window)
{
    return QuerySliceEvents(ReaderFor(VRAX_READER), window, VRAX_LIST);
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::QueryHardwareTasks(const KernelE2EQueryWindow& window,
                                                                       const std::vector<KernelE2EStageEvent>&,
                                                                       const std::vector<KernelE2EStageEvent>&)
{
    // The stored tasks are returned without comparing windows, so this call must get the window
    // ReadAhead had.
    if (tasksAhead) {
        std::vector<KernelE2EStageEvent> tasks = std::move(*tasksAhead);
        // A moved-from optional still holds a value; without the reset a second call would return
        // the emptied list instead of reading.
        tasksAhead.reset();
        return tasks;
    }
    return ReadHardwareTasks(window);
}

std::vector<KernelE2EStageEvent> TextKernelE2ERepo::ReadHardwareTasks(const KernelE2EQueryWindow& window)
{
    return QuerySliceEvents(ReaderFor(TASK_READER), window, TASK_LIST);
}

std::vector<KernelE2EFlow> TextKernelE2ERepo::QueryFlows(const KernelE2EQueryWindow& window,
                                                         const std::vector<KernelE2EStageEvent>& pythonEvents,
                                                         const std::vector<KernelE2EStageEvent>& apiEvents,
                                                         const std::vector<KernelE2EStageEvent>& hardwareTasks)
{
    // Moving the rows keeps the endpoints' pointers into them valid.
    FlowPoints points = flowPointsAhead ? std::move(*flowPointsAhead) : ReadFlowPoints(window);
    flowPointsAhead.reset();
    // Goes before LoadSliceEvents, which skips the slices noted here.
    KeepKnownSliceEvents(pythonEvents, apiEvents, hardwareTasks);
    LoadSliceEvents(points.sliceIds);

    const auto endOf = [this](const std::optional<uint64_t>& slice) -> FlowEndEvent {
        if (!slice) {
            return {};
        }
        // The cache is asked first, as its events were read by id and need no second
        // classification.
        if (const auto read = sliceEventCache.find(*slice); read != sliceEventCache.end()) {
            return {&read->second, false};
        }
        if (const KernelE2EStageEvent* known = knownSliceEvents.Find(*slice)) {
            return {known, true};
        }
        return {};
    };
    // Which flows are kept is settled in order (with its warnings); their copies are shared out.
    struct KeptFlow {
        const FlowEndpoints* ends;
        FlowEndEvent start;
        FlowEndEvent end;
    };
    std::vector<KeptFlow> kept;
    kept.reserve(points.pointsByFlow.size());
    size_t index = 0;
    for (const auto& [first, last] : points.pointsByFlow) {
        const std::string_view flowId = points.rows[first]->flowId;
        // Endpoints stand in the order of pointsByFlow, so the index has to advance before either
        // `continue`.
        const FlowEndpoints& ends = points.endpoints[index++];
        // Two "s" points alone, for example, leave the end unbound.
        if (ends.start == nullptr || ends.end == nullptr) {
            ServerLog::Warn("TextKernelE2ERepo: skip incomplete flow: ", flowId);
            continue;
        }
        const FlowEndEvent startEvent = endOf(ends.startSlice);
        const FlowEndEvent endEvent = endOf(ends.endSlice);
        if (startEvent.event == nullptr || endEvent.event == nullptr) {
            ServerLog::Warn("TextKernelE2ERepo: skip flow without slice endpoint: ", flowId);
            continue;
        }
        kept.push_back({&ends, startEvent, endEvent});
    }
    // A kept flow has both points bound, so the room made for them holds it.
    std::vector<KernelE2EFlow> flows = std::move(points.flows);
    flows.resize(kept.size());
    // With a capacity of 1000, 400 kept flows give 500 > 400 and the spare room is released; 600
    // kept leave it alone.
    if (flows.capacity() / 2 > flows.size()) {
        flows.shrink_to_fit();  // most flows were skipped: the window does not keep their room
    }
    // The vector already has its final size and each index is written by one part, so no lock is
    // needed and the flows keep the order of `kept`.
    ForEachPart(kept.size(), [&kept, &flows](size_t, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            const KeptFlow& flow = kept[i];
            flows[i] = MakeFlow(*flow.ends->start, flow.start.Copy(), *flow.ends->end, flow.end.Copy());
        }
    });
    // The noted events belong to the caller's lists, so no pointer to them may remain after the
    // return; the flows hold copies.
    knownSliceEvents.Clear();
    ReleaseScan();
    return flows;
}

}  // namespace Vorn::Module::Timeline
