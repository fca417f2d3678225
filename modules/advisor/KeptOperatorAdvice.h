#pragma once
// The whole row lists of the operator advice (AI CPU, operator library, dispatch, fused
// optimizers, operator fusion) of the last few queries, kept for their pages and repeats: a
// page of 10^6 tasks otherwise runs the trace query again.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/KeptOrders.h"
#include "common/KeptRows.h"
#include "common/ParseStatusManager.h"
#include "modules/advisor/AdvisorQueryRecords.h"
#include "modules/timeline/sql/FusionRunScan.h"
#include "protocol/AdvisorMessages.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Advisor {

// The rows [first, end) of the query's page among `count`; empty for page 0 and past the end.
struct PageBounds {
    uint64_t first = 0;
    uint64_t end = 0;
};
PageBounds CutPage(const AdvisorQueryParams& query, uint64_t count);

// Every fusion match of a rank's device and window, once for every order; `inMemory` false
// where only the trace query can order them (its pages are then kept per order, Fusions()).
struct FusionMatchSet {
    bool inMemory = false;
    std::vector<Timeline::FusionMatch> matches;
};

// Whether every parse of the rank has ended: its trace (under the rank id) and its kernel and
// memory tables (under the file id its trace database goes by). Advice read before is answered
// but not kept: a kernel table still being written holds only part of the kernels.
bool IsRankParseFinished(const std::string& rankId);

class KeptOperatorAdvice {
public:
    static constexpr uint64_t CAPACITY = 4;

    static KeptRows<Protocol::AdvisorOpItem>& Operators();
    static KeptRows<Protocol::TraceSliceItem>& Slices();
    static KeptRows<Protocol::FusibleOperatorItem>& Fusions();
    static KeptOrders<FusionMatchSet>& FusionMatches();

    // What the rows of the `kind` ("aicpu") query depend on besides the paging.
    static std::string Key(const char* kind, const AdvisorQueryParams& query, const std::string& dbPath,
                           uint64_t minimum);

    // The kept rows of the query, else `build()`'s, kept once the rank's parse has ended (a rank
    // still being parsed is answered but not kept); null when the build failed.
    template <typename Row, typename Build>
    static std::shared_ptr<const std::vector<Row>> GetOrBuild(KeptRows<Row>& kept, const char* kind,
                                                              const AdvisorQueryParams& query,
                                                              const std::string& dbPath, uint64_t minimum,
                                                              const Build& build)
    {
        auto& statuses = ParseStatusManager::Instance();
        const uint64_t generation = statuses.GetImportGeneration();
        const bool keep = IsRankParseFinished(query.rankId);
        return kept.GetOrBuild(generation, Key(kind, query, dbPath, minimum), keep,
                               [&build]() -> std::optional<std::vector<Row>> { return build(); });
    }
};

}  // namespace Vorn::Module::Advisor
