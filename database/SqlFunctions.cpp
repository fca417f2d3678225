/*
 * Gives a SQLite connection two functions of ours: casefold(text), and a two-argument round that
 * stands in for the built-in one. The round takes the cheapest path that is sure to match SQLite:
 * return the value as it is, round through an integer, work in scaled units, and last ask the
 * built-in round on a private in-memory connection kept per thread.
 */
#include "database/SqlFunctions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sqlite3.h>

#include "common/CaseFold.h"
#include "common/SqliteNumbers.h"
#include "database/SqliteHandle.h"

namespace Vorn::Module {

namespace {

void CaseFoldFunction(sqlite3_context* context, int /* argc */, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    // The value is not NULL here, so a null pointer means that the conversion to text ran out of
    // memory.
    if (text == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    // The byte count is asked for after the text, since it then measures the UTF-8 form just made.
    const std::string_view view(text, static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    // One buffer per thread: a scan folds every row's name.
    thread_local std::string folded;
    FoldCaseInto(view, folded);
    // SQLITE_TRANSIENT makes SQLite take its own copy; the buffer is overwritten by the next row.
    sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// From 2^52 on, neighbouring doubles are at least 1 apart, so there is no fraction left to round.
constexpr double NO_FRACTION_ABOVE = 4503599627370496.0;  // 2^52
constexpr std::array<int64_t, 7> POWERS_OF_TEN = {1, 10, 100, 1000, 10000, 100000, 1000000};

// round(value, digits) worked out as SQLite's printing and reading back does; none near a half
// or beyond what common/SqliteNumbers follows.
std::optional<double> RoundAwayFromHalf(double value, int digits)
{
    // The table ends at 10^6, so 7 or more digits go to the built-in round.
    if (static_cast<size_t>(digits) >= POWERS_OF_TEN.size()) {
        return std::nullopt;
    }
    const int64_t power = POWERS_OF_TEN[static_cast<size_t>(digits)];
    const SqliteRounding rounding = RoundLikeSqlite(value, power);
    if (rounding.outcome != SqliteRounding::Outcome::DONE) {
        return std::nullopt;
    }
    return RoundedRealLikeSqlite(rounding.units, power, value < 0.0);
}

// SQLite's own round(), asked on a connection of this thread's own that has none of our
// functions: the answer where ours is not sure to be the same.
class BuiltInRound {
public:
    bool Answer(sqlite3_context* context, sqlite3_value* value, sqlite3_value* digits)
    {
        if (statement == nullptr && !Prepare()) {
            return false;
        }
        sqlite3_stmt* raw = statement.get();
        const bool answered = sqlite3_bind_value(raw, 1, value) == SQLITE_OK &&
                              sqlite3_bind_value(raw, 2, digits) == SQLITE_OK && sqlite3_step(raw) == SQLITE_ROW;
        if (answered) {
            // The result is copied before the reset below, which invalidates the column value.
            sqlite3_result_value(context, sqlite3_column_value(raw, 0));
        }
        // Also done after a failure: a statement that is still mid-step refuses new bindings.
        sqlite3_reset(raw);
        sqlite3_clear_bindings(raw);
        return answered;
    }

private:
    bool Prepare()
    {
        sqlite3* rawConnection = nullptr;
        const int opened = sqlite3_open_v2(":memory:", &rawConnection,
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        // Owned before the check, because a failed open can still leave a connection that must be
        // closed.
        SqliteConnectionHandle opening(rawConnection);
        if (opened != SQLITE_OK) {
            return false;
        }
        sqlite3_stmt* rawStatement = nullptr;
        if (sqlite3_prepare_v2(opening.get(), "SELECT round(?1, ?2)", -1, &rawStatement, nullptr) != SQLITE_OK) {
            return false;
        }
        // The members are set only once both steps succeed, so after a failure `statement` stays
        // null and the next call tries again.
        connection = std::move(opening);
        statement.reset(rawStatement);
        return true;
    }

    // Declared before the statement: the statement is finalized first.
    SqliteConnectionHandle connection;
    SqliteStatementHandle statement;
};

void RoundFunction(sqlite3_context* context, int /* argc */, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    // Digits are held to 0..30, so -1 acts as 0 and 40 as 30; the table lookup relies on there
    // being no negative.
    const int digits = std::clamp(sqlite3_value_int(argv[1]), 0, 30);
    const double value = sqlite3_value_double(argv[0]);
    if (value < -NO_FRACTION_ABOVE || value > NO_FRACTION_ABOVE) {
        sqlite3_result_double(context, value);
        return;
    }
    if (digits == 0) {
        // Adding half away from zero and then truncating rounds halves outward: 2.5 becomes 3.0
        // and gives 3, -2.5 becomes -3.0 and gives -3. The range check above keeps the cast within
        // int64_t.
        sqlite3_result_double(context, static_cast<double>(static_cast<int64_t>(value + (value < 0 ? -0.5 : 0.5))));
        return;
    }
    if (const std::optional<double> rounded = RoundAwayFromHalf(value, digits)) {
        sqlite3_result_double(context, *rounded);
        return;
    }
    // Opened without SQLite's mutexes, so each thread needs its own; it also spares preparing the
    // statement again for each row.
    thread_local BuiltInRound builtIn;
    if (!builtIn.Answer(context, argv[0], argv[1])) {
        sqlite3_result_error(context, "round: SQLite's own round could not be asked", -1);
    }
}

}  // namespace

// Registration holds for this connection only, so each new one needs the call. One-argument
// round(x) stays SQLite's own. False can leave casefold registered without round.
bool RegisterSqlFunctions(sqlite3* connection)
{
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    return sqlite3_create_function_v2(connection, "casefold", 1, flags, nullptr, CaseFoldFunction, nullptr, nullptr,
                                      nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(connection, "round", 2, flags, nullptr, RoundFunction, nullptr, nullptr,
                                      nullptr) == SQLITE_OK;
}

}  // namespace Vorn::Module
