#pragma once
// The rows the cluster queries answer with; the queries fill them from either storage.

#include <string>

namespace Vorn::Module {

// Summed "Total Op Info" time of one rank in one group (microseconds, 3 decimals).
struct GroupCommunicationTime {
    double commTime = 0;
    std::string rankId;
    std::string rankSet;
    std::string pgName;
    std::string groupIdHash;
};

}  // namespace Vorn::Module
