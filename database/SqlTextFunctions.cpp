/*
 * Makes case folding callable from SQL: registration hands SQLite a callback that folds its one
 * argument and returns the result.
 */
#include "database/SqlTextFunctions.h"

#include <string>
#include <string_view>

#include <sqlite3.h>

#include "common/CaseFold.h"

namespace Vorn::Module {

namespace {

void CaseFoldFunction(sqlite3_context* context, int /* argc */, sqlite3_value** argv)
{
    // SQL NULL is tested first because sqlite3_value_text returns a null pointer for it too, which
    // the next check would report as out of memory.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (text == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    const std::string_view view(text, static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    // One buffer per thread: a scan folds every row's name.
    thread_local std::string folded;
    FoldCaseInto(view, folded);
    // SQLITE_TRANSIENT makes SQLite take a copy, needed because the next call on this thread
    // overwrites the buffer.
    sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

}  // namespace

bool RegisterTextFunctions(sqlite3* connection)
{
    return sqlite3_create_function_v2(connection, "casefold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, CaseFoldFunction, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace Vorn::Module
