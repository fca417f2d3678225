// Chains built from a profiler database through flow links equal those built through copied
// flows, and those of the profiler repository's reads (names by string id, tasks in row-id
// parts) equal those of the plain joined statements, chain for chain and row for row in every
// order. The links themselves pair the events
// as one pass over maps of lists by connection paired them, link for link.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/DataBaseManager.h"
#include "database/SqliteResultSet.h"
#include "modules/timeline/kernel/DbKernelE2ERepo.h"
#include "modules/timeline/kernel/KernelE2EChainBuilder.h"
#include "modules/timeline/kernel/KernelE2EChainView.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/support/KernelE2EFixture.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"
#include "tests/modules/timeline/kernel/KernelE2ETestEvents.h"

namespace {

using Vorn::Module::Timeline::DataType;
using Vorn::Module::Timeline::DbKernelE2ERepo;
using Vorn::Module::Timeline::KernelE2EChain;
using Vorn::Module::Timeline::KernelE2EChainBuilder;
using Vorn::Module::Timeline::KernelE2EChainMetrics;
using Vorn::Module::Timeline::KernelE2EEventRef;
using Vorn::Module::Timeline::KernelE2EFlow;
using Vorn::Module::Timeline::KernelE2EFlowLink;
namespace KernelE2EFlowCategory = Vorn::Module::Timeline::KernelE2EFlowCategory;
namespace KernelE2EStage = Vorn::Module::Timeline::KernelE2EStage;
using Vorn::Module::Timeline::KernelE2EText;
using Vorn::Module::Timeline::KernelE2EQueryWindow;
using Vorn::Module::Timeline::KernelE2ERepoInterface;
using Vorn::Module::Timeline::KernelE2EStageEvent;
using Vorn::Module::Timeline::KernelE2EWindowViews;
using Vorn::Module::SqliteResultSet;

// Builds kernel chains from one profiler database by different roads and demands the same chains
// and the same rows from each. The fixture writes the database and registers it under this rank,
// and each query window carries the rank, so that a repository finds the database by it. Each
// repository goes through KernelE2EChainBuilder, and the chains are then turned into text, so that
// a difference in a field or in the order shows. A separate test needs no database: it compares
// the links of DbKernelE2ERepo with a plain pairing over maps, on hand-made and on random events.
constexpr const char* RANK = "e2e-links";

// The profiler repository with its flow links hidden, so the builder copies flows.
class CopiedFlowsRepo : public KernelE2ERepoInterface {
public:
    std::vector<KernelE2EStageEvent> QueryPythonApiEvents(const KernelE2EQueryWindow& window) override
    {
        return inner.QueryPythonApiEvents(window);
    }
    std::vector<KernelE2EStageEvent> QueryVraxApiEvents(const KernelE2EQueryWindow& window) override
    {
        return inner.QueryVraxApiEvents(window);
    }
    std::vector<KernelE2EStageEvent> QueryHardwareTasks(const KernelE2EQueryWindow& window,
                                                        const std::vector<KernelE2EStageEvent>& python,
                                                        const std::vector<KernelE2EStageEvent>& api) override
    {
        return inner.QueryHardwareTasks(window, python, api);
    }
    // This class does not override QueryFlowLinks, so flows reach the builder through here. An
    // override added for completeness would make both sides of the comparison take the same road.
    std::vector<KernelE2EFlow> QueryFlows(const KernelE2EQueryWindow& window,
                                          const std::vector<KernelE2EStageEvent>& python,
                                          const std::vector<KernelE2EStageEvent>& api,
                                          const std::vector<KernelE2EStageEvent>& tasks) override
    {
        return inner.QueryFlows(window, python, api, tasks);
    }
    // Parallel preparation and reading ahead are passed on as well, which leaves the form of the
    // flows as the one difference between the two sides.
    bool PrepareParallelReads() override { return inner.PrepareParallelReads(); }
    void ReadAhead(const KernelE2EQueryWindow& window) override { inner.ReadAhead(window); }
    bool HadFailure() const override { return inner.HadFailure(); }
    // The texts of the events are kept in the inner repository's arenas, so the arenas have to be
    // handed on together with the events.
    Vorn::Module::Timeline::KernelE2ETextArenas Texts() const override { return inner.Texts(); }

private:
    DbKernelE2ERepo inner;
};

// The events as the plain statements read them, kept as the reference: every API row joined
// to its name's text and filtered by it, in the statement's order, and the tasks of each batch
// of connection ids by one ordered statement. Pairing is in memory, so the flows are the
// profiler repository's.
class JoinedStatementsRepo : public KernelE2ERepoInterface {
public:
    // The times in this table are stored as text, hence the CASTs: without them, comparison and
    // order would go by characters. The connection id is taken from CONNECTION_IDS when it has an
    // entry and from the row itself otherwise.
    std::vector<KernelE2EStageEvent> QueryPythonApiEvents(const KernelE2EQueryWindow& window) override
    {
        std::vector<KernelE2EStageEvent> events;
        const auto arena = texts.NewArena();
        const KernelE2EText source = arena->Keep(window.rankId);
        // The inner join on STRING_IDS drops rows whose name is NULL or has no string, and gives a
        // row twice when its name id occurs twice. The row id as last sort key settles ties on
        // thread and start.
        ForEachRow(window,
                   "SELECT api.ROWID AS id, str.value AS name, api.startNs AS startNs, api.endNs AS endNs, "
                   "api.globalTid AS globalTid, api.type AS type, "
                   "COALESCE(conn.connectionId, api.connectionId) AS connectionId "
                   "FROM PYTORCH_API api JOIN STRING_IDS str ON api.name = str.id "
                   "LEFT JOIN CONNECTION_IDS conn ON api.connectionId = conn.id WHERE ",
                   "CAST(api.endNs AS INTEGER) >= ? AND CAST(api.startNs AS INTEGER) <= ? AND ",
                   "(str.value LIKE 'Enqueue%' OR str.value LIKE 'Dequeue%' OR str.value LIKE '<built-in%' OR "
                   "str.value LIKE 'aten::%' OR str.value LIKE 'npu::%' OR str.value LIKE 'vllm::%') "
                   "ORDER BY api.globalTid ASC, CAST(api.startNs AS INTEGER) ASC, api.ROWID ASC",
                   [&](const SqliteResultSet& rows) {
                       KernelE2EStageEvent event;
                       event.name = arena->Keep(rows.GetStringByName("name"));
                       event.stage = Vorn::Module::Timeline::PythonStageOf(event.name);
                       // LIKE ignores the case of ASCII letters, so a name such as "enqueue_lower"
                       // gets through the statement. PythonStageOf has the last word, and a row it
                       // gives no stage is dropped.
                       if (event.stage.empty()) {
                           return;
                       }
                       event.id = rows.GetUint64("id");
                       event.startNs = rows.GetUint64("startNs");
                       event.endNs = rows.GetUint64("endNs");
                       event.globalTid = rows.GetUint64("globalTid");
                       event.pid = arena->KeepNumber(event.globalTid);
                       // Rows of type 50003 go to a track of their own per thread, for example
                       // "python_stack:7"; the others share the track name "pytorch".
                       event.tid = rows.GetUint64("type") == 50003
                                       ? arena->Keep("python_stack:" + std::string(event.pid.View()))
                                       : KernelE2EText("pytorch");
                       event.sourceId = source;
                       // -1 stands for no connection. A NULL read as 0 would instead tie the event
                       // to whatever has connection 0.
                       event.connectionId = rows.IsNull("connectionId") ? -1 : rows.GetInt64("connectionId");
                       events.push_back(event);
                   });
        return events;
    }

    // This table's events take their connection id as their id, so an id may equal that of a
    // Python event or a task. Start ties within a thread are settled by that id.
    std::vector<KernelE2EStageEvent> QueryVraxApiEvents(const KernelE2EQueryWindow& window) override
    {
        std::vector<KernelE2EStageEvent> events;
        const auto arena = texts.NewArena();
        const KernelE2EText source = arena->Keep(window.rankId);
        ForEachRow(window,
                   "SELECT ca.connectionId AS id, str.value AS name, ca.startNs AS startNs, ca.endNs AS endNs, "
                   "ca.globalTid AS globalTid, ca.type AS type FROM VRAX_API ca "
                   "JOIN STRING_IDS str ON ca.name = str.id WHERE ",
                   "ca.endNs >= ? AND ca.startNs <= ? AND ",
                   "(str.value LIKE '%brqopCompileAndExecute%' OR str.value LIKE 'brqnn%' OR str.value = 'launch' OR "
                   "str.value = 'Node@launch' OR str.value LIKE 'launch%') "
                   "ORDER BY ca.globalTid ASC, ca.startNs ASC, ca.connectionId ASC",
                   [&](const SqliteResultSet& rows) {
                       KernelE2EStageEvent event;
                       event.name = arena->Keep(rows.GetStringByName("name"));
                       const std::string_view name = event.name.View();
                       // This test minds case while the LIKE in the statement does not: "LAUNCHX"
                       // passes the filter, fails here and becomes an API event without an API
                       // kind.
                       if (name.starts_with("launch") || name == "Node@launch") {
                           event.stage = KernelE2EStage::LAUNCH;
                       } else {
                           event.stage = KernelE2EStage::VRAX_API;
                           // The text may stand anywhere in the name, as in
                           // "vraxopbrqopCompileAndExecute", so it is searched for and not tested
                           // as a prefix. It is asked first and so wins over the library-name
                           // test.
                           if (name.find("brqopCompileAndExecute") != std::string_view::npos) {
                               event.apiKind = Vorn::Module::Timeline::KernelE2EPathType::BRQOP;
                           } else if (Vorn::Module::Timeline::IsBrqnnName(name)) {
                               event.apiKind = Vorn::Module::Timeline::KernelE2EPathType::BRQNN;
                           }
                       }
                       event.startNs = rows.GetUint64("startNs");
                       event.endNs = rows.GetUint64("endNs");
                       event.globalTid = rows.GetUint64("globalTid");
                       event.pid = arena->KeepNumber(event.globalTid);
                       event.tid = arena->Keep(rows.GetStringByName("type"));
                       event.sourceId = source;
                       // A row with a NULL connection is kept as an event; its id and connection
                       // id stay at their defaults.
                       if (!rows.IsNull("id")) {
                           event.id = rows.GetUint64("id");
                           // The id is unsigned and the connection id signed. An id above the
                           // signed maximum is cut to that maximum, since a plain cast would turn
                           // it negative.
                           event.connectionId =
                               static_cast<int64_t>(std::min<uint64_t>(event.id, std::numeric_limits<int64_t>::max()));
                       }
                       events.push_back(event);
                   });
        return events;
    }

    // The tasks are read in batches of connection ids and sorted within each batch, not across
    // them. With no ids to look up, the loop does not run, so no statement with an empty list is
    // made.
    std::vector<KernelE2EStageEvent> QueryHardwareTasks(const KernelE2EQueryWindow& window,
                                                        const std::vector<KernelE2EStageEvent>& python,
                                                        const std::vector<KernelE2EStageEvent>& api) override
    {
        std::vector<KernelE2EStageEvent> tasks;
        const auto arena = texts.NewArena();
        const KernelE2EText source = arena->Keep(window.rankId);
        // The connection ids tasks are looked up by, each once, in first-met order: those of
        // every Python event but the calls, then those of the API calls.
        std::vector<int64_t> ids;
        std::set<int64_t> seen;
        const auto lookUp = [&ids, &seen](const KernelE2EStageEvent& event) {
            // Negative ids are skipped, and the set lets an id into the list once. A task has one
            // connection id, so it can turn up in one batch only and is not read twice.
            if (event.connectionId >= 0 && seen.insert(event.connectionId).second) {
                ids.push_back(event.connectionId);
            }
        };
        for (const KernelE2EStageEvent& event : python) {
            if (event.stage != KernelE2EStage::PYTHON_CALL) {
                lookUp(event);
            }
        }
        for (const KernelE2EStageEvent& event : api) {
            lookUp(event);
        }
        for (size_t first = 0; first < ids.size(); first += DbKernelE2ERepo::TASK_BATCH_SIZE) {
            std::string idList;
            // The bound is the smaller of the list's end and a full batch, so the last batch may
            // be shorter.
            for (size_t i = first; i < std::min(ids.size(), first + DbKernelE2ERepo::TASK_BATCH_SIZE); ++i) {
                idList += (idList.empty() ? "" : ",") + std::to_string(ids[i]);
            }
            // A task is named by its COMPUTE_TASK_INFO row, failing that by the text of its type,
            // and failing that by an empty text. The left joins keep tasks that lack these rows.
            // With equal starts the row id decides the order.
            ForEachRow(window,
                       "SELECT task.ROWID AS id, COALESCE(nameStr.value, typeStr.value, '') AS name, "
                       "task.startNs AS startNs, task.endNs AS endNs, task.connectionId AS connectionId, "
                       "task.streamId AS streamId, task.deviceId AS deviceId FROM TASK task "
                       "LEFT JOIN COMPUTE_TASK_INFO info ON info.globalTaskId = task.globalTaskId "
                       "LEFT JOIN STRING_IDS nameStr ON info.name = nameStr.id "
                       "LEFT JOIN STRING_IDS typeStr ON task.taskType = typeStr.id WHERE ",
                       "task.endNs >= ? AND task.startNs <= ? AND ",
                       "task.connectionId IN (" + idList + ") ORDER BY task.startNs ASC, task.ROWID ASC",
                       [&](const SqliteResultSet& rows) {
                           KernelE2EStageEvent task;
                           task.id = rows.GetUint64("id");
                           task.name = arena->Keep(rows.GetStringByName("name"));
                           task.stage = KernelE2EStage::HARDWARE;
                           // A library name on the task itself marks its kind, so a task can be
                           // told as BRQNN without looking at an API call.
                           if (Vorn::Module::Timeline::IsBrqnnName(task.name.View())) {
                               task.apiKind = Vorn::Module::Timeline::KernelE2EPathType::BRQNN;
                           }
                           task.startNs = rows.GetUint64("startNs");
                           task.endNs = rows.GetUint64("endNs");
                           task.pid = "Zorbel Hardware";
                           task.streamId = rows.GetUint64("streamId");
                           task.tid = arena->KeepNumber(task.streamId);
                           task.deviceId = rows.GetUint64("deviceId");
                           task.sourceId = source;
                           // No NULL check is needed here: the IN list cannot match a NULL
                           // connection, so such tasks are not among the rows.
                           task.connectionId = rows.GetInt64("connectionId");
                           tasks.push_back(task);
                       });
        }
        return tasks;
    }

    std::vector<KernelE2EFlow> QueryFlows(const KernelE2EQueryWindow& window,
                                          const std::vector<KernelE2EStageEvent>& python,
                                          const std::vector<KernelE2EStageEvent>& api,
                                          const std::vector<KernelE2EStageEvent>& tasks) override
    {
        return pairing.QueryFlows(window, python, api, tasks);
    }
    // Answering with links, as the profiler repository does, keeps the flow road equal on both
    // sides, so that a difference between them comes from the reads.
    std::optional<std::vector<KernelE2EFlowLink>> QueryFlowLinks(
        const KernelE2EQueryWindow& window, const std::vector<KernelE2EStageEvent>& python,
        const std::vector<KernelE2EStageEvent>& api, const std::vector<KernelE2EStageEvent>& tasks) override
    {
        return pairing.QueryFlowLinks(window, python, api, tasks);
    }
    bool HadFailure() const override { return failed; }
    Vorn::Module::Timeline::KernelE2ETextArenas Texts() const override { return texts.All(); }

private:
    // `select` + (`windowCondition` unless the window is open) + `rest`, each row handed to `take`.
    template <typename Take>
    void ForEachRow(const KernelE2EQueryWindow& window, const std::string& select, const std::string& windowCondition,
                    const std::string& rest, Take&& take)
    {
        // A rank without a registered database and a statement that cannot be prepared end alike:
        // the failure is noted and no row is handed on.
        auto database = Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::RankId(window.rankId));
        auto statement = database ? database->CreatePreparedStatement(
                                        select + (window.IsOpen() ? "" : windowCondition) + rest)
                                  : nullptr;
        if (!statement) {
            failed = true;
            return;
        }
        // The window's start is bound to the condition on a row's end, and its end to the one on a
        // row's start, so rows that overlap the window are found, those touching it included. The
        // order of the two binds must follow the order of the conditions. An open window has no
        // placeholders and binds nothing.
        if (!window.IsOpen()) {
            statement->BindUint64(statement->TakeNextParamIndex(), window.startNs);
            statement->BindUint64(statement->TakeNextParamIndex(), window.endNs);
        }
        auto rows = statement->ExecuteQuery();
        while (rows && rows->Next()) {
            take(*rows);
        }
        // The loop also ends when a read breaks off, which would look like a shorter result.
        // Anything but SQLITE_DONE is therefore a failure, and once set the flag stays set for
        // later queries.
        failed = failed || !rows || rows->GetResultCode() != SQLITE_DONE;
    }

    // Serves the pairing alone; the events it is given come from the statements of this class.
    DbKernelE2ERepo pairing;
    // Owns the arenas that the event texts are kept in. Each query takes a new one, and Texts()
    // hands out all of them.
    Vorn::Module::Timeline::KernelE2ETextKeeper texts;
    bool failed = false;
};

// Writes one event as a line of all compared fields. An empty reference becomes "-", so a missing
// stage differs from an event with empty fields.
std::string EventText(const KernelE2EEventRef& event)
{
    if (!event) {
        return "-";
    }
    const auto text = [](KernelE2EText value) { return std::string(value); };
    return std::to_string(event->id) + "|" + text(event->name) + "|" + text(event->stage) + "|" +
           text(event->apiKind) + "|" + std::to_string(event->startNs) + "-" + std::to_string(event->endNs) + "|" +
           std::to_string(event->trackId) + "|" + text(event->pid) + "|" + text(event->tid) + "|" +
           text(event->sourceId) + "|" + std::to_string(event->connectionId) + "|" + std::to_string(event->globalTid) +
           "|" + std::to_string(event->streamId) + "|" + std::to_string(event->deviceId);
}

std::string MetricsText(const std::optional<KernelE2EChainMetrics>& metrics)
{
    if (!metrics) {
        return "no metrics";
    }
    // A missing time is written as "null", so it is not taken for a measured 0.
    const auto time = [](const std::optional<uint64_t>& value) { return value ? std::to_string(*value) : "null"; };
    return metrics->id + "|" + metrics->opName + "|" + metrics->status + "|" + metrics->diagnostic + "|" +
           time(metrics->prepareTime) + "|" + time(metrics->queueTime) + "|" + time(metrics->endToEndTime);
}

// Every field of a chain and of its members.
std::string ChainText(const KernelE2EChain& chain)
{
    std::string text = chain.pathType + "|" + chain.status + "|" + chain.reason + "|" + chain.parentKey + "|" +
                       (chain.isParent ? "parent" : "") + "\n";
    // The seven stages are written in a fixed order and empty ones keep their line, so an event in
    // the wrong stage shows as a difference.
    for (const auto* event : {&chain.pythonCall, &chain.pythonOp, &chain.enqueue, &chain.dequeue, &chain.vraxApi,
                              &chain.launch, &chain.hardwareTask}) {
        text += "  " + EventText(*event) + "\n";
    }
    text += "  " + MetricsText(chain.metrics) + "\n";
    // Children are written by the same function, so nested chains are compared in depth and in
    // order.
    for (const KernelE2EChain& child : chain.children) {
        text += "  child " + ChainText(child);
    }
    return text;
}

// The list keeps the order of the chains: two results with the same chains in another order count
// as different.
std::vector<std::string> ChainTexts(const std::vector<KernelE2EChain>& chains)
{
    std::vector<std::string> texts;
    for (const KernelE2EChain& chain : chains) {
        texts.push_back(ChainText(chain));
    }
    return texts;
}

// Every row of every order, as the pages of that order send them.
std::vector<std::string> RowTexts(const std::vector<KernelE2EChain>& chains)
{
    KernelE2EWindowViews views(std::make_shared<const std::vector<KernelE2EChain>>(chains));
    std::vector<std::string> texts;
    // The empty field name asks for the order without a sort field. Eight fields, two directions
    // and three path types give 48 views.
    for (const char* field : {"", "prepareTime", "pythonApiTime", "enqueueTime", "queueTime", "pipeline2Time",
                              "launchTime", "endToEndTime"}) {
        for (const char* order : {"asc", "desc"}) {
            for (const char* pathType : {"all", "BRQOP", "BRQNN"}) {
                const auto view = views.ViewFor(pathType, field, order);
                // A heading before each view shows in a failure which order broke, and keeps rows
                // of one view from being taken for rows of the next.
                texts.push_back(std::string(field) + " " + order + " " + pathType);
                for (const auto& row : view->rows) {
                    texts.push_back(ChainText(KernelE2EChainBuilder::MakeRow(row, views.Chains(), &view->groupMetrics)));
                }
            }
        }
    }
    return texts;
}

// Beside the fixture's chains, on threads 7 (Python) and 8 (dequeue, VRAX): a step whose two
// enqueues and two dequeues tie on start and connection, launches tied on start and two tasks
// of one launch tied too, a launch no task answers, tasks of no connection, an enqueue of none,
// a dequeue whose connection has no enqueue, an operator-library task that only a Python
// operator's flow reaches, and row ids equal across the tables.
std::string TieRows()
{
    // Connection ids tie the rows together: enqueues 502 and 503 and dequeue 506 share connection
    // 500, and the launch on connection 503 has the tasks with row ids 502 and 503. Those row ids
    // also occur in PYTORCH_API, so code that mixes up the tables would pick a wrong event. The
    // Python times are quoted because that table keeps them as text.
    return "INSERT INTO STRING_IDS(id, value) VALUES (901, '<built-in method tie>'), (902, 'aten::tie'), "
           "(903, 'Enqueue'), (904, 'Dequeue'), (905, 'vraxopbrqopCompileAndExecute'), (906, 'launch'), "
           "(907, 'TieKernel'), (908, 'brqnnOrphan_k'), (909, 'brqnnGemm'), (910, 'brqnnGemm_k');\n"
           "INSERT INTO PYTORCH_API(ROWID, startNs, endNs, globalTid, type, connectionId, name) VALUES "
           "(500, '30000', '39000', 7, 50001, 503, 901), (501, '30100', '38000', 7, 50001, 506, 902), "
           "(502, '30200', '30300', 7, 50001, 500, 903), (503, '30200', '30300', 7, 50001, 500, 903), "
           "(504, '30250', '30260', 7, 50001, NULL, 903), (505, '30350', '30400', 7, 50001, 510, 903), "
           "(506, '31000', '37000', 8, 50001, 500, 904), (507, '31000', '37000', 8, 50001, 501, 904), "
           "(508, '36400', '38800', 8, 50001, 510, 904);\n"
           "INSERT INTO VRAX_API(startNs, endNs, type, globalTid, connectionId, name) VALUES "
           "(31100, 36000, 5000, 8, 502, 905), (31200, 31300, 5000, 8, 503, 906), (31200, 31300, 5000, 8, 504, 906), "
           "(31500, 31600, 5000, 8, 505, 906), (36500, 38500, 5000, 8, 511, 909), (36600, 36700, 5000, 8, 512, 906), "
           "(36620, 36680, 5000, 8, 513, 906);\n"
           "INSERT INTO TASK(ROWID, startNs, endNs, deviceId, connectionId, globalTaskId, streamId, taskType) VALUES "
           "(503, 31400, 31450, 0, 503, 901, 2, 907), (502, 31400, 31450, 0, 503, 902, 2, 907), "
           "(600, 31420, 31440, 0, 505, 903, 2, 907), (601, 32000, 32100, 0, 506, 904, 2, 908), "
           "(602, 32200, 32300, 0, NULL, 905, 2, 907), (603, 36800, 36900, 0, 512, 906, 2, 910), "
           "(604, 36800, 36900, 0, 512, 907, 3, 910);\n"
           "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId) VALUES (907, 901), (908, 904), (910, 906);\n";
}

// Rows both read roads must leave out or keep alike: a name the filter takes only for its
// case ("enqueue..." against "Enqueue%", "LAUNCH..." against "launch%"), a name id no string
// has, a NULL name, a string no row names, and tasks whose row ids lie so far apart that they
// are read in several parts, tied on start with the tied tasks of TieRows.
std::string OddNameRows()
{
    // Tasks 300000 and 150000 have no COMPUTE_TASK_INFO row, so their name has to come from the
    // task type 907. Task 150001 has no connection, so a lookup by connection does not find it.
    return "INSERT INTO STRING_IDS(id, value) VALUES (920, 'enqueue_lower'), (921, 'LAUNCHX'), (922, 'aten::unused');\n"
           "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name) VALUES "
           "('30210', '30220', 7, 50001, 500, 920), ('30230', '30240', 7, 50001, 500, 999), "
           "('30230', '30240', 7, 50001, 500, NULL);\n"
           "INSERT INTO VRAX_API(startNs, endNs, type, globalTid, connectionId, name) VALUES "
           "(31210, 31220, 5000, 8, 530, 921), (31230, 31240, 5000, 8, 531, 999);\n"
           "INSERT INTO TASK(ROWID, startNs, endNs, deviceId, connectionId, globalTaskId, streamId, taskType) VALUES "
           "(300000, 31400, 31450, 0, 503, 960, 2, 907), (150000, 31400, 31460, 0, 505, 961, 2, 907), "
           "(150001, 36800, 36900, 0, NULL, 962, 2, 910);\n";
}

// STRING_IDS without its key, holding an id twice and one as text (a lookup by id cannot give
// the rows a join gives), and a task starting at a fraction (its order is SQLite's, not an
// integer's): the narrow road must read these as the joined one does.
std::string LooseRows()
{
    // The table is copied aside, dropped and created again, since SQLite cannot drop a primary key
    // in place. The new columns have no declared type, so '906' stays a text. The strings of the
    // other row sets have to be there already, or the copy would miss them.
    return "CREATE TABLE STRING_IDS_KEPT AS SELECT * FROM STRING_IDS; DROP TABLE STRING_IDS;\n"
           "CREATE TABLE STRING_IDS(id, value); INSERT INTO STRING_IDS SELECT * FROM STRING_IDS_KEPT;\n"
           "DROP TABLE STRING_IDS_KEPT;\n"
           "INSERT INTO STRING_IDS(id, value) VALUES (902, 'aten::tie_again'), ('906', 'launch');\n"
           "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, streamId, taskType) VALUES "
           "(31399.5, 31450, 0, 503, 970, 2, 907);\n";
}

// The list is built at the first call and shared by reference afterwards. Bounds of 0 and 0 mark
// the open window, for which the statements carry no time condition.
const std::vector<KernelE2EQueryWindow>& Windows()
{
    // The whole trace, windows cutting chains at either edge, and one holding nothing.
    static const std::vector<KernelE2EQueryWindow> windows{
        {RANK, 0, 0}, {RANK, 2150, 4700}, {RANK, 31050, 33000}, {RANK, 36550, 50000}, {RANK, 60000, 70000}};
    return windows;
}

// Gives each test a database file in a folder of its own and keeps it registered under RANK for as
// long as the test runs.
class DbKernelE2EFlowLinksTest : public testing::Test {
protected:
    void Open(const std::string& extraRows)
    {
        // The fixture's rows come first, then the ties, then the test's own rows, as the later
        // statements refer to strings and tables of the earlier ones.
        Vorn::Test::ProfilerDbBuilder()
            .Schema()
            .Sql(Vorn::Test::KernelE2EFixture::ProfilerRows() + TieRows() + extraRows)
            .Build(path);
        // Registered after the file has been built, so the database that is opened already holds
        // its rows.
        trace = std::make_unique<Vorn::Test::ScopedTraceDatabase>(RANK, path, DataType::DB);
    }

    static void ExpectNameRoadsAlike()
    {
        for (const KernelE2EQueryWindow& window : Windows()) {
            SCOPED_TRACE(std::to_string(window.startNs) + "-" + std::to_string(window.endNs));
            const auto byId = Build(std::make_unique<DbKernelE2ERepo>(), window);
            const auto joined = Build(std::make_unique<JoinedStatementsRepo>(), window);
            // An ASSERT, because rows made from differing chains would merely repeat the
            // difference. It leaves this helper at the first window that differs, so later windows
            // are then not compared.
            ASSERT_EQ(ChainTexts(byId), ChainTexts(joined));
            EXPECT_EQ(RowTexts(byId), RowTexts(joined));
            // Two empty results would be equal too; for the whole trace there have to be chains,
            // or the comparison would prove nothing.
            if (window.IsOpen()) {
                EXPECT_FALSE(byId.empty());
            }
        }
    }

    // The builder takes over the repository, and both are gone when this returns. The chains must
    // therefore keep alive by themselves the events and texts they refer to.
    static std::vector<KernelE2EChain> Build(std::unique_ptr<KernelE2ERepoInterface> repo,
                                             const KernelE2EQueryWindow& window)
    {
        KernelE2EChainBuilder builder(std::move(repo));
        auto chains = builder.BuildChains(window);
        // Without this check, two repositories that both failed to read could pass as equal.
        EXPECT_FALSE(builder.RepositoryFailed());
        return chains;
    }

    // The order of these members matters. The path is made from the folder, so the folder comes
    // first; and as members are destroyed in reverse order, the registered database goes away
    // before the folder it lies in.
    Vorn::Test::TempDir folder{"pendrask-e2e-links"};
    std::string path = (folder / "profiler.db").string();
    std::unique_ptr<Vorn::Test::ScopedTraceDatabase> trace;
};

// Both sides read the events through the same repository class and differ in how the flows arrive:
// as links to the events on one side, as copied flows on the other.
TEST_F(DbKernelE2EFlowLinksTest, LinkedFlowsBuildTheChainsAndRowsOfCopiedFlows)
{
    Open("");
    for (const KernelE2EQueryWindow& window : Windows()) {
        SCOPED_TRACE(std::to_string(window.startNs) + "-" + std::to_string(window.endNs));
        const auto linked = Build(std::make_unique<DbKernelE2ERepo>(), window);
        const auto copied = Build(std::make_unique<CopiedFlowsRepo>(), window);
        ASSERT_EQ(ChainTexts(linked), ChainTexts(copied));
        EXPECT_EQ(RowTexts(linked), RowTexts(copied));
        // A count is fixed for the open window alone; the other windows cut chains at their edges
        // and are covered by the comparison.
        if (window.IsOpen()) {
            // The fixture's 6 chains, the tied call's 3 launches, the gemm call's 2 tasks and the
            // task only a Python operator's flow reaches.
            EXPECT_EQ(linked.size(), 6u + 3u + 2u + 1u);
        }
    }
}

TEST_F(DbKernelE2EFlowLinksTest, NarrowReadsBuildTheChainsAndRowsOfJoinedReads)
{
    // These rows test the filters: what one road leaves out, the other has to leave out as well,
    // and what one keeps, the other has to keep in the same place.
    Open(OddNameRows());
    ExpectNameRoadsAlike();
}

TEST_F(DbKernelE2EFlowLinksTest, RowsOnlyAJoinOrSQLiteOrdersRightReadAsJoined)
{
    // LooseRows has to come last, since it rebuilds STRING_IDS from what the earlier statements
    // put there.
    Open(OddNameRows() + LooseRows());
    ExpectNameRoadsAlike();
    // The repeated id gives its tied Python operator twice on both roads.
    DbKernelE2ERepo repo;
    size_t tiedOperators = 0;
    // The event is read straight from the repository, because equality of the two roads would also
    // hold if both gave the operator once. Row 501 has name id 902, which now stands for two
    // texts.
    for (const KernelE2EStageEvent& event : repo.QueryPythonApiEvents({RANK, 0, 0})) {
        tiedOperators += event.id == 501 ? 1 : 0;
    }
    EXPECT_EQ(tiedOperators, 2u);
}

// The pairing as one pass over maps of lists by connection id made it, kept as the reference.
std::vector<KernelE2EFlowLink> PairedInOnePass(const std::vector<KernelE2EStageEvent>& python,
                                               const std::vector<KernelE2EStageEvent>& api,
                                               const std::vector<KernelE2EStageEvent>& tasks)
{
    // Just -1 means no connection here. Other negative ids pair like any other, which the cases
    // with the lowest int64_t rely on.
    constexpr int64_t none = -1;
    // The lists hold pointers into the vectors passed in, and the links returned point there too.
    // The caller has to keep those vectors alive and unchanged while it uses the links.
    std::unordered_map<int64_t, std::vector<const KernelE2EStageEvent*>> enqueues;
    std::unordered_map<int64_t, std::vector<const KernelE2EStageEvent*>> tasksById;
    for (const auto& event : python) {
        if (event.stage == KernelE2EStage::ENQUEUE && event.connectionId != none) {
            enqueues[event.connectionId].push_back(&event);
        }
    }
    for (auto& [id, list] : enqueues) {
        // The sort has to be stable: among enqueues with the same start the one given last stays
        // last, and that is the one a dequeue takes.
        std::stable_sort(list.begin(), list.end(), [](const auto* a, const auto* b) { return a->startNs < b->startNs; });
    }
    for (const auto& task : tasks) {
        if (task.connectionId != none) {
            tasksById[task.connectionId].push_back(&task);
        }
    }
    std::vector<KernelE2EFlowLink> links;
    for (const auto& dequeue : python) {
        // A dequeue without a connection finds nothing, because enqueues with -1 were not put into
        // the map.
        const auto found =
            dequeue.stage == KernelE2EStage::DEQUEUE ? enqueues.find(dequeue.connectionId) : enqueues.end();
        if (found == enqueues.end()) {
            continue;
        }
        // Finds the first enqueue that starts after the dequeue; the one before it is the latest
        // that starts no later. With starts 50, 100, 100, 100 on one connection, a dequeue at 100
        // takes the last of the three at 100, one at 99 takes the one at 50, and one at 49 gets no
        // link.
        const auto after = std::upper_bound(found->second.begin(), found->second.end(), dequeue.startNs,
                                            [](uint64_t start, const auto* enqueue) { return start < enqueue->startNs; });
        if (after != found->second.begin()) {
            links.push_back({KernelE2EFlowCategory::ASYNC_TASK_QUEUE, *(after - 1), &dequeue});
        }
    }
    // Gives one link for each task on the event's connection, in the order the tasks were passed
    // in and whatever their times: a task that starts before the event is linked too.
    const auto addTaskFlows = [&](std::string_view category, const KernelE2EStageEvent& from) {
        if (const auto found = tasksById.find(from.connectionId); found != tasksById.end()) {
            for (const auto* task : found->second) {
                links.push_back({category, &from, task});
            }
        }
    };
    // The order of the three groups is part of the result, since the link lists are compared place
    // by place: queue links first, then those of API calls, then those of Python events.
    for (const auto& event : api) {
        addTaskFlows(KernelE2EFlowCategory::HOST_TO_DEVICE, event);
    }
    for (const auto& event : python) {
        // Enqueues and dequeues are tied to each other above and get no link to tasks, even where
        // a task has their connection id.
        if (event.stage != KernelE2EStage::ENQUEUE && event.stage != KernelE2EStage::DEQUEUE) {
            addTaskFlows(KernelE2EFlowCategory::ASYNC_NPU, event);
        }
    }
    return links;
}

// The event lasts one unit, so its end is startNs + 1 and the start has to stay below the largest
// uint64_t.
KernelE2EStageEvent Connected(std::string_view stage, uint64_t id, uint64_t startNs, int64_t connectionId)
{
    KernelE2EStageEvent event = Vorn::Test::MakeEvent(stage, id, startNs, startNs + 1);
    event.connectionId = connectionId;
    return event;
}

// Links as the category and the ids and places of both ends, so a failure shows the pair.
std::vector<std::string> LinkTexts(const std::vector<KernelE2EFlowLink>& links)
{
    std::vector<std::string> texts;
    for (const auto& link : links) {
        // The addresses make the check strict: a link has to point at the very event in the passed
        // vector, so a copy with the same id would count as different.
        texts.push_back(std::string(link.category) + " " + std::to_string(link.from->id) + "@" +
                        std::to_string(reinterpret_cast<uintptr_t>(link.from)) + " -> " + std::to_string(link.to->id) +
                        "@" + std::to_string(reinterpret_cast<uintptr_t>(link.to)));
    }
    return texts;
}

TEST(DbKernelE2EFlowPairing, PairsAsOnePassOverMapsByConnection)
{
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t highest = std::numeric_limits<int64_t>::max();
    // One below the maximum, because Connected adds 1 to get the end and the largest value would
    // wrap to 0.
    constexpr uint64_t last = std::numeric_limits<uint64_t>::max() - 1;
    const std::string_view enqueue = KernelE2EStage::ENQUEUE;
    const std::string_view dequeue = KernelE2EStage::DEQUEUE;
    const std::string_view op = KernelE2EStage::PYTHON_OP;
    const std::string_view api = KernelE2EStage::VRAX_API;
    const std::string_view task = KernelE2EStage::HARDWARE;
    // Enqueues tied on start and connection, a dequeue at an enqueue's very start, one before
    // every enqueue of its connection, one of no enqueue, events of no connection (-1) in
    // every list, the extreme ids and times, several tasks on one connection, tasks no event
    // reaches, and operators reaching tasks.
    const std::vector<KernelE2EStageEvent> python{
        Connected(enqueue, 1, 100, 5),         Connected(enqueue, 2, 100, 5),
        Connected(enqueue, 3, 50, 5),          Connected(dequeue, 4, 100, 5),
        Connected(dequeue, 5, 99, 5),          Connected(dequeue, 6, 49, 5),
        Connected(dequeue, 7, 10, 6),          Connected(enqueue, 8, 0, -1),
        Connected(dequeue, 9, 0, -1),          Connected(enqueue, 10, 0, lowest),
        Connected(dequeue, 11, last, lowest),  Connected(enqueue, 12, last, highest),
        Connected(dequeue, 13, last, highest), Connected(dequeue, 14, last - 1, highest),
        Connected(op, 15, 30, 7),              Connected(op, 16, 30, -1),
        Connected(enqueue, 17, 100, 5),        Connected(dequeue, 18, 500, 5),
        Connected(op, 19, 40, highest),        Connected(enqueue, 20, 70, 6),
        Connected(dequeue, 21, 70, 6)};
    const std::vector<KernelE2EStageEvent> apis{Connected(api, 30, 200, 7), Connected(api, 31, 210, 8),
                                                Connected(api, 32, 220, -1), Connected(api, 33, 230, 7),
                                                Connected(api, 34, 240, lowest)};
    const std::vector<KernelE2EStageEvent> tasks{
        Connected(task, 40, 300, 7),  Connected(task, 41, 300, 8),      Connected(task, 42, 290, 7),
        Connected(task, 43, 310, -1), Connected(task, 44, 320, 99),     Connected(task, 45, 330, lowest),
        Connected(task, 46, 340, highest), Connected(task, 47, 300, 7)};
    // No database is opened in this test: the pairing works on the events alone, and the rank in
    // the window is just filled in.
    DbKernelE2ERepo repo;
    const auto links = repo.QueryFlowLinks({RANK, 0, 0}, python, apis, tasks);
    // Has to stop the test when no links are given, since the optional is read in the next line.
    ASSERT_TRUE(links.has_value());
    EXPECT_EQ(LinkTexts(*links), LinkTexts(PairedInOnePass(python, apis, tasks)));
    // Six queue links, eight from VRAX API calls, four from operators.
    EXPECT_EQ(links->size(), 6u + 8u + 4u);

    // Many events on few connections and few starts, so ties and misses abound.
    std::mt19937_64 random(46);
    // The generator has a fixed seed, so a failing round comes back with the same events in the
    // next run.
    const std::vector<std::string_view> stages{enqueue, dequeue, op, api};
    for (int round = 0; round < 20; ++round) {
        std::vector<KernelE2EStageEvent> manyPython;
        std::vector<KernelE2EStageEvent> manyApis;
        std::vector<KernelE2EStageEvent> manyTasks;
        for (uint64_t id = 1; id <= 300; ++id) {
            const auto stage = stages[random() % stages.size()];
            // Starts range over 0 to 7 and connections over -2 to 9, so 300 events collide often.
            // -1 has no connection while -2 pairs like any other id. The cast comes before the
            // subtraction, as the random value is unsigned and 0 - 2 would wrap.
            const auto event = Connected(stage, id, random() % 8, static_cast<int64_t>(random() % 12) - 2);
            (stage == api ? manyApis : manyPython).push_back(event);
            // About one event in three adds a task, with an id from 1001 upwards, so task ids stay
            // apart from those of the other events. The task draws its own connection, so some
            // tasks are reached by several events and others perhaps by none.
            if (random() % 3 == 0) {
                manyTasks.push_back(Connected(task, 1000 + id, random() % 8, static_cast<int64_t>(random() % 12) - 2));
            }
        }
        // Puts the round's number into a failure message, since the events of a round are not
        // listed in the source.
        SCOPED_TRACE(round);
        EXPECT_EQ(LinkTexts(*repo.QueryFlowLinks({RANK, 0, 0}, manyPython, manyApis, manyTasks)),
                  LinkTexts(PairedInOnePass(manyPython, manyApis, manyTasks)));
    }
}

}  // namespace
