#pragma once
// "timeline/rankOffset": lines the other loaded ranks up on one slice of a base rank. The
// i-th slice of the name in start order on the base rank is matched with the i-th slice of
// that name on every other rank; each rank gets the difference of their starts ("LEFT") or
// ends ("RIGHT") plus the base rank's own start. Failures travel in the response's own code
// and message, not in the request's error.
//
//   base starts {100, 300, 200}, selected 300 -> index 2; a target with two slices fails
//   with "Insufficient slices: has 2, need 3"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/timeline/TimelineRequestHandler.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

struct RankOffsetFailure {
    std::string rankId;
    std::string reason;
};

enum class RankOffsetMetaClass { DEVICE = 0, HOST = 1, UNSUPPORTED = 2 };
enum class RankAlignment { LEFT, RIGHT };

RankOffsetMetaClass ClassifyRankOffsetMetaType(const std::string& metaType);

class RankOffsetHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    static bool QuerySlicesByName(VirtualTraceDatabase& database, const std::string& rankId,
                                  const Protocol::RankOffsetParams& params, const std::string& metaType,
                                  RankOffsetMetaClass metaClass, std::vector<Protocol::NamedSliceItem>& slices);
    static bool FindBaseSlice(const Protocol::RankOffsetParams& params, RankOffsetMetaClass metaClass,
                              Protocol::NamedSliceItem& baseSlice, size_t& baseIndex, std::string& error);
    static void ComputeRankOffset(const std::string& targetRank, const Protocol::RankOffsetParams& params,
                                  const std::string& metaType, RankOffsetMetaClass metaClass,
                                  RankAlignment alignment, const Protocol::NamedSliceItem& baseSlice,
                                  size_t baseIndex, uint64_t baseOffset, std::vector<Protocol::RankOffsetItem>& result,
                                  std::vector<RankOffsetFailure>& failures);
};

}  // namespace Vorn::Module::Timeline
