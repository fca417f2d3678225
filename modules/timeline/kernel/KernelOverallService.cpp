/*
 * Groups the computing kernels of a time range by type and accelerator core and derives count,
 * total, average, minimum and maximum duration for each group. ComputeKernelOverall fetches the
 * rows as a single page, GroupKernels filters and accumulates them, and the averages are computed
 * afterwards, when the totals are final. Sorting comes last because it may use the average.
 * Without a requested order, groups stay in the order in which their first row was read.
 */
#include "modules/timeline/kernel/KernelOverallService.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

namespace {

// Used with page 1 to fetch the rows at once, since statistics over just a part of them would be
// wrong.
constexpr int64_t ALL_ROWS_PAGE_SIZE = 4294967295;
constexpr const char* TYPE_COLUMN = "type";
constexpr const char* CORE_COLUMN = "acceleratorCore";

std::string LowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A row must pass every filter. A filter on another column has no field to test and lets the row
// through. Filter values must already be lower-case, as GroupKernels prepares them, because only
// the row's text is folded here.
bool PassesFilters(const Protocol::KernelDetailItem& row, const std::vector<Protocol::ColumnFilter>& lowered)
{
    for (const auto& filter : lowered) {
        const std::string* field = nullptr;
        if (filter.columnName == TYPE_COLUMN) {
            field = &row.type;
        } else if (filter.columnName == CORE_COLUMN) {
            field = &row.acceleratorCore;
        }
        if (field != nullptr && LowerAscii(*field).find(filter.value) == std::string::npos) {
            return false;
        }
    }
    return true;
}

// Byte-wise as unsigned bytes, a prefix first: std::string's own order.
template <typename Value>
int CompareValues(const Value& a, const Value& b)
{
    if (a < b) {
        return -1;
    }
    return b < a ? 1 : 0;
}

int CompareField(KernelOverallSortKey key, const KernelOverallStat& a, const KernelOverallStat& b)
{
    switch (key) {
        case KernelOverallSortKey::TYPE:
            return CompareValues(a.type, b.type);
        case KernelOverallSortKey::ACCELERATOR_CORE:
            return CompareValues(a.acceleratorCore, b.acceleratorCore);
        case KernelOverallSortKey::NUMBER:
            return CompareValues(a.number, b.number);
        case KernelOverallSortKey::AVG_TIME:
            return CompareValues(a.avgTime, b.avgTime);
        case KernelOverallSortKey::MIN_TIME:
            return CompareValues(a.minTime, b.minTime);
        case KernelOverallSortKey::MAX_TIME:
            return CompareValues(a.maxTime, b.maxTime);
        // Breaks out to the last return, which also gives the function a result for a value
        // outside the enumerators.
        case KernelOverallSortKey::TOTAL_TIME:
            break;
    }
    return CompareValues(a.totalTime, b.totalTime);
}

}  // namespace

KernelOverallService::KernelOverallService(std::shared_ptr<VirtualTraceDatabase> database, std::string fileId)
    : database(std::move(database)), fileId(std::move(fileId))
{
}

bool KernelOverallService::ComputeKernelOverall(uint64_t startTime, uint64_t endTime, const std::string& deviceId,
                                                const Protocol::KernelOverallParams& params,
                                                std::vector<KernelOverallStat>& statistics)
{
    Protocol::KernelDetailsResponse rows;
    if (!QueryComputingKernels(startTime, endTime, deviceId, "", rows)) {
        return false;
    }
    // The map finds a row's group but iterates by key, so `keyOrder` separately records the order
    // of first appearance.
    std::map<std::string, KernelOverallStat> groups;
    std::vector<std::string> keyOrder;
    GroupKernels(rows, params, groups, keyOrder);
    statistics.clear();
    statistics.reserve(keyOrder.size());
    for (const auto& key : keyOrder) {
        KernelOverallStat& group = groups.at(key);
        group.avgTime = group.number == 0 ? 0.0 : group.totalTime / static_cast<double>(group.number);
        statistics.push_back(group);
    }
    // A non-empty order other than "ascend" sorts downwards.
    if (!params.order.empty()) {
        SortStats(statistics, GetSortKey(params.orderBy), params.order != "ascend");
    }
    return true;
}

bool KernelOverallService::QueryComputingKernels(uint64_t startTime, uint64_t endTime, const std::string& deviceId,
                                                 const std::string& coreType, Protocol::KernelDetailsResponse& rows)
{
    if (!database || fileId.empty()) {
        return false;
    }
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    // Compared by subtraction, which cannot wrap, unlike adding the base to the time: with a base
    // of 1000 the largest accepted time is 2^64 - 1001. The times stay relative in the parameters,
    // and the base is passed to the query separately.
    if (std::max(startTime, endTime) > std::numeric_limits<uint64_t>::max() - minTimestamp) {
        Server::ServerLog::Error("Time conversion overflow: relative time + base timestamp exceeds uint64_t limit");
        return false;
    }
    Protocol::KernelDetailsParams params;
    // This order also decides which group appears first when the request asks for no sorting.
    params.orderBy = "startTime";
    params.order = "ascend";
    params.current = 1;
    params.pageSize = ALL_ROWS_PAGE_SIZE;
    // The records keep times as signed 64-bit fields; the bits are the unsigned offsets.
    params.startTime = static_cast<int64_t>(startTime);
    params.endTime = static_cast<int64_t>(endTime);
    params.deviceId = deviceId;
    params.coreType = coreType;
    params.computingOnly = true;
    return database->QueryKernelDetailData(params, rows, minTimestamp);
}

void KernelOverallService::GroupKernels(const Protocol::KernelDetailsResponse& rows,
                                        const Protocol::KernelOverallParams& params,
                                        std::map<std::string, KernelOverallStat>& groups,
                                        std::vector<std::string>& keyOrder)
{
    std::vector<Protocol::ColumnFilter> lowered = params.filterCondition;
    for (auto& filter : lowered) {
        filter.value = LowerAscii(filter.value);
    }
    for (const auto& row : rows.kernelDetails) {
        if (!PassesFilters(row, lowered)) {
            continue;
        }
        std::string key = GroupKey(row.type, row.acceleratorCore);
        auto found = groups.find(key);
        if (found == groups.end()) {
            KernelOverallStat fresh;
            fresh.type = row.type;
            fresh.acceleratorCore = row.acceleratorCore;
            // Both extremes start from the group's first row; a minimum starting at 0 would stay
            // there whatever the durations. The row itself is counted below, like later ones.
            fresh.minTime = row.duration;
            fresh.maxTime = row.duration;
            // The key is copied here before the next statement moves it into the map.
            keyOrder.push_back(key);
            found = groups.emplace(std::move(key), std::move(fresh)).first;
        }
        KernelOverallStat& group = found->second;
        ++group.number;
        group.totalTime += row.duration;
        group.minTime = std::min(group.minTime, row.duration);
        group.maxTime = std::max(group.maxTime, row.duration);
    }
}

// The lengths keep keys distinct when a name contains the separator. Type "a|b" with core "c"
// gives 3:a|b|1:c, and type "a" with core "b|c" gives 1:a|3:b|c; without lengths both would read
// a|b|c.
std::string KernelOverallService::GroupKey(const std::string& type, const std::string& acceleratorCore)
{
    return std::to_string(type.size()) + ":" + type + "|" + std::to_string(acceleratorCore.size()) + ":" +
           acceleratorCore;
}

// Names must match exactly; other text, the empty string included, selects the total time.
KernelOverallSortKey KernelOverallService::GetSortKey(const std::string& orderBy)
{
    static const std::map<std::string, KernelOverallSortKey, std::less<>> keys = {
        {"type", KernelOverallSortKey::TYPE},       {"acceleratorCore", KernelOverallSortKey::ACCELERATOR_CORE},
        {"number", KernelOverallSortKey::NUMBER},   {"avgTime", KernelOverallSortKey::AVG_TIME},
        {"minTime", KernelOverallSortKey::MIN_TIME}, {"maxTime", KernelOverallSortKey::MAX_TIME},
    };
    const auto found = keys.find(orderBy);
    return found == keys.end() ? KernelOverallSortKey::TOTAL_TIME : found->second;
}

// Groups with equal keys are ordered by type ascending, even in a descending sort. The comparisons
// must stay strict, since std::sort requires that an element never comes before itself; >= or <=
// would break that.
bool KernelOverallService::CompareStats(KernelOverallSortKey key, bool descending, const KernelOverallStat& a,
                                        const KernelOverallStat& b)
{
    const int order = CompareField(key, a, b);
    if (order != 0) {
        return descending ? order > 0 : order < 0;
    }
    return a.type < b.type;
}

void KernelOverallService::SortStats(std::vector<KernelOverallStat>& statistics, KernelOverallSortKey key,
                                     bool descending)
{
    std::sort(statistics.begin(), statistics.end(),
              [key, descending](const KernelOverallStat& a, const KernelOverallStat& b) {
                  return CompareStats(key, descending, a, b);
              });
}

}  // namespace Vorn::Module::Timeline
