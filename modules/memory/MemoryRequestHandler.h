#pragma once
// What every handler of the "memory" module shares: the handler base, the error table and
// the steps of the common frame, so that a handler reads as its own query and nothing else:
//
//   auto database = OpenRankDevice(RankId(params.rankId), params.deviceId);   // 3001 / 2001
//   if (database == nullptr) return SendFailure(std::move(response));
//   ...plain query, or RunCompareRoad(...) with the command's compare and baseline codes
//   return SendSuccess(std::move(response));
//
// A failure's code travels in the request's error context; the message given to the send is
// empty except where a handler says otherwise.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/RankIds.h"
#include "framework/BaseModule.h"
#include "framework/WsSession.h"
#include "modules/memory/VirtualMemoryDataBase.h"

namespace Vorn::Module::Memory {

inline constexpr int32_t RESPONSE_CODE = 9999;

// Codes of the memory error table that the frame itself records.
inline constexpr int32_t PARAMETER_ERROR = 1101;
inline constexpr int32_t DEVICE_ID_ERROR = 2001;
inline constexpr int32_t BASELINE_ID_ERROR = 2002;
inline constexpr int32_t DATABASE_ERROR = 3001;

// Base of the ten memory handlers: module "memory", asynchronous.
class MemoryRequestHandler : public ModuleRequestHandler {
public:
    explicit MemoryRequestHandler(std::string commandText);
    // Does nothing: every handler brings its own.
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// Error code -> message, the 29 codes of the module; built once, read only afterwards.
const std::map<int32_t, std::string>& MemoryErrorTable();
// The code's message, "Unknown error code" for a code outside the table.
std::string GetMemoryErrorMessage(int32_t code);
// Records {code, message} as the error of the request handled on this thread.
void SetRequestError(int32_t code);

template <typename Response>
bool SendSuccess(std::unique_ptr<Response> response)
{
    SendResponse(std::move(response), true, "", RESPONSE_CODE);
    return true;
}

// Sends the response as failed; the code was recorded before (SetRequestError).
template <typename Response>
bool SendFailure(std::unique_ptr<Response> response, const std::string& message = "")
{
    SendResponse(std::move(response), false, message, RESPONSE_CODE);
    return false;
}

// Records `code`, then sends the response as failed.
template <typename Response>
bool SendFailure(std::unique_ptr<Response> response, int32_t code, const std::string& message = "")
{
    SetRequestError(code);
    return SendFailure(std::move(response), message);
}

using MemoryDatabaseHandle = std::shared_ptr<VirtualMemoryDataBase>;

// The memory database of the file a rank id means in the request's project (RankResolver);
// null when none is registered (nothing recorded).
MemoryDatabaseHandle FindMemoryDatabase(const RankId& rank);
// The same; null with 3001 recorded.
MemoryDatabaseHandle OpenRank(const RankId& rank);
// OpenRank, then the device the rank ran on in that file into `deviceId`; null with 3001 or
// 2001 recorded. With `project`, the rank as that project means it (a read ahead of a request).
MemoryDatabaseHandle OpenRankDevice(const RankId& rank, std::string& deviceId);
MemoryDatabaseHandle OpenRankDevice(const ProjectName& project, const RankId& rank, std::string& deviceId);

// The baseline's side of a comparison, read with no baseline change between its parts: a
// view asked while the baseline is set again reads the old baseline or the new one.
struct BaselineSide {
    std::string id;                 // the baseline's file id; empty when there is none
    MemoryDatabaseHandle database;  // null when the baseline has no memory database
    std::string deviceId;           // read only when asked for
    uint64_t offset = 0;            // the baseline's time offset in ns
};

// The baseline's side; an empty id with 2002 recorded. The baseline context may wait while a
// baseline parse runs; a wait of a second or more is logged with `command`.
BaselineSide ResolveBaselineSide(const std::string& command, bool withDevice);

// Which side of a comparison a query runs for.
enum class CompareSide {
    COMPARE,   // the rank's own data
    BASELINE,  // the baseline's data
};

// The codes of a command's compare road.
struct CompareCodes {
    int32_t compare = 0;   // the query on the rank's database failed
    int32_t baseline = 0;  // the query on the baseline's database failed
};

// One side's query: (database, the side's time offset in ns, side) -> success.
using CompareQuery = std::function<bool(VirtualMemoryDataBase& database, uint64_t fileOffset, CompareSide side)>;

// The compare road after the baseline's side: its database (3001), the compare side on
// `rankDatabase` with the rank's offset, then, when `deviceId` is given, the baseline's device
// id in its place (an empty one is accepted), then the baseline side with the baseline's
// offset. False with the failing code recorded.
bool RunCompareRoad(const std::string& rankId, const BaselineSide& baseline, VirtualMemoryDataBase& rankDatabase,
                    std::string* deviceId, CompareCodes codes, const CompareQuery& query);
// ResolveBaselineSide, then the road above.
bool RunCompareRoadOfCommand(const std::string& command, const std::string& rankId,
                             VirtualMemoryDataBase& rankDatabase, std::string* deviceId, CompareCodes codes,
                             const CompareQuery& query);

// One side's size bounds: (database, minimum, maximum) -> success.
using SizeBoundsQuery = std::function<bool(VirtualMemoryDataBase& database, double& minimum, double& maximum)>;
// The compare road of a size filter's bounds: the extremes of a compare size minus a baseline
// size, written to `minimum` and `maximum` only on success.
bool RunCompareSizeBounds(const std::string& command, const std::string& rankId, VirtualMemoryDataBase& rankDatabase,
                          std::string* deviceId, CompareCodes codes, const SizeBoundsQuery& query, double& minimum,
                          double& maximum);

// The difference of two figures rounded to three decimals, halves away from zero:
// (3.3, 1.1) -> 2.2, (0.0625, 0) -> 0.063. A difference too large to scale stays as it is.
double RoundedDifference(double compare, double baseline);
// floor(minimum) and ceil(maximum), for the bounds of a size filter.
void RoundOutwards(double& minimum, double& maximum);

// Where a page starts and how many rows it holds: `pageSize` rows (10 for none) from page
// `currentPage` (the first for none).
struct PageBounds {
    int64_t first = 0;
    int64_t size = 0;
};
inline PageBounds PageBoundsOf(int64_t pageSize, int64_t currentPage)
{
    constexpr int64_t DEFAULT_PAGE_SIZE = 10;
    const int64_t size = pageSize > 0 ? pageSize : DEFAULT_PAGE_SIZE;
    return {currentPage > 0 ? size * (currentPage - 1) : 0, size};
}

// The comparison rows' page (PageBoundsOf). A page that starts past the end holds nothing;
// `total` is then 0 when `zeroTotalPastEnd`, else the row count.
template <typename Row>
std::vector<Row> PageOfRows(const std::vector<Row>& rows, int64_t pageSize, int64_t currentPage,
                            bool zeroTotalPastEnd, int64_t& total)
{
    const auto [first, size] = PageBoundsOf(pageSize, currentPage);
    const auto count = static_cast<int64_t>(rows.size());
    if (first != 0 && first >= count) {
        total = zeroTotalPastEnd ? 0 : count;
        return {};
    }
    total = count;
    const int64_t last = std::min(count, first + size);
    return std::vector<Row>(rows.begin() + first, rows.begin() + last);
}

// a - b as text with three decimals; "NA" (the placeholder's) and "N/A" (no time) count as 0
// unlogged, another text that is not a number, or is out of range, as 0 logged.
std::string SubtractTimes(const std::string& first, const std::string& second);

}  // namespace Vorn::Module::Memory
