// "unit/kernelE2ETime" in process: the checks in their order, then a page of a registered
// profiler database.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/TraceTimeManager.h"
#include "modules/timeline/handler/QueryKernelE2ETimeHandler.h"
#include "modules/timeline/kernel/KernelE2ECache.h"
#include "platform/Memory.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"
#include "tests/support/KernelE2EFixture.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::TraceTimeManager;
using Vorn::Module::Timeline::DataType;
using Vorn::Module::Timeline::KernelE2ECache;
using Vorn::Module::Timeline::QueryKernelE2ETimeHandler;
using namespace Vorn::Protocol;

constexpr const char* FILE_ID = "e2e-handler";
// SetUp registers this as the trace's earliest time, and the tests pass the same value to
// CheckParams, so the direct check and the handler work from one minimum.
constexpr uint64_t MIN_TIMESTAMP = 1000;

// The cache, the time manager and the memory override are process-wide, so SetUp and TearDown both
// reset them. Without that, one test's state could decide the result of the next.
class KernelE2ETimeHandlerTest : public testing::Test {
protected:
    void SetUp() override
    {
        KernelE2ECache::Clear();
        // 8ULL << 30 bytes is 8 GiB. Pinning the figure keeps the results independent of how much
        // memory the test machine has free.
        Vorn::Platform::SetFreePhysicalMemoryOverride(8ULL << 30);
        TraceTimeManager::Instance().Reset();
        TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, 21000);
        const std::string path = (folder / "rank.db").string();
        Vorn::Test::ProfilerDbBuilder().Schema().Sql(Vorn::Test::KernelE2EFixture::ProfilerRows()).Build(path);
        trace = std::make_unique<Vorn::Test::ScopedTraceDatabase>(FILE_ID, path, DataType::DB);
    }

    void TearDown() override
    {
        // Goes first, while the database file in `folder` still exists; the folder is a member and
        // is destroyed after TearDown.
        trace.reset();
        TraceTimeManager::Instance().Reset();
        Vorn::Platform::SetFreePhysicalMemoryOverride(std::nullopt);
        KernelE2ECache::Clear();
    }

    // Sets just the file and rank ids. The remaining defaults must stay acceptable to CheckParams,
    // because the tests change one or two fields and blame the refusal on those.
    static std::unique_ptr<KernelE2ETimeRequest> MakeRequest()
    {
        auto request = std::make_unique<KernelE2ETimeRequest>();
        request->fileId = FILE_ID;
        request->params.rankId = FILE_ID;
        return request;
    }

    // The returned reference points into `last`, so it is valid until the next call of Handle
    // replaces that response.
    const KernelE2ETimeResponse& Handle(std::unique_ptr<KernelE2ETimeRequest> typed, bool expected)
    {
        std::unique_ptr<Request> request = std::move(typed);
        EXPECT_EQ(handler.HandleRequest(request), expected);
        EXPECT_EQ(scope.session->responses.size(), 1U);
        last = std::move(scope.session->responses.back());
        // Emptied so that the count of one response above holds for each call, not for the whole
        // test.
        scope.session->responses.clear();
        // A response of another type makes this reference cast throw std::bad_cast, which fails
        // the test.
        return dynamic_cast<const KernelE2ETimeResponse&>(*last);
    }

    Vorn::Test::TempDir folder{"pendrask-e2e-handler"};
    std::unique_ptr<Vorn::Test::ScopedTraceDatabase> trace;
    Vorn::Test::SessionScope scope;
    QueryKernelE2ETimeHandler handler;
    std::unique_ptr<Response> last;
};

TEST_F(KernelE2ETimeHandlerTest, ChecksComeInTheirOrder)
{
    // Two cases break two rules at once, and the expected message shows which check runs first:
    // times before the rank, and the rank before the page.
    const struct {
        const char* what;
        void (*change)(KernelE2ETimeParams&);
        const char* message;
    } cases[] = {
        {"start after end, empty rank",
         [](KernelE2ETimeParams& p) {
             p.startTime = 5;
             p.endTime = 1;
             p.rankId.clear();
         },
         "kernel e2e time start time is bigger than end time"},
        {"end overflows with the minimum", [](KernelE2ETimeParams& p) { p.endTime = -1; },
         "kernel e2e time end time is invalid"},
        {"empty rank, bad page", [](KernelE2ETimeParams& p) {
             p.rankId.clear();
             p.pageSize = 0;
         },
         "kernel e2e time rank id is empty"},
        {"negative page", [](KernelE2ETimeParams& p) { p.current = -1; }, "page size or current page is too big"},
        {"page size 0", [](KernelE2ETimeParams& p) { p.pageSize = 0; }, "pagesize: 0 is invalid"},
        {"page 0", [](KernelE2ETimeParams& p) { p.current = 0; }, "current page: 0 is invalid"},
    };
    for (const auto& c : cases) {
        auto request = MakeRequest();
        c.change(request->params);
        // Must run before Handle, which takes the request over and leaves this pointer null.
        EXPECT_EQ(QueryKernelE2ETimeHandler::CheckParams(request->params, MIN_TIMESTAMP), c.message) << c.what;
        // The response carries the recorded error's code and text.
        const auto& response = Handle(std::move(request), false);
        EXPECT_FALSE(response.result) << c.what;
        ASSERT_TRUE(response.error.has_value()) << c.what;
        // The six cases share this code and text. Which check refused is visible just in the
        // string CheckParams returns.
        EXPECT_EQ(response.error->code, 1101) << c.what;
        EXPECT_EQ(response.error->message, "Request parameter exception") << c.what;
        EXPECT_TRUE(response.records.empty()) << c.what;
    }
    // The untouched request gives an empty string, meaning accepted, so the refusals above come
    // from the changes made to it.
    EXPECT_EQ(QueryKernelE2ETimeHandler::CheckParams(MakeRequest()->params, MIN_TIMESTAMP), "");
}

TEST_F(KernelE2ETimeHandlerTest, UnknownFileFailsFirst)
{
    auto request = MakeRequest();
    request->fileId = "no-such-file";
    // A start time is set too, yet the expected code is 3001 from the file lookup, not the 1101 of
    // the parameter checks.
    request->params.startTime = 5;
    const auto& response = Handle(std::move(request), false);
    EXPECT_FALSE(response.result);
    ASSERT_TRUE(response.error.has_value());
    EXPECT_EQ(response.error->code, 3001);
}

TEST_F(KernelE2ETimeHandlerTest, AnswersAPageWithCounts)
{
    auto request = MakeRequest();
    request->params.pageSize = 1;
    const auto& response = Handle(std::move(request), true);
    EXPECT_TRUE(response.result);
    ASSERT_EQ(response.records.size(), 1U);
    EXPECT_EQ(response.records[0].opName, "<built-in method step>");
    // The counts cover the whole result, not the page: one record is returned while 4 exist.
    EXPECT_EQ(response.totalCount, 4U);
    EXPECT_EQ(response.normalCount, 2U);
}

}  // namespace
