#pragma once
// Hand-made kernel end-to-end events and a repository that returns what a test gives it.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/timeline/kernel/KernelE2EChainBuilder.h"
#include "modules/timeline/kernel/KernelE2ERecords.h"
#include "modules/timeline/kernel/KernelE2ERepoInterface.h"

namespace Vorn::Test {

using Module::Timeline::KernelE2EChain;
using Module::Timeline::KernelE2EFlow;
using Module::Timeline::KernelE2EQueryWindow;
using Module::Timeline::KernelE2EStageEvent;

inline constexpr const char* TEST_RANK = "3";

// The rows of `chains` in their order, as the views plan and make them: chains sharing a VRAX
// API call (same id) folded into group rows, then rows sharing a Python call (same id) into
// group rows of their own. A group row stands where its first member stood; its members keep
// their order and carry the shared event's key in `parentKey`.
//   A(api 7), B(api 7), C(api 9) -> G(api 7){A, B}, C
inline std::vector<KernelE2EChain> GroupChains(const std::vector<KernelE2EChain>& chains)
{
    using Module::Timeline::KernelE2EChainBuilder;
    std::vector<uint32_t> order(chains.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<uint32_t>(i);
    }
    std::vector<KernelE2EChain> rows;
    for (const auto& plan : KernelE2EChainBuilder::PlanGroups(KernelE2EChainBuilder::GroupKeysOf(chains), order)) {
        rows.push_back(KernelE2EChainBuilder::MakeRow(plan, chains));
    }
    return rows;
}

// A text for a hand-made event, kept until the test program ends: an event only views its
// texts, and a test's names are often made on the spot.
inline Module::Timeline::KernelE2EText TestText(std::string_view text)
{
    static std::mutex lock;
    static Module::Timeline::KernelE2ETextArena arena;
    const std::lock_guard<std::mutex> guard(lock);
    return arena.Keep(text);
}

// An event of `stage` on thread `globalTid` from rank "3".
inline KernelE2EStageEvent MakeEvent(std::string_view stage, uint64_t id, uint64_t startNs, uint64_t endNs,
                                     std::string name = {}, uint64_t globalTid = 0)
{
    KernelE2EStageEvent event;
    event.id = id;
    event.stage = stage;
    event.name = TestText(name);
    event.startNs = startNs;
    event.endNs = endNs;
    event.globalTid = globalTid;
    event.sourceId = TEST_RANK;
    return event;
}

inline KernelE2EFlow MakeFlow(std::string_view category, const KernelE2EStageEvent& from,
                              const KernelE2EStageEvent& to)
{
    KernelE2EFlow flow;
    flow.category = category;
    flow.from = from;
    flow.to = to;
    return flow;
}

// Returns its four lists and remembers how it was asked.
class FakeKernelE2ERepo : public Module::Timeline::KernelE2ERepoInterface {
public:
    struct Calls {
        std::vector<std::string> order;
        std::vector<KernelE2EQueryWindow> windows;
        size_t taskPythonArgs = 0;
        size_t taskApiArgs = 0;
        size_t flowPythonArgs = 0;
        size_t flowApiArgs = 0;
        size_t flowTaskArgs = 0;
    };

    std::vector<KernelE2EStageEvent> pythonEvents;
    std::vector<KernelE2EStageEvent> apiEvents;
    std::vector<KernelE2EStageEvent> hardwareTasks;
    std::vector<KernelE2EFlow> flows;
    Calls* calls = nullptr;  // optional, owned by the test

    std::vector<KernelE2EStageEvent> QueryPythonApiEvents(const KernelE2EQueryWindow& window) override
    {
        Note("python", window);
        return pythonEvents;
    }

    std::vector<KernelE2EStageEvent> QueryVraxApiEvents(const KernelE2EQueryWindow& window) override
    {
        Note("vrax", window);
        return apiEvents;
    }

    std::vector<KernelE2EStageEvent> QueryHardwareTasks(const KernelE2EQueryWindow& window,
                                                        const std::vector<KernelE2EStageEvent>& python,
                                                        const std::vector<KernelE2EStageEvent>& api) override
    {
        Note("tasks", window);
        if (calls != nullptr) {
            calls->taskPythonArgs = python.size();
            calls->taskApiArgs = api.size();
        }
        return hardwareTasks;
    }

    std::vector<KernelE2EFlow> QueryFlows(const KernelE2EQueryWindow& window,
                                          const std::vector<KernelE2EStageEvent>& python,
                                          const std::vector<KernelE2EStageEvent>& api,
                                          const std::vector<KernelE2EStageEvent>& tasks) override
    {
        Note("flows", window);
        if (calls != nullptr) {
            calls->flowPythonArgs = python.size();
            calls->flowApiArgs = api.size();
            calls->flowTaskArgs = tasks.size();
        }
        return flows;
    }

private:
    void Note(const char* what, const KernelE2EQueryWindow& window)
    {
        if (calls != nullptr) {
            calls->order.emplace_back(what);
            calls->windows.push_back(window);
        }
    }
};

}  // namespace Vorn::Test
