#include "common/SettledDatabaseKey.h"

#include <filesystem>
#include <system_error>

#include "common/KeptRows.h"
#include "common/ParseStatusManager.h"

namespace Vorn::Module {

std::string SettledDatabaseKey(const std::string& dbPath)
{
    std::string pending;
    if (ParseStatusManager::Instance().FindUnfinished(pending) != 1) {
        return {};
    }
    std::string key;
    AppendKeyField(key, dbPath);
    for (const std::string& file : {dbPath, dbPath + "-wal"}) {
        std::error_code error;
        const auto written = std::filesystem::last_write_time(file, error);
        AppendKeyField(key, error ? std::string("-") : std::to_string(written.time_since_epoch().count()));
    }
    return key;
}

}  // namespace Vorn::Module
