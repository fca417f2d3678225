#pragma once
// Messages of the advisor module: the parameter block of the six paged advice queries, the
// advice rows, and the rows the trace databases hand the advice queries.

#include <cstdint>
#include <string>
#include <vector>

namespace Vorn::Protocol {

// Parameters of the six advice queries ("advisor/affinity_optimizer", ...). Every key is
// optional; a missing or mistyped value keeps the default.
struct AdvisorQueryParams {
    std::string rankId;
    uint32_t current = 0;  // page number from 1
    uint32_t pageSize = 0;
    std::string orderBy;
    std::string order;
    uint64_t startTime = 0;
    uint64_t endTime = 0;
};

// The common first part of every advice row: one trace slice of the rank.
struct AdvisorSliceItem {
    std::string id;
    std::string rankId;
    uint64_t startTime = 0;
    uint64_t duration = 0;
    std::string pid;
    std::string tid;
    uint64_t depth = 0;
};

// A run of kernels that one fused operator could replace.
struct FusibleOperatorItem : AdvisorSliceItem {
    std::string name;
    std::string originOpList;  // the rule's operator types joined by ", "
    std::string fusedOp;
    std::string note;
};

// One page of fusible runs: the body of "advisor/operator_fusion".
struct FusibleOperatorResult {
    uint64_t count = 0;  // matches over all pages
    std::string dbPath;
    std::vector<FusibleOperatorItem> data;
};

// One operator the AI CPU, operator-library and dispatch queries of the trace databases
// find; the advice rows are built from it. A query fills the columns its statement selects.
struct AdvisorOpItem {
    std::string id;
    std::string name;
    std::string type;
    uint64_t startTime = 0;  // ns, relative to the global minimum timestamp
    uint64_t duration = 0;   // ns
    std::string pid;
    std::string tid;
    uint64_t depth = 0;
    std::string input;   // lower-cased input data types
    std::string output;  // lower-cased output data types
};

}  // namespace Vorn::Protocol
