#pragma once
// The inference-service import's entry: the service context (the process-wide registry of
// service database connections) and the two database names of a service folder. No service
// database is registered yet, so the reset has nothing to drop.

#include <memory>
#include <string>

namespace Vorn::Module::QLV {

class ServitizationContext {
public:
    // Removes every registered service database connection and name entry.
    static void Reset();
};

class ServitizationOpenApi {
public:
    static constexpr const char* PROFILER_DB_NAME = "profiler.db";
    static constexpr const char* SERVICE_DB_NAME = "grevlo_service_parsed.db";

    ServitizationOpenApi(std::shared_ptr<ServitizationContext> context, std::string profilerDbName,
                         std::string serviceDbName);
    // A new API object over a new context and the two names above.
    static std::shared_ptr<ServitizationOpenApi> Create();

    void Reset();
    const std::string& GetProfilerDbName() const { return profilerDbName; }
    const std::string& GetServiceDbName() const { return serviceDbName; }

private:
    std::shared_ptr<ServitizationContext> context;
    std::string profilerDbName;
    std::string serviceDbName;
};

}  // namespace Vorn::Module::QLV
