// The plan questions over plans in the wordings of older and newer SQLite releases, the narrow
// detail road's reading of a plan's sorts (taken with the right tie order or refused, never
// taken wrong), the questions against the linked library, and the version floor.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "database/SqliteHandle.h"
#include "database/sqlite/QueryPlan.h"
#include "database/sqlite/SqliteVersion.h"
#include "modules/operator/KeptDetailOrder.h"

namespace {

using Vorn::Module::PlanLoop;
using Vorn::Module::QueryPlan;

// Plan rows from indented text, two blanks a level, ids in order.
QueryPlan PlanOf(const std::vector<std::string>& lines)
{
    // parents[n] is the id of the line that a line at level n hangs under, with 0 for the top. For
    // "CO-ROUTINE subquery", "  SCAN TASK", "SCAN subquery" the ids are 1, 2, 3 and the parents 0,
    // 1, 0.
    std::vector<QueryPlan::Row> rows;
    std::vector<int> parents{0};
    int id = 1;
    for (const std::string& line : lines) {
        // A line must hold a non-blank character: for a blank one npos would give an enormous
        // level and the resize would throw.
        const size_t level = line.find_first_not_of(' ') / 2;
        // Cutting to level + 1 entries makes the push below land at index level + 1, where the
        // children of this line look for their parent; without it the lines of a second subquery
        // would hang under the first.
        parents.resize(level + 1);
        rows.push_back({id, parents[level], line.substr(level * 2)});
        parents.push_back(id++);
    }
    return QueryPlan::FromRows(rows);
}

TEST(QueryPlanTest, LoopsReadAlikeInOlderAndNewerWordings)
{
    struct Case {
        const char* detail;
        PlanLoop::Kind kind;
        const char* name;
        const char* means;
        bool ofSubquery;
    };
    // The older wording puts TABLE before the table and the newer does not; with AS, the alias
    // becomes the name. What follows the name is kept in means word for word, so "SCAN TABLE slice
    // AS s USING INDEX track_id_cat_index" gives s and "USING INDEX track_id_cat_index".
    const Case cases[] = {
        {"SCAN TASK", PlanLoop::Kind::SCAN, "TASK", "", false},
        {"SCAN TABLE TASK", PlanLoop::Kind::SCAN, "TASK", "", false},
        {"SCAN py", PlanLoop::Kind::SCAN, "py", "", false},
        {"SCAN TABLE PYTORCH_API AS py", PlanLoop::Kind::SCAN, "py", "", false},
        {"SCAN s USING INDEX track_id_cat_index", PlanLoop::Kind::SCAN, "s", "USING INDEX track_id_cat_index", false},
        {"SCAN TABLE slice AS s USING INDEX track_id_cat_index", PlanLoop::Kind::SCAN, "s",
         "USING INDEX track_id_cat_index", false},
        {"SEARCH TASK USING INTEGER PRIMARY KEY (rowid>? AND rowid<?)", PlanLoop::Kind::SEARCH, "TASK",
         "USING INTEGER PRIMARY KEY (rowid>? AND rowid<?)", false},
        {"SEARCH TABLE STRING_IDS AS N USING INTEGER PRIMARY KEY (rowid=?)", PlanLoop::Kind::SEARCH, "N",
         "USING INTEGER PRIMARY KEY (rowid=?)", false},
        {"SCAN SUBQUERY 1", PlanLoop::Kind::SCAN, "SUBQUERY 1", "", true},
        {"SCAN (subquery-1)", PlanLoop::Kind::SCAN, "(subquery-1)", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        const QueryPlan plan = PlanOf({c.detail});
        ASSERT_TRUE(plan.Understood());
        const std::optional<PlanLoop> outer = plan.OuterLoop();
        ASSERT_TRUE(outer);
        EXPECT_EQ(outer->kind, c.kind);
        EXPECT_EQ(outer->name, c.name);
        EXPECT_EQ(outer->means, c.means);
        EXPECT_EQ(outer->ofSubquery, c.ofSubquery);
    }
    // Both wordings of a road's plan answer its questions alike.
    for (const auto& lines : {std::vector<std::string>{"SCAN py", "SEARCH str USING INTEGER PRIMARY KEY (rowid=?)"},
                              std::vector<std::string>{"SCAN TABLE PYTORCH_API AS py",
                                                       "SEARCH TABLE STRING_IDS AS str USING INTEGER PRIMARY KEY (rowid=?)"}}) {
        const QueryPlan plan = PlanOf(lines);
        ASSERT_EQ(plan.Loops().size(), 2U);
        EXPECT_TRUE(plan.OuterLoop()->IsPlainScanOf("py"));
        EXPECT_TRUE(plan.Loops()[1].IsRowIdLookupOf("str"));
        EXPECT_FALSE(plan.Loops()[1].IsRowIdLookupOf("py"));
    }
    // PARTIAL marks an automatic index over part of the table's rows. AsWholeAutomaticIndex gives
    // the loop as it reads without that word, so that a partial and a whole one compare as equal.
    const QueryPlan parted = PlanOf({"SEARCH COMPUTE_TASK_INFO USING AUTOMATIC PARTIAL COVERING INDEX (globalTaskId=?)"});
    EXPECT_TRUE(parted.Loops()[0].UsesAutomaticIndex());
    EXPECT_EQ(parted.Loops()[0].AsWholeAutomaticIndex(),
              PlanOf({"SEARCH COMPUTE_TASK_INFO USING AUTOMATIC COVERING INDEX (globalTaskId=?)"}).Loops()[0]);
}

TEST(QueryPlanTest, QuestionsFailClosedOnWhatTheyDoNotKnow)
{
    // A scan that is not first, a line of no known kind, a child of no line met before.
    EXPECT_FALSE(PlanOf({"CO-ROUTINE subquery", "  SCAN TASK", "SCAN subquery"}).OuterLoop());
    for (const QueryPlan& plan : {PlanOf({"SCAN TASK", "HASH JOIN ON x"}),
                                  QueryPlan::FromRows({{2, 0, "SCAN TASK"}, {3, 9, "USE TEMP B-TREE FOR ORDER BY"}})}) {
        // An answer held back is an empty optional, not a zero count, so a caller cannot mistake a
        // plan that was not understood for one without sorts.
        EXPECT_FALSE(plan.Understood());
        EXPECT_FALSE(plan.OuterLoop());
        EXPECT_FALSE(plan.Sorts());
    }
    // Lines that change no row's place are known.
    const QueryPlan bloom = PlanOf({"SCAN TASK", "BLOOM FILTER ON C (globalTaskId=?)",
                                    "SEARCH C USING AUTOMATIC COVERING INDEX (globalTaskId=?)"});
    EXPECT_TRUE(bloom.Understood());
    // The BLOOM FILTER line is understood but is no loop, so three lines give two loops.
    EXPECT_EQ(bloom.Loops().size(), 2U);
}

TEST(QueryPlanTest, SortsByWhereTheyLieAndWhatTheySort)
{
    struct Case {
        std::vector<std::string> lines;
        // outer counts full ORDER BY sorts at the top level, inner those within a subquery; others
        // is set by a sort of another kind, such as GROUP BY or a partial ORDER BY.
        size_t outer;
        size_t inner;
        bool others;
    };
    // In the first case the sort under the CO-ROUTINE has parent 1 and counts as inner, while the
    // last line has parent 0 and counts as outer. In the GROUP BY case both sorts lie at the top,
    // yet one goes to others and the other to outer, giving 1, 0, true.
    const Case cases[] = {
        {{"CO-ROUTINE subquery", "  SCAN TASK", "  USE TEMP B-TREE FOR ORDER BY", "SCAN subquery",
          "USE TEMP B-TREE FOR ORDER BY"}, 1, 1, false},
        {{"CO-ROUTINE 1", "  SCAN TABLE TASK", "  USE TEMP B-TREE FOR ORDER BY", "SCAN SUBQUERY 1",
          "USE TEMP B-TREE FOR ORDER BY"}, 1, 1, false},
        {{"MATERIALIZE 1", "  SCAN TABLE TASK", "  USE TEMP B-TREE FOR ORDER BY", "SCAN SUBQUERY 1"}, 0, 1, false},
        {{"SCAN TASK USING INDEX ta", "USE TEMP B-TREE FOR RIGHT PART OF ORDER BY"}, 0, 0, true},
        {{"SCAN TASK USING INDEX ta", "USE TEMP B-TREE FOR LAST 2 TERMS OF ORDER BY"}, 0, 0, true},
        {{"SCAN TASK USING INDEX ta", "USE TEMP B-TREE FOR LAST 1 TERM OF ORDER BY"}, 0, 0, true},
        {{"SCAN TASK", "USE TEMP B-TREE FOR GROUP BY", "USE TEMP B-TREE FOR ORDER BY"}, 1, 0, true},
        {{"SCAN TASK", "USE TEMP B-TREE FOR SOMETHING NEW"}, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.back());
        const auto sorts = PlanOf(c.lines).Sorts();
        ASSERT_TRUE(sorts);
        EXPECT_EQ(sorts->outerOrderBy, c.outer);
        EXPECT_EQ(sorts->innerOrderBy, c.inner);
        EXPECT_EQ(sorts->others, c.others);
    }
    const QueryPlan last = PlanOf({"SCAN t USING INDEX ta", "USE TEMP B-TREE FOR LAST 2 TERMS OF ORDER BY"});
    EXPECT_EQ(last.Lines()[1].sort.lastTerms, 2U);
}

// The narrow detail read's order from the page statement's plan: its inner order by duration
// kept where the plan sorts inside the subquery and again on top, dropped where SQLite flattened
// the statement, and the read refused wherever the sorts cannot be told apart. Before, the count
// of "USE TEMP B-TREE FOR ORDER BY" lines alone decided: a partial sort on top, or none, counted
// as a flattened statement and dropped the inner order, a wrong tie order.
TEST(QueryPlanTest, NarrowDetailReadTakesThePlansSortsOrRefuses)
{
    const std::vector<std::string> inner = {"CO-ROUTINE subquery", "  SCAN TASK",
                                            "  SEARCH COMPUTE_TASK_INFO USING AUTOMATIC COVERING INDEX (globalTaskId=?)",
                                            "  USE TEMP B-TREE FOR ORDER BY", "SCAN subquery"};
    const std::vector<std::string> olderInner = {"CO-ROUTINE 1", "  SCAN TABLE TASK",
                                                 "  SEARCH TABLE COMPUTE_TASK_INFO USING AUTOMATIC COVERING INDEX (globalTaskId=?)",
                                                 "  USE TEMP B-TREE FOR ORDER BY", "SCAN SUBQUERY 1"};
    const auto with = [](std::vector<std::string> lines, const std::vector<std::string>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    // The counters grouped into a table apart and looked up by task: their sort places no row.
    const auto withCounters = [](const std::vector<std::string>& lines, const char* counters) {
        // The counters' table is built within the subquery: its GROUP BY sort lies at level 2,
        // under MATERIALIZE PMU, while the ORDER BY sort stays at level 1. The helper needs at
        // least two lines, the first opening the subquery and the last scanning it; the counters'
        // loop goes in just before that last line.
        std::vector<std::string> with = {lines.front(), std::string("  MATERIALIZE PMU"), "    SCAN i",
                                         "    USE TEMP B-TREE FOR GROUP BY"};
        with.insert(with.end(), lines.begin() + 1, lines.end() - 1);
        with.push_back(std::string("  ") + counters);
        with.push_back(lines.back());
        return with;
    };
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        // byKey goes in: whether the statement has an order on top. taken is the expected return
        // value, and longestFirst the expected order, which is compared where the read is taken
        // and ignored where it is refused.
        bool byKey;
        bool taken;
        bool longestFirst;
    };
    // The answer comes from byKey and the sorts together. The plan inner with byKey false is
    // taken, as its one sort lies inside; the same lines with byKey true are refused, since the
    // order on top has no sort to show for it. A lone full sort at the top with byKey true means a
    // flattened statement, so longestFirst is false. Counters reached by lookup leave the task
    // rows in their order, while a scan of them is refused.
    const Case cases[] = {
        {"counters looked up", withCounters(inner, "SEARCH PMU USING AUTOMATIC COVERING INDEX (globalTaskId=?) LEFT-JOIN"),
         false, true, true},
        {"counters scanned", withCounters(inner, "SCAN PMU LEFT-JOIN"), false, false, true},
        {"flattened, counters looked up", {"MATERIALIZE PMU", "  SCAN i", "  USE TEMP B-TREE FOR GROUP BY", "SCAN TASK",
                                           "SEARCH PMU USING AUTOMATIC COVERING INDEX (globalTaskId=?) LEFT-JOIN",
                                           "USE TEMP B-TREE FOR ORDER BY"}, true, true, false},
        {"both sorts", with(inner, {"USE TEMP B-TREE FOR ORDER BY"}), true, true, true},
        {"both sorts, older wording", with(olderInner, {"USE TEMP B-TREE FOR ORDER BY"}), true, true, true},
        {"the inner sort, no order on top", inner, false, true, true},
        {"the inner sort, older wording", olderInner, false, true, true},
        {"flattened under the order", {"SCAN TASK", "SEARCH COMPUTE_TASK_INFO USING AUTOMATIC COVERING INDEX "
                                       "(globalTaskId=?)", "USE TEMP B-TREE FOR ORDER BY"}, true, true, false},
        {"flattened, the order met by the loops", {"SCAN TASK USING INDEX ta"}, true, true, false},
        {"the order on top left out", inner, true, false, true},
        {"a partial sort on top", with(inner, {"USE TEMP B-TREE FOR RIGHT PART OF ORDER BY"}), true, false, true},
        {"a partial sort on top, newer wording", with(inner, {"USE TEMP B-TREE FOR LAST 1 TERM OF ORDER BY"}), true,
         false, true},
        {"a partial sort flattened", {"SCAN TASK USING INDEX ta", "USE TEMP B-TREE FOR RIGHT PART OF ORDER BY"}, true,
         false, true},
        {"two sorts with no order on top", with(inner, {"USE TEMP B-TREE FOR ORDER BY"}), false, false, true},
        {"a line of no known kind", with(inner, {"USE TEMP B-TREE FOR ORDER BY", "HASH JOIN"}), true, false, true},
        {"a sort of no known kind", with(inner, {"USE TEMP B-TREE FOR SOME TERMS OF ORDER BY"}), true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh order for each case keeps the longestFirst of one from showing in the next;
        // byKey has to be set before the call, which fills in longestFirst.
        Vorn::Module::Summary::DetailOrder order;
        order.byKey = c.byKey;
        EXPECT_EQ(Vorn::Module::Summary::FollowPlanSorts(PlanOf(c.lines), order), c.taken);
        if (c.taken) {
            EXPECT_EQ(order.longestFirst, c.longestFirst);
        }
    }
}

TEST(QueryPlanTest, TheLinkedLibraryAnswersEveryQuestion)
{
    std::string failed;
    EXPECT_TRUE(Vorn::Module::CheckQueryPlanQuestions(failed)) << failed;
    EXPECT_TRUE(Vorn::Module::QueryPlanQuestionsHold());
    // And a plan of the library read whole: the page statement's shape.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    const Vorn::Module::SqliteConnectionHandle db(raw);
    // Neither table has an index, so neither ORDER BY below can be met by walking one and SQLite
    // has to sort.
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE TASK(globalTaskId, deviceId, startNs); CREATE TABLE C(globalTaskId, d);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The subquery and the outer select both have a LIMIT, which keeps SQLite from flattening the
    // one into the other. So the plan shows a sort by C.d inside and one by startNs on top, as in
    // the both-sorts case above. The parameters stay unbound, as a plan is made without running
    // the statement.
    const auto plan = QueryPlan::Of(raw, "SELECT * FROM (SELECT TASK.startNs, C.d FROM TASK JOIN C ON C.globalTaskId "
                                         "= TASK.globalTaskId WHERE TASK.deviceId = ? ORDER BY C.d DESC LIMIT ?) "
                                         "subquery ORDER BY startNs LIMIT ? OFFSET ?");
    ASSERT_TRUE(plan);
    Vorn::Module::Summary::DetailOrder order;
    order.byKey = true;
    EXPECT_TRUE(Vorn::Module::Summary::FollowPlanSorts(*plan, order));
    EXPECT_TRUE(order.longestFirst);
    // A statement that names a missing table cannot be prepared, and Of answers with nothing
    // rather than with an empty plan.
    EXPECT_FALSE(QueryPlan::Of(raw, "SELECT nothing FROM nowhere"));
}

TEST(QueryPlanTest, VersionFloor)
{
    // SQLite numbers a release as major * 1000000 + minor * 1000 + patch, so 3.37.0 is 3037000.
    // The floor itself is accepted, and 3036000 below shows the refusal just under it.
    EXPECT_EQ(Vorn::Module::SqliteVersionRefusal(3037000, "3.37.0"), "");
    EXPECT_EQ(Vorn::Module::SqliteVersionRefusal(3046001, "3.46.1"), "");
    EXPECT_EQ(Vorn::Module::SqliteVersionRefusal(3036000, "3.36.0"),
              "it needs SQLite 3.37.0 or later and runs with SQLite 3.36.0");
    EXPECT_EQ(Vorn::Module::LinkedSqliteRefusal(), "");
}

}  // namespace
