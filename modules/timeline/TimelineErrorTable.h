#pragma once
// The timeline module's error codes and their texts. A handler names the code of a failure;
// the request then carries the code with its text when its response is sent as failed.

#include <cstdint>

namespace Vorn::Module::Timeline {

inline constexpr int32_t IMPORT_FILE_PATH_EMPTY = 4101;
inline constexpr int32_t IMPORT_PATH_EMPTY_FOLDER = 4102;

// The text of a code: "Unknown error code" for a code the table lacks.
const char* GetErrorText(int32_t code);

// Records {code, text} as the error of the request handled on this thread.
void SetRequestError(int32_t code);

}  // namespace Vorn::Module::Timeline
