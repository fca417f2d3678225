/*
 * Turns one search question into requests for the three search operations and brings their answers
 * into a form that can be compared. A Match carries the flags and texts; CountParams, SliceParams
 * and PageParams copy it into the three request records, and Track describes the lanes to search.
 * SearchFixture runs the paged and the n-th match searches to their end, and KeyOf reduces both
 * kinds of result to the same key. OpenSearchDb must be called first, because the other fixture
 * methods read through the database it opens.
 */
#pragma once
// Set-up of the slice-name search tests: the search fixture registered with the database
// manager under rank id "1" (so that the single-device question finds it), a stand-alone
// object opened on it, request records and the pages of a search read to the end.

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"
#include "tests/modules/timeline/tracedb/SearchCalls.h"
#include "tests/support/ProfilerSearchFixture.h"
#include "tests/support/ScopedTraceDatabase.h"

namespace DbTraceTest {

using Vorn::Module::Timeline::SearchTrackFilter;
using Vorn::Protocol::SearchAllSlicesParams;
using Vorn::Protocol::SearchAllSlicesResponse;
using Vorn::Protocol::SearchCountParams;
using Vorn::Protocol::SearchSliceParams;
using Vorn::Protocol::SearchSliceResponse;
using Vorn::Protocol::SliceDetailItem;
using Vorn::Test::ProfilerSearchFixture;
using Tracks = std::vector<SearchTrackFilter>;

// Pages and n-th matches are asked with this same offset; their start times could not be compared
// otherwise.
constexpr uint64_t OFFSET = ProfilerSearchFixture::TIME_OFFSET;

// The match flags and texts of one search.
struct Match {
    // Not explicit, so tests can write a match as a braced list in this order: exact, match case,
    // text, filter.
    Match(bool exact = false, bool matchCase = false, std::string searchText = "", std::string filter = "")
        : isMatchExact(exact), isMatchCase(matchCase), text(std::move(searchText)), nameFilter(std::move(filter))
    {
    }

    bool isMatchExact = false;
    bool isMatchCase = false;
    std::string text;
    std::string nameFilter;
};

// What identifies a found slice in both the page and the n-th match forms.
using SliceKey = std::tuple<uint64_t, uint64_t, std::string, std::string, std::string, uint64_t>;

inline SliceKey KeyOf(const SliceDetailItem& item)
{
    // The order must be the same as in the other overload. Several members are strings, so swapped
    // ones would still compile and only fail to compare equal.
    return {item.timestamp, item.duration, item.id, item.pid, item.tid, item.depth};
}

inline SliceKey KeyOf(const SearchSliceResponse& out)
{
    return {out.startTime, out.duration, out.id, out.pid, out.tid, out.depth};
}

inline SearchCountParams CountParams(const Match& match, const std::string& rankId = "1")
{
    SearchCountParams params;
    params.isMatchExact = match.isMatchExact;
    params.isMatchCase = match.isMatchCase;
    params.searchContent = match.text;
    params.nameFilter = match.nameFilter;
    params.rankId = rankId;
    return params;
}

// The n-th match has no name filter, so the filter of the match is dropped here. Compare its
// results only with pages asked without one.
inline SearchSliceParams SliceParams(const Match& match, const std::string& rankId = "1")
{
    SearchSliceParams params;
    params.isMatchExact = match.isMatchExact;
    params.isMatchCase = match.isMatchCase;
    params.searchContent = match.text;
    params.rankId = rankId;
    return params;
}

// Pages count from 1. The default order is oldest first by start time, the order in which the n-th
// match counts, and the sort column may not be left empty because the search refuses that.
inline SearchAllSlicesParams PageParams(const Match& match, int64_t current = 1, int64_t pageSize = 20,
                                        const std::string& rankId = "1")
{
    SearchAllSlicesParams params;
    params.isMatchExact = match.isMatchExact;
    params.isMatchCase = match.isMatchCase;
    params.searchContent = match.text;
    params.nameFilter = match.nameFilter;
    params.rankId = rankId;
    params.orderBy = "timestamp";
    params.order = "ascend";
    params.resultDbPath = "result.db";
    params.current = current;
    params.pageSize = pageSize;
    return params;
}

// The rank is fixed to "1", whatever rank the request names. The lock window is in the database's
// own time, before the offset is taken off, and by default runs from 100000 to 300000.
inline SearchTrackFilter Track(const std::string& metaType, const std::string& processId, const std::string& threadId,
                               bool pythonStack = false, uint64_t lockStart = 100000, uint64_t lockEnd = 300000)
{
    SearchTrackFilter track;
    track.rankId = "1";
    track.metaType = metaType;
    track.processId = processId;
    track.threadId = threadId;
    track.isPythonStack = pythonStack;
    track.lockStart = lockStart;
    track.lockEnd = lockEnd;
    return track;
}

// A locked lane of every kind on device 1, and two lanes without a piece.
inline Tracks EveryLaneKind()
{
    // Stream 4 of device 1 is not listed, so a search over these lanes does not see its task.
    return {
        Track("Zorbel Hardware", "1", "2"), Track("Zorbel Hardware", "1", "3"), Track("Zorbel Hardware", "1", "5"),
        Track("TRELL", "TRELL", "21group"), Track("TRELL", "TRELL", "21_0"),  Track("CCU", "CCU", "1"),
        Track("VRAX_API", "7", "5000"),     Track("PYTORCH_API", "7", "pytorch"),
        Track("PYTORCH_API", "7", "pytorch", true), Track("PYTORCH_API", "8", "pytorch"),
        Track("OSRT_API", "7", "OSRT_API"), Track("KVIX_EVENTS", "7", "0"),     Track("DPU", "DPU_9_0", "1"),
        Track("OVERLAP_ANALYSIS", "1", "0"), Track("NoSuchKind", "1", "0"),
    };
}

class SearchFixture : public DbTraceFixture {
protected:
    // Builds the fixture, registers it under rank id "1" and opens it.
    DbTraceDataBase& OpenSearchDb(bool singleDevice = false)
    {
        const std::string path = Build(ProfilerSearchFixture::Builder(singleDevice), "search");
        // Registered before the database is opened, and kept as a member so that the rank stays
        // known for the whole test.
        registration = std::make_unique<Vorn::Test::ScopedTraceDatabase>("1", path,
                                                                         Vorn::Module::Timeline::DataType::DB);
        database = Open(path);
        return *database;
    }

    // Every row of the search, page by page (pages of 20 until one comes back short).
    std::vector<SliceDetailItem> AllPages(SearchAllSlicesParams params, const Tracks& tracks = {},
                                          uint64_t* count = nullptr)
    {
        std::vector<SliceDetailItem> rows;
        params.pageSize = 20;
        // A full page is always followed by another request: 82 rows take five pages, the last
        // with 2 rows, and exactly 40 would take three, the last empty. The limit of 100 ends a
        // search that never returns a short page.
        for (params.current = 1;; ++params.current) {
            SearchAllSlicesResponse out;
            EXPECT_TRUE(database->SearchAllSlicesDetails(params, out, OFFSET, tracks));
            // Overwritten by each page, so the caller gets the total reported with the last one.
            if (count != nullptr) {
                *count = out.count;
            }
            rows.insert(rows.end(), out.searchAllSlicesDetails.begin(), out.searchAllSlicesDetails.end());
            if (out.searchAllSlicesDetails.size() < 20 || params.current > 100) {
                return rows;
            }
        }
    }

    // Every n-th match from 0 until the search reports none.
    std::vector<SearchSliceResponse> AllMatches(const SearchSliceParams& params, const Tracks& tracks = {})
    {
        std::vector<SearchSliceResponse> matches;
        // The bound keeps a search that never reports its end from looping for ever. It must stay
        // above the number of matches in the fixture, or the list would be cut short.
        for (uint32_t index = 0; index < 200; ++index) {
            SearchSliceResponse out;
            out.rankId = params.rankId;
            if (!Vorn::Test::SearchNth(*database, params, index, OFFSET, out, tracks)) {
                break;
            }
            matches.push_back(out);
        }
        return matches;
    }

    // Declared before the database so that it is destroyed after it: the connection closes while
    // the rank is still registered.
    std::unique_ptr<Vorn::Test::ScopedTraceDatabase> registration;
    std::unique_ptr<DbTraceDataBase> database;
};

}  // namespace DbTraceTest
