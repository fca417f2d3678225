#pragma once
// Base of every handler of the "global" module. A handler answers each request with exactly
// one Vorn::SendResponse call carrying the code 9999; a failure shows in the success flag and
// a message that says why. The module has no table from error codes to messages.

#include <memory>
#include <string>

#include "framework/BaseModule.h"
#include "modules/global/ProjectExplorerManager.h"

namespace Vorn::Module {

class GlobalHandler : public ModuleRequestHandler {
public:
    // Does nothing; every command overrides it.
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// Base of the handlers that work on the project explorer. The backend uses the
// process-wide manager; tests give one of their own.
class ProjectExplorerHandler : public GlobalHandler {
public:
    explicit ProjectExplorerHandler(
        Global::ProjectExplorerManager& manager = Global::ProjectExplorerManager::Instance())
        : manager(manager)
    {
    }

protected:
    Global::ProjectExplorerManager& manager;
};

// Code of every Global response, success or failure.
inline constexpr int GLOBAL_RESPONSE_CODE = 9999;

// The message of a project-explorer edit that the system database refused, after `what`:
//   "Failed to delete the project 'a'" -> "Failed to delete the project 'a': the system
//   database could not be written (the backend log says why)."
std::string SystemDatabaseFailure(const std::string& what);

}  // namespace Vorn::Module
