#pragma once
// Kernel end-to-end events read in place from the profiler database of a rank: Python API
// rows, VRAX API rows, the tasks their connection ids name, and the flows between them,
// paired in memory by connection id. A stored NULL connection id means "no connection"
// (-1): such an event names no task and takes part in no flow.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/SqliteResultSet.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "modules/timeline/kernel/KernelE2EPartedRead.h"
#include "modules/timeline/kernel/KernelE2ERepoInterface.h"

namespace Vorn::Module::Timeline {

// One named event table: its rows by their name's string id (each distinct text read once)
// and, where the strings cannot be looked up by id, joined to their texts; the strings'
// filter and the order of the rows.
struct KernelE2ENamedQuery {
    const KernelE2EPartedQuery& byNameText;  // gives "name"
    const KernelE2EPartedQuery& byNameId;    // gives "nameId"
    const char* nameFilter;                  // a condition on STRING_IDS "str"
    const char* order;
    const char* what;
    std::vector<std::string> tables;  // what the by-id statement reads
};

// The event of one row given its name, or nothing to leave the row out; its other texts go
// into the arena given.
using KernelE2ENamedRowReader = std::function<std::optional<KernelE2EStageEvent>(
    const SqliteResultSet&, const EventStatementColumns&, KernelE2EText name, KernelE2ETextArena&)>;

class DbKernelE2ERepo : public KernelE2ERepoInterface {
public:
    // Connection ids per batch: tasks come ordered by the batch of their id, then by start.
    static constexpr size_t TASK_BATCH_SIZE = 30000;

    std::vector<KernelE2EStageEvent> QueryPythonApiEvents(const KernelE2EQueryWindow& window) override;
    std::vector<KernelE2EStageEvent> QueryVraxApiEvents(const KernelE2EQueryWindow& window) override;
    std::vector<KernelE2EStageEvent> QueryHardwareTasks(const KernelE2EQueryWindow& window,
                                                        const std::vector<KernelE2EStageEvent>& pythonEvents,
                                                        const std::vector<KernelE2EStageEvent>& apiEvents) override;
    std::vector<KernelE2EFlow> QueryFlows(const KernelE2EQueryWindow& window,
                                          const std::vector<KernelE2EStageEvent>& pythonEvents,
                                          const std::vector<KernelE2EStageEvent>& apiEvents,
                                          const std::vector<KernelE2EStageEvent>& hardwareTasks) override;
    // The same flows in place: every endpoint of a profiler flow is an event as read.
    std::optional<std::vector<KernelE2EFlowLink>> QueryFlowLinks(
        const KernelE2EQueryWindow& window, const std::vector<KernelE2EStageEvent>& pythonEvents,
        const std::vector<KernelE2EStageEvent>& apiEvents,
        const std::vector<KernelE2EStageEvent>& hardwareTasks) override;

    // Every read takes a connection of its own from the rank's pool.
    bool PrepareParallelReads() override { return true; }
    // Scans the window's tasks, which QueryHardwareTasks then only filters.
    void ReadAhead(const KernelE2EQueryWindow& window) override;

    // True once any statement failed (database missing, prepare or execute).
    bool HadFailure() const override { return failed; }
    KernelE2ETextArenas Texts() const override { return texts.All(); }

private:
    // The flows between the events, by connection id, in flow order.
    static std::vector<KernelE2EFlowLink> PairFlows(const std::vector<KernelE2EStageEvent>& pythonEvents,
                                                    const std::vector<KernelE2EStageEvent>& apiEvents,
                                                    const std::vector<KernelE2EStageEvent>& hardwareTasks);
    // The rank's database; logs and marks the failure when there is none.
    std::shared_ptr<VirtualTraceDatabase> OpenRankDatabase(const KernelE2EQueryWindow& window);
    // `select` + (window condition unless open) + `rest`, bound and run; null, logged with
    // `what`, on failure. With `error`, a failure is written there instead of logged and marked.
    std::unique_ptr<SqliteResultSet> RunWindowQuery(VirtualTraceDatabase* database, const char* select,
                                                    const char* windowCondition, const char* rest,
                                                    const KernelE2EQueryWindow& window, const char* what,
                                                    std::string* error = nullptr);
    // The rows of `parts` in the order `order` gives: read in row-id parts at once on the
    // connections `connect` gives when possible, else by the ordered statement on a pooled
    // connection (logged with `what` on failure).
    std::vector<KernelE2EStageEvent> ReadOrdered(const KernelE2EQueryWindow& window, const KernelE2EPartedQuery& parts,
                                                 const char* order, const char* what, const PartConnections& connect,
                                                 const KernelE2ERowReader& readRow);
    // ReadOrdered of the query's by-id statement when its names can be read by id, else of its
    // joined one.
    std::vector<KernelE2EStageEvent> ReadNamedEvents(const KernelE2EQueryWindow& window,
                                                     const KernelE2ENamedQuery& query,
                                                     const KernelE2ENamedRowReader& readRow);
    // The tasks of the window's scan whose connection id is known, in scan order: in parts
    // when their keys allow, else by the ordered statement.
    std::vector<KernelE2EStageEvent> ScanConnectedTasks(const KernelE2EQueryWindow& window, std::string* error);

    // The rank id as every event's source, kept once per read.
    KernelE2EText KeepSourceId(const KernelE2EQueryWindow& window);

    std::atomic<bool> failed{false};
    KernelE2ETextKeeper texts;
    // What ReadAhead scanned, taken by QueryHardwareTasks; its failure is reported there, and
    // only when tasks are asked for.
    bool scannedAhead = false;
    std::vector<KernelE2EStageEvent> scannedTasks;
    std::string scanError;
};

}  // namespace Vorn::Module::Timeline
