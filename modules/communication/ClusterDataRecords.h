#pragma once
// The rows the cluster import writes into a cluster database, and the cluster's base
// information. Plain values: copying one copies every text, list and map it holds.
//
// How the rows tie together: time and bandwidth rows carry their group's hash in opSuffix
// and the group row's id in stageId; matrix rows carry the group row's id in groupId.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Timeline {

// One communication group: a row of the group table "group_id".
struct CommunicationGroupInfo {
    int64_t id = 0;
    std::string type;         // "unknown" for groups the communication files introduce
    std::string groupIdHash;  // the hash operator keys carry after "@"; "p2p" for the p2p group
    std::string groupId;
    std::vector<std::string> ranks;  // as the group file lists them; not stored
    std::string rankSet;             // "(0, 1)" or "p2p"
    std::string pgName;
};

// One communication operator of one rank in one iteration: a row of "communication_time_info".
struct CommunicationTimeInfo {
    std::string iterationId;
    std::string stageId;  // the group row's id
    std::string rankId;
    std::string opName;
    std::string opSuffix;  // the group's hash
    uint64_t startTime = 0;  // nanoseconds; stored as at most the largest signed 64-bit value
    double elapseTime = 0;
    double synchronizationTimeRatio = 0;
    double synchronizationTime = 0;
    double transitTime = 0;
    double waitTimeRatio = 0;
    double waitTime = 0;
    double idleTime = 0;
};

// One transport type of one operator: a row of "communication_bandwidth_info".
struct CommunicationBandwidthInfo {
    std::string iterationId;
    std::string rankId;
    std::string stageId;
    std::string opName;
    std::string opSuffix;
    std::string transportType;
    double bandwidthSize = 0;
    double bandwidthUtilization = 0;
    double largePackageRatio = 0;
    std::string sizeDistribution;  // JSON object text: {"4":[3,1.5]}
    double transitSize = 0;
    double transitTime = 0;
    // Packet size text -> (count, duration); only the totals use it, it is not stored.
    std::unordered_map<std::string, std::pair<double, double>> sizeDistributionMap;
};

// One source/destination pair of one operator: a row of "communication_matrix".
struct CommunicationMatrixInfo {
    std::string groupId;  // the group row's id
    std::string iterationId;
    std::string opSort;
    std::string opName;
    std::string groupName;
    int32_t srcRank = 0;
    int32_t dstRank = 0;
    std::string transportType;
    double transitSize = 0;
    double transitTime = 0;
    double bandwidth = 0;
};

// One row of "cluster_step_trace_time.csv": a row of "step_statistic_info".
struct StepStatistic {
    std::string rankId;
    std::string stepId;
    std::string stageId;
    double computeTime = 0;
    double pureCommunicationTime = 0;
    double overlapCommunicationTime = 0;
    double communicationTime = 0;
    double freeTime = 0;
    double stageTime = 0;
    double bubbleTime = 0;
    double pureCommunicationExcludeReceiveTime = 0;
    double preparing = 0;
    double totalTime = 0;  // not stored
    int64_t dpIndex = 0;
    int64_t ppIndex = 0;
    int64_t tpIndex = 0;
};

// The row's times, each under the name of its column in the step statistics file.
inline std::array<std::pair<const char*, double*>, 9> NamedStepTimes(StepStatistic& row)
{
    return {{{"Computing", &row.computeTime},
             {"Communication(Not Overlapped)", &row.pureCommunicationTime},
             {"Overlapped", &row.overlapCommunicationTime},
             {"Communication", &row.communicationTime},
             {"Free", &row.freeTime},
             {"Stage", &row.stageTime},
             {"Bubble", &row.bubbleTime},
             {"Communication(Not Overlapped and Exclude Receive)", &row.pureCommunicationExcludeReceiveTime},
             {"Preparing", &row.preparing}}};
}

}  // namespace Vorn::Module::Timeline

namespace Vorn::Module {

// The cluster's base information as the import stores it.
struct ClusterBaseInfoRecord {
    std::string filePath;
    std::string ranks;  // not written: the insert collects ranks and steps itself
    std::string steps;
    std::string ppStages;
    std::string stages;
    Protocol::ParallelStrategyConfig config;
    std::string level;
};

// Operator types of one step: `opType` is an operator name without digits and "_".
struct OpTypeStatistics {
    std::string opType;
    std::string group;  // the group's hash
    uint64_t count = 0;

    bool operator==(const OpTypeStatistics&) const = default;
};

}  // namespace Vorn::Module
