#pragma once
// "Memory/leaks/allocations": the allocation curve of one device and event type inside a
// window, padded to the window's ends, with the three usage lines as steps. Once the dump's parse
// has finished, the answer's body text of a curve is kept, so a repeat is neither read nor
// written again; a new import or a reset (a new import generation) drops it.

#include <string>
#include <vector>

#include "common/KeptRows.h"
#include "protocol/LeakRecords.h"
#include "modules/leaks/LodrinRequestHandler.h"
#include "protocol/LodrinMessages.h"

namespace Vorn::Module::Lodrin {

class QueryLodrinAllocationHandler : public LodrinRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // Visible for testing: the curve starts at the window's start (the last point before it,
    // or a zero point) and ends with a copy of its last point at the window's end.
    static void PadAllocations(std::vector<MemoryAllocation>& points,
                               const Protocol::LodrinMemoryAllocationReqParams& params);
    // Visible for testing: the first and last point of every run of equal values; empty when
    // the value is 0 everywhere.  7 at 10, 20, 30 and 9 at 40 -> (10, 7), (30, 7), (40, 9)
    static std::vector<Protocol::LodrinUsagePoint> BuildStepLine(const std::vector<MemoryAllocation>& points,
                                                                 uint64_t MemoryAllocation::*field);

private:
    // The curve's fields read from the database into `curve`.
    static void ReadCurve(FullDb::LodrinDatabase& database, const Protocol::LodrinMemoryAllocationReqParams& params,
                          Protocol::LodrinMemoryAllocationsResponse& curve);

    static constexpr uint64_t KEPT_CURVES = 4;
    KeptResults<std::string> keptCurves{KEPT_CURVES, [](const std::string& body) { return body.capacity(); }};
};

}  // namespace Vorn::Module::Lodrin
