#pragma once
// One RapidJSON memory pool per parse thread, reused for every chunk the thread parses: the
// chunk's document allocates from it in 5 MiB blocks and the pool is emptied after the chunk
// instead of being freed.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <rapidjson/allocators.h>

namespace Vorn::Module::Timeline {

class ThreadJsonPools {
public:
    using Pool = rapidjson::MemoryPoolAllocator<>;
    static constexpr size_t POOL_BLOCK_BYTES = 5242880;

    static ThreadJsonPools& Instance();

    ThreadJsonPools(const ThreadJsonPools&) = delete;
    ThreadJsonPools& operator=(const ThreadJsonPools&) = delete;

    // The calling thread's pool, made on its first use. Only that thread may use it.
    std::shared_ptr<Pool> GetPool();

private:
    ThreadJsonPools() = default;

    std::mutex mutex;  // guards the map, not the pools
    std::map<std::thread::id, std::shared_ptr<Pool>> pools;
};

}  // namespace Vorn::Module::Timeline
