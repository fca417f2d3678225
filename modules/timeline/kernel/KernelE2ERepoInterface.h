#pragma once
// Where chain building reads its events: the profiler database of a rank or an imported
// trace. Operations never report failure; a source that cannot be read gives short or empty
// lists and logs the cause itself. The builder calls them once each, in this order (QueryFlows
// only when QueryFlowLinks gives nothing), unless the repository reads in parallel
// (PrepareParallelReads): then ReadAhead, QueryPythonApiEvents and QueryVraxApiEvents run at
// once on three threads before the others.

#include <optional>
#include <vector>

#include "modules/timeline/kernel/KernelE2ERecords.h"

namespace Vorn::Module::Timeline {

class KernelE2ERepoInterface {
public:
    virtual ~KernelE2ERepoInterface() = default;

    // Events of stages "ENQUEUE", "DEQUEUE", "PYTHON_CALL" and "PYTHON_OP".
    virtual std::vector<KernelE2EStageEvent> QueryPythonApiEvents(const KernelE2EQueryWindow& window) = 0;

    // Events of stages "VRAX_API" and "LAUNCH".
    virtual std::vector<KernelE2EStageEvent> QueryVraxApiEvents(const KernelE2EQueryWindow& window) = 0;

    // Hardware tasks (stage "HARDWARE") connected to the given events.
    virtual std::vector<KernelE2EStageEvent> QueryHardwareTasks(const KernelE2EQueryWindow& window,
                                                                const std::vector<KernelE2EStageEvent>& pythonEvents,
                                                                const std::vector<KernelE2EStageEvent>& apiEvents) = 0;

    // Flows of categories "async_task_queue", "HostToDevice" and "async_npu" between the
    // given events.
    virtual std::vector<KernelE2EFlow> QueryFlows(const KernelE2EQueryWindow& window,
                                                  const std::vector<KernelE2EStageEvent>& pythonEvents,
                                                  const std::vector<KernelE2EStageEvent>& apiEvents,
                                                  const std::vector<KernelE2EStageEvent>& hardwareTasks) = 0;

    // The flows QueryFlows gives, as links into the given lists, for a repository whose flow
    // endpoints are those events unchanged; nullopt when it has none such (then the builder
    // asks QueryFlows). Spares a copy of both endpoints of every flow.
    virtual std::optional<std::vector<KernelE2EFlowLink>> QueryFlowLinks(
        const KernelE2EQueryWindow& /*window*/, const std::vector<KernelE2EStageEvent>& /*pythonEvents*/,
        const std::vector<KernelE2EStageEvent>& /*apiEvents*/,
        const std::vector<KernelE2EStageEvent>& /*hardwareTasks*/)
    {
        return std::nullopt;
    }

    // Called once before the reads: true when ReadAhead and the two event reads may then run
    // at once (each on a connection of its own).
    virtual bool PrepareParallelReads() { return false; }

    // Reads what QueryHardwareTasks and QueryFlows need that does not depend on the events,
    // so it overlaps the event reads. Called once, before those two, in parallel or not.
    virtual void ReadAhead(const KernelE2EQueryWindow& /*window*/) {}

    // The arenas the texts of the events given so far are kept in: whoever keeps the events
    // keeps these beside them. Empty when every text is a literal.
    virtual KernelE2ETextArenas Texts() const { return {}; }

    // True once any read of this repository failed; a result built then is not worth keeping.
    virtual bool HadFailure() const { return false; }
};

}  // namespace Vorn::Module::Timeline
