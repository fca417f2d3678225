#pragma once
// "create/curve": defines a "_curve" view over the named slices of one lane in the
// inference-service database of the request's file id, and answers with the view's name.
//
//   x "matmul", lane track 7, type "1" -> matmul_7_curve (each slice's duration)
//   x "matmul", lane track 7, type "2" -> matmul_bubble_7_curve (the positive gaps)
//
// Only names of [.a-zA-Z0-9_@:-] without "--" are accepted, so the name may stand quoted in
// the view statement.

#include <cstdint>
#include <memory>
#include <string>

#include "modules/inference/ServitizationOpenApi.h"
#include "modules/timeline/TimelineRequestHandler.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline {

class CreateCurveHandler : public TimelineRequestHandler {
public:
    static constexpr const char* LINE_CURVE = "1";
    static constexpr const char* BUBBLE_CURVE = "2";

    CreateCurveHandler();
    explicit CreateCurveHandler(std::shared_ptr<QLV::ServitizationOpenApi> api);

    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // Each builds and runs its view statement and returns the view's name; empty when the
    // statement did not run.
    std::string CreateLineCurveView(const Protocol::CreateCurveRequest& request);
    std::string CreateBubbleCurveView(const Protocol::CreateCurveRequest& request);

    // The statements, visible for testing.
    static std::string LineCurveStatement(const std::string& viewName, const std::string& sliceName,
                                          uint64_t trackId, uint64_t offset);
    static std::string BubbleCurveStatement(const std::string& viewName, const std::string& sliceName,
                                            uint64_t trackId, uint64_t offset);

private:
    // The view's name once the statement ran; empty otherwise.
    std::string RunViewStatement(const std::string& fileId, const std::string& viewName, const std::string& statement);

    std::shared_ptr<QLV::ServitizationOpenApi> servitizationApi;
};

}  // namespace Vorn::Module::Timeline
