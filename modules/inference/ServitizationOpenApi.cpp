#include "modules/inference/ServitizationOpenApi.h"

#include <utility>

namespace Vorn::Module::QLV {

void ServitizationContext::Reset() {}

ServitizationOpenApi::ServitizationOpenApi(std::shared_ptr<ServitizationContext> context, std::string profilerDbName,
                                           std::string serviceDbName)
    : context(std::move(context)), profilerDbName(std::move(profilerDbName)), serviceDbName(std::move(serviceDbName))
{
}

std::shared_ptr<ServitizationOpenApi> ServitizationOpenApi::Create()
{
    return std::make_shared<ServitizationOpenApi>(std::make_shared<ServitizationContext>(), PROFILER_DB_NAME,
                                                  SERVICE_DB_NAME);
}

void ServitizationOpenApi::Reset()
{
    ServitizationContext::Reset();
}

}  // namespace Vorn::Module::QLV
