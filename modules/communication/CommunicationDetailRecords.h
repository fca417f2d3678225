#pragma once
// The communication figures of one operator on one rank, as the slice detail shows them.

#include <string>
#include <vector>

namespace Vorn::Module {

struct CommunicationDetailBandwidth {
    std::string transportType;
    double transitSize = 0.0;
    double transitTime = 0.0;
    double bandwidth = 0.0;
};

// Times in milliseconds, as stored.
struct CommunicationDetailTime {
    double transitTime = 0.0;
    double waitTime = 0.0;
    std::vector<CommunicationDetailBandwidth> bandwidthList;
};

}  // namespace Vorn::Module
