#include "database/TableQuery.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <type_traits>

#include "database/DataBaseManager.h"

namespace Vorn::Module::Timeline::TableQuery {

namespace {

struct SetConditionTexts {
    std::string_view empty;        // the whole fragment of an empty list
    std::string_view listHead;     // after the column: " IN ( " or " NOT IN ( "
    std::string_view chunkJoiner;  // between two literal chunks
};

constexpr SetConditionTexts TextsOf(SetCondition condition)
{
    if (condition == SetCondition::In) {
        return {" AND 1 = 0 ", " IN ( ", " OR "};
    }
    return {" AND 1 = 1 ", " NOT IN ( ", " AND "};
}

void AppendLiteral(std::string& out, uint64_t value)
{
    char digits[24];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
    out.append(digits, result.ptr);
}

void AppendLiteral(std::string& out, const std::string& value)
{
    AppendTextLiteral(out, value);
}

// " AND column IN ( ?, ?, ? ) " with one bound value per element.
template <typename Value>
void AppendPlaceholderForm(std::string& whereText, std::vector<SqlValue>& boundValues, std::string_view column,
                           const std::vector<Value>& values, const SetConditionTexts& texts)
{
    whereText.append(" AND ").append(column).append(texts.listHead);
    for (size_t i = 0; i < values.size(); ++i) {
        whereText.append(i == 0 ? "?" : ", ?");
        boundValues.emplace_back(std::in_place_type<Value>, values[i]);
    }
    whereText.append(" ) ");
}

// "column IN ( v1, ..., v900 ) " for the chunk that starts at `chunkStart`.
template <typename Value>
void AppendLiteralChunk(std::string& whereText, std::string_view column, const std::vector<Value>& values,
                        size_t chunkStart, const SetConditionTexts& texts)
{
    whereText.append(column).append(texts.listHead);
    const size_t chunkEnd = std::min(values.size(), chunkStart + IN_CHUNK_SIZE);
    for (size_t i = chunkStart; i < chunkEnd; ++i) {
        if (i > chunkStart) {
            whereText.append(", ");
        }
        AppendLiteral(whereText, values[i]);
    }
    whereText.append(" ) ");
}

// "( chunk OR chunk ... ) " over the chunks [first, last). Up to FLAT_CHUNK_GROUP chunks stand
// in one flat group; more are split in halves, each a group of its own, so the expression's
// depth grows with the logarithm of the list's length and SQLite's limit on expression depth
// (1000) is never reached, whatever the length.
template <typename Value>
void AppendChunkGroup(std::string& whereText, std::string_view column, const std::vector<Value>& values,
                      size_t first, size_t last, const SetConditionTexts& texts)
{
    whereText.append("( ");
    if (last - first <= FLAT_CHUNK_GROUP) {
        for (size_t chunk = first; chunk < last; ++chunk) {
            if (chunk > first) {
                whereText.append(texts.chunkJoiner);
            }
            AppendLiteralChunk(whereText, column, values, chunk * IN_CHUNK_SIZE, texts);
        }
    } else {
        const size_t middle = first + (last - first) / 2;
        AppendChunkGroup(whereText, column, values, first, middle, texts);
        whereText.append(texts.chunkJoiner);
        AppendChunkGroup(whereText, column, values, middle, last, texts);
    }
    whereText.append(" ) ");
}

// " AND ( column IN ( v1, ..., v900 )  OR column IN ( v901 )  ) "; binds nothing.
template <typename Value>
void AppendLiteralForm(std::string& whereText, std::string_view column, const std::vector<Value>& values,
                       const SetConditionTexts& texts)
{
    whereText.append(" AND ");
    const size_t chunks = (values.size() + IN_CHUNK_SIZE - 1) / IN_CHUNK_SIZE;
    AppendChunkGroup(whereText, column, values, 0, chunks, texts);
}

template <typename Value>
void AppendSetConditionOf(std::string& whereText, std::vector<SqlValue>& boundValues, std::string_view column,
                          const std::vector<Value>& values, SetCondition condition)
{
    const SetConditionTexts texts = TextsOf(condition);
    if (values.empty()) {
        whereText.append(texts.empty);
    } else if (values.size() <= IN_CHUNK_SIZE) {
        AppendPlaceholderForm(whereText, boundValues, column, values, texts);
    } else {
        AppendLiteralForm(whereText, column, values, texts);
    }
}

}  // namespace

void AppendSetCondition(std::string& whereText, std::vector<SqlValue>& boundValues, std::string_view column,
                        const std::vector<uint64_t>& values, SetCondition condition)
{
    AppendSetConditionOf(whereText, boundValues, column, values, condition);
}

void AppendSetCondition(std::string& whereText, std::vector<SqlValue>& boundValues, std::string_view column,
                        const std::vector<std::string>& values, SetCondition condition)
{
    AppendSetConditionOf(whereText, boundValues, column, values, condition);
}

void AppendTextLiteral(std::string& out, std::string_view text)
{
    // Doubling the apostrophe is SQLite's only escape inside a string literal.
    out.push_back('\'');
    for (char c : text) {
        if (c == '\'') {
            out.push_back('\'');
        }
        out.push_back(c);
    }
    out.push_back('\'');
}

void ReadOptionalUint64(const SqliteResultSet& resultSet, std::string_view column, uint64_t& field)
{
    if (resultSet.HasColumn(column)) {  // older databases lack the column
        field = resultSet.GetUint64(column);
    }
}

void BindValues(SqliteStatement& statement, const std::vector<SqlValue>& values)
{
    for (const SqlValue& value : values) {
        const int32_t index = statement.TakeNextParamIndex();
        const int32_t code = std::visit(
            [&statement, index](const auto& content) {
                using Kind = std::decay_t<decltype(content)>;
                if constexpr (std::is_same_v<Kind, uint32_t>) {
                    return statement.BindUint32(index, content);
                } else if constexpr (std::is_same_v<Kind, uint64_t>) {
                    return statement.BindUint64(index, content);
                } else {
                    return statement.BindText(index, content);
                }
            },
            value);
        if (code != SQLITE_OK) {
            // Stop here so the statement keeps the failure and hands out no rows: a later
            // successful bind would overwrite the code and the query would run on a NULL.
            return;
        }
    }
}

std::shared_ptr<Database> GetTraceDatabase(const std::string& fileId)
{
    return DataBaseManager::Instance().GetTraceConnection(fileId);
}

}  // namespace Vorn::Module::Timeline::TableQuery
