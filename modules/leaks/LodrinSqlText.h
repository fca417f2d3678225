#pragma once
// Column names and small readers shared by the leak database's files. Names that hold a
// blank or a parenthesis keep their backquotes: they are written into SQL as they are.

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <set>
#include <string>

#include <sqlite3.h>

#include "database/Database.h"
#include "protocol/TableViewParams.h"

namespace Vorn::Module::FullDb::LodrinSql {

inline constexpr const char* EVENT_TYPE = "`Event Type`";
inline constexpr const char* TIMESTAMP = "`Timestamp(ns)`";
inline constexpr const char* PROCESS_ID = "`Process Id`";
inline constexpr const char* THREAD_ID = "`Thread Id`";
inline constexpr const char* DEVICE_ID = "`Device Id`";
inline constexpr const char* START_TIME = "`StartTime(ns)`";
inline constexpr const char* END_TIME = "`EndTime(ns)`";
inline constexpr const char* DEPTH = "Depth";
// The condition on `Device Id` of an event of a real device.
inline constexpr const char* REAL_DEVICES = " NOT IN ('N/A', '', 'host')";

// An integer column of an unsigned field: negative values (and text such as "N/A") read 0.
inline uint64_t ReadUnsigned(sqlite3_stmt* statement, int index)
{
    const int64_t value = sqlite3_column_int64(statement, index);
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

inline std::string Decimal(uint64_t value)
{
    return std::to_string(value);
}

inline uint64_t ClampToInt64(uint64_t value)
{
    constexpr uint64_t largest = 9223372036854775807ULL;
    return value > largest ? largest : value;
}

// The keys of a view's column list that a query may filter, range-filter and order by.
struct ColumnKeySets {
    Database::AllowedColumns searchable;
    Database::AllowedColumns rangeFilterable;
    Database::AllowedColumns sortable;
};

inline ColumnKeySets KeySetsOf(Protocol::ColumnAttrs columns, const std::set<std::string>& leaveOut = {})
{
    ColumnKeySets sets;
    for (const auto& column : columns) {
        const std::string key(column.key);
        if (leaveOut.count(key) != 0) {
            continue;
        }
        if (column.searchable) {
            sets.searchable.insert(key);
        }
        if (column.rangeFilterable) {
            sets.rangeFilterable.insert(key);
        }
        if (column.sortable) {
            sets.sortable.insert(key);
        }
    }
    return sets;
}

// Bounds as exact texts: two windows that differ anywhere never share a key.
inline std::string ExactText(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%a", value);
    return text;
}

// The key of a kept page order: the query's SQL text, then every value it binds, each after
// `separator` (a byte no request text holds apart from the key's own joins).
inline std::string KeptOrderKey(const std::string& sql, std::initializer_list<std::string> boundTexts,
                                std::initializer_list<uint64_t> boundNumbers, const Protocol::TableViewParams& table,
                                char separator)
{
    std::string key = sql;
    for (const std::string& text : boundTexts) {
        key += separator + text;
    }
    for (const uint64_t number : boundNumbers) {
        key += separator + std::to_string(number);
    }
    for (const auto& [column, value] : table.filters) {
        key += separator + column + separator + value;
    }
    for (const auto& [column, range] : table.rangeFilters) {
        key += separator + column + separator + ExactText(range.first) + separator + ExactText(range.second);
    }
    return key;
}

}  // namespace Vorn::Module::FullDb::LodrinSql
