/*
 * Holds a background task in one-minute waits on the shared ParseStatusManager, then tells it
 * whether its import is still current.
 */
#include "common/ImportResponseGate.h"

#include <chrono>

#include "common/ParseStatusManager.h"
#include "framework/ServerLog.h"

namespace Vorn::Module {

bool WaitImportRespondedOf(uint64_t generation)
{
    constexpr std::chrono::seconds LOG_INTERVAL{60};
    auto& statuses = ParseStatusManager::Instance();
    while (!statuses.WaitImportRespondedOrSupersededFor(generation, LOG_INTERVAL)) {
        Server::ServerLog::Info("Still waiting for the import response to be sent.");
    }
    // Supersession ends the wait too, so only this comparison tells the two outcomes apart.
    return statuses.GetImportGeneration() == generation;
}

}  // namespace Vorn::Module
