#pragma once
// Checks that the handlers of paged and filtered timeline commands run on a request's
// parameters before any database work. Each leaves exactly one fixed message in `error`
// when it refuses; they read nothing else, change nothing and keep no state.
//
// Times are offsets in nanoseconds from the global minimum timestamp `minTimestamp` and
// are compared as unsigned numbers: a window refuses an end before its start, and an end
// that overflows when the minimum is added ("<prefix> end time is invalid"). Pages are
// tested as signed: a value read as 2^63 or more is "page size or current page is too big".
//
// These are not the last line of defence for SQL: the queries bind values and whitelist
// and quote every column they name.

#include <cstdint>
#include <string>

#include "protocol/TimelineRequests.h"

namespace Vorn::Protocol {

// The window [start, end]: "<prefix> start time is bigger than end time" when the end lies
// before the start, else "<prefix> end time is invalid" when the end overflows once the
// minimum is added.
bool CheckTimeWindow(int64_t startTime, int64_t endTime, uint64_t minTimestamp, const char* prefix,
                     std::string& error);
// "unit/kernelDetails": current and page size not 0, then the window. Refuses only by
// leaving a message in `error`.
void CheckKernelDetailParams(const KernelDetailsParams& params, uint64_t minTimestamp, std::string& error);
// "unit/systemView", "unit/systemViewTrace": a known layer, pages 1..1000 and
// 1..10000000000, then the window.
bool CheckSystemViewParams(const SystemViewParams& params, uint64_t minTimestamp, std::string& error);
// "unit/threads": the window, then the depth range.
bool CheckUnitThreadsParams(const UnitThreadsParams& params, uint64_t minTimestamp, std::string& error);
// "memcpy/total/list": no zero page, then the window.
bool CheckMemcpyOverallParams(const MemcpyOverallParams& params, uint64_t minTimestamp, std::string& error);
// "kernel/total/list": no zero page, the window, then order and orderBy from fixed lists
// (an empty order passes whatever orderBy holds).
bool CheckKernelOverallParams(const KernelOverallParams& params, uint64_t minTimestamp, std::string& error);
// "systemView/overall", "systemView/overall/more/details", "memcpy/detail/list": no zero
// page, the window, then the custom classification rules.
bool CheckSystemViewOverallParams(const SystemViewOverallParams& params, uint64_t minTimestamp, std::string& error);
// "unit/eventView": a process id, the page range, valid filter column names, the window.
bool CheckEventsViewParams(const EventsViewParams& params, uint64_t minTimestamp, std::string& error);
// "query/all/same/operators/duration": a valid orderBy, the window, the depth range, a
// non-empty process list of non-empty entries, then the page range.
bool CheckThreadsSameOperatorParams(const UnitThreadsOperatorsParams& params, uint64_t minTimestamp,
                                    std::string& error);
// "systemView/kernelMfu/list": rank ids, page range, name texts, then orderBy and order
// from fixed lists and given together.
bool CheckKernelMfuListParams(const KernelMfuListParams& params, std::string& error);
// "systemView/systemViewFtraceStat": no zero page, a valid orderBy, then valid filter
// column names and values.
bool CheckFtraceStatParams(const SystemViewFtraceStatParams& params, std::string& error);

}  // namespace Vorn::Protocol
