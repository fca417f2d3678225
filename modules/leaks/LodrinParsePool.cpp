#include "modules/leaks/LodrinParsePool.h"

namespace Vorn::Module::Lodrin {

namespace {

// Stops the worker before the pool goes at process exit.
struct PoolHolder {
    std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>(1);
    ~PoolHolder() { pool->ShutDown(); }
};

}  // namespace

std::shared_ptr<ThreadPool> GetParseThreadPool()
{
    static PoolHolder holder;
    return holder.pool;
}

std::atomic<bool>& ParseStopRequest()
{
    static std::atomic<bool> requested{false};
    return requested;
}

}  // namespace Vorn::Module::Lodrin
