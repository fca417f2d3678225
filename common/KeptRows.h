#pragma once
// Whole results of a view kept for its pages, repeats and exports, so that a later page is cut
// from memory instead of recomputed.
//
//   KeptRows<Row> kept(4, EstimateBytes);   // or KeptResults<Result> for rows with a count
//   auto rows = kept.GetOrBuild(importGeneration, keyText, parseFinished, [&] { return Build(); });
//
// The caller's key holds every input of the result but the paging. The import generation goes
// into the key too, so a result built before an import or reset is never served after it, and
// the first request of a new generation frees every kept result. Results are kept only while
// physical memory is plentiful (2 GiB stay free, at most a third of what is free).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/GenericCache.h"

namespace Vorn::Module {

// Any kept result (rows with what else their view answers, such as a count); KeptRows below is
// the usual one, a plain list of rows.
template <typename Result>
class KeptResults {
public:
    using Rows = Result;
    using Shared = std::shared_ptr<const Rows>;
    using Builder = std::function<std::optional<Rows>()>;

    static constexpr int64_t LIFETIME_MINUTES = 30;
    static constexpr uint64_t RESERVED_BYTES = 2147483648ULL;  // 2 GiB
    static constexpr uint64_t BUDGET_DIVISOR = 3;

    KeptResults(uint64_t capacity, std::function<uint64_t(const Rows&)> estimateBytes)
        : cache(capacity, LIFETIME_MINUTES, true, true, RESERVED_BYTES, BUDGET_DIVISOR,
                [estimate = std::move(estimateBytes)](const Shared& rows) { return rows ? estimate(*rows) : 0; })
    {
    }

    // The kept rows of the key, else `build()`'s, kept when `keep` (an input still being written
    // is answered but not kept); null when the build failed.
    Shared GetOrBuild(uint64_t generation, const std::string& key, bool keep, const Builder& build)
    {
        const auto share = [&build]() -> std::optional<Shared> {
            auto rows = build();
            if (!rows) {
                return std::nullopt;
            }
            return std::make_shared<const Rows>(std::move(*rows));
        };
        if (!keep) {
            return share().value_or(nullptr);
        }
        {
            std::lock_guard<std::mutex> guard(generationLock);
            if (generation != lastGeneration) {
                lastGeneration = generation;
                cache.Clear();
            }
        }
        return cache.GetOrFetchUnlessEmpty(std::to_string(generation) + KEY_SEPARATOR + key, share);
    }

    void Clear() { cache.Clear(); }
    size_t Size() { return cache.Size(); }

    // Joins key fields; no field text can fake another key's fields.
    static constexpr char KEY_SEPARATOR = '\x1f';

private:
    GenericCache<std::string, Shared> cache;
    std::mutex generationLock;
    uint64_t lastGeneration = 0;
};

template <typename Row>
using KeptRows = KeptResults<std::vector<Row>>;

// Appends one field to a kept result's key, length-prefixed, so that no field text can make two
// keys equal: "|3:abc".
inline void AppendKeyField(std::string& key, const std::string& field)
{
    key += '|';
    key += std::to_string(field.size());
    key += ':';
    key += field;
}

// Bytes a text holds outside itself: none while it fits the string's own buffer.
inline uint64_t TextHeapBytes(const std::string& text)
{
    return text.capacity() > sizeof(std::string) - 1 ? text.capacity() + 1 : 0;
}

}  // namespace Vorn::Module
