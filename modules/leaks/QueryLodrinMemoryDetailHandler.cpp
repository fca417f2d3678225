/*
 * Answers a request for the memory owner tree at one instant. HandleRequest validates the request,
 * opens the database and asks keptTrees for the tree, which BuildAllocationTree builds when it is
 * needed. The response shares the tree instead of copying it.
 */
#include "modules/leaks/QueryLodrinMemoryDetailHandler.h"

#include <utility>

#include "common/ParamCheck.h"
#include "common/ParseStatusManager.h"
#include "modules/leaks/AllocationTree.h"
#include "modules/leaks/LodrinDatabase.h"
#include "modules/leaks/MemoryEvent.h"
#include "protocol/LodrinMessages.h"

namespace Vorn::Module::Lodrin {

bool QueryLodrinMemoryDetailHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    constexpr uint64_t largestTime = 9223372036854775807ULL;
    const auto& typed = dynamic_cast<const Protocol::LodrinMemoryDetailRequest&>(*request);
    auto response = std::make_unique<Protocol::LodrinMemoryDetailsResponse>();
    SetBaseResponse(typed, *response);
    std::string reason;
    if (!CheckParamText(typed.deviceId, reason)) {
        return Fail(std::move(response), "Invalid deviceId, detail: " + reason);
    }
    if (!CheckParamText(typed.eventType, reason)) {
        return Fail(std::move(response), "Invalid eventType, detail: " + reason);
    }
    if (typed.timestamp > largestTime) {
        return Fail(std::move(response),
                    "Invalid timestamp, detail: exceeds the maximum limit of " + std::to_string(largestTime));
    }
    // Only types listed for the MALLOC kind are accepted, with exact case, so an empty or misspelt
    // type stops here before the database is opened.
    if (!IsValidEventType(EVENT_MALLOC, typed.eventType)) {
        return Fail(std::move(response), "The eventType is invalid.");
    }
    const auto database = OpenLeakDatabase();
    if (database == nullptr) {
        return Fail(std::move(response), "Failed to query memory allocation detail.");
    }
    std::string key;
    AppendKeyField(key, database->GetDbPath());
    AppendKeyField(key, typed.deviceId);
    AppendKeyField(key, std::to_string(typed.timestamp));
    AppendKeyField(key, typed.eventType);
    // The same number means different instants in relative and absolute time, so the key has to
    // tell them apart.
    AppendKeyField(key, typed.relativeTime ? "relative" : "absolute");
    const auto kept = keptTrees.GetOrBuild(ParseStatusManager::Instance().GetImportGeneration(), key,
                                           database->IsParseFinished(), [&typed]() -> std::optional<KeptTree> {
                                               MemoryDetailQuery query{typed.deviceId, typed.timestamp,
                                                                       typed.eventType, typed.relativeTime};
                                               KeptTree tree;
                                               // A failed build returns nothing instead of a partly
                                               // filled tree.
                                               if (!BuildAllocationTree(tree.root, query)) {
                                                   return std::nullopt;
                                               }
                                               return tree;
                                           });
    if (kept == nullptr) {
        return Fail(std::move(response), "Failed to query memory allocation detail.");
    }
    // The pointer targets the root but shares ownership of the whole KeptTree. The nodes thus stay
    // alive until the response is done with them, even if keptTrees drops its entry meanwhile.
    response->keptRoot = std::shared_ptr<const MemoryDetailNode>(kept, kept->root.get());
    return Succeed(std::move(response));
}

}  // namespace Vorn::Module::Lodrin
