#pragma once
// The project explorer's records: one opened project entry with the files an import found
// in it, as the system database keeps them.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vorn::Module::Global {

// One file or folder of a project entry's file tree. Always held by shared handles.
struct ParseFileInfo {
    int64_t id = -1;                 // row id; -1 until stored
    int64_t projectExplorerId = -1;  // owning entry's id; -1 until stored
    std::string clusterPath;
    std::string parseFilePath;
    std::string fileId;
    std::string rankId;
    std::string deviceId;
    std::string host;
    std::string subId;
    std::string fileDir;  // last component of parseFilePath; not stored
    int64_t type = 0;     // node kind code
    int64_t projectType = 0;
    std::vector<std::shared_ptr<ParseFileInfo>> children;  // not stored
};

// One project entry. Copies share the file records.
struct ProjectExplorerInfo {
    int64_t id = -1;  // row id; -1 until stored
    std::string projectName;
    std::string fileName;
    std::vector<std::shared_ptr<ParseFileInfo>> dataFiles;
    std::vector<std::shared_ptr<ParseFileInfo>> children;
    std::unordered_multimap<std::string, std::shared_ptr<ParseFileInfo>> subIdIndex;
    std::string importType;
    std::vector<std::string> fileId;
    std::string accessTime;
    int64_t projectType = 0;
};

}  // namespace Vorn::Module::Global
