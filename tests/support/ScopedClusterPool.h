#pragma once
// A cluster pool of the database manager over one database path, as the cluster import
// registers it, removed with the scope:
//
//   Vorn::Test::ScopedClusterPool pool("cluster-key", folder / "cluster.db", DataType::TEXT);
//   auto text = pool.Borrow<Vorn::Module::TextClusterDatabase>();   // opened by the pool

#include <filesystem>
#include <memory>
#include <string>

#include "database/DataBaseManager.h"
#include "modules/communication/ClusterDatabases.h"

namespace Vorn::Test {

class ScopedClusterPool {
public:
    ScopedClusterPool(std::string key, const std::filesystem::path& path, Module::Timeline::DataType type)
        : key(std::move(key)), path(path.string())
    {
        Module::Timeline::DataBaseManager::Instance().CreateClusterConnectionPool(this->key, this->path, type);
    }
    ~ScopedClusterPool() { Module::Timeline::DataBaseManager::Instance().RemoveClusterPool(path); }

    ScopedClusterPool(const ScopedClusterPool&) = delete;
    ScopedClusterPool& operator=(const ScopedClusterPool&) = delete;

    // A lent connection of the pool's class, or empty.
    template <typename Database>
    std::shared_ptr<Database> Borrow() const
    {
        return std::dynamic_pointer_cast<Database>(Module::Timeline::GetClusterDatabase(key));
    }

    const std::string& Key() const { return key; }
    const std::string& Path() const { return path; }

private:
    std::string key;
    std::string path;
};

}  // namespace Vorn::Test
