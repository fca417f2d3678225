#pragma once
// Rows of the four NUMA tables of a profiler database, as SQL for ProfilerDbBuilder:
//
//   NumaRows rows;
//   const int64_t socket = rows.Title("Socket 0");
//   const int64_t dram = rows.Title("DRAM Read Bandwidth", "GB/s", "reads from DRAM");
//   const int64_t level = rows.Level(socket, rows.Title("NUMA 0"), dram);
//   rows.Samples(level, {{0, 2.5}, {1000000000, 3.5}});
//   ProfilerDbBuilder().NumaTables().Sql(rows.Sql()).Build(path);
//
// Title ids count from 1 in call order, level ids (the level table's rowid) likewise; a level
// may name ids that have no title row.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace Vorn::Test {

class NumaRows {
public:
    int64_t Title(const std::string& name, const std::string& unit = "", const std::string& description = "")
    {
        const int64_t id = ++titles;
        sql += "INSERT INTO NUMA_TITLES_NAMES VALUES (" + std::to_string(id) + ", " + Quote(name) + ", " +
               Quote(description) + ", " + Quote(unit) + ", 0);\n";
        return id;
    }

    int64_t Level(int64_t title0, int64_t title1 = 0, int64_t title2 = 0)
    {
        const int64_t id = ++levels;
        sql += "INSERT INTO NUMA_LEVELS_HIERARCHY_NAMES(rowid, title0_id, title1_id, title2_id) VALUES (" +
               std::to_string(id) + ", " + std::to_string(title0) + ", " + std::to_string(title1) + ", " +
               std::to_string(title2) + ");\n";
        return id;
    }

    void Sample(int64_t level, int64_t ts, double value)
    {
        sql += "INSERT INTO NUMA_METRICS VALUES (" + std::to_string(ts) + ", " + std::to_string(level) + ", " +
               Number(value) + ");\n";
    }

    void Samples(int64_t level, const std::vector<std::pair<int64_t, double>>& samples)
    {
        for (const auto& [ts, value] : samples) {
            Sample(level, ts, value);
        }
    }

    void Scaling(int64_t level, double maximum)
    {
        sql += "INSERT INTO NUMA_SCALING_VALUES VALUES (" + std::to_string(level) + ", " + Number(maximum) + ");\n";
    }

    // Any further statement, in order with the rows.
    void Raw(const std::string& statements) { sql += statements + "\n"; }

    const std::string& Sql() const { return sql; }

    static std::string Quote(const std::string& text)
    {
        std::string quoted = "'";
        for (const char c : text) {
            quoted += c;
            if (c == '\'') {
                quoted += '\'';
            }
        }
        return quoted + "'";
    }

private:
    // Every double exactly; an infinity as a literal SQLite reads as one.
    static std::string Number(double value)
    {
        if (std::isinf(value)) {
            return value > 0 ? "9e999" : "-9e999";
        }
        char text[40];
        std::snprintf(text, sizeof(text), "%.17g", value);
        return text;
    }

    std::string sql;
    int64_t titles = 0;
    int64_t levels = 0;
};

}  // namespace Vorn::Test
