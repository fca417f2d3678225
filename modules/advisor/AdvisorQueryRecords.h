#pragma once
// What an advice computation hands the trace databases: the query record and the rule tables.

#include <cstdint>
#include <string>

#include "modules/timeline/sql/AdviceSqlRecords.h"

namespace Vorn::Module::Advisor {

// The query record each advice computation fills. The caller has already restricted orderBy
// to its own list of sortable columns and order to "ASC" or "DESC".
struct AdvisorQueryParams {
    std::string orderBy;
    std::string order;
    uint64_t currentPage = 0;  // from 1
    uint64_t pageSize = 0;
    uint64_t startTime = 0;  // ns, relative to the global minimum timestamp; equal ends: no window
    uint64_t endTime = 0;
    std::string rankId;
    std::string deviceId;  // the rank's device number as text
};

// Supported input and output data types of one AI CPU operator type.
using AICpuTypeRule = Timeline::AdviceTypeRule;
using AiCpuSupportedDataTypes = Timeline::AdviceTypeRule;
// The operator types of a fusible run, in order, and the fused operator that replaces it.
using FusionRule = Timeline::SqlFusionRule;

}  // namespace Vorn::Module::Advisor
