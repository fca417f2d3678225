#pragma once
// The slice-name search of a trace database called as tests expect it to succeed: a search
// that fails (its reason given) fails the test, and the answer is returned plainly.
//   EXPECT_EQ(SearchCount(db, params, {}), 3u);

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/KeptMemory.h"
#include "modules/timeline/tracedb/SearchMatchList.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"

namespace Vorn::Test {

inline uint32_t SearchCount(Module::Timeline::VirtualTraceDatabase& database,
                            const Protocol::SearchCountParams& params,
                            const std::vector<Module::Timeline::SearchTrackFilter>& tracks)
{
    uint32_t count = 0;
    std::string error;
    EXPECT_TRUE(database.QuerySliceNameCount(params, tracks, count, error)) << error;
    return count;
}

// True when the index-th match was found into `out`; no match is false without a reason.
inline bool SearchNth(Module::Timeline::VirtualTraceDatabase& database, const Protocol::SearchSliceParams& params,
                      uint32_t index, uint64_t timeOffset, Protocol::SearchSliceResponse& out,
                      const std::vector<Module::Timeline::SearchTrackFilter>& tracks)
{
    std::string error;
    const bool found = database.QuerySliceName(params, index, timeOffset, out, tracks, error);
    EXPECT_EQ(error, "");
    return found;
}

// Every match of a search by index, each as one text ("none" past the last), up to `most`:
// what the find bar's steps answer.
inline std::vector<std::string> EveryNthMatch(Module::Timeline::VirtualTraceDatabase& database,
                                              const Protocol::SearchSliceParams& params, uint64_t timeOffset,
                                              const std::vector<Module::Timeline::SearchTrackFilter>& tracks,
                                              uint32_t most = 200)
{
    std::vector<std::string> matches;
    for (uint32_t index = 0; index < most; ++index) {
        Protocol::SearchSliceResponse out;
        out.rankId = params.rankId;
        std::string error;
        if (!database.QuerySliceName(params, index, timeOffset, out, tracks, error)) {
            matches.push_back("none " + error);
            break;
        }
        matches.push_back(out.id + "|" + out.pid + "|" + out.tid + "|" + out.metaType + "|" +
                          std::to_string(out.startTime) + "|" + std::to_string(out.duration) + "|" +
                          std::to_string(out.depth));
    }
    return matches;
}

// `search()` on the plain scan: no list of matches may be kept (nor read), so each step runs
// its statement of the index-th match.
template <typename Search>
auto OnThePlainScan(Search search)
{
    auto& kept = Module::KeptMemory::Instance();
    const uint64_t limit = kept.Limit();
    Module::Timeline::SearchMatchLists::Instance().Clear();
    kept.SetLimit(0);
    auto result = search();
    kept.SetLimit(limit);
    Module::Timeline::SearchMatchLists::Instance().Clear();
    return result;
}

}  // namespace Vorn::Test
