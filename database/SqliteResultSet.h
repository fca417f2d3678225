#pragma once
// The rows an executed statement yields, read by column name. The result set stands
// before the first row; each Next() steps once:
//   while (resultSet->Next()) { names.push_back(resultSet->GetStringByName("name")); }
// Of two result columns with the same name the first one is found. A name that is not a
// result column raises std::out_of_range.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <sqlite3.h>

namespace Vorn::Module {

class SqliteResultSet {
public:
    // Shares the statement with the SqliteStatement that made it, so reading stays safe
    // even when the statement object goes first.
    explicit SqliteResultSet(std::shared_ptr<sqlite3_stmt> statement);

    // One step; true when a row came.
    bool Next();
    int32_t GetResultCode() const { return lastStepCode; }
    std::string GetErrorMessage() const;

    int64_t GetInt64(std::string_view column) const;
    // True when the current row holds SQL NULL in the column.
    bool IsNull(std::string_view column) const;
    double GetDouble(std::string_view column) const;
    // Empty for SQL NULL and for an empty text.
    std::string GetStringByName(std::string_view column) const;
    // Negative values read as 0.
    uint32_t GetUint32(std::string_view column) const;
    uint64_t GetUint64(std::string_view column) const;
    std::string GetString(int32_t columnIndex) const;
    // The same text without a copy: empty for SQL NULL; valid until the next step.
    std::string_view GetTextViewAt(int32_t columnIndex) const;
    // By position (0 first); NULL reads as 0.
    double GetDoubleAt(int32_t columnIndex) const;
    int64_t GetInt64At(int32_t columnIndex) const;
    // The storage class of the current row's value (SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT,
    // SQLITE_BLOB or SQLITE_NULL), as typeof() names it. Ask before reading the value: a read
    // as another type may convert it.
    int32_t GetTypeAt(int32_t columnIndex) const;
    // By position, for a reader that finds its columns once (FindColumn) instead of by name on
    // every value. NULL reads as 0; negative values read as 0.
    bool IsNullAt(int32_t columnIndex) const { return GetTypeAt(columnIndex) == SQLITE_NULL; }
    uint64_t GetUint64At(int32_t columnIndex) const;
    // The position of a result column (the first of a repeated name); -1 when there is none.
    int32_t FindColumn(std::string_view column) const;

    bool HasColumn(std::string_view column) const { return columnIndex.find(column) != columnIndex.end(); }

private:
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };

    int32_t IndexOf(std::string_view column) const;

    std::shared_ptr<sqlite3_stmt> stmt;
    std::unordered_map<std::string, int32_t, NameHash, std::equal_to<>> columnIndex;
    int32_t lastStepCode = 0;
};

}  // namespace Vorn::Module
