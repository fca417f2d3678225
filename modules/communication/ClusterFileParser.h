#pragma once
// The import of one cluster: a multi-rank job's cluster analysis outputs, read into a cluster
// database that the communication, summary and parallel-strategy views query.
//
// Two roads:
//   - text outputs in a folder ("communication_group.json", "cluster_communication_matrix.json",
//     "cluster_step_trace_time.csv", "cluster_communication.json"): the system's own
//     "<folder>/cluster.db", filled in two steps
//       ClusterFileParser parser("/runs/job", nullptr, "job2024-03-02 09:03:05.007");
//       parser.InitClusterDatabase();     // groups, matrix, step statistics, base information
//       parser.ParseTextClusterFiles();   // times and bandwidths, then "FINISH" (a later task)
//   - the profiler's own analysis database ("...cluster_analysis.db"), completed in place by
//       parser.ParseClusterFiles();
// A missing output makes the step run the external cluster analysis script
// "dravik_cluster_entry.py" (found through the "--scriptDir=" option) and wait for it.
// A finished, current database is reused without reading anything while the outputs it was
// read from keep their paths, sizes and modification times.
//
// The parser is copied into the task of step 2 and shares the database connection it holds.
// Progress is kept in ParseStatusManager under the cluster's id; a reset there stops a long
// import at the next object end of the JSON readers.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/communication/ClusterDataRecords.h"
#include "modules/communication/TextClusterDatabase.h"
#include "modules/communication/VirtualClusterDatabase.h"

namespace Vorn::Module::Timeline {

class ClusterFileParser {
public:
    using StepStatistic = Timeline::StepStatistic;
    using HeaderMap = std::map<std::string, size_t>;

    static constexpr const char* CLUSTER_OUTPUT_FOLDER = "cluster_analysis_output";
    static constexpr const char* CLUSTER_DB_NAME = "cluster.db";
    static constexpr const char* SCRIPT_NAME = "dravik_cluster_entry.py";
    static constexpr const char* SCRIPT_LOG_NAME = "cluster_analysis.log";
    static constexpr const char* GROUP_FILE = "communication_group.json";
    static constexpr const char* MATRIX_FILE = "cluster_communication_matrix.json";
    static constexpr const char* COMMUNICATION_FILE = "cluster_communication.json";
    static constexpr const char* STEP_FILE = "cluster_step_trace_time.csv";
    static constexpr const char* ANALYSIS_DB_PATTERN = "cluster_analysis\\.db$";
    static constexpr const char* MODE_ALL = "all";
    static constexpr const char* MODE_TIME = "communication_time";
    static constexpr const char* MODE_MATRIX = "communication_matrix";
    static constexpr const char* MODE_OPERATOR_MFU = "operator_mfu";
    // The SAX kinds of SaxParseJsonFile.
    static constexpr int32_t COMMUNICATION_KIND = 0;
    static constexpr int32_t MATRIX_KIND = 1;

    // `database` is usually empty: the import opens its own.
    ClusterFileParser(std::string path, std::shared_ptr<VirtualClusterDatabase> database, std::string fileId);

    // True when the path holds "cluster_analysis_output", or a folder directly below it is
    // named exactly so.
    static bool CheckCluster(const std::string& path);
    // Runs the script on `folder` ("-d", folder, and "-m", mode when a mode is given) after
    // emptying "cluster_analysis.log"; false for a refused folder or a failed run.
    static bool ExecuteClusterAnalysis(const std::string& folder, const std::string& mode);
    // "-m", "operator_mfu", "-d", folder; the log is not emptied.
    static bool ExecuteOperatorMfuAnalysis(const std::string& folder);
    // False for an empty folder or one holding NUL or another control character.
    static bool IsAcceptedFolder(const std::string& folder);

    // The first files of the three lists copied to "tmp_matrix.json", "tmp_step.csv" and
    // "tmp_group.json" in the folder; false (nothing copied) when a list is empty.
    bool SaveTempCopies(const std::vector<std::string>& matrixFiles, const std::vector<std::string>& groupFiles,
                        const std::vector<std::string>& stepFiles) const;
    // The copies put back over the files, then deleted; false for an empty list.
    bool RestoreTempCopies(const std::vector<std::string>& matrixFiles, const std::vector<std::string>& groupFiles,
                           const std::vector<std::string>& stepFiles) const;

    // ---- Text road ----

    // Step 1: cluster.db created or reused; when rebuilt, groups, matrix, step statistics and
    // base information. True leaves the cluster's state running for step 2 (or completed
    // when the file was reused).
    bool InitClusterDatabase();
    // Step 2: communication times and bandwidths, the indexes, "FINISH". True at once when the
    // cluster's state is already final.
    bool ParseTextClusterFiles() const;

    // ---- Profiler-database road ----

    // Finds (or has the script make) the analysis database and completes its base information.
    bool ParseClusterFiles();

    // The cluster database's path once chosen.
    std::string GetClusterDbPath() const { return dbPath; }
    const std::string& GetClusterPath() const { return path; }
    const std::string& GetClusterId() const { return fileId; }

    // ---- Steps, visible for testing ----

    bool PrepareTextClusterDatabase();
    bool SkipParse() const;
    bool ParseClusterDataFiles() const;
    bool ReadCommunicationGroups(std::vector<CommunicationGroupInfo>& groups) const;
    void ParseCommunication(const std::vector<std::string>& files) const;
    void ParseCommunicationMatrix(const std::vector<std::string>& files) const;
    void SaxParseJsonFile(const std::string& file, int32_t kind) const;
    void SaveClusterBaseInfo(const std::string& folder) const;
    bool ParseCommunicationAndFinish(const std::string& folder, const std::string& pattern) const;
    // Lowers the global minimum (and raises the maximum) timestamp to the cluster's range.
    static void UpdateGlobalTimeRange(const std::shared_ptr<VirtualClusterDatabase>& database);

    // ---- Step statistics CSV ----

    void ParseStepStatistics(const std::vector<std::string>& files) const;
    StepStatistic BuildStepStatistic(const HeaderMap& header, const std::vector<std::string>& row) const;
    static std::string GetColumnValue(const HeaderMap& header, const std::vector<std::string>& row,
                                      const std::string& name);
    // One CSV line's fields, as the step-statistics reader splits it: a comma at the end of
    // the line gives an empty last field.
    static std::vector<std::string> SplitStepLine(const std::string& line);

    // ---- Output files ----

    // The search's matches with the copy to read first: where several match (an older run's copy
    // beside the current output), the one in a "cluster_analysis_output" folder, the shallowest
    // of those; otherwise the search's first.
    static std::vector<std::string> OrderMatches(std::vector<std::string> files);
    // The same, logging the copies that are not read.
    static std::vector<std::string> OrderAndLogMatches(std::vector<std::string> files, const std::string& pattern);
    // Path, size and modification time of the output file each text pattern reads, one line a
    // pattern: cluster.db is reused only while this text is the one it was built from.
    std::string DescribeInputs() const;

private:
    std::shared_ptr<TextClusterDatabase> TextDatabase() const;
    std::vector<std::string> FindFiles(const std::string& pattern) const;
    static std::vector<std::string> FindFilesIn(const std::string& folder, const std::string& pattern);
    // Fails step 1 when a batch of this connection was lost.
    bool CheckWrites(const char* where) const;

    uint64_t quoteTrimLength = 2;
    std::string dbPath;
    bool rebuildNeeded = true;
    std::string path;
    std::string fileId;
    std::shared_ptr<VirtualClusterDatabase> database;
};

}  // namespace Vorn::Module::Timeline
