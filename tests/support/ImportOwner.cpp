#include "tests/support/ImportOwner.h"

#include "database/DataBaseManager.h"
#include "database/RankResolver.h"

namespace TraceImportTest {

void ImportOwner::Attach(Vorn::Module::FileParser& parser)
{
    parser.SetParseEndCallback(
        [this](const std::string& id, const std::string& dbPath, bool success, const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex);
            reports.push_back({id, dbPath, success, message});
            changed.notify_all();
        });
    parser.SetProgressCallback([this](const std::string& id, uint64_t parsed, uint64_t total, int32_t percent) {
        std::lock_guard<std::mutex> lock(mutex);
        progress.push_back({id, parsed, total, percent});
    });
}

std::string ImportOwner::Register(const std::string& rankId, const std::string& dbPath)
{
    auto& manager = Vorn::Module::Timeline::DataBaseManager::Instance();
    manager.SetDataType(Vorn::Module::Timeline::DataType::TEXT, dbPath);
    manager.CreateTraceConnectionPool(rankId, dbPath);
    return dbPath;
}

void ImportOwner::RegisterProfiler(const std::vector<std::string>& rankIds, const std::string& dbPath)
{
    auto& manager = Vorn::Module::Timeline::DataBaseManager::Instance();
    manager.SetDataType(Vorn::Module::Timeline::DataType::DB, dbPath);
    manager.CreateTraceConnectionPool(rankIds.front(), dbPath);
    for (size_t index = 1; index < rankIds.size(); ++index) {
        Vorn::Module::RankResolver::Instance().RegisterFileIdAlias(Vorn::Module::FileId(rankIds[index]),
                                                                   Vorn::Module::DbPath(dbPath));
    }
}

bool ImportOwner::WaitForReports(size_t count)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(2), [this, count] { return reports.size() >= count; });
}

std::vector<ParseEndReport> ImportOwner::Reports()
{
    std::lock_guard<std::mutex> lock(mutex);
    return reports;
}

std::vector<ProgressReport> ImportOwner::Progress()
{
    std::lock_guard<std::mutex> lock(mutex);
    return progress;
}

std::vector<ParseEndReport> ImportOwner::ReportsOf(const std::string& rankId)
{
    std::vector<ParseEndReport> out;
    for (const ParseEndReport& report : Reports()) {
        if (report.id == rankId) {
            out.push_back(report);
        }
    }
    return out;
}

}  // namespace TraceImportTest
