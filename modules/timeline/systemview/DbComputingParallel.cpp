#include "modules/timeline/systemview/DbComputingParallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>

#include "common/WorkerThreads.h"
#include "database/Database.h"

namespace Vorn::Module::Timeline::DbComputing {

namespace {

// What the reads join; a table the file lacks is only a stand-in on the caller's connection.
constexpr std::array<const char*, 7> READ_TABLES{"TASK",         "COMPUTE_TASK_INFO", "TASK_PMU_INFO", "STRING_IDS",
                                                 "CONNECTION_IDS", "connectionCats",  "PYTORCH_API"};

using FlowEntry = std::pair<uint64_t, HostLaunch>;

// `rows` split into `parts` vectors by PartOf(key(row)), each in the order of `rows`.
template <typename Row, typename Key>
std::vector<std::vector<Row>> SplitIntoParts(const std::vector<Row>& rows, size_t parts, Key key)
{
    std::vector<std::vector<Row>> split(parts);
    for (auto& part : split) {
        part.reserve(rows.size() / parts + rows.size() / (parts * 8) + 16);
    }
    for (const Row& row : rows) {
        split[PartOf(static_cast<uint64_t>(key(row)), parts)].push_back(row);
    }
    return split;
}

// The rows every share holds for `part`.
template <typename Row>
size_t RowsOfPart(const std::vector<std::vector<std::vector<Row>>>& shares, size_t part)
{
    size_t rows = 0;
    for (const auto& share : shares) {
        rows += share[part].size();
    }
    return rows;
}

// The launch candidates read on a connection of their own, then the launch of each async
// connection once `asyncReady` says its ids are in `asyncIds`.
bool ChooseLaunchesApart(const std::string& path, std::optional<uint64_t> windowEnd, std::future<bool>& asyncReady,
                         const AsyncConnections& asyncIds, std::vector<LaunchCandidate>& candidates,
                         LaunchesByConnection& launches)
{
    const std::unique_ptr<Database> reader = Database::OpenPrivateReader(path);
    const bool readCandidates = reader && ReadLaunchCandidates(*reader, windowEnd, candidates);
    if (!asyncReady.get() || !readCandidates) {
        return false;
    }
    ChooseLaunches(asyncIds, candidates, launches);
    return true;
}

}  // namespace

bool ReadInParallel(const std::string& path, bool useMacTime, const TaskPassQuery& query,
                    std::optional<uint64_t> launchWindowEnd, const RowIdPartBudget& shares, ParallelReads& reads)
{
    if (shares.maxParts == 0) {
        return false;
    }
    const std::unique_ptr<Database> first = Database::OpenPrivateReader(path);
    if (!first) {
        return false;
    }
    for (const char* table : READ_TABLES) {
        if (!first->CheckTableExist(table)) {
            return false;
        }
    }
    std::vector<RowIdRange> taskRanges = SplitTableRowIds(*first, "TASK", shares);
    std::vector<RowIdRange> cubeRanges = SplitTableRowIds(*first, "TASK_PMU_INFO", shares);
    if (taskRanges.empty() || cubeRanges.empty()) {
        // An empty table (or one without rowids) is read as one piece.
        taskRanges.clear();
        cubeRanges.clear();
    }
    // Room from the parts as cut; their outer ends then open, so rows added since still fall
    // into a share.
    const auto roomOf = [](const std::vector<RowIdRange>& ranges) {
        std::vector<size_t> room;
        for (const RowIdRange& range : ranges) {
            room.push_back(RowIdPartRoom(range));
        }
        return room;
    };
    const std::vector<size_t> taskRoom = roomOf(taskRanges);
    const std::vector<size_t> cubeRoom = roomOf(cubeRanges);
    OpenOuterEnds(taskRanges);
    OpenOuterEnds(cubeRanges);
    const size_t taskShares = std::max<size_t>(taskRanges.size(), 1);
    const size_t cubeShares = std::max<size_t>(cubeRanges.size(), 1);
    const auto rangeOf = [](const std::vector<RowIdRange>& ranges, size_t index) {
        return ranges.empty() ? std::nullopt : std::optional<RowIdRange>(ranges[index]);
    };

    // Every read at once: the task shares, the cube shares, the launch connections and the
    // launch candidates (whose worker then chooses the launches). Each share leaves its rows
    // already split into the parts they are summed or looked up in, in table order: a part
    // then walks only its own rows, share by share.
    const size_t parts = shares.maxParts;
    std::vector<std::vector<TaskRow>> taskRows(taskShares);
    std::vector<std::vector<std::vector<CubeRow>>> cubeRows(cubeShares);
    std::vector<std::vector<std::vector<FlowEntry>>> flowEntries(taskShares);
    LaunchesByConnection launches;
    AsyncConnections asyncIds;
    std::vector<LaunchCandidate> candidates;
    std::promise<bool> asyncRead;
    std::future<bool> asyncReady = asyncRead.get_future();
    std::promise<bool> launchesChosen;
    const std::shared_future<bool> launchesReady = launchesChosen.get_future().share();
    const bool read = RunEachOnItsOwnThread(taskShares + cubeShares + 2, [&](size_t index) {
        if (index == taskShares + cubeShares + 1) {
            // Always answered: the task shares wait for the launches.
            const bool chosen = ChooseLaunchesApart(path, launchWindowEnd, asyncReady, asyncIds, candidates, launches);
            launchesChosen.set_value(chosen);
            return chosen;
        }
        const std::unique_ptr<Database> reader = Database::OpenPrivateReader(path);
        if (index == taskShares + cubeShares) {
            // Always answered: the candidates' worker waits for it.
            const bool readIds = reader && ReadAsyncConnections(*reader, asyncIds);
            asyncRead.set_value(readIds);
            return readIds;
        }
        if (!reader) {
            return false;
        }
        if (index < taskShares) {
            std::vector<TaskRow>& rows = taskRows[index];
            if (!taskRanges.empty()) {
                rows.reserve(taskRoom[index]);
            }
            if (!ReadTaskRows(*reader, query, rangeOf(taskRanges, index), rows) || !launchesReady.get()) {
                return false;
            }
            std::vector<FlowEntry> entries;
            CollectFlows(rows, launches, entries);
            flowEntries[index] = SplitIntoParts(entries, parts, [](const FlowEntry& entry) { return entry.first; });
            return true;
        }
        const size_t share = index - taskShares;
        std::vector<CubeRow> rows;
        if (!cubeRanges.empty()) {
            rows.reserve(cubeRoom[share]);
        }
        if (!ReadCubeRows(*reader, useMacTime, rangeOf(cubeRanges, share), rows)) {
            return false;
        }
        cubeRows[share] = SplitIntoParts(rows, parts, [](const CubeRow& row) { return row.taskId; });
        return true;
    });
    if (!read) {
        return false;
    }

    // The sums and the launch dictionary, part by part side by side.
    std::vector<CubeTimes> cubeTimes(parts);
    reads.flows.assign(parts, {});
    std::atomic<bool> summed{true};
    ForEachIndex(parts, parts, [&](size_t part) {
        CubeTimes& sums = cubeTimes[part];
        sums.reserve(RowsOfPart(cubeRows, part));
        for (auto& share : cubeRows) {
            if (!AddCubeRows(share[part], 0, 1, sums)) {
                summed = false;
                return;
            }
            share[part] = std::vector<CubeRow>();
        }
        FlowDictionary& dictionary = reads.flows[part];
        dictionary.reserve(RowsOfPart(flowEntries, part));
        for (auto& share : flowEntries) {
            for (const auto& [start, launch] : share[part]) {
                dictionary[start] = launch;
            }
            share[part] = std::vector<FlowEntry>();
        }
    });
    if (!summed) {
        return false;
    }
    // Both are complete: each task share takes its kernels with their cube times and finds
    // each kernel's launch by its start. What is no longer needed goes meanwhile.
    std::vector<std::vector<KernelRow>> kernels(taskShares);
    const size_t takers = std::max(parts, taskShares);
    ForEachIndex(takers, takers, [&](size_t index) {
        if (index < taskShares) {
            TakeKernels(taskRows[index], cubeTimes, kernels[index]);
            taskRows[index] = std::vector<TaskRow>();
            for (KernelRow& kernel : kernels[index]) {
                const FlowDictionary& part = reads.flows[PartOf(kernel.startTime, parts)];
                if (const auto flow = part.find(kernel.startTime); flow != part.end()) {
                    kernel.launch = &flow->second;
                }
            }
        }
        if (index == 0) {
            launches = LaunchesByConnection();
            candidates = std::vector<LaunchCandidate>();
        }
    });
    // Freed on the workers too: a million-entry map takes a while to free.
    ForEachIndex(parts, parts, [&](size_t part) { cubeTimes[part] = CubeTimes(); });
    size_t total = 0;
    for (const auto& share : kernels) {
        total += share.size();
    }
    reads.kernels.reserve(total);
    for (const auto& share : kernels) {
        for (const KernelRow& kernel : share) {
            reads.kernels.push_back(&kernel);
        }
    }
    reads.kernelShares = std::move(kernels);
    return true;
}

}  // namespace Vorn::Module::Timeline::DbComputing
