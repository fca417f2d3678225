/*
 * Reads one rank's Python calls, VRAX API calls and hardware tasks from its trace database and
 * pairs them by connection id into flow links. A read first tries row-id parts and falls back to
 * one ordered statement, and both ways are meant to give the same rows in the same order. Tasks
 * come from one scan, which ReadAhead may make early, and are then picked and ordered by the ids
 * the events carry. Names and ids shown as text live in the arenas of the shared `texts`. Links
 * point into the event lists passed in, while flows hold copies.
 */
#include "modules/timeline/kernel/DbKernelE2ERepo.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/SqliteResultSet.h"
#include "framework/ServerLog.h"
#include "common/WorkerThreads.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr uint64_t PYTHON_STACK_TYPE = 50003;
// Stands for a stored NULL. Neither map of events by connection holds this key, so looking it up
// finds nothing and needs no test of its own.
constexpr int64_t NO_CONNECTION = -1;

// The sort keys and their plainness are what the row-id parts are put in order by.
constexpr const char* PYTHON_API_SELECT =
    "SELECT api.ROWID AS id, str.value AS name, api.startNs AS startNs, api.endNs AS endNs, "
    "api.globalTid AS globalTid, api.type AS type, COALESCE(conn.connectionId, api.connectionId) AS connectionId, "
    "api.globalTid AS sortKey1, CAST(api.startNs AS INTEGER) AS sortKey2, api.ROWID AS sortKey3, "
    "(typeof(api.globalTid) = 'integer' AND api.startNs IS NOT NULL) AS plainOrder "
    "FROM PYTORCH_API api JOIN STRING_IDS str ON api.name = str.id "
    "LEFT JOIN CONNECTION_IDS conn ON api.connectionId = conn.id ";
// PYTORCH_API keeps its times as text: compared as numbers, not byte by byte.
constexpr const char* PYTHON_API_WINDOW =
    "WHERE CAST(api.endNs AS INTEGER) >= ? AND CAST(api.startNs AS INTEGER) <= ? AND ";
// The alias str has to stay: the same text filters the joined names, the subquery of NameIdIn and
// the statement of ReadNameTexts. SQLite's LIKE ignores ASCII case, so it may let through more
// names than the later stage test keeps.
constexpr const char* PYTHON_API_NAME_FILTER =
    "(str.value LIKE 'Enqueue%' OR str.value LIKE 'Dequeue%' OR str.value LIKE '<built-in%' OR "
    "str.value LIKE 'aten::%' OR str.value LIKE 'npu::%' OR str.value LIKE 'vllm::%') ";
// Has to name the same keys as sortKey1 to sortKey3, or the single statement and the row-id parts
// would order events differently. As text, start '1000' would sort before '999', hence the cast.
// The row id settles equal starts.
constexpr const char* PYTHON_API_ORDER = "ORDER BY api.globalTid ASC, CAST(api.startNs AS INTEGER) ASC, api.ROWID ASC";

// The id here is the connection id, not a row id, and there is no separate connectionId column:
// ReadVraxEvent takes both values from id. NULL counts as plain for that key, because calls
// without a connection are read too.
constexpr const char* VRAX_API_SELECT =
    "SELECT ca.connectionId AS id, str.value AS name, ca.startNs AS startNs, ca.endNs AS endNs, "
    "ca.globalTid AS globalTid, ca.type AS type, "
    "ca.globalTid AS sortKey1, ca.startNs AS sortKey2, ca.connectionId AS sortKey3, "
    "(typeof(ca.globalTid) = 'integer' AND typeof(ca.startNs) = 'integer' AND "
    "typeof(ca.connectionId) IN ('integer', 'null')) AS plainOrder "
    "FROM VRAX_API ca JOIN STRING_IDS str ON ca.name = str.id ";
// Keeps calls that overlap the window, both ends included: for 100 to 200, a call from 50 to 100
// stays and one from 201 to 300 goes. The closing AND means that a condition has to follow.
constexpr const char* VRAX_API_WINDOW = "WHERE ca.endNs >= ? AND ca.startNs <= ? AND ";
constexpr const char* VRAX_API_NAME_FILTER =
    "(str.value LIKE '%brqopCompileAndExecute%' OR str.value LIKE 'brqnn%' OR str.value = 'launch' OR "
    "str.value = 'Node@launch' OR str.value LIKE 'launch%') ";
constexpr const char* VRAX_API_ORDER = "ORDER BY ca.globalTid ASC, ca.startNs ASC, ca.connectionId ASC";

// The same rows read narrow: the name's string id instead of its text, which is read once per
// distinct id (ReadNameTexts), and the name filter applied to the strings once instead of to
// every row's joined text.
constexpr const char* PYTHON_API_BY_NAME_ID_SELECT =
    "SELECT api.ROWID AS id, api.name AS nameId, api.startNs AS startNs, api.endNs AS endNs, "
    "api.globalTid AS globalTid, api.type AS type, COALESCE(conn.connectionId, api.connectionId) AS connectionId, "
    "api.globalTid AS sortKey1, CAST(api.startNs AS INTEGER) AS sortKey2, api.ROWID AS sortKey3, "
    "(typeof(api.globalTid) = 'integer' AND api.startNs IS NOT NULL) AS plainOrder "
    "FROM PYTORCH_API api LEFT JOIN CONNECTION_IDS conn ON api.connectionId = conn.id ";
// Without the join, the name filter arrives as an IN condition on ca.name. That also drops a call
// whose name id has no string, as the inner join does.
constexpr const char* VRAX_API_BY_NAME_ID_SELECT =
    "SELECT ca.connectionId AS id, ca.name AS nameId, ca.startNs AS startNs, ca.endNs AS endNs, "
    "ca.globalTid AS globalTid, ca.type AS type, "
    "ca.globalTid AS sortKey1, ca.startNs AS sortKey2, ca.connectionId AS sortKey3, "
    "(typeof(ca.globalTid) = 'integer' AND typeof(ca.startNs) = 'integer' AND "
    "typeof(ca.connectionId) IN ('integer', 'null')) AS plainOrder "
    "FROM VRAX_API ca ";

// Gives, for example, "ca.name IN (SELECT str.id FROM STRING_IDS str WHERE ...)". The subquery
// does not refer to the outer row, so its set of ids is the same for the whole scan.
std::string NameIdIn(const char* column, const char* nameFilter)
{
    return std::string(column) + " IN (SELECT str.id FROM STRING_IDS str WHERE " + nameFilter + ") ";
}

// The pieces are meant to be chained: the window and the row-id range both end in AND, and the
// name filter closes the WHERE clause. A piece added between them has to end in AND too.
const KernelE2EPartedQuery PYTHON_API_PARTS{"PYTORCH_API", PYTHON_API_SELECT, PYTHON_API_WINDOW,
                                            "api.ROWID BETWEEN ? AND ? AND ", PYTHON_API_NAME_FILTER};
const KernelE2EPartedQuery VRAX_API_PARTS{"VRAX_API", VRAX_API_SELECT, VRAX_API_WINDOW,
                                          "ca.ROWID BETWEEN ? AND ? AND ", VRAX_API_NAME_FILTER};

const KernelE2EPartedQuery PYTHON_API_BY_NAME_ID_PARTS{"PYTORCH_API", PYTHON_API_BY_NAME_ID_SELECT,
                                                       PYTHON_API_WINDOW, "api.ROWID BETWEEN ? AND ? AND ",
                                                       NameIdIn("api.name", PYTHON_API_NAME_FILTER)};
const KernelE2EPartedQuery VRAX_API_BY_NAME_ID_PARTS{"VRAX_API", VRAX_API_BY_NAME_ID_SELECT, VRAX_API_WINDOW,
                                                     "ca.ROWID BETWEEN ? AND ? AND ",
                                                     NameIdIn("ca.name", VRAX_API_NAME_FILTER)};

// The name is the compute info's, else the task type's, else empty. The text ends without a comma
// or a space, so that TASK_PARTS can append its sort keys before TASK_FROM, which begins with a
// space.
constexpr const char* TASK_COLUMNS =
    "SELECT task.ROWID AS id, COALESCE(nameStr.value, typeStr.value, '') AS name, task.startNs AS startNs, "
    "task.endNs AS endNs, task.connectionId AS connectionId, task.streamId AS streamId, task.deviceId AS deviceId, "
    "task.globalTaskId AS globalTaskId";
// Left joins keep tasks that have no compute info or no string for their type. Inner joins would
// lose them, and the flows that end in them.
constexpr const char* TASK_FROM =
    " FROM TASK task "
    "LEFT JOIN COMPUTE_TASK_INFO info ON info.globalTaskId = task.globalTaskId "
    "LEFT JOIN STRING_IDS nameStr ON info.name = nameStr.id "
    "LEFT JOIN STRING_IDS typeStr ON task.taskType = typeStr.id ";
const std::string TASK_SELECT = std::string(TASK_COLUMNS) + TASK_FROM;
constexpr const char* TASK_WINDOW = "WHERE task.endNs >= ? AND task.startNs <= ? AND ";
// The 1 is a condition that holds for each row. It closes both forms of the statement: "WHERE 1
// ORDER BY" for an open window and "AND 1 ORDER BY" after a bounded one.
constexpr const char* TASK_SCAN_REST = "1 ORDER BY task.startNs ASC, task.ROWID ASC";
// The same scan in row-id parts, put in its order in memory (see KernelE2EPartedRead.h).
const KernelE2EPartedQuery TASK_PARTS{
    "TASK",
    std::string(TASK_COLUMNS) +
        ", task.startNs AS sortKey1, task.ROWID AS sortKey2, NULL AS sortKey3, "
        "(typeof(task.startNs) = 'integer') AS plainOrder" +
        TASK_FROM,
    TASK_WINDOW, "task.ROWID BETWEEN ? AND ? AND ", "task.connectionId IS NOT NULL "};
const std::vector<std::string> TASK_TABLES{"TASK", "COMPUTE_TASK_INFO", "STRING_IDS"};

// -1 for a stored NULL: such a row is connected to nothing.
int64_t ReadConnectionId(const SqliteResultSet& rows, const EventStatementColumns& columns)
{
    return rows.IsNullAt(columns.connectionId) ? NO_CONNECTION : rows.GetInt64At(columns.connectionId);
}

// Reads event.name, so the name has to be set first. Launches are tested before the rest and leave
// without an API kind, and a name with "brqopCompileAndExecute" is BRQOP even if it would also
// pass as BRQNN.
void ApplyVraxStage(KernelE2EStageEvent& event)
{
    if (event.name == "launch" || event.name == "Node@launch" || event.name.starts_with("launch")) {
        event.stage = KernelE2EStage::LAUNCH;
        return;
    }
    event.stage = KernelE2EStage::VRAX_API;
    if (event.name.find("brqopCompileAndExecute") != std::string::npos) {
        event.apiKind = KernelE2EPathType::BRQOP;
    } else if (IsBrqnnName(event.name)) {
        event.apiKind = KernelE2EPathType::BRQNN;
    }
}

// The caller sorts out rows with a NULL connection before this, so the tasks it builds are
// connected ones. The stream id is kept twice, as a number and as the text of tid.
KernelE2EStageEvent ReadTask(const SqliteResultSet& rows, const EventStatementColumns& columns, KernelE2EText source,
                             KernelE2ETextArena& texts)
{
    KernelE2EStageEvent task;
    task.id = rows.GetUint64At(columns.id);
    // The arena takes the name because SQLite's column text does not last beyond the next step of
    // the statement.
    task.name = texts.Keep(rows.GetTextViewAt(columns.name));
    task.stage = KernelE2EStage::HARDWARE;
    if (IsBrqnnName(task.name)) {
        task.apiKind = KernelE2EPathType::BRQNN;
    }
    task.startNs = rows.GetUint64At(columns.startNs);
    task.endNs = rows.GetUint64At(columns.endNs);
    task.pid = "Zorbel Hardware";
    task.streamId = rows.GetUint64At(columns.streamId);
    task.tid = texts.KeepNumber(task.streamId);
    task.deviceId = rows.GetUint64At(columns.deviceId);
    task.sourceId = source;
    task.connectionId = ReadConnectionId(rows, columns);
    return task;
}

// The order follows the window conditions: the first parameter is compared with the event's end
// and the second with its start. An open window binds nothing, because RunWindowQuery leaves the
// condition and its two parameters out of the statement.
void BindWindow(SqliteStatement& statement, const KernelE2EQueryWindow& window)
{
    if (window.IsOpen()) {
        return;
    }
    statement.BindUint64(statement.TakeNextParamIndex(), window.startNs);
    statement.BindUint64(statement.TakeNextParamIndex(), window.endNs);
}

std::string FlowIdOf(int64_t connectionId)
{
    return std::to_string(connectionId);
}

// Copies both events, so a flow does not depend on the lists its link pointed into. Taking the
// connection id from `from` is enough, since links join events of the same id.
KernelE2EFlow MakeFlow(std::string_view category, const KernelE2EStageEvent& from, const KernelE2EStageEvent& to)
{
    KernelE2EFlow flow;
    flow.category = category;
    flow.connectionId = from.connectionId;
    flow.flowId = FlowIdOf(from.connectionId);
    flow.from = from;
    flow.to = to;
    return flow;
}

// The events of a list by connection id, in list order unless said otherwise.
using EventsByConnection = std::unordered_map<int64_t, std::vector<const KernelE2EStageEvent*>>;

// The enqueues by connection, each connection's by start (equal starts in list order). Events
// without a connection are left out of both maps, so they pair with nothing.
EventsByConnection EnqueuesByConnection(const std::vector<KernelE2EStageEvent>& pythonEvents)
{
    // The map and the links made from it point into pythonEvents, so that list must not grow, move
    // or be reordered while they are in use.
    EventsByConnection enqueues;
    for (const auto& event : pythonEvents) {
        if (event.stage == KernelE2EStage::ENQUEUE && event.connectionId != NO_CONNECTION) {
            enqueues[event.connectionId].push_back(&event);
        }
    }
    for (auto& [id, list] : enqueues) {
        // QueueLinks searches these lists by halves and depends on this order. The stable sort
        // makes the later of two enqueues with equal starts in list order the one that is picked.
        std::stable_sort(list.begin(), list.end(),
                         [](const auto* a, const auto* b) { return a->startNs < b->startNs; });
    }
    return enqueues;
}

EventsByConnection TasksByConnection(const std::vector<KernelE2EStageEvent>& hardwareTasks)
{
    EventsByConnection tasks;
    for (const auto& task : hardwareTasks) {
        if (task.connectionId != NO_CONNECTION) {
            tasks[task.connectionId].push_back(&task);
        }
    }
    return tasks;
}

// Each dequeue from the last enqueue of its connection that starts no later, in dequeue order.
std::vector<KernelE2EFlowLink> QueueLinks(const std::vector<KernelE2EStageEvent>& pythonEvents,
                                          const EventsByConnection& enqueues)
{
    std::vector<KernelE2EFlowLink> links;
    for (const auto& dequeue : pythonEvents) {
        if (dequeue.stage != KernelE2EStage::DEQUEUE) {
            continue;
        }
        const auto found = enqueues.find(dequeue.connectionId);
        if (found == enqueues.end()) {
            continue;
        }
        const auto& list = found->second;
        // Finds the first enqueue that starts after the dequeue; the one before it is the partner.
        // With enqueues at 10, 20 and 30, a dequeue at 20 stops at 30 and links to 20, and a
        // dequeue at 5 stops at the beginning and gets no link.
        const auto after = std::upper_bound(list.begin(), list.end(), dequeue.startNs,
                                            [](uint64_t start, const auto* enqueue) { return start < enqueue->startNs; });
        if (after != list.begin()) {
            links.push_back({KernelE2EFlowCategory::ASYNC_TASK_QUEUE, *(after - 1), &dequeue});
        }
    }
    return links;
}

// `category` links from each event of `from` to every task of its connection, in order; with
// `skipQueueStages`, enqueues and dequeues reach no task.
std::vector<KernelE2EFlowLink> TaskLinks(std::string_view category, const std::vector<KernelE2EStageEvent>& from,
                                         const EventsByConnection& tasks, bool skipQueueStages)
{
    std::vector<KernelE2EFlowLink> links;
    for (const auto& event : from) {
        if (skipQueueStages && (event.stage == KernelE2EStage::ENQUEUE || event.stage == KernelE2EStage::DEQUEUE)) {
            continue;
        }
        const auto found = tasks.find(event.connectionId);
        if (found == tasks.end()) {
            continue;
        }
        // An event links to each task of its connection, so two calls and three tasks of one
        // connection give six links.
        for (const auto* task : found->second) {
            links.push_back({category, &event, task});
        }
    }
    return links;
}

}  // namespace

// Besides logging, a miss sets `failed`, which lets a caller tell an empty result caused by an
// error from a rank without events.
std::shared_ptr<VirtualTraceDatabase> DbKernelE2ERepo::OpenRankDatabase(const KernelE2EQueryWindow& window)
{
    auto database = GetTraceDatabase(RankId(window.rankId));
    if (!database) {
        ServerLog::Error("DbKernelE2ERepo: failed to get database for rankId: ", window.rankId);
        failed = true;
    }
    return database;
}

// Builds, binds and starts one statement, and returns null when there are no rows to read from.
// With `error` given, a failure is written there and neither logged nor marked in `failed`; the
// caller has to report it.
std::unique_ptr<SqliteResultSet> DbKernelE2ERepo::RunWindowQuery(VirtualTraceDatabase* database, const char* select,
                                                                 const char* windowCondition, const char* rest,
                                                                 const KernelE2EQueryWindow& window, const char* what,
                                                                 std::string* error)
{
    // Stays silent, even in `error`: the missing database is reported where OpenRankDatabase is
    // called.
    if (database == nullptr) {
        return nullptr;
    }
    const auto fail = [this, what, error](const char* step) {
        const std::string text = std::string("DbKernelE2ERepo: failed to ") + step + " " + what + " query";
        if (error != nullptr) {
            *error = text;
            return;
        }
        ServerLog::Error(text);
        failed = true;
    };
    // An open window replaces the whole window condition by a bare WHERE. Since both forms leave
    // the clause unfinished, `rest` has to begin with a condition.
    auto statement =
        database->CreatePreparedStatement(std::string(select) + (window.IsOpen() ? "WHERE " : windowCondition) + rest);
    if (!statement) {
        fail("prepare");
        return nullptr;
    }
    BindWindow(*statement, window);
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        fail("execute");
    }
    // The rows share the statement, so they outlive it.
    return rows;
}

// Looks up the database before anything else, so that a missing one is logged and marked once,
// whichever way the rows would have been read.
std::vector<KernelE2EStageEvent> DbKernelE2ERepo::ReadOrdered(const KernelE2EQueryWindow& window,
                                                               const KernelE2EPartedQuery& parts, const char* order,
                                                               const char* what, const PartConnections& connect,
                                                               const KernelE2ERowReader& readRow)
{
    std::vector<KernelE2EStageEvent> events;
    const auto database = OpenRankDatabase(window);
    if (!database) {
        return events;
    }
    // A list without events is a valid result and is returned here. An optional without a value
    // means the parts could not be used, and the single ordered statement below takes over.
    if (auto parted = ReadInRowIdParts(parts, window, connect, readRow, texts)) {
        return std::move(*parted);
    }
    // Held in a local string because the query is passed on as plain character pointers, which
    // have to stay valid during the call.
    const std::string rest = parts.condition + order;
    auto rows = RunWindowQuery(database.get(), parts.select.c_str(), parts.windowCondition.c_str(), rest.c_str(),
                               window, what);
    // The column positions are looked up once for the statement instead of by name in each row.
    // Without rows the defaults are not used, as the loop does not run.
    const EventStatementColumns columns = rows ? EventStatementColumns::Of(*rows) : EventStatementColumns{};
    const auto arena = texts.NewArena();
    while (rows && rows->Next()) {
        // A reader returns no event to drop a row, for example a Python call whose name has no
        // stage.
        if (auto event = readRow(*rows, columns, *arena)) {
            events.push_back(*event);
        }
    }
    return events;
}

// The rank id is stored once per read and the resulting text is handed to the events, so they need
// neither a string of their own nor the caller's window. This relies on `texts` holding the arena
// after the returned pointer is gone.
KernelE2EText DbKernelE2ERepo::KeepSourceId(const KernelE2EQueryWindow& window)
{
    return texts.NewArena()->Keep(window.rankId);
}

namespace {

std::optional<KernelE2EStageEvent> ReadPythonEvent(const SqliteResultSet& rows, const EventStatementColumns& columns,
                                                   KernelE2EText source, KernelE2EText name, KernelE2ETextArena& texts)
{
    KernelE2EStageEvent event;
    event.name = name;
    // The stage is found first, so a row that is dropped costs no number reads and leaves no text
    // in the arena.
    event.stage = PythonStageOf(event.name);
    if (event.stage.empty()) {
        return std::nullopt;
    }
    event.id = rows.GetUint64At(columns.id);
    event.startNs = rows.GetUint64At(columns.startNs);
    event.endNs = rows.GetUint64At(columns.endNs);
    event.globalTid = rows.GetUint64At(columns.globalTid);
    event.pid = texts.KeepNumber(event.globalTid);
    // Stack rows get a track of their own per thread: globalTid 77 gives "python_stack:77". Rows
    // of other types share the tid "pytorch" and are told apart by pid.
    event.tid = rows.GetUint64At(columns.type) == PYTHON_STACK_TYPE
                    ? texts.Keep("python_stack:" + std::string(event.pid.View()))
                    : KernelE2EText("pytorch");
    event.sourceId = source;
    event.connectionId = ReadConnectionId(rows, columns);
    return event;
}

std::optional<KernelE2EStageEvent> ReadVraxEvent(const SqliteResultSet& rows, const EventStatementColumns& columns,
                                                 KernelE2EText source, KernelE2EText name, KernelE2ETextArena& texts)
{
    KernelE2EStageEvent event;
    event.name = name;
    // Has to follow the assignment of the name, which is what the stage and the API kind are
    // derived from.
    ApplyVraxStage(event);
    event.startNs = rows.GetUint64At(columns.startNs);
    event.endNs = rows.GetUint64At(columns.endNs);
    event.globalTid = rows.GetUint64At(columns.globalTid);
    event.pid = texts.KeepNumber(event.globalTid);
    event.tid = texts.Keep(rows.GetTextViewAt(columns.type));
    event.sourceId = source;
    if (!rows.IsNullAt(columns.id)) {
        event.id = rows.GetUint64At(columns.id);
        // Capped at INT64_MAX, because a larger unsigned id would turn negative in the cast, and
        // QueryHardwareTasks passes over negative ids. With a NULL id the event keeps the defaults
        // of its type.
        event.connectionId = static_cast<int64_t>(std::min<uint64_t>(event.id, INT64_MAX));
    }
    return event;
}

using NameTexts = std::unordered_map<int64_t, KernelE2EText>;

// The texts of the string ids `nameFilter` keeps, each once. Nullopt when an id repeats or
// is not an integer (a join would then give another row set than a lookup by id) or when
// the strings cannot be read: the caller then joins the texts to the rows instead.
std::optional<NameTexts> ReadNameTexts(const KernelE2EQueryWindow& window, const char* nameFilter,
                                       KernelE2ETextArena& texts)
{
    // Failures in this function are not logged or marked: the caller falls back to the joined
    // statement, which reports its own.
    const auto database = GetTraceDatabase(RankId(window.rankId));
    if (!database) {
        return std::nullopt;
    }
    auto statement = database->CreatePreparedStatement(
        std::string("SELECT str.id AS id, str.value AS value, typeof(str.id) = 'integer' AS plainId "
                    "FROM STRING_IDS str WHERE ") +
        nameFilter);
    if (!statement) {
        return std::nullopt;
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        return std::nullopt;
    }
    NameTexts names;
    while (rows->Next()) {
        // If id 5 were stored twice, a join would give two rows for a call named 5 and a lookup in
        // the map just one. The repeat makes try_emplace fail and ends the attempt.
        if (rows->GetInt64("plainId") != 1 ||
            !names.try_emplace(rows->GetInt64("id"), texts.Keep(rows->GetStringByName("value"))).second) {
            return std::nullopt;
        }
    }
    // Next also returns false after an error. Just SQLITE_DONE shows that the strings were read to
    // the end; a map cut short would silently drop the events whose names are missing from it.
    if (rows->GetResultCode() != SQLITE_DONE) {
        return std::nullopt;
    }
    return names;
}

}  // namespace

// Reads the name texts first and then the events by name id, or joins the texts to the rows when
// that map cannot be had. Both ways hand readRow the same kind of arguments, so it does not know
// which one ran.
std::vector<KernelE2EStageEvent> DbKernelE2ERepo::ReadNamedEvents(const KernelE2EQueryWindow& window,
                                                                  const KernelE2ENamedQuery& query,
                                                                  const KernelE2ENamedRowReader& readRow)
{
    const auto names = ReadNameTexts(window, query.nameFilter, *texts.NewArena());
    if (!names) {
        return ReadOrdered(window, query.byNameText, query.order, query.what, PooledConnections(window.rankId),
                           [&readRow](const SqliteResultSet& rows, const EventStatementColumns& columns,
                                      KernelE2ETextArena& arena) {
                               return readRow(rows, columns, arena.Keep(rows.GetTextViewAt(columns.name)), arena);
                           });
    }
    // The lambda holds names and readRow by reference, which is sound because ReadOrdered has
    // finished with it before this method returns. The map is complete by then and is just read.
    return ReadOrdered(window, query.byNameId, query.order, query.what,
                       PartReaders(window.rankId, query.tables),
                       [&readRow, &names](const SqliteResultSet& rows, const EventStatementColumns& columns,
                                          KernelE2ETextArena& arena) -> std::optional<KernelE2EStageEvent> {
                           const auto found = names->find(rows.GetInt64At(columns.nameId));
                           // Such an id has no text that passed the filter, so the row is dropped,
                           // as the joined statement would do.
                           if (found == names->end()) {
                               return std::nullopt;
                           }
                           return readRow(rows, columns, found->second, arena);
                       });
}

// The query carries both forms of the statement, and the table list names the tables its by-id
// form reads. A join added to that form needs its table added to the list as well.
std::vector<KernelE2EStageEvent> DbKernelE2ERepo::QueryPythonApiEvents(const KernelE2EQueryWindow& window)
{
    const KernelE2EText source = KeepSourceId(window);
    return ReadNamedEvents(
        window,
        {PYTHON_API_PARTS, PYTHON_API_BY_NAME_ID_PARTS, PYTHON_API_NAME_FILTER, PYTHON_API_ORDER, "Python API",
         {"PYTORCH_API", "STRING_IDS", "CONNECTION_IDS"}},
        [source](const SqliteResultSet& rows, const EventStatementColumns& columns, KernelE2EText name,
                 KernelE2ETextArena& arena) { return ReadPythonEvent(rows, columns, source, name, arena); });
}

std::vector<KernelE2EStageEvent> DbKernelE2ERepo::QueryVraxApiEvents(const KernelE2EQueryWindow& window)
{
    const KernelE2EText source = KeepSourceId(window);
    return ReadNamedEvents(
        window, {VRAX_API_PARTS, VRAX_API_BY_NAME_ID_PARTS, VRAX_API_NAME_FILTER, VRAX_API_ORDER, "VRAX API",
                 {"VRAX_API", "STRING_IDS"}},
        [source](const SqliteResultSet& rows, const EventStatementColumns& columns, KernelE2EText name,
                 KernelE2ETextArena& arena) { return ReadVraxEvent(rows, columns, source, name, arena); });
}

namespace {

// Calls take(id) for the connection id of each event tasks are looked up by, in event order;
// repeats and "no connection" included.
template <typename Take>
void ForEachTaskConnection(const std::vector<KernelE2EStageEvent>& pythonEvents,
                           const std::vector<KernelE2EStageEvent>& apiEvents, Take&& take)
{
    for (const auto& event : pythonEvents) {
        // Plain Python calls do not ask for tasks. Enqueues, dequeues and API calls do.
        if (event.stage != KernelE2EStage::PYTHON_CALL) {
            take(event.connectionId);
        }
    }
    for (const auto& event : apiEvents) {
        take(event.connectionId);
    }
}

}  // namespace

// Returns the tasks whose connection id occurs in the events, in batches by the first appearance
// of their id and in scan order within a batch. Uses the list of ReadAhead when there is one, else
// scans now. Either way a scan error is reported here and gives an empty list.
std::vector<KernelE2EStageEvent> DbKernelE2ERepo::QueryHardwareTasks(
    const KernelE2EQueryWindow& window, const std::vector<KernelE2EStageEvent>& pythonEvents,
    const std::vector<KernelE2EStageEvent>& apiEvents)
{
    std::vector<KernelE2EStageEvent> tasks;
    // Opened for the report and the `failed` mark of a missing database; the scan looks up its own
    // connection.
    const auto database = OpenRankDatabase(window);
    if (!database) {
        return tasks;
    }
    // The batch of each id tasks are looked up by: its first-met position over the batch size.
    std::unordered_map<int64_t, size_t> batchOfId;
    batchOfId.reserve(pythonEvents.size() + apiEvents.size());
    ForEachTaskConnection(pythonEvents, apiEvents, [&batchOfId](int64_t id) {
        // Negative ids, among them the one for no connection, match no batch. The size is taken
        // before the insert and a repeated id keeps its first batch: with a batch size of 2, the
        // ids 7, 9, 7, 4 put 7 and 9 in batch 0 and 4 in batch 1.
        if (id >= 0) {
            batchOfId.try_emplace(id, batchOfId.size() / TASK_BATCH_SIZE);
        }
    });
    // No id to look for means no task to return. A scan made ahead is then left unused, along with
    // its error.
    if (batchOfId.empty()) {
        return tasks;
    }
    // The task table has no index on its connection id, so one ordered scan replaces a scan
    // per batch of ids. Tasks keep the order the batches would give: by the batch of their id,
    // then by start and row id.
    std::string error;
    // The list read ahead is moved out, so one ReadAhead serves one call. The windows are not
    // compared: both calls have to be given the same one.
    std::vector<KernelE2EStageEvent> scanned =
        scannedAhead ? std::move(scannedTasks) : ScanConnectedTasks(window, &error);
    if (scannedAhead) {
        error = std::move(scanError);
    }
    if (!error.empty()) {
        ServerLog::Error(error);
        failed = true;
        return tasks;
    }
    // Placed by batch in one stable pass, each task moved once.
    const size_t batchCount = (batchOfId.size() + TASK_BATCH_SIZE - 1) / TASK_BATCH_SIZE;
    std::vector<size_t> batchOfTask(scanned.size(), batchCount);  // batchCount: not asked for
    // One slot longer than the batches: counts go one place to the right, so the running sum turns
    // slot b into the first position of batch b. For tasks in batches 1, 0, none, 1 the counts 0,
    // 1, 2 become 0, 1, 3, and order ends up as 1, 0, 3.
    std::vector<size_t> firstOfBatch(batchCount + 1, 0);
    for (size_t i = 0; i < scanned.size(); ++i) {
        const auto batch = batchOfId.find(scanned[i].connectionId);
        if (batch != batchOfId.end()) {
            batchOfTask[i] = batch->second;
            ++firstOfBatch[batch->second + 1];
        }
    }
    for (size_t batch = 1; batch <= batchCount; ++batch) {
        firstOfBatch[batch] += firstOfBatch[batch - 1];
    }
    // After the sums the last slot holds the number of tasks asked for, which leaves out those
    // marked with batchCount.
    std::vector<size_t> order(firstOfBatch[batchCount]);
    for (size_t i = 0; i < scanned.size(); ++i) {
        if (batchOfTask[i] < batchCount) {
            // Each placement moves its batch's slot forward, so the slots are no longer the batch
            // starts after this loop. Walking the scan in order keeps start and row-id order
            // within a batch.
            order[firstOfBatch[batchOfTask[i]]++] = i;
        }
    }
    // Most often every task scanned is asked for and the batches follow the scan's order.
    if (order.size() == scanned.size() && std::is_sorted(order.begin(), order.end())) {
        // A sorted order of full length is 0, 1, 2 and so on, so the scanned list is already the
        // answer and no task has to be moved.
        return scanned;
    }
    tasks.reserve(order.size());
    for (const size_t i : order) {
        tasks.push_back(std::move(scanned[i]));
    }
    return tasks;
}

// Needs no events, so it can run before they are read, but it has to be finished before
// QueryHardwareTasks looks at its result. An error is stored in scanError instead of being logged
// or marked in `failed`.
void DbKernelE2ERepo::ReadAhead(const KernelE2EQueryWindow& window)
{
    scannedTasks = ScanConnectedTasks(window, &scanError);
    // Set after a failed scan too, so that QueryHardwareTasks reports the stored error instead of
    // scanning again.
    scannedAhead = true;
}

// Reads the connected tasks of the window by start and row id, whatever ids the events ask for.
// Tries the row-id parts first; `error` is filled by the single statement alone.
std::vector<KernelE2EStageEvent> DbKernelE2ERepo::ScanConnectedTasks(const KernelE2EQueryWindow& window,
                                                                     std::string* error)
{
    const KernelE2EText source = KeepSourceId(window);
    auto parted = ReadInRowIdParts(
        TASK_PARTS, window, PartReaders(window.rankId, TASK_TABLES),
        [source](const SqliteResultSet& rows, const EventStatementColumns& columns,
                 KernelE2ETextArena& arena) -> std::optional<KernelE2EStageEvent> {
            if (rows.IsNullAt(columns.connectionId)) {
                return std::nullopt;
            }
            return ReadTask(rows, columns, source, arena);
        },
        texts);
    if (parted) {
        return std::move(*parted);
    }
    std::vector<KernelE2EStageEvent> tasks;
    // No log here: a missing database is reported by the reads that need it.
    const auto database = GetTraceDatabase(RankId(window.rankId));
    // Without a database this gives null and leaves `error` empty, so the result is an empty list
    // that does not look like a failed query.
    auto rows = RunWindowQuery(database.get(), TASK_SELECT.c_str(), TASK_WINDOW, TASK_SCAN_REST, window,
                               "hardware task batch", error);
    const EventStatementColumns columns = rows ? EventStatementColumns::Of(*rows) : EventStatementColumns{};
    const auto arena = texts.NewArena();
    while (rows && rows->Next()) {
        // The single statement does not exclude NULL connections as TASK_PARTS does, so they are
        // dropped here to make both ways give the same tasks.
        if (!rows->IsNullAt(columns.connectionId)) {
            tasks.push_back(ReadTask(*rows, columns, source, *arena));
        }
    }
    return tasks;
}

std::optional<std::vector<KernelE2EFlowLink>> DbKernelE2ERepo::QueryFlowLinks(
    const KernelE2EQueryWindow& /*window*/, const std::vector<KernelE2EStageEvent>& pythonEvents,
    const std::vector<KernelE2EStageEvent>& apiEvents, const std::vector<KernelE2EStageEvent>& hardwareTasks)
{
    // The links point into the three lists passed in, so the caller has to keep those lists alive
    // and unchanged while it uses the result. The optional has a value here even when there are no
    // links.
    return PairFlows(pythonEvents, apiEvents, hardwareTasks);
}

std::vector<KernelE2EFlowLink> DbKernelE2ERepo::PairFlows(const std::vector<KernelE2EStageEvent>& pythonEvents,
                                                          const std::vector<KernelE2EStageEvent>& apiEvents,
                                                          const std::vector<KernelE2EStageEvent>& hardwareTasks)
{
    // The two maps are made side by side, then the three kinds of link: each reads only what
    // is made before it and writes a list of its own.
    EventsByConnection enqueues;
    EventsByConnection tasks;
    ForEachPart(
        2,
        [&](size_t, size_t first, size_t last) {
            // Loops over its range instead of assuming one map per part, so the result is right
            // whether the work is split or one part makes both.
            for (size_t map = first; map < last; ++map) {
                if (map == 0) {
                    enqueues = EnqueuesByConnection(pythonEvents);
                } else {
                    tasks = TasksByConnection(hardwareTasks);
                }
            }
        },
        1);
    // One list per kind, so parts that run at the same time do not write to the same vector. Both
    // maps have to be finished by now, since the links are looked up in them.
    std::array<std::vector<KernelE2EFlowLink>, 3> kinds;
    ForEachPart(
        kinds.size(),
        [&](size_t, size_t first, size_t last) {
            for (size_t kind = first; kind < last; ++kind) {
                if (kind == 0) {
                    kinds[kind] = QueueLinks(pythonEvents, enqueues);
                } else if (kind == 1) {
                    kinds[kind] = TaskLinks(KernelE2EFlowCategory::HOST_TO_DEVICE, apiEvents, tasks, false);
                } else {
                    kinds[kind] = TaskLinks(KernelE2EFlowCategory::ASYNC_NPU, pythonEvents, tasks, true);
                }
            }
        },
        1);
    std::vector<KernelE2EFlowLink> links;
    links.reserve(kinds[0].size() + kinds[1].size() + kinds[2].size());
    // Joined in the order of the kinds, not in the order in which the parts finish: queue links,
    // then API calls to tasks, then Python events to tasks.
    for (const auto& kind : kinds) {
        links.insert(links.end(), kind.begin(), kind.end());
    }
    return links;
}

std::vector<KernelE2EFlow> DbKernelE2ERepo::QueryFlows(const KernelE2EQueryWindow& /*window*/,
                                                       const std::vector<KernelE2EStageEvent>& pythonEvents,
                                                       const std::vector<KernelE2EStageEvent>& apiEvents,
                                                       const std::vector<KernelE2EStageEvent>& hardwareTasks)
{
    // Copying the events into flows is the slow part, so it is shared out.
    const std::vector<KernelE2EFlowLink> links = PairFlows(pythonEvents, apiEvents, hardwareTasks);
    // Sized before the parts start, so each of them assigns to its own elements and the vector
    // does not grow. Flow i comes from link i, which keeps the order independent of the split.
    std::vector<KernelE2EFlow> flows(links.size());
    ForEachPart(links.size(), [&links, &flows](size_t, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            flows[i] = MakeFlow(links[i].category, *links[i].from, *links[i].to);
        }
    });
    return flows;
}

}  // namespace Vorn::Module::Timeline
