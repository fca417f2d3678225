/*
 * Turns kernel-analysis and memcpy responses into JSON documents. The response functions pass
 * WithBody a lambda that fills "body", using local row writers for flat rows and shared helpers
 * for page fields. Two writers recurse: launch paths follow their children without a depth limit,
 * while memcpy overview nodes carry a depth that starts at 1 and stops at
 * MAX_MEMCPY_OVERVIEW_DEPTH. Figures such as ratios, averages and counts are copied from the
 * response and not worked out here. Keys that may be absent are the exception, so a change to
 * which keys are left out changes what clients must handle.
 */
#include "modules/timeline/protocol/KernelResponseWriters.h"

#include <vector>

#include "modules/timeline/protocol/TimelineJsonWriting.h"

namespace Vorn::Protocol {

using TimelineJson::AddChildrenBelow;
using TimelineJson::AddPageFields;
using TimelineJson::Allocator;
using TimelineJson::EachToJson;
using TimelineJson::RowIdWriter;
using TimelineJson::WithBody;

namespace {

// A flat row whose keys are all written, including those with empty text, unlike
// HighlightSliceToJson, which drops empty ones.
rapidjson::Value KernelDetailToJson(const KernelDetailItem& kernel, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "id", kernel.id, allocator);
    Json::AddFixed(object, "name", kernel.name, allocator);
    Json::AddFixed(object, "type", kernel.type, allocator);
    Json::AddFixed(object, "acceleratorCore", kernel.acceleratorCore, allocator);
    Json::AddFixed(object, "startTime", kernel.startTime, allocator);
    Json::AddFixed(object, "duration", kernel.duration, allocator);
    Json::AddFixed(object, "waitTime", kernel.waitTime, allocator);
    Json::AddFixed(object, "taskId", kernel.taskId, allocator);
    Json::AddFixed(object, "blockNum", kernel.blockNum, allocator);
    Json::AddFixed(object, "inputShapes", kernel.inputShapes, allocator);
    Json::AddFixed(object, "inputDataTypes", kernel.inputDataTypes, allocator);
    Json::AddFixed(object, "inputFormats", kernel.inputFormats, allocator);
    Json::AddFixed(object, "outputShapes", kernel.outputShapes, allocator);
    Json::AddFixed(object, "outputDataTypes", kernel.outputDataTypes, allocator);
    Json::AddFixed(object, "outputFormats", kernel.outputFormats, allocator);
    return object;
}

// {"role", "name", "startTime", "duration"} and each of "pid", "tid", "id",
// "missingReason" that is set.
rapidjson::Value HighlightSliceToJson(const KernelE2EHighlightSlice& slice, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "role", slice.role, allocator);
    Json::AddFixed(object, "name", slice.name, allocator);
    Json::AddFixed(object, "startTime", slice.startTime, allocator);
    Json::AddFixed(object, "duration", slice.duration, allocator);
    // For these four texts, empty means not set. Each is tested on its own, so a slice with only
    // missingReason filled has the four fixed keys plus "missingReason", and one with only pid and
    // tid has six keys in all.
    if (!slice.pid.empty()) {
        Json::AddFixed(object, "pid", slice.pid, allocator);
    }
    if (!slice.tid.empty()) {
        Json::AddFixed(object, "tid", slice.tid, allocator);
    }
    if (!slice.id.empty()) {
        Json::AddFixed(object, "id", slice.id, allocator);
    }
    if (!slice.missingReason.empty()) {
        Json::AddFixed(object, "missingReason", slice.missingReason, allocator);
    }
    return object;
}

// Start, end and duration are three separate fields of the row. The duration is not computed from
// the other two here, so whoever fills the row must keep them consistent.
rapidjson::Value KernelMfuToJson(const KernelMfuItem& row, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "rankId", row.rankId, allocator);
    Json::AddFixed(object, "opName", row.opName, allocator);
    Json::AddFixed(object, "kernelName", row.kernelName, allocator);
    Json::AddFixed(object, "kernelStartNs", row.kernelStartNs, allocator);
    Json::AddFixed(object, "kernelEndNs", row.kernelEndNs, allocator);
    Json::AddFixed(object, "kernelDurationNs", row.kernelDurationNs, allocator);
    Json::AddFixed(object, "mfu", row.mfu, allocator);
    Json::AddFixed(object, "actualTflops", row.actualTflops, allocator);
    Json::AddFixed(object, "chipPeakTflops", row.chipPeakTflops, allocator);
    Json::AddFixed(object, "flops", row.flops, allocator);
    Json::AddFixed(object, "flopsOpName", row.flopsOpName, allocator);
    Json::AddFixed(object, "inputShapes", row.inputShapes, allocator);
    Json::AddFixed(object, "outputShapes", row.outputShapes, allocator);
    return object;
}

rapidjson::Value KernelOverallRowToJson(const KernelOverallItem& row, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "key", row.key, allocator);
    Json::AddFixed(object, "type", row.type, allocator);
    Json::AddFixed(object, "acceleratorCore", row.acceleratorCore, allocator);
    Json::AddFixed(object, "totalTime", row.totalTime, allocator);
    Json::AddFixed(object, "ratio", row.ratio, allocator);
    // The count goes out as an unsigned 32-bit number, so it is exact only up to 4294967295.
    // MemcpyOverallItemToJson does the same.
    Json::AddFixed(object, "number", static_cast<uint32_t>(row.number), allocator);
    Json::AddFixed(object, "avgTime", row.avgTime, allocator);
    Json::AddFixed(object, "minTime", row.minTime, allocator);
    Json::AddFixed(object, "maxTime", row.maxTime, allocator);
    return object;
}

// Needs its own function because the rows are not independent: the id of a row without one depends
// on the rows before it.
rapidjson::Value MemcpyDetailRowsToJson(const std::vector<MemcpyDetailItem>& rows, Allocator& allocator)
{
    // One writer per call, so the fallback count starts again for each response. Such ids tell
    // rows apart within one response only, not across pages.
    RowIdWriter ids;
    // The writer is captured by reference so that its count carries from row to row, which also
    // means rows have to be visited in list order.
    return EachToJson(rows, allocator, [&ids](const MemcpyDetailItem& row, Allocator& allocator) {
        rapidjson::Value object(rapidjson::kObjectType);
        Json::AddFixed(object, "timestamp", row.timestamp, allocator);
        Json::AddFixed(object, "duration", row.duration, allocator);
        Json::AddFixed(object, "size", row.size, allocator);
        // With row ids "a", "", "b", "" the ids written are a, the count 0, b and the count 1:
        // rows that have their own id do not advance the count.
        ids.Add(object, row.id, allocator);
        Json::AddFixed(object, "name", row.name, allocator);
        return object;
    });
}

// "count", "pageSize", "current" and "isLoading" of the kernel and memcpy overviews.
template <typename OverviewResponse>
void AddOverviewPageFields(rapidjson::Value& body, const OverviewResponse& response, Allocator& allocator)
{
    // Works for any response type that has these four members; no common base is needed. The page
    // key is "current" here, while AddPageFields writes "currentPage", so the two helpers cannot
    // be swapped without breaking clients.
    Json::AddFixed(body, "count", response.count, allocator);
    Json::AddFixed(body, "pageSize", response.pageSize, allocator);
    Json::AddFixed(body, "current", response.current, allocator);
    Json::AddFixed(body, "isLoading", response.isLoading, allocator);
}

}  // namespace

// Calls itself through EachToJson for the children, so the nesting of the output and the stack use
// follow the depth of the record tree. Nothing here limits that depth.
rapidjson::Value KernelE2ERecordToJson(const KernelE2ERecord& record, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "id", record.id, allocator);
    Json::AddFixed(object, "opName", record.opName, allocator);
    Json::AddFixed(object, "pathType", record.pathType, allocator);
    Json::AddFixed(object, "isParent", record.isParent, allocator);
    // The seven stage durations are optional: one that was not measured leaves its key out, so a
    // client can tell it from a measured zero.
    Json::AddIfPresent(object, "prepareTime", record.prepareTime, allocator);
    Json::AddIfPresent(object, "pythonApiTime", record.pythonApiTime, allocator);
    Json::AddIfPresent(object, "enqueueTime", record.enqueueTime, allocator);
    Json::AddIfPresent(object, "queueTime", record.queueTime, allocator);
    Json::AddIfPresent(object, "pipeline2Time", record.pipeline2Time, allocator);
    Json::AddIfPresent(object, "launchTime", record.launchTime, allocator);
    Json::AddIfPresent(object, "endToEndTime", record.endToEndTime, allocator);
    Json::AddFixed(object, "status", record.status, allocator);
    Json::AddFixed(object, "diagnostic", record.diagnostic, allocator);
    // Written even when there are no slices, in contrast to "children" below, so clients can read
    // the list without testing for the key.
    Json::AddFixed(object, "highlightSlices", EachToJson(record.highlightSlices, allocator, HighlightSliceToJson),
                   allocator);
    // A leaf has no "children" key at all, not an empty list. Whether a record is a parent is told
    // separately by "isParent", which is not derived from this test.
    if (!record.children.empty()) {
        Json::AddFixed(object, "children", EachToJson(record.children, allocator, KernelE2ERecordToJson), allocator);
    }
    return object;
}

// The depth argument is the position in the tree being written, counted by the callers from 1. It
// only decides where the recursion stops and does not appear in the output.
rapidjson::Value MemcpyOverallItemToJson(const MemcpyOverallItem& node, Allocator& allocator, uint32_t depth)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "key", node.key, allocator);
    Json::AddFixed(object, "name", node.name, allocator);
    Json::AddFixed(object, "totalSize", node.totalSize, allocator);
    Json::AddFixed(object, "totalTime", node.totalTime, allocator);
    Json::AddFixed(object, "number", static_cast<uint32_t>(node.number), allocator);
    Json::AddFixed(object, "avgSize", node.avgSize, allocator);
    Json::AddFixed(object, "minSize", node.minSize, allocator);
    Json::AddFixed(object, "maxSize", node.maxSize, allocator);
    Json::AddFixed(object, "avgTime", node.avgTime, allocator);
    Json::AddFixed(object, "minTime", node.minTime, allocator);
    Json::AddFixed(object, "maxTime", node.maxTime, allocator);
    // This is the node's own field. It is not taken from depth, and the two are not compared.
    Json::AddFixed(object, "level", node.level, allocator);
    // Passes this function back in as the child writer. Entries of "data" have depth 1, their
    // children 2, and so on; a node at depth 5 is still written, but its children, which would be
    // at 6, are dropped.
    AddChildrenBelow(object, node.children, depth, MAX_MEMCPY_OVERVIEW_DEPTH, allocator, MemcpyOverallItemToJson);
    return object;
}

std::optional<rapidjson::Document> KernelDetailsResponseToJson(const KernelDetailsResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "kernelDetails", EachToJson(response.kernelDetails, allocator, KernelDetailToJson),
                       allocator);
        // Goes to AddFixed directly rather than through EachToJson, as its entries need no row
        // writer of their own. The same holds for "rankOptions" in KernelMfuListResponseToJson.
        Json::AddFixed(body, "acceleratorCoreList", response.acceleratorCoreList, allocator);
        // Adds "count", "pageSize" and "currentPage", the names also used by the memcpy detail
        // response.
        AddPageFields(body, response, allocator);
    });
}

std::optional<rapidjson::Document> KernelE2ETimeResponseToJson(const KernelE2ETimeResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "records", EachToJson(response.records, allocator, KernelE2ERecordToJson), allocator);
        // The counts and the match rate are taken from the response, not from the records above,
        // so they need not agree with the length of "records".
        Json::AddFixed(body, "totalCount", response.totalCount, allocator);
        Json::AddFixed(body, "normalCount", response.normalCount, allocator);
        Json::AddFixed(body, "fallbackCount", response.fallbackCount, allocator);
        Json::AddFixed(body, "incompleteCount", response.incompleteCount, allocator);
        Json::AddFixed(body, "launchMatchRate", response.launchMatchRate, allocator);
    });
}

std::optional<rapidjson::Document> OneKernelResponseToJson(const OneKernelResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "id", response.id, allocator);
        Json::AddFixed(body, "rankId", response.rankId, allocator);
        Json::AddFixed(body, "depth", response.depth, allocator);
        Json::AddFixed(body, "duration", response.duration, allocator);
        Json::AddFixed(body, "threadId", response.threadId, allocator);
        Json::AddFixed(body, "pid", response.pid, allocator);
        Json::AddFixed(body, "metaType", response.metaType, allocator);
        Json::AddFixed(body, "step", response.step, allocator);
        Json::AddFixed(body, "group", response.group, allocator);
    });
}

// Close to OneKernelResponseToJson but not a subset of it: "startTime" is added, while "duration"
// and "metaType" are not sent.
std::optional<rapidjson::Document> CommunicationKernelResponseToJson(const CommunicationKernelResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "id", response.id, allocator);
        Json::AddFixed(body, "rankId", response.rankId, allocator);
        Json::AddFixed(body, "depth", response.depth, allocator);
        Json::AddFixed(body, "threadId", response.threadId, allocator);
        Json::AddFixed(body, "pid", response.pid, allocator);
        Json::AddFixed(body, "step", response.step, allocator);
        Json::AddFixed(body, "group", response.group, allocator);
        Json::AddFixed(body, "startTime", response.startTime, allocator);
    });
}

std::optional<rapidjson::Document> KernelMfuListResponseToJson(const KernelMfuListResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        // Does not control the rest of the body: "data", "rankOptions" and the page fields are
        // written whatever this holds.
        Json::AddFixed(body, "available", response.available, allocator);
        Json::AddFixed(body, "data", EachToJson(response.data, allocator, KernelMfuToJson), allocator);
        Json::AddFixed(body, "rankOptions", response.rankOptions, allocator);
        // The page fields are written out here because this body has the "current" key but no
        // "isLoading", so neither page helper fits.
        Json::AddFixed(body, "count", response.count, allocator);
        Json::AddFixed(body, "current", response.current, allocator);
        Json::AddFixed(body, "pageSize", response.pageSize, allocator);
    });
}

std::optional<rapidjson::Document> KernelOverallResponseToJson(const KernelOverallResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "data", EachToJson(response.data, allocator, KernelOverallRowToJson), allocator);
        // The response type is deduced, so this and MemcpyOverallResponseToJson share the helper
        // and their page keys stay the same.
        AddOverviewPageFields(body, response, allocator);
    });
}

std::optional<rapidjson::Document> MemcpyOverallResponseToJson(const MemcpyOverallResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        // Uses ArrayOf with a lambda of one argument, since the node writer also takes a depth and
        // so does not fit the row-and-allocator form that EachToJson calls.
        Json::AddFixed(body, "data",
                       Json::ArrayOf(response.data, allocator,
                                     [&allocator](const MemcpyOverallItem& node) {
                                         // The starting depth has to be 1 to match the limit:
                                         // starting at 0 would let a sixth level through, starting
                                         // at 2 would cut the fifth.
                                         return MemcpyOverallItemToJson(node, allocator, 1);
                                     }),
                       allocator);
        AddOverviewPageFields(body, response, allocator);
    });
}

std::optional<rapidjson::Document> MemcpyDetailResponseToJson(const MemcpyDetailResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "sameOperatorsDetails", MemcpyDetailRowsToJson(response.sameOperatorsDetails, allocator),
                       allocator);
        // An empty rank id is left out instead of being sent as empty text, so clients must treat
        // "rankId" as optional in this response.
        if (!response.rankId.empty()) {
            Json::AddFixed(body, "rankId", response.rankId, allocator);
        }
        AddPageFields(body, response, allocator);
    });
}

}  // namespace Vorn::Protocol
