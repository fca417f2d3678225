/*
 * Builds a small SQLite trace in one of two flavours, opens it under a fixed file id and checks
 * what the kernel end-to-end service answers for it. The fixture writes the file, registers it as
 * a trace database, and sends requests through a helper that makes a new service per call. What
 * carries over from one query to the next is therefore the static chain cache, which several tests
 * observe through captured log lines. The cache, the trace time range and the free-memory override
 * are process-wide, so they are set before a test and put back after it.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/TraceTimeManager.h"
#include "modules/timeline/kernel/KernelE2ECache.h"
#include "modules/timeline/kernel/KernelE2EService.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "platform/Memory.h"
#include "tests/support/KernelE2EFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace {

using Vorn::Module::TraceTimeManager;
using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::DataType;
using Vorn::Module::Timeline::KernelE2ECache;
using Vorn::Module::Timeline::KernelE2EService;
using Vorn::Protocol::KernelE2ERecord;
using Vorn::Protocol::KernelE2ETimeParams;
using Vorn::Protocol::KernelE2ETimeResponse;

// Start of the trace in absolute time. Requests and answers use times relative to it, so a task at
// 2600 is reported as 1600.
constexpr uint64_t MIN_TIMESTAMP = 1000;
constexpr uint64_t GIB = 1024ULL * 1024 * 1024;

// Both flavours of the fixture answer the same; the parameter is the data type.
class KernelE2EServiceTest : public testing::TestWithParam<DataType> {
protected:
    void SetUp() override
    {
        // The cache is static and outlives a test. Tests that expect a fresh build, or a hit from
        // their own first query, need it empty here.
        KernelE2ECache::Clear();
        // Fixes the free memory the platform layer reports, so results do not vary with the
        // machine running the tests.
        Vorn::Platform::SetFreePhysicalMemoryOverride(8 * GIB);
        TraceTimeManager::Instance().Reset();
        // Must follow Reset, which would otherwise drop this range and with it the offset the
        // expected times are based on.
        TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, 21000);
        const std::string path = (folder / "e2e.db").string();
        // The parameter picks the schema and rows here and the way the file is opened below; the
        // two must agree.
        if (GetParam() == DataType::DB) {
            Vorn::Test::ProfilerDbBuilder().Schema().Sql(Vorn::Test::KernelE2EFixture::ProfilerRows()).Build(path);
        } else {
            Vorn::Test::TraceDbBuilder().Schema().Sql(Vorn::Test::KernelE2EFixture::TraceRows()).Build(path);
        }
        trace = std::make_unique<Vorn::Test::ScopedTraceDatabase>(FILE_ID, path, GetParam());
    }

    void TearDown() override
    {
        // Lets go of the database first, while the state it was opened under is still in place and
        // its folder still exists.
        trace.reset();
        TraceTimeManager::Instance().Reset();
        Vorn::Platform::SetFreePhysicalMemoryOverride(std::nullopt);
        KernelE2ECache::Clear();
    }

    KernelE2ETimeResponse Query(const KernelE2ETimeParams& params)
    {
        KernelE2EService service(Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::FileId(FILE_ID)), FILE_ID);
        KernelE2ETimeResponse body;
        // EXPECT, because ASSERT returns without a value and does not compile in a method that
        // returns one. After a failure the caller still gets the body and goes on.
        EXPECT_TRUE(service.QueryKernelE2ETime(params, body));
        return body;
    }

    static KernelE2ETimeParams Params()
    {
        KernelE2ETimeParams params;
        params.rankId = FILE_ID;  // the profiler's rank database is found by the rank id
        return params;
    }

    static std::vector<std::string> OpNames(const std::vector<KernelE2ERecord>& records)
    {
        std::vector<std::string> names;
        for (const auto& record : records) {
            names.push_back(record.opName);
        }
        return names;
    }

    // The result points into `records`, so the vector must outlive it unchanged. It is null when
    // no name matches, and the first match when names repeat.
    static const KernelE2ERecord* ByName(const std::vector<KernelE2ERecord>& records, const std::string& opName)
    {
        const auto found = std::find_if(records.begin(), records.end(),
                                        [&opName](const auto& record) { return record.opName == opName; });
        return found == records.end() ? nullptr : &*found;
    }

    static std::vector<std::string> Roles(const KernelE2ERecord& record)
    {
        std::vector<std::string> roles;
        for (const auto& slice : record.highlightSlices) {
            // A slice that stands in for a missing one shows its reason after "!", so one string
            // comparison checks both, as in "LAUNCH!VRAX Launch not found, fallback to
            // DEQUEUE_END".
            roles.push_back(slice.role + (slice.missingReason.empty() ? "" : "!" + slice.missingReason));
        }
        return roles;
    }

    // Deletes every event row behind the pool's back.
    void EmptyTheFile() const
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open((folder / "e2e.db").string().c_str(), &raw), SQLITE_OK);
        const char* sql = GetParam() == DataType::DB ? "DELETE FROM PYTORCH_API; DELETE FROM VRAX_API; DELETE FROM TASK;"
                                                     : "DELETE FROM slice; DELETE FROM flow;";
        // EXPECT rather than ASSERT, so the connection is still closed when a delete fails.
        EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }

    static constexpr const char* FILE_ID = "e2e-file";
    Vorn::Test::TempDir folder{"pendrask-e2e-service"};
    std::unique_ptr<Vorn::Test::ScopedTraceDatabase> trace;
};

TEST_P(KernelE2EServiceTest, WholeTraceGivesRowsGroupsAndCounts)
{
    const auto body = Query(Params());
    // Default order: endToEndTime decreasing; the non-monotonic chain has no end-to-end time.
    EXPECT_EQ(OpNames(body.records), (std::vector<std::string>{"<built-in method step>", "<built-in method relu>",
                                                               "<built-in method mm>", "<built-in method sub>"}));
    EXPECT_EQ(body.totalCount, 4U);
    // The three statuses add up to the total, 2 + 1 + 1 = 4: top rows are counted, not the members
    // folded into them.
    EXPECT_EQ(body.normalCount, 2U);
    EXPECT_EQ(body.fallbackCount, 1U);
    EXPECT_EQ(body.incompleteCount, 1U);
    EXPECT_DOUBLE_EQ(body.launchMatchRate, 0.5);

    // The Python call with two API calls: a group of a group (two launches) and a chain.
    const auto& step = body.records[0];
    EXPECT_TRUE(step.isParent);
    // A group row highlights the events its members share: the Python call here, the path down to
    // the API call one level below, and the launch and task on the chains themselves.
    EXPECT_EQ(Roles(step), (std::vector<std::string>{"PYTHON_CALL"}));
    ASSERT_EQ(step.children.size(), 2U);
    const auto* apiGroup = ByName(step.children, "aten::add");
    ASSERT_NE(apiGroup, nullptr);
    EXPECT_EQ(Roles(*apiGroup),
              (std::vector<std::string>{"PYTHON_CALL", "PYTHON_OP", "ENQUEUE", "DEQUEUE", "VRAX_API"}));
    ASSERT_EQ(apiGroup->children.size(), 2U);
    EXPECT_EQ(Roles(apiGroup->children[0]), (std::vector<std::string>{"PYTHON_CALL", "PYTHON_OP", "ENQUEUE", "DEQUEUE",
                                                                      "VRAX_API", "LAUNCH", "HARDWARE_TASK"}));
    const auto& task = apiGroup->children[0].highlightSlices.back();
    EXPECT_EQ(task.name, "AddKernel");
    EXPECT_EQ(task.duration, 100U);
    // The two launches may come in either order, so either task start, 1600 or 1750 after the
    // offset, is accepted.
    EXPECT_TRUE(task.startTime == 2600 - MIN_TIMESTAMP || task.startTime == 2750 - MIN_TIMESTAMP) << task.startTime;
    EXPECT_EQ(task.pid.empty(), false);

    const auto& fallback = body.records[1];
    EXPECT_EQ(fallback.status, "fallback");
    EXPECT_EQ(Roles(fallback).back(), "LAUNCH!VRAX Launch not found, fallback to DEQUEUE_END");
    // A missing stage is an empty optional and not zero, while the queue stage of the same row is
    // still present.
    EXPECT_FALSE(fallback.launchTime.has_value());
    EXPECT_TRUE(fallback.queueTime.has_value());
    EXPECT_EQ(body.records[2].pathType, "BRQNN");
    EXPECT_EQ(body.records[3].diagnostic, "non-monotonic timestamps");
}

TEST_P(KernelE2EServiceTest, SortsBothWaysWithRowsWithoutTheValueLast)
{
    auto params = Params();
    params.sortField = "queueTime";
    params.sortOrder = "asc";
    const auto ascending = OpNames(Query(params).records);
    params.sortOrder = "ASC";  // anything but "asc" sorts decreasing
    const auto upper = OpNames(Query(params).records);
    params.sortOrder = "desc";
    const auto descending = OpNames(Query(params).records);
    EXPECT_EQ(upper, descending);
    ASSERT_EQ(ascending.size(), 4U);
    // This row has no queue time and stays last in both directions, so one order is not simply the
    // reverse of the other. Reading the missing value as zero would put it first when ascending.
    EXPECT_EQ(ascending.back(), "<built-in method sub>");
    EXPECT_EQ(descending.back(), "<built-in method sub>");
    EXPECT_NE(ascending, descending);

    // An unknown field falls back to endToEndTime, hence the same order as a default request.
    params.sortField = "noSuchField";
    params.sortOrder = "desc";
    EXPECT_EQ(OpNames(Query(params).records), OpNames(Query(Params()).records));
}

TEST(KernelE2ESortFields, KnownNamesStayAndPickTheirDuration)
{
    Vorn::Module::Timeline::KernelE2EChainMetrics metrics;
    // The values 1 to 7 follow the order of `fields`, so the field at index i must give i + 1 and
    // a mixed-up pair shows at once.
    metrics.prepareTime = 1;
    metrics.pythonApiTime = 2;
    metrics.enqueueTime = 3;
    metrics.queueTime = 4;
    metrics.pipeline2Time = 5;
    metrics.launchTime = 6;
    metrics.endToEndTime = 7;
    const std::vector<std::string> fields = {"prepareTime",   "pythonApiTime", "enqueueTime", "queueTime",
                                             "pipeline2Time", "launchTime",    "endToEndTime"};
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(KernelE2EService::NormalizeSortField(fields[i]), fields[i]);
        EXPECT_EQ(KernelE2EService::GetStageTime(metrics, fields[i]), i + 1);
    }
    // Field names are matched with their case: "QueueTime" is unknown and becomes endToEndTime,
    // whose value here is 7.
    EXPECT_EQ(KernelE2EService::NormalizeSortField("QueueTime"), "endToEndTime");
    EXPECT_EQ(KernelE2EService::GetStageTime(metrics, "other"), 7U);
}

TEST_P(KernelE2EServiceTest, PathTypeAndOperatorNameSelect)
{
    auto params = Params();
    params.pathType = "BRQNN";
    EXPECT_EQ(OpNames(Query(params).records), (std::vector<std::string>{"<built-in method mm>"}));
    // The path type is compared exactly, case included, unlike the operator name below.
    params.pathType = "brqnn";
    const auto none = Query(params);
    EXPECT_TRUE(none.records.empty());
    EXPECT_EQ(none.totalCount, 0U);
    // No rows must give a rate of 0; dividing 0 by 0 would give NaN, which fails this comparison.
    EXPECT_DOUBLE_EQ(none.launchMatchRate, 0.0);
    // An empty type means no filter.
    params.pathType = "";
    EXPECT_EQ(Query(params).totalCount, 4U);

    params = Params();
    // Matches part of a name whatever its case, so "ADD" finds "aten::add".
    params.opName = "ADD";
    const auto body = Query(params);
    ASSERT_EQ(body.records.size(), 1U);
    const auto& row = body.records[0];
    EXPECT_EQ(row.opName, "<built-in method step>");  // kept for its matching member only
    // The other member of this row does not match and is dropped, while the matching group keeps
    // both its chains.
    ASSERT_EQ(row.children.size(), 1U);
    EXPECT_EQ(row.children[0].opName, "aten::add");
    EXPECT_EQ(row.children[0].children.size(), 2U);
    // The row keeps the metrics of all its members.
    EXPECT_EQ(row.endToEndTime, Query(Params()).records[0].endToEndTime);
    EXPECT_EQ(body.totalCount, 1U);
}

TEST_P(KernelE2EServiceTest, PagesCutTheRowsButNotTheCounts)
{
    auto params = Params();
    params.pageSize = 3;
    // Pages count from 1: with 3 rows a page, page 2 starts at the fourth and last row, and page 3
    // would start past the end.
    params.current = 2;
    const auto second = Query(params);
    EXPECT_EQ(OpNames(second.records), (std::vector<std::string>{"<built-in method sub>"}));
    params.current = 3;
    const auto past = Query(params);
    EXPECT_TRUE(past.records.empty());
    EXPECT_EQ(past.totalCount, 4U);
    EXPECT_EQ(past.fallbackCount, 1U);
    using Page = std::pair<uint64_t, uint64_t>;
    // A zero in either of the last two arguments gives an empty range, with no wrap below zero and
    // no endless page.
    EXPECT_EQ(KernelE2EService::PageBounds(5, 0, 2), Page(0, 0));
    EXPECT_EQ(KernelE2EService::PageBounds(5, 1, 0), Page(0, 0));
}

// The chains of a window are built once; paging reads no database, a new window builds again.
TEST_P(KernelE2EServiceTest, SecondPageOfTheSameWindowComesFromTheCache)
{
    Vorn::Test::LogCapture log;
    auto params = Params();
    params.pageSize = 2;
    const auto first = Query(params);
    EXPECT_TRUE(log.Contains("KernelE2E: cache updated."));
    EmptyTheFile();  // only the cache can still answer with chains
    params.current = 2;
    const auto second = Query(params);
    // The first query ran on an empty cache, so this message can come only from the second.
    EXPECT_TRUE(log.Contains("KernelE2E: cache hit."));
    EXPECT_EQ(second.records.size(), 2U);
    EXPECT_EQ(second.totalCount, 4U);
}

TEST_P(KernelE2EServiceTest, AnotherWindowClearsThenStores)
{
    Query(Params());
    // Capture starts after the first query, so its own "cache updated." cannot be mistaken for the
    // second one's.
    Vorn::Test::LogCapture log;
    auto params = Params();
    params.startTime = 0;
    params.endTime = 5000;  // absolute 1000-6000: the first Python call's chains
    const auto body = Query(params);
    const int cleared = log.Find("KernelE2E: cache cleared for new query key.");
    // Stops here when the message is missing, since a negative position would turn into a huge
    // offset in the next search.
    ASSERT_GE(cleared, 0);
    // Searching from the clearing message proves the order: the old chains go first, then the new
    // ones are stored.
    EXPECT_GE(log.Find("KernelE2E: cache updated.", static_cast<size_t>(cleared)), cleared);
    EXPECT_EQ(OpNames(body.records), (std::vector<std::string>{"<built-in method step>"}));
}

// Chains built while a read failed answer their request but are not kept. An unknown rank
// fails the profiler reads only; the imported trace never reads the rank id.
TEST_P(KernelE2EServiceTest, FailedBuildIsNotCached)
{
    Vorn::Test::LogCapture log;
    auto params = Params();
    params.rankId = "no-such-rank";
    const auto body = Query(params);
    const bool failed = GetParam() == DataType::DB;
    EXPECT_EQ(body.records.empty(), failed);
    EXPECT_EQ(log.Contains("KernelE2E: cache updated."), !failed);
    Vorn::Module::Timeline::KernelE2ECacheEntry entry;
    // Chains are kept under the file they were built from.
    const std::string file = Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::FileId(FILE_ID))->GetDbPath();
    // The key holds absolute times, so a window left at its defaults has both ends at 1000. The
    // imported flavour finds its entry under this key, which shows that the profiler's miss is not
    // due to a wrong key.
    EXPECT_EQ(KernelE2ECache::Lookup({FILE_ID, "no-such-rank", MIN_TIMESTAMP, MIN_TIMESTAMP, file}, entry), !failed);
}

TEST_P(KernelE2EServiceTest, ServiceRefusesWhatItCannotServe)
{
    auto params = Params();
    KernelE2ETimeResponse body;
    // A missing database, and below it an empty file id, is refused with false before any rows are
    // given.
    EXPECT_FALSE(KernelE2EService(nullptr, FILE_ID).QueryKernelE2ETime(params, body));
    EXPECT_FALSE(KernelE2EService(Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::FileId(FILE_ID)), "").QueryKernelE2ETime(params, body));
    Vorn::Test::LogCapture log;
    // Adding the trace start of 1000 would wrap to 999, an end before the start, so the request is
    // refused instead.
    params.endTime = -1;  // 2^64 - 1 as sent
    EXPECT_FALSE(KernelE2EService(Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::FileId(FILE_ID)), FILE_ID)
                     .QueryKernelE2ETime(params, body));
    EXPECT_TRUE(log.Contains("KernelE2E: time conversion overflow."));
}

// Runs each parameterised test once per flavour; the names returned here replace the index in the
// test name and must be unique.
INSTANTIATE_TEST_SUITE_P(BothFlavours, KernelE2EServiceTest, testing::Values(DataType::DB, DataType::TEXT),
                         [](const auto& info) { return info.param == DataType::DB ? "Profiler" : "Imported"; });

}  // namespace
