#include "modules/timeline/handler/RankOffsetHandler.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr int32_t RANK_OFFSET_FAILED = 1;
constexpr int SUCCESS_RESPONSE_CODE = 9999;
constexpr const char* TEXT_META_TYPE = "TEXT";

std::optional<std::string> CheckRankOffsetParams(const Protocol::RankOffsetParams& params)
{
    const std::pair<const std::string*, const char*> required[] = {
        {&params.sliceName, "Rank offset request sliceName is empty."},
        {&params.rankId, "Rank offset request rankId is empty."},
        {&params.fileId, "Rank offset request fileId is empty."},
        {&params.pid, "Rank offset request pid is empty."},
        {&params.metaType, "Rank offset request metaType is empty."},
    };
    for (const auto& [text, message] : required) {
        if (text->empty()) {
            return message;
        }
    }
    if (params.alignType != "LEFT" && params.alignType != "RIGHT") {
        return "Rank offset request alignType is not LEFT or RIGHT.";
    }
    return std::nullopt;
}

bool Refuse(std::unique_ptr<Protocol::RankOffsetResponse> response, const std::string& message)
{
    Server::ServerLog::Warn(message);
    response->code = RANK_OFFSET_FAILED;
    response->message = message;
    SendResponse(std::move(response), false, "", SUCCESS_RESPONSE_CODE);
    return false;
}

void SortByStart(std::vector<Protocol::NamedSliceItem>& slices)
{
    std::sort(slices.begin(), slices.end(), [](const Protocol::NamedSliceItem& left,
                                               const Protocol::NamedSliceItem& right) {
        return left.startTime < right.startTime;
    });
}

// The aligned edge of a slice as a signed value; nothing when it leaves the signed range.
std::optional<int64_t> AlignedEdge(const Protocol::NamedSliceItem& slice, RankAlignment alignment)
{
    uint64_t edge = slice.startTime;
    if (alignment == RankAlignment::RIGHT && __builtin_add_overflow(slice.startTime, slice.duration, &edge)) {
        return std::nullopt;
    }
    if (edge > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return std::nullopt;
    }
    return static_cast<int64_t>(edge);
}

// target edge - base edge + base offset, without wrapping.
std::optional<int64_t> Offset(const Protocol::NamedSliceItem& target, const Protocol::NamedSliceItem& base,
                              RankAlignment alignment, uint64_t baseOffset)
{
    const auto targetEdge = AlignedEdge(target, alignment);
    const auto baseEdge = AlignedEdge(base, alignment);
    if (!targetEdge || !baseEdge || baseOffset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return std::nullopt;
    }
    int64_t difference = 0;
    int64_t offset = 0;
    if (__builtin_sub_overflow(*targetEdge, *baseEdge, &difference) ||
        __builtin_add_overflow(difference, static_cast<int64_t>(baseOffset), &offset)) {
        return std::nullopt;
    }
    return offset;
}

std::string FailedRanksText(const std::vector<RankOffsetFailure>& failures)
{
    std::string text = "Failed ranks: ";
    for (size_t index = 0; index < failures.size(); ++index) {
        if (index > 0) {
            text += "; ";
        }
        text += failures[index].rankId + " (" + failures[index].reason + ")";
    }
    return text;
}

}  // namespace

RankOffsetMetaClass ClassifyRankOffsetMetaType(const std::string& metaType)
{
    static const std::set<std::string, std::less<>> deviceTypes = {"Zorbel Hardware", "TRELL", "OVERLAP_ANALYSIS",
                                                                    "NPU_METRICS", "CCU"};
    static const std::set<std::string, std::less<>> hostTypes = {
        "VRAX_API", "PYTORCH_API", "PYTORCH_API_PYTHON_STACK", "OSRT_API", "KVIX_EVENTS", "TEXT"};
    if (deviceTypes.contains(metaType)) {
        return RankOffsetMetaClass::DEVICE;
    }
    if (hostTypes.contains(metaType)) {
        return RankOffsetMetaClass::HOST;
    }
    return RankOffsetMetaClass::UNSUPPORTED;
}

bool RankOffsetHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& offsetRequest = dynamic_cast<Protocol::RankOffsetRequest&>(*request);
    const auto& params = offsetRequest.params;
    auto response = std::make_unique<Protocol::RankOffsetResponse>();
    SetBaseResponse(offsetRequest, *response);

    if (const auto failure = CheckRankOffsetParams(params)) {
        return Refuse(std::move(response), *failure);
    }
    response->baseOffset = TraceTimeManager::Instance().GetKeyStart(params.rankId);
    const RankOffsetMetaClass metaClass = ClassifyRankOffsetMetaType(params.metaType);
    if (metaClass == RankOffsetMetaClass::UNSUPPORTED) {
        return Refuse(std::move(response), "Unsupported metaType: " + params.metaType);
    }
    const RankAlignment alignment = params.alignType == "LEFT" ? RankAlignment::LEFT : RankAlignment::RIGHT;
    Protocol::NamedSliceItem baseSlice;
    size_t baseIndex = 0;
    if (std::string error; !FindBaseSlice(params, metaClass, baseSlice, baseIndex, error)) {
        return Refuse(std::move(response), error);
    }
    std::vector<std::string> targets = DataBaseManager::Instance().GetAllTraceFileIds();
    std::erase(targets, params.rankId);
    if (targets.empty()) {
        return Refuse(std::move(response), "No target ranks found. Only base rank is loaded.");
    }
    std::vector<RankOffsetFailure> failures;
    for (const auto& target : targets) {
        ComputeRankOffset(target, params, params.metaType, metaClass, alignment, baseSlice, baseIndex,
                          response->baseOffset, response->result, failures);
    }
    if (!failures.empty()) {
        response->code = RANK_OFFSET_FAILED;
        response->message = FailedRanksText(failures);
    }
    const bool ok = !response->result.empty();
    SendResponse(std::move(response), ok, "", SUCCESS_RESPONSE_CODE);
    return ok;
}

bool RankOffsetHandler::QuerySlicesByName(VirtualTraceDatabase& database, const std::string& rankId,
                                          const Protocol::RankOffsetParams& params, const std::string& metaType,
                                          RankOffsetMetaClass metaClass, std::vector<Protocol::NamedSliceItem>& slices)
{
    if (metaType == TEXT_META_TYPE) {
        return database.QueryTextSlicesByName(params.sliceName, metaType, slices);
    }
    if (metaClass == RankOffsetMetaClass::HOST) {
        return database.QueryHostSlicesByName(params.sliceName, metaType, slices);
    }
    return database.QueryDeviceSlicesByName(rankId, params.sliceName, metaType, slices);
}

bool RankOffsetHandler::FindBaseSlice(const Protocol::RankOffsetParams& params, RankOffsetMetaClass metaClass,
                                      Protocol::NamedSliceItem& baseSlice, size_t& baseIndex, std::string& error)
{
    const auto database = GetTraceDatabase(RankId(params.rankId));
    if (!database) {
        error = "Base rank database not found for rankId: " + params.rankId;
        return false;
    }
    std::vector<Protocol::NamedSliceItem> slices;
    if (!QuerySlicesByName(*database, params.rankId, params, params.metaType, metaClass, slices)) {
        error = "Failed to query base slices from database.";
        return false;
    }
    if (slices.empty()) {
        error = "Base slice not found for sliceName: " + params.sliceName + ", pid: " + params.pid;
        return false;
    }
    SortByStart(slices);
    for (size_t index = 0; index < slices.size(); ++index) {
        if (slices[index].startTime == static_cast<uint64_t>(params.startTime) &&
            slices[index].duration == static_cast<uint64_t>(params.duration)) {
            baseSlice = slices[index];
            baseIndex = index;
            return true;
        }
    }
    error = "Selected slice not found for sliceName: " + params.sliceName +
            ", startTime: " + std::to_string(params.startTime) +
            ", duration: " + std::to_string(static_cast<uint64_t>(params.duration));
    return false;
}

void RankOffsetHandler::ComputeRankOffset(const std::string& targetRank, const Protocol::RankOffsetParams& params,
                                          const std::string& metaType, RankOffsetMetaClass metaClass,
                                          RankAlignment alignment, const Protocol::NamedSliceItem& baseSlice,
                                          size_t baseIndex, uint64_t baseOffset,
                                          std::vector<Protocol::RankOffsetItem>& result,
                                          std::vector<RankOffsetFailure>& failures)
{
    std::vector<Protocol::NamedSliceItem> slices;
    if (const auto database = GetTraceDatabase(RankId(targetRank))) {
        QuerySlicesByName(*database, targetRank, params, metaType, metaClass, slices);
        SortByStart(slices);
    }
    if (slices.empty()) {
        failures.push_back({targetRank, "Slice not found"});
        return;
    }
    if (baseIndex >= slices.size()) {
        failures.push_back({targetRank, "Insufficient slices: has " + std::to_string(slices.size()) + ", need " +
                                            std::to_string(baseIndex + 1)});
        return;
    }
    const auto offset = Offset(slices[baseIndex], baseSlice, alignment, baseOffset);
    if (!offset) {
        failures.push_back({targetRank, "Offset out of range"});
        return;
    }
    result.push_back({targetRank, *offset});
}

}  // namespace Vorn::Module::Timeline
