#pragma once
// The cluster-analysis import. The folder check is real; the parse operations do not exist
// yet and fail with a log record.

#include <string>

namespace Vorn::Module::Timeline {

class ClusterFileParser {
public:
    static constexpr const char* CLUSTER_OUTPUT_FOLDER = "cluster_analysis_output";

    // True when the folder, or a folder below it, is a "cluster_analysis_output" folder.
    static bool CheckCluster(const std::string& path);
    // Parses the cluster files of `clusterPath`; not available yet: false, logged.
    static bool ParseClusterFiles(const std::string& clusterPath);
    // Second cluster step of `clusterPath`; not available yet: false, logged.
    static bool ParseClusterStep2(const std::string& clusterPath);
};

}  // namespace Vorn::Module::Timeline
