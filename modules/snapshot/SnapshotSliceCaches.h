#pragma once
// The process-wide store of cached snapshot slice entries. Keys are
// "<database key>|<device>|<event>", so dropping "D:/a.pickle" removes "D:/a.pickle|0|15"
// but keeps "D:/a.pickle#slice=3|0|15" (another scope).
//
// Header-only while this module folder has no build file of its own.

#include <mutex>
#include <set>
#include <string>

namespace Vorn::Module::FullDb {

class SnapshotSliceCaches {
public:
    static SnapshotSliceCaches& Instance()
    {
        static SnapshotSliceCaches instance;
        return instance;
    }

    void Add(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(mutex);
        keys.insert(key);
    }

    bool Contains(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return keys.count(key) != 0;
    }

    // Removes every entry whose key begins with the database key followed by "|".
    void DropSliceCaches(const std::string& databaseKey)
    {
        const std::string prefix = databaseKey + "|";
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = keys.lower_bound(prefix); it != keys.end() && it->compare(0, prefix.size(), prefix) == 0;) {
            it = keys.erase(it);
        }
    }

    SnapshotSliceCaches(const SnapshotSliceCaches&) = delete;
    SnapshotSliceCaches& operator=(const SnapshotSliceCaches&) = delete;

private:
    SnapshotSliceCaches() = default;

    std::mutex mutex;
    std::set<std::string> keys;
};

// The snapshot slice caches of one database key go with its databases.
inline void DropSliceCaches(const std::string& databaseKey)
{
    SnapshotSliceCaches::Instance().DropSliceCaches(databaseKey);
}

}  // namespace Vorn::Module::FullDb
