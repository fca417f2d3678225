// The light search cache of a profiler database and the details of one cached page.

#include <map>
#include <numeric>

#include "tests/modules/timeline/dbtrace/DbTraceSearchSupport.h"
#include "tests/support/LogCapture.h"

namespace DbTraceTest {
namespace {

using Vorn::Module::Timeline::LightSliceCache;
using Vorn::Module::Timeline::SliceRowRef;
using Vorn::Test::LogCapture;

// Loads a light cache from a prepared search database and checks which rows it takes in, how its
// columns relate and how single rows are turned back into full details. LoadSliceCache fills
// parallel columns with one entry per row, while names is a smaller dictionary that nameIndexes
// points into. Details then hands that cache and a page of {source, rowid} references to
// QuerySliceDetailsByRowIds, which reads the rows from the database and their names from the
// dictionary. So a test has to open the database first and load the cache before it asks for
// details.
class DbTraceSliceCache : public SearchFixture {
protected:
    // Number of cached rows per source code.
    static std::map<int, size_t> PerSource(const LightSliceCache& cache)
    {
        // A source without rows gets no entry here, so comparing the whole map with an expected
        // one also fails on a source that should not be there.
        std::map<int, size_t> counts;
        for (const uint8_t source : cache.sourceKinds) {
            ++counts[source];
        }
        return counts;
    }

    std::vector<SliceDetailItem> Details(const LightSliceCache& cache, const std::vector<SliceRowRef>& rows,
                                         const std::string& rankId = "1")
    {
        std::vector<SliceDetailItem> out;
        // EXPECT_TRUE rather than ASSERT_TRUE, because a fatal assertion returns without a value
        // and does not compile in a function that returns a vector.
        EXPECT_TRUE(database->QuerySliceDetailsByRowIds(cache, rows, PageParams({}, 1, 20, rankId), out, OFFSET));
        return out;
    }
};

TEST_F(DbTraceSliceCache, CachesEveryMatchingRowOfItsSevenSources)
{
    OpenSearchDb();
    LightSliceCache cache;
    // Leftovers from an earlier use: the load has to clear the sort column and replace the index
    // 99. If it appended instead, nameIndexes would hold 81 entries, not 80.
    cache.sortColumn = "name";
    cache.nameIndexes = {99};
    ASSERT_TRUE(database->LoadSliceCache(cache, PageParams({false, false, "", ""}), OFFSET));
    EXPECT_EQ(cache.rankId, "1");
    EXPECT_EQ(cache.searchContent, "");
    EXPECT_TRUE(cache.sortColumn.empty());
    // Device 1's 70 tasks (no communication-task names), both devices' operators, its CCU row;
    // every runtime, framework (python stacks included) and marker call, the DPU lane's task;
    // no OS runtime calls.
    EXPECT_EQ(PerSource(cache), (std::map<int, size_t>{{0, 70}, {1, 2}, {2, 3}, {3, 2}, {4, 1}, {5, 1}, {6, 1}}));
    // 70 + 2 + 3 + 2 + 1 + 1 + 1 from the sources above. Each per-row column must have this same
    // length, since one position addresses all of them.
    ASSERT_EQ(cache.Size(), 80U);
    EXPECT_EQ(cache.nameIndexes.size(), 80U);
    EXPECT_EQ(cache.startTimes.size(), 80U);
    EXPECT_EQ(cache.durations.size(), 80U);
    // A fresh load leaves the rows unsorted, so displayOrder is simply 0 to 79.
    std::vector<uint32_t> identity(80);
    std::iota(identity.begin(), identity.end(), 0U);
    EXPECT_EQ(cache.displayOrder, identity);
    // 80 rows share 21 names; each distinct name is stored once.
    EXPECT_EQ(cache.names.size(), 21U);

    // The first row: task 1, "MatMul", 10000 ns after the offset, 500 ns long; task 6 ends
    // before it starts.
    EXPECT_EQ(cache.rowIds[0], 1U);
    EXPECT_EQ(cache.names.at(cache.nameIndexes[0]), "MatMul");
    EXPECT_EQ(cache.startTimes[0], 10000U);
    EXPECT_EQ(cache.durations[0], 500U);
    EXPECT_EQ(cache.rowIds[5], 6U);
    // The end lies before the start, so a plain unsigned subtraction would wrap to a huge length;
    // the cache stores 0.
    EXPECT_EQ(cache.durations[5], 0U);
}

TEST_F(DbTraceSliceCache, MatchesByTheFlagsLiterally)
{
    OpenSearchDb();
    // A new cache for each call keeps the counts independent. The first flag asks for the whole
    // name, the second for matching case.
    const auto cached = [this](const Match& match) {
        LightSliceCache cache;
        database->LoadSliceCache(cache, PageParams(match), OFFSET);
        return cache.Size();
    };
    // Task 7, "matmul", is not counted: it belongs to device 2 and the request is for device 1.
    EXPECT_EQ(cached({false, false, "MATMUL"}), 3U);  // task 1, framework calls 1 and 3
    EXPECT_EQ(cached({false, true, "MATMUL"}), 0U);
    EXPECT_EQ(cached({true, true, "MatMul"}), 2U);
    EXPECT_EQ(cached({true, true, "Add_Relu"}), 1U);  // not AddXRelu: "_" is no wildcard
    // As a wildcard "%" would make this match "load 100%"; taken literally it matches nothing. The
    // next line finds that name by a part of it.
    EXPECT_EQ(cached({true, true, "load 1%"}), 0U);
    EXPECT_EQ(cached({false, true, "100%"}), 1U);
    EXPECT_EQ(cached({true, true, "trellop_allReduce"}), 2U);  // operators of every device
}

TEST_F(DbTraceSliceCache, EmptyDeviceIdCachesTasksAndCcuRowsOfEveryDevice)
{
    OpenSearchDb();
    LightSliceCache cache;
    ASSERT_TRUE(database->LoadSliceCache(cache, PageParams({false, false, "", ""}, 1, 20, ""), OFFSET));
    // 74 is device 1's 70 tasks plus device 2's 4. The second load reuses the cache and must end
    // at 4, so a load replaces the rows and does not add to them.
    EXPECT_EQ(PerSource(cache)[0], 74U);
    EXPECT_EQ(PerSource(cache)[5], 2U);
    ASSERT_TRUE(database->LoadSliceCache(cache, PageParams({false, false, "", ""}, 1, 20, "2"), OFFSET));
    EXPECT_EQ(PerSource(cache)[0], 4U);
    EXPECT_EQ(PerSource(cache)[5], 1U);
}

TEST_F(DbTraceSliceCache, NoMatchingNameKeepsTheKeysAndNamesOnNoSliceFail)
{
    OpenSearchDb();
    LightSliceCache cache;
    LogCapture log;
    // Finding no matching name at all counts as success with an empty cache, unlike the two calls
    // below, whose names exist but sit on no cached slice.
    EXPECT_TRUE(database->LoadSliceCache(cache, PageParams({true, true, "nothing like it"}), OFFSET));
    EXPECT_EQ(cache.rankId, "1");
    EXPECT_EQ(cache.searchContent, "nothing like it");
    EXPECT_TRUE(cache.names.empty());
    EXPECT_EQ(cache.Size(), 0U);

    // False does not mean that the cache was left alone: the new search text is already stored and
    // the rows are empty.
    EXPECT_FALSE(database->LoadSliceCache(cache, PageParams({false, false, "orphan"}), OFFSET));
    EXPECT_EQ(cache.searchContent, "orphan");
    EXPECT_EQ(cache.Size(), 0U);
    EXPECT_TRUE(cache.displayOrder.empty());
    // Only OS runtime calls carry the empty name, and they are not cached.
    EXPECT_FALSE(database->LoadSliceCache(cache, PageParams({true, true, ""}), OFFSET));
    EXPECT_TRUE(log.Messages().empty());
}

TEST_F(DbTraceSliceCache, DetailsComeBackInPageOrder)
{
    OpenSearchDb();
    LightSliceCache cache;
    ASSERT_TRUE(database->LoadSliceCache(cache, PageParams({false, false, "", ""}), OFFSET));
    // The sources alternate 3, 0, 3, so a result grouped by source would come back in the wrong
    // order.
    const std::vector<SliceDetailItem> details = Details(cache, {{3, 12}, {0, 5}, {3, 7}});
    ASSERT_EQ(details.size(), 3U);
    EXPECT_EQ(details[0].id, "12");
    EXPECT_EQ(details[0].name, "trellop_allReduce");
    EXPECT_EQ(details[0].tid, "21group");
    EXPECT_EQ(details[0].pid, "TRELL");
    EXPECT_EQ(details[0].deviceId, "1");  // a host-side row: the request's rank id
    EXPECT_EQ(details[1].id, "5");
    EXPECT_EQ(details[1].name, "Memcpy");
    EXPECT_EQ(details[1].timestamp, 14000U);
    EXPECT_EQ(details[1].duration, 600U);
    EXPECT_EQ(details[1].tid, "4");
    EXPECT_EQ(details[1].metaType, "Zorbel Hardware");
    EXPECT_EQ(details[1].dbPath, "result.db");
    EXPECT_EQ(details[2].id, "7");

    std::vector<SliceDetailItem> none;
    EXPECT_TRUE(database->QuerySliceDetailsByRowIds(cache, {}, PageParams({}), none, OFFSET));
    EXPECT_TRUE(none.empty());
}

TEST_F(DbTraceSliceCache, DetailsOfEachSourceAndOfDeletedOrUnknownRows)
{
    OpenSearchDb();
    LightSliceCache cache;
    ASSERT_TRUE(database->LoadSliceCache(cache, PageParams({false, false, "", ""}), OFFSET));
    const std::string hostKey = database->GetHostName();
    // Ten references give eight results: source 9 and row 9999 do not exist and are skipped
    // without an error. From there on the positions shift, so details[6] belongs to {2, 3}.
    const std::vector<SliceDetailItem> details =
        Details(cache, {{0, 7}, {1, 101}, {2, 2}, {4, 1}, {5, 2}, {6, 1}, {9, 1}, {0, 9999}, {2, 3}, {0, 7}}, "2");
    ASSERT_EQ(details.size(), 8U);
    // Device rows put the host name before the device number; host-side rows such as details[1]
    // carry the bare rank id.
    EXPECT_EQ(details[0].deviceId, hostKey + "2");  // a task of device 2
    EXPECT_EQ(details[0].name, "matmul");
    EXPECT_EQ(details[0].rankId, "2");
    EXPECT_EQ(details[1].name, "load 100%");
    EXPECT_EQ(details[1].metaType, "VRAX_API");
    EXPECT_EQ(details[1].tid, "5000");
    EXPECT_EQ(details[1].depth, 1U);
    EXPECT_EQ(details[1].deviceId, "2");
    EXPECT_EQ(details[2].tid, "python_stack:7");  // type 50003
    EXPECT_EQ(details[2].metaType, "PYTORCH_API_PYTHON_STACK");
    EXPECT_EQ(details[3].metaType, "KVIX_EVENTS");
    EXPECT_EQ(details[3].tid, "0");
    EXPECT_EQ(details[4].pid, "CCU");
    EXPECT_EQ(details[4].deviceId, hostKey + "2");
    EXPECT_EQ(details[5].pid, "DPU_9_0");
    EXPECT_EQ(details[5].metaType, "DPU");
    EXPECT_EQ(details[6].tid, "pytorch");
    EXPECT_EQ(details[6].metaType, "PYTORCH_API");
    EXPECT_EQ(details[7].id, "7");  // a reference given twice comes back twice

    // Details are read from the database on each call, so a row deleted after the load is dropped
    // and the others still come back. Callers can't pair results with references by position
    // alone.
    Exec(database->GetDbPath(), "DELETE FROM CCU WHERE rowid = 2;");
    const std::vector<SliceDetailItem> afterDelete = Details(cache, {{5, 2}, {1, 100}});
    ASSERT_EQ(afterDelete.size(), 1U);
    EXPECT_EQ(afterDelete[0].name, "LaunchKernel");
}

TEST_F(DbTraceSliceCache, NameOutsideTheDictionaryComesBackEmpty)
{
    OpenSearchDb();
    LightSliceCache cache;
    // The filter leaves a single name in the dictionary. Task 2 is still found by its row id, but
    // its name can't be resolved through this cache.
    ASSERT_TRUE(database->LoadSliceCache(cache, PageParams({true, true, "MatMul"}), OFFSET));
    const std::vector<SliceDetailItem> details = Details(cache, {{0, 1}, {0, 2}});
    ASSERT_EQ(details.size(), 2U);
    EXPECT_EQ(details[0].name, "MatMul");
    EXPECT_EQ(details[1].name, "");  // Add_Relu did not match
    EXPECT_EQ(cache.names.size(), 1U);
}

}  // namespace
}  // namespace DbTraceTest
