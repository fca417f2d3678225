/*
 * Produces the SQL script that creates the OperatorMFU table and fills it with seven fixed rows,
 * optionally without one column. The column table drives both the definition and the inserts, and
 * Literal supplies the value for each column name and row.
 */
#include "tests/support/ClusterMfuFixture.h"

#include <array>
#include <string_view>

namespace Vorn::Test::ClusterMfuFixture {

namespace {

struct Column {
    std::string_view name;
    std::string_view type;
};

constexpr std::array<Column, 13> COLUMNS = {{
    {"rank_id", "TEXT"},
    {"op_name", "TEXT"},
    {"kernel_name", "TEXT"},
    {"kernel_start(ns)", "INTEGER"},
    {"kernel_end(ns)", "INTEGER"},
    {"kernel_duration(ns)", "INTEGER"},
    {"mfu", "REAL"},
    {"actual_tflops", "REAL"},
    {"chip_peak_tflops", "REAL"},
    {"flops", "REAL"},
    {"flops_op_name", "TEXT"},
    {"input_shapes", "TEXT"},
    {"output_shapes", "TEXT"},
}};

// rank, op name, start, end, duration, flops op name (all SQL literals).
constexpr std::array<std::array<std::string_view, 6>, 7> ROWS = {{
    {"'3'", "'xA_B%y'", "300", "400", "100", "'fop1'"},
    {"'0'", "'Add'", "200", "250", "50", "'fop2'"},
    {"'0'", "'aXb%'", "100", "150", "50", "'fop3'"},
    {"'1'", "'a_bZ'", "-500", "600", "-7", "NULL"},
    {"NULL", "'Mul'", "700", "800", "100", "'fop5'"},
    {"'0'", "'Add'", "200", "240", "40", "'fop6'"},
    {"'10'", "'Add'", "200", "250", "50", "'fop7'"},
}};

// The row counts from 0 but the generated names count from 1, so row 0 gives 'k1', 'in1' and
// 'out1'. A column without a branch of its own gets the output shape, so a new entry in COLUMNS
// needs a branch here.
std::string Literal(std::string_view column, size_t row)
{
    const auto& values = ROWS[row];
    const std::string id = std::to_string(row + 1);
    if (column == "rank_id") return std::string(values[0]);
    if (column == "op_name") return std::string(values[1]);
    if (column == "kernel_name") return "'k" + id + "'";
    if (column == "kernel_start(ns)") return std::string(values[2]);
    if (column == "kernel_end(ns)") return std::string(values[3]);
    if (column == "kernel_duration(ns)") return std::string(values[4]);
    if (column == "mfu") return row == 0 ? "0.5" : "0.1";
    if (column == "actual_tflops") return row == 0 ? "1.5" : "0.2";
    if (column == "chip_peak_tflops") return row == 0 ? "2.5" : "0.3";
    if (column == "flops") return row == 0 ? "3.5" : "0.4";
    if (column == "flops_op_name") return std::string(values[5]);
    if (column == "input_shapes") return "'in" + id + "'";
    return "'out" + id + "'";
}

}  // namespace

// A name that matches no column omits nothing.
std::string OperatorMfuSql(const std::string& omittedColumn)
{
    std::string columns;
    std::string definitions;
    for (const auto& column : COLUMNS) {
        if (column.name == omittedColumn) {
            continue;
        }
        const std::string separator = columns.empty() ? "" : ", ";
        // The quotes are required, as names such as kernel_start(ns) contain parentheses.
        columns += separator + "\"" + std::string(column.name) + "\"";
        definitions += separator + "\"" + std::string(column.name) + "\" " + std::string(column.type);
    }
    std::string sql = "CREATE TABLE OperatorMFU (" + definitions + ");\n";
    for (size_t row = 0; row < ROWS.size(); ++row) {
        std::string values;
        for (const auto& column : COLUMNS) {
            // The same column must be skipped here as above, or the values would no longer line up
            // with the column list.
            if (column.name != omittedColumn) {
                values += (values.empty() ? "" : ", ") + Literal(column.name, row);
            }
        }
        sql += "INSERT INTO OperatorMFU(" + columns + ") VALUES (" + values + ");\n";
    }
    return sql;
}

}  // namespace Vorn::Test::ClusterMfuFixture
