#include "modules/memory/OperatorColumns.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <string_view>
#include <utility>

#include <sqlite3.h>

#include "common/SortInParts.h"
#include "common/SqliteNumbers.h"
#include "common/WorkerThreads.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Memory {

namespace {

using Server::ServerLog;
using Table = OperatorColumnTable;

// Below this size a value keeps every digit a rounding to three places needs, and the
// statement's ROUND reaches its digit the same way for every value that is not near a half.
constexpr double LARGEST_KEPT = SQLITE_ROUND_LARGEST_FOLLOWED;
// Doubles up to 2^53 hold every integer exactly.
constexpr int64_t LARGEST_EXACT_INTEGER = int64_t{1} << 53;

// allocationTime, releaseTime and activeReleaseTime.
constexpr bool IsTimeIndex(size_t index)
{
    return index >= 1 && index <= 3;
}
static_assert(OPERATOR_NUMBER_KEYS[1] == "allocationTime" && OPERATOR_NUMBER_KEYS[3] == "activeReleaseTime");

// Interns the texts of one text column.
class TextInterner {
public:
    explicit TextInterner(Table::TextColumn& column) : column(column)
    {
        for (uint32_t id = 0; id < column.texts.size(); ++id) {
            hashes.push_back(id == column.nullId ? 0 : std::hash<std::string_view>{}(column.texts[id]));
        }
        // The slots are made by the first Intern, which finds none.
    }

    void Add(sqlite3_stmt* row, int at)
    {
        const int type = sqlite3_column_type(row, at);
        if (type == SQLITE_NULL) {
            column.ids.push_back(NullId());
            return;
        }
        if (type != SQLITE_TEXT) {
            column.ordered = false;  // numbers and blobs order apart from texts
        }
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, at));
        const std::string_view text(bytes == nullptr ? "" : bytes, static_cast<size_t>(sqlite3_column_bytes(row, at)));
        // Rows often repeat the text of the row before (a stream, a run of one operator).
        if (last != Table::NO_ID && column.texts[last] == text) {
            column.ids.push_back(last);
            return;
        }
        last = Intern(text);
        column.ids.push_back(last);
    }

    // The ids of another column's texts among this column's (the texts added when new).
    std::vector<uint32_t> Merge(const Table::TextColumn& other)
    {
        column.ordered = column.ordered && other.ordered;
        std::vector<uint32_t> ids(other.texts.size());
        for (uint32_t id = 0; id < other.texts.size(); ++id) {
            ids[id] = id == other.nullId ? NullId() : Intern(other.texts[id]);
        }
        return ids;
    }

    // Ranks the ids: NULL first, then the texts byte by byte.
    void Rank()
    {
        std::vector<uint32_t> order(column.texts.size());
        std::iota(order.begin(), order.end(), 0);
        const uint32_t nullId = column.nullId;
        std::sort(order.begin(), order.end(), [this, nullId](uint32_t a, uint32_t b) {
            if (a == nullId || b == nullId) {
                return a == nullId && b != nullId;
            }
            return column.texts[a] < column.texts[b];
        });
        column.ranks.assign(order.size(), 0);
        for (uint32_t rank = 0; rank < order.size(); ++rank) {
            column.ranks[order[rank]] = rank;
        }
    }

private:
    uint32_t NullId()
    {
        if (column.nullId == Table::NO_ID) {
            column.nullId = static_cast<uint32_t>(column.texts.size());
            column.texts.emplace_back();
            hashes.push_back(0);
        }
        return column.nullId;
    }

    uint32_t Intern(std::string_view text)
    {
        const uint64_t hash = std::hash<std::string_view>{}(text);
        if ((column.texts.size() + 1) * 2 > slots.size()) {
            Grow();
        }
        size_t at = SlotOf(hash);
        for (; slots[at] != EMPTY_SLOT; at = (at + 1) & (slots.size() - 1)) {
            const uint32_t id = slots[at];
            if (hashes[id] == hash && column.texts[id] == text) {
                return id;
            }
        }
        const auto id = static_cast<uint32_t>(column.texts.size());
        column.texts.emplace_back(text);
        hashes.push_back(hash);
        slots[at] = id;
        return id;
    }

    size_t SlotOf(uint64_t hash) const { return static_cast<size_t>(hash) & (slots.size() - 1); }

    // Twice the slots (more while they would be over half full), every text but NULL's in them again.
    void Grow()
    {
        size_t count = std::max<size_t>(MIN_SLOTS, slots.size() * 2);
        while (count < (column.texts.size() + 1) * 2) {
            count *= 2;
        }
        slots.assign(count, EMPTY_SLOT);
        for (uint32_t id = 0; id < column.texts.size(); ++id) {
            if (id == column.nullId) {
                continue;
            }
            size_t at = SlotOf(hashes[id]);
            while (slots[at] != EMPTY_SLOT) {
                at = (at + 1) & (slots.size() - 1);
            }
            slots[at] = id;
        }
    }

    static constexpr uint32_t EMPTY_SLOT = Table::NO_ID;
    static constexpr size_t MIN_SLOTS = 1024;

    Table::TextColumn& column;
    // The texts by their hash: an open table of text ids, at most half full, read in place
    // rather than through a node per text (the texts of 10^6 rows are mostly new ones).
    std::vector<uint32_t> slots;
    std::vector<uint64_t> hashes;  // by text id
    uint32_t last = Table::NO_ID;
};

// Asks SQLite for the rounded value of one stored value: the select list's expression with the
// value bound in its place.
class RoundingQuestion {
public:
    RoundingQuestion(sqlite3* connection, const OperatorColumnForm& form)
    {
        const std::string sql = "SELECT " + form.ExpressionOf("?1");
        prepared = PrepareStatement(connection, sql);
        if (!prepared) {
            ServerLog::Error("Read operator columns. Failed to prepare sql. Error: ", sqlite3_errmsg(connection));
        }
    }
    RoundingQuestion(const RoundingQuestion&) = delete;
    RoundingQuestion& operator=(const RoundingQuestion&) = delete;

    std::optional<double> Ask(sqlite3_value* stored)
    {
        sqlite3_stmt* statement = prepared.get();
        if (statement == nullptr) {
            return std::nullopt;
        }
        sqlite3_reset(statement);
        sqlite3_bind_value(statement, 1, stored);
        if (sqlite3_step(statement) != SQLITE_ROW || sqlite3_column_type(statement, 0) != SQLITE_FLOAT) {
            return std::nullopt;
        }
        return sqlite3_column_double(statement, 0);
    }

private:
    SqliteStatementHandle prepared;
};

// One number column of the read: the kept values and the question for the values near a half.
class NumberReader {
public:
    NumberReader(sqlite3* connection, const OperatorColumnForm& form, size_t index, Table& table)
        : connection(connection), form(form), rounding(form), index(index), table(table)
    {
    }

    void Add(sqlite3_stmt* row, int at)
    {
        const int type = sqlite3_column_type(row, at);
        const int64_t integer = type == SQLITE_INTEGER ? sqlite3_column_int64(row, at) : 0;
        const double real = type == SQLITE_FLOAT ? sqlite3_column_double(row, at) : 0;
        ColumnValue value = rounding.WorkOut(type, integer, real);
        if (value.outcome == ColumnValueOutcome::ASK) {
            value = Asked(row, at, {type, integer, real}, value);
        }
        if (value.outcome != ColumnValueOutcome::DONE) {
            table.exact[index] = false;
        }
        // A comparison reads a large number as it is, beside others worked out here: only a
        // time's (negative, read as none) leaves its differences alike.
        if ((value.flags & Table::LARGE) != 0 && !(IsTimeIndex(index) && (value.flags & Table::NEGATIVE) != 0)) {
            table.comparable[index] = false;
        }
        values.push_back(value.value);
        flags.push_back(value.flags);
    }

    // The column read, kept compact; what it was read into is given back.
    OperatorNumberColumn Keep()
    {
        OperatorNumberColumn column = OperatorNumberColumn::Keep(values, flags, form);
        values = {};
        flags = {};
        return column;
    }

private:
    // A stored value as the question reads it: its class and its bits.
    struct StoredValue {
        int type = SQLITE_NULL;
        int64_t integer = 0;
        double real = 0;

        bool operator==(const StoredValue& other) const
        {
            return type == other.type && integer == other.integer &&
                   std::memcmp(&real, &other.real, sizeof(real)) == 0;
        }
    };

    // SQLite's answer for a value near a rounding edge or beyond what is worked out here. A
    // column often repeats one such value row after row (a time never set, stored 0, against a
    // base far from it): the last answer is kept for it, as asking again gives the same.
    ColumnValue Asked(sqlite3_stmt* row, int at, const StoredValue& stored, const ColumnValue& value)
    {
        if (lastAsked && lastAsked->first == stored) {
            return lastAsked->second;
        }
        if (!question) {
            question = std::make_unique<RoundingQuestion>(connection, form);
        }
        const std::optional<double> rounded = question->Ask(sqlite3_column_value(row, at));
        if (!rounded) {
            return ColumnValue{ColumnValueOutcome::NOT_EXACT};
        }
        lastAsked.emplace(stored, rounding.KeepAsked(value, *rounded));
        return lastAsked->second;
    }

    sqlite3* connection;
    const OperatorColumnForm& form;
    OperatorColumnRounding rounding;
    size_t index;
    Table& table;
    std::unique_ptr<RoundingQuestion> question;
    std::optional<std::pair<StoredValue, ColumnValue>> lastAsked;
    std::vector<double> values;
    std::vector<uint8_t> flags;
};

// The bits of a NaN that stands for odd value `index` of a DOUBLE column.
constexpr uint64_t ODD_MARKER = 0x7FF8000000000000ULL;
constexpr uint64_t ODD_INDEX_BITS = 0xFFFFFFFFULL;

// Whether a double is exactly `scaled` / `scale` for a whole `scaled`, and that whole number.
std::optional<int64_t> WholeOf(double value, double scale)
{
    const double scaled = value * scale;
    if (!(std::fabs(scaled) < static_cast<double>(LARGEST_EXACT_INTEGER))) {
        return std::nullopt;
    }
    const int64_t whole = std::llround(scaled);
    const double back = static_cast<double>(whole) / scale;
    if (std::memcmp(&back, &value, sizeof(back)) != 0) {
        return std::nullopt;  // also -0, which comes back as 0
    }
    return whole;
}

// The order of one row: its group (the apart flag of a time order), its value's order as bits
// and its position in the scan.
struct OrderedRow {
    uint64_t key;
    uint32_t position;
    uint8_t group;
};

// The bits of a double in the order of the numbers: -max ... +max map into increasing integers
// from 0x0010000000000000 on, so 0 stays below every number (the place of NULL).
uint64_t OrderBits(double value)
{
    if (value == 0) {
        value = 0;  // -0 and 0 are equal numbers
    }
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return (bits & (uint64_t{1} << 63)) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

}  // namespace

OperatorColumnForm OperatorColumnForm::Stored(std::string column)
{
    OperatorColumnForm form;
    form.stored = std::move(column);
    return form;
}

OperatorColumnForm OperatorColumnForm::Rounded(std::string column, std::string divisorText, double divisor,
                                               int digits)
{
    OperatorColumnForm form;
    form.kind = Kind::ROUNDED;
    form.stored = std::move(column);
    form.divisorText = std::move(divisorText);
    form.divisor = divisor;
    form.digits = digits;
    return form;
}

OperatorColumnForm OperatorColumnForm::RoundedFrom(std::string column, uint64_t base, std::string divisorText,
                                                   double divisor, int digits)
{
    OperatorColumnForm form = Rounded(std::move(column), std::move(divisorText), divisor, digits);
    form.subtractsBase = true;
    form.base = base;
    return form;
}

std::string OperatorColumnForm::ExpressionOf(const std::string& operand) const
{
    if (kind == Kind::STORED) {
        return operand;
    }
    const std::string numerator = subtractsBase ? "(" + operand + " - " + std::to_string(base) + ")" : operand;
    return "ROUND(" + numerator + "/" + divisorText + ", " + std::to_string(digits) + ")";
}

std::optional<size_t> OperatorNumberIndex(std::string_view key)
{
    const auto found = std::find(OPERATOR_NUMBER_KEYS.begin(), OPERATOR_NUMBER_KEYS.end(), key);
    if (found == OPERATOR_NUMBER_KEYS.end()) {
        return std::nullopt;
    }
    return static_cast<size_t>(found - OPERATOR_NUMBER_KEYS.begin());
}

bool IsOperatorTimeKey(std::string_view key)
{
    return key == "allocationTime" || key == "releaseTime" || key == "activeReleaseTime";
}

OperatorNumberColumn OperatorNumberColumn::Keep(const std::vector<double>& values, const std::vector<uint8_t>& flags,
                                                const OperatorColumnForm& form)
{
    OperatorNumberColumn column;
    column.largeIsUsual = form.kind == OperatorColumnForm::Kind::ROUNDED;
    for (int i = 0; column.largeIsUsual && i < form.digits; ++i) {
        column.scale *= 10;
    }
    // The odd values, each once, and whether every other number is a whole number of the scale.
    using OddKey = std::pair<uint64_t, uint8_t>;
    std::map<OddKey, uint32_t> oddIndexes;
    // The odd value of the row before: a column without values is one long run of NULLs.
    std::optional<std::pair<OddKey, uint32_t>> lastOdd;
    const auto oddIndex = [&](size_t row) -> std::optional<uint32_t> {
        const double value = values[row];
        if (std::isfinite(value) && flags[row] == column.UsualFlags(value)) {
            return std::nullopt;
        }
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        const OddKey key{bits, flags[row]};
        if (lastOdd && lastOdd->first == key) {
            return lastOdd->second;
        }
        const auto [found, added] = oddIndexes.try_emplace(key, static_cast<uint32_t>(column.odd.size()));
        if (added) {
            column.odd.push_back({value, flags[row]});
        }
        lastOdd.emplace(key, found->second);
        return found->second;
    };
    bool whole = true;
    int64_t smallest = std::numeric_limits<int64_t>::max();
    int64_t largest = std::numeric_limits<int64_t>::min();
    for (size_t row = 0; row < values.size(); ++row) {
        if (oddIndex(row)) {
            continue;
        }
        const std::optional<int64_t> scaled = whole ? WholeOf(values[row], column.scale) : std::nullopt;
        whole = scaled.has_value();
        if (whole) {
            smallest = std::min(smallest, *scaled);
            largest = std::max(largest, *scaled);
        }
    }
    column.odd.shrink_to_fit();
    const uint64_t codeCount = column.odd.size() + (smallest <= largest ? static_cast<uint64_t>(largest - smallest) + 1 : 0);
    if (whole && codeCount <= (uint64_t{1} << 32U)) {
        column.width = codeCount <= 1 ? 0 : codeCount <= (1U << 8U) ? 1 : codeCount <= (1U << 16U) ? 2 : 4;
        column.plainBase = smallest <= largest ? smallest - static_cast<int64_t>(column.odd.size()) : 0;
        column.codes.resize(values.size() * column.width);
        for (size_t row = 0; column.width != 0 && row < values.size(); ++row) {
            const std::optional<uint32_t> odd = oddIndex(row);
            const uint32_t code =
                odd ? *odd : static_cast<uint32_t>(*WholeOf(values[row], column.scale) - column.plainBase);
            std::memcpy(column.codes.data() + row * column.width, &code, column.width);  // little-endian
        }
        return column;
    }
    column.kind = Kind::DOUBLE;
    column.doubles.resize(values.size());
    for (size_t row = 0; row < values.size(); ++row) {
        const std::optional<uint32_t> odd = oddIndex(row);
        if (odd) {
            const uint64_t marker = ODD_MARKER | *odd;
            std::memcpy(&column.doubles[row], &marker, sizeof(marker));
        } else {
            column.doubles[row] = values[row];
        }
    }
    return column;
}

uint8_t OperatorNumberColumn::UsualFlags(double number) const
{
    uint8_t flags = number < 0 ? Table::NEGATIVE : 0;
    if (largeIsUsual && std::fabs(number) >= LARGEST_KEPT) {
        flags |= Table::LARGE;
    }
    return flags;
}

uint32_t OperatorNumberColumn::OddIndexOf(double marker)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &marker, sizeof(bits));
    return static_cast<uint32_t>(bits & ODD_INDEX_BITS);
}

uint64_t OperatorNumberColumn::Bytes() const
{
    return codes.capacity() + doubles.capacity() * sizeof(double) + odd.capacity() * sizeof(Value);
}

void OperatorRowIds::push_back(int64_t id)
{
    // In 64-bit unsigned steps, which give every id back exactly, wrapping or not.
    const uint64_t offset = count == 0 ? 0 : static_cast<uint64_t>(id) - static_cast<uint64_t>(first);
    if (count == 0) {
        first = id;
    }
    const bool run = offsets.empty() && listed.empty();
    if (run && offset == count) {
        ++count;
        return;
    }
    constexpr uint64_t LARGEST_OFFSET = std::numeric_limits<uint32_t>::max();
    if (run && count > LARGEST_OFFSET) {
        for (size_t row = 0; row < count; ++row) {
            listed.push_back(static_cast<int64_t>(static_cast<uint64_t>(first) + row));
        }
    } else if (run) {
        // The run ends: its ids as offsets from the first.
        offsets.resize(count);
        std::iota(offsets.begin(), offsets.end(), uint32_t{0});
    }
    if (!offsets.empty() && offset <= LARGEST_OFFSET) {
        offsets.push_back(static_cast<uint32_t>(offset));
        ++count;
        return;
    }
    if (!offsets.empty()) {
        // Too far from the first: every id as it is.
        listed.reserve(offsets.size() + 1);
        for (const uint32_t kept : offsets) {
            listed.push_back(static_cast<int64_t>(static_cast<uint64_t>(first) + kept));
        }
        offsets = {};
    }
    listed.push_back(id);
    ++count;
}

uint64_t OperatorColumnTable::Bytes() const
{
    uint64_t bytes = ids.Bytes() + numberParts.capacity() * sizeof(NumberColumns) +
                     numberStarts.capacity() * sizeof(size_t);
    for (const NumberColumns& part : numberParts) {
        for (const OperatorNumberColumn& column : part) {
            bytes += column.Bytes();
        }
    }
    for (const TextColumn* column : {&names, &streams}) {
        bytes += (column->ids.capacity() + column->ranks.capacity()) * sizeof(uint32_t) +
                 column->texts.capacity() * sizeof(std::string);
        for (const std::string& text : column->texts) {
            bytes += text.capacity() > sizeof(std::string) - 1 ? text.capacity() + 1 : 0;
        }
    }
    return bytes;
}

double OperatorColumnTable::CompareNumber(size_t index, OperatorNumberColumn::Value value)
{
    if ((value.flags & NULL_VALUE) != 0 || (IsTimeIndex(index) && (value.flags & NEGATIVE) != 0)) {
        return 0;
    }
    return value.value;
}

OperatorColumnRounding::OperatorColumnRounding(const OperatorColumnForm& columnForm) : form(columnForm)
{
    for (int i = 0; i < form.digits; ++i) {
        power *= 10;
    }
    if (form.divisor >= 1 && form.divisor <= 2147483648.0 && form.divisor == std::floor(form.divisor)) {
        wholeDivisor = static_cast<int64_t>(form.divisor);
    }
    baseFits = !form.subtractsBase || form.base <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}

ColumnValue OperatorColumnRounding::WorkOut(int type, int64_t integer, double real) const
{
    ColumnValue value;
    if (type == SQLITE_NULL) {
        value.flags = Table::NULL_VALUE | Table::STORED_ZERO;
        return value;
    }
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
        value.outcome = ColumnValueOutcome::NOT_EXACT;  // a text or blob converts as SQLite reads it
        return value;
    }
    if ((type == SQLITE_INTEGER && integer == 0) || (type == SQLITE_FLOAT && real == 0)) {
        value.flags |= Table::STORED_ZERO;
    }
    if (form.kind == OperatorColumnForm::Kind::ROUNDED) {
        return WorkOutRounded(type, integer, real, value);
    }
    if (type == SQLITE_INTEGER && (integer > LARGEST_EXACT_INTEGER || integer < -LARGEST_EXACT_INTEGER)) {
        value.outcome = ColumnValueOutcome::NOT_EXACT;
        return value;
    }
    value.value = type == SQLITE_INTEGER ? static_cast<double>(integer) : real;
    if (!std::isfinite(value.value)) {
        value.outcome = ColumnValueOutcome::NOT_EXACT;
    }
    if (value.value < 0) {
        value.flags |= Table::NEGATIVE;
    }
    return value;
}

ColumnValue OperatorColumnRounding::WorkOutRounded(int type, int64_t integer, double real, ColumnValue value) const
{
    // What the statement's arithmetic does beyond what is worked out here (a base it reads as a
    // real, an overflowing subtraction, a difference no double holds, a result of 2^36 or more)
    // is asked of SQLite.
    if (!baseFits) {
        value.outcome = ColumnValueOutcome::ASK;
        return value;
    }
    const auto base = static_cast<int64_t>(form.base);
    if (type == SQLITE_INTEGER) {
        // The statement subtracts as integers, then divides as doubles.
        int64_t difference = integer;
        if ((form.subtractsBase && __builtin_sub_overflow(integer, base, &difference)) ||
            difference > LARGEST_EXACT_INTEGER || difference < -LARGEST_EXACT_INTEGER) {
            value.outcome = ColumnValueOutcome::ASK;
            return value;
        }
        if (difference < 0) {
            value.flags |= Table::NEGATIVE;
        }
        const int64_t magnitude = difference < 0 ? -difference : difference;
        const SqliteRounding rounded =
            wholeDivisor != 0 ? RoundQuotientLikeSqlite(magnitude, wholeDivisor, power) : SqliteRounding{};
        if (rounded.outcome == SqliteRounding::Outcome::NEAR_HALF) {
            value.outcome = ColumnValueOutcome::ASK;
            return value;
        }
        if (rounded.outcome == SqliteRounding::Outcome::DONE) {
            value.value = RoundedRealLikeSqlite(rounded.units, power, difference < 0 && rounded.units != 0);
            return value;
        }
        real = static_cast<double>(difference) / form.divisor;
    } else {
        real = (form.subtractsBase ? real - static_cast<double>(base) : real) / form.divisor;
    }
    if (!std::isfinite(real)) {
        value.outcome = ColumnValueOutcome::NOT_EXACT;
        return value;
    }
    if (real < 0) {
        value.flags |= Table::NEGATIVE;
    }
    // Near a half or from 2^36 on, SQLite's own ROUND answers.
    const SqliteRounding rounded = RoundLikeSqlite(real, power);
    if (rounded.outcome != SqliteRounding::Outcome::DONE) {
        value.outcome = ColumnValueOutcome::ASK;
        return value;
    }
    // A negative value rounded to nothing stays 0, as it always was here.
    value.value = RoundedRealLikeSqlite(rounded.units, power, real < 0 && rounded.units != 0);
    return value;
}

ColumnValue OperatorColumnRounding::KeepAsked(const ColumnValue& asked, double rounded) const
{
    ColumnValue value = asked;
    if (!std::isfinite(rounded)) {
        value.outcome = ColumnValueOutcome::NOT_EXACT;
        return value;
    }
    value.outcome = ColumnValueOutcome::DONE;
    value.flags = static_cast<uint8_t>((value.flags & ~Table::NEGATIVE) | (rounded < 0 ? Table::NEGATIVE : 0));
    if (std::fabs(rounded) >= LARGEST_KEPT) {
        // Kept as SQLite gives it: far from the values worked out here, in order with them.
        value.value = rounded;
        value.flags |= Table::LARGE;
        return value;
    }
    const auto scale = static_cast<double>(power);
    value.value = static_cast<double>(std::llround(rounded * scale)) / scale;
    return value;
}

bool ReadOperatorColumns(sqlite3* connection, sqlite3_stmt* scan, const OperatorColumnForms& forms,
                         OperatorColumnTable& table)
{
    TextInterner names(table.names);
    TextInterner streams(table.streams);
    std::vector<NumberReader> readers;
    readers.reserve(forms.size());
    for (size_t i = 0; i < forms.size(); ++i) {
        readers.emplace_back(connection, forms[i], i, table);
    }
    while (true) {
        const int code = sqlite3_step(scan);
        if (code == SQLITE_DONE) {
            break;
        }
        if (code != SQLITE_ROW) {
            ServerLog::Error("Read operator columns. Failed to read rows. Error: ",
                             sqlite3_errmsg(sqlite3_db_handle(scan)));
            return false;
        }
        table.ids.push_back(sqlite3_column_int64(scan, 0));
        names.Add(scan, 1);
        streams.Add(scan, 2);
        for (size_t i = 0; i < readers.size(); ++i) {
            readers[i].Add(scan, static_cast<int>(i) + 3);
        }
    }
    table.numberParts.resize(1);
    table.numberStarts.assign(1, 0);
    for (size_t i = 0; i < readers.size(); ++i) {
        table.numberParts.front()[i] = readers[i].Keep();
    }
    return true;
}

OperatorColumnTable JoinOperatorColumnParts(std::vector<OperatorColumnTable> parts)
{
    OperatorColumnTable table;
    // Each part's place in the table, and its text ids as the table's.
    std::vector<size_t> offsets;
    std::vector<std::vector<uint32_t>> nameIds;
    std::vector<std::vector<uint32_t>> streamIds;
    TextInterner names(table.names);
    TextInterner streams(table.streams);
    size_t rows = 0;
    for (const OperatorColumnTable& part : parts) {
        offsets.push_back(rows);
        rows += part.Rows();
        nameIds.push_back(names.Merge(part.names));
        streamIds.push_back(streams.Merge(part.streams));
        for (size_t column = 0; column < table.exact.size(); ++column) {
            table.exact[column] = table.exact[column] && part.exact[column];
            table.comparable[column] = table.comparable[column] && part.comparable[column];
        }
    }
    for (const OperatorColumnTable& part : parts) {
        for (size_t row = 0; row < part.Rows(); ++row) {
            table.ids.push_back(part.ids[row]);
        }
    }
    table.names.ids.resize(rows);
    table.streams.ids.resize(rows);
    // The parts copied in side by side, each given back once copied.
    ForEachIndex(parts.size(), parts.size(), [&](size_t at) {
        OperatorColumnTable& part = parts[at];
        for (size_t row = 0; row < part.Rows(); ++row) {
            table.names.ids[offsets[at] + row] = nameIds[at][part.names.ids[row]];
            table.streams.ids[offsets[at] + row] = streamIds[at][part.streams.ids[row]];
        }
        part.names = {};
        part.streams = {};
    });
    // The numbers stay in their parts.
    for (size_t at = 0; at < parts.size(); ++at) {
        for (size_t inner = 0; inner < parts[at].numberParts.size(); ++inner) {
            table.numberStarts.push_back(offsets[at] + parts[at].numberStarts[inner]);
            table.numberParts.push_back(std::move(parts[at].numberParts[inner]));
        }
    }
    names.Rank();
    streams.Rank();
    return table;
}

std::optional<std::vector<uint32_t>> OrderOperatorRows(const OperatorColumnTable& table,
                                                       const std::vector<uint32_t>& rows, std::string_view key,
                                                       bool descending)
{
    std::vector<OrderedRow> ordered(rows.size());
    const auto byText = [&](const Table::TextColumn& column) {
        for (size_t i = 0; i < rows.size(); ++i) {
            ordered[i] = {column.ranks[column.ids[rows[i]]], static_cast<uint32_t>(i), 0};
        }
        return column.ordered;
    };
    if (key == "name" || key == "streamPtr") {
        if (!byText(key == "name" ? table.names : table.streams)) {
            return std::nullopt;
        }
    } else if (const auto index = OperatorNumberIndex(key)) {
        if (!table.exact[*index]) {
            return std::nullopt;
        }
        // A time order sorts on "stored NULL or 0" first: an allocation time without one first,
        // a release time without one last (ascending).
        const bool timeOrder = IsOperatorTimeKey(key);
        const bool releaseOrder = key != "allocationTime";
        for (size_t i = 0; i < rows.size(); ++i) {
            const OperatorNumberColumn::Value value = table.NumberOf(*index, rows[i]);
            const bool apart = (value.flags & Table::STORED_ZERO) != 0;
            const uint8_t group = timeOrder ? static_cast<uint8_t>(apart == releaseOrder ? 1 : 0) : 0;
            const uint64_t bits = (value.flags & Table::NULL_VALUE) != 0 ? 0 : OrderBits(value.value);
            ordered[i] = {bits, static_cast<uint32_t>(i), group};
        }
    } else {
        return std::nullopt;
    }
    // Every row differs in its position: one order, however the sort reaches it.
    SortInParts(ordered, [descending](const OrderedRow& a, const OrderedRow& b) {
        if (a.group != b.group) {
            return descending ? a.group > b.group : a.group < b.group;
        }
        if (a.key != b.key) {
            return descending ? a.key > b.key : a.key < b.key;
        }
        return a.position < b.position;
    }, true);
    std::vector<uint32_t> result;
    result.reserve(ordered.size());
    for (const OrderedRow& row : ordered) {
        result.push_back(rows[row.position]);
    }
    return result;
}

}  // namespace Vorn::Module::Memory
