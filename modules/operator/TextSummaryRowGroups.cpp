// The groupings of "kernel_detail" (statistic, category, the statistic's count) worked out from
// its rows read in ranges of their ids side by side, so that no part reads the whole table.
//
// The grouped statement feeds each group its rows in id order (the table's scan or the device
// index's, then a stable sort by key), so the groups here take them in that order too: each part
// reads its rows and their durations, and one pass over the parts in order sums every group as
// SUM sums (a real total added row by row, an exact integer total while every value is whole).
// The columns the statement does not aggregate take the values of the row SQLite loads them
// from: the group's first row, or where min() or max() is the last aggregate, the row that last
// set its value. The statement's own columns are then worked out from these values by SQLite
// (its ROUND, its division, the filters' LIKE), each group on a small statement of its own.
// What the road cannot promise (another plan, a duration that is not a number, an integer total
// that overflows, a grouping of another form) is answered by the grouped statement itself.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/PartedRead.h"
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
// the one that last set the last min() or max() of the statement's columns.
enum class BareRow { FIRST, LEAST, GREATEST };

BareRow BareRowOf(const std::string& columns)
{
    const size_t least = columns.rfind("min(duration)");
    const size_t greatest = columns.rfind("max(duration)");
    if (least == std::string::npos && greatest == std::string::npos) {
        return BareRow::FIRST;
    }
    if (greatest == std::string::npos || (least != std::string::npos && least > greatest)) {
        return BareRow::LEAST;
    }
    return BareRow::GREATEST;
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

// The unaggregated values of one row: op_type, name, input_shapes, accelerator_core.
struct BareValues {
    std::optional<std::string> values[4];
};

constexpr int OP_TYPE = 0;
constexpr int NAME = 1;
constexpr int INPUT_SHAPES = 2;
constexpr int CORE = 3;

// A group as far as the rows of one part (or of the parts before) go.
struct GroupState {
    std::optional<std::string> key;
    int64_t rows = 0;
    bool valued = false;  // a duration that is not NULL was seen
    RowDuration least;
    RowDuration greatest;
    BareValues first;
    BareValues atLeast;     // as min() leaves the unaggregated columns
    BareValues atGreatest;  // as max() leaves them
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

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The groups of one list by key, each key once (NULL a key of its own), in the order first met.
class GroupPlaces {
public:
    // The place of the group of `key` in `groups`: a new group at the end the first time.
    uint32_t Place(const std::string* key, std::vector<GroupState>& groups)
    {
        if (key == nullptr) {
            if (!nullKey) {
                nullKey = NewGroup(nullptr, groups);
            }
            return *nullKey;
        }
        if (const auto found = index.find(std::string_view(*key)); found != index.end()) {
            return found->second;
        }
        const uint32_t place = NewGroup(key, groups);
        index.emplace(*key, place);
        return place;
    }

private:
    static uint32_t NewGroup(const std::string* key, std::vector<GroupState>& groups)
    {
        GroupState& group = groups.emplace_back();
        if (key != nullptr) {
            group.key = *key;
        }
        return static_cast<uint32_t>(groups.size() - 1);
    }

    std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> index;
    std::optional<uint32_t> nullKey;
};

// The rows of one id range: each row's group (of the part's own) and duration, in id order.
struct RowPart {
    std::vector<uint32_t> groupOfRow;
    std::vector<RowDuration> durations;
    std::vector<GroupState> groups;
    GroupPlaces places;
    bool opened = true;
    bool failed = false;
    bool declined = false;  // a value the road cannot promise to add up as SQLite
};

// Views of the five columns a part reads; false for a value of a type the statement would treat
// otherwise (a text or blob duration, a number or blob among the texts).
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

BareValues BareOf(const std::optional<std::string_view> (&texts)[4])
{
    BareValues bare;
    for (int column = 0; column < 4; ++column) {
        if (texts[column]) {
            bare.values[column] = std::string(*texts[column]);
        }
    }
    return bare;
}

// One row into its group, as min() and max() take it: a NULL before any value loads the
// unaggregated columns, a value loads them when it is a new least (greatest) value.
void AddRow(GroupState& group, const std::optional<std::string_view> (&texts)[4], const RowDuration& duration)
{
    if (group.rows++ == 0) {
        group.first = BareOf(texts);
    }
    if (duration.type == SQLITE_NULL) {
        if (!group.valued) {
            group.atLeast = BareOf(texts);
            group.atGreatest = group.atLeast;
        }
        return;
    }
    const StatisticCell value = CellOf(duration);
    if (!group.valued || CompareCells(value, CellOf(group.least)) < 0) {
        group.least = duration;
        group.atLeast = BareOf(texts);
    }
    if (!group.valued || CompareCells(value, CellOf(group.greatest)) > 0) {
        group.greatest = duration;
        group.atGreatest = BareOf(texts);
    }
    group.valued = true;
}

// The part's state of a group after the state of the parts before it.
void FoldGroup(GroupState& into, GroupState&& part)
{
    if (into.rows == 0) {
        into = std::move(part);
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
        into.atLeast = std::move(part.atLeast);
        into.atGreatest = std::move(part.atGreatest);
        return;
    }
    if (CompareCells(CellOf(part.least), CellOf(into.least)) < 0) {
        into.least = part.least;
        into.atLeast = std::move(part.atLeast);
    }
    if (CompareCells(CellOf(part.greatest), CellOf(into.greatest)) > 0) {
        into.greatest = part.greatest;
        into.atGreatest = std::move(part.atGreatest);
    }
}

// Steps through a part's rows, each into its group.
void ReadPartRows(OperatorStatement& statement, KeyForm form, RowPart& part)
{
    std::optional<std::string_view> texts[4];
    RowDuration duration;
    std::string key;
    while (statement.Step()) {
        if (!ReadRowValues(statement.Raw(), texts, duration)) {
            part.declined = true;
            return;
        }
        const uint32_t group = part.places.Place(BuildKey(form, texts, key) ? &key : nullptr, part.groups);
        AddRow(part.groups[group], texts, duration);
        part.groupOfRow.push_back(group);
        part.durations.push_back(duration);
    }
}

// Every part's groups as one list, and each group's SUM over its rows in id order.
struct MergedGroups {
    std::vector<GroupState> groups;
    std::vector<SumState> sums;
};

MergedGroups MergeParts(std::vector<RowPart>& parts)
{
    MergedGroups merged;
    GroupPlaces places;
    std::vector<std::vector<uint32_t>> mergedOf(parts.size());
    for (size_t at = 0; at < parts.size(); ++at) {
        for (GroupState& group : parts[at].groups) {
            const uint32_t place = places.Place(group.key ? &*group.key : nullptr, merged.groups);
            mergedOf[at].push_back(place);
            FoldGroup(merged.groups[place], std::move(group));
        }
    }
    merged.sums.resize(merged.groups.size());
    for (size_t at = 0; at < parts.size(); ++at) {
        const RowPart& part = parts[at];
        for (size_t row = 0; row < part.groupOfRow.size(); ++row) {
            merged.sums[mergedOf[at][part.groupOfRow[row]]].Add(part.durations[row]);
        }
    }
    return merged;
}

// The groups' places in key order, NULL first, as the statement's groups come.
std::vector<uint32_t> KeyOrder(const std::vector<GroupState>& groups)
{
    std::vector<uint32_t> order(groups.size());
    for (uint32_t at = 0; at < order.size(); ++at) {
        order[at] = at;
    }
    std::sort(order.begin(), order.end(), [&groups](uint32_t a, uint32_t b) { return groups[a].key < groups[b].key; });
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

void BindText(OperatorStatement& statement, const std::optional<std::string>& text)
{
    if (text) {
        statement.BindText(*text);
    } else {
        statement.BindNull();
    }
}

// A group's values into the finishing statement, after the filters' values.
void BindGroupValues(OperatorStatement& statement, const GroupState& group, const SumState& sum, BareRow bareRow)
{
    const BareValues& bare = bareRow == BareRow::FIRST   ? group.first
                             : bareRow == BareRow::LEAST ? group.atLeast
                                                         : group.atGreatest;
    for (const auto& value : bare.values) {
        BindText(statement, value);
    }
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
    sqlite3_stmt* raw = nullptr;
    const bool prepared = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) == SQLITE_OK;
    sqlite3_finalize(raw);
    return prepared;
}

constexpr size_t MAX_FINISH_PARTS = 4;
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
           " FROM (SELECT :op_type AS op_type, :name AS name, :input_shapes AS input_shapes, "
           ":accelerator_core AS accelerator_core, :total AS total_, :rows AS rows_, :greatest AS greatest_, "
           ":least AS least_)) subquery";
}

// Whether the grouped statement's rows reach its groups in id order: through the table's own
// scan or the device index, each row then into SQLite's stable sort by key.
bool ReachesGroupsInIdOrder(sqlite3* db, const std::string& columns, const std::string& grouping,
                            const std::string& where)
{
    const auto loops = PlanLoops(db, "SELECT " + columns + " FROM " + KERNEL_TABLE + where + " GROUP BY " + grouping +
                                         " ORDER BY " + grouping);
    const std::vector<std::string> scan = {std::string("SCAN ") + KERNEL_TABLE};
    const std::vector<std::string> search = {std::string("SEARCH ") + KERNEL_TABLE +
                                             " USING INDEX rank_index (deviceId=?)"};
    return loops && (*loops == scan || *loops == search);
}

// The first and last id of the kernel table; nullopt for an empty table (`empty` set) or a
// failed read.
std::optional<RowIdRange> KernelRowIds(sqlite3* db, bool& empty)
{
    empty = false;
    const std::string sql = std::string("SELECT min(id), max(id) FROM ") + KERNEL_TABLE;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return std::nullopt;
    }
    OperatorStatement bounds{SqliteStatementHandle(raw)};
    if (!bounds.Step()) {
        return std::nullopt;
    }
    if (sqlite3_column_type(raw, 0) == SQLITE_NULL) {
        empty = true;
        return std::nullopt;
    }
    return RowIdRange{bounds.Int64(0), bounds.Int64(1)};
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

std::optional<std::vector<TextSummaryDataBase::KeyGroup>> TextSummaryDataBase::GroupByRowParts(
    const OperatorStatisticReqParams& params, const std::string& columns, const std::string& grouping,
    const std::string& cores, int cells, bool statisticRows, const char* operation, bool& failed)
{
    failed = false;
    const std::string context = BuildLogContext(params, "");
    const std::string where = std::string(" WHERE ") + (params.deviceId.empty() ? "" : "deviceId = ? AND ") +
                              "accelerator_core " + cores;
    if (!IsOpen() || db == nullptr) {
        failed = true;
        return std::nullopt;
    }
    const std::optional<KeyForm> form = KeyFormOf(grouping);
    const std::string finishSql = FinishingSql(params.filters, columns);
    if (!form || !Prepares(db.get(), finishSql) || !ReachesGroupsInIdOrder(db.get(), columns, grouping, where)) {
        ServerLog::Info("[Operator][%] The grouping is read by its statement: its rows would reach the groups in "
                        "another order. %",
                        operation, context);
        return std::nullopt;
    }
    bool empty = false;
    const std::optional<RowIdRange> ids = KernelRowIds(db.get(), empty);
    if (!ids) {
        return empty ? std::optional<std::vector<KeyGroup>>(std::vector<KeyGroup>()) : std::nullopt;
    }
    const std::vector<RowIdRange> ranges =
        SplitRowIds(*ids, {MAX_ROW_ID_PARTS, std::max<uint64_t>(1, keyPartRows_ / MAX_ROW_ID_PARTS)});
    std::vector<RowPart> parts(ranges.size());
    const std::string rowsSql = std::string("SELECT op_type, name, input_shapes, accelerator_core, duration FROM ") +
                                KERNEL_TABLE + " NOT INDEXED" + where + " AND id >= ? AND id <= ? ORDER BY id";
    ReadPartsOnOwnConnections(GetDbPath(), rowsSql, {operation, "the grouped rows", context}, parts,
                              [&](OperatorStatement& statement, size_t at, RowPart& part) {
                                  if (!params.deviceId.empty()) {
                                      statement.BindText(params.deviceId);
                                  }
                                  statement.BindInt64(ranges[at].first);
                                  statement.BindInt64(ranges[at].last);
                                  part.groupOfRow.reserve(RowIdPartRoom(ranges[at]));
                                  part.durations.reserve(RowIdPartRoom(ranges[at]));
                                  ReadPartRows(statement, *form, part);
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
    const MergedGroups merged = MergeParts(parts);
    parts.clear();
    if (std::any_of(merged.sums.begin(), merged.sums.end(), [](const SumState& sum) { return sum.overflowed; })) {
        ServerLog::Info("[Operator][%] The grouping is read by its statement: a total leaves the integer range. %",
                        operation, context);
        return std::nullopt;
    }
    const FinishedGroups finished{params.filters, merged, KeyOrder(merged.groups), BareRowOf(columns), cells,
                                  statisticRows};
    return FinishGroups(GetDbPath(), finishSql, finished, {operation, "the grouped values", context}, failed);
}

}  // namespace Vorn::Module::Summary
