#pragma once
// Tests a borrowed connection, statement or result set before use. An empty handle logs the
// caller's step at warning level:
//   if (!CheckNotNull(statement, "Query table info failed to prepare sql!")) return {};

#include <string>

#include "framework/ServerLog.h"

namespace Vorn::Module {

template <typename Handle>
bool CheckNotNull(const Handle& handle, const std::string& message)
{
    if (handle) {
        return true;
    }
    Server::ServerLog::Warn(message);
    return false;
}

}  // namespace Vorn::Module
