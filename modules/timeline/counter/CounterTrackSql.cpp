/*
 * Builds the text of the statements that list a unit's counter lanes and read one lane's samples;
 * nothing is executed here. A definition is picked by meta type, and for a device's samples also
 * by the lane name, then its template is rendered to a name expression while the string columns
 * are collected. That rendering has to come before the joins are built, because a column's
 * position in the collected vector is the number in its alias. The order of the placeholders in
 * the finished text is the order in which the caller binds.
 */
#include "modules/timeline/counter/CounterTrackSql.h"

#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"

namespace Vorn::Module::Timeline {

using Protocol::MetaType;
using Protocol::MetaTypeValue;

namespace {

constexpr int32_t AICORE_FREQ = MetaTypeValue(MetaType::AicoreFreq);
constexpr int32_t QOS = MetaTypeValue(MetaType::Qos);
constexpr int32_t UB = MetaTypeValue(MetaType::Ub);

constexpr std::string_view STRING_SUFFIX = ":s";
constexpr std::string_view PADDED_SUFFIX = ":03d";
constexpr std::string_view QOS_DIE_MARK = "/Die ";
// Relies on the alias id0, so the QOS template needs at least one {x:s} field; the text of the
// first stands before the die, as in "abc/Die 1/Bandwidth".
const char* QOS_DIE_NAME_SQL = "id0.value || '/Die ' || QOS.dieId || '/Bandwidth'";
// Follows directly after a name expression, hence the leading "=". startTime is the SELECT's
// alias, which SQLite accepts in WHERE, so the bounds, both inclusive, are compared after the
// offset is subtracted.
const char* WINDOW_CONDITIONS = " = ? AND startTime >= ? AND startTime <= ?";

bool EndsWith(std::string_view text, std::string_view suffix)
{
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// One field of a template, as SQL.
std::string RenderField(std::string_view field, std::vector<std::string>& stringFields)
{
    if (EndsWith(field, STRING_SUFFIX)) {
        // The number is taken before the column is appended: with an empty vector "type:s" gives
        // id0.value and stores "type" at index 0, where StringJoins finds it.
        const std::string alias = "id" + std::to_string(stringFields.size()) + ".value";
        stringFields.emplace_back(field.substr(0, field.size() - STRING_SUFFIX.size()));
        return alias;
    }
    if (EndsWith(field, PADDED_SUFFIX)) {
        return "printf('%03d', " + std::string(field.substr(0, field.size() - PADDED_SUFFIX.size())) + ")";
    }
    // Goes in unqualified, so a metric column called id or value would be ambiguous once
    // STRING_IDS is joined.
    return std::string(field);
}

// " INNER JOIN STRING_IDS AS id<i> ON <table>.<field> = id<i>.id" per string field.
std::string StringJoins(const std::string& tableName, const std::vector<std::string>& stringFields)
{
    // Inner joins drop a sample whose id has no STRING_IDS row, in the listing and in the samples
    // alike. A column used twice gets two joins under different aliases.
    std::string joins;
    for (size_t i = 0; i < stringFields.size(); ++i) {
        const std::string alias = "id" + std::to_string(i);
        joins += std::string(" INNER JOIN ") + FullDb::TableName::STRING_IDS + " AS " + alias + " ON " + tableName +
                 "." + stringFields[i] + " = " + alias + ".id";
    }
    return joins;
}

// "SELECT timestampNs - ? AS startTime, '{"<types>":' || <column> || '}' AS args FROM <table>"
std::string SampleHead(const CounterTrackDefinition& definition)
{
    // The value is concatenated without quotes, so it has to be numeric to give valid JSON; a NULL
    // value makes the whole args NULL. The offset is the statement's first parameter.
    return "SELECT timestampNs - ? AS startTime, '{\"" + definition.types + "\":' || " + definition.valueColumn +
           " || '}' AS args FROM " + definition.tableName;
}

std::string UbSampleHead(const CounterTrackDefinition& definition)
{
    return "SELECT timestampNs - ? AS startTime, '{\"Rx Bandwidth(Byte/s)\":' || rxUdmaBind || ',\"Tx "
           "Bandwidth(Byte/s)\":' || txUdmaBind || '}' AS args FROM " +
           definition.tableName;
}

}  // namespace

std::string RenderCounterNameTemplateSql(const std::string& nameTemplate, std::vector<std::string>& stringFields)
{
    // Literal template text is placed between single quotes as it stands, so a template must not
    // contain one.
    std::string sql = "'";
    size_t position = 0;
    while (true) {
        const size_t open = nameTemplate.find('{', position);
        const size_t close = open == std::string::npos ? std::string::npos : nameTemplate.find('}', open);
        if (close == std::string::npos) {  // no further field (an unclosed brace stays literal)
            sql.append(nameTemplate, position, std::string::npos).append("'");
            return sql;
        }
        // For "CPU {cpuId}" the braces are at 4 and 10: this adds "CPU " and closes the quote, the
        // field is cpuId, and position becomes 11, the template's length, from where the final
        // append adds nothing.
        sql.append(nameTemplate, position, open - position).append("' || ");
        sql.append(RenderField(std::string_view(nameTemplate).substr(open + 1, close - open - 1), stringFields));
        sql.append(" || '");
        position = close + 1;
    }
}

std::string BuildCounterTrackNamesSql(const CounterTrackRegistry& registry, int32_t metaType)
{
    const CounterTrackDefinition& definition = registry.hostDefinitions.at(metaType);
    std::vector<std::string> stringFields;
    const std::string name = RenderCounterNameTemplateSql(definition.nameTemplate, stringFields);
    return "SELECT DISTINCT " + name + " AS name, '" + definition.types + "' AS types FROM " + definition.tableName +
           StringJoins(definition.tableName, stringFields) + ";";
}

std::string BuildCounterValuesSql(const CounterTrackRegistry& registry, int32_t metaType)
{
    const CounterTrackDefinition& definition = registry.hostDefinitions.at(metaType);
    std::vector<std::string> stringFields;
    const std::string name = RenderCounterNameTemplateSql(definition.nameTemplate, stringFields);
    return SampleHead(definition) + StringJoins(definition.tableName, stringFields) + " WHERE " + name +
           WINDOW_CONDITIONS + " ORDER BY startTime ASC;";
}

std::string BuildCounterTrackListSql(const CounterTrackRegistry& registry, int32_t metaType, bool hasDieId)
{
    std::string sql;
    const auto [first, last] = registry.metricDefinitions.equal_range(metaType);
    for (auto entry = first; entry != last; ++entry) {
        const CounterTrackDefinition& definition = entry->second;
        if (entry != first) {
            sql += " UNION ALL ";
        }
        sql += "SELECT DISTINCT ";
        // Fresh for each definition, so the aliases start again at id0; they are visible only
        // within their own SELECT.
        std::vector<std::string> stringFields;
        std::string name = RenderCounterNameTemplateSql(definition.nameTemplate, stringFields);
        // The die column is named only when the caller says the table has it, since a statement
        // naming a missing column cannot be prepared. NULL and -1 both count as no die.
        if (hasDieId && metaType == AICORE_FREQ) {
            name = "CASE WHEN COALESCE(AICORE_FREQ.dieId, -1) = -1 THEN '" + AiCoreFreqTrackName + "' ELSE '" +
                   AiCoreFreqDieTrackPrefix + "' || AICORE_FREQ.dieId END";
        } else if (hasDieId && metaType == QOS) {
            name = "CASE WHEN COALESCE(QOS.dieId, -1) = -1 THEN " + name + " ELSE " + QOS_DIE_NAME_SQL + " END";
        }
        sql += name + " AS name, '" + definition.types + "' AS types FROM " + definition.tableName +
               StringJoins(definition.tableName, stringFields) + " WHERE deviceId = ?";
    }
    return sql + ";";
}

std::string CounterLaneTableName(const CounterTrackRegistry& registry, int32_t metaType, const std::string& laneName)
{
    // The same choice as in BuildCounterFreqValuesSql, so row ids gathered from this table fit
    // that statement's filter.
    const CounterValueChoice choice = ChooseCounterValueColumn(registry, metaType, laneName);
    return choice.definition ? choice.definition->tableName : "";
}

std::string BuildCounterFreqValuesSql(const CounterTrackRegistry& registry, int32_t metaType,
                                      const std::string& laneName, bool rowIdFilter)
{
    const CounterValueChoice choice = ChooseCounterValueColumn(registry, metaType, laneName);
    if (!choice.definition) {
        return "";
    }
    const CounterTrackDefinition& definition = *choice.definition;
    std::vector<std::string> stringFields;
    std::string name = RenderCounterNameTemplateSql(definition.nameTemplate, stringFields);
    // These names have to match the die branches of the listing. No CASE is needed: a row with a
    // NULL dieId yields a NULL name, which equals no lane name.
    if (choice.isAiCoreDieTrack) {
        name = "'" + AiCoreFreqDieTrackPrefix + "' || AICORE_FREQ.dieId";
    } else if (metaType == QOS && laneName.find(QOS_DIE_MARK) != std::string::npos) {
        name = QOS_DIE_NAME_SQL;
    }
    const std::string head = metaType == UB ? UbSampleHead(definition) : SampleHead(definition);
    // The rowid is qualified because a joined STRING_IDS has one too.
    const std::string rowIds =
        rowIdFilter ? " AND " + definition.tableName + ".rowid IN (SELECT value FROM json_each(?))" : "";
    return head + StringJoins(definition.tableName, stringFields) + " WHERE " + name + WINDOW_CONDITIONS +
           " AND deviceId = ?" + rowIds + " ORDER BY startTime ASC;";
}

}  // namespace Vorn::Module::Timeline
