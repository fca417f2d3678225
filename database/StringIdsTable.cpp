/*
 * Resolves string ids, or exact texts, to an id-to-text map: each lookup composes a two-column
 * select on the inherited query, collects the rows and folds them into a hash map. The composing
 * calls and FindInto must run on one thread, because the query under construction lives per
 * thread.
 */
#include "database/StringIdsTable.h"

namespace Vorn::Module::Timeline {

namespace {

// Consumes the rows: each text is moved out, so the caller must not read them afterwards.
std::unordered_map<uint64_t, std::string> ToValueMap(std::vector<StringIdsPO>& rows)
{
    std::unordered_map<uint64_t, std::string> values;
    values.reserve(rows.size());
    for (StringIdsPO& row : rows) {
        // A later row of the same id replaces the earlier text.
        values[row.id] = std::move(row.value);
    }
    return values;
}

}  // namespace

StringIdsTable::~StringIdsTable() = default;

const StringIdsTable::ColumnMappers& StringIdsTable::GetColumnMappers() const
{
    static const ColumnMappers mappers{
        {"id", [](Record& row, ResultSetPtr& rows) { row.id = rows->GetUint64("id"); }},
        {"value", [](Record& row, ResultSetPtr& rows) { row.value = rows->GetStringByName("value"); }},
    };
    return mappers;
}

const std::string& StringIdsTable::GetTableName() const
{
    static const std::string name("STRING_IDS");
    return name;
}

std::unordered_map<uint64_t, std::string> StringIdsTable::QueryValuesByIds(const std::vector<uint64_t>& ids,
                                                                           const std::string& fileId)
{
    std::vector<StringIdsPO> rows;
    // Both columns are needed: without "id" every record would keep id 0 and the map would
    // collapse to one entry.
    Select("id", "value").In("id", ids).FindInto(fileId, rows);
    return ToValueMap(rows);
}

std::unordered_map<uint64_t, std::string> StringIdsTable::QueryValuesByIdTexts(const std::vector<std::string>& texts,
                                                                               const std::string& fileId)
{
    std::vector<StringIdsPO> rows;
    Select("id", "value").In("value", texts).FindInto(fileId, rows);
    return ToValueMap(rows);
}

}  // namespace Vorn::Module::Timeline
