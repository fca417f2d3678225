#pragma once
// Messages of the advisor module: the six paged advice queries and the export of the
// affinity-API advice, the parameter block of the queries, the advice rows, and the rows the
// trace databases hand the advice queries.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/ProtocolMessage.h"
#include "protocol/SharedNames.h"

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

// An operator or API with the advice for it: the AI CPU, operator-library and dispatch rows.
struct AdvisorNoteItem : AdvisorSliceItem {
    std::string name;
    std::string note;
};

struct AICpuOperatorItem : AdvisorNoteItem {};
struct BrqnnOperatorItem : AdvisorNoteItem {};
struct OperatorDispatchItem : AdvisorNoteItem {};

// An optimizer in use and the one proposed.
struct AffinityOptimizerItem : AdvisorSliceItem {
    std::string originOptimizer;
    std::string replaceOptimizer;
};

// An API in use and its replacement.
struct AffinityAPIItem : AdvisorSliceItem {
    std::string name;
    std::string originAPI;
    std::string replaceAPI;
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

// ---------------------------------------------------------------------------------------
// Requests: the six queries hold their parameter block; the export its fields.

class AffinityOptimizerRequest : public Request {
public:
    AffinityOptimizerRequest() : Request(CMD_ADVISOR_AFFINITY_OPTIMIZER) {}
    AdvisorQueryParams params;
};

class AffinityAPIRequest : public Request {
public:
    AffinityAPIRequest() : Request(CMD_ADVISOR_AFFINITY_API) {}
    AdvisorQueryParams params;
};

class OperatorFusionRequest : public Request {
public:
    OperatorFusionRequest() : Request(CMD_ADVISOR_OPERATOR_FUSION) {}
    AdvisorQueryParams params;
};

class AICpuOperatorRequest : public Request {
public:
    AICpuOperatorRequest() : Request(CMD_ADVISOR_AICPU_OPERATOR) {}
    AdvisorQueryParams params;
};

class BrqnnOperatorRequest : public Request {
public:
    BrqnnOperatorRequest() : Request(CMD_ADVISOR_BRQNN_OPERATOR) {}
    AdvisorQueryParams params;
};

class OperatorDispatchRequest : public Request {
public:
    OperatorDispatchRequest() : Request(CMD_ADVISOR_OPERATOR_DISPATCH) {}
    AdvisorQueryParams params;
};

class ExportAffinityAPIRequest : public Request {
public:
    ExportAffinityAPIRequest() : Request(CMD_ADVISOR_EXPORT_AFFINITY_API) {}

    std::string rankId;
    std::string orderBy = "duration";
    std::string order = "descend";
    uint64_t startTime = 0;
    uint64_t endTime = 0;
};

// ---------------------------------------------------------------------------------------
// Responses: the rows of the requested page, the rows found, the trace database read.

class AffinityOptimizerResponse : public Response {
public:
    AffinityOptimizerResponse() : Response(CMD_ADVISOR_AFFINITY_OPTIMIZER) {}

    uint64_t count = 0;
    std::string dbPath;
    std::vector<AffinityOptimizerItem> data;
};

class AffinityAPIResponse : public Response {
public:
    AffinityAPIResponse() : Response(CMD_ADVISOR_AFFINITY_API) {}

    uint64_t count = 0;
    std::string dbPath;
    std::vector<AffinityAPIItem> data;
};

class OperatorFusionResponse : public Response {
public:
    OperatorFusionResponse() : Response(CMD_ADVISOR_OPERATOR_FUSION) {}

    uint64_t count = 0;
    std::string dbPath;
    std::vector<FusibleOperatorItem> data;
};

class AICpuOperatorResponse : public Response {
public:
    AICpuOperatorResponse() : Response(CMD_ADVISOR_AICPU_OPERATOR) {}

    uint64_t count = 0;
    std::string dbPath;
    std::vector<AICpuOperatorItem> data;
};

class BrqnnOperatorResponse : public Response {
public:
    BrqnnOperatorResponse() : Response(CMD_ADVISOR_BRQNN_OPERATOR) {}

    uint64_t count = 0;
    std::string dbPath;
    std::vector<BrqnnOperatorItem> data;
};

class OperatorDispatchResponse : public Response {
public:
    OperatorDispatchResponse() : Response(CMD_ADVISOR_OPERATOR_DISPATCH) {}

    uint64_t count = 0;
    std::string dbPath;
    std::vector<OperatorDispatchItem> data;
};

class ExportAffinityAPIResponse : public Response {
public:
    ExportAffinityAPIResponse() : Response(CMD_ADVISOR_EXPORT_AFFINITY_API) {}

    uint64_t count = 0;  // rows exported
    std::string filePath;
    bool exceedingFileLimit = false;
};

}  // namespace Vorn::Protocol
