/*
 * Keeps two nested hash maps, database path to id text to name, under one reader-writer lock. Fill
 * hands a path its names in bulk and InsertIfAbsent adds single ones, while Lookup, Find and
 * Search copy results out so that nothing refers into the maps once the lock is released. Instance
 * also ties the cache to file replacement, so the names of a replaced file go through Erase.
 */
#include "modules/timeline/dbtrace/DbTraceStringsCache.h"

#include <algorithm>
#include <mutex>

#include "database/FileResetRegistry.h"

namespace Vorn::Module::FullDb {

namespace {

char LowerAscii(char c)
{
    // Bytes outside A to Z pass through unchanged, so the letter case of non-ASCII UTF-8 text is
    // not folded.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) { return LowerAscii(c); });
    return lowered;
}

}  // namespace

StringsCache& StringsCache::Instance()
{
    static StringsCache instance;
    // Registered once, on the first call. Being constructed after the cache, the registration is
    // destroyed before it.
    static const FileResetRegistration reset("string names",
                                             [](const ReplacedFile& file) { instance.Erase(file.Path()); });
    return instance;
}

bool StringsCache::IsLoaded(std::string_view path) const
{
    const std::shared_lock lock(mutex);
    const auto found = cache.find(path);
    // An entry can exist and still be empty, for example after a Fill with no names; that counts
    // as not loaded.
    return found != cache.end() && !found->second.empty();
}

void StringsCache::Fill(const std::string& path, Names&& names)
{
    const std::unique_lock lock(mutex);
    Names& entry = cache[path];
    // An empty entry can still be filled, but a single name from InsertIfAbsent is enough to make
    // a later Fill drop its whole map.
    if (entry.empty()) {
        entry = std::move(names);
    }
}

std::string StringsCache::Lookup(std::string_view path, std::string_view id) const
{
    const std::shared_lock lock(mutex);
    if (const auto names = cache.find(path); names != cache.end()) {
        if (const auto name = names->second.find(id); name != names->second.end()) {
            return name->second;
        }
    }
    // An unknown path or id gives the id text back, so callers that must tell the two apart use
    // Find.
    return std::string(id);
}

std::optional<std::string> StringsCache::Find(std::string_view path, std::string_view id) const
{
    const std::shared_lock lock(mutex);
    if (const auto names = cache.find(path); names != cache.end()) {
        if (const auto name = names->second.find(id); name != names->second.end()) {
            return name->second;
        }
    }
    return std::nullopt;
}

bool StringsCache::InsertIfAbsent(const std::string& path, const std::string& id, const std::string& name)
{
    const std::unique_lock lock(mutex);
    return cache[path].try_emplace(id, name).second;
}

std::vector<std::string> StringsCache::Search(std::string_view path, std::string_view needle, bool matchCase) const
{
    std::vector<std::string> ids;
    const std::string loweredNeedle = matchCase ? std::string() : LowerAscii(needle);
    {
        const std::shared_lock lock(mutex);
        const auto names = cache.find(path);
        if (names == cache.end()) {
            return ids;
        }
        for (const auto& [id, name] : names->second) {
            // An empty needle is found in every name, so it returns all ids of the path.
            const bool found = matchCase ? name.find(needle) != std::string::npos
                                         : LowerAscii(name).find(loweredNeedle) != std::string::npos;
            if (found) {
                ids.push_back(id);
            }
        }
    }
    // Hash map order is unspecified, so the ids are sorted, after the lock is released. They
    // compare as text: "10" comes before "5".
    std::sort(ids.begin(), ids.end());
    return ids;
}

void StringsCache::Clear()
{
    const std::unique_lock lock(mutex);
    cache.clear();
}

void StringsCache::Erase(std::string_view path)
{
    const std::unique_lock lock(mutex);
    if (const auto found = cache.find(path); found != cache.end()) {
        cache.erase(found);
    }
}

size_t StringsCache::Size() const
{
    const std::shared_lock lock(mutex);
    size_t total = 0;
    for (const auto& entry : cache) {
        total += entry.second.size();
    }
    return total;
}

size_t StringsCache::ApproximateBytes() const
{
    // A node holds the pair, the next pointer and the cached hash; a text past the small
    // buffer owns one more block.
    constexpr size_t NODE_BYTES = sizeof(Names::value_type) + 2 * sizeof(void*);
    const auto heapBytes = [](const std::string& text) {
        // The capacity of an empty string is that of the small buffer; only a larger text counts,
        // with one byte for its terminator.
        return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
    };
    const std::shared_lock lock(mutex);
    size_t total = 0;
    for (const auto& [path, names] : cache) {
        total += names.bucket_count() * sizeof(void*);
        for (const auto& [id, name] : names) {
            total += NODE_BYTES + heapBytes(id) + heapBytes(name);
        }
    }
    return total;
}

}  // namespace Vorn::Module::FullDb
