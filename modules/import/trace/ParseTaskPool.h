#pragma once
// The pools the importers run on. ParseTaskPool owns the shared parse-task pool (one thread
// per hardware thread, at most 64) and the one instance of each JSON trace parser class; each
// parser it creates queues its tasks on that pool:
//
//   auto& parser = ParseTaskPool::Instance().GetParser<TraceFileParser>();
//   parser.SetParseEndCallback(...); parser.Parse(files, rankId, path, fileId);
//
// ParserThreadPools holds the two one-thread pools of project import: notices sent once an
// import is complete, and cluster parsing. Tasks of one of them never overlap.

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

#include "database/FileParser.h"
#include "framework/ServerLog.h"
#include "framework/ThreadPool.h"

namespace Vorn::Module::Timeline {

class ParseTaskPool {
public:
    static constexpr uint32_t MAX_THREADS = 64;

    static ParseTaskPool& Instance();

    ParseTaskPool(const ParseTaskPool&) = delete;
    ParseTaskPool& operator=(const ParseTaskPool&) = delete;
    ~ParseTaskPool();

    // Visible for testing: the pool size on a machine reporting `hardwareThreads` (0 when it
    // cannot tell, which gives 4).
    static uint32_t ThreadCountFor(uint32_t hardwareThreads);

    // The shared parser of class T, created on first use with the pool.
    template <typename T>
    T& GetParser()
    {
        const std::type_index key(typeid(T));
        {
            std::shared_lock<std::shared_mutex> lock(mutex);
            if (const auto found = parsers.find(key); found != parsers.end()) {
                return static_cast<T&>(*found->second);
            }
        }
        std::unique_lock<std::shared_mutex> lock(mutex);
        if (const auto found = parsers.find(key); found != parsers.end()) {
            return static_cast<T&>(*found->second);
        }
        if (!pool) {
            Server::ServerLog::Error("ThreadPool cannot be null");
        }
        auto created = std::make_unique<T>(pool);
        T& parser = *created;
        parsers.emplace(key, std::move(created));
        return parser;
    }

    // Resets every parser created so far; each waits for its own tasks.
    void ResetParsers();

    std::shared_ptr<ThreadPool> GetPool() const { return pool; }

private:
    ParseTaskPool();
    void InitPool();

    std::shared_mutex mutex;
    std::unordered_map<std::type_index, std::unique_ptr<FileParser>> parsers;
    uint32_t maxThreads = MAX_THREADS;
    std::shared_ptr<ThreadPool> pool;
};

class ParserThreadPools {
public:
    // A one-thread pool, created on first use.
    class Holder {
    public:
        explicit Holder(const char* createdText);
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        ~Holder();
        std::shared_ptr<ThreadPool> GetPool() const { return pool; }

    private:
        std::shared_ptr<ThreadPool> pool;
    };

    static Holder& GetSingleThreadPool();
    static Holder& GetClusterThreadPool();
};

}  // namespace Vorn::Module::Timeline
