#pragma once
// Small steps that several project parsers share when they take over files of the user.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/ProjectExplorerInfo.h"

namespace Vorn::Module {

// Opens an existing database file of the user and stamps it with this build's schema
// version, so that a trace connection keeps its tables instead of dropping them as those
// of an outdated build. False (logged) when the file is missing, does not open or cannot
// be stamped; `reason`, when given, then says why ("database disk image is malformed").
bool StampUserDatabase(const std::string& path, std::string* reason = nullptr);

// A new record of kind 3 for the file at `path`, named (subId and fileDir) by its file name,
// with both ids -1 and the other texts empty.
std::shared_ptr<Global::ParseFileInfo> NewFileRecord(const std::string& path, int64_t projectType);

// Files `record` below the project's root record (the first record of kind 0 indexed
// under the project's path), indexes it by its subId and, being of a kind above 2, lists it
// among the records to parse. False when the project has no root record: the record is
// then dropped.
bool AttachToProjectRoot(Global::ProjectExplorerInfo& project, const std::shared_ptr<Global::ParseFileInfo>& record);

// The device-folder ids of folders, each folder listed once: the ranks of a cluster share
// their parent folder, and listing it for every rank costs as many listings as ranks.
class DeviceFolderIdsByFolder {
public:
    const std::vector<std::string>& Of(const std::string& folder);

private:
    std::map<std::string, std::vector<std::string>> idsOf;
};

// The rank name that a folder's "profiler_info_<n>.json" gives (what ReadRankName finds there),
// each folder listed once: the traces of sibling rank folders share that folder.
class RankNamesByFolder {
public:
    // The name found in `folder`; nullopt when the folder has no such file or cannot be listed.
    const std::optional<std::string>& Of(const std::string& folder);

private:
    std::map<std::string, std::optional<std::string>> nameOf;
};

// ProjectParserBase::AddRankParseFile with the device-folder ids of the record's parent
// folder already read.
void AddRankParseFileOfDevices(Global::ProjectExplorerInfo& project, const std::shared_ptr<Global::ParseFileInfo>& record,
                               const std::vector<std::string>& devices);

}  // namespace Vorn::Module
