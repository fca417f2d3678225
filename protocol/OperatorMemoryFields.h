#pragma once
// The fields of one operator memory block, the one list that the memory CSV row, the imported
// "operator" table's row and the answered row share. Only the three times differ in how they
// are held: integers where the block is read or stored, text in the answer (where a block that
// was never released has no number).

#include <string>

namespace Vorn::Protocol {

template <typename Time>
struct OperatorMemoryFields {
    std::string name;
    double size = 0;
    Time allocationTime{};
    Time releaseTime{};
    double duration = 0;
    Time activeReleaseTime{};
    double activeDuration = 0;
    double allocationTotalAllocated = 0;
    double allocationTotalReserved = 0;
    double allocationTotalActive = 0;
    double releaseTotalAllocated = 0;
    double releaseTotalReserved = 0;
    double releaseTotalActive = 0;
    std::string streamPtr;
};

}  // namespace Vorn::Protocol
