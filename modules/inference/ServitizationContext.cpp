#include "modules/inference/ServitizationContext.h"

#include "database/Database.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::QLV {

using Server::ServerLog;

ServitizationContext::Registry& ServitizationContext::GetRegistry()
{
    static Registry registry;
    return registry;
}

bool ServitizationContext::CreateConnectionPool(const std::string& fileId, const std::string& dbPath)
{
    auto& registry = GetRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    if (const auto found = registry.dbPaths.find(fileId); found != registry.dbPaths.end()) {
        ServerLog::Error("The file id has a connection. id:", fileId, ", old path:", found->second,
                         ", new path:", dbPath);
        return false;
    }
    auto& fileMutex = registry.fileMutexes[fileId];
    if (!fileMutex) {
        fileMutex = std::make_shared<std::recursive_mutex>();
    }
    registry.dbPaths.emplace(fileId, dbPath);
    return true;
}

std::string ServitizationContext::GetFileId(const std::string& folderPath)
{
    auto& registry = GetRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    if (const auto found = registry.fileIds.find(folderPath); found != registry.fileIds.end()) {
        return found->second;
    }
    const std::string name = FileUtil::GetFileName(folderPath);
    size_t count = 0;
    for (const auto& [folder, id] : registry.fileIds) {
        if (id.find(name) != std::string::npos) {
            ++count;
        }
    }
    std::string id = name + "_" + std::to_string(count);
    registry.fileIds.emplace(folderPath, id);
    return id;
}

std::shared_ptr<Database> ServitizationContext::OpenConnection(Registry& registry, const std::string& fileId)
{
    const auto path = registry.dbPaths.find(fileId);
    if (path == registry.dbPaths.end()) {
        ServerLog::Error("Can't find connection pool. fileId:", fileId);
        return nullptr;
    }
    auto connection = std::make_shared<Database>(registry.fileMutexes[fileId]);
    if (!connection->OpenDb(path->second, false)) {
        ServerLog::Error("Failed to open the service database. fileId:", fileId);
        return nullptr;
    }
    return connection;
}

bool ServitizationContext::ExecuteSql(const std::string& fileId, const std::string& sql)
{
    auto& registry = GetRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    if (registry.dbPaths.count(fileId) == 0) {
        ServerLog::Error("Can't find connection pool. fileId:", fileId);
        return false;
    }
    const auto connection = OpenConnection(registry, fileId);
    if (!connection) {
        ServerLog::Error("Failed to get connection! fileId:", fileId);
        return false;
    }
    return connection->ExecSql(sql);
}

std::shared_ptr<Database> ServitizationContext::GetConnection(const std::string& fileId)
{
    auto& registry = GetRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    return OpenConnection(registry, fileId);
}

std::string ServitizationContext::GetDbPath(const std::string& fileId)
{
    auto& registry = GetRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    const auto found = registry.dbPaths.find(fileId);
    return found == registry.dbPaths.end() ? std::string() : found->second;
}

void ServitizationContext::Reset()
{
    auto& registry = GetRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    registry.dbPaths.clear();
    registry.fileMutexes.clear();
    registry.fileIds.clear();
}

}  // namespace Vorn::Module::QLV
