// The groupings of "kernel_detail" (statistic, category, the statistic's count) worked out from
// its rows read in ranges of their ids side by side, so that no part reads the whole table.
//
// The grouped statement feeds each group its rows in id order (the table's scan or the device
// index's, then a stable sort by key), so the groups here take them in that order too: each part
// reads its rows and their durations, and one pass over the parts in order sums every group as
// SUM sums (a real total added row by row, an exact integer total while every value is whole).
// The columns the statement does not aggregate take the values of the row SQLite loads them
// from: the group's first row, or where min() or max() is the last aggregate, the row that last
// set its value. The statement's own columns are then worked out by SQLite from that row and the
// group's totals (its ROUND, its division, the filters' LIKE), each group on a small statement
// of its own.
// What the road cannot promise (another plan, a duration that is not a number, an integer total
// that overflows, a grouping of another form) is answered by the grouped statement itself.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "database/PartedRead.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/operator/OperatorStatement.h"
#include "modules/operator/StatisticCells.h"
#include "modules/operator/TextSummaryDataBase.h"
#include "modules/operator/TextSummaryParts.h"
#include "modules/operator/TextSummarySql.h"

namespace Vorn::Module::Summary {

using Protocol::OperatorStatisticReqParams;
using Server::ServerLog;
using namespace TextSummarySql;

namespace {

// The key texts a grouping concatenates, as SQLite's "||" does: NULL when one of them is.
enum class KeyForm { OP_TYPE_CORE, NAME_SHAPES_CORE, NAME_BRACKETED_SHAPES_CORE };

std::optional<KeyForm> KeyFormOf(const std::string& grouping)
{
    if (grouping == "op_type || accelerator_core") {
        return KeyForm::OP_TYPE_CORE;
    }
    if (grouping == "name || input_shapes || accelerator_core") {
        return KeyForm::NAME_SHAPES_CORE;
    }
    if (grouping == "name || '[' || input_shapes || ']' || accelerator_core") {
        return KeyForm::NAME_BRACKETED_SHAPES_CORE;
    }
    return std::nullopt;
}

// The row whose values a group's unaggregated columns take: its first (no min() or max()), or
// the one that last set min() where min() is the last of the two. Nothing where max() is last:
// no statement here reads so, and the statement then answers.
enum class BareRow { FIRST, LEAST };

std::optional<BareRow> BareRowOf(const std::string& columns)
{
    const size_t least = columns.rfind("min(duration)");
    const size_t greatest = columns.rfind("max(duration)");
    if (least == std::string::npos && greatest == std::string::npos) {
        return BareRow::FIRST;
    }
    if (least != std::string::npos && (greatest == std::string::npos || least > greatest)) {
        return BareRow::LEAST;
    }
    return std::nullopt;
}

// The statement's columns over one group's values: each aggregate becomes the value it gives.
// An aggregate of another form is left as it is, and the columns then do not prepare.
std::string FinishingColumns(std::string columns)
{
    static const std::pair<std::string_view, std::string_view> AGGREGATES[] = {
        {"SUM(duration)", "total_"}, {"sum(duration)", "total_"}, {"COUNT(0)", "rows_"},
        {"max(duration)", "greatest_"}, {"min(duration)", "least_"}};
    for (const auto& [aggregate, value] : AGGREGATES) {
        for (size_t at = columns.find(aggregate); at != std::string::npos; at = columns.find(aggregate, at)) {
            columns.replace(at, aggregate.size(), value);
            at += value.size();
        }
    }
    return columns;
}

// A duration as the table holds it.
struct RowDuration {
    double real = 0.0;
    int64_t integer = 0;
    int type = SQLITE_NULL;
};

StatisticCell CellOf(const RowDuration& duration)
{
    StatisticCell cell;
    cell.type = duration.type;
    cell.integer = duration.integer;
    cell.real = duration.real;
    return cell;
}

constexpr int OP_TYPE = 0;
constexpr int NAME = 1;
constexpr int INPUT_SHAPES = 2;
constexpr int CORE = 3;

// A group's key: NULL, or a text kept with its hash where its part keeps key texts.
struct GroupKey {
    std::string_view text;
    size_t hash = 0;
    bool null = true;
};

// A group as far as the rows of one part (or of the parts before) go.
struct GroupState {
    GroupKey key;
    int64_t rows = 0;
    bool valued = false;  // a duration that is not NULL was seen
    RowDuration least;
    RowDuration greatest;
    // The ids of the rows the unaggregated columns take their values from: the group's first,
    // the one min() leaves them at.
    int64_t first = 0;
    int64_t atLeast = 0;
};

// SUM's running state, as SQLite keeps it.
struct SumState {
    double real = 0.0;
    int64_t integer = 0;
    int64_t values = 0;
    bool approximate = false;
    bool overflowed = false;

    void Add(const RowDuration& duration)
    {
        if (duration.type == SQLITE_NULL) {
            return;
        }
        ++values;
        if (duration.type == SQLITE_INTEGER) {
            real += static_cast<double>(duration.integer);
            if (!approximate && !overflowed && __builtin_add_overflow(integer, duration.integer, &integer)) {
                approximate = overflowed = true;
            }
        } else {
            real += duration.real;
            approximate = true;
        }
    }
};

// The key texts of one part, in blocks that never move while the part lives.
class KeyTexts {
public:
    std::string_view Keep(std::string_view text)
    {
        if (blocks.empty() || used + text.size() > blockSize) {
            blockSize = std::max(BLOCK_BYTES, text.size());
            blocks.push_back(std::make_unique<char[]>(blockSize));
            used = 0;
        }
        char* at = blocks.back().get() + used;
        std::copy(text.begin(), text.end(), at);
        used += text.size();
        return {at, text.size()};
    }

private:
    static constexpr size_t BLOCK_BYTES = 65536;
    std::vector<std::unique_ptr<char[]>> blocks;
    size_t blockSize = 0;
    size_t used = 0;
};

// The groups of one list by key, each key once (NULL a key of its own), in the order first met.
// The slots hold places in the list and probe on the groups' own keys: a new key costs no
// allocation of its own, however many groups a grouping has.
class GroupPlaces {
public:
    // The place of the group of `key`: a new group at the end of `groups` the first time, its
    // text kept in `texts` (null: the text already outlives the list).
    uint32_t Place(const GroupKey& key, std::vector<GroupState>& groups, KeyTexts* texts)
    {
        if (key.null) {
            if (!nullKey) {
                nullKey = NewGroup(key, groups);
            }
            return *nullKey;
        }
        if ((keyed + 1) * 2 > slots.size()) {
            Grow(groups);
        }
        const size_t mask = slots.size() - 1;
        for (size_t at = key.hash & mask;; at = (at + 1) & mask) {
            if (slots[at] == 0) {
                GroupKey kept = key;
                if (texts != nullptr) {
                    kept.text = texts->Keep(key.text);
                }
                const uint32_t place = NewGroup(kept, groups);
                slots[at] = place + 1;
                ++keyed;
                return place;
            }
            const GroupKey& met = groups[slots[at] - 1].key;
            if (met.hash == key.hash && met.text == key.text) {
                return slots[at] - 1;
            }
        }
    }

private:
    static uint32_t NewGroup(const GroupKey& key, std::vector<GroupState>& groups)
    {
        groups.emplace_back().key = key;
        return static_cast<uint32_t>(groups.size() - 1);
    }

    void Grow(const std::vector<GroupState>& groups)
    {
        slots.assign(std::max<size_t>(1024, slots.size() * 2), 0);
        const size_t mask = slots.size() - 1;
        for (uint32_t place = 0; place < groups.size(); ++place) {
            if (groups[place].key.null) {
                continue;
            }
            size_t at = groups[place].key.hash & mask;
            while (slots[at] != 0) {
                at = (at + 1) & mask;
            }
            slots[at] = place + 1;
        }
    }

    std::vector<uint32_t> slots;  // a place + 1, 0 for none
    size_t keyed = 0;
    std::optional<uint32_t> nullKey;
};

// One grouping's groups of a part, and each row's group among them.
struct PartGroups {
    std::vector<uint32_t> groupOfRow;
    std::vector<GroupState> groups;
    GroupPlaces places;
    KeyTexts texts;
};

// The rows of one id range: each row's duration and its group (of the part's own) in every
// grouping, in id order.
struct RowPart {
    std::vector<RowDuration> durations;
    std::vector<PartGroups> groupings;  // one per grouping read, in their order
    bool opened = true;
    bool failed = false;
    bool declined = false;  // a value the road cannot promise to add up as SQLite
};

// Views of the first five columns a part reads (its sixth is the row's id); false for a value
// of a type the statement would treat otherwise (a text or blob duration, a number or blob
// among the texts).
bool ReadRowValues(sqlite3_stmt* statement, std::optional<std::string_view> (&texts)[4], RowDuration& duration)
{
    for (int column = 0; column < 4; ++column) {
        const int type = sqlite3_column_type(statement, column);
        if (type == SQLITE_NULL) {
            texts[column].reset();
        } else if (type == SQLITE_TEXT) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            texts[column] = std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
        } else {
            return false;
        }
    }
    duration.type = sqlite3_column_type(statement, 4);
    if (duration.type == SQLITE_INTEGER) {
        duration.integer = sqlite3_column_int64(statement, 4);
    } else if (duration.type == SQLITE_FLOAT) {
        duration.real = sqlite3_column_double(statement, 4);
    } else if (duration.type != SQLITE_NULL) {
        return false;
    }
    return true;
}

// The group key of the row's texts into `key`; false for a NULL key.
bool BuildKey(KeyForm form, const std::optional<std::string_view> (&texts)[4], std::string& key)
{
    key.clear();
    const auto append = [&key, &texts](int column) {
        if (!texts[column]) {
            return false;
        }
        key.append(*texts[column]);
        return true;
    };
    if (form == KeyForm::OP_TYPE_CORE) {
        return append(OP_TYPE) && append(CORE);
    }
    if (!append(NAME)) {
        return false;
    }
    if (form == KeyForm::NAME_BRACKETED_SHAPES_CORE) {
        key += '[';
    }
    if (!append(INPUT_SHAPES)) {
        return false;
    }
    if (form == KeyForm::NAME_BRACKETED_SHAPES_CORE) {
        key += ']';
    }
    return append(CORE);
}

// One row into its group, as min() and max() take it: a NULL before any value loads the
// unaggregated columns, a value loads them when it is a new least value.
void AddRow(GroupState& group, int64_t id, const RowDuration& duration)
{
    if (group.rows++ == 0) {
        group.first = id;
    }
    if (duration.type == SQLITE_NULL) {
        if (!group.valued) {
            group.atLeast = id;
        }
        return;
    }
    const StatisticCell value = CellOf(duration);
    if (!group.valued || CompareCells(value, CellOf(group.least)) < 0) {
        group.least = duration;
        group.atLeast = id;
    }
    if (!group.valued || CompareCells(value, CellOf(group.greatest)) > 0) {
        group.greatest = duration;
    }
    group.valued = true;
}

// The part's state of a group after the state of the parts before it.
void FoldGroup(GroupState& into, const GroupState& part)
{
    if (into.rows == 0) {
        into = part;
        return;
    }
    into.rows += part.rows;
    if (!part.valued) {
        return;
    }
    if (!into.valued) {
        into.valued = true;
        into.least = part.least;
        into.greatest = part.greatest;
        into.atLeast = part.atLeast;
        return;
    }
    if (CompareCells(CellOf(part.least), CellOf(into.least)) < 0) {
        into.least = part.least;
        into.atLeast = part.atLeast;
    }
    if (CompareCells(CellOf(part.greatest), CellOf(into.greatest)) > 0) {
        into.greatest = part.greatest;
    }
}

// Steps through a part's rows, each into its group of every grouping; `room` rows are made room
// for up front.
void ReadPartRows(OperatorStatement& statement, const std::vector<KeyForm>& forms, size_t room, RowPart& part)
{
    std::optional<std::string_view> texts[4];
    RowDuration duration;
    std::string key;
    part.durations.reserve(room);
    part.groupings.resize(forms.size());
    for (PartGroups& grouping : part.groupings) {
        grouping.groupOfRow.reserve(room);
    }
    while (statement.Step()) {
        if (!ReadRowValues(statement.Raw(), texts, duration)) {
            part.declined = true;
            return;
        }
        const int64_t id = sqlite3_column_int64(statement.Raw(), 5);
        for (size_t at = 0; at < forms.size(); ++at) {
            PartGroups& grouping = part.groupings[at];
            GroupKey groupKey;
            if (BuildKey(forms[at], texts, key)) {
                groupKey = {key, std::hash<std::string_view>{}(key), false};
            }
            const uint32_t group = grouping.places.Place(groupKey, grouping.groups, &grouping.texts);
            AddRow(grouping.groups[group], id, duration);
            grouping.groupOfRow.push_back(group);
        }
        part.durations.push_back(duration);
    }
}

// Every part's groups as one list, and each group's SUM over its rows in id order.
struct MergedGroups {
    std::vector<GroupState> groups;
    std::vector<SumState> sums;
};

// One grouping's groups of every part as one list; the parts keep the key texts, the grouping's
// rows go once summed.
MergedGroups MergeParts(std::vector<RowPart>& parts, size_t grouping)
{
    MergedGroups merged;
    GroupPlaces places;
    std::vector<std::vector<uint32_t>> mergedOf(parts.size());
    for (size_t at = 0; at < parts.size(); ++at) {
        for (const GroupState& group : parts[at].groupings[grouping].groups) {
            const uint32_t place = places.Place(group.key, merged.groups, nullptr);
            mergedOf[at].push_back(place);
            FoldGroup(merged.groups[place], group);
        }
    }
    merged.sums.resize(merged.groups.size());
    for (size_t at = 0; at < parts.size(); ++at) {
        PartGroups& part = parts[at].groupings[grouping];
        for (size_t row = 0; row < part.groupOfRow.size(); ++row) {
            merged.sums[mergedOf[at][part.groupOfRow[row]]].Add(parts[at].durations[row]);
        }
        part.groupOfRow = {};
        part.groups = {};
    }
    return merged;
}

// The groups' places in key order, NULL first, as the statement's groups come.
std::vector<uint32_t> KeyOrder(const std::vector<GroupState>& groups)
{
    std::vector<uint32_t> order(groups.size());
    std::iota(order.begin(), order.end(), 0U);
    std::sort(order.begin(), order.end(), [&groups](uint32_t a, uint32_t b) {
        const GroupKey& left = groups[a].key;
        const GroupKey& right = groups[b].key;
        return left.null != right.null ? left.null : left.text < right.text;
    });
    return order;
}

void BindCell(OperatorStatement& statement, const RowDuration& value, bool present)
{
    if (!present || value.type == SQLITE_NULL) {
        statement.BindNull();
    } else if (value.type == SQLITE_INTEGER) {
        statement.BindInt64(value.integer);
    } else {
        statement.BindDouble(value.real);
    }
}

// A group's values into the finishing statement, after the filters' values.
void BindGroupValues(OperatorStatement& statement, const GroupState& group, const SumState& sum, BareRow bareRow)
{
    if (sum.values == 0) {
        statement.BindNull();
    } else if (sum.approximate) {
        statement.BindDouble(sum.real);
    } else {
        statement.BindInt64(sum.integer);
    }
    statement.BindInt64(group.rows);
    BindCell(statement, group.greatest, group.valued);
    BindCell(statement, group.least, group.valued);
    statement.BindInt64(bareRow == BareRow::FIRST ? group.first : group.atLeast);
}

// Groups finished side by side: each part a range of the groups.
struct FinishPart {
    size_t from = 0;
    size_t to = 0;
    std::vector<TextSummaryDataBase::KeyGroup> groups;
    bool opened = true;
    bool failed = false;
};

// Whether `sql` prepares on `db` (it reads no table).
bool Prepares(sqlite3* db, const std::string& sql)
{
    return PrepareStatement(db, sql) != nullptr;
}

constexpr size_t MAX_FINISH_PARTS = 8;
constexpr size_t MIN_FINISH_GROUPS = 4096;

// The statement of `columns` over one group's values, its last column whether the filters keep
// the group; the filters' values are bound first, then the group's (BindGroupValues).
std::string FinishingSql(const std::vector<Protocol::OperatorColumnFilter>& filters, const std::string& columns)
{
    std::string kept = "1";
    if (!filters.empty()) {
        std::string clause;
        AppendFilterClause(filters, clause, " ");
        kept = "CASE WHEN" + clause + "THEN 1 ELSE 0 END";
    }
    return "SELECT *, " + kept + " FROM (SELECT " + FinishingColumns(columns) +
           " FROM (SELECT op_type, name, input_shapes, accelerator_core, :total AS total_, :rows AS rows_, "
           ":greatest AS greatest_, :least AS least_ FROM " + KERNEL_TABLE + " WHERE id = :row)) subquery";
}

// Whether the grouped statement's rows reach its groups in id order: through the table's own
// scan or the device index, each row then into SQLite's stable sort by key.
bool ReachesGroupsInIdOrder(sqlite3* db, const std::string& columns, const std::string& grouping,
                            const std::string& where)
{
    const auto loops = PlanLoops(db, "SELECT " + columns + " FROM " + KERNEL_TABLE + where + " GROUP BY " + grouping +
                                         " ORDER BY " + grouping);
    return loops && loops->size() == 1 &&
           (loops->front().IsPlainScanOf(KERNEL_TABLE) ||
            loops->front().IsIndexSearchOf(KERNEL_TABLE, "rank_index", "deviceId=?"));
}

// What the finishing statements are given: the groups, their key order and how to read them.
struct FinishedGroups {
    const std::vector<Protocol::OperatorColumnFilter>& filters;
    const MergedGroups& merged;
    std::vector<uint32_t> order;
    BareRow bareRow;
    int cells;
    bool statisticRows;
};

// The statement's rows of the groups in key order, worked out by `finishSql` in ranges of the
// groups side by side; nothing with `failed` clear when a connection does not open.
std::optional<std::vector<TextSummaryDataBase::KeyGroup>> FinishGroups(const std::string& path,
                                                                     const std::string& finishSql,
                                                                     const FinishedGroups& what,
                                                                     const PartsRead& read, bool& failed)
{
    const size_t count = what.order.size();
    std::vector<FinishPart> parts(std::clamp<size_t>(count / MIN_FINISH_GROUPS, 1, MAX_FINISH_PARTS));
    for (size_t at = 0; at < parts.size(); ++at) {
        parts[at].from = count * at / parts.size();
        parts[at].to = count * (at + 1) / parts.size();
    }
    const auto finishPart = [&what](OperatorStatement& statement, size_t, FinishPart& part) {
        for (size_t place = part.from; place < part.to; ++place) {
            const uint32_t group = what.order[place];
            statement.Reset();
            BindFilterValues(what.filters, statement);
            BindGroupValues(statement, what.merged.groups[group], what.merged.sums[group], what.bareRow);
            if (!statement.Step()) {
                return;
            }
            TextSummaryDataBase::KeyGroup done;
            if (what.statisticRows) {
                done.row = StatisticRowOf(statement);
            }
            for (int cell = 0; cell < what.cells; ++cell) {
                done.cells.push_back(ReadCell(statement.Raw(), cell));
            }
            done.kept = statement.Int32(what.cells) != 0;
            part.groups.push_back(std::move(done));
        }
    };
    ReadPartsOnOwnConnections(path, finishSql, read, parts, finishPart);
    std::vector<TextSummaryDataBase::KeyGroup> groups;
    groups.reserve(count);
    for (FinishPart& part : parts) {
        if (!part.opened) {
            return std::nullopt;
        }
        if (part.failed || part.groups.size() != part.to - part.from) {
            ServerLog::Error("[Operator][%][ReadRows] Failed to work out the grouped values. %", read.operation,
                             read.context);
            failed = true;
            return std::nullopt;
        }
        std::move(part.groups.begin(), part.groups.end(), std::back_inserter(groups));
    }
    return groups;
}

}  // namespace

std::optional<std::vector<std::vector<TextSummaryDataBase::KeyGroup>>> TextSummaryDataBase::GroupByRowParts(
    const OperatorStatisticReqParams& params, const std::vector<RowGrouping>& groupings, const std::string& cores,
    const char* operation, bool& failed)
{
    failed = false;
    const std::string context = BuildLogContext(params, "");
    const std::string where = std::string(" WHERE ") + (params.deviceId.empty() ? "" : "deviceId = ? AND ") +
                              "accelerator_core " + cores;
    if (!IsOpen() || db == nullptr) {
        failed = true;
        return std::nullopt;
    }
    std::vector<KeyForm> forms;
    std::vector<BareRow> bareRows;
    std::vector<std::string> finishSqls;
    for (const RowGrouping& grouping : groupings) {
        const std::optional<KeyForm> form = KeyFormOf(grouping.grouping);
        const std::optional<BareRow> bareRow = BareRowOf(grouping.columns);
        finishSqls.push_back(FinishingSql(params.filters, grouping.columns));
        if (!form || !bareRow || !Prepares(db.get(), finishSqls.back()) ||
            !ReachesGroupsInIdOrder(db.get(), grouping.columns, grouping.grouping, where)) {
            ServerLog::Info("[Operator][%] The grouping is read by its statement: its rows would reach the groups "
                            "in another order. %",
                            operation, context);
            return std::nullopt;
        }
        forms.push_back(*form);
        bareRows.push_back(*bareRow);
    }
    const TableRowIds ids = ReadTableRowIds(*this, KERNEL_TABLE);
    if (!ids.readable) {
        return std::nullopt;
    }
    if (!ids.bounds) {
        return std::vector<std::vector<KeyGroup>>(groupings.size());
    }
    const std::vector<RowIdRange> ranges =
        SplitRowIds(*ids.bounds, {MAX_ROW_ID_PARTS, std::max<uint64_t>(1, keyPartRows_ / MAX_ROW_ID_PARTS)});
    std::vector<RowPart> parts(ranges.size());
    const std::string rowsSql = std::string("SELECT op_type, name, input_shapes, accelerator_core, duration, id ") +
                                "FROM " + KERNEL_TABLE + " NOT INDEXED" + where +
                                " AND id >= ? AND id <= ? ORDER BY id";
    ReadPartsOnOwnConnections(GetDbPath(), rowsSql, {operation, "the grouped rows", context}, parts,
                              [&](OperatorStatement& statement, size_t at, RowPart& part) {
                                  if (!params.deviceId.empty()) {
                                      statement.BindText(params.deviceId);
                                  }
                                  statement.BindInt64(ranges[at].first);
                                  statement.BindInt64(ranges[at].last);
                                  ReadPartRows(statement, forms, RowIdPartRoom(ranges[at]), part);
                              });
    for (const RowPart& part : parts) {
        if (!part.opened || part.declined) {
            ServerLog::Info("[Operator][%] The grouping is read by its statement: %. %", operation,
                            part.declined ? "a duration or name is of another type" : "a part did not open", context);
            return std::nullopt;
        }
        if (part.failed) {
            failed = true;
            return std::nullopt;
        }
    }
    std::vector<std::vector<KeyGroup>> answered;
    for (size_t at = 0; at < groupings.size(); ++at) {
        const MergedGroups merged = MergeParts(parts, at);
        if (std::any_of(merged.sums.begin(), merged.sums.end(), [](const SumState& sum) { return sum.overflowed; })) {
            ServerLog::Info("[Operator][%] The grouping is read by its statement: a total leaves the integer range. %",
                            operation, context);
            return std::nullopt;
        }
        const RowGrouping& grouping = groupings[at];
        const FinishedGroups finished{params.filters, merged,         KeyOrder(merged.groups),
                                      bareRows[at],   grouping.cells, grouping.statisticRows};
        std::optional<std::vector<KeyGroup>> groups = FinishGroups(
            GetDbPath(), finishSqls[at], finished, {operation, "the grouped values", context}, failed);
        if (!groups) {
            return std::nullopt;
        }
        answered.push_back(std::move(*groups));
    }
    return answered;
}

}  // namespace Vorn::Module::Summary
