#pragma once
// The rows the cluster queries answer with. Times are microseconds or milliseconds as each
// field says; the queries fill them from either storage.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/CommunicationMessages.h"

namespace Vorn::Module {

// Summed "Total Op Info" time of one rank in one group (microseconds, 3 decimals).
struct GroupCommunicationTime {
    double commTime = 0;
    std::string rankId;
    std::string rankSet;
    std::string pgName;
    std::string groupIdHash;
};

// One operator of a slow rank set against the fast rank (microseconds, 3 decimals).
struct SlowOperatorCompare {
    std::string opName;
    double startTimeOfSlow = 0;
    double diffElapseTime = 0;
    double elapseTimeOfSlow = 0;
    double startTimeOfFast = 0;
    double elapseTimeOfFast = 0;
};

struct SlowRankEntry {
    std::string rankId;
    std::vector<SlowOperatorCompare> opList;
};

// The operator-details query appends straight to the response's list.
using CommunicationOperatorDetail = Protocol::OperatorDetailsItem;

// One communication group as the matrix view lists it; rankSet reads "(0, 1, 2)".
struct CommunicationGroupInfo {
    std::string rankSet;
    std::string groupIdHash;
    std::string pgName;
};

// One source/destination cell of the matrix: kept as read until the answer is written.
using MatrixInfo = Protocol::MatrixLinkRow;

// The row ids of one matrix (group, step, operator) where a storage keeps them: the rows lie
// between `first` and `last` (rows of other matrices may lie between them too).
struct MatrixRowSpan {
    int64_t first = 0;
    int64_t last = -1;
};

// One transport of one operator on one rank (4 decimals).
struct BandwidthInfo {
    std::string transportType;
    double transitSize = 0;
    double transitTime = 0;
    double bandwidth = 0;
    double largePackageRatio = 0;
};

// One rank's times of one operator (milliseconds, 4 decimals): the answered times and the
// rank they are of.
struct RankDuration : Protocol::DurationInfo {
    std::string rankId;
};

// Start (from the global minimum) and duration of one operator on one rank, nanoseconds.
struct OperatorTimelineItem {
    std::string rankId;
    std::string opName;
    uint64_t startTime = 0;
    uint64_t elapseTime = 0;
};

struct PacketInfo {
    std::string transportType;
    double transitSize = 0;
    double transitTime = 0;
};

struct BandwidthContentionInfo {
    std::string opName;
    double startTime = 0;
    double duration = 0;
    double bandwidth = 0;
};

struct RetransmissionInfo {
    std::string iterationId;
    std::string rankSet;  // as stored
    std::string opName;
    double minElapseTime = 0;
    double maxTransitTime = 0;
};

// The cluster rows of two advisor analyses, read together where the storage can: every rank's
// SDMA operators by rank id, and the retransmission groups.
struct ClusterAdvisorRows {
    std::map<std::string, std::vector<BandwidthContentionInfo>> sdmaOperatorsByRank;
    std::vector<RetransmissionInfo> retransmission;
};

}  // namespace Vorn::Module
