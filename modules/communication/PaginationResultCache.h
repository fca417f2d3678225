#pragma once
// One full result of a paged communication view, kept between its pages: the first page builds
// it, the next pages are cut from memory, and the entry goes at the last page or 60 s after it
// was stored. A worker thread drops stale entries; requests never wait on it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/CommunicationMessages.h"

namespace Vorn::Module::Communication {

// Every filter of a paged request (not its paging), the baseline it was compared with and the
// settled state of the databases it read.
struct PaginationCacheKey {
    std::string iterationId;
    std::vector<std::string> rankList;
    std::string operatorName;
    std::string stage;
    std::string targetOperatorName;
    bool isCompare = false;
    std::string baselineIterationId;
    std::string pgName;
    std::string clusterPath;
    std::string groupIdHash;
    std::string baselineGroupIdHash;
    std::string baselineId;
    std::string settled;

    bool operator==(const PaginationCacheKey&) const = default;
};

PaginationCacheKey MakePaginationCacheKey(const Protocol::DurationListParams& params, const std::string& baselineId,
                                          const std::string& settled);

template <typename Body>
class PaginationResultCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds LIFETIME{60};

    // Visible for testing: `now` replaces the steady clock (the worker's waits still use it).
    explicit PaginationResultCache(Clock now = [] { return std::chrono::steady_clock::now(); })
        : now(std::move(now)), worker([this] { RunExpiry(); })
    {
    }

    ~PaginationResultCache()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
            Clear();
        }
        condition.notify_one();
        worker.join();
    }

    PaginationResultCache(const PaginationResultCache&) = delete;
    PaginationResultCache& operator=(const PaginationResultCache&) = delete;

    std::pair<std::shared_ptr<const Body>, uint64_t> Acquire(const PaginationCacheKey& wanted)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (result && now() >= expiry) {
            Clear();
        }
        if (!key || !(*key == wanted)) {
            key = wanted;
            result.reset();
            ++generation;
            expiry = {};
            condition.notify_one();
        }
        return {result, generation};
    }

    void Publish(const PaginationCacheKey& built, uint64_t builtGeneration, std::shared_ptr<const Body> body)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (key && *key == built && generation == builtGeneration) {
            result = std::move(body);
            expiry = now() + LIFETIME;
            condition.notify_one();
        }
    }

    void ReleaseAfterLastPage(const PaginationCacheKey& served, const std::shared_ptr<const Body>& body)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (key && *key == served && result == body) {
            Clear();
            condition.notify_one();
        }
    }

    // Visible for testing.
    bool Holds()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return result != nullptr;
    }

    // Visible for testing: the worker's view of the injected clock, run once now.
    void ExpireNow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (result && now() >= expiry) {
            Clear();
        }
    }

private:
    void Clear()
    {
        key.reset();
        result.reset();
        expiry = {};
    }

    void RunExpiry()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stop) {
            if (key && result) {
                const auto heldExpiry = expiry;
                const uint64_t heldGeneration = generation;
                // The injected clock may run ahead of the steady one: wait by the remaining time.
                const auto remaining = heldExpiry - now();
                condition.wait_for(lock, remaining, [&] {
                    return stop || !key || expiry != heldExpiry || generation != heldGeneration;
                });
                if (stop) {
                    break;
                }
                if (result && now() >= expiry) {
                    Clear();
                }
            } else {
                condition.wait(lock, [&] { return stop || (key && result); });
            }
        }
    }

    Clock now;
    std::mutex mutex;
    std::condition_variable condition;
    std::optional<PaginationCacheKey> key;
    std::shared_ptr<const Body> result;
    std::chrono::steady_clock::time_point expiry{};
    uint64_t generation = 0;
    bool stop = false;
    std::thread worker;
};

// The page of `params` cut from `full` into `page`; the whole result's total.
void CutPage(const Protocol::DurationListsResponseBody& full, const Protocol::DurationListParams& params,
             Protocol::DurationListsResponseBody& page);
void CutPage(const Protocol::OperatorListsResponseBody& full, const Protocol::DurationListParams& params,
             Protocol::OperatorListsResponseBody& page);

// The paged query flow: unpaged requests build straight into `page`; otherwise the held full
// result of the same filters and `settled` state is cut, or a fresh one built (no lock held)
// and published. An empty `settled` (a parse still writing) keeps nothing: the rows read so far
// are not the cluster's.
template <typename Body>
void RunPagedQuery(PaginationResultCache<Body>& cache, const Protocol::DurationListParams& params,
                   const std::string& baselineId, const std::string& settled,
                   const std::function<void(const Protocol::DurationListParams&, const std::string&, Body&)>& build,
                   Body& page)
{
    if (params.currentPage == 0 && params.pageSize == 0) {
        build(params, baselineId, page);
        return;
    }
    if (settled.empty()) {
        Body full;
        build(params, baselineId, full);
        CutPage(full, params, page);
        return;
    }
    const PaginationCacheKey key = MakePaginationCacheKey(params, baselineId, settled);
    auto [full, generation] = cache.Acquire(key);
    if (!full) {
        auto built = std::make_shared<Body>();
        build(params, baselineId, *built);
        full = built;
        cache.Publish(key, generation, full);
    }
    CutPage(*full, params, page);
    const uint64_t total = page.total.value_or(0);
    const uint64_t offset = static_cast<uint64_t>(params.currentPage - 1) * static_cast<uint64_t>(params.pageSize);
    if (offset >= total || static_cast<uint64_t>(params.pageSize) >= total - offset) {
        cache.ReleaseAfterLastPage(key, full);
    }
}

}  // namespace Vorn::Module::Communication
