/*
 * Sizes, creates and shuts down the import thread pools. Each singleton is a function-local
 * static, so concurrent first callers still get one instance.
 */
#include "modules/import/trace/ParseTaskPool.h"

#include <algorithm>

#include "common/WorkerThreads.h"

namespace Vorn::Module::Timeline {

namespace {
constexpr uint32_t FALLBACK_THREADS = 4;
}

ParseTaskPool& ParseTaskPool::Instance()
{
    static ParseTaskPool instance;
    return instance;
}

ParseTaskPool::ParseTaskPool()
{
    InitPool();
}

ParseTaskPool::~ParseTaskPool()
{
    // The pool is shut down before the parsers are destroyed, since their tasks are queued on it.
    // Each parser was given the pool's shared pointer, so the reset drops only this reference.
    if (pool) {
        pool->ShutDown();
    }
    pool.reset();
    parsers.clear();
}

uint32_t ParseTaskPool::ThreadCountFor(uint32_t hardwareThreads)
{
    if (hardwareThreads == 0) {
        return FALLBACK_THREADS;
    }
    // For example, 8 hardware threads give 8 and 128 give 64.
    return std::min(MAX_THREADS, hardwareThreads);
}

void ParseTaskPool::InitPool()
{
    const uint32_t threads = std::min(maxThreads, ThreadCountFor(static_cast<uint32_t>(Module::ProcessorCount())));
    pool = std::make_shared<ThreadPool>(threads);
}

void ParseTaskPool::ResetParsers()
{
    // A shared lock suffices because the map itself is unchanged; creating a new parser waits
    // until the resets are done.
    std::shared_lock<std::shared_mutex> lock(mutex);
    for (auto& entry : parsers) {
        entry.second->Reset();
    }
}

ParserThreadPools::Holder::Holder(const char* createdText) : pool(std::make_shared<ThreadPool>(1))
{
    Server::ServerLog::Info(createdText);
}

ParserThreadPools::Holder::~Holder()
{
    pool->ShutDown();
}

ParserThreadPools::Holder& ParserThreadPools::GetSingleThreadPool()
{
    static Holder holder("singleThreadPool init success");
    return holder;
}

ParserThreadPools::Holder& ParserThreadPools::GetClusterThreadPool()
{
    static Holder holder("single thread pool init success");
    return holder;
}

}  // namespace Vorn::Module::Timeline
