#pragma once
// The statement of the kernel-details page of a profiler database: compute kernels of one
// device (COMPUTE_TASK_INFO joined to TASK) and, unless only computing kernels are asked for,
// one row per communication operator name (COMMUNICATION_OP joined to TASK), under one
// filter, window, order and page.
//
// Columns a request names must be columns of the page, and are written quoted:
//   filter {"type", "cast"} on the compute part ->  AND "type" IN ( SELECT id FROM STRING_IDS
//       WHERE lower(value) LIKE lower(?) )   (the compute columns hold string ids)
//   filter {"nameIds.realName", ...}          ->  logged, no statement
//   orderBy "blockNum" on a "blockDim" file   ->  ORDER by "blockDim" ...
//   orderBy ":x"                              ->  logged, the page comes unsorted
//
// Placeholders in order: without computingOnly, each filter value ("%v%"); the device id;
// each filter value again; with a window, its start and end (absolute); LIMIT; OFFSET.

#include <cstdint>
#include <string>

#include "protocol/TimelineRequests.h"

namespace Vorn::Module::FullDb {

// The whole page statement; empty (after a log line) when a filter names a column outside
// the page.
std::string BuildKernelDetailSql(const Protocol::KernelDetailsParams& params, const std::string& blockColumn);
// "main_trell_tmp" and "main_trell": one row per communication operator name, with the literal
// core type "TRELL", block count 0 and "N/A" tensor texts.
std::string BuildTrellKernelCte(const Protocol::KernelDetailsParams& params, const std::string& blockColumn);
// " WHERE 1 AND lower("<column>") LIKE lower(?) ..." over the communication rows; empty
// without filters. Throws DatabaseException for a column outside the page.
std::string BuildTrellFilterClause(const Protocol::KernelDetailsParams& params, const std::string& blockColumn);
// "main_other_tmp" and "main_other": the compute kernels of the bound device.
std::string BuildComputeKernelCte(const Protocol::KernelDetailsParams& params, const std::string& blockColumn);
// The compute rows' filter: name and taskId as text, the other columns through STRING_IDS.
// Throws DatabaseException for a column outside the page.
std::string BuildComputeFilterClause(const Protocol::KernelDetailsParams& params, const std::string& blockColumn);

// OFFSET of a page counted from 1. A page that lies beyond the 64-bit range (page 0
// included) gives the largest offset, so it reads no rows.
uint64_t PageOffset(uint64_t currentPage, uint64_t pageSize);

}  // namespace Vorn::Module::FullDb
