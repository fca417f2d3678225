#include "database/StorageFaults.h"

#include <filesystem>
#include <system_error>

namespace Vorn::Module {

StorageFaults& StorageFaults::Instance()
{
    static StorageFaults instance;
    return instance;
}

std::string StorageFaults::Key(const std::string& database)
{
    std::error_code error;
    const auto absolute = std::filesystem::absolute(database, error);
    return error ? database : absolute.lexically_normal().string();
}

void StorageFaults::RecordNoRoom(const std::string& database, const std::string& file, int error)
{
    std::string description =
        "disk full: " + file + " could not be written: " + std::generic_category().message(error);
    const std::string key = Key(database);
    const std::lock_guard<std::mutex> lock(mutex);
    faults.try_emplace(key, std::move(description));
}

std::string StorageFaults::Describe(const std::string& database) const
{
    if (database.empty()) {
        return {};
    }
    const std::string key = Key(database);
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = faults.find(key);
    return found == faults.end() ? std::string() : found->second;
}

std::string StorageFaults::Explain(const std::string& database, const std::string& message) const
{
    const std::string fault = Describe(database);
    if (fault.empty()) {
        return message;
    }
    return message.empty() ? fault : message + " (" + fault + ")";
}

void StorageFaults::Forget(const std::string& database)
{
    const std::string key = Key(database);
    const std::lock_guard<std::mutex> lock(mutex);
    faults.erase(key);
}

}  // namespace Vorn::Module
