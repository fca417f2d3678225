#include "modules/snapshot/MemSnapshotRequestHandler.h"

#include <limits>
#include <utility>

#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/snapshot/MemSnapshotDatabase.h"
#include "modules/snapshot/MemSnapshotDatabases.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::MemSnapshot {

std::string GetSnapshotPath(const Protocol::Request& request)
{
    return request.fileId.empty() ? request.projectName : request.fileId;
}

SnapshotQueryContext MakeSnapshotQueryContext(const Protocol::Request& request, const std::string& deviceId,
                                              int32_t sliceIndex)
{
    return MakeSnapshotQueryContext(GetSnapshotPath(request), deviceId, sliceIndex);
}

SnapshotQueryContext MakeSnapshotQueryContext(const std::string& snapshotPath, const std::string& deviceId,
                                              int32_t sliceIndex)
{
    SnapshotQueryContext context;
    const auto manifest = LoadSliceManifest(snapshotPath);
    if (!manifest) {
        context.database = Timeline::CreateMemSnapshotDatabase(snapshotPath);
        return context;
    }
    context.slice = FindReadySlice(*manifest, deviceId, sliceIndex);
    if (!context.slice) {
        return context;
    }
    const std::string path = ResolveSliceFilePath(snapshotPath, *context.slice);
    if (path.empty()) {
        context.slice.reset();
        return context;
    }
    context.database = Timeline::CreateMemSnapshotDatabase(MakeSliceFileId(snapshotPath, deviceId, context.slice->index));
    if (context.database && !context.database->IsOpen() && !context.database->Init(path)) {
        context.database.reset();
    }
    return context;
}

std::shared_ptr<FullDb::MemSnapshotDatabase> OpenDatabaseOf(const SnapshotQueryContext& context)
{
    return context.database && context.database->IsOpen() ? context.database : nullptr;
}

MemSnapshotRequestHandler::MemSnapshotRequestHandler()
{
    moduleName = MODULE_LEAKS;
    isAsync = false;
}

bool MemSnapshotRequestHandler::Fail(std::unique_ptr<Protocol::Response> response, const std::string& message)
{
    SendResponse(std::move(response), false, message, RESPONSE_CODE);
    return false;
}

bool MemSnapshotRequestHandler::LogAndFail(std::unique_ptr<Protocol::Response> response, const std::string& message)
{
    Server::ServerLog::Error(message);
    return Fail(std::move(response), message);
}

bool MemSnapshotRequestHandler::Succeed(std::unique_ptr<Protocol::Response> response)
{
    SendResponse(std::move(response), true, "", RESPONSE_CODE);
    return true;
}

bool CheckCurvePaging(int64_t currentPage, int64_t pageSize, std::string& error, int64_t maxPageSize)
{
    if (currentPage == 0 && pageSize == 0) {
        return true;
    }
    if (currentPage < 1 || pageSize < 1) {
        error = "Invalid pagination params, detail: pageSize and currentPage must be greater than 0";
        return false;
    }
    if (pageSize > maxPageSize) {
        error = "Invalid pagination params, detail: pageSize must not exceed " + std::to_string(maxPageSize);
        return false;
    }
    if (std::numeric_limits<int64_t>::max() / pageSize < currentPage) {
        error = "Invalid pagination params, detail: currentPage exceeds the maximum value";
        return false;
    }
    return true;
}

}  // namespace Vorn::Module::MemSnapshot
