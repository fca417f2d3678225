#pragma once
// What an advice computation passes to its trace query. The module's own checks run first:
// orderBy is one of the query's sortable columns and order is "ASC" or "DESC".

#include <cstdint>
#include <string>

#include "modules/timeline/sql/AdviceSqlRecords.h"

namespace Vorn::Module::Advisor {

struct AdvisorQueryParams {
    std::string orderBy;
    std::string order;
    uint64_t currentPage = 0;  // from 1; read by the paged fusion query only
    uint64_t pageSize = 0;
    uint64_t startTime = 0;  // ns after the minimum timestamp; equal ends mean no window
    uint64_t endTime = 0;
    std::string rankId;
    std::string deviceId;  // decimal device id of the rank's tasks
};

// One entry of the fusion rule table: the operator types of a run in execution order and the
// operator that could replace the run.
using FusionRule = Timeline::SqlFusionRule;

}  // namespace Vorn::Module::Advisor
