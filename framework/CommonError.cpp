/*
 * Keeps one process-wide error code in an atomic, so whichever thread wrote last wins.
 */
#include "framework/CommonError.h"

#include <atomic>

namespace Vorn::Common {

namespace {
std::atomic<int32_t> lastError{0};
}

void SetCommonError(int32_t code)
{
    lastError = code;
}

int32_t GetCommonError()
{
    return lastError;
}

void ClearCommonError()
{
    lastError = 0;
}

}  // namespace Vorn::Common
