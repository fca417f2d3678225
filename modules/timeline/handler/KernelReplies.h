#pragma once
// The two ways a kernel-table handler ends: the response goes out as failed with the
// timeline error of `code` recorded for the request, or as a success. Both send exactly
// once and return what HandleRequest returns.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "framework/RequestProject.h"
#include "framework/WsSession.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/TimelineErrorTable.h"

namespace Vorn::Module::Timeline {

inline constexpr int32_t KERNEL_REPLY_CODE = 9999;

template <typename Response>
bool SendFailedWith(int32_t code, std::unique_ptr<Response> response, const std::string& message = "")
{
    SetRequestError(code);
    SendResponse(std::move(response), false, message, KERNEL_REPLY_CODE);
    return false;
}

// The file a kernel or system-view page asks for. A page may name the rank instead of its
// database (a trace imported on its own has its path as rank id and another file as database):
// then the rank's file.
inline std::string PageFileId(const std::string& fileId)
{
    if (GetTraceDatabaseByResolvedId(fileId)) {
        return fileId;
    }
    const std::string resolved = RankResolver::Instance().PathOf(RequestProject::Current(), RankId(fileId)).Text();
    return resolved.empty() ? fileId : resolved;
}

template <typename Response>
bool SendSucceeded(std::unique_ptr<Response> response)
{
    SendResponse(std::move(response), true, "", KERNEL_REPLY_CODE);
    return true;
}

}  // namespace Vorn::Module::Timeline
