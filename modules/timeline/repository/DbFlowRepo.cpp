/*
 * Routes a flow query by its category text to the host and device repositories it owns. Both
 * append to the caller's list, and for the categories that draw on both, one sort merges the two
 * sides into track order. The per-query track id cache and the sort defined here are shared with
 * the code that builds the points.
 */
#include "modules/timeline/repository/DbFlowRepo.h"

#include <algorithm>
#include <utility>

#include "modules/timeline/engine/TrackInfoManager.h"

namespace Vorn::Module::Timeline {

DbFlowRepo::DbFlowRepo(std::unique_ptr<HostFlowRepo> hosts, std::unique_ptr<DeviceFlowRepo> devices)
    : hostFlows(std::move(hosts)), deviceFlows(std::move(devices))
{
}

DbFlowRepo::~DbFlowRepo() = default;

uint64_t FlowTrackIds::Get(const std::string& lane, const std::string& pid, const std::string& tid)
{
    std::string key = lane;
    // The NUL separators keep different triples apart: without them ("ab", "c") and ("a", "bc")
    // would share one key.
    key.append(1, '\0').append(pid).append(1, '\0').append(tid);
    const auto [entry, added] = ids.try_emplace(std::move(key), 0);
    if (added) {
        entry->second = TrackInfoManager::Instance().GetTrackId(lane, pid, tid);
    }
    return entry->second;
}

void SortFlowPointsByTrackTime(std::vector<FlowPoint>& points)
{
    std::sort(points.begin(), points.end(), [](const FlowPoint& a, const FlowPoint& b) {
        if (a.trackId != b.trackId) {
            return a.trackId < b.trackId;
        }
        return a.timestamp != b.timestamp ? a.timestamp < b.timestamp : a.id < b.id;
    });
}

void DbFlowRepo::QueryFlowPoint(const FlowQuery& query, std::vector<FlowPoint>& out)
{
    const std::string& category = query.cat;
    if (category == "fwdbwd") {
        // No sort follows here because the host repository sorts the list itself for this category
        // and the next.
        hostFlows->QueryFwdBwdFlows(query, out);
        return;
    }
    if (category == "async_task_queue") {
        hostFlows->QueryAsyncTaskQueueFlows(query, out);
        return;
    }
    if (category == "KvIx") {
        // The host side runs first: the connection ids it returns choose the tasks of the device
        // query.
        const std::vector<uint64_t> connectionIds = hostFlows->QueryKvixHostFlows(query, out);
        deviceFlows->QueryHardwareKvixFlowPoints(query, out, connectionIds);
    } else if (category == "HostToDevice") {
        hostFlows->QueryHostFlows(query, out);
        deviceFlows->QueryDeviceEnds(query, out);
    } else if (category == "async_npu") {
        hostFlows->QueryAsyncNpuHostEnds(query, out);
        deviceFlows->QueryDeviceEnds(query, out);
    } else {
        return;
    }
    SortFlowPointsByTrackTime(out);
}

void DbFlowRepo::QueryFlowPointByRange(const FlowQuery&, std::vector<FlowPoint>&) {}

void DbFlowRepo::QueryFlowPointByFlowId(const FlowQuery&, std::vector<FlowPoint>&) {}

}  // namespace Vorn::Module::Timeline
