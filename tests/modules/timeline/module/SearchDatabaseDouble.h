#pragma once
// A trace database double for the search handlers: it answers from a list of slices kept in
// a state shared by every connection of its pool, records what it was asked, and can fail or
// hold a cache load on request.
//
//   auto state = std::make_shared<SearchDoubleState>();
//   state->slices = {{"MatMul", 100, 5}, {"add", 200, 7}};
//   ScopedTraceDatabase trace("rank-0", "/double/rank-0.db", SearchDatabaseDouble::Factory(state));

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/DataBaseManager.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"

namespace Vorn::Test {

struct DoubleSlice {
    std::string name;
    uint64_t start = 0;  // relative to the minimum timestamp
    uint64_t duration = 0;
};

struct SearchDoubleState {
    std::mutex mutex;
    std::vector<DoubleSlice> slices;
    uint32_t count = 0;  // what QuerySliceNameCount answers
    bool failLoad = false;
    bool failDetails = false;
    bool failSearch = false;  // every search fails with `failure`
    std::string failure = "database disk image is malformed";
    // Called inside LoadSliceCache after the entry is cleared, before it is filled.
    std::function<void()> onLoad;
    // Recorded calls.
    int loads = 0;
    int searches = 0;
    std::vector<Module::Timeline::SearchTrackFilter> lastFilters;
    std::string lastResultDbPath;
};

// Matches by substring of the search text; the match flags choose nothing but are obeyed by
// isMatchCase: with it off, a load keeps only every other match (so two flag values load
// different rows).
class SearchDatabaseDouble : public Module::Timeline::VirtualTraceDatabase {
public:
    explicit SearchDatabaseDouble(std::shared_ptr<SearchDoubleState> shared)
        : VirtualTraceDatabase(std::make_shared<std::recursive_mutex>()), state(std::move(shared))
    {
    }

    static Module::Timeline::DataBaseManager::TracePool::Factory Factory(std::shared_ptr<SearchDoubleState> state)
    {
        return [state] { return std::make_unique<SearchDatabaseDouble>(state); };
    }

    bool OpenDb(const std::string& path, bool /* clear */) override
    {
        SetDbPath(path);
        return true;
    }

    bool QuerySliceNameCount(const Protocol::SearchCountParams& /* params */,
                             const std::vector<Module::Timeline::SearchTrackFilter>& tracks, uint32_t& count,
                             std::string& error) override
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->lastFilters = tracks;
        count = state->failSearch ? 0 : state->count;
        error = state->failSearch ? state->failure : "";
        return !state->failSearch;
    }

    bool QuerySliceName(const Protocol::SearchSliceParams& params, uint32_t index, uint64_t /* timeOffset */,
                        Protocol::SearchSliceResponse& out,
                        const std::vector<Module::Timeline::SearchTrackFilter>& tracks, std::string& error) override
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->lastFilters = tracks;
        if (state->failSearch) {
            error = state->failure;
            return false;
        }
        const auto matches = Matches(params.searchContent);
        if (index >= matches.size()) {
            return false;
        }
        out.id = std::to_string(matches[index]);
        out.startTime = state->slices[matches[index]].start;
        return true;
    }

    bool SearchAllSlicesDetails(const Protocol::SearchAllSlicesParams& params, Protocol::SearchAllSlicesResponse& out,
                                uint64_t /* timeOffset */,
                                const std::vector<Module::Timeline::SearchTrackFilter>& tracks) override
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        ++state->searches;
        state->lastFilters = tracks;
        if (state->failSearch) {
            return false;
        }
        out.count = Matches(params.searchContent).size();
        return true;
    }

    bool LoadSliceCache(Module::Timeline::LightSliceCache& cache, const Protocol::SearchAllSlicesParams& params,
                        uint64_t /* timeOffset */) override
    {
        std::function<void()> onLoad;
        std::vector<size_t> matches;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            ++state->loads;
            if (state->failLoad) {
                return false;
            }
            onLoad = state->onLoad;
            matches = Matches(params.searchContent);
        }
        cache.Clear();
        cache.rankId = params.rankId;
        cache.searchContent = params.searchContent;
        if (onLoad) {
            onLoad();
        }
        for (size_t position = 0; position < matches.size(); ++position) {
            if (!params.isMatchCase && position % 2 == 1) {
                continue;
            }
            const DoubleSlice& slice = state->slices[matches[position]];
            const auto nameIndex = static_cast<int32_t>(matches[position]);
            cache.names.emplace(nameIndex, slice.name);
            cache.sourceKinds.push_back(0);
            cache.nameIndexes.push_back(nameIndex);
            cache.rowIds.push_back(matches[position]);
            cache.startTimes.push_back(slice.start);
            cache.durations.push_back(slice.duration);
            cache.displayOrder.push_back(static_cast<uint32_t>(cache.displayOrder.size()));
        }
        return !cache.rowIds.empty();
    }

    // Every row's name, start and the entry's size (in "depth"); with failDetails, the first
    // row only and false.
    bool QuerySliceDetailsByRowIds(const Module::Timeline::LightSliceCache& cache,
                                   const std::vector<Module::Timeline::SliceRowRef>& rows,
                                   const Protocol::SearchAllSlicesParams& params,
                                   std::vector<Protocol::SliceDetailItem>& out, uint64_t /* timeOffset */) override
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->lastResultDbPath = params.resultDbPath;
        for (const auto& row : rows) {
            const DoubleSlice& slice = state->slices.at(row.rowId);
            Protocol::SliceDetailItem item;
            item.name = slice.name;
            item.timestamp = slice.start;
            item.duration = slice.duration;
            item.depth = cache.Size();
            item.dbPath = params.resultDbPath;
            out.push_back(item);
            if (state->failDetails) {
                return false;
            }
        }
        return true;
    }

private:
    // Positions of the slices whose name holds the text, with the state's mutex held.
    std::vector<size_t> Matches(const std::string& text) const
    {
        std::vector<size_t> found;
        for (size_t position = 0; position < state->slices.size(); ++position) {
            if (state->slices[position].name.find(text) != std::string::npos) {
                found.push_back(position);
            }
        }
        return found;
    }

    std::shared_ptr<SearchDoubleState> state;
};

}  // namespace Vorn::Test
