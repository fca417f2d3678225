// The kept operator columns against SQLite's own select-list expressions. The first byte picks
// a form of either backend's select list (times from a base the next eight bytes give, or a
// duration, total or size), the rest are stored values of 9 bytes each: a storage class (NULL,
// integer, real, text) and 8 value bytes (an integer, a double's bits, or a text of them).
// Properties: a column marked exact keeps every value as the number the statement gives (NULL
// where it gives NULL, the same order and ties between every two rows, a time's text read as a
// comparison reads it), and, marked comparable, the same rounded difference of every two rows.
//   input "\x01" "\x00\x00\x00\x00\x00\x12\xd6\x87"  "\x01" "\x00\x00\x00\x00\x00\x12\xdb\x37" ...
//         -> times from 1234567 ns; a stored 1234999 -> 0.432 ms, as ROUND gives it

#include <sqlite3.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/NumberUtil.h"
#include "fuzz/FuzzSupport.h"
#include "modules/memory/MemoryRequestHandler.h"
#include "modules/memory/OperatorColumns.h"
#include "modules/memory/OperatorMemoryService.h"
#include "tests/support/OperatorColumnOracle.h"

using namespace Vorn::Module::Memory;
using Vorn::Test::OrderOfValues;
using Vorn::Test::TimeTextOf;

namespace {

using Form = OperatorColumnForm;
constexpr size_t VALUE_BYTES = 9;
constexpr size_t MOST_ROWS = 200;

Form FormOf(uint8_t pick, uint64_t base)
{
    switch (pick % 6) {
        case 0:
            return Form::RoundedFrom("v", base, "(1000.0*1000.0)", 1e6, 3);
        case 1:
            return Form::Rounded("v", "1.0", 1.0, 2);
        case 2:
            return Form::Rounded("v", "(1000.0)", 1000.0, 3);
        case 3:
            return Form::Rounded("v", "(1024.0*1024.0)", 1024.0 * 1024.0, 2);
        case 4:
            return Form::Rounded("v", "1024.0", 1024.0, 2);
        default:
            return Form::Stored("v");
    }
}

uint64_t Load(const uint8_t* bytes)
{
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

void Check(sqlite3* db, const Form& form, size_t rows)
{
    std::string sql = "SELECT rowid, 'name', 'stream'";
    for (size_t i = 0; i < OPERATOR_NUMBER_KEYS.size(); ++i) {
        sql += ", v";
    }
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(db, (sql + " FROM t").c_str(), -1, &scan, nullptr);
    OperatorColumnForms forms;
    forms.fill(form);
    std::vector<OperatorColumnTable> parts(1);
    const bool read = ReadOperatorColumns(db, scan, forms, parts.front());
    sqlite3_finalize(scan);
    if (!read) {
        Vorn::Fuzz::Fail("the read of an intact table failed");
    }
    const OperatorColumnTable table = JoinOperatorColumnParts(std::move(parts));
    if (table.Rows() != rows) {
        Vorn::Fuzz::Fail("rows lost");
    }
    constexpr size_t NUMBER = 0;
    constexpr size_t TIME = 1;  // allocationTime: read as its text by a comparison
    if (!table.exact[NUMBER]) {
        return;
    }
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, ("SELECT " + form.Expression() + " FROM t").c_str(), -1, &select, nullptr);
    std::vector<std::optional<double>> given;
    std::vector<std::string> texts;
    while (sqlite3_step(select) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        given.push_back(sqlite3_column_type(select, 0) == SQLITE_NULL
                            ? std::nullopt
                            : std::optional<double>(sqlite3_column_double(select, 0)));
        texts.emplace_back(text == nullptr ? "" : text);
    }
    sqlite3_finalize(select);
    std::vector<std::optional<double>> kept;
    for (size_t row = 0; row < rows; ++row) {
        const auto number = table.NumberOf(NUMBER, row);
        const bool isNull = (number.flags & OperatorColumnTable::NULL_VALUE) != 0;
        if (isNull != !given[row].has_value()) {
            Vorn::Fuzz::Fail("NULL kept otherwise than the statement gives it");
        }
        kept.push_back(isNull ? std::nullopt : std::optional<double>(number.value));
    }
    for (size_t a = 0; a < rows; ++a) {
        for (size_t b = 0; b < rows; ++b) {
            if (OrderOfValues(kept[a], kept[b]) != OrderOfValues(given[a], given[b])) {
                Vorn::Fuzz::Fail("two kept values order otherwise than the statement's");
            }
            if (table.comparable[NUMBER] &&
                RoundedDifference(kept[a].value_or(0), kept[b].value_or(0)) !=
                    RoundedDifference(given[a].value_or(0), given[b].value_or(0))) {
                Vorn::Fuzz::Fail("a kept difference differs from the statement's");
            }
            // Every time is a rounded column of three places: its texts are what the old road read.
            const bool timeRead = form.kind == Form::Kind::ROUNDED && form.digits == 3 && table.comparable[TIME];
            if (timeRead &&
                RoundedDifference(OperatorColumnTable::CompareNumber(TIME, table.NumberOf(TIME, a)),
                                  OperatorColumnTable::CompareNumber(TIME, table.NumberOf(TIME, b))) !=
                    OperatorMemoryService::TimeSortNumber(SubtractTimes(TimeTextOf(texts[a]), TimeTextOf(texts[b])))) {
                Vorn::Fuzz::Fail("a kept time difference differs from the time texts'");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Vorn::Fuzz::PrepareBackend();
    if (size < 9) {
        return 0;
    }
    const Form form = FormOf(data[0], Load(data + 1) % 2000000000000000000ULL);
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t (v)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?)", -1, &insert, nullptr);
    size_t rows = 0;
    for (size_t at = 9; at + VALUE_BYTES <= size && rows < MOST_ROWS; at += VALUE_BYTES, ++rows) {
        const uint64_t bits = Load(data + at + 1);
        sqlite3_reset(insert);
        switch (data[at] % 5) {
            case 0:
                sqlite3_bind_null(insert, 1);
                break;
            case 1:
                sqlite3_bind_int64(insert, 1, static_cast<int64_t>(bits));
                break;
            case 2: {
                double real = 0;
                std::memcpy(&real, &bits, sizeof(real));
                sqlite3_bind_double(insert, 1, real);
                break;
            }
            case 3:  // a value around the base, as real times lie
                sqlite3_bind_int64(insert, 1, static_cast<int64_t>(form.base) + static_cast<int32_t>(bits));
                break;
            default:
                sqlite3_bind_text(insert, 1, reinterpret_cast<const char*>(data + at + 1), 8, SQLITE_TRANSIENT);
                break;
        }
        sqlite3_step(insert);
    }
    sqlite3_finalize(insert);
    Check(db, form, rows);
    sqlite3_close(db);
    return 0;
}
