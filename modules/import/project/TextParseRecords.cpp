// The parse-file records of a text-profiling project, the rank map built from them and the
// bookkeeping of an import around the rank parses: reply entries, connection pools, the
// parser callbacks and the parallel-strategy metadata of each parsed folder.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <system_error>

#include "common/RankIds.h"
#include "common/StringUtil.h"
#include "database/DataBaseManager.h"
#include "database/FileParser.h"
#include "database/RankResolver.h"
#include "framework/BaseModule.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/import/ProjectParserJson.h"
#include "modules/import/project/ProjectFileHelpers.h"
#include "modules/import/trace/MetadataCache.h"
#include "modules/import/trace/ParallelMetadataReader.h"
#include "modules/timeline/engine/TrackInfoManager.h"

namespace Vorn::Module {

namespace {

constexpr int64_t PARSED_RECORD_TYPE = 3;
constexpr int64_t CLUSTER_RECORD_TYPE = 1;
constexpr int64_t DEVICE_RECORD_TYPE = 6;
constexpr int32_t FIRST_KEY_SUFFIX = 2;
constexpr int32_t LAST_KEY_SUFFIX = 100000;
const char* const METADATA_FILE = "profiler_metadata.json";

const std::regex& ProfilerInfoPattern()
{
    static const std::regex pattern("^profiler_info_[0-9]{1,5}.json$", std::regex::ECMAScript);
    return pattern;
}

std::shared_ptr<Global::ParseFileInfo> NewRecord(const Global::ProjectExplorerInfo& project, const std::string& path,
                                                 int64_t type)
{
    auto record = std::make_shared<Global::ParseFileInfo>();
    record->parseFilePath = path;
    // The path is the default subId, and HasRecord finds cluster records by it.
    // AddTextParseFileInfo replaces it with the file name for plain files.
    record->subId = path;
    record->fileDir = FileUtil::GetFileName(path);
    record->type = type;
    record->projectType = project.projectType;
    return record;
}

bool HasRecord(const Global::ProjectExplorerInfo& project, const std::string& subId, int64_t type)
{
    // Several records may share one subId, so the type has to be compared for each of them.
    const auto range = project.subIdIndex.equal_range(subId);
    return std::any_of(range.first, range.second, [type](const auto& item) { return item.second->type == type; });
}

// An empty text also counts as digits, since all_of holds for an empty range.
bool IsDigits(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns `name` while it is unused, otherwise the first free numbered variant: with "0" and "0_2"
// taken the result is "0_3".
std::string FreeRankKey(const ProjectParserJson::RankMap& ranks, const std::string& name)
{
    if (ranks.count(name) == 0) {
        return name;
    }
    for (int32_t n = FIRST_KEY_SUFFIX; n <= LAST_KEY_SUFFIX; ++n) {
        std::string candidate = name + "_" + std::to_string(n);
        if (ranks.count(candidate) == 0) {
            return candidate;
        }
    }
    // Reached only when each suffix up to the last is taken; this is the one case where the
    // returned key is already in the map.
    return name;
}

std::string CardDirectoryName(const std::string& fileId)
{
    // The error_code overload reports failure through `error`, so a path that cannot be resolved
    // gives an empty name here.
    std::error_code error;
    const auto absolute = std::filesystem::absolute(FileUtil::ConvertToLongPathW(fileId), error);
    if (error) {
        return {};
    }
    std::string text = absolute.string();
    std::replace(text.begin(), text.end(), '\\', '/');
    const auto parts = StringUtil::SplitByRegex(text, "/");
    // The third part from the end is the folder two levels above the database:
    // "/data/card0/out/trace.db" gives "card0". Shorter paths give an empty name.
    return parts.size() > 2 ? parts[parts.size() - 3] : std::string();
}

}  // namespace

void ProjectParserJson::BuildTextParseFileInfos(Global::ProjectExplorerInfo& project,
                                                const std::vector<std::string>& parsePaths)
{
    MakeParseFileInfo(project, parsePaths);
    // One cache serves the whole loop, so rank folders with a common parent share its device ids.
    DeviceFolderIdsByFolder deviceFolders;
    for (const auto& path : parsePaths) {
        AddTextParseFileInfo(project, path, deviceFolders);
    }
}

void ProjectParserJson::AddTextParseFileInfo(Global::ProjectExplorerInfo& project, const std::string& path,
                                             DeviceFolderIdsByFolder& deviceFolders)
{
    auto record = NewRecord(project, path, PARSED_RECORD_TYPE);
    record->fileId = GetTextFileId(path);
    // Single files, and a project whose own root is the parsed path, have no cluster level: they
    // get one record and skip the device expansion below.
    if (FileUtil::IsRegularFile(path) || path == project.fileName) {
        record->subId = FileUtil::GetFileName(path);
        project.AddParseFileInfo(record);
        return;
    }
    const auto ancestors = ListAncestorFolders(project.fileName, path);
    std::string top;
    // A cluster folder needs at least two ancestors, and the last one must not be a rank folder
    // itself. Otherwise `top` stays empty and the project folder stands in for the cluster.
    if (ancestors.size() >= 2 && !IsRankFolder({ancestors.back()})) {
        top = ancestors.back();
        // Ranks under the same top folder share one cluster record; only the first of them adds
        // it.
        if (!HasRecord(project, top, CLUSTER_RECORD_TYPE)) {
            auto cluster = NewRecord(project, top, CLUSTER_RECORD_TYPE);
            cluster->clusterPath = FileUtil::GetFileName(top);
            project.AddParseFileInfo(cluster);
        }
    }
    // Holds the folder name, not its path. BuildRankMap later uses it as the key prefix when a
    // project has several clusters.
    record->clusterPath = FileUtil::GetFileName(top.empty() ? project.fileName : top);
    AddRankParseFileOfDevices(project, record, deviceFolders.Of(FileUtil::GetParentPath(record->parseFilePath)));
}

// Derives the database path from the parsed path. A directory keeps its database inside itself;
// for a file the stem goes in front of the name, so "a.json" and "b.json" in one folder get
// separate databases.
std::string ProjectParserJson::GetTextFileId(const std::string& path)
{
    if (!FileUtil::IsDirectory(path)) {
        std::string stem = FileUtil::GetFileName(path);
        // Only the last extension is cut, so "a.b.json" gives the stem "a.b". A leading dot is no
        // extension: ".json" stays whole instead of leaving an empty stem.
        if (const auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) {
            stem.resize(dot);
        }
        return FileUtil::JoinPath(FileUtil::GetParentPath(path), stem + "_" + TEXT_DB_NAME);
    }
    return FileUtil::JoinPath(path, TEXT_DB_NAME);
}

void ProjectParserJson::FillImportResponse(const Protocol::ImportActionRequest& request,
                                           Protocol::ImportActionResponse& response,
                                           const std::vector<Global::ProjectExplorerInfo>& projects)
{
    ModuleRequestHandler::SetBaseResponse(request, response);
    for (const auto& project : projects) {
        response.children.insert(response.children.end(), project.children.begin(), project.children.end());
    }
    response.command = CMD_IMPORT_ACTION;
    response.moduleName = "timeline";
}

void ProjectParserJson::AddRankResponseEntries(const RankMap& ranks, Protocol::ImportActionResponse& response,
                                               int64_t projectType)
{
    for (const auto& [key, rank] : ranks) {
        AddImportResult(response, key, rank.fileId, CardDirectoryName(rank.fileId), {rank.parsePath}, projectType);
        // The flag is only ever raised here, so one device record among the ranks is enough.
        if (rank.isDeviceRecord) {
            response.isMultiDevice = true;
        }
    }
}

void ProjectParserJson::CreateRankConnectionPools(const RankMap& ranks)
{
    auto& manager = Timeline::DataBaseManager::Instance();
    // A lone rank with a numeric device id needs only its pool. A lone rank with another id, such
    // as "host_0", takes the loop below, which also registers the device id.
    if (ranks.size() == 1 && IsDigits(ranks.begin()->second.deviceId)) {
        manager.CreateTraceConnectionPool(ranks.begin()->first, ranks.begin()->second.fileId);
        return;
    }
    for (const auto& [key, rank] : ranks) {
        manager.CreateTraceConnectionPool(key, rank.fileId);
        // Ties the rank key to its device id within that database, as the key may differ from the
        // id, for instance when it carries a cluster prefix.
        RankResolver::Instance().SetRankDeviceId(DbPath(rank.fileId), RankId(key), rank.deviceId);
    }
}

void ProjectParserJson::AttachParserCallbacks(FileParser& parser)
{
    // The lambda captures nothing, so the callback does not depend on the lifetime of any
    // ProjectParserJson object.
    parser.SetParseEndCallback([](const std::string& rankId, const std::string& fileId, bool result,
                                  const std::string& message) { HandleParseEnd(rankId, fileId, result, message); });
    parser.SetProgressCallback(&SendParseProgressEvent);
}

void ProjectParserJson::LoadParallelMetadata(const std::vector<Global::ProjectExplorerInfo>& projects)
{
    auto& cache = Timeline::MetadataCache::Instance();
    for (const auto& project : projects) {
        for (const auto& record : project.dataFiles) {
            // The metadata is looked up beside the parsed path, in its parent folder, not inside
            // it.
            const auto metadata = FileUtil::JoinPath(FileUtil::GetParentPath(record->parseFilePath), METADATA_FILE);
            // The file is optional: most traces come without one.
            if (!FileUtil::IsFilePathExist(metadata)) {
                Server::ServerLog::Info("No meta data file ", metadata, "; the trace has no parallel groups.");
                continue;
            }
            if (!FileUtil::IsRegularFile(metadata)) {
                Server::ServerLog::Error("Meta data file ", metadata, " is not valid.");
                continue;
            }
            cache.Insert(Timeline::ParallelMetadataReader::ReadParallelGroupInfo(metadata));
            // The groups of each folder are inserted, but a strategy config already in the shared
            // cache is kept, and later folders are then not read for one.
            if (!cache.GetParallelStrategyConfig().has_value()) {
                cache.SetParallelStrategyConfig(Timeline::ParallelMetadataReader::ReadDistributedArgs(metadata));
            }
        }
    }
}

namespace {

// The rank name of the first "profiler_info_<n>.json" among the files of `folder` ("<n>", or
// the whole file name when it has no "_" before its ".").
std::optional<std::string> ProfilerInfoRankName(const std::string& folder)
{
    std::vector<std::string> folders;
    std::vector<std::string> files;
    // A folder that cannot be listed is treated like one without a matching file.
    if (!FileUtil::ListFiles(folder, folders, files, true)) {
        return std::nullopt;
    }
    for (const auto& name : files) {
        if (!std::regex_match(name, ProfilerInfoPattern())) {
            continue;
        }
        const auto underscore = name.rfind('_');
        const auto dot = name.rfind('.');
        if (underscore == std::string::npos || dot == std::string::npos || dot <= underscore) {
            return name;
        }
        // In "profiler_info_12.json" the last underscore is at 13 and the dot at 16, so two
        // characters from 14 on give "12".
        return name.substr(underscore + 1, dot - underscore - 1);
    }
    return std::nullopt;
}

std::string RankNameOf(const std::string& firstTraceFile, RankNamesByFolder& names)
{
    // The name is looked up two levels above the trace file: for "rank0/out/trace.json" that is
    // "rank0". Without one, the trace path itself serves as the name.
    const auto& found = names.Of(FileUtil::GetParentPath(FileUtil::GetParentPath(firstTraceFile)));
    return found.has_value() ? *found : firstTraceFile;
}

}  // namespace

const std::optional<std::string>& RankNamesByFolder::Of(const std::string& folder)
{
    auto found = nameOf.find(folder);
    if (found == nameOf.end()) {
        // A missing name is stored as well, so a folder without a profiler info file is not listed
        // again for the next rank.
        found = nameOf.emplace(folder, ProfilerInfoRankName(folder)).first;
    }
    return found->second;
}

std::string ProjectParserJson::ReadRankName(const std::string& firstTraceFile)
{
    // The cache lives for this one call; BuildRankMap keeps its own across the ranks instead.
    RankNamesByFolder names;
    return RankNameOf(firstTraceFile, names);
}

// Besides returning the map, this writes the device id, rank id and cluster path back into the
// records of `projects`. Records that fail the trace-file check stay unchanged and get no entry.
ProjectParserJson::RankMap ProjectParserJson::BuildRankMap(std::vector<Global::ProjectExplorerInfo>& projects,
                                                           bool baseline) const
{
    RankMap ranks;
    auto& tracks = Timeline::TrackInfoManager::Instance();
    // Sibling rank folders share the folders these read: each is listed once.
    RankNamesByFolder rankNames;
    DeviceFolderIdsByFolder deviceFolders;
    for (auto& project : projects) {
        const size_t clusterCount = project.GetClusterParseFiles().size();
        for (const auto& record : project.dataFiles) {
            const auto files = ListTraceJsonFiles(record->parseFilePath);
            if (!CheckTraceFileLimits(*record, files)) {
                continue;
            }
            const bool isDevice = record->type == DEVICE_RECORD_TYPE;
            std::string key = FreeRankKey(ranks, RankNameOf(files.front(), rankNames));
            // The key is the fallback device id, taken before any cluster or baseline text is
            // added: with "profiler_info_3.json" and no id found elsewhere, the device id is "3".
            std::string deviceId = isDevice ? key : GetRankDeviceId(record->parseFilePath, key, &deviceFolders);
            if (isDevice) {
                // A device record brings its own id, which replaces the name derived from the
                // folder both as key and as device id.
                key = record->deviceId;
                deviceId = record->deviceId;
            } else {
                record->deviceId = deviceId;
            }
            // Saved because the path may be cleared below, while AddClusterRank still needs it at
            // the end.
            const std::string originalClusterPath = record->clusterPath;
            if (clusterCount > 1) {
                // Named alike in one cluster ("profiler_info_3.json" in two rank folders), the
                // second must not take the first's entry: each rank keeps its own card.
                key = record->clusterPath + "_" + key;
                // The first FreeRankKey call compared the bare "3" with stored keys such as "A_3"
                // and saw no clash; it shows only once the prefix is on, hence the second call.
                // Device records skip it, so equal device keys lead to the same entry.
                if (!isDevice) {
                    key = FreeRankKey(ranks, key);
                }
            } else {
                // With at most one cluster the path would not tell ranks apart, so the rank infos
                // below carry an empty one.
                record->clusterPath.clear();
            }
            // Comes last so that the baseline id is built from the complete key, cluster prefix
            // included.
            if (baseline) {
                key = Module::BaselineFileId(RankId(key)).Text();
            }
            // Creates the entry or reopens an existing one. On a repeated key the single fields
            // and `files` take the latest record's values, while rankInfos gathers one item per
            // record.
            auto& entry = ranks[key];
            entry.projectType = project.projectType;
            entry.deviceId = deviceId;
            entry.rankId = key;
            entry.fileId = record->fileId;
            entry.parsePath = record->parseFilePath;
            entry.isDeviceRecord = isDevice;
            // Must precede the rank infos and the AddClusterRank call, which read the rank id from
            // the record.
            record->rankId = key;
            entry.rankInfos.push_back({record->clusterPath, record->host, record->rankId, record->deviceId, key});
            tracks.AddRankInfo(record->fileId,
                               {record->clusterPath, record->host, record->rankId, record->deviceId, key});
            tracks.AddClusterRank(originalClusterPath, record->rankId);
            entry.files = files;
        }
    }
    return ranks;
}

}  // namespace Vorn::Module
