// Kernel end-to-end chain building on generated events (scripts/generate_kernel_e2e_events.py):
// 10^5 API calls and 10^5 launches, half of the calls outside every dequeue and half of the
// launches outside every API call. A target that nothing encloses must not walk back over
// every earlier event, so the figure is the time of that input over the time of the same
// input with everything enclosed (goal: at most 2), and the cost per call at 10^5 over the
// cost at 10^4 (goal: at most 3; a quadratic walk gives about 10).
//
// Runs the generator itself into a temporary folder. Where the sources are can be set with
// the environment variable PENDRASK_SOURCE_DIR (default: the build's source folder).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "modules/timeline/kernel/KernelE2EChainBuilder.h"

namespace {

using Vorn::Module::Timeline::KernelE2EChainBuilder;
using Vorn::Module::Timeline::KernelE2EFlow;
using Vorn::Module::Timeline::KernelE2ERepoInterface;
using Vorn::Module::Timeline::KernelE2EStageEvent;
namespace fs = std::filesystem;

constexpr int RUNS = 5;
const std::string RANK = "0";

struct EventLists {
    std::vector<KernelE2EStageEvent> pythonEvents;
    std::vector<KernelE2EStageEvent> apiEvents;
    std::vector<KernelE2EStageEvent> hardwareTasks;
    std::vector<KernelE2EFlow> flows;
    std::shared_ptr<Vorn::Module::Timeline::KernelE2ETextArena> texts;  // what the events' texts view
};

// Hands each list over once: the copy for a run is made before the clock starts.
class OneShotRepo : public KernelE2ERepoInterface {
public:
    explicit OneShotRepo(EventLists lists) : lists(std::move(lists)), texts(this->lists.texts) {}

    std::vector<KernelE2EStageEvent> QueryPythonApiEvents(const Vorn::Module::Timeline::KernelE2EQueryWindow&) override
    {
        return std::move(lists.pythonEvents);
    }
    std::vector<KernelE2EStageEvent> QueryVraxApiEvents(const Vorn::Module::Timeline::KernelE2EQueryWindow&) override
    {
        return std::move(lists.apiEvents);
    }
    std::vector<KernelE2EStageEvent> QueryHardwareTasks(const Vorn::Module::Timeline::KernelE2EQueryWindow&,
                                                        const std::vector<KernelE2EStageEvent>&,
                                                        const std::vector<KernelE2EStageEvent>&) override
    {
        return std::move(lists.hardwareTasks);
    }
    std::vector<KernelE2EFlow> QueryFlows(const Vorn::Module::Timeline::KernelE2EQueryWindow&,
                                          const std::vector<KernelE2EStageEvent>&,
                                          const std::vector<KernelE2EStageEvent>&,
                                          const std::vector<KernelE2EStageEvent>&) override
    {
        return std::move(lists.flows);
    }
    Vorn::Module::Timeline::KernelE2ETextArenas Texts() const override { return {texts}; }

private:
    EventLists lists;
    std::shared_ptr<const Vorn::Module::Timeline::KernelE2ETextArena> texts;
};

class ScratchFolder {
public:
    ScratchFolder() : path(fs::temp_directory_path() / ("pendrask-kernel-e2e-" + std::to_string(getpid())))
    {
        fs::create_directories(path);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }

    fs::path path;
};

std::string SourceFolder()
{
    if (const char* fromEnvironment = std::getenv("PENDRASK_SOURCE_DIR")) {
        return fromEnvironment;
    }
#ifdef PENDRASK_SOURCE_DIR
    return PENDRASK_SOURCE_DIR;
#else
    return ".";
#endif
}

// "E id stage start end globalTid trackId name" and "F category fromIndex toIndex".
EventLists LoadEvents(const fs::path& file)
{
    std::ifstream in(file);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::vector<KernelE2EStageEvent> events;
    std::vector<KernelE2EFlow> flows;
    auto texts = std::make_shared<Vorn::Module::Timeline::KernelE2ETextArena>();
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        std::getline(fields, kind, '\t');
        if (kind == "E") {
            KernelE2EStageEvent event;
            std::string stage;
            std::string name;
            fields >> event.id >> stage >> event.startNs >> event.endNs >> event.globalTid >> event.trackId;
            fields.ignore(1);
            std::getline(fields, name);
            event.stage = texts->Keep(stage);
            event.name = texts->Keep(name);
            event.sourceId = texts->Keep(RANK);
            events.push_back(std::move(event));
        } else if (kind == "F") {
            KernelE2EFlow flow;
            size_t from = 0;
            size_t to = 0;
            fields >> flow.category >> from >> to;
            if (from >= events.size() || to >= events.size()) {
                throw std::runtime_error("flow refers to an unknown event: " + line);
            }
            flow.from = events[from];
            flow.to = events[to];
            flows.push_back(std::move(flow));
        }
    }
    EventLists lists;
    lists.texts = std::move(texts);
    for (KernelE2EStageEvent& event : events) {
        if (event.stage == "VRAX_API" || event.stage == "LAUNCH") {
            lists.apiEvents.push_back(std::move(event));
        } else if (event.stage == "HARDWARE") {
            lists.hardwareTasks.push_back(std::move(event));
        } else {
            lists.pythonEvents.push_back(std::move(event));
        }
    }
    lists.flows = std::move(flows);
    return lists;
}

EventLists Generate(const ScratchFolder& scratch, int apiCalls, double unenclosedFraction)
{
    const fs::path out = scratch.path / ("events-" + std::to_string(apiCalls) + "-" +
                                         std::to_string(static_cast<int>(unenclosedFraction * 100)) + ".tsv");
    const std::string script = SourceFolder() + "/scripts/generate_kernel_e2e_events.py";
    const int code = Vorn::PythonUtil::ExecuteScript(
        script, {"--api-calls", std::to_string(apiCalls), "--launches", std::to_string(apiCalls),
                 "--unenclosed-fraction", std::to_string(unenclosedFraction), "--seed", "46", "--out", out.string()},
        (scratch.path / "generator.log").string());
    if (code != 0) {
        throw std::runtime_error("the generator failed: " + script);
    }
    return LoadEvents(out);
}

struct Measure {
    double bestMs = 0;
    size_t chains = 0;
};

Measure TimeBuildChains(const EventLists& lists)
{
    Measure measure;
    std::vector<double> times;
    for (int run = 0; run < RUNS; ++run) {
        auto repo = std::make_unique<OneShotRepo>(lists);
        const auto start = std::chrono::steady_clock::now();
        KernelE2EChainBuilder builder(std::move(repo));
        const auto chains = builder.BuildChains({RANK, 0, 0});
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        measure.chains = chains.size();
    }
    measure.bestMs = *std::min_element(times.begin(), times.end());
    return measure;
}

}  // namespace

int main()
{
    try {
        const ScratchFolder scratch;
        // The builder's log lines go to a file in the scratch folder, not between the figures.
        Vorn::Server::ServerLog::Instance()->Initialize((scratch.path / "log").string(), 0, "info", "");
        const Measure half = TimeBuildChains(Generate(scratch, 100000, 0.5));
        const Measure enclosed = TimeBuildChains(Generate(scratch, 100000, 0.0));
        const Measure small = TimeBuildChains(Generate(scratch, 10000, 0.5));

        std::printf("BuildChains, best of %d runs\n", RUNS);
        std::printf("  10^5 calls, half unenclosed: %9.1f ms, %zu chains\n", half.bestMs, half.chains);
        std::printf("  10^5 calls, all enclosed:    %9.1f ms, %zu chains\n", enclosed.bestMs, enclosed.chains);
        std::printf("  10^4 calls, half unenclosed: %9.1f ms, %zu chains\n", small.bestMs, small.chains);
        std::printf("half unenclosed / all enclosed at 10^5: %.2f (goal <= 2)\n", half.bestMs / enclosed.bestMs);
        std::printf("cost per call 10^5 / 10^4: %.2f (goal <= 3)\n", (half.bestMs / 10.0) / small.bestMs);
    } catch (const std::exception& error) {
        std::cerr << "bench_KernelE2EChainBuildingBench: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
