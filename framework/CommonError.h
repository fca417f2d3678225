#pragma once

#include <cstdint>

namespace Vorn::Common {

// Records the error of the running import (4101, 4112, ...); 0 means none.
void SetCommonError(int32_t code);
int32_t GetCommonError();
void ClearCommonError();

}  // namespace Vorn::Common
