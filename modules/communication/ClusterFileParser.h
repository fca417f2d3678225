#pragma once
// The cluster-analysis import of one cluster folder. The folder check is real; building the
// cluster database and reading the analysis output need the cluster-data import, which this
// build does not have yet: those steps fail with a log record. Tests replace the two steps
// with SetStepsForTesting.
//
//   ClusterFileParser parser("/runs/job/cluster", nullptr, "cluster2024-03-02 09:03:05.007");
//   parser.InitClusterDatabase();    // database "/runs/job/cluster/cluster.db"
//   ClusterFileParser copy = parser; // a queued task keeps its own copy
//   copy.ParseTextClusterFiles();

#include <functional>
#include <memory>
#include <string>

namespace Vorn::Module::Timeline {

// Shared state of several cluster parses; none is used by the text clusters.
class ClusterParseContext;

class ClusterFileParser {
public:
    static constexpr const char* CLUSTER_OUTPUT_FOLDER = "cluster_analysis_output";
    static constexpr const char* CLUSTER_DB_NAME = "cluster.db";

    // The steps that need the cluster-data import. Each gets the parser it runs for.
    struct Steps {
        std::function<bool(const ClusterFileParser&)> fillClusterDatabase;
        std::function<bool(const ClusterFileParser&)> parseTextClusterFiles;
    };

    ClusterFileParser(std::string clusterPath, std::shared_ptr<ClusterParseContext> context, std::string clusterId);

    // True when the folder, or a folder below it, is a "cluster_analysis_output" folder.
    static bool CheckCluster(const std::string& path);

    // Sets the cluster database path (the folder's "cluster.db") and builds the database.
    bool InitClusterDatabase();
    // Reads the cluster-analysis output of a text cluster into the cluster database.
    bool ParseTextClusterFiles() const;
    // The profiler-database cluster import; not available in this build: false, logged.
    bool ParseClusterFiles() const;

    const std::string& GetClusterPath() const { return clusterPath; }
    const std::string& GetClusterId() const { return clusterId; }
    // Empty until InitClusterDatabase ran.
    std::string GetClusterDbPath() const { return clusterDbPath; }

    // Visible for testing: replaces the import steps for every parser; an empty step
    // restores the unavailable one.
    static void SetStepsForTesting(Steps steps);

private:
    static Steps CurrentSteps();

    std::string clusterPath;
    std::shared_ptr<ClusterParseContext> context;
    std::string clusterId;
    std::string clusterDbPath;
};

}  // namespace Vorn::Module::Timeline
