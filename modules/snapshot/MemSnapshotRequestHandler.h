#pragma once
// What the seven snapshot handlers share: the base class (module "leaks", synchronous), the
// lookup from a request's snapshot path, device and slice to an open slice database, the
// answer helpers and the curve commands' paging.
//
//   request {"projectName": "/d/s.pickle", "params": {"deviceId": "0"}}
//   -> manifest /d/s.pickle.quorlet/manifest.json, latest ready slice of device "0",
//      database registered as "/d/s.pickle#device=0#slice=<n>", opened on first use

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/BaseModule.h"
#include "modules/snapshot/MemSnapshotDatabase.h"
#include "modules/snapshot/SliceManifest.h"

namespace Vorn::Module::MemSnapshot {

struct SnapshotQueryContext {
    std::shared_ptr<FullDb::MemSnapshotDatabase> database;  // null: nothing to serve the request
    std::optional<SliceInfo> slice;                          // the slice the request resolved to
};

// The request's snapshot file: its "fileId" when set, else its "projectName".
std::string GetSnapshotPath(const Protocol::Request& request);
// A negative slice index asks for the latest ready slice. Without a manifest: the database
// registered under the snapshot path itself, open or not.
SnapshotQueryContext MakeSnapshotQueryContext(const Protocol::Request& request, const std::string& deviceId,
                                              int32_t sliceIndex);
// The same for a snapshot path of the caller's.
SnapshotQueryContext MakeSnapshotQueryContext(const std::string& snapshotPath, const std::string& deviceId,
                                              int32_t sliceIndex);
// The context's database when it can serve; null otherwise.
std::shared_ptr<FullDb::MemSnapshotDatabase> OpenDatabaseOf(const SnapshotQueryContext& context);

class MemSnapshotRequestHandler : public ModuleRequestHandler {
public:
    static constexpr int RESPONSE_CODE = 9999;

    MemSnapshotRequestHandler();

protected:
    // Sends the response failed with `message`; false.
    static bool Fail(std::unique_ptr<Protocol::Response> response, const std::string& message);
    // Logs `message` at error level, then Fail.
    static bool LogAndFail(std::unique_ptr<Protocol::Response> response, const std::string& message);
    static bool Succeed(std::unique_ptr<Protocol::Response> response);
};

// Paging of the curve commands and the blocks chart: 0/0 is no paging; else both at least 1,
// pageSize at most `maxPageSize`, and (currentPage - 1) * pageSize within int64.
bool CheckCurvePaging(int64_t currentPage, int64_t pageSize, std::string& error, int64_t maxPageSize = 30000);

// Keeps page `currentPage` of `points` and returns the count before paging; nothing is cut
// when pageSize is 0 (the caller writes no total then).
template <typename Point>
uint64_t CutPage(std::vector<Point>& points, int64_t currentPage, int64_t pageSize)
{
    const uint64_t total = points.size();
    if (pageSize < 1) {
        return total;
    }
    const uint64_t offset = static_cast<uint64_t>(currentPage - 1) * static_cast<uint64_t>(pageSize);
    if (offset >= total) {
        points.clear();
        return total;
    }
    const uint64_t end = std::min<uint64_t>(total, offset + static_cast<uint64_t>(pageSize));
    points = std::vector<Point>(points.begin() + static_cast<std::ptrdiff_t>(offset),
                                points.begin() + static_cast<std::ptrdiff_t>(end));
    return total;
}

}  // namespace Vorn::Module::MemSnapshot
