// NPU-monitor databases: listed by their name pattern, one record per database, and their
// baseline. The import itself is the profiler-database one.

#include <regex>

#include "common/RankIds.h"
#include "database/DataBaseManager.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/global/BaselineContext.h"
#include "modules/import/fulldb/FullDbParser.h"
#include "modules/import/project/ProjectParserDb.h"

namespace Vorn::Module {

namespace {

using Server::ServerLog;
using Timeline::DataBaseManager;

// Lists NPU-monitor databases, builds their project records and prepares one of them as a
// baseline. The record builder is registered for its project type during static initialization, so
// it is reached through the registry. The baseline path plans the ranks first, picks one host and
// rank, publishes the baseline under its own card id, and only then registers the lanes and starts
// the full-database parse.
constexpr int32_t FLAG_MONITOR = 1;
constexpr int64_t DATABASE_RECORD_TYPE = 3;
const char* const NO_HOST_TEXT = "Can't get host info, and failed to compare!";
const char* const NO_RANK_TEXT = "Can't get rank info, and failed to compare!";

// The registration is the initializer's side effect; the bool itself is not read.
[[maybe_unused]] const bool MAKER_REGISTERED = ParseFileInfoMakerRegistry::Instance().Register(
    PROJECT_TYPE_NPU_MONITOR, &ProjectParserDbNPUMonitor::BuildNpuMonitorParseFileInfos);

}  // namespace

std::vector<std::string> ProjectParserDbNPUMonitor::GetParseFiles(const std::string& path, std::string& error)
{
    static const std::regex monitorPattern(MONITOR_DB_PATTERN, std::regex::ECMAScript);
    const auto found = FileUtil::FindFilesByRegex(path, monitorPattern);
    if (found.empty()) {
        error = NO_DB_FILES_TEXT;
        ServerLog::Info(NO_DB_FILES_TEXT);
        // The list is not empty even when nothing matched: the caller gets the path itself back
        // and has to look at the error text to tell the cases apart.
        return {path};
    }
    // The flag is set on the path that was asked for, not on the databases found beneath it.
    DataBaseManager::Instance().SetFileFlag(FLAG_MONITOR, path);
    return found;
}

void ProjectParserDbNPUMonitor::BuildNpuMonitorParseFileInfos(Global::ProjectExplorerInfo& project,
                                                              const std::vector<std::string>& parsePaths)
{
    MakeParseFileInfo(project, parsePaths);
    for (const auto& path : parsePaths) {
        auto record = std::make_shared<Global::ParseFileInfo>();
        record->parseFilePath = path;
        record->subId = path;
        record->fileId = path;
        record->fileDir = FileUtil::GetFileName(path);
        record->type = DATABASE_RECORD_TYPE;
        record->projectType = CODE_MONITOR;
        // The record goes under the project's own file name. Parse path, sub id and file id are
        // all the database path, so two databases with the same file name in different folders
        // stay distinct.
        project.AddChildParseFileInfo(project.fileName, 0, record);
    }
}

void ProjectParserDbNPUMonitor::ParseBaseline(const Global::ProjectExplorerInfo& project,
                                              Global::BaselineInfo& baseline)
{
    if (project.subIdIndex.empty()) {
        return;
    }
    const std::string& filePath = baseline.filePath;
    auto& manager = DataBaseManager::Instance();
    manager.SetFileFlag(FLAG_MONITOR, filePath);
    manager.SetDataType(Timeline::DataType::DB, filePath);
    // Asked before the lanes are registered further down, so the answer tells of an earlier import
    // and not of this call's own registration.
    const bool parsed = HasRegisteredDatabases(filePath);
    // Planned only: the open project may hold a rank of the same id (the same machine).
    PlannedLanes lanes;
    RankPlan plan = BuildRankPlan({project}, filePath, nullptr, &lanes);
    auto& context = Global::BaselineContext::Instance();
    if (!plan.empty()) {
        FilterRankPlan(plan, filePath);
    }
    // Checked after the filter, which may have emptied a plan that had hosts; begin() below needs
    // at least one entry.
    if (plan.empty()) {
        context.SetBaseline(baseline);
        baseline.errorMessage = NO_HOST_TEXT;
        return;
    }
    const auto& [host, databases] = *plan.begin();
    if (databases.empty() || databases.begin()->second.empty()) {
        context.SetBaseline(baseline);
        baseline.errorMessage = NO_RANK_TEXT;
        return;
    }
    // Only the first host, its first database entry and that entry's first rank are used: host
    // "nodeA" with first rank "0" gives "nodeA0".
    baseline.rankId = host + databases.begin()->second.front();
    baseline.cardName = BaselineFileId(RankId(baseline.rankId)).Text();
    baseline.host = host;
    baseline.dbPath = filePath;
    // The baseline's databases go under its card name, never under the plain rank id, which the
    // open project's rank of the same machine holds; the reply still names the rank id.
    Global::BaselineInfo registered = baseline;
    registered.cardId = baseline.cardName;
    context.SetBaseline(registered);
    if (!RegisterBaselineLanes(lanes, filePath, baseline.rankId, registered.cardId, host)) {
        ServerLog::Error("Failed to create baseline connection pool for NPU monitor. path:", filePath);
    }
    // Databases registered by an earlier import are not parsed a second time.
    if (parsed) {
        ServerLog::Warn("Baseline has been parsed.");
        return;
    }
    FullDb::FullDbParser::Instance().StartParse({registered.cardId}, filePath);
}

}  // namespace Vorn::Module
