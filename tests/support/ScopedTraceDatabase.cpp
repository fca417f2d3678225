#include "tests/support/ScopedTraceDatabase.h"

#include <stdexcept>
#include <utility>

namespace Vorn::Test {

ScopedTraceDatabase::ScopedTraceDatabase(std::string id, std::string databasePath, Module::Timeline::DataType type)
    : fileId(std::move(id)), path(std::move(databasePath))
{
    auto& manager = Module::Timeline::DataBaseManager::Instance();
    manager.SetDataType(type, path);
    if (!manager.CreateTraceConnectionPool(fileId, path)) {
        throw std::runtime_error("The database manager refused a trace pool for " + path);
    }
}

ScopedTraceDatabase::ScopedTraceDatabase(std::string id, std::string databasePath,
                                         Module::Timeline::DataBaseManager::TracePool::Factory factory)
    : fileId(std::move(id)), path(std::move(databasePath))
{
    if (!Module::Timeline::DataBaseManager::Instance().CreateTraceConnectionPool(fileId, path, std::move(factory))) {
        throw std::runtime_error("The database manager refused a trace pool for " + path);
    }
}

ScopedTraceDatabase::~ScopedTraceDatabase()
{
    Module::Timeline::DataBaseManager::Instance().DeleteFileDatabases(path);
}

}  // namespace Vorn::Test
