/*
 * Looks up a parse thread's pool by thread id under one lock, so later calls from that thread get
 * the same pool back.
 */
#include "modules/import/trace/ThreadJsonPools.h"

namespace Vorn::Module::Timeline {

ThreadJsonPools& ThreadJsonPools::Instance()
{
    static ThreadJsonPools instance;
    return instance;
}

std::shared_ptr<ThreadJsonPools::Pool> ThreadJsonPools::GetPool()
{
    const std::lock_guard lock(mutex);
    auto& pool = pools[std::this_thread::get_id()];
    if (!pool) {
        pool = std::make_shared<Pool>(POOL_BLOCK_BYTES);
    }
    return pool;
}

}  // namespace Vorn::Module::Timeline
