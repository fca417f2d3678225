#include "modules/memory/MemoryFileDiscovery.h"

#include "framework/FileUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Memory {

namespace {

constexpr const char* SLICE_MARK = "_slice";

}  // namespace

const std::regex& MemoryRecordPattern()
{
    static const std::regex pattern(R"((memory_record|memory_record(_slice_[0-9]{1,2})?_[0-9]{1,14})\.csv$)",
                                    std::regex::ECMAScript);
    return pattern;
}

const std::regex& OperatorMemoryPattern()
{
    static const std::regex pattern(R"((operator_memory|operator_memory(_slice_[0-9]{1,2})?_[0-9]{1,14})\.csv$)",
                                    std::regex::ECMAScript);
    return pattern;
}

const std::regex& StaticOpMemPattern()
{
    static const std::regex pattern(R"((static_op_mem|static_op_mem(_slice_[0-9]{1,2})?_[0-9]{1,14})\.csv$)",
                                    std::regex::ECMAScript);
    return pattern;
}

const std::regex& NpuModuleMemPattern()
{
    static const std::regex pattern(R"((npu_module_mem|npu_module_mem(_slice_[0-9]{1,2})?_[0-9]{1,14})\.csv$)",
                                    std::regex::ECMAScript);
    return pattern;
}

std::vector<std::string> FindSiblingFiles(const std::string& path, const std::regex& pattern)
{
    const std::string folder = FileUtil::GetParentPath(path);
    std::vector<std::string> folders;
    std::vector<std::string> names;
    if (!FileUtil::ListFiles(folder, folders, names, true)) {
        Server::ServerLog::Warn("There is no file under ", folder);
        return {};
    }
    std::vector<std::string> found;
    std::string taken;  // the whole or timestamped file that ends the search
    for (const auto& name : names) {
        if (!std::regex_match(name, pattern)) {
            continue;
        }
        const std::string file = FileUtil::JoinPath(folder, name);
        if (!taken.empty()) {
            // Said, so that a user who keeps two runs' files in one folder knows which is shown.
            Server::ServerLog::Warn("Memory file ", file, " is skipped: ", taken, " is the one of its kind read.");
            continue;
        }
        found.push_back(file);
        if (name.find(SLICE_MARK) == std::string::npos) {
            taken = file;
        }
    }
    return found;
}

std::vector<std::string> FindOperatorMemoryFiles(const std::string& path)
{
    return FindSiblingFiles(path, OperatorMemoryPattern());
}

std::vector<std::string> FindStaticOpMemFiles(const std::string& path)
{
    return FindSiblingFiles(path, StaticOpMemPattern());
}

std::vector<std::string> FindNpuModuleMemFiles(const std::string& path)
{
    return FindSiblingFiles(path, NpuModuleMemPattern());
}

std::vector<std::string> FindMemoryRecordFiles(const std::vector<std::string>& paths)
{
    std::vector<std::string> found;
    for (const auto& path : paths) {
        std::vector<std::string> files;
        if (FileUtil::IsDirectory(path)) {
            files = FileUtil::FindFilesByRegex(path, MemoryRecordPattern());
        } else {
            const std::string name = FileUtil::GetFileName(path);
            if (std::regex_match(name, MemoryRecordPattern()) || std::regex_match(name, OperatorMemoryPattern())) {
                files = FileUtil::FindFilesByRegex(FileUtil::GetParentPath(path), MemoryRecordPattern());
            }
        }
        found.insert(found.end(), files.begin(), files.end());
    }
    return found;
}

}  // namespace Vorn::Module::Memory
