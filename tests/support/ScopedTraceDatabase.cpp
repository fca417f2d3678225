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

ScopedTraceDatabase::~ScopedTraceDatabase()
{
    Module::Timeline::DataBaseManager::Instance().DeleteFileDatabases(path);
}

}  // namespace Vorn::Test
