/*
 * Reads a cluster's stored base information and fills in the collection start and duration when
 * the stored ones are unusable. QuerySummaryBaseInfo is the entry for one cluster and falls back
 * to UpdateClusterBaseInfo, which computes both values and stores them. FillTopRankBaseInfo does
 * this for the request's cluster and, in compare mode, for the baseline.
 */
#include "modules/summary/performance/ClusterBaseInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include "framework/ServerLog.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/global/BaselineContext.h"
#include "modules/summary/performance/StepTimes.h"

namespace Vorn::Module::Summary {

namespace {

using Vorn::Server::ServerLog;

constexpr uint64_t NANOSECONDS_PER_MILLISECOND = 1000 * 1000;
constexpr uint64_t NANOSECONDS_PER_MICROSECOND = 1000;

bool FillFromCluster(const std::string& clusterKey, Protocol::SummaryBaseInfo& info)
{
    const auto database = Timeline::GetClusterDatabase(clusterKey);
    // The null test must come first, since QuerySummaryBaseInfo dereferences the database
    // unchecked.
    return database != nullptr && QuerySummaryBaseInfo(info, database);
}

}  // namespace

bool UpdateClusterBaseInfo(Protocol::SummaryBaseInfo& info, const std::shared_ptr<VirtualClusterDatabase>& database)
{
    // The start values form an inverted range, so a query that succeeds without setting them is
    // caught below and the unsigned subtraction cannot wrap.
    uint64_t minTime = std::numeric_limits<uint64_t>::max();
    uint64_t maxTime = 0;
    if (!database->QueryTimeRange(minTime, maxTime) || maxTime < minTime) {
        ServerLog::Warn("Fail to get extremum timestamp when query summary base info.");
        return false;
    }
    info.collectStartTime = static_cast<int64_t>(minTime / NANOSECONDS_PER_MILLISECOND);
    // Times 5,000,000 and 7,500,000 ns give start 5 ms and duration 2500 µs; fractions are
    // dropped.
    info.collectDuration = static_cast<double>((maxTime - minTime) / NANOSECONDS_PER_MICROSECOND);
    // With no rank the duration stays the span.
    std::map<uint32_t, Timeline::StepStatistic> statistics;
    database->QueryStepStatistics("All", statistics);
    // This has to precede the maximum, where an infinite total would win.
    ZeroNonFiniteTimes(statistics, database->GetDbPath(), "All");
    for (const auto& entry : statistics) {
        // A span of 2500 µs with rank totals 1800 and 3100 gives 3100.
        info.collectDuration = std::max(info.collectDuration, StepTotal(entry.second));
    }
    // If storing fails, info still carries the computed values although the result is false.
    if (!database->UpdateCollectTime(info)) {
        ServerLog::Warn("Failed to update database for cluster base info.");
        return false;
    }
    return true;
}

bool QuerySummaryBaseInfo(Protocol::SummaryBaseInfo& info, const std::shared_ptr<VirtualClusterDatabase>& database)
{
    if (!database->QueryBaseInfo(info)) {
        ServerLog::Warn("Fail to query summary base info.");
        return false;
    }
    // A duration stored as no finite number (by an import before its cells were checked) is
    // computed again.
    if (info.collectStartTime != 0 && info.collectDuration != 0 && std::isfinite(info.collectDuration)) {
        return true;
    }
    // Both values are replaced together, even if only one was unusable.
    if (!UpdateClusterBaseInfo(info, database)) {
        ServerLog::Warn("Fail to update start time and duration for summary base info.");
        return false;
    }
    return true;
}

void FillTopRankBaseInfo(const Protocol::SummaryTopRankRequest& request, Protocol::SummaryTopRankResponse& response)
{
    // A failure here does not stop the baseline from being filled.
    if (!FillFromCluster(request.clusterPath, response.compare)) {
        ServerLog::Warn("Fail to query compare summary base info");
    }
    if (request.isCompare && !FillFromCluster(Global::BaselineContext::Instance().GetBaselineText(), response.baseline)) {
        ServerLog::Warn("Fail to query baseline summary base info");
    }
}

}  // namespace Vorn::Module::Summary
