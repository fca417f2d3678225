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

}  // namespace Vorn::Module::Lodrin
