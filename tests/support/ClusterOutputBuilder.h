#pragma once
// The text outputs of a cluster analysis, written from a small in-code model of ranks, groups,
// steps and operators:
//
//   Vorn::Test::ClusterOutputBuilder outputs;                       // the fixture model
//   outputs.WriteAll(folder / "cluster_analysis_output");           // the four files
//   std::string json = outputs.CommunicationJson();                 // or one text
//
// Fixture model: ranks 0 and 1, step 1, one group of rank set (0, 1) with hash "g01",
// process-group name "dp", type "dp", and two operators "allreduce_1" and "broadcast_2" on it.
// Every figure is a function of the indexes (rank r, step s, operator o, all from 0), exact in
// binary, so tests can compute what the import stores:
//   start (us)     1000 + 100 s + 10 o + r         elapse (ms)  2 + o + 0.5 r
//   transit (ms)   0.5 + o + 0.25 r                wait (ms)    0.5 r
//   sync (ms)      0.25                            idle (ms)    0.125
//   SDMA: size 4 + o MB over the transit time; RDMA: size 2 MB over half the transit time;
//   size distribution {"4": [3, 1.5]} for both; bandwidths are size / time.
//   matrix link src-dst (src != dst, both in the group): "PLOVEX", 2 + o MB in 0.5 + o ms.
// The communication file carries, per step, group and rank, a "Total Op Info" key without
// "@" whose time values sum the rank's operators.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace Vorn::Test {

struct ClusterOutputModel {
    struct Group {
        std::vector<std::string> ranks;
        std::string hash;
        std::string pgName;
        std::string type;
        std::string groupId;
    };
    struct Operator {
        std::string name;
        size_t group = 0;  // index into groups
    };

    std::vector<std::string> ranks;
    std::vector<int> steps;
    std::vector<Group> groups;
    std::vector<Operator> operators;
    bool withTotals = true;  // the "Total Op Info" keys of the communication file
    // A rank's total elapse (ms): its group's k-th operator (from 0) takes k + 1 shares of it,
    // and its "Total Op Info" the whole.
    std::map<std::string, double> totalElapse;
    // An operator's matrix link size (MB), by name, instead of LinkSize(o).
    std::map<std::string, double> linkSizes;
    // An operator's SDMA transit size (MB), by name, instead of SdmaSize(o).
    std::map<std::string, double> sdmaSizes;

    static ClusterOutputModel Fixture();
};

class ClusterOutputBuilder {
public:
    static constexpr const char* GROUP_FILE = "communication_group.json";
    static constexpr const char* MATRIX_FILE = "cluster_communication_matrix.json";
    static constexpr const char* COMMUNICATION_FILE = "cluster_communication.json";
    static constexpr const char* STEP_FILE = "cluster_step_trace_time.csv";

    explicit ClusterOutputBuilder(ClusterOutputModel model = ClusterOutputModel::Fixture());

    const ClusterOutputModel& Model() const { return model; }

    std::string GroupJson() const;
    std::string MatrixJson() const;
    std::string CommunicationJson() const;
    // The full header with "Preparing", "DP Index", "PP Index", "TP Index"; one "rank" row per
    // rank and step; the DP index of a rank is its position in the model's rank list.
    std::string StepTraceCsv() const;

    // INSERT statements of the same figures into the analysis database's tables (schema of
    // ClusterDbBuilder::AnalysisSchema, column form of ClusterBaseInfo): steps as "step<n>",
    // one bandwidth row per transport and packet size, every group in CommunicationGroupMapping,
    // a distributed_args with dp = the rank count, and rank r on device r of host "host-a" (uid 1).
    std::string AnalysisSql() const;

    // Writes the four files into `folder` (created when missing).
    void WriteAll(const std::filesystem::path& folder) const;
    static void WriteText(const std::filesystem::path& path, const std::string& text);

    // The figures (see above), by index.
    static double StartMicroseconds(size_t step, size_t op, size_t rank);
    static double Elapse(size_t op, size_t rank);
    static double Transit(size_t op, size_t rank);
    static double Wait(size_t rank);
    static constexpr double SYNC = 0.25;
    static constexpr double IDLE = 0.125;
    static double SdmaSize(size_t op);
    static double LinkSize(size_t op);
    static double LinkTime(size_t op);
    double LinkSizeOf(size_t op) const;
    double SdmaSizeOf(size_t op) const;
    double ElapseOf(size_t op, const std::string& rank) const;
    double TotalElapse(size_t group, const std::string& rank) const;

private:
    ClusterOutputModel model;
};

}  // namespace Vorn::Test
