/*
 * Creates one repository per data type when the factory is built and hands out shared pointers to
 * them, so callers of the process-wide factory work on the same repository objects and on whatever
 * those cache.
 */
#include "modules/timeline/systemview/SystemViewOverallRepoFactory.h"

#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "modules/timeline/systemview/SystemViewOverallDbRepo.h"
#include "modules/timeline/systemview/SystemViewOverallTextRepo.h"

namespace Vorn::Module::Timeline {

std::shared_ptr<SystemViewOverallRepoFactory> SystemViewOverallRepoFactory::Instance()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const std::shared_ptr<SystemViewOverallRepoFactory> factory =
        std::make_shared<SystemViewOverallRepoFactory>();
    return factory;
}

SystemViewOverallRepoFactory::SystemViewOverallRepoFactory()
{
    repos.try_emplace(static_cast<int32_t>(DataType::TEXT), std::make_shared<SystemViewOverallTextRepo>());
    repos.try_emplace(static_cast<int32_t>(DataType::DB), std::make_shared<SystemViewOverallDbRepo>());
}

std::shared_ptr<SystemViewOverallRepoInterface> SystemViewOverallRepoFactory::GetRepo(int32_t dataType) const
{
    const auto found = repos.find(dataType);
    if (found == repos.end()) {
        // An unknown type is logged and answered with null, which the caller has to check.
        Server::ServerLog::Error("Can't find repository for system view overall.");
        return nullptr;
    }
    return found->second;
}

}  // namespace Vorn::Module::Timeline
