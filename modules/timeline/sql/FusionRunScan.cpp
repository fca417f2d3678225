/*
 * Finds runs of consecutive tasks whose operator types match a fusion rule, working in memory on a
 * narrow read of the device's tasks. Control goes from rule texts to string ids, then to the
 * ordered task sequence, the hits in it, the full row of each hit, and last the sort and the page.
 * Positions link these stages: a hit's position indexes the sequence and its rule indexes the rule
 * list, so neither may be reordered in between. NotPlain from an inner step becomes RunStatement
 * for the caller, which is a request to use the SQL statement and not an error.
 */
#include "modules/timeline/sql/FusionRunScan.h"

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string_view>

#include <sqlite3.h>

#include "common/StringUtil.h"
#include "database/PartedRead.h"
#include "database/SortedPartsMerge.h"
#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "database/sqlite/QueryPlan.h"
#include "framework/ServerLog.h"
#include "modules/timeline/sql/SqlTextParts.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// The device's tasks as the fusion statement joins them (a task whose name or type has no
// string is left out there, so here too), in scan order. Whether the order keys are both
// integers comes from the result's column types: typeof tests in the statement cost about a
// third of its read.
constexpr std::string_view SEQUENCE_SQL =
    "SELECT task.ROWID AS taskRow, s2.id AS op, task.globalPid AS pidKey, task.startNs AS startKey FROM "
    "COMPUTE_TASK_INFO info JOIN TASK task ON info.globalTaskId = task.globalTaskId JOIN STRING_IDS s1 ON info.name = "
    "s1.id JOIN STRING_IDS s2 ON info.opType = s2.id WHERE task.deviceId = ? ";

// One matched task in full, with the columns of the statement's row; plain is 0 where a value
// this road orders by is not of the type it compares.
constexpr std::string_view DETAIL_SQL =
    "SELECT info.ROWID AS id, s1.value AS name, task.startNs - ? AS startTime, (task.endNs - task.startNs) AS "
    "duration, 'Zorbel Hardware' AS pid, task.streamId AS tid, task.depth AS depth, task.startNs AS startKey, "
    "task.endNs AS endKey, (typeof(task.startNs) = 'integer' AND typeof(task.endNs) = 'integer' AND "
    "typeof(task.streamId) = 'integer' AND typeof(s1.value) = 'text') AS plain FROM TASK task JOIN "
    "COMPUTE_TASK_INFO info ON info.globalTaskId = task.globalTaskId JOIN STRING_IDS s1 ON info.name = s1.id "
    "WHERE task.ROWID = ? ";


// One task reduced to four integers, so that a long sequence stays cheap to hold and sort. The row
// id is kept to fetch the full row later, for hits only.
struct SequenceEntry {
    int64_t pidKey = 0;
    int64_t startKey = 0;
    int64_t op = 0;
    int64_t taskRow = 0;
};

enum class OrderColumn { RowNumber, StartTime, Duration, Pid, Tid, Name };

// Maps the request's column name to a sort key. An empty name means task order, and a name not in
// the map, such as "depth", gives nullopt so that the statement does the ordering.
std::optional<OrderColumn> ParseOrderColumn(std::string_view column)
{
    // The keys are views of string literals, which live as long as the static map does.
    static const std::map<std::string_view, OrderColumn> columns = {
        {"", OrderColumn::RowNumber},      {"startTime", OrderColumn::StartTime}, {"duration", OrderColumn::Duration},
        {"pid", OrderColumn::Pid},         {"tid", OrderColumn::Tid},             {"name", OrderColumn::Name}};
    const auto found = columns.find(column);
    return found == columns.end() ? std::nullopt : std::optional<OrderColumn>(found->second);
}

// Logs a failed prepare and returns the null pointer, so each caller has to test the result before
// binding.
std::unique_ptr<SqliteStatement> Prepare(Database& database, std::string_view sql)
{
    auto statement = database.CreatePreparedStatement(std::string(sql));
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query Fusible Operator.", database.GetErrorMessage());
    }
    return statement;
}

// Each rule's steps as string ids, from one pass over the strings (a profiler's string table
// can hold millions); false when the strings cannot be read.
bool ReadRuleIds(Database& database, const std::vector<SqlFusionRule>& rules, std::vector<FusionRuleIds>& ruleIds)
{
    // A text used by several rules gets one entry. The map's sorted iteration order is what ties
    // together the parameter numbers, the bound values and the result columns below, so all three
    // loops must walk this same map.
    std::map<std::string, FusionStepIds> idsByText;
    for (const SqlFusionRule& rule : rules) {
        for (const std::string& text : rule.originOps) {
            idsByText.emplace(text, FusionStepIds());
        }
    }
    // When no rule has a step there is nothing to look up, and the string table is not read.
    if (!idsByText.empty()) {
        // A column per text says whether the string equals it, compared as the statement compares
        // (by the string column's collation).
        std::string sql = "SELECT id";
        std::string list;
        for (size_t i = 1; i <= idsByText.size(); ++i) {
            // For two texts this builds "SELECT id, value = ?1, value = ?2 FROM STRING_IDS WHERE
            // value IN (?1, ?2)". The numbered parameters let each text be bound once though it is
            // used twice.
            sql += ", value = ?" + std::to_string(i);
            list += (i == 1 ? "?" : ", ?") + std::to_string(i);
        }
        sql += " FROM STRING_IDS WHERE value IN (" + list + ")";
        const auto statement = Prepare(database, sql);
        if (!statement) {
            return false;
        }
        int32_t index = 1;
        for (const auto& [text, ids] : idsByText) {
            statement->BindText(index++, text);
        }
        const auto rows = statement->ExecuteQuery();
        if (!rows) {
            ServerLog::Error("Failed to get result set for query Fusible Operator.", statement->GetErrorMessage());
            return false;
        }
        while (rows->Next()) {
            // Column 0 is the string's id, so the comparison columns start at 1.
            int32_t column = 1;
            for (auto& [text, ids] : idsByText) {
                // The loop goes on after a hit, because under a collation that ignores case one
                // string can equal several texts, and its id then belongs to each of them.
                if (rows->GetInt64At(column++) != 0) {
                    ids.push_back(rows->GetInt64At(0));
                }
            }
        }
    }
    // One entry is produced per rule, in rule order and even for a rule without steps, so that an
    // index into the ids is also an index into the rules.
    for (const SqlFusionRule& rule : rules) {
        FusionRuleIds steps;
        for (const std::string& text : rule.originOps) {
            // The lookup cannot miss, since every step text was inserted above. A text absent from
            // the string table keeps an empty id list, which accepts no task, so its rule cannot
            // match.
            steps.push_back(idsByText.at(text));
        }
        ruleIds.push_back(std::move(steps));
    }
    return true;
}

// NotPlain means the values were read but could sort differently here than in the statement. It is
// kept apart from Failed because the caller can still get an answer by running the statement.
enum class ReadOutcome { Read, Failed, NotPlain };

// The row id is left out on purpose. Tasks with equal process and start compare as equal, and a
// stable sort then keeps them in scan order; an unstable sort could change which tasks are
// neighbours and so which runs are found.
bool ByProcessThenStart(const SequenceEntry& a, const SequenceEntry& b)
{
    return a.pidKey != b.pidKey ? a.pidKey < b.pidKey : a.startKey < b.startKey;
}

// The rows of `sql` (the sequence statement with its window, and `part`'s row-id condition when
// given) in scan order; `finished` tells whether the statement stepped to its end.
ReadOutcome ReadEntries(Database& database, const std::string& sql, const FusionScanRequest& request,
                        const std::optional<RowIdRange>& part, std::vector<SequenceEntry>& entries,
                        bool& finished)
{
    const auto statement = Prepare(database, sql);
    if (!statement) {
        return ReadOutcome::Failed;
    }
    // Binds follow the text from left to right: device, window, then row-id range. The window test
    // must agree with the one that decided whether AppendWindow added its placeholders.
    statement->BindInt(statement->TakeNextParamIndex(), request.deviceId);
    if (SqlText::HasWindow(request.params.startTime, request.params.endTime)) {
        // The window is relative to the trace's first timestamp while the stored times are
        // absolute. With a minimum of 1000, a window of 200 to 500 is bound as 1200 and 1500.
        statement->BindUint64(statement->TakeNextParamIndex(), request.params.startTime + request.minimum);
        statement->BindUint64(statement->TakeNextParamIndex(), request.params.endTime + request.minimum);
    }
    if (part) {
        statement->BindInt64(statement->TakeNextParamIndex(), part->first);
        statement->BindInt64(statement->TakeNextParamIndex(), part->last);
    }
    const auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to get result set for query Fusible Operator.", statement->GetErrorMessage());
        return ReadOutcome::Failed;
    }
    while (rows->Next()) {
        // Both keys are checked before they are read as integers. SQLite orders NULL before
        // numbers and text after them, an order that is lost once the value is converted to an
        // integer.
        if (rows->GetTypeAt(2) != SQLITE_INTEGER || rows->GetTypeAt(3) != SQLITE_INTEGER) {
            return ReadOutcome::NotPlain;
        }
        // The select list and the struct differ in order: process, start, operator type and row id
        // come from columns 2, 3, 1 and 0.
        entries.push_back({rows->GetInt64At(2), rows->GetInt64At(3), rows->GetInt64At(1), rows->GetInt64At(0)});
    }
    // Next also ends the loop when stepping fails, so the result code is what tells a complete
    // read from one cut short.
    finished = rows->GetResultCode() == SQLITE_DONE;
    return ReadOutcome::Read;
}

// Whether the sequence statement reads the tasks first, by row id: its rows then come as the
// rows of the tasks' row-id parts one part after another.
bool ReadsTasksInRowIdOrder(Database& database, const std::string& sql)
{
    // An unreadable plan counts as no. If the outer loop were another table or an index, ties
    // would come in an order that joining row-id ranges does not reproduce.
    const std::optional<QueryPlan> plan = PlanOf(database, sql);
    const std::optional<PlanLoop> outer = plan ? plan->OuterLoop() : std::nullopt;
    return outer && outer->IsPlainScanOf("task");
}

// The sequence read in the tasks' row-id parts side by side, each on a read-only connection of
// its own, sorted per part and merged (the earlier part first among equal keys, so the order is
// the whole read's stable sort); nullopt where the parts cannot stand for the whole read.
std::optional<ReadOutcome> ReadSequenceInParts(Database& database, const std::string& sql,
                                               const FusionScanRequest& request, std::vector<SequenceEntry>& entries)
{
    const std::string path = database.GetDbPath();
    const PartConnections connect = PrivateReaders(path);
    // Without a path there is no file for further connections to open. This and the other nullopt
    // returns send the caller to the single read.
    if (path.empty() || !ReadsTasksInRowIdOrder(database, sql)) {
        return std::nullopt;
    }
    const std::optional<RowIdPlan> plan = PlanRowIdParts(connect, "TASK");
    // With fewer than two parts nothing would be read side by side.
    if (!plan || plan->parts.size() < 2) {
        return std::nullopt;
    }
    // The range goes after the window, which is why ReadEntries binds it last.
    const std::string partSql = sql + " AND task.ROWID BETWEEN ? AND ? ";
    // Each part writes to its own slot of the two vectors, both sized beforehand, so the callbacks
    // share no element and cause no reallocation.
    std::vector<std::vector<SequenceEntry>> parts(plan->parts.size());
    // Starting as Failed keeps a part whose callback did not run from looking like one that was
    // read.
    std::vector<ReadOutcome> outcomes(parts.size(), ReadOutcome::Failed);
    const bool read = ReadRowIdParts(*plan, connect, [&](Database& reader, size_t part) {
        bool finished = false;
        outcomes[part] = ReadEntries(reader, partSql, request, plan->parts[part], parts[part], finished);
        if (outcomes[part] != ReadOutcome::Read || !finished) {
            return false;
        }
        // Rows often arrive ordered already, and the linear check then saves the sort.
        if (!std::is_sorted(parts[part].begin(), parts[part].end(), ByProcessThenStart)) {
            std::stable_sort(parts[part].begin(), parts[part].end(), ByProcessThenStart);
        }
        return true;
    });
    // Has to come before the test of the overall result, because a part that is not plain also
    // makes its callback return false. Reading everything again would meet the same value, so the
    // single read is skipped.
    if (std::find(outcomes.begin(), outcomes.end(), ReadOutcome::NotPlain) != outcomes.end()) {
        return ReadOutcome::NotPlain;
    }
    // A part that failed or stopped early is not reported as an error; the whole sequence is read
    // again on the caller's own connection.
    if (!read) {
        return std::nullopt;
    }
    entries = MergeSortedParts<SequenceEntry>(
        parts.size(), [&parts](size_t part) { return parts[part].size(); },
        [&parts](size_t partA, size_t a, size_t partB, size_t b) {
            return ByProcessThenStart(parts[partA][a], parts[partB][b]);
        },
        [&parts](size_t part, size_t row) { return parts[part][row]; });
    return ReadOutcome::Read;
}

// The device's tasks in the statement's order: by process, then start, ties in scan order as
// the statement's sort keeps them.
ReadOutcome ReadSequence(Database& database, const FusionScanRequest& request, std::vector<SequenceEntry>& entries)
{
    std::string sql(SEQUENCE_SQL);
    // A task counts as inside the window when it overlaps it, so one that began before the window
    // but ends within it is kept.
    SqlText::AppendWindow(sql, request.params.startTime, request.params.endTime,
                          " AND task.endNs >= ? AND task.startNs <= ? ");
    if (const auto parted = ReadSequenceInParts(database, sql, request, entries)) {
        return *parted;
    }
    entries.clear();
    bool finished = false;
    const ReadOutcome outcome = ReadEntries(database, sql, request, std::nullopt, entries, finished);
    if (outcome == ReadOutcome::Read) {
        // Needs to be stable for the same reason as in the parts: ties must stay in scan order.
        std::stable_sort(entries.begin(), entries.end(), ByProcessThenStart);
    }
    return outcome;
}

// False where a key of the matched task would not order like the statement's (an
// overflowing difference).
bool ReadKeys(const SqliteResultSet& row, uint64_t minimum, FusionMatch& match)
{
    const int64_t start = row.GetInt64At(7);
    const int64_t end = row.GetInt64At(8);
    int64_t difference = 0;
    // In SQL an integer subtraction that overflows turns into a floating-point value, which sorts
    // by rounded magnitude. An end of 9223372036854775807 with a start of -1 is such a case, so
    // the match is refused here. The difference itself is not used; both calls serve as tests.
    if (__builtin_sub_overflow(end, start, &difference) ||
        __builtin_sub_overflow(start, static_cast<int64_t>(std::min<uint64_t>(minimum, INT64_MAX)), &difference)) {
        return false;
    }
    match.start = start;
    // Cannot overflow, as the same subtraction was tested above.
    match.duration = end - start;
    match.stream = row.GetInt64At(5);
    return true;
}

ReadOutcome ReadMatches(Database& database, const FusionScanRequest& request,
                        const std::vector<SequenceEntry>& entries, const std::vector<FusionHit>& hits,
                        const std::vector<SqlFusionRule>& rules, std::vector<FusionMatch>& matches)
{
    const auto statement = Prepare(database, DETAIL_SQL);
    if (!statement) {
        return ReadOutcome::Failed;
    }
    // The minimum is bound once, before the loop, and relies on Reset leaving bound values in
    // place; only the row id changes from hit to hit.
    statement->BindUint64(1, request.minimum);
    for (const FusionHit& hit : hits) {
        statement->Reset();
        statement->BindInt64(2, entries[hit.position].taskRow);
        const auto rows = statement->ExecuteQuery();
        if (!rows) {
            ServerLog::Error("Failed to get result set for query Fusible Operator.", statement->GetErrorMessage());
            return ReadOutcome::Failed;
        }
        if (!rows->Next()) {
            return ReadOutcome::NotPlain;  // the task changed under us: let the statement answer
        }
        FusionMatch match;
        // Column 9 is "plain". The test comes first, so ReadKeys does its arithmetic just on
        // values known to be integers.
        if (rows->GetInt64At(9) == 0 || !ReadKeys(*rows, request.minimum, match)) {
            return ReadOutcome::NotPlain;
        }
        // Positions count from 0 and ROW_NUMBER from 1, so the task at position 0 has row number
        // 1.
        match.rowNum = hit.position + 1;
        FusionMatchRow& row = match.row;
        row.id = rows->GetStringByName("id");
        row.name = rows->GetStringByName("name");
        row.startTime = rows->GetUint64("startTime");
        row.duration = rows->GetUint64("duration");
        row.pid = rows->GetStringByName("pid");
        row.tid = rows->GetStringByName("tid");
        row.depth = rows->GetUint64("depth");
        // The row shows the rule's own texts, not the stored strings: steps "A" and "B" give "A,
        // B".
        row.originOpList = StringUtil::Join(rules[hit.rule].originOps, ", ");
        row.fusedOp = rules[hit.rule].fusedOp;
        matches.push_back(std::move(match));
    }
    return ReadOutcome::Read;
}

// Below 0, 0 or above 0 as the statement's order column compares the two matches.
int CompareKeys(OrderColumn column, const FusionMatch& a, const FusionMatch& b)
{
    // Compares instead of subtracting, since the difference of two 64-bit keys can overflow and
    // flip the sign.
    const auto numbers = [](int64_t x, int64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
    switch (column) {
        case OrderColumn::StartTime:
            return numbers(a.start, b.start);
        case OrderColumn::Duration:
            return numbers(a.duration, b.duration);
        case OrderColumn::Tid:
            return numbers(a.stream, b.stream);
        // ReadMatches leaves the process at 0, in line with the single pid text its statement
        // selects, so for its matches this order comes down to the row number.
        case OrderColumn::Pid:
            return numbers(a.process, b.process);
        case OrderColumn::Name:
            // Compares byte by byte, as SQLite's default collation does for text.
            return a.row.name.compare(b.row.name);
        // Gives equality, which leaves the decision to the row number compared by the caller.
        case OrderColumn::RowNumber:
            break;
    }
    return 0;
}

bool StepAccepts(const FusionStepIds& step, int64_t op)
{
    return std::find(step.begin(), step.end(), op) != step.end();
}

bool RuleMatchesAt(const FusionRuleIds& rule, const std::vector<int64_t>& opTypes, size_t position)
{
    // The position is below the size, so the subtraction cannot wrap. With 5 types, position 3 and
    // a rule of 3 steps, 3 exceeds the 2 types left and the rule is refused. The empty check
    // matters because a rule without steps would otherwise match everywhere.
    if (rule.empty() || rule.size() > opTypes.size() - position) {
        return false;
    }
    for (size_t step = 0; step < rule.size(); ++step) {
        if (!StepAccepts(rule[step], opTypes[position + step])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Tries every position as the start of a run and takes the first rule that fits. For types 1 2 1 2
// 3 with rules [1 2] and [1 2 3], the hits are position 0 and position 2, both with rule 0; the
// longer rule comes second and is not reached.
std::vector<FusionHit> FindFusionRuns(const std::vector<int64_t>& opTypes, const std::vector<FusionRuleIds>& rules)
{
    std::vector<FusionHit> hits;
    for (size_t position = 0; position < opTypes.size(); ++position) {
        for (size_t rule = 0; rule < rules.size(); ++rule) {
            if (RuleMatchesAt(rules[rule], opTypes, position)) {
                hits.push_back({position, rule});
                break;
            }
        }
    }
    return hits;
}

Protocol::FusibleOperatorItem ToFusibleOperatorItem(const FusionMatchRow& row, const std::string& rankId)
{
    Protocol::FusibleOperatorItem item;
    item.id = row.id;
    item.rankId = rankId;
    item.startTime = row.startTime;
    item.duration = row.duration;
    item.pid = row.pid;
    item.tid = row.tid;
    // The clamp comes before the narrowing, so a depth of 3000000000 becomes 2147483647 and does
    // not wrap to a negative number.
    item.depth = std::min<uint64_t>(row.depth, static_cast<uint64_t>(INT32_MAX));
    item.name = row.name;
    item.originOpList = row.originOpList;
    item.fusedOp = row.fusedOp;
    return item;
}

// Chains the stages and stops at the first that does not succeed. Matches are appended as they are
// read, so after an outcome other than Answered the vector may hold part of them and should be
// discarded.
FusionScanOutcome CollectFusionMatches(Database& database, const FusionScanRequest& request,
                                       const std::vector<SqlFusionRule>& rules, std::vector<FusionMatch>& matches)
{
    std::vector<FusionRuleIds> ruleIds;
    if (!ReadRuleIds(database, rules, ruleIds)) {
        return FusionScanOutcome::Failed;
    }
    std::vector<SequenceEntry> entries;
    const ReadOutcome sequence = ReadSequence(database, request, entries);
    if (sequence != ReadOutcome::Read) {
        return sequence == ReadOutcome::Failed ? FusionScanOutcome::Failed : FusionScanOutcome::RunStatement;
    }
    // Holds the types at the same indices as the entries, which is what lets ReadMatches find a
    // hit's task by its position.
    std::vector<int64_t> opTypes;
    opTypes.reserve(entries.size());
    for (const SequenceEntry& entry : entries) {
        opTypes.push_back(entry.op);
    }
    const std::vector<FusionHit> hits = FindFusionRuns(opTypes, ruleIds);
    const ReadOutcome read = ReadMatches(database, request, entries, hits, rules, matches);
    if (read != ReadOutcome::Read) {
        return read == ReadOutcome::Failed ? FusionScanOutcome::Failed : FusionScanOutcome::RunStatement;
    }
    return FusionScanOutcome::Answered;
}

std::optional<std::vector<uint32_t>> OrderFusionMatches(const std::vector<FusionMatch>& matches,
                                                        const std::string& orderBy, const std::string& order)
{
    const auto column = ParseOrderColumn(orderBy);
    // The direction is checked just when a column is named. In task order it is ignored, and
    // "DESC" does not reverse the rows.
    if (!column || (*column != OrderColumn::RowNumber && order != "ASC" && order != "DESC")) {
        return std::nullopt;
    }
    const bool descending = order == "DESC";
    std::vector<uint32_t> sorted(matches.size());
    std::iota(sorted.begin(), sorted.end(), 0U);
    // Row numbers differ between matches, so no two compare as equal and an unstable sort still
    // gives one definite order.
    std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
        const int keys = CompareKeys(*column, matches[a], matches[b]);
        if (keys != 0) {
            return descending ? keys > 0 : keys < 0;
        }
        // Ties go by ascending row number even when the column descends. Durations 5, 9, 5 in
        // descending order give the indices 1, 0, 2.
        return matches[a].rowNum < matches[b].rowNum;
    });
    return sorted;
}

FusionScanOutcome ScanFusibleOperators(Database& database, const FusionScanRequest& request,
                                       const std::vector<SqlFusionRule>& rules, FusionScanAnswer& answer)
{
    const auto column = ParseOrderColumn(request.params.orderBy);
    const std::string& direction = request.params.order;
    // Tests the order before anything is read, so a request that only the statement can order
    // costs no scan. It is the same condition as in OrderFusionMatches, and that is why value()
    // below cannot throw; the two have to change together.
    if (!column || (*column != OrderColumn::RowNumber && direction != "ASC" && direction != "DESC")) {
        return FusionScanOutcome::RunStatement;
    }
    std::vector<FusionMatch> matches;
    const FusionScanOutcome collected = CollectFusionMatches(database, request, rules, matches);
    if (collected != FusionScanOutcome::Answered) {
        return collected;
    }
    const std::vector<uint32_t> sorted = OrderFusionMatches(matches, request.params.orderBy, direction).value();
    // Counts all matches, so it is filled in even when the requested page is empty.
    answer.total = sorted.size();
    // Both ends are clamped without adding offset and size, whose sum could overflow. With 25
    // matches, offset 20 and size 10 give rows 20 to 24, while offset 30 gives first and last 25
    // and thus no rows.
    const uint64_t first = std::min<uint64_t>(request.pageOffset, sorted.size());
    const uint64_t last = first + std::min<uint64_t>(request.pageSize, sorted.size() - first);
    for (uint64_t i = first; i < last; ++i) {
        // Moving is fine because each index occurs once in the sorted list and the matches are not
        // used again.
        answer.rows.push_back(std::move(matches[sorted[i]].row));
    }
    return FusionScanOutcome::Answered;
}

}  // namespace Vorn::Module::Timeline
