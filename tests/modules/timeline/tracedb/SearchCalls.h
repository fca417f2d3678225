#pragma once
// The slice-name search of a trace database called as tests expect it to succeed: a search
// that fails (its reason given) fails the test, and the answer is returned plainly.
//   EXPECT_EQ(SearchCount(db, params, {}), 3u);

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace Vorn::Test
