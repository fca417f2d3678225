#pragma once
// The kernel end-to-end table of one rank and window: chains built and evaluated once per
// file, rank and window (and kept in KernelE2ECache), then for each request filtered by path
// type, sorted, grouped, filtered by operator name, paged and counted. The sorted and grouped
// rows of each path type and order are kept with the window by chain position
// (KernelE2EWindowViews), so a request copies only the rows of its page. Made for one request.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "modules/timeline/kernel/KernelE2ECache.h"
#include "modules/timeline/kernel/KernelE2EChainClassifier.h"
#include "modules/timeline/kernel/KernelE2ERecords.h"
#include "modules/timeline/kernel/KernelE2ERepoInterface.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

class KernelE2EService {
public:
    KernelE2EService(std::shared_ptr<VirtualTraceDatabase> database, std::string fileId);

    // Fills records, counts and launch match rate; false when the file, the window or the
    // file's data type cannot be served.
    bool QueryKernelE2ETime(const Protocol::KernelE2ETimeParams& params, Protocol::KernelE2ETimeResponse& body);

    // One of the seven duration names, else "endToEndTime".
    static std::string NormalizeSortField(const std::string& field);
    static std::optional<uint64_t> GetStageTime(const KernelE2EChainMetrics& metrics, const std::string& field);
    // [first, last) of the page among `count` rows; first == last when the page is empty.
    static std::pair<uint64_t, uint64_t> PageBounds(uint64_t count, uint64_t current, uint64_t pageSize);
    static KernelE2ETimeRecord BuildTimeRecord(KernelE2EChain& chain, const KernelE2EChainClassifier& classifier,
                                               uint64_t minTimestamp);
    static std::vector<KernelE2EHighlightSlice> ExpandStages(const KernelE2EChain& chain,
                                                             const KernelE2EChainMetrics& metrics,
                                                             uint64_t minTimestamp);
    // Records and counts of one request over a window's chains (path type, order, grouping,
    // operator name, page), copying only the page.
    static bool AnswerFrom(KernelE2EWindowViews& views, const Protocol::KernelE2ETimeParams& params,
                           Protocol::KernelE2ETimeResponse& body);

private:
    bool QueryFromDb(const KernelE2EQueryWindow& window, const Protocol::KernelE2ETimeParams& params,
                     Protocol::KernelE2ETimeResponse& body);
    bool QueryFromText(const KernelE2EQueryWindow& window, const Protocol::KernelE2ETimeParams& params,
                       Protocol::KernelE2ETimeResponse& body);
    // The cached chains of the window, else chains built from `repository` (and cached when
    // every read succeeded).
    std::shared_ptr<KernelE2EWindowViews> ChainsFor(const KernelE2EQueryWindow& window,
                                                    std::unique_ptr<KernelE2ERepoInterface> repository);

    std::shared_ptr<VirtualTraceDatabase> database;
    std::string fileId;
};

}  // namespace Vorn::Module::Timeline
