#pragma once
// Runs one search handler in-process on a recording session and hands back its response,
// with the global minimum timestamp set to MIN_TIMESTAMP.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/TraceTimeManager.h"
#include "framework/BaseModule.h"
#include "framework/SessionContext.h"
#include "modules/timeline/tracedb/SearchSliceCacheManager.h"
#include "protocol/TimelineRequests.h"
#include "tests/support/RecordingSession.h"

namespace Vorn::Test {

inline constexpr uint64_t MIN_TIMESTAMP = 1000;

template <typename Response>
struct HandlerAnswer {
    bool returned = false;
    std::unique_ptr<Response> response;  // null when nothing (or something else) was sent

    bool Succeeded() const { return returned && response && response->result; }
    int32_t ErrorCode() const { return response && response->error ? response->error->code : 0; }
};

// Calls the handler on this thread, as the work of a session of its own, and takes the one
// response it sent. Several threads may call at once.
template <typename Response, typename Handler, typename Request>
HandlerAnswer<Response> Call(Handler& handler, std::unique_ptr<Request> request)
{
    const auto session = std::make_shared<RecordingSession>();
    const Server::SessionContext::Scope scope{std::weak_ptr<Server::WsSession>(session)};
    Module::ModuleRequestHandler::ClearRequestContextError();
    std::unique_ptr<Protocol::Request> base = std::move(request);
    HandlerAnswer<Response> answer;
    answer.returned = handler.HandleRequest(base);
    EXPECT_EQ(session->responses.size(), 1U);
    if (!session->responses.empty()) {
        auto* typed = dynamic_cast<Response*>(session->responses.front().get());
        if (typed != nullptr) {
            session->responses.front().release();
            answer.response.reset(typed);
        }
    }
    return answer;
}

inline Protocol::SearchSliceItem Lane(const std::string& rankId, const std::string& pid, const std::string& tid,
                                      int64_t lockStart = 0, int64_t lockEnd = 0)
{
    Protocol::SearchSliceItem item;
    item.rankId = rankId;
    item.pid = pid;
    item.tid = tid;
    item.metaType = "VRAX_API";
    item.lockStartTime = lockStart;
    item.lockEndTime = lockEnd;
    return item;
}

// Minimum timestamp MIN_TIMESTAMP and an empty search cache for each test.
class SearchHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Module::TraceTimeManager::Instance().Reset();
        Module::TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, MIN_TIMESTAMP + 1000000);
        Module::Timeline::SearchSliceCacheManager::Instance().ClearCaches();
    }
    void TearDown() override
    {
        Module::Timeline::SearchSliceCacheManager::Instance().ClearCaches();
        Module::TraceTimeManager::Instance().Reset();
    }
};

}  // namespace Vorn::Test
