#pragma once
// The text-profiling (JSON trace) project parser, over the process-wide trace file parser it
// works with (the trace parser for kind 2, the graph-debug parser for kind 6) and a file
// reader of its own. It finds the trace files of a profiler tree, turns its parse records
// into ranks, answers the import and starts one trace parse per rank (or leaves the ranks
// pending beyond 16).

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <regex>
#include <utility>
#include <string>
#include <vector>

#include "modules/import/ProjectParserBase.h"

namespace Vorn::Module {

class FileParser;
class DeviceFolderIdsByFolder;

namespace Timeline {
class ClusterFileParser;
class TraceFileParser;
}

class ProjectParserJson : public ProjectParserBase {
public:
    static constexpr size_t MAX_TRACE_FILES = 100;
    static constexpr int64_t MAX_TRACE_BYTES = 21474836480LL;
    static constexpr size_t MAX_DIRECT_RANKS = 16;
    static constexpr int32_t MAX_SEARCH_DEPTH = 8;
    static constexpr size_t MAX_SEARCH_FILES = 100000;
    static constexpr const char* TEXT_DB_NAME = "morvenic_data.db";

    struct ProjectFileKinds {
        bool hasKernelCsv = false;
        bool hasMemoryCsv = false;
        bool hasJson = false;
    };

    struct RankInfoRecord {
        std::string clusterPath;
        std::string host;
        std::string rankId;
        std::string deviceId;
        std::string rankKey;
    };

    struct RankEntry {
        std::string fileId;
        std::string rankId;
        std::string deviceId;
        std::vector<RankInfoRecord> rankInfos;
        std::string parsePath;
        std::vector<std::string> files;
        bool isDeviceRecord = false;
        int64_t projectType = 100;
    };
    using RankMap = std::map<std::string, RankEntry>;

    explicit ProjectParserJson(Timeline::TraceFileParser& fileParser);

    void Parser(std::vector<Global::ProjectExplorerInfo>& projects, Protocol::ImportActionRequest& request,
                Protocol::ImportActionResponse& response) override;
    int64_t GetProjectType(const std::string& path) override;
    std::vector<std::string> GetParseFiles(const std::string& path, std::string& error) override;
    // A rank folder or file of the project as baseline (keys "Baseline_<rank>" unless its
    // database is loaded already), or the cluster the baseline context names.
    void ParseBaseline(const Global::ProjectExplorerInfo& project, Global::BaselineInfo& baseline) override;

    // True when `path` is a JSON trace that qualifies as an ftrace trace.
    static bool IsFtraceJsonCandidate(const std::string& path);

    Timeline::TraceFileParser& GetFileParser() const { return fileParser; }
    const IFileReader* GetFileReader() const { return fileReader.get(); }
    const std::string& GetScenario() const { return scenario; }

    // ---- Input checks ----
    bool CheckTraceFileLimits(const Global::ParseFileInfo& record, const std::vector<std::string>& files) const;
    // The limit warning of the files, empty when they are within the limits.
    std::string TraceFileLimitWarning(const Global::ParseFileInfo& record, const std::vector<std::string>& files) const;
    static bool IsSimulationTraceFile(const std::string& path);
    static bool IsGraphDebugJson(const std::string& path);
    static ProjectFileKinds ScanProjectFileKinds(const std::vector<Global::ProjectExplorerInfo>& projects);
    static bool IsKernelCsvName(const std::string& name);
    static bool IsMemoryCsvName(const std::string& name);
    static bool IsStatisticsCsvName(const std::string& name);
    // The ".csv" files below `path` (or `path` itself) whose names `accepts` takes.
    static std::vector<std::string> FindCsvFiles(const std::string& path, bool (*accepts)(const std::string&));
    // `deviceFolders`, when given, lists each parent folder once for many ranks.
    static std::string GetRankDeviceId(const std::string& folder, const std::string& fallback,
                                       DeviceFolderIdsByFolder* deviceFolders = nullptr);
    static std::string DeviceIdFromMemoryFiles(const std::string& folder);
    static std::string DeviceIdFromKernelFiles(const std::string& folder);
    static std::string DeviceIdFromDeviceFolders(const std::string& folder);
    static std::string ReadCsvDeviceId(const std::string& csvPath);

    // ---- Profiling-folder search ----
    // The names of JSON traces: "trace_view.json", "trace.json", "dravik_<n>.json" and slices.
    // The trace files of a folder that the path check refuses, with its reasons (the listing
    // of ListTraceJsonFiles leaves them out).
    static std::vector<std::pair<std::string, std::string>> RefusedTraceFiles(const std::string& path);
    static const std::regex& TraceJsonFilePattern();
    static bool IsTraceJsonFileName(const std::string& name);
    static std::vector<std::string> ListTraceJsonFiles(const std::string& path);
    static void FindZorbelFolder(const std::string& folder, std::vector<std::string>& output);
    static void SearchTraceFolder(const std::string& folder, int32_t depth, std::string& error,
                                  std::vector<std::string>& output, std::string& scenario);
    static std::vector<std::string> CollectTraceFiles(const std::string& path, std::string& error,
                                                      std::string& scenario);
    std::vector<std::string> GetTraceFiles(const std::string& path, std::string& error);
    static bool IsTextProfilingPath(const std::string& path);

    // ---- Records and bookkeeping ----
    static void BuildTextParseFileInfos(Global::ProjectExplorerInfo& project,
                                        const std::vector<std::string>& parsePaths);
    // `deviceFolders` lists each folder once for all records of a project.
    static void AddTextParseFileInfo(Global::ProjectExplorerInfo& project, const std::string& path,
                                     DeviceFolderIdsByFolder& deviceFolders);
    static std::string GetTextFileId(const std::string& path);
    static void FillImportResponse(const Protocol::ImportActionRequest& request,
                                   Protocol::ImportActionResponse& response,
                                   const std::vector<Global::ProjectExplorerInfo>& projects);
    static void AddRankResponseEntries(const RankMap& ranks, Protocol::ImportActionResponse& response,
                                       int64_t projectType);
    static void CreateRankConnectionPools(const RankMap& ranks);
    static void AttachParserCallbacks(FileParser& parser);
    static void LoadParallelMetadata(const std::vector<Global::ProjectExplorerInfo>& projects);

    // ---- Ranks ----
    RankMap BuildRankMap(std::vector<Global::ProjectExplorerInfo>& projects, bool baseline) const;
    static std::string ReadRankName(const std::string& firstTraceFile);

    // ---- Cluster tasks ----
    // Builds the cluster database of a cluster import (code 3) and queues its second step,
    // then sends "parse/clusterCompleted" ("none", "ok" or "fail") and stores the cluster
    // database paths with the project.
    static void ParseClusterTask(const ParseFilePtr& cluster, int64_t code, bool isCluster,
                                 std::map<std::string, std::vector<std::string>> dbPaths,
                                 const std::string& projectName);
    // The second cluster step: reads the analysis output, then "parse/clusterStep2Completed".
    static void ParseClusterStep2(const Timeline::ClusterFileParser& clusterParser);

    // ---- Baseline ----
    void InitBaseline(const Global::ProjectExplorerInfo& project, Global::BaselineInfo& baseline);
    void ParseBaselineFiles(const std::vector<std::string>& traceFiles, const std::string& rankKey,
                            const std::string& fileId, const std::string& baselinePath);
    static void ParserClusterBaseline(const Global::ProjectExplorerInfo& project, Global::BaselineInfo& baseline);
    // The file id of the baseline path: its record's, else the database beside its traces.
    static std::string BaselineFileId(const Global::ProjectExplorerInfo& project, const std::string& baselinePath,
                                      const std::vector<std::string>& traceFiles);

private:
    void ParseRanks(const RankMap& ranks, const std::vector<Global::ProjectExplorerInfo>& projects, bool isCluster);
    void ParseSimulation(const RankMap& ranks, const std::vector<Global::ProjectExplorerInfo>& projects,
                         Protocol::ImportActionResponse& response);
    void ReportRejectedRecords(const std::vector<Global::ProjectExplorerInfo>& projects, const RankMap& ranks) const;
    static void ForgetEarlierTimes(const std::string& projectName, const RankMap& ranks,
                                   const std::set<std::string>& unchanged);

    Timeline::TraceFileParser& fileParser;
};

}  // namespace Vorn::Module
