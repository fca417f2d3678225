#include "database/sqlite/IntegrityCheck.h"

#include <regex>

#include "database/SqlIdentifier.h"
#include "database/SqliteStatement.h"

namespace Vorn::Module::SqliteIntegrity {

namespace {

// Every check's first problem is preceded by the schema it is about.
constexpr const char* SCHEMA_PREFIX = "*** in database main ***\n";

std::string Text(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text == nullptr ? std::string() : std::string(text);
}

// The first text column of the first row of `sql` with `bound` as ?1; nullopt without a row.
std::optional<std::string> FirstText(sqlite3* connection, const std::string& sql, int64_t bound)
{
    const auto statement = PrepareStatement(connection, sql);
    if (!statement) {
        return std::nullopt;
    }
    sqlite3_bind_int64(statement.get(), 1, bound);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        return std::nullopt;
    }
    return Text(statement.get(), 0);
}

// "the index i of the table T" or "the table T" for a schema object's name.
std::optional<std::string> Describe(sqlite3* connection, const std::string& name)
{
    const auto statement = PrepareStatement(connection, "SELECT type, tbl_name FROM sqlite_master WHERE name = ?1");
    if (!statement) {
        return std::nullopt;
    }
    sqlite3_bind_text(statement.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        return std::nullopt;
    }
    const std::string type = Text(statement.get(), 0);
    if (type == "index") {
        return "the index " + name + " of the table " + Text(statement.get(), 1);
    }
    return type == "table" ? std::optional("the table " + name) : std::nullopt;
}

// The object whose root is `page`, else the one that holds it (dbstat reads every tree, so it
// may fail on the damage itself).
std::optional<std::string> OwnerOfPage(sqlite3* connection, int64_t page, bool root)
{
    const auto name = root ? FirstText(connection, "SELECT name FROM sqlite_master WHERE rootpage = ?1", page)
                           : FirstText(connection, "SELECT name FROM dbstat WHERE pageno = ?1", page);
    return name ? Describe(connection, *name) : std::nullopt;
}

}  // namespace

bool EnableCellSizeCheck(sqlite3* connection)
{
    if (sqlite3_exec(connection, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return false;
    }
    const auto statement = PrepareStatement(connection, "PRAGMA cell_size_check");
    return statement && sqlite3_step(statement.get()) == SQLITE_ROW && sqlite3_column_int(statement.get(), 0) == 1;
}

Outcome Run(sqlite3* connection, Depth depth, const std::string& table, int most)
{
    const std::string pragma = depth == Depth::QUICK ? "PRAGMA quick_check" : "PRAGMA integrity_check";
    const std::string sql = pragma + "(" + (table.empty() ? std::to_string(most) : QuoteIdentifier(table)) + ")";
    Outcome outcome;
    int code = SQLITE_OK;
    const auto statement = PrepareStatement(connection, sql, &code);
    if (!statement) {
        outcome.code = code == SQLITE_OK ? SQLITE_ERROR : code;
        return outcome;
    }
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(statement.get())) == SQLITE_ROW) {
        std::string problem = Text(statement.get(), 0);
        if (problem == "ok") {
            continue;
        }
        if (problem.rfind(SCHEMA_PREFIX, 0) == 0) {
            problem.erase(0, std::char_traits<char>::length(SCHEMA_PREFIX));
        }
        if (static_cast<int>(outcome.problems.size()) < most) {
            outcome.problems.push_back(std::move(problem));
        }
    }
    if (stepped != SQLITE_DONE) {
        outcome.code = stepped;
    }
    return outcome;
}

std::string WhereOf(sqlite3* connection, const std::string& problem)
{
    // "row 12 missing from index i", "wrong # of entries in index i", "non-unique entry in index i"
    static const std::regex index(R"((?:missing from|entries in|entry in) index (\S+))");
    // "NULL value in T.c", "CHECK constraint failed in T"
    static const std::regex table(R"((?:NULL value in|constraint failed in) ([^.\s]+))");
    // "Tree 5 page 1004 cell 3: ..." names the tree by its root page
    static const std::regex tree(R"(Tree (\d{1,10}) page)");
    // "Multiple uses for byte 560 of page 112", "On page 7 at right child: ...", "2nd reference to page 9"
    static const std::regex page(R"((?:of page|On page|On tree page|reference to page) (\d{1,10}))");
    std::smatch found;
    std::optional<std::string> where;
    if (std::regex_search(problem, found, index) || std::regex_search(problem, found, table)) {
        where = Describe(connection, found[1].str());
    } else if (std::regex_search(problem, found, tree)) {
        where = OwnerOfPage(connection, std::stoll(found[1].str()), true);
    } else if (std::regex_search(problem, found, page)) {
        where = OwnerOfPage(connection, std::stoll(found[1].str()), false);
    }
    return where ? *where : "the file (" + problem + ")";
}

}  // namespace Vorn::Module::SqliteIntegrity
