#include "modules/leaks/LodrinParsePool.h"

#include "framework/ServerLog.h"

namespace Vorn::Module::Lodrin {

std::shared_ptr<ThreadPool> GetParseThreadPool()
{
    static const auto pool = std::make_shared<ThreadPool>(1);
    return pool;
}

void ResetLeakDatabase()
{
    Server::ServerLog::Info("[Lodrin] Lodrin db reset.");
}

void ResetParse(const std::shared_ptr<ThreadPool>& pool)
{
    ResetLeakDatabase();
    if (pool) {
        pool->Reset();
    }
}

}  // namespace Vorn::Module::Lodrin
