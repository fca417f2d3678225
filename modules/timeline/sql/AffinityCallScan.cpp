#include "modules/timeline/sql/AffinityCallScan.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <sqlite3.h>

#include "database/PartedRead.h"
#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "database/sqlite/QueryPlan.h"
#include "modules/timeline/sql/AnalysisSqlBuilder.h"
#include "modules/timeline/sql/SqlTextParts.h"
#include "modules/timeline/sql/TraceSqlTopLevel.h"

namespace Vorn::Module::Timeline {

namespace {

// The calls the affinity statement selects (same join, names and window), without its sort and
// with the name as the string's row. keyKind says how the statement's sort compares the start:
// 1 as an integer, 2 as a text; 0 where the thread or the start is anything else.
constexpr std::string_view CALLS_SQL =
    "SELECT py.ROWID AS id, str.ROWID AS nameRow, py.startNs - ? AS startTime, py.endNs - ? AS endTime, "
    "py.globalTid AS pid, py.depth AS depth, py.startNs AS startKey, (CASE typeof(py.startNs) WHEN 'integer' THEN 1 "
    "WHEN 'text' THEN 2 ELSE 0 END) * (typeof(py.globalTid) = 'integer') AS keyKind FROM PYTORCH_API py JOIN "
    "STRING_IDS str ON py.name = str.id WHERE (str.value LIKE 'aten::%' OR str.value LIKE 'npu::%') ";

// The same calls' own columns with no arithmetic and no type tests: the storage classes come
// from the result's column types and the subtractions are done in memory, sparing SQLite the
// CASE of typeof tests and the text-to-number conversions of CALLS_SQL on every call.
constexpr std::string_view BARE_CALLS_SQL =
    "SELECT py.ROWID AS id, str.ROWID AS nameRow, py.startNs AS startNs, py.endNs AS endNs, py.globalTid AS pid, "
    "py.depth AS depth FROM PYTORCH_API py JOIN STRING_IDS str ON py.name = str.id WHERE (str.value LIKE 'aten::%' "
    "OR str.value LIKE 'npu::%') ";

// The texts of the strings the calls above can name, tested as the statement tests them.
constexpr std::string_view NAMES_SQL =
    "SELECT ROWID, value FROM STRING_IDS WHERE (value LIKE 'aten::%' OR value LIKE 'npu::%')";

enum class KeyKind : int64_t { Other = 0, Integer = 1, Text = 2 };

struct CallRow {
    int64_t id = 0;
    int64_t nameRow = 0;
    uint64_t start = 0;  // relative, as the statement's row reads it
    uint64_t end = 0;
    int64_t depth = 0;
    // The start as the statement's sort compares it, as two words compared in turn.
    uint64_t keyHigh = 0;
    uint64_t keyLow = 0;
};

// Every call of the statement by signed thread id, in scan order.
struct CallRead {
    std::map<int64_t, std::vector<CallRow>> byThread;
    KeyKind kind = KeyKind::Other;
};

// Reads as the statement's row getters read: negative numbers as 0.
uint64_t NonNegative(int64_t value)
{
    return value < 0 ? 0U : static_cast<uint64_t>(value);
}

int32_t ClampDepth(int64_t depth)
{
    const uint64_t value = NonNegative(depth);
    return value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                               : static_cast<int32_t>(value);
}

// An integer start in unsigned order.
void IntegerKey(int64_t start, CallRow& row)
{
    row.keyHigh = static_cast<uint64_t>(start) ^ (uint64_t{1} << 63U);
    row.keyLow = 0;
}

// A text start of up to 32 digits, one 4-bit digit + 1 each, 0 past its end: the words order
// as the texts do byte by byte, a shorter text before a longer one it begins. False for any
// other text.
bool DigitsKey(std::string_view text, CallRow& row)
{
    constexpr size_t DIGITS_PER_WORD = 16;
    if (text.size() > 2 * DIGITS_PER_WORD) {
        return false;
    }
    uint64_t words[2] = {0, 0};
    for (size_t i = 0; i < 2 * DIGITS_PER_WORD; ++i) {
        uint64_t nibble = 0;
        if (i < text.size()) {
            if (text[i] < '0' || text[i] > '9') {
                return false;
            }
            nibble = static_cast<uint64_t>(text[i] - '0') + 1;
        }
        words[i / DIGITS_PER_WORD] = (words[i / DIGITS_PER_WORD] << 4U) | nibble;
    }
    row.keyHigh = words[0];
    row.keyLow = words[1];
    return true;
}

// `select` (one of the calls' statements above) over the request's window and `range` (every
// call without one), executed; null where it does not prepare or run.
std::unique_ptr<SqliteResultSet> QueryCalls(Database& database, std::string_view select,
                                            const AffinityScanRequest& request, const std::optional<RowIdRange>& range)
{
    std::string sql(select);
    SqlText::AppendWindow(sql, request.startTime, request.endTime, " AND py.endNs >= ? AND py.startNs <= ? ");
    if (range) {
        sql += " AND py.ROWID BETWEEN ? AND ? ";
    }
    const auto statement = database.CreatePreparedStatement(sql);
    if (!statement) {
        return nullptr;
    }
    if (select == CALLS_SQL) {  // the only one that subtracts in SQL
        statement->BindUint64(statement->TakeNextParamIndex(), request.minimum);
        statement->BindUint64(statement->TakeNextParamIndex(), request.minimum);
    }
    if (SqlText::HasWindow(request.startTime, request.endTime)) {
        statement->BindUint64(statement->TakeNextParamIndex(), request.startTime + request.minimum);
        statement->BindUint64(statement->TakeNextParamIndex(), request.endTime + request.minimum);
    }
    if (range) {
        statement->BindInt64(statement->TakeNextParamIndex(), range->first);
        statement->BindInt64(statement->TakeNextParamIndex(), range->last);
    }
    return statement->ExecuteQuery();
}

// Appends `row` to its thread's calls; calls often come in runs of one thread.
class ThreadAppender {
public:
    explicit ThreadAppender(CallRead& read) : read(read) {}

    void Append(int64_t thread, const CallRow& row)
    {
        if (threadRows == nullptr || thread != lastThread) {
            threadRows = &read.byThread[thread];
            lastThread = thread;
        }
        threadRows->push_back(row);
    }

private:
    CallRead& read;
    std::vector<CallRow>* threadRows = nullptr;
    int64_t lastThread = 0;
};

// The calls of `range` read with CALLS_SQL, SQLite doing the type tests and subtractions; false
// where this road cannot order them as the statement does, or cannot read them.
bool ReadTypedCalls(Database& database, const AffinityScanRequest& request, const std::optional<RowIdRange>& range,
                    CallRead& read)
{
    const auto rows = QueryCalls(database, CALLS_SQL, request, range);
    if (!rows) {
        return false;
    }
    bool first = true;
    ThreadAppender appender(read);
    while (rows->Next()) {
        const auto kind = static_cast<KeyKind>(rows->GetInt64At(7));
        if (kind == KeyKind::Other || (!first && kind != read.kind)) {
            return false;  // the sort would compare kinds or values this road does not
        }
        read.kind = kind;
        first = false;
        CallRow row;
        row.id = rows->GetInt64At(0);
        row.nameRow = rows->GetInt64At(1);
        row.start = NonNegative(rows->GetInt64At(2));
        row.end = NonNegative(rows->GetInt64At(3));
        row.depth = rows->GetInt64At(5);
        if (kind == KeyKind::Integer) {
            IntegerKey(rows->GetInt64At(6), row);
        } else if (!DigitsKey(rows->GetString(6), row)) {
            return false;
        }
        appender.Append(rows->GetInt64At(4), row);
    }
    return rows->GetResultCode() == SQLITE_DONE;
}

// `value - minimum` read as a relative time, as SQLite computes and reads it: the minimum is
// bound clamped to the largest integer, and a difference below the smallest integer (SQLite
// goes over to a real there) reads as negative, so as 0.
uint64_t Relative(int64_t value, uint64_t minimum)
{
    constexpr auto largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    const auto bound = static_cast<int64_t>(minimum > largest ? largest : minimum);
    int64_t difference = 0;
    return __builtin_sub_overflow(value, bound, &difference) ? 0U : NonNegative(difference);
}

// A text of 1 to 18 digits as SQLite's arithmetic reads it: the integer it spells. Longer
// texts may go over to reals there, other texts read by prefix rules: not taken.
std::optional<int64_t> DigitsValue(std::string_view text)
{
    constexpr size_t MOST_DIGITS = 18;  // below 2^63 whatever the digits
    if (text.empty() || text.size() > MOST_DIGITS) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// Column `index`'s value minus the minimum, as CALLS_SQL's `column - ?` reads it, for the
// storage classes whose arithmetic this road repeats exactly (NULL, an integer, a text of
// digits); none for the others (reals, blobs, other texts).
std::optional<uint64_t> RelativeAt(const SqliteResultSet& rows, int32_t index, int32_t type, uint64_t minimum)
{
    if (type == SQLITE_NULL) {
        return 0U;  // NULL - ? is NULL, read as 0
    }
    if (type == SQLITE_INTEGER) {
        return Relative(rows.GetInt64At(index), minimum);
    }
    if (type == SQLITE_TEXT) {
        const std::optional<int64_t> value = DigitsValue(rows.GetString(index));
        if (value) {
            return Relative(*value, minimum);
        }
    }
    return std::nullopt;
}

// The outcome of reading the calls' bare columns.
enum class BareRead {
    Read,      // every call read, its values as CALLS_SQL gives them
    AskTyped,  // a value this road does not convert as SQLite does, or a read that failed
};

// The calls of `range` read with BARE_CALLS_SQL, with the values CALLS_SQL gives.
BareRead ReadBareCalls(Database& database, const AffinityScanRequest& request, const std::optional<RowIdRange>& range,
                       CallRead& read)
{
    enum Column : int32_t { ID, NAME_ROW, START, END, THREAD, DEPTH };
    const auto rows = QueryCalls(database, BARE_CALLS_SQL, request, range);
    if (!rows) {
        return BareRead::AskTyped;
    }
    bool first = true;
    ThreadAppender appender(read);
    while (rows->Next()) {
        // The storage classes first: reading a value as another type may convert it.
        const int32_t startType = rows->GetTypeAt(START);
        const int32_t endType = rows->GetTypeAt(END);
        const bool integerThread = rows->GetTypeAt(THREAD) == SQLITE_INTEGER;
        const KeyKind kind = !integerThread              ? KeyKind::Other
                             : startType == SQLITE_INTEGER ? KeyKind::Integer
                             : startType == SQLITE_TEXT    ? KeyKind::Text
                                                           : KeyKind::Other;
        if (kind == KeyKind::Other || (!first && kind != read.kind)) {
            return BareRead::AskTyped;  // which then hands the request to the statement
        }
        read.kind = kind;
        first = false;
        CallRow row;
        const std::optional<uint64_t> start = RelativeAt(*rows, START, startType, request.minimum);
        const std::optional<uint64_t> end = RelativeAt(*rows, END, endType, request.minimum);
        if (!start || !end) {
            return BareRead::AskTyped;
        }
        row.start = *start;
        row.end = *end;
        if (kind == KeyKind::Integer) {
            IntegerKey(rows->GetInt64At(START), row);
        } else if (!DigitsKey(rows->GetString(START), row)) {
            return BareRead::AskTyped;
        }
        row.id = rows->GetInt64At(ID);
        row.nameRow = rows->GetInt64At(NAME_ROW);
        row.depth = rows->GetInt64At(DEPTH);
        appender.Append(rows->GetInt64At(THREAD), row);
    }
    return rows->GetResultCode() == SQLITE_DONE ? BareRead::Read : BareRead::AskTyped;
}

// The calls of `range` (every call without one), a bare read falling back to the typed read
// where it cannot give a value as SQLite does; false where the calls cannot be ordered as the
// statement orders them, or cannot be read.
bool ReadCalls(Database& database, const AffinityScanRequest& request, const std::optional<RowIdRange>& range,
               CallRead& read)
{
    if (ReadBareCalls(database, request, range, read) == BareRead::Read) {
        return true;
    }
    read = CallRead();
    return ReadTypedCalls(database, request, range, read);
}

// A read-only connection of this request alone, comparing LIKE as the trace connection does:
// the shared connection takes its lock on every column read and shares it with whatever else
// reads the file. Null where none opens.
std::unique_ptr<Database> OpenReader(const std::string& path)
{
    auto reader = Database::OpenPrivateReader(path);
    if (!reader || !reader->ExecSql("PRAGMA case_sensitive_like=1;")) {
        return nullptr;
    }
    return reader;
}

// Appends a share's calls after those read before it; false when their starts are of
// another kind.
bool MergeShare(CallRead& share, CallRead& read)
{
    if (share.byThread.empty()) {
        return true;
    }
    if (read.kind != KeyKind::Other && share.kind != read.kind) {
        return false;
    }
    read.kind = share.kind;
    for (auto& [thread, rows] : share.byThread) {
        std::vector<CallRow>& into = read.byThread[thread];
        into.insert(into.end(), rows.begin(), rows.end());
    }
    return true;
}

// Four parts at most: more parts only hold more calls at once for the merge that puts them one
// after another. A small table is one part: its connections would be worth nothing, and a small
// rank's file keeps a descriptor for every connection it ever had open at once.
constexpr RowIdPartBudget CALL_PART_BUDGET{4, MIN_PART_ROW_IDS};

// The calls read as a parted read of their table, each part on a reader of its own (the first
// on `reader`, which cut them), then put one after another.
bool ReadCallsInParts(const std::shared_ptr<Database>& reader, const std::string& path,
                      const AffinityScanRequest& request, CallRead& read)
{
    const std::vector<RowIdRange> parts = SplitTableRowIds(*reader, "PYTORCH_API", CALL_PART_BUDGET);
    if (parts.empty()) {
        return ReadCalls(*reader, request, std::nullopt, read);
    }
    std::vector<CallRead> shares(parts.size());
    const PartConnections connect = [path]() { return std::shared_ptr<Database>(OpenReader(path)); };
    if (!ReadRowIdParts(RowIdPlan{reader, parts}, connect, [&](Database& own, size_t part) {
            return ReadCalls(own, request, parts[part], shares[part]);
        })) {
        return false;
    }
    for (CallRead& share : shares) {
        if (!MergeShare(share, read)) {
            return false;
        }
    }
    return true;
}

bool ReadNames(Database& database, std::unordered_map<int64_t, std::string>& names)
{
    const auto statement = database.CreatePreparedStatement(std::string(NAMES_SQL));
    if (!statement) {
        return false;
    }
    const auto rows = statement->ExecuteQuery();
    if (!rows) {
        return false;
    }
    while (rows->Next()) {
        names.emplace(rows->GetInt64At(0), rows->GetString(1));
    }
    return rows->GetResultCode() == SQLITE_DONE;
}

// Sorts each thread's calls by start as the statement's sort compares them, calls of one start
// in row-id order; true when two calls of a thread have the same start.
bool OrderByStart(CallRead& read)
{
    const auto before = [](const CallRow& a, const CallRow& b) {
        if (a.keyHigh != b.keyHigh) {
            return a.keyHigh < b.keyHigh;
        }
        return a.keyLow != b.keyLow ? a.keyLow < b.keyLow : a.id < b.id;
    };
    const auto same = [](const CallRow& a, const CallRow& b) { return a.keyHigh == b.keyHigh && a.keyLow == b.keyLow; };
    bool ties = false;
    for (auto& [thread, rows] : read.byThread) {
        if (!std::is_sorted(rows.begin(), rows.end(), before)) {
            std::sort(rows.begin(), rows.end(), before);
        }
        ties = ties || std::adjacent_find(rows.begin(), rows.end(), same) != rows.end();
    }
    return ties;
}

// Whether the statement hands its rows to its sort in row-id order: it scans the calls' table
// first, by row id, and looks each name up. Its sort keeps the order rows come in, so calls of
// one start then come in row-id order, as OrderByStart puts them; another plan (an index of the
// user's file) may hand them in another order.
bool StatementReadsInRowIdOrder(Database& database, const AffinityScanRequest& request)
{
    const AdviceSqlParams window{"", "", request.startTime, request.endTime};
    const std::optional<QueryPlan> plan = PlanOf(database, AnalysisSqlBuilder::BuildDbAffinityApiSql(window));
    const std::optional<PlanLoop> outer = plan ? plan->OuterLoop() : std::nullopt;
    const std::vector<PlanLoop> loops = outer ? plan->Loops() : std::vector<PlanLoop>();
    return loops.size() >= 2 && outer->IsPlainScanOf("py") && loops[1].IsRowIdLookupOf("str");
}

}  // namespace

AffinityScanOutcome ScanAffinityCallTable(Database& database, const AffinityScanRequest& request,
                                          const std::function<bool(const std::string&)>& isListed,
                                          AffinityCallTable& table)
{
    // Connections of its own where they open, the shared one otherwise.
    const std::string path = database.GetDbPath();
    const std::shared_ptr<Database> reader = OpenReader(path);
    CallRead read;
    std::unordered_map<int64_t, std::string> names;
    const bool readWell = reader ? ReadCallsInParts(reader, path, request, read) && ReadNames(*reader, names)
                                 : ReadCalls(database, request, std::nullopt, read) && ReadNames(database, names);
    if (!readWell || (OrderByStart(read) && !StatementReadsInRowIdOrder(database, request))) {
        return AffinityScanOutcome::RunStatement;
    }
    for (const auto& [thread, rows] : read.byThread) {
        for (const CallRow& row : rows) {
            if (names.count(row.nameRow) == 0) {
                return AffinityScanOutcome::RunStatement;  // the strings changed between the reads
            }
        }
    }
    // Each string row's text id and whether it is listed, once per string rather than per call.
    struct NameEntry {
        uint32_t text = 0;
        bool listed = false;
    };
    std::unordered_map<int64_t, NameEntry> nameEntries;
    for (const auto& [row, name] : names) {
        nameEntries.emplace(row, NameEntry{table.Intern(name), isListed(name)});
    }
    const uint32_t tid = table.Intern("pytorch");
    size_t callCount = 0;
    for (const auto& [thread, rows] : read.byThread) {
        callCount += rows.size();
    }
    table.calls.reserve(callCount);  // an upper bound: most calls are outermost
    // Threads are grouped as the statement's rows are read: negative ids join thread 0, one
    // run of lanes and positions, in the statement's order.
    TraceSql::CallLanes lanes;
    for (const auto& [thread, rows] : read.byThread) {
        const uint64_t key = NonNegative(thread);
        if (table.groups.empty() || table.groups.back().key != key) {
            table.groups.push_back({key, table.calls.size(), table.calls.size(), {}});
            lanes = TraceSql::CallLanes();
        }
        AffinityCallGroup& group = table.groups.back();
        const uint32_t pid = table.Intern(std::to_string(thread));
        for (const CallRow& row : rows) {
            if (!lanes.PlaceOnOutermost(row.start, row.end)) {
                continue;
            }
            const NameEntry& name = nameEntries.at(row.nameRow);
            if (name.listed) {
                group.hits.push_back(static_cast<uint32_t>(table.calls.size()));
            }
            table.calls.push_back({std::to_string(row.id), name.text, pid, tid, ClampDepth(row.depth), row.start,
                                   row.end});
        }
        group.end = table.calls.size();
    }
    return AffinityScanOutcome::Answered;
}

AffinityScanOutcome ScanAffinityCalls(Database& database, const AffinityScanRequest& request,
                                      const std::function<bool(const std::string&)>& isListed,
                                      std::map<uint64_t, std::vector<Protocol::FlowDetailItem>>& calls,
                                      std::map<uint64_t, std::vector<uint32_t>>& hits)
{
    AffinityCallTable table;
    const AffinityScanOutcome outcome = ScanAffinityCallTable(database, request, isListed, table);
    if (outcome == AffinityScanOutcome::Answered) {
        AppendFlowDetails(table, calls, hits);
    }
    return outcome;
}

}  // namespace Vorn::Module::Timeline
