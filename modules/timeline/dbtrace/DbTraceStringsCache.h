#pragma once
// The names of every profiler database's STRING_IDS, per database path, for the whole
// process:
//
//   Fill("/p/rank0.db", {{"5", "a"}, {"10", "b"}});
//   Lookup("/p/rank0.db", "10") -> "b";   Lookup("/p/rank0.db", "7") -> "7"
//
// Import tasks fill it while request threads look up and search, and the parser's reset
// clears it: one reader-writer lock guards the whole cache (fills and clears exclusive,
// lookups and searches shared) and results are copies. Lookups allocate only their result.

#include <cstddef>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Vorn::Module::FullDb {

class StringsCache {
public:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    // id text -> name
    using Names = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

    static StringsCache& Instance();

    StringsCache(const StringsCache&) = delete;
    StringsCache& operator=(const StringsCache&) = delete;

    // True when the path holds at least one name.
    bool IsLoaded(std::string_view path) const;
    // Gives the path its names unless it already holds some (a concurrent fill won).
    void Fill(const std::string& path, Names&& names);
    std::string Lookup(std::string_view path, std::string_view id) const;
    // The name of an id; none when the path or the id is unknown.
    std::optional<std::string> Find(std::string_view path, std::string_view id) const;
    // Adds one name under the path (making its entry when it has none) unless the id has one;
    // true when added.
    bool InsertIfAbsent(const std::string& path, const std::string& id, const std::string& name);
    // Ids whose name contains `needle`, in increasing id-text order (byte order).
    std::vector<std::string> Search(std::string_view path, std::string_view needle, bool matchCase) const;
    void Clear();
    // Forgets the names of one path (its file was replaced by another).
    void Erase(std::string_view path);
    // The number of names held over all paths.
    size_t Size() const;
    // Visible for benchmarks: heap bytes of the names held (texts, nodes and buckets), estimated.
    size_t ApproximateBytes() const;

private:
    StringsCache() = default;

    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, Names, TextHash, std::equal_to<>> cache;
};

}  // namespace Vorn::Module::FullDb
