#pragma once
// The operator rows of one device kept as columns, read once from the stored values, so that a
// new order of the operator table, plain or compared, is a sort of what is kept instead of
// another read and sort of every row.
//
// Each column keeps per row what the select list's value orders and compares as:
//   a rounded column   ROUND((stored - base) / divisor, digits), worked out here from the stored
//                      number; SQLite's own ROUND is asked only for a value that lies too close
//                      to a rounding edge to be sure of the digit it keeps
//   a stored number    the stored value
//   a text             an id of its bytes, and the id's rank in the statement's order
//
//   stored allocationTime 1234567 (ns), base 1000000  ->  0.235 (ms), as ROUND gives it
//   stored 1234500, base 1000000                       ->  asked: the value sits on a half
//   stored 'soon' in a number column                   ->  the column is not exact
// A value of 2^36 or more is kept as SQLite gives it. A column that holds a value this cannot
// give exactly (a text or blob in a number column, a stored integer no double holds, an infinite
// one) is marked not exact, one whose differences a comparison could not work out alike (a large
// number beside small ones) not comparable, and a view answers orders on it by its SQL
// statement's ORDER BY, not from the kept columns.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Vorn::Module::Memory {

// How the select list makes an operator column from the stored value:
//   STORED   the stored value as it is ("name", "SI_name.value", a text database's "size")
//   ROUNDED  "ROUND((stored - base)/divisor, digits)", or without the base "ROUND(stored/divisor, digits)"
struct OperatorColumnForm {
    enum class Kind { STORED, ROUNDED };
    Kind kind = Kind::STORED;
    std::string stored;  // the stored value as the statement names it
    bool subtractsBase = false;
    uint64_t base = 0;
    std::string divisorText;  // as the statement writes it: "(1000.0*1000.0)"
    double divisor = 1;
    int digits = 0;

    static OperatorColumnForm Stored(std::string column);
    static OperatorColumnForm Rounded(std::string column, std::string divisorText, double divisor, int digits);
    static OperatorColumnForm RoundedFrom(std::string column, uint64_t base, std::string divisorText, double divisor,
                                          int digits);
    // The select list's expression with `operand` in place of the stored value.
    std::string ExpressionOf(const std::string& operand) const;
    std::string Expression() const { return ExpressionOf(stored); }
};

// The number columns of the operator table, in this order.
inline constexpr std::array<std::string_view, 12> OPERATOR_NUMBER_KEYS{
    "size",
    "allocationTime",
    "releaseTime",
    "activeReleaseTime",
    "duration",
    "activeDuration",
    "allocationTotalAllocated",
    "allocationTotalReserved",
    "allocationTotalActive",
    "releaseTotalAllocated",
    "releaseTotalReserved",
    "releaseTotalActive",
};
// The position of a number key in OPERATOR_NUMBER_KEYS; nullopt for another key.
std::optional<size_t> OperatorNumberIndex(std::string_view key);
// The three time columns, which the views read as texts ("N/A" for none or a negative time).
bool IsOperatorTimeKey(std::string_view key);

// One number column of some rows, kept compact. A value is its number and its flags (the
// OperatorColumnTable::Flag bits); most values carry only the flags their number implies (below
// zero: NEGATIVE; a rounded value of 2^36 or more: LARGE), and the few others (NULL, a stored
// zero, a negative that rounds to zero, an infinite number) stand apart as "odd" values.
//   WHOLE   a code per row of 0, 1, 2 or 4 bytes: an odd value's index, else the number times
//           10^digits after the column's smallest; kept so only when every number comes back
//           from its code as the very double read
//   DOUBLE  a double per row: the number, or a NaN whose low bits index an odd value
//
//   ROUND(v, 3) of 1.5, 0.25, NULL  ->  WHOLE, 2 bytes: odd values {NULL}, codes 1251, 1, 0
//   a column of one value (every release NULL)  ->  WHOLE, 0 bytes: one odd value
class OperatorNumberColumn {
public:
    struct Value {
        double value = 0;
        uint8_t flags = 0;
    };
    enum class Kind { WHOLE, DOUBLE };

    // The column of `values` and `flags` (one of each by row) as `form` makes them.
    static OperatorNumberColumn Keep(const std::vector<double>& values, const std::vector<uint8_t>& flags,
                                     const OperatorColumnForm& form);

    Value At(size_t row) const
    {
        if (kind == Kind::WHOLE) {
            const uint32_t code = CodeAt(row);
            if (code < odd.size()) {
                return odd[code];
            }
            const double number = static_cast<double>(plainBase + static_cast<int64_t>(code)) / scale;
            return {number, UsualFlags(number)};
        }
        const double number = doubles[row];
        if (std::isnan(number)) {
            return odd[OddIndexOf(number)];
        }
        return {number, UsualFlags(number)};
    }
    Kind Kept() const { return kind; }
    size_t Width() const { return width; }  // bytes per row
    size_t OddValues() const { return odd.size(); }
    uint64_t Bytes() const;

private:
    uint32_t CodeAt(size_t row) const
    {
        switch (width) {
        case 1:
            return codes[row];
        case 2: {
            uint16_t code = 0;
            std::memcpy(&code, codes.data() + row * 2, sizeof(code));
            return code;
        }
        case 4: {
            uint32_t code = 0;
            std::memcpy(&code, codes.data() + row * 4, sizeof(code));
            return code;
        }
        default:
            return 0;
        }
    }
    uint8_t UsualFlags(double number) const;
    static uint32_t OddIndexOf(double marker);

    Kind kind = Kind::WHOLE;
    bool largeIsUsual = false;  // a rounded column: LARGE is what its number implies
    size_t width = 0;
    std::vector<uint8_t> codes;
    int64_t plainBase = 0;  // a plain code's number times the scale, less the code
    double scale = 1;       // 10^digits
    std::vector<double> doubles;
    std::vector<Value> odd;
};

// The row ids of a read, in its order: a run of consecutive ids is its first id and length, ids
// within 2^32 of the first are kept as 32-bit offsets from it, any others as they are.
class OperatorRowIds {
public:
    void push_back(int64_t id);
    int64_t operator[](size_t row) const
    {
        if (!listed.empty()) {
            return listed[row];
        }
        const uint64_t offset = offsets.empty() ? row : offsets[row];
        return static_cast<int64_t>(static_cast<uint64_t>(first) + offset);
    }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    uint64_t Bytes() const { return offsets.capacity() * sizeof(uint32_t) + listed.capacity() * sizeof(int64_t); }

private:
    int64_t first = 0;
    size_t count = 0;
    std::vector<uint32_t> offsets;  // when not one run but within 2^32 of the first
    std::vector<int64_t> listed;    // when neither
};

struct OperatorColumnTable {
    static constexpr uint32_t NO_ID = UINT32_MAX;
    static constexpr size_t NUMBERS = OPERATOR_NUMBER_KEYS.size();

    // A text column: an id per row, the texts by id (NULL's text is empty) and each id's rank in
    // the statement's order (NULL first, then texts byte by byte).
    struct TextColumn {
        std::vector<uint32_t> ids;
        std::vector<std::string> texts;
        std::vector<uint32_t> ranks;
        uint32_t nullId = NO_ID;
        bool ordered = true;  // only texts and NULLs: the ranks order as the statement orders
    };

    // What a value of a number column was; the value itself is 0 for NULL.
    enum Flag : uint8_t {
        NULL_VALUE = 1,   // the select list gives NULL
        NEGATIVE = 2,     // below zero before rounding: a time whose text reads "N/A"
        STORED_ZERO = 4,  // stored NULL or 0: what a time order puts apart
        LARGE = 8,        // 2^36 or more: the value as SQLite gives it
    };
    using NumberColumns = std::array<OperatorNumberColumn, NUMBERS>;

    OperatorRowIds ids;  // row ids, in the order of the read
    TextColumn names;
    TextColumn streams;
    // The number columns by part of the rows, as they were read (not copied into one): the part
    // of the rows from numberStarts[p] on is numberParts[p].
    std::vector<NumberColumns> numberParts;
    std::vector<size_t> numberStarts;
    std::array<bool, NUMBERS> exact{};       // by number column: every value kept exactly
    std::array<bool, NUMBERS> comparable{};  // and every difference of two values as a comparison's

    OperatorColumnTable()
    {
        exact.fill(true);
        comparable.fill(true);
    }
    size_t Rows() const { return ids.size(); }
    // The part of `row` and its row within the part.
    std::pair<size_t, size_t> PartOf(size_t row) const
    {
        size_t part = 0;
        while (part + 1 < numberStarts.size() && row >= numberStarts[part + 1]) {
            ++part;
        }
        return {part, row - numberStarts[part]};
    }
    OperatorNumberColumn::Value NumberOf(size_t index, size_t row) const
    {
        const auto [part, inner] = PartOf(row);
        return numberParts[part][index].At(inner);
    }
    uint64_t Bytes() const;
    // The number a comparison reads for number column `index` of a value: a time as its text
    // reads (0 for none or a negative one), another column as the statement's number (0 for NULL).
    static double CompareNumber(size_t index, OperatorNumberColumn::Value value);
};

using OperatorColumnForms = std::array<OperatorColumnForm, OPERATOR_NUMBER_KEYS.size()>;
// Reads every row of `scan` into `part`: column 0 the row id, 1 the name, 2 the stream, then the
// stored values of `forms` (OPERATOR_NUMBER_KEYS in order). `connection` evaluates what cannot
// be worked out here. False (logged) when a step fails.
bool ReadOperatorColumns(sqlite3* connection, sqlite3_stmt* scan, const OperatorColumnForms& forms,
                         OperatorColumnTable& part);
// The parts read one after the other as one table, its texts ranked.
OperatorColumnTable JoinOperatorColumnParts(std::vector<OperatorColumnTable> parts);

// The value one stored value gives through a form, as the kept column holds it, with its flags
// and whether it could be worked out here: ASK for a value near a rounding edge (SQLite's ROUND
// is then asked, and KeepAsked keeps its answer), NOT_EXACT for a value that cannot be kept
// exactly (the column is then not exact). Visible for testing.
enum class ColumnValueOutcome { DONE, ASK, NOT_EXACT };
struct ColumnValue {
    ColumnValueOutcome outcome = ColumnValueOutcome::DONE;
    double value = 0;
    uint8_t flags = 0;
};
class OperatorColumnRounding {
public:
    explicit OperatorColumnRounding(const OperatorColumnForm& form);
    // `type` is the SQLite storage class; `integer` or `real` holds the value.
    ColumnValue WorkOut(int type, int64_t integer, double real) const;
    ColumnValue KeepAsked(const ColumnValue& asked, double rounded) const;

private:
    ColumnValue WorkOutRounded(int type, int64_t integer, double real, ColumnValue value) const;

    const OperatorColumnForm& form;
    int64_t power = 1;            // 10^digits
    int64_t wholeDivisor = 0;     // the divisor when it is a whole number up to 2^31, else 0
    bool baseFits = true;         // the base is a 64-bit integer in the statement's text
};

// The rows `rows` (indexes into the table, in the statement's scan order) in the order of the
// statement "ORDER BY <key> ASC|DESC", equal rows in scan order; a time key puts the rows whose
// stored time is NULL or 0 apart as the statement does. Nullopt when the column cannot order
// exactly as the statement (or the key is not kept).
std::optional<std::vector<uint32_t>> OrderOperatorRows(const OperatorColumnTable& table,
                                                       const std::vector<uint32_t>& rows, std::string_view key,
                                                       bool descending);

}  // namespace Vorn::Module::Memory
