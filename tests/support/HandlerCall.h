#pragma once
// Runs a request handler in process, under a SessionScope, and takes the one response it sent:
//
//   const auto& response = Vorn::Test::HandleOnce<KernelMfuListResponse>(handler, std::move(request),
//                                                                        true, scope, last);

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "protocol/ProtocolMessage.h"
#include "tests/support/RecordingSession.h"

namespace Vorn::Test {

// `expected` is what HandleRequest must return; `last` keeps the response alive for the caller.
template <typename ResponseT, typename Handler, typename RequestT>
const ResponseT& HandleOnce(Handler& handler, std::unique_ptr<RequestT> typed, bool expected, SessionScope& scope,
                            std::unique_ptr<Vorn::Protocol::Response>& last)
{
    std::unique_ptr<Vorn::Protocol::Request> request = std::move(typed);
    EXPECT_EQ(handler.HandleRequest(request), expected);
    EXPECT_EQ(scope.session->responses.size(), 1u);
    last = std::move(scope.session->responses.back());
    scope.session->responses.clear();
    return dynamic_cast<const ResponseT&>(*last);
}

}  // namespace Vorn::Test
