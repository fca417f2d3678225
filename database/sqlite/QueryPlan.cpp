/*
 * Turns the rows of EXPLAIN QUERY PLAN into typed lines and answers questions about a statement's
 * loops and sorts. Of, Read and PlanOf obtain the rows; FromRows gives each detail text a kind,
 * takes its depth from its parent's and ends with MarkLookedUp, which needs the complete list of
 * lines. Those three first ask QueryPlanQuestionsHold, which runs CheckQueryPlanQuestions once per
 * process on an in-memory database, and they return none when its verdict is false. The check
 * reads its own plans through PlanOnConnection, beneath that gate.
 */
#include "database/sqlite/QueryPlan.h"

#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "database/Database.h"
#include "database/SqliteHandle.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"

namespace Vorn::Module {

namespace {

bool StartsWith(const std::string& text, const std::string& prefix)
{
    // A text shorter than the prefix compares unequal, so "SCAN" does not start with "SCAN " and
    // nothing throws.
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool AllDigits(const std::string& text)
{
    // Empty is no number: ReadSort relies on this to keep std::stoul, which throws on "", from
    // ever seeing an empty count.
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        // The cast matters: std::isdigit is undefined for a negative char, and names in a plan may
        // hold bytes above 127.
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

// The first word of `text` and what follows it past one blank.
std::pair<std::string, std::string> SplitWord(const std::string& text)
{
    const size_t blank = text.find(' ');
    // A lone word is the whole text with nothing after it: "t" gives {"t", ""}, while "t USING
    // INDEX ta" gives {"t", "USING INDEX ta"}.
    if (blank == std::string::npos) {
        return {text, ""};
    }
    return {text.substr(0, blank), text.substr(blank + 1)};
}

// The name an older library gave an unnamed subquery, "SUBQUERY 1", where `rest` starts so.
std::optional<std::pair<std::string, std::string>> OlderSubqueryName(const std::string& rest)
{
    if (!StartsWith(rest, "SUBQUERY ")) {
        return std::nullopt;
    }
    auto [number, after] = SplitWord(rest.substr(9));
    // Without a number this is a table that happens to be called SUBQUERY, as in "SUBQUERY USING
    // INDEX i", and ReadLoop goes on to read it as one.
    if (!AllDigits(number)) {
        return std::nullopt;
    }
    return std::make_pair("SUBQUERY " + number, after);
}

// "SCAN a USING ...", and as older libraries wrote it, "SCAN TABLE t AS a USING ...".
bool ReadLoop(const std::string& detail, PlanLoop& loop)
{
    // Traced for "SCAN TABLE t AS a USING INDEX i": the verb goes, then "TABLE ", the name is
    // first t, "AS " replaces it with a, and means keeps "USING INDEX i". The newer "SCAN a USING
    // INDEX i" ends with the same name and means.
    std::string rest;
    if (StartsWith(detail, "SCAN ")) {
        loop.kind = PlanLoop::Kind::SCAN;
        rest = detail.substr(5);
    } else if (StartsWith(detail, "SEARCH ")) {
        loop.kind = PlanLoop::Kind::SEARCH;
        rest = detail.substr(7);
    } else {
        return false;
    }
    // Tried before the split at a blank, because this name holds a blank itself: SplitWord alone
    // would call the loop "SUBQUERY" and push the number into means.
    if (const auto older = OlderSubqueryName(rest)) {
        loop.name = older->first;
        rest = older->second;
        loop.ofSubquery = true;
    } else {
        if (StartsWith(rest, "TABLE ")) {
            rest = rest.substr(6);
        }
        std::tie(loop.name, rest) = SplitWord(rest);
        loop.ofSubquery = StartsWith(loop.name, "(subquery-");
    }
    // The alias wins over the table's name or the subquery's number, but ofSubquery stays as set
    // above: "SUBQUERY 1 AS x" is named x and still counts as a subquery.
    if (StartsWith(rest, "AS ")) {
        std::tie(loop.name, rest) = SplitWord(rest.substr(3));
    }
    loop.means = rest;
    return !loop.name.empty();
}

// "USE TEMP B-TREE FOR ORDER BY", "... FOR RIGHT PART OF ORDER BY", "... FOR LAST 2 TERMS OF ORDER BY".
bool ReadSort(const std::string& detail, PlanSort& sort)
{
    const std::string prefix = "USE TEMP B-TREE FOR ";
    if (!StartsWith(detail, prefix)) {
        return false;
    }
    // A purpose that matches no branch below leaves what at OTHER and still returns true: the line
    // is a known sort, and Sorts counts it among the others.
    const std::string what = detail.substr(prefix.size());
    if (what == "ORDER BY") {
        sort.what = PlanSort::For::ORDER_BY;
    } else if (what == "RIGHT PART OF ORDER BY") {
        sort.what = PlanSort::For::ORDER_BY;
        sort.partial = true;
    } else if (what == "GROUP BY") {
        sort.what = PlanSort::For::GROUP_BY;
    } else if (what == "DISTINCT") {
        sort.what = PlanSort::For::DISTINCT;
    } else if (StartsWith(what, "LAST ")) {
        auto [count, terms] = SplitWord(what.substr(5));
        sort.what = PlanSort::For::ORDER_BY;
        sort.partial = true;
        // For "LAST 2 TERMS OF ORDER BY" count is "2" and lastTerms becomes 2. At most five digits
        // are converted, so std::stoul cannot overflow; a longer or non-numeric count gives 0, the
        // value for "not said".
        sort.lastTerms = AllDigits(count) && count.size() < 6 ? std::stoul(count) : 0;
        if (terms != "TERM OF ORDER BY" && terms != "TERMS OF ORDER BY") {
            sort.what = PlanSort::For::OTHER;
        }
    }
    return true;
}

// A line that opens a part read on its own (its lines are its children), and the name the
// statement scans it by where it has one: "CO-ROUTINE subquery", "MATERIALIZE 1" (older).
bool ReadSubquery(const std::string& detail, std::string& name)
{
    for (const std::string prefix : {"CO-ROUTINE ", "MATERIALIZE "}) {
        if (StartsWith(detail, prefix)) {
            const std::string rest = detail.substr(prefix.size());
            // "MATERIALIZE 1" becomes "SUBQUERY 1", the very name OlderSubqueryName gives the loop
            // over it; FromRows and MarkLookedUp match the two by equal text.
            name = AllDigits(rest) ? "SUBQUERY " + rest : rest;
            return true;
        }
    }
    // These lines only nest others and give no name to scan by. The match is at the start of the
    // text, so "CORRELATED SCALAR SUBQUERY " needs its own entry beside "SCALAR SUBQUERY ".
    for (const std::string prefix :
         {"SUBQUERY ", "SCALAR SUBQUERY ", "CORRELATED SCALAR SUBQUERY ", "LIST SUBQUERY ", "CORRELATED LIST SUBQUERY ",
          "COMPOUND QUERY", "LEFT-MOST SUBQUERY", "UNION ALL", "UNION USING TEMP B-TREE", "INTERSECT USING TEMP B-TREE",
          "EXCEPT USING TEMP B-TREE", "MERGE (", "MULTI-INDEX OR", "INDEX "}) {
        if (StartsWith(detail, prefix)) {
            name.clear();
            return true;
        }
    }
    return false;
}

// Lines that neither loop, sort nor nest: they change no row's place.
bool IsHarmless(const std::string& detail)
{
    for (const std::string prefix : {"BLOOM FILTER ON ", "SCAN CONSTANT ROW"}) {
        if (StartsWith(detail, prefix)) {
            return true;
        }
    }
    return false;
}

// Steps the statement to its end, so it must come freshly prepared or reset. Any end other than
// SQLITE_DONE gives none rather than a plan cut short.
std::optional<QueryPlan> ReadPlanRows(sqlite3_stmt* explained)
{
    if (explained == nullptr) {
        return std::nullopt;
    }
    std::vector<QueryPlan::Row> rows;
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(explained)) == SQLITE_ROW) {
        // Column 3 holds the detail, 0 the id and 1 the parent; column 2 is unused by SQLite. The
        // text is copied into the row before the next step invalidates the pointer, and a null
        // text becomes "", which FromRows leaves UNKNOWN.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(explained, 3));
        rows.push_back({sqlite3_column_int(explained, 0), sqlite3_column_int(explained, 1), text == nullptr ? "" : text});
    }
    if (code != SQLITE_DONE) {
        return std::nullopt;
    }
    return QueryPlan::FromRows(rows);
}

// Does not ask QueryPlanQuestionsHold: CheckQueryPlanQuestions calls this while that function's
// static is still being initialised, and asking there would re-enter the initialisation.
std::optional<QueryPlan> PlanOnConnection(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* raw = nullptr;
    const std::string explained = QueryPlan::Explaining(sql);
    if (db == nullptr || sqlite3_prepare_v2(db, explained.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return std::nullopt;
    }
    const SqliteStatementHandle statement(raw);
    return ReadPlanRows(raw);
}

}  // namespace

bool PlanLoop::IsPlainScanOf(const std::string& table) const
{
    return kind == Kind::SCAN && name == table && means.empty() && !ofSubquery;
}

bool PlanLoop::IsIndexScanOf(const std::string& table, const std::string& index) const
{
    // Equality is strict: "USING COVERING INDEX i" is not taken for "USING INDEX i".
    return kind == Kind::SCAN && name == table && means == "USING INDEX " + index && !ofSubquery;
}

bool PlanLoop::IsRowIdRangeOf(const std::string& table) const
{
    // Both bounds must be there: a range open at one end, "(rowid>?)", answers no.
    return kind == Kind::SEARCH && name == table && means == "USING INTEGER PRIMARY KEY (rowid>? AND rowid<?)" &&
           !ofSubquery;
}

bool PlanLoop::IsRowIdLookupOf(const std::string& table) const
{
    return kind == Kind::SEARCH && name == table && means == "USING INTEGER PRIMARY KEY (rowid=?)" && !ofSubquery;
}

bool PlanLoop::IsIndexSearchOf(const std::string& table, const std::string& index, const std::string& terms) const
{
    // The terms are given as SQLite prints them, without the parentheses: "a=?" for "USING INDEX
    // ta (a=?)".
    return kind == Kind::SEARCH && name == table && means == "USING INDEX " + index + " (" + terms + ")" &&
           !ofSubquery;
}

bool PlanLoop::UsesAutomaticIndex() const
{
    // True for partial automatic indexes too, since their text begins with the same words.
    return kind == Kind::SEARCH && StartsWith(means, "USING AUTOMATIC ");
}

bool PlanLoop::UsesPartialAutomaticIndex() const
{
    return kind == Kind::SEARCH && StartsWith(means, "USING AUTOMATIC PARTIAL ");
}

PlanLoop PlanLoop::AsWholeAutomaticIndex() const
{
    PlanLoop whole = *this;
    if (UsesPartialAutomaticIndex()) {
        // "USING AUTOMATIC PARTIAL COVERING INDEX (k=?)" becomes "USING AUTOMATIC COVERING INDEX
        // (k=?)", so operator== can match it with a loop over the whole index. Other loops come
        // back unchanged.
        whole.means = "USING AUTOMATIC " + means.substr(std::string("USING AUTOMATIC PARTIAL ").size());
    }
    return whole;
}

// Rows must come parents first, and a subquery before the loop that scans it. With (2, 0,
// "CO-ROUTINE q"), (5, 2, "SCAN t") and (9, 0, "SCAN q"), the depths are 0, 1 and 0, and the last
// loop is marked ofSubquery because q was noted at the first row.
QueryPlan QueryPlan::FromRows(const std::vector<Row>& rows)
{
    QueryPlan plan;
    std::map<int, size_t> depthBelow;  // a line's id -> the depth of its children
    std::vector<std::string> subqueries;
    for (const Row& row : rows) {
        Line line;
        line.id = row.id;
        line.parent = row.parent;
        line.detail = row.detail;
        const auto parent = depthBelow.find(row.parent);
        // A parent not met before is a tree this reading does not know.
        const bool placed = row.parent == 0 || parent != depthBelow.end();
        line.depth = row.parent == 0 || parent == depthBelow.end() ? 0 : parent->second;
        // The order of these tests matters: IsHarmless must precede ReadLoop, which would read
        // "SCAN CONSTANT ROW" as a loop over a table named CONSTANT. A line that fits none keeps
        // the default kind, UNKNOWN.
        if (!placed) {
            line.kind = Line::Kind::UNKNOWN;
        } else if (ReadSort(row.detail, line.sort)) {
            line.kind = Line::Kind::SORT;
            line.sort.depth = line.depth;
        } else if (IsHarmless(row.detail)) {
            line.kind = Line::Kind::HARMLESS;
        } else if (ReadLoop(row.detail, line.loop)) {
            line.kind = Line::Kind::LOOP;
            line.loop.depth = line.depth;
            for (const std::string& name : subqueries) {
                // The match is by name alone, and only for scans; a search of a built table keeps
                // the flag ReadLoop gave it.
                line.loop.ofSubquery = line.loop.ofSubquery || (line.loop.kind == PlanLoop::Kind::SCAN && name == line.loop.name);
            }
        } else if (ReadSubquery(row.detail, line.subquery)) {
            line.kind = Line::Kind::SUBQUERY;
            if (!line.subquery.empty()) {
                subqueries.push_back(line.subquery);
            }
        }
        // Only a SUBQUERY line puts its children one deeper; children of other lines share their
        // parent's depth.
        depthBelow[row.id] = line.depth + (line.kind == Line::Kind::SUBQUERY ? 1 : 0);
        plan.lines_.push_back(std::move(line));
    }
    // Waits for the last line, because the loop that searches a materialized table comes after the
    // lines that build it.
    plan.MarkLookedUp();
    return plan;
}

// Two passes: the first gathers the names scanned and searched anywhere in the plan, the second
// marks each "MATERIALIZE" line whose name is searched and never scanned. One scan is enough to
// refuse the mark, since a scan's row order can reach the statement.
void QueryPlan::MarkLookedUp()
{
    std::set<std::string> scanned;
    std::set<std::string> searched;
    for (const Line& line : lines_) {
        if (line.kind == Line::Kind::LOOP) {
            (line.loop.kind == PlanLoop::Kind::SCAN ? scanned : searched).insert(line.loop.name);
        }
    }
    std::map<int, bool> lookedUpBelow;  // a line's id -> whether its children are looked up
    for (Line& line : lines_) {
        const auto parent = lookedUpBelow.find(line.parent);
        const bool apart = line.kind == Line::Kind::SUBQUERY && StartsWith(line.detail, "MATERIALIZE ") &&
                           searched.count(line.subquery) != 0 && scanned.count(line.subquery) == 0;
        // The mark passes down from parent to child, so a sort at any depth inside such a table
        // carries it, and Sorts keeps it out of the ORDER BY counts.
        line.lookedUp = (parent != lookedUpBelow.end() && parent->second) || apart;
        lookedUpBelow[line.id] = line.lookedUp;
    }
}

std::optional<QueryPlan> QueryPlan::Of(sqlite3* db, const std::string& sql)
{
    if (!QueryPlanQuestionsHold()) {
        return std::nullopt;
    }
    return PlanOnConnection(db, sql);
}

std::optional<QueryPlan> QueryPlan::Read(sqlite3_stmt* explained)
{
    if (!QueryPlanQuestionsHold()) {
        return std::nullopt;
    }
    return ReadPlanRows(explained);
}

// An empty plan counts as understood; OuterLoop therefore tests for emptiness itself, and Sorts
// returns all zeros for it.
bool QueryPlan::Understood() const
{
    for (const Line& line : lines_) {
        if (line.kind == Line::Kind::UNKNOWN) {
            return false;
        }
    }
    return true;
}

std::vector<PlanLoop> QueryPlan::Loops() const
{
    std::vector<PlanLoop> loops;
    for (const Line& line : lines_) {
        if (line.kind == Line::Kind::LOOP) {
            loops.push_back(line.loop);
        }
    }
    return loops;
}

std::optional<PlanLoop> QueryPlan::OuterLoop() const
{
    if (lines_.empty() || !Understood() || lines_.front().kind != Line::Kind::LOOP) {
        return std::nullopt;
    }
    return lines_.front().loop;
}

std::optional<PlanSorts> QueryPlan::Sorts() const
{
    if (!Understood()) {
        return std::nullopt;
    }
    PlanSorts sorts;
    for (const Line& line : lines_) {
        if (line.kind != Line::Kind::SORT) {
            continue;
        }
        // Tested first, so a looked-up sort of any kind, partial or GROUP BY included, never sets
        // others.
        if (line.lookedUp) {
            ++sorts.lookedUp;
        } else if (!line.sort.IsWholeOrderBy()) {
            sorts.others = true;
        } else if (line.depth == 0) {
            ++sorts.outerOrderBy;
        } else {
            ++sorts.innerOrderBy;
        }
    }
    return sorts;
}

// Compound queries and "MULTI-INDEX OR" lines are of kind SUBQUERY as well and answer true.
// Unknown lines are passed over, so Understood has to be asked separately.
bool QueryPlan::HasSubqueries() const
{
    for (const Line& line : lines_) {
        if (line.kind == Line::Kind::SUBQUERY && !line.lookedUp) {
            return true;
        }
    }
    return false;
}

std::optional<QueryPlan> PlanOf(Database& database, const std::string& sql)
{
    if (!QueryPlanQuestionsHold()) {
        return std::nullopt;
    }
    // The statement object stays alive in this scope while its raw handle is stepped; a failed
    // preparation gives none.
    const std::unique_ptr<SqliteStatement> statement = database.CreatePreparedStatement(QueryPlan::Explaining(sql));
    return statement ? ReadPlanRows(statement->GetRawStatement()) : std::nullopt;
}

// Leaves `failed` untouched on success.
bool CheckQueryPlanQuestions(std::string& failed)
{
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Wrapped before the result is tested, because SQLite can hand back a connection even when
    // opening fails, and it has to be closed all the same.
    const SqliteConnectionHandle db(raw);
    if (opened != SQLITE_OK ||
        sqlite3_exec(raw,
                     "CREATE TABLE t(a, b, k); CREATE TABLE s(id INTEGER PRIMARY KEY, v); CREATE TABLE u(k, w);"
                     "CREATE INDEX ta ON t(a);",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        failed = "a connection of its own";
        return false;
    }
    struct Question {
        const char* asked;
        const char* sql;
        bool (*holds)(const QueryPlan&);
    };
    // The statements are shaped to leave the planner little choice: b is selected so that ta
    // cannot cover the query, INDEXED BY holds it to ta, CROSS JOIN keeps t outside, and u has no
    // index on k, which calls for an automatic one. LIMIT inside and outside keeps the subquery
    // from being merged into the statement.
    const Question questions[] = {
        {"the outer loop is a scan of t", "SELECT b FROM t",
         [](const QueryPlan& plan) {
             const auto outer = plan.OuterLoop();
             const auto sorts = plan.Sorts();
             return outer && outer->IsPlainScanOf("t") && sorts && sorts->outerOrderBy == 0 && !sorts->others;
         }},
        {"the outer loop is a row id range of t", "SELECT b FROM t WHERE rowid BETWEEN ? AND ?",
         [](const QueryPlan& plan) {
             const auto outer = plan.OuterLoop();
             return outer && outer->IsRowIdRangeOf("t");
         }},
        {"a name is looked up by its row id", "SELECT t.b, n.v FROM t JOIN s AS n ON n.id = t.b",
         [](const QueryPlan& plan) {
             const std::vector<PlanLoop> loops = plan.Loops();
             return loops.size() == 2 && loops[0].IsPlainScanOf("t") && loops[1].IsRowIdLookupOf("n");
         }},
        {"a search of t by its index", "SELECT b FROM t WHERE a = ?",
         [](const QueryPlan& plan) {
             const auto outer = plan.OuterLoop();
             return outer && outer->IsIndexSearchOf("t", "ta", "a=?");
         }},
        {"a scan of t along its index", "SELECT a, b FROM t INDEXED BY ta ORDER BY a",
         [](const QueryPlan& plan) {
             const auto outer = plan.OuterLoop();
             const auto sorts = plan.Sorts();
             return outer && outer->IsIndexScanOf("t", "ta") && sorts && sorts->outerOrderBy == 0 && !sorts->others;
         }},
        {"a subquery's sort and the statement's sort",
         "SELECT * FROM (SELECT a, b FROM t ORDER BY b DESC LIMIT ?) subquery ORDER BY a LIMIT ? OFFSET ?",
         [](const QueryPlan& plan) {
             const auto sorts = plan.Sorts();
             const std::vector<PlanLoop> loops = plan.Loops();
             return sorts && sorts->innerOrderBy == 1 && sorts->outerOrderBy == 1 && !sorts->others &&
                    plan.HasSubqueries() && loops.size() == 2 && loops[0].depth == 1 && loops[0].IsPlainScanOf("t") &&
                    loops[1].ofSubquery && !plan.OuterLoop();
         }},
        {"a sort of the last terms alone", "SELECT a, b FROM t INDEXED BY ta ORDER BY a, b",
         [](const QueryPlan& plan) {
             const auto sorts = plan.Sorts();
             return sorts && sorts->others && sorts->outerOrderBy == 0;
         }},
        {"a lookup in an automatic index", "SELECT t.b, u.w FROM t CROSS JOIN u ON u.k = t.k",
         [](const QueryPlan& plan) {
             const std::vector<PlanLoop> loops = plan.Loops();
             return loops.size() == 2 && loops[0].IsPlainScanOf("t") && loops[1].name == "u" &&
                    loops[1].UsesAutomaticIndex();
         }},
    };
    for (const Question& question : questions) {
        const std::optional<QueryPlan> plan = PlanOnConnection(raw, question.sql);
        // Stops at the first question that fails, and one failure turns every plan reading off,
        // not just the kind it asks about.
        if (!plan || !plan->Understood() || !question.holds(*plan)) {
            failed = question.asked;
            return false;
        }
    }
    return true;
}

bool QueryPlanQuestionsHold()
{
    // A function-local static: the first caller runs the check while other threads wait for it,
    // and the warning is logged at most once.
    static const bool hold = [] {
        std::string failed;
        if (CheckQueryPlanQuestions(failed)) {
            return true;
        }
        Server::ServerLog::Warn("SQLite ", sqlite3_libversion(), " plans statements otherwise than this backend reads "
                                "them (", failed, "): the narrow and parted reads are off, the statements answer.");
        return false;
    }();
    return hold;
}

}  // namespace Vorn::Module
