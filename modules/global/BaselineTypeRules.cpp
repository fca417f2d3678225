/*
 * Settles two questions about a baseline choice: whether its project may be compared with the open
 * one, and whether the pick is a cluster. CheckBaselineTypes is a chain of refusals that goes from
 * the shape of the entry lists through their data files to the type codes; the first test that
 * fails sets the message and ends the call, so the order decides which reason the user sees. The
 * helpers keep no state between calls.
 */
#include "modules/global/BaselineTypeRules.h"

#include <algorithm>
#include <regex>

#include "framework/FileUtil.h"
#include "modules/global/ProjectExplorerManager.h"
#include "modules/global/ProjectTypeCategory.h"

namespace Vorn::Module::Global {

namespace {

bool IsComparableType(int32_t code)
{
    static constexpr int32_t kComparable[] = {0, 8, 3, 4, 5, 6, 1, 13, 14};
    return std::find(std::begin(kComparable), std::end(kComparable), code) != std::end(kComparable);
}

bool HasLodrinDump(const ParseFileList& files)
{
    // Null entries are skipped here because IsLodrinDumpFile dereferences its file.
    return std::any_of(files.begin(), files.end(), [](const std::shared_ptr<ParseFileInfo>& file) {
        return file != nullptr && IsLodrinDumpFile(*file);
    });
}

// Several data files that all carry the picked path: one file holding several devices.
bool IsMultiDevicePick(const ProjectExplorerInfo& baseline, const std::string& filePath)
{
    const ParseFileList& files = baseline.dataFiles;
    // The size test is needed because all_of is true for an empty list, and a single file with the
    // picked path is an ordinary pick.
    return files.size() > 1 && std::all_of(files.begin(), files.end(), [&filePath](const auto& file) {
               return file != nullptr && file->parseFilePath == filePath;
           });
}

bool SameCategory(int32_t first, int32_t second)
{
    // Two empty optionals compare equal, so without the has_value tests two codes that both lack a
    // category would count as the same one.
    const auto firstCategory = ProjectTypeCategory(first);
    const auto secondCategory = ProjectTypeCategory(second);
    return firstCategory.has_value() && secondCategory.has_value() && *firstCategory == *secondCategory;
}

}  // namespace

bool CheckBaselineTypes(const std::vector<ProjectExplorerInfo>& baselineEntries,
                        const std::vector<ProjectExplorerInfo>& currentEntries, std::string& errorMessage,
                        const std::string& filePath)
{
    // Leaves errorMessage untouched, and makes the front() calls below valid.
    if (baselineEntries.empty() || currentEntries.empty()) {
        return false;
    }
    if (baselineEntries.size() > 1 || currentEntries.size() > 1) {
        errorMessage = "Multi data type sense not support compare yet.";
        return false;
    }
    const ProjectExplorerInfo& baseline = baselineEntries.front();
    if (IsMultiDevicePick(baseline, filePath)) {
        errorMessage = "Multi device scenario does not support setting comparison.";
        return false;
    }
    if (HasLodrinDump(baseline.dataFiles) || HasLodrinDump(currentEntries.front().dataFiles)) {
        errorMessage = "Lodrin data does not support comparison function.";
        return false;
    }
    const int32_t baselineType = ProjectExplorerManager::GetCommonProjectType(baselineEntries);
    if (!IsComparableType(baselineType)) {
        errorMessage = "Not supported to set the project type for baseline!";
        return false;
    }
    const int32_t currentType = ProjectExplorerManager::GetCommonProjectType(currentEntries);
    if (!IsComparableType(currentType)) {
        errorMessage = "The current project type does not support comparison function.";
        return false;
    }
    // Equality lets 1, 4 and 14 match themselves; a pair such as 0 and 8 passes through its
    // category, while 1 and 4 fall through to the refusal.
    if (baselineType == currentType || SameCategory(baselineType, currentType)) {
        return true;
    }
    errorMessage = "Comparison is not allowed for different data types.";
    return false;
}

bool IsClusterBaseline(int32_t projectType, const std::vector<ProjectExplorerInfo>& baselineEntries,
                       const std::string& filePath)
{
    if (!IsClusterProjectType(projectType)) {
        return false;
    }
    for (const auto& entry : baselineEntries) {
        for (const auto& cluster : entry.GetClusterParseFiles()) {
            if (cluster->parseFilePath == filePath) {
                return true;
            }
        }
    }
    // Reached when no cluster node has the picked path: the pick may still be the whole project,
    // recognised by the first entry's file name.
    if (!baselineEntries.empty() && !baselineEntries.front().children.empty()) {
        return baselineEntries.front().fileName == filePath;
    }
    return false;
}

bool IsLodrinDumpFile(const ParseFileInfo& file)
{
    // Compiled once, on first use. regex_match must cover the whole name, and \d+ wants at least
    // one digit, so "leaks_dump_.db" does not count.
    static const std::regex kDumpName(R"(^(lodrin|leaks)_dump_\d+\.db$)");
    return std::regex_match(FileUtil::GetFileName(file.parseFilePath), kDumpName);
}

}  // namespace Vorn::Module::Global
