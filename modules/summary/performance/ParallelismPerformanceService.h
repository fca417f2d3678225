#pragma once
// "parallelism/performance/data": per index of the chosen view the performance indicators and
// the communication time per process group of a cluster, beside the baseline cluster's in
// compare mode, with their difference and (otherwise) the tuning advice. A non-compare query
// also recomputes the slow-rank advice the project's algorithm keeps.
//
// The cluster reads of a pass (step statistics, group communication times, rank ids) are kept per
// database, its write times and the step while no cluster parse is pending (also while ranks
// still wait for their cards: their parses do not write the cluster's database), and dropped by
// the next import or reset; everything the algorithm computes from them, and its side effects,
// runs on every request. The reads of step "All" start in the background when the cluster's
// analysis is announced, so that the page a user opens first finds them kept.
//
// A pass fetches the cluster's algorithm once and holds its lock across the indicators, the
// communication reduction, the advice and the slow-rank calculation, so an advisor request
// never copies a half-written advice. The baseline pass runs after the current pass has
// released its lock.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "modules/communication/VirtualClusterDatabase.h"
#include "modules/summary/parallel/BaseParallelStrategyAlgorithm.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

class ParallelismPerformanceService {
public:
    using IndicatorMap = std::unordered_map<std::string, double>;

    // Starts reading in the background what the view's step "All" reads of the cluster, when
    // its analysis is announced; a request for step "All" of it waits for that read.
    static void PrepareAllSteps(const std::string& clusterKey);
    // Stops the reads started so, waiting for a running one.
    static void ForgetPreparedReads();

    // The whole query; false after recording 3104 when neither side has performance data.
    static bool QueryPerformance(const Protocol::ParallelismPerformanceParams& params,
                                 Protocol::ParallelismPerformanceResponse& body);

    // The step statistics of `database` turned into the algorithm's entries; empty with a
    // warning when a step fails. The caller holds `algorithm`'s lock (it may be empty).
    static std::vector<ElementPerformance> QueryPerformanceData(const std::shared_ptr<VirtualClusterDatabase>& database,
                                                                BaseParallelStrategyAlgorithm* algorithm,
                                                                const PerformanceQueryParams& params);
    // The communication times by rank into `byRank` (records without a process-group name
    // dropped), reduced to the indexes of the dimension by the algorithm.
    static CommInfoMap QueryCommunicationInfo(const std::shared_ptr<VirtualClusterDatabase>& database,
                                              BaseParallelStrategyAlgorithm* algorithm,
                                              const PerformanceQueryParams& params, CommInfoMap& byRank);

    // One item per index of either list, in increasing order; a later entry of an index
    // replaces an earlier one.
    static void MergePerformanceData(const std::vector<ElementPerformance>& current,
                                     const std::vector<ElementPerformance>& baseline,
                                     Protocol::ParallelismPerformanceResponse& body);
    static void MergeCommunicationIndicators(const CommInfoMap& current, const CommInfoMap& baseline,
                                             Protocol::ParallelismPerformanceResponse& body);
    static void BuildCommunicationIndicators(const std::vector<CommInfoUnderRank>& current,
                                             const std::vector<CommInfoUnderRank>& baseline,
                                             Protocol::ParallelismPerformanceItem& item);
    // a − b per key of either map, to 3 decimals; a key missing from one map is written there
    // as 0 first.
    static IndicatorMap DiffIndicators(IndicatorMap& a, IndicatorMap& b);
};

}  // namespace Vorn::Module::Summary
