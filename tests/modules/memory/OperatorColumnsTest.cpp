// The kept operator columns against SQLite's own select-list expressions: every stored value of
// a table with halves, near-halves, negatives, large times, reals and NULL is kept as the number
// the statement gives (the same order, the same ties, the same rounded differences, the same
// time texts as a comparison reads them), and a column holding a value that cannot be kept
// exactly says so.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "common/NumberUtil.h"
#include "modules/memory/MemoryRequestHandler.h"
#include "modules/memory/OperatorColumns.h"
#include "modules/memory/OperatorMemoryService.h"
#include "tests/support/OperatorColumnOracle.h"

using namespace Vorn::Module::Memory;
using Vorn::Test::OrderOfValues;
using Vorn::Test::TimeTextOf;

namespace {

using Form = OperatorColumnForm;
constexpr int64_t BIG_BASE = 1700000000123456789;

// The forms of both backends' select lists, over the column "v".
std::vector<Form> BackendForms()
{
    return {
        Form::Rounded("v", "1.0", 1.0, 2),                            // an imported total (MB)
        Form::RoundedFrom("v", 1234567, "(1000.0*1000.0)", 1e6, 3),   // an imported time (ms)
        Form::RoundedFrom("v", BIG_BASE, "(1000.0*1000.0)", 1e6, 3),  // a time from an epoch base
        Form::Rounded("v", "(1000.0)", 1000.0, 3),                    // an imported duration (ms)
        Form::Rounded("v", "(1024.0*1024.0)", 1024.0 * 1024.0, 2),    // a profiler total (MB)
        Form::Rounded("v", "1024.0", 1024.0, 2),                      // a profiler size (KB)
        Form::RoundedFrom("v", 0, "(1000.0*1000.0)", 1e6, 3),         // a profiler duration (ms)
        Form::Stored("v"),                                            // an imported size (KB)
    };
}

std::vector<std::pair<Form, bool>> FormsWithAndWithoutLargeValues()
{
    std::vector<std::pair<Form, bool>> forms;
    for (const Form& form : BackendForms()) {
        forms.emplace_back(form, false);
        forms.emplace_back(form, true);
    }
    return forms;
}

// The same form in every number column of a read.
OperatorColumnForms Every(const Form& form)
{
    OperatorColumnForms forms;
    forms.fill(form);
    return forms;
}

// A value as SQLite stores it: NULL, an integer, a real, a text or a blob.
struct Stored {
    int type = SQLITE_NULL;
    int64_t integer = 0;
    double real = 0;
    std::string text;
};
Stored Null()
{
    return {};
}
Stored Integer(int64_t value)
{
    return {SQLITE_INTEGER, value, 0, ""};
}
Stored Real(double value)
{
    return {SQLITE_FLOAT, 0, value, ""};
}

// Stored values around the form's base: NULL and zeros, steps of one unit of the last kept digit,
// exact halves and a step either side of them (integers and reals), negatives, values up to
// 2^33 of the form's result, and random ones.
std::vector<Stored> ValuesFor(const Form& form, bool large)
{
    const int64_t center = form.subtractsBase ? static_cast<int64_t>(form.base) : 0;
    const double unit = form.kind == Form::Kind::STORED ? 0.001 : form.divisor / std::pow(10.0, form.digits);
    std::vector<Stored> values = {Null(), Integer(0), Real(0.0), Real(-0.0), Integer(center)};
    for (const double units : {0.5, 1.0, 1.5, 2.5, 3.5, 1000.5, 12345.5, 0.25, 0.75, 7.0}) {
        for (const double sign : {1.0, -1.0}) {
            const double offset = sign * units * unit;
            for (const int64_t nudge : {-1, 0, 1}) {
                values.push_back(Integer(center + static_cast<int64_t>(std::llround(offset)) + nudge));
            }
            values.push_back(Real(static_cast<double>(center) + offset));
            values.push_back(Real(std::nextafter(static_cast<double>(center) + offset, 0.0)));
        }
    }
    for (const double real : {1.115, 2.675, 1.125, 0.005, -0.0005, -0.0004, 1e-9, 12.3456789, 123456.789}) {
        values.push_back(Real(static_cast<double>(center) + real));
    }
    if (large && form.kind == Form::Kind::ROUNDED) {
        // Beyond what is worked out here: SQLite's own value is kept.
        for (const int64_t integer : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                                      (int64_t{1} << 60) + 1}) {
            values.push_back(Integer(integer));
        }
        values.push_back(Real(1e17));
        values.push_back(Real(-1e17));
    }
    const double largest = std::ldexp(form.divisor, 33);
    values.push_back(Integer(center + static_cast<int64_t>(largest) - 1));
    values.push_back(Integer(center - static_cast<int64_t>(largest) + 1));
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> spread(-largest / 1000, largest / 1000);
    for (int i = 0; i < 200; ++i) {
        const double offset = spread(random);
        values.push_back(Integer(center + static_cast<int64_t>(offset)));
        values.push_back(Real(static_cast<double>(center) + offset));
        // Decimal texts as a CSV writes them: three places.
        values.push_back(Real(static_cast<double>(center) + std::round(offset) / 1000));
    }
    return values;
}

class Fixture {
public:
    explicit Fixture(const std::vector<Stored>& values)
    {
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE t (v)", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?)", -1, &insert, nullptr);
        for (const Stored& value : values) {
            sqlite3_reset(insert);
            if (value.type == SQLITE_INTEGER) {
                sqlite3_bind_int64(insert, 1, value.integer);
            } else if (value.type == SQLITE_FLOAT) {
                sqlite3_bind_double(insert, 1, value.real);
            } else if (value.type == SQLITE_TEXT) {
                sqlite3_bind_text(insert, 1, value.text.c_str(), -1, SQLITE_TRANSIENT);
            } else if (value.type == SQLITE_BLOB) {
                sqlite3_bind_blob(insert, 1, value.text.data(), static_cast<int>(value.text.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(insert, 1);
            }
            EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        }
        sqlite3_finalize(insert);
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;
    ~Fixture() { sqlite3_close(db); }

    OperatorColumnTable Read(const OperatorColumnForms& forms)
    {
        std::string sql = "SELECT rowid, 'name', 'stream'";
        for (const Form& form : forms) {
            sql += ", " + form.stored;
        }
        sqlite3_stmt* scan = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, (sql + " FROM t").c_str(), -1, &scan, nullptr), SQLITE_OK);
        std::vector<OperatorColumnTable> parts(1);
        EXPECT_TRUE(ReadOperatorColumns(db, scan, forms, parts.front()));
        sqlite3_finalize(scan);
        return JoinOperatorColumnParts(std::move(parts));
    }

    // The form's values as the statement gives them, by row: the number (NULL as nullopt) and
    // the text.
    struct Given {
        std::optional<double> number;
        std::string text;
    };
    std::vector<Given> Statement(const Form& form)
    {
        sqlite3_stmt* select = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, ("SELECT " + form.Expression() + " FROM t").c_str(), -1, &select, nullptr),
                  SQLITE_OK);
        std::vector<Given> given;
        while (sqlite3_step(select) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
            given.push_back({sqlite3_column_type(select, 0) == SQLITE_NULL
                                 ? std::nullopt
                                 : std::optional<double>(sqlite3_column_double(select, 0)),
                             text == nullptr ? "" : text});
        }
        sqlite3_finalize(select);
        return given;
    }

private:
    sqlite3* db = nullptr;
};

// The time a comparison reads from a time text: "N/A" (none, or a negative time) as 0.
double TimeOfText(const std::string& text)
{
    return text.empty() || text.front() == '-' ? 0 : Vorn::StringUtil::StringToFloat<double>(text);
}

}  // namespace

TEST(OperatorColumns, KeptNumbersOrderRoundAndReadAsTheStatementsValues)
{
    for (const auto& [form, large] : FormsWithAndWithoutLargeValues()) {
        const std::string label = form.Expression() + (large ? " with large values" : "");
        const std::vector<Stored> values = ValuesFor(form, large);
        Fixture fixture(values);
        const OperatorColumnTable table = fixture.Read(Every(form));
        ASSERT_EQ(table.Rows(), values.size());
        ASSERT_TRUE(table.exact[0]) << label;

        const auto given = fixture.Statement(form);
        ASSERT_EQ(given.size(), values.size());
        std::vector<std::optional<double>> kept;
        for (size_t row = 0; row < given.size(); ++row) {
            const auto number = table.NumberOf(0, row);
            const bool isNull = (number.flags & OperatorColumnTable::NULL_VALUE) != 0;
            kept.push_back(isNull ? std::nullopt : std::optional<double>(number.value));
            ASSERT_EQ(isNull, !given[row].number.has_value()) << label << " row " << row;
            if (!isNull) {
                // The same number up to the last bit of SQLite's own parse of its rounded text.
                EXPECT_NEAR(number.value, *given[row].number, std::fabs(*given[row].number) * 1e-15)
                    << label << " row " << row << " gives " << given[row].text;
            }
            // Times are rounded columns: their texts are read back by a comparison (a large time
            // after the base is one it leaves to the statement's road).
            const bool negative = (number.flags & OperatorColumnTable::NEGATIVE) != 0;
            const bool largeTime = (number.flags & OperatorColumnTable::LARGE) != 0 && !negative;
            if (form.kind == Form::Kind::ROUNDED && !largeTime) {
                EXPECT_EQ(isNull || negative ? 0.0 : number.value, TimeOfText(given[row].text))
                    << label << " row " << row << " as a time text " << given[row].text;
            }
        }
        for (size_t a = 0; a < kept.size(); ++a) {
            for (size_t b = 0; b < kept.size(); ++b) {
                ASSERT_EQ(OrderOfValues(kept[a], kept[b]), OrderOfValues(given[a].number, given[b].number))
                    << label << " rows " << a << ", " << b;
            }
        }
        // As a comparison reads the column: a number (index 0, "size") and, for a rounded form
        // (every time is one), a time (index 1, "allocationTime"); the differences of every pair as
        // the whole rows' road works them out.
        constexpr size_t NUMBER = 0;
        constexpr size_t TIME = 1;
        for (const size_t column : {NUMBER, TIME}) {
            if (column == TIME && form.kind != Form::Kind::ROUNDED) {
                continue;
            }
            bool comparable = true;
            for (size_t row = 0; row < table.Rows(); ++row) {
                const uint8_t flags = table.NumberOf(column, row).flags;
                const bool large = (flags & OperatorColumnTable::LARGE) != 0;
                comparable = comparable && !(large && (column == NUMBER || (flags & OperatorColumnTable::NEGATIVE) == 0));
            }
            ASSERT_EQ(table.comparable[column], comparable) << label << " column " << column;
            if (!comparable) {
                continue;  // the statement's road answers such orders
            }
            for (size_t a = 0; a < given.size(); ++a) {
                for (size_t b = 0; b < given.size(); ++b) {
                    const double kept = RoundedDifference(OperatorColumnTable::CompareNumber(column, table.NumberOf(column, a)),
                                                          OperatorColumnTable::CompareNumber(column, table.NumberOf(column, b)));
                    const double whole = column == NUMBER ? RoundedDifference(given[a].number.value_or(0),
                                                                              given[b].number.value_or(0))
                                                          : OperatorMemoryService::TimeSortNumber(SubtractTimes(
                                                                TimeTextOf(given[a].text), TimeTextOf(given[b].text)));
                    ASSERT_EQ(kept, whole) << label << " column " << column << " rows " << a << ", " << b;
                }
            }
        }
    }
}

TEST(OperatorColumns, AValueThatCannotBeKeptExactlyMarksItsColumn)
{
    struct Case {
        std::string label;
        Stored value;
        bool storedKeepsIt = false;  // whether the stored form (a plain number) keeps it
    };
    const std::vector<Case> cases = {
        {"a text", {SQLITE_TEXT, 0, 0, "12.5"}},
        {"a blob", {SQLITE_BLOB, 0, 0, std::string("\x01\x02", 2)}},
        {"an infinite real", Real(std::numeric_limits<double>::infinity())},
    };
    for (const Form& form : BackendForms()) {
        for (const Case& test : cases) {
            Fixture fixture({Integer(form.subtractsBase ? static_cast<int64_t>(form.base) : 0), test.value, Null()});
            const bool exact = form.kind == Form::Kind::STORED && test.storedKeepsIt;
            EXPECT_EQ(fixture.Read(Every(form)).exact[0], exact) << test.label << ", " << form.Expression();
        }
    }
    // A stored integer no double holds keeps no stored form; the rounded forms take what SQLite gives.
    Fixture fixture({Integer((int64_t{1} << 60) + 1)});
    EXPECT_FALSE(fixture.Read(Every(Form::Stored("v"))).exact[0]);
}

namespace {

using Value = OperatorNumberColumn::Value;
using Kind = OperatorNumberColumn::Kind;
constexpr uint8_t NULL_FLAGS = OperatorColumnTable::NULL_VALUE | OperatorColumnTable::STORED_ZERO;

bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

}  // namespace

// Each form of a kept number column at its edges: every value and flag comes back as read, and
// the column is kept as whole numbers only where each of them comes back from its code.
TEST(OperatorNumberColumn, EveryValueAndFlagComesBackAsRead)
{
    constexpr uint8_t NEG = OperatorColumnTable::NEGATIVE;
    constexpr uint8_t ZERO = OperatorColumnTable::STORED_ZERO;
    constexpr uint8_t LARGE = OperatorColumnTable::LARGE;
    const Form time = Form::RoundedFrom("v", 1000, "(1000.0*1000.0)", 1e6, 3);
    const Form stored = Form::Stored("v");
    const double inf = std::numeric_limits<double>::infinity();
    const double widest = 4294967.295;  // 2^32 - 1 thousandths
    struct Case {
        std::string label;
        Form form;
        std::vector<Value> values;
        Kind kind;
        size_t width;
    };
    const std::vector<Case> cases = {
        {"one value", time, {{1.5, 0}, {1.5, 0}, {1.5, 0}}, Kind::WHOLE, 0},
        {"every value NULL", time, {{0, NULL_FLAGS}, {0, NULL_FLAGS}}, Kind::WHOLE, 0},
        {"an empty column", time, {}, Kind::WHOLE, 0},
        {"small values beside NULL", time, {{1.5, 0}, {0.25, 0}, {0, NULL_FLAGS}, {0.25, 0}}, Kind::WHOLE, 2},
        {"256 codes", time, {{0, NULL_FLAGS}, {0, 0}, {0.254, 0}}, Kind::WHOLE, 1},
        {"257 codes", time, {{0, NULL_FLAGS}, {0, 0}, {0.255, 0}}, Kind::WHOLE, 2},
        {"negative times, a stored zero, a negative rounded to 0",
         time,
         {{-0.001, NEG}, {-1.234, NEG}, {-0.001, NEG | ZERO}, {0, NEG}, {0, 0}, {2.5, 0}, {0, NULL_FLAGS}},
         Kind::WHOLE,
         2},
        {"2^32 codes", time, {{0, 0}, {widest, 0}}, Kind::WHOLE, 4},
        {"2^32 codes and NULL", time, {{0, 0}, {widest, 0}, {0, NULL_FLAGS}}, Kind::DOUBLE, 8},
        {"values more than 32 bits apart", time, {{-3e6, NEG}, {3e6, 0}, {0, NULL_FLAGS}, {1.5, 0}}, Kind::DOUBLE, 8},
        {"a value with more places than kept", time, {{1.5, 0}, {0.1 + 0.2, 0}, {2.0, 0}}, Kind::DOUBLE, 8},
        {"-0 alone", time, {{0, 0}, {-0.0, 0}}, Kind::DOUBLE, 8},
        {"LARGE values", time, {{7e10, LARGE}, {-7e10, LARGE | NEG}, {1.5, 0}, {0, NULL_FLAGS}}, Kind::DOUBLE, 8},
        {"LARGE values close together", time, {{7e10, LARGE}, {7e10 + 1, LARGE}}, Kind::WHOLE, 2},
        {"an infinite value", stored, {{inf, 0}, {3, 0}, {-inf, NEG}}, Kind::WHOLE, 1},
        {"a stored real", stored, {{3, 0}, {0.5, 0}}, Kind::DOUBLE, 8},
        {"stored integers of 2^40 without LARGE", stored, {{1099511627776.0, 0}, {1099511627777.0, 0}}, Kind::WHOLE, 1},
        {"stored zeros beside -0", stored, {{0, ZERO}, {-0.0, ZERO}, {7, 0}}, Kind::WHOLE, 1},
    };
    for (const Case& test : cases) {
        std::vector<double> values;
        std::vector<uint8_t> flags;
        for (const Value& value : test.values) {
            values.push_back(value.value);
            flags.push_back(value.flags);
        }
        const OperatorNumberColumn column = OperatorNumberColumn::Keep(values, flags, test.form);
        EXPECT_EQ(column.Kept(), test.kind) << test.label;
        EXPECT_EQ(column.Kept() == Kind::WHOLE ? column.Width() : 8, test.width) << test.label;
        EXPECT_LE(column.Bytes(), values.size() * test.width + column.OddValues() * sizeof(Value)) << test.label;
        for (size_t row = 0; row < values.size(); ++row) {
            const Value kept = column.At(row);
            EXPECT_TRUE(SameBits(kept.value, values[row])) << test.label << " row " << row << ": " << kept.value;
            EXPECT_EQ(kept.flags, flags[row]) << test.label << " row " << row;
        }
    }
}

// The row ids of a read in each form: one run, ids within 2^32 of the first, and any others,
// with every switch between them taken halfway.
TEST(OperatorRowIds, EveryIdComesBackInItsPlace)
{
    constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
    constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
    const std::vector<std::pair<std::string, std::vector<int64_t>>> cases = {
        {"none", {}},
        {"one run", {5, 6, 7, 8}},
        {"a run across zero", {-2, -1, 0, 1}},
        {"a run to the largest id", {MAX - 1, MAX}},
        {"a run of one", {MIN}},
        {"gaps", {5, 6, 9, 7, 1000000}},
        {"an id below the first", {5, 6, 4}},
        {"an id 2^32 past the first", {1, 2, 3, (int64_t{1} << 32) + 1, 4}},
        {"an id just within 2^32 of the first", {1, (int64_t{1} << 32), 2}},
        {"the ends of the ids", {MAX, MIN, 0, MAX}},
        {"from the smallest to the largest", {MIN, MIN + 1, MAX}},
    };
    for (const auto& [label, given] : cases) {
        OperatorRowIds ids;
        for (const int64_t id : given) {
            ids.push_back(id);
        }
        ASSERT_EQ(ids.size(), given.size()) << label;
        for (size_t row = 0; row < given.size(); ++row) {
            EXPECT_EQ(ids[row], given[row]) << label << " row " << row;
        }
    }
    OperatorRowIds run;
    for (int64_t id = 10; id < 100010; ++id) {
        run.push_back(id);
    }
    EXPECT_EQ(run.Bytes(), 0U);
}

// A read keeps each column in the form its own values allow, beside columns of another form,
// and answers every value as the statement gives it whichever form holds it.
TEST(OperatorColumns, EachColumnOfAReadIsKeptInTheFormItsValuesAllow)
{
    const Form time = Form::RoundedFrom("v", 1000000, "(1000.0*1000.0)", 1e6, 3);
    Fixture fixture({Integer(1000000), Integer(2500000), Null(), Integer(0), Integer(999999), Integer(1000000 + 999),
                     Integer(100000000)});
    OperatorColumnForms forms = Every(time);
    forms[2] = Form::Rounded("v", "1.0", 1.0, 2);                      // values more than 2^32 units apart
    forms[3] = Form::RoundedFrom("v", 0, "(1000.0*1000.0)", 1e6, 3);   // close together
    const OperatorColumnTable table = fixture.Read(forms);
    EXPECT_EQ(table.numberParts.at(0)[1].Kept(), Kind::WHOLE);
    EXPECT_EQ(table.numberParts.at(0)[2].Kept(), Kind::DOUBLE);
    EXPECT_EQ(table.numberParts.at(0)[3].Kept(), Kind::WHOLE);
    for (const size_t column : {size_t{1}, size_t{2}, size_t{3}}) {
        const auto given = fixture.Statement(forms[column]);
        ASSERT_EQ(given.size(), table.Rows());
        for (size_t row = 0; row < given.size(); ++row) {
            const Value kept = table.NumberOf(column, row);
            ASSERT_EQ((kept.flags & OperatorColumnTable::NULL_VALUE) != 0, !given[row].number) << column << " " << row;
            if (given[row].number) {
                EXPECT_EQ(kept.value, *given[row].number) << "column " << column << " row " << row;
            }
        }
    }
}

// The values SQLite is asked to round, each read in a run of its own repeats, right after
// another asked value and again after a NULL: every row keeps the number and flags the value
// has when read alone in a table of one row.
TEST(OperatorColumns, AnAskedValueReadsTheSameWhereverItRepeats)
{
    for (const auto& [form, large] : FormsWithAndWithoutLargeValues()) {
        const std::string label = form.Expression() + (large ? " with large values" : "");
        const OperatorColumnRounding rounding(form);
        std::vector<Stored> asked;
        for (const Stored& value : ValuesFor(form, large)) {
            if (rounding.WorkOut(value.type, value.integer, value.real).outcome == ColumnValueOutcome::ASK) {
                asked.push_back(value);
            }
        }
        if (asked.empty()) {
            continue;
        }
        std::vector<Value> alone;
        std::vector<bool> aloneComparable;
        for (const Stored& value : asked) {
            Fixture fixture({value});
            const OperatorColumnTable table = fixture.Read(Every(form));
            ASSERT_TRUE(table.exact[0]) << label;
            alone.push_back(table.NumberOf(0, 0));
            aloneComparable.push_back(table.comparable[0]);
        }
        std::vector<Stored> rows;
        std::vector<size_t> askedOf;  // by row: the index into `asked`, or asked.size() for NULL
        const auto add = [&](size_t at) {
            rows.push_back(at < asked.size() ? asked[at] : Null());
            askedOf.push_back(at);
        };
        for (size_t at = 0; at < asked.size(); ++at) {
            add(at);
            add(at);
            if (at + 1 < asked.size()) {
                add(at + 1);
            }
            add(asked.size());
            add(at);
        }
        Fixture fixture(rows);
        const OperatorColumnTable table = fixture.Read(Every(form));
        ASSERT_EQ(table.Rows(), rows.size());
        EXPECT_TRUE(table.exact[0]) << label;
        EXPECT_EQ(table.comparable[0],
                  std::all_of(aloneComparable.begin(), aloneComparable.end(), [](bool each) { return each; }))
            << label;
        for (size_t row = 0; row < rows.size(); ++row) {
            const Value kept = table.NumberOf(0, row);
            if (askedOf[row] == asked.size()) {
                EXPECT_EQ(kept.flags, NULL_FLAGS) << label << " row " << row;
                continue;
            }
            const Value& expected = alone[askedOf[row]];
            EXPECT_TRUE(SameBits(kept.value, expected.value))
                << label << " row " << row << ": " << kept.value << " against " << expected.value;
            EXPECT_EQ(kept.flags, expected.flags) << label << " row " << row;
        }
    }
}
