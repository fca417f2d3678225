/*
 * Maps error codes to fixed texts and attaches both to the current request. SetRequestError takes
 * the text from GetErrorText, so a code absent from the table is still recorded, with the fallback
 * text.
 */
#include "modules/timeline/TimelineErrorTable.h"

#include <array>
#include <utility>

#include "framework/BaseModule.h"

namespace Vorn::Module::Timeline {

namespace {

struct ErrorEntry {
    int32_t code;
    const char* text;
};

constexpr std::array<ErrorEntry, 2> ERROR_TABLE = {{
    {IMPORT_FILE_PATH_EMPTY, "Import file path is empty"},
    {IMPORT_PATH_EMPTY_FOLDER, "Import path is empty folder"},
}};

}  // namespace

const char* GetErrorText(int32_t code)
{
    for (const auto& entry : ERROR_TABLE) {
        if (entry.code == code) {
            // Points to a string literal, so callers may keep it and must not free it.
            return entry.text;
        }
    }
    return "Unknown error code";
}

void SetRequestError(int32_t code)
{
    ModuleRequestHandler::SetRequestContextError(Protocol::ErrorMessage{code, GetErrorText(code)});
}

}  // namespace Vorn::Module::Timeline
