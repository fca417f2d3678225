/*
 * Builds the items of the pipeline view: forward and backward phases numbered by micro-batch, and
 * point-to-point operators with their direction. Both queries take a statement from the caller,
 * bind its next free parameters and run it. QueryFpBpData collects all rows before it numbers
 * them, since the numbering depends on the earliest backward start in the whole result. It touches
 * `items` only once nothing can fail any more, so a false return leaves the list as it was.
 */
#include "modules/timeline/sql/TraceSqlPipeline.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>

#include "database/SqliteResultSet.h"
#include "framework/ServerLog.h"
#include "modules/timeline/sql/TraceQueryUtil.h"

namespace Vorn::Module::Timeline::TraceSql {

namespace {

using Protocol::TraceSliceItem;

constexpr const char* PIPELINE_THREAD = "FP/BP";
constexpr const char* FORWARD = "FP";
constexpr const char* BACKWARD = "BP";
constexpr std::string_view SEND_PREFIX = "trellop_send";
constexpr std::string_view RECEIVE_PREFIX = "trellop_receive";
constexpr const char* NO_RESULT_SET = "Failed to get result set for query fwd/bwd data.";

uint64_t Relative(int64_t value, uint64_t minTimestamp)
{
    const uint64_t absolute = TraceQueryUtil::NonNegative(value);
    // Times before minTimestamp become 0 instead of wrapping: with a minimum of 200, 500 gives 300
    // and 150 gives 0.
    return absolute > minTimestamp ? absolute - minTimestamp : 0;
}

// `type` goes into the item's cname, the field the pipeline view reads as its type.
TraceSliceItem PhaseItem(const SqliteResultSet& row, const char* prefix, const char* type, const std::string& rankId,
                         uint64_t minTimestamp)
{
    // The prefix selects the columns: "fp" reads fpDuration, fpStart and fpEnd.
    const std::string phase(prefix);
    TraceSliceItem item;
    // Holds the place until QueryFpBpData writes the micro-batch number.
    item.name = "0";
    item.duration = TraceQueryUtil::NonNegative(row.GetInt64(phase + "Duration"));
    item.startTime = Relative(row.GetInt64(phase + "Start"), minTimestamp);
    item.endTime = Relative(row.GetInt64(phase + "End"), minTimestamp);
    item.threadId = PIPELINE_THREAD;
    item.processId = rankId;
    item.cname = type;
    return item;
}

std::unique_ptr<SqliteResultSet> RunWithRange(SqliteStatement& statement, const TimeRange& range)
{
    statement.BindUint64(statement.TakeNextParamIndex(), range.first);
    statement.BindUint64(statement.TakeNextParamIndex(), range.second);
    return statement.ExecuteQuery();
}

// Micro-batch number of row `row`: ((row mod L) mod g) + g * (row div L), L = g * c, kept to
// 16 bits like the parameters.
uint16_t MicroBatchNumber(uint64_t row, const ParallelParameters& parameters)
{
    // Widened to 64 bits so that the product below is not limited by the parameters' 16 bits.
    // Neither parameter may be 0, as both are used as divisors. With g = 2 and c = 3 the cycle is
    // 6: rows 0 to 5 get 0, 1, 0, 1, 0, 1, and rows 6 and 7 get 2 and 3.
    const uint64_t groupSize = parameters.groupSize;
    const uint64_t cycle = groupSize * parameters.chunkCount;
    return static_cast<uint16_t>((row % cycle) % groupSize + groupSize * (row / cycle));
}

}  // namespace

bool QueryFpBpData(SqliteStatement* statement, const std::string& rankId, uint64_t minTimestamp,
                   const TimeRange& range, std::vector<Protocol::TraceSliceItem>& items)
{
    std::unique_ptr<SqliteResultSet> rows = statement != nullptr ? RunWithRange(*statement, range) : nullptr;
    if (!rows) {
        Server::ServerLog::Error(NO_RESULT_SET, statement != nullptr ? statement->GetErrorMessage() : "");
        return false;
    }
    std::vector<TraceSliceItem> forward;
    std::vector<TraceSliceItem> backward;
    uint64_t earliestBackwardStart = std::numeric_limits<uint64_t>::max();
    while (rows->Next()) {
        forward.push_back(PhaseItem(*rows, "fp", FORWARD, rankId, minTimestamp));
        backward.push_back(PhaseItem(*rows, "bp", BACKWARD, rankId, minTimestamp));
        earliestBackwardStart = std::min(earliestBackwardStart, backward.back().startTime);
    }
    if (forward.empty() || backward.empty()) {
        Server::ServerLog::Error("Failed to query fwd/bwd data due to empty result.");
        return false;
    }
    ParallelParameters parameters;
    // When the first row already has the earliest backward start, the default parameters are used
    // and nothing is calculated.
    if (backward.front().startTime != earliestBackwardStart &&
        !CalculateParallelParameters(forward, backward, earliestBackwardStart, parameters)) {
        Server::ServerLog::Error("Failed to calculate parallel parallel.");
        return false;
    }
    // Both phases of a row share one number and are appended as a pair, forward first.
    for (size_t row = 0; row < forward.size(); ++row) {
        const std::string number = std::to_string(MicroBatchNumber(row, parameters));
        forward[row].name = number;
        backward[row].name = number;
        items.push_back(std::move(forward[row]));
        items.push_back(std::move(backward[row]));
    }
    return true;
}

bool CalculateParallelParameters(const std::vector<Protocol::TraceSliceItem>& /*forwardItems*/,
                                 const std::vector<Protocol::TraceSliceItem>& backwardItems,
                                 uint64_t earliestBackwardStart, ParallelParameters& parameters)
{
    const size_t count = backwardItems.size();
    if (count == 0) {
        parameters = {1, 2};
        return true;
    }
    // The group size is the length of the first strictly rising run of backward starts. For 50,
    // 60, 30, 40, 10, 20 the run is 2 and the earliest start is at index 4, which gives 4 / 2 + 1
    // = 3 chunks.
    size_t groupSize = 1;
    while (groupSize < count && backwardItems[groupSize].startTime > backwardItems[groupSize - 1].startTime) {
        ++groupSize;
    }
    const auto earliest = std::find_if(backwardItems.begin(), backwardItems.end(), [&](const TraceSliceItem& item) {
        return item.startTime == earliestBackwardStart;
    });
    const size_t earliestAt = earliest == backwardItems.end() ? 1 : static_cast<size_t>(earliest - backwardItems.begin());
    // A group larger than 16 bits can hold fits no parameters.
    if (groupSize > std::numeric_limits<uint16_t>::max() || earliestAt % groupSize != 0) {
        return false;
    }
    const auto chunkCount = static_cast<uint16_t>(earliestAt / groupSize + 1);
    parameters.groupSize = static_cast<uint16_t>(groupSize);
    // A count of 65536 becomes 0 in 16 bits; 1 takes its place so that the cycle in
    // MicroBatchNumber is never 0.
    parameters.chunkCount = chunkCount == 0 ? 1 : chunkCount;
    return true;
}

// Only the start of the name counts and case matters; any other name, even an empty one, is taken
// as a batch.
const char* PointToPointType(const std::string& name)
{
    if (name.starts_with(SEND_PREFIX)) {
        return "SEND";
    }
    if (name.starts_with(RECEIVE_PREFIX)) {
        return "RECV";
    }
    return "BATCH_SEND_RECV";
}

bool QueryP2POperatorData(SqliteStatement* statement, const std::string& rankId, uint64_t minTimestamp,
                          const TimeRange& range, std::vector<Protocol::TraceSliceItem>& items)
{
    if (statement == nullptr || rankId.empty()) {
        Server::ServerLog::Error("Failed to query p2p operator data due to null statement or empty rand id.");
        return false;
    }
    // minTimestamp must be bound before the range, since parameters are filled in order.
    statement->BindUint64(statement->TakeNextParamIndex(), minTimestamp);
    std::unique_ptr<SqliteResultSet> rows = RunWithRange(*statement, range);
    if (!rows) {
        Server::ServerLog::Error(NO_RESULT_SET, statement->GetErrorMessage());
        return false;
    }
    while (rows->Next()) {
        TraceSliceItem item;
        item.name = rows->GetStringByName("name");
        item.threadId = rows->GetStringByName("tid");
        item.processId = rows->GetStringByName("pid");
        // The start is stored as the statement yields it; unlike in PhaseItem, nothing is
        // subtracted here.
        item.startTime = TraceQueryUtil::NonNegative(rows->GetInt64("startTime"));
        item.duration = TraceQueryUtil::NonNegative(rows->GetInt64("duration"));
        item.cname = PointToPointType(item.name);
        items.push_back(std::move(item));
    }
    // A result without rows is a success here, while QueryFpBpData reports it as a failure.
    return true;
}

}  // namespace Vorn::Module::Timeline::TraceSql
