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
// number beside small ones) not comparable, and a view answers orders on it by its statement as
// before.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
    // The numbers of one row side by side: a comparison reads several of them per row.
    struct Numbers {
        std::array<double, NUMBERS> values{};
        std::array<uint8_t, NUMBERS> flags{};
    };

    std::vector<int64_t> ids;  // row ids, in the order of the read
    TextColumn names;
    TextColumn streams;
    // The numbers by row, in the parts they were read in (not copied into one list): the part
    // of the rows from numberStarts[p] on is numberParts[p].
    std::vector<std::vector<Numbers>> numberParts;
    std::vector<size_t> numberStarts;
    std::array<bool, NUMBERS> exact{};       // by number column: every value kept exactly
    std::array<bool, NUMBERS> comparable{};  // and every difference of two values as a comparison's

    OperatorColumnTable()
    {
        exact.fill(true);
        comparable.fill(true);
    }
    size_t Rows() const { return ids.size(); }
    const Numbers& NumbersOf(size_t row) const
    {
        size_t part = 0;
        while (part + 1 < numberStarts.size() && row >= numberStarts[part + 1]) {
            ++part;
        }
        return numberParts[part][row - numberStarts[part]];
    }
    uint64_t Bytes() const;
    // The number a comparison reads for number column `index` of `row`: a time as its text
    // reads (0 for none or a negative one), another column as the statement's number (0 for NULL).
    static double CompareNumber(size_t index, const Numbers& row);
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
