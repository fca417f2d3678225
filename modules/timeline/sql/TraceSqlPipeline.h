#pragma once
// Row readers of the pipeline view: forward/backward phases numbered by micro-batch, and
// point-to-point communication operators classed as send, receive or batched send-receive.
// Both database kinds prepare their own statements and hand them here.
//
// Numbering: with group size g and chunk count c each block of g numbers repeats c times;
// g = 4, c = 2 numbers the rows 0 1 2 3 0 1 2 3 4 5 6 7 4 5 6 7 8 ...

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "database/SqliteStatement.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline::TraceSql {

// Absolute (start, end) nanoseconds bound to the statements' window placeholders.
using TimeRange = std::pair<uint64_t, uint64_t>;

struct ParallelParameters {
    uint16_t groupSize = 1;
    uint16_t chunkCount = 1;
};

// Binds the range to the statement's two placeholders and reads its rows (fpStart, fpEnd,
// bpStart, bpEnd, fpDuration, bpDuration). Appends, per row, an "FP" then a "BP" item named
// by the row's micro-batch number, with times relative to `minTimestamp` and the rank id as
// process id. False, logged, with `items` unchanged, when the statement gives no result set,
// no row, or backward phases whose order fits no group size and chunk count.
bool QueryFpBpData(SqliteStatement* statement, const std::string& rankId, uint64_t minTimestamp,
                   const TimeRange& range, std::vector<Protocol::TraceSliceItem>& items);

// From the backward phases in row order: the group size is the length of the leading run of
// increasing starts, the chunk count follows from where the earliest start lies. False, with
// `parameters` unchanged, when that position is not a multiple of the group size.
bool CalculateParallelParameters(const std::vector<Protocol::TraceSliceItem>& forwardItems,
                                 const std::vector<Protocol::TraceSliceItem>& backwardItems,
                                 uint64_t earliestBackwardStart, ParallelParameters& parameters);

// The kind of a point-to-point operator by its name: "trellop_send..." SEND,
// "trellop_receive..." RECV, anything else BATCH_SEND_RECV (the prefixes with their case).
const char* PointToPointType(const std::string& name);

// Binds minTimestamp, range start and range end and appends one item per row (pid, tid, name,
// startTime, duration), typed by the name: "trellop_send..." SEND, "trellop_receive..." RECV,
// anything else BATCH_SEND_RECV. False, logged, for a null statement, an empty rank id or no
// result set.
bool QueryP2POperatorData(SqliteStatement* statement, const std::string& rankId, uint64_t minTimestamp,
                          const TimeRange& range, std::vector<Protocol::TraceSliceItem>& items);

// Phases of the pairs in the connection's temporary tmpFwdbwdFlow, either database kind. The
// pairs where the order of backward starts turns are boundaries (pair 1 included); each row
// covers the pairs after one boundary (from pair 1 for the first row) up to and including the
// next: its first pair's forward start and backward end, its last pair's forward end and
// backward start.
// Binds the range of the forward start.
//   pairs (fwd, bwd) (10, 30) (15, 29) (20, 40) (25, 39), each 1 long -> rows
//   fwd 10-16, bwd 29-31 and fwd 20-26, bwd 39-41
inline constexpr const char* FWD_BWD_PHASES_SQL =
    "WITH increaseEndIndex AS ( \n"
    "    SELECT d1.rowNum as endIndex \n"
    "    FROM tmpFwdbwdFlow d1 LEFT JOIN tmpFwdbwdFlow d2 ON d2.rowNum = d1.rowNum + 1\n"
    "    WHERE d2.bwdStart > d1.bwdStart OR d2.bwdStart IS NULL\n"
    "), flowsAscByBwd AS ( \n"
    "    SELECT fwdStart, bwdStart, rowNum as oldRowNum, \n"
    "    ROW_NUMBER() OVER (ORDER BY bwdStart) AS rowNum \n"
    "    FROM tmpFwdbwdFlow \n"
    "), decreaseEndIndex AS ( \n"
    "    SELECT d1.oldRowNum as endIndex \n"
    "    FROM flowsAscByBwd d1 LEFT JOIN flowsAscByBwd d2 ON d2.rowNum = d1.rowNum - 1 \n"
    "    WHERE d1.fwdStart > d2.fwdStart OR d2.fwdStart IS NULL OR d1.rowNum = 1 \n"
    "), possibleIndex AS ( \n"
    "    SELECT * FROM increaseEndIndex WHERE endIndex is NOT NULL\n"
    "    UNION \n"
    "    SELECT * FROM decreaseEndIndex WHERE endIndex is NOT NULL\n"
    "    ORDER BY endIndex \n"
    "), possibleData AS ( \n"
    "    SELECT nextFpEnd, nextBpStart, prevFpStart, prevBpEnd, \n"
    "        ROW_NUMBER() OVER (ORDER BY boundary) AS rowNum FROM ( \n"
    "        SELECT 0 AS boundary, 0 AS nextFpEnd, 0 AS nextBpStart, fwdStart AS prevFpStart, \n"
    "            bwdEnd AS prevBpEnd \n"
    "        FROM tmpFwdbwdFlow WHERE rowNum = 1 \n"
    "        UNION ALL \n"
    "        SELECT d1.rowNum, d1.fwdEnd, d1.bwdStart, COALESCE(d2.fwdStart, 0), COALESCE(d2.bwdEnd, 0) \n"
    "        FROM tmpFwdbwdFlow d1 LEFT JOIN tmpFwdbwdFlow d2 ON d2.rowNum = d1.rowNum + 1 \n"
    "        WHERE d1.rowNum in possibleIndex) \n"
    ") \n"
    "SELECT d1.prevFpStart as fpStart, d1.prevBpEnd as bpEnd, d2.nextFpEnd as fpEnd, d2.nextBpStart as bpStart, \n"
    "d2.nextFpEnd - d1.prevFpStart as fpDuration, d1.prevBpEnd - d2.nextBpStart as bpDuration \n"
    "FROM possibleData d1 JOIN possibleData d2 ON d2.rowNum = d1.rowNum + 1 \n"
    "WHERE d1.prevFpStart >= ? AND d1.prevFpStart <= ?";

}  // namespace Vorn::Module::Timeline::TraceSql
