/*
 * Packs the path and error text into a heap-allocated ReadFileFailEvent under the global module's
 * name, then hands its ownership over to SendEvent.
 */
#include "modules/global/SendReadFileFailEvent.h"

#include <memory>

#include "framework/WsSession.h"
#include "protocol/GlobalMessages.h"

namespace Vorn::Module::Global {

void SendReadFileFailEvent(const std::string& filePath, const std::string& error)
{
    auto event = std::make_unique<Protocol::ReadFileFailEvent>();
    event->filePath = filePath;
    event->error = error;
    event->moduleName = MODULE_GLOBAL;
    event->result = true;
    SendEvent(std::move(event));
}

}  // namespace Vorn::Module::Global
