#include "modules/operator/handler/OperatorRequestFrame.h"

#include <chrono>

#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "modules/global/BaselineContext.h"

namespace Vorn::Module::Operator {

namespace {

constexpr std::string_view TEXT_RANK_PREFIX = "[DRAVIK]";

}  // namespace

std::string GetFileIdFromRankId(const std::string& rankId)
{
    const size_t prefix = TEXT_RANK_PREFIX.size();
    if (rankId.size() <= prefix || rankId.compare(0, prefix, TEXT_RANK_PREFIX) != 0) {
        return rankId;
    }
    const size_t last = rankId.rfind('_');
    if (last == std::string::npos || last < prefix) {
        return rankId;
    }
    if (last == prefix) {
        return rankId.substr(prefix);
    }
    return rankId.substr(prefix, last - 1 - prefix);
}

RankLookup LookupFile(const std::string& fileId)
{
    auto& manager = Timeline::DataBaseManager::Instance();
    return {fileId, manager.GetSummaryDatabase(fileId, false), manager.GetDeviceIdByRankId(fileId, false)};
}

RankLookup LookupRank(const std::string& rankId)
{
    return LookupFile(GetFileIdFromRankId(rankId));
}

std::string ResolveBaselineFileId(const std::string& operation)
{
    const auto start = std::chrono::steady_clock::now();
    std::string fileId = Global::BaselineContext::Instance().GetBaselineFileId();
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (waited >= 1000) {
        Server::ServerLog::Info("[Operator][%][ResolveBaseline] Waited % ms for the baseline to finish parsing.",
                                operation, waited);
    }
    return fileId;
}

}  // namespace Vorn::Module::Operator
