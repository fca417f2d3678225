#pragma once
// The project explorer's records: one opened project entry with the files an import found
// in it, as the system database keeps them.

#include <cstdint>
#include <functional>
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
    std::string subId;    // the tree nests nodes by it (folder containment)
    std::string fileDir;  // last component of parseFilePath; not stored
    int64_t type = 0;     // node kind code: 0 project, 1 cluster, 2 data file, above 2 a data file
    int64_t projectType = 0;
    std::vector<std::shared_ptr<ParseFileInfo>> children;  // not stored
};

using ParseFileList = std::vector<std::shared_ptr<ParseFileInfo>>;

// What a walk of the file tree does with one node.
enum class ParseFileVisit {
    TAKE,     // collect the node; what lies below it is not visited
    DESCEND,  // visit its children after the nodes already queued
    SKIP,     // neither the node nor anything below it
};
using ParseFileRule = std::function<ParseFileVisit(const ParseFileInfo& node)>;

// One project entry. Copies share the file records.
struct ProjectExplorerInfo {
    int64_t id = -1;  // row id; -1 until stored
    std::string projectName;
    std::string fileName;
    ParseFileList dataFiles;  // node kind above 2, in tree-building order
    ParseFileList children;   // top level of the file tree
    // Every file record of the entry keyed by its subId; storing the entry stores these.
    std::unordered_multimap<std::string, std::shared_ptr<ParseFileInfo>> subIdIndex;
    std::string importType;
    std::vector<std::string> fileId;
    std::string accessTime;
    int64_t projectType = 0;

    // Files the record: kind 0 at the top level; any other kind below the record, found by
    // walking down from the top level, whose subId equals or contains its subId, stopping at
    // a list whose first record has its kind. Indexed by subId; kinds above 2 also join
    // dataFiles.
    void AddParseFileInfo(const std::shared_ptr<ParseFileInfo>& record);
    // Files the record below the first record indexed under `parentSubId` whose kind is
    // `parentType`; nothing is filed when there is none. Kinds above 2 also join dataFiles.
    void AddChildParseFileInfo(const std::string& parentSubId, int64_t parentType,
                               const std::shared_ptr<ParseFileInfo>& record);
    // The cluster nodes (kind 1) of the tree, breadth-first. A node of kind 2 or more hides
    // everything below it; nodes of kind 0 or less are looked through.
    ParseFileList GetClusterParseFiles() const;
    // The nodes `rule` takes, breadth-first from the top level.
    ParseFileList CollectParseFiles(const ParseFileRule& rule) const;

    // The ids of the parse-file rows that go when `file` is deleted, in increasing order:
    // the file, everything below the node that has its subId, and each ancestor left
    // without children. The ancestors lose those children here, so later walks of one
    // deletion see the removals.
    //   tree  A(/p) -> B(/p/c) -> {X(/p/c/x), Y(/p/c/y)}
    //   delete X -> {X};  then delete Y -> {Y, B, A}
    std::vector<int64_t> CollectParseFileIdsToDelete(const ParseFileInfo& file);
};

// The rank nodes (kind 6) of an entry's tree, breadth-first. A node of a kind above 6 hides
// everything below it; nodes of kind 5 or less are looked through.
ParseFileList CollectRankParseFiles(const ProjectExplorerInfo& project);

}  // namespace Vorn::Module::Global
