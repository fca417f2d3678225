#pragma once
// A statement's EXPLAIN QUERY PLAN read as a tree (each line's id, parent and detail) and offered
// as questions. SQLite writes the detail text for people and rewords it between releases ("SCAN
// TABLE t AS a" became "SCAN a"; "USE TEMP B-TREE FOR RIGHT PART OF ORDER BY" became "... FOR
// LAST 2 TERMS OF ORDER BY"), so each line is read into what it says once, here, in both
// wordings, and a line read as nothing known makes every question a road depends on answer "no".
//
//   QUERY PLAN                                   lines read as
//   |--CO-ROUTINE subquery                       SUBQUERY "subquery"
//   |  |--SCAN TASK                              LOOP scan of TASK, depth 1
//   |  |--SEARCH N USING INTEGER PRIMARY KEY ..  LOOP search of N by its row id, depth 1
//   |  `--USE TEMP B-TREE FOR ORDER BY           SORT whole ORDER BY, depth 1
//   |--SCAN subquery                             LOOP scan of the subquery, depth 0
//   `--USE TEMP B-TREE FOR ORDER BY              SORT whole ORDER BY, depth 0
//
//   plan->OuterLoop()->IsPlainScanOf("TASK")  false: the plan's first line is the co-routine
//   plan->Sorts(): inner 1, outer 1, nothing else

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace Vorn::Module {

class Database;

// One loop of a plan: a scan or a search of one table (by the name the statement gives it, its
// alias where it has one) and how it is stepped.
struct PlanLoop {
    enum class Kind { SCAN, SEARCH };
    Kind kind = Kind::SCAN;
    std::string name;
    // What follows the name, "" for a plain scan in row order: "USING INDEX i (a=?)",
    // "USING INTEGER PRIMARY KEY (rowid>? AND rowid<?)", "USING AUTOMATIC COVERING INDEX (k=?)".
    std::string means;
    bool ofSubquery = false;  // a scan of a subquery's rows, not of a table
    size_t depth = 0;         // the subqueries it lies in

    bool IsPlainScanOf(const std::string& table) const;
    bool IsIndexScanOf(const std::string& table, const std::string& index) const;
    bool IsRowIdRangeOf(const std::string& table) const;  // rowid>? AND rowid<?
    bool IsRowIdLookupOf(const std::string& table) const;  // rowid=?
    bool IsIndexSearchOf(const std::string& table, const std::string& index, const std::string& terms) const;
    bool UsesAutomaticIndex() const;
    bool UsesPartialAutomaticIndex() const;
    // The same loop over an automatic index of every row, where this one indexes some rows alone.
    PlanLoop AsWholeAutomaticIndex() const;

    // The same loop wherever it lies: a statement and its rows read through a subquery of
    // another statement step the same loops.
    bool operator==(const PlanLoop& other) const
    {
        return kind == other.kind && name == other.name && means == other.means;
    }
};

// One temporary B-tree SQLite sorts into.
struct PlanSort {
    enum class For { ORDER_BY, GROUP_BY, DISTINCT, OTHER };
    For what = For::OTHER;
    // An ORDER BY whose first terms the loops already give: only its last terms are sorted,
    // `lastTerms` of them where the line says (0 where it does not).
    bool partial = false;
    size_t lastTerms = 0;
    size_t depth = 0;

    bool IsWholeOrderBy() const { return what == For::ORDER_BY && !partial; }
};

// The sorts of a plan by where they lie.
struct PlanSorts {
    size_t outerOrderBy = 0;  // whole ORDER BY sorts of the statement itself
    size_t innerOrderBy = 0;  // whole ORDER BY sorts inside its subqueries
    bool others = false;      // a partial ORDER BY, a GROUP BY, a DISTINCT or another sort
    size_t lookedUp = 0;      // sorts of any kind inside tables built apart and only searched
};

class QueryPlan {
public:
    struct Line {
        enum class Kind { LOOP, SORT, SUBQUERY, HARMLESS, UNKNOWN };
        int id = 0;
        int parent = 0;
        std::string detail;
        Kind kind = Kind::UNKNOWN;
        size_t depth = 0;
        PlanLoop loop;  // LOOP
        PlanSort sort;  // SORT
        std::string subquery;  // SUBQUERY: the name it is scanned by where the line gives one
        // A table SQLite builds apart that the statement only searches by a key, or a line
        // inside one: it places no row of the statement.
        bool lookedUp = false;
    };
    struct Row {
        int id = 0;
        int parent = 0;
        std::string detail;
    };

    // The plan SQLite makes for `sql` on `db`; none when it does not prepare or step, or the
    // library's plans do not read as this reading expects (QueryPlanQuestionsHold).
    static std::optional<QueryPlan> Of(sqlite3* db, const std::string& sql);
    // The statement to prepare for `sql`'s plan where the caller prepares it, and the plan
    // read from that prepared statement, stepped to its end here (none as for Of).
    static std::string Explaining(const std::string& sql) { return "EXPLAIN QUERY PLAN " + sql; }
    static std::optional<QueryPlan> Read(sqlite3_stmt* explained);
    // A plan from its rows as EXPLAIN QUERY PLAN gives them (id, parent, detail), in their order.
    static QueryPlan FromRows(const std::vector<Row>& rows);

    const std::vector<Line>& Lines() const { return lines_; }
    // True when every line reads as something known.
    bool Understood() const;
    // Every loop, in plan order (the order SQLite nests them, outermost first).
    std::vector<PlanLoop> Loops() const;
    // The statement's outermost loop where it is the plan's first line: none where a subquery,
    // a sort or an unknown line comes first, or any line is unknown.
    std::optional<PlanLoop> OuterLoop() const;
    // Where the plan's lines are all known: its sorts by where they lie.
    std::optional<PlanSorts> Sorts() const;
    // Whether a subquery is read apart from the statement's loops (other than a table built
    // apart and only searched by a key).
    bool HasSubqueries() const;

private:
    void MarkLookedUp();

    std::vector<Line> lines_;
};

// The plan of `sql` on `database`'s connection, as QueryPlan::Of.
std::optional<QueryPlan> PlanOf(Database& database, const std::string& sql);

// The plan questions asked of the linked library on a statement of known plan each, once per
// process: false (with a log line naming the question) where the library's plans read otherwise.
// The roads that lean on the plan's order refuse themselves then.
bool QueryPlanQuestionsHold();

// The questions' check itself, on a connection of its own; the first question that failed in
// `failed`.
bool CheckQueryPlanQuestions(std::string& failed);

}  // namespace Vorn::Module
