#pragma once
// "parse/cards": starts now the parse of cards an import left pending. Each named card is
// started once per request by the file parser of its kind; the reply goes out at once and
// the parses report through their own events.

#include <memory>
#include <string>
#include <vector>

#include "modules/timeline/TimelineRequestHandler.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline {

class ParseCardsHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // Kind codes of a pending card.
    static constexpr int32_t CARD_KIND_TRACE_JSON = 5;
    static constexpr int32_t CARD_KIND_GRAPH_DEBUG_JSON = 9;
    // Inference-service and ftrace databases: read in place by the trace-file parser.
    static constexpr int32_t CARD_KIND_SERVICE_DB = 7;
    static constexpr int32_t CARD_KIND_FTRACE_DB = 13;

    // Why a trace parser may not write its database at `dbPath`; empty when it may.
    static std::string CheckDatabasePath(const std::string& dbPath);

private:
    struct RefusedCard {
        std::string fileId;
        std::string dbPath;
        std::string reason;
    };

    // Starts the card's parse; false (with `refused` filled) when its database path is refused.
    static bool StartCard(const std::string& cardId, const std::string& fileId, const std::string& dbPath,
                          RefusedCard& refused);
};

}  // namespace Vorn::Module::Timeline
