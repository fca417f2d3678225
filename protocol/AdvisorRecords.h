#pragma once
// Rows that the trace databases hand to the advisor: the operator rows of the AI CPU,
// operator-library and dispatch queries, and the rows of the fusion query. Texts start
// empty and numbers 0; a query fills only the fields its statement selects.

#include <cstdint>
#include <string>

namespace Vorn::Protocol {

// One operator task or runtime call found by an advice query.
struct AdvisorOpItem {
    std::string id;
    std::string name;
    std::string type;
    uint64_t startTime = 0;  // ns after the minimum timestamp
    uint64_t duration = 0;   // ns
    std::string pid;
    std::string tid;
    uint64_t depth = 0;
    std::string input;   // lower-case data type, AI CPU query only
    std::string output;  // lower-case data type, AI CPU query only
};

// The part every advice row starts with: one slice of the rank's trace.
struct AdvisorSliceItem {
    std::string id;
    std::string rankId;
    uint64_t startTime = 0;  // ns after the minimum timestamp
    uint64_t duration = 0;   // ns
    std::string pid;
    std::string tid;
    uint64_t depth = 0;
};

// The first task of a run of tasks that one fused operator could replace.
struct FusibleOperatorItem : AdvisorSliceItem {
    std::string name;
    std::string originOpList;  // the run's operator types, joined with ", "
    std::string fusedOp;
    std::string note;
};

}  // namespace Vorn::Protocol
