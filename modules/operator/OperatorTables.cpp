/*
 * Turns statistic and detail rows into CSV lines and orders comparison rows by a column key. Lines
 * grow cell by cell through AppendCsvCell, which hands a cell to EscapeCsvCell when it may need a
 * guard; the field order comes from the row writers or from a detail layout. The comparator tables
 * are generated from the two sort column lists, one table per direction, so a key added to a list
 * turns up in both directions. Lists, layouts, handles and comparators are function-local statics,
 * built once by the first call.
 */
#include "modules/operator/OperatorTables.h"

#include <algorithm>

#include <initializer_list>
#include <string_view>

#include "common/NumberUtil.h"

namespace Vorn::Module::Operator {

using Protocol::OperatorDetailCmpInfoRes;
using Protocol::OperatorDetailInfoRes;
using Protocol::OperatorStatisticCmpInfoRes;
using Protocol::OperatorStatisticInfoRes;

// The last member of an entry picks the order: true sends the field to CompareNumberField, false
// to CompareTextField. deviceId and step_id are ordered as texts, so "10" comes before "9" when
// ascending.
const std::vector<SortColumn<OperatorDetailInfoRes>>& DetailSortColumns()
{
    static const std::vector<SortColumn<OperatorDetailInfoRes>> columns = {
        {"deviceId", &OperatorDetailInfoRes::deviceId, false}, {"step_id", &OperatorDetailInfoRes::stepId, false},
        {"name", &OperatorDetailInfoRes::name, false},         {"type", &OperatorDetailInfoRes::type, false},
        {"accCore", &OperatorDetailInfoRes::accCore, false},   {"startTime", &OperatorDetailInfoRes::startTime, true},
        {"duration", &OperatorDetailInfoRes::duration, true},  {"waitTime", &OperatorDetailInfoRes::waitTime, true},
    };
    return columns;
}

const std::vector<SortColumn<OperatorStatisticInfoRes>>& StatisticSortColumns()
{
    static const std::vector<SortColumn<OperatorStatisticInfoRes>> columns = {
        {"opType", &OperatorStatisticInfoRes::opType, false},
        {"opName", &OperatorStatisticInfoRes::opName, false},
        {"inputShape", &OperatorStatisticInfoRes::inputShape, false},
        {"accCore", &OperatorStatisticInfoRes::accCore, false},
        {"totalTime", &OperatorStatisticInfoRes::totalTime, true},
        {"count", &OperatorStatisticInfoRes::count, true},
        {"avgTime", &OperatorStatisticInfoRes::avgTime, true},
        {"maxTime", &OperatorStatisticInfoRes::maxTime, true},
        {"minTime", &OperatorStatisticInfoRes::minTime, true},
    };
    return columns;
}

namespace {

bool StartsLikeFormula(std::string_view text)
{
    // The empty test must come first, since front() on an empty view is undefined. A plain
    // negative number also answers true here; the number test in EscapeCsvCell lets it through.
    return !text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos;
}

bool NeedsQuotes(std::string_view text)
{
    // One pass over the cell: find_first_of looks each character up in the set by a call.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
}

std::string Quoted(const std::string& text)
{
    // An inner quote is written twice, so a"b comes out as "a""b" and a CSV reader gets a"b back.
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// The guarded cells joined with ",", then "\n".
std::string CsvLine(std::initializer_list<const std::string*> fields)
{
    std::string line;
    line.reserve(256);
    // A flag marks the first cell, not an empty line: the fields "" and "x" must give ",x", and a
    // test on line.empty() would drop that comma and shift the columns.
    bool first = true;
    for (const std::string* field : fields) {
        AppendCsvCell(line, *field, first);
        first = false;
    }
    line += '\n';
    return line;
}

// A detail line by its layout.
std::string DetailCsvLine(const OperatorDetailInfoRes& row, const DetailLineLayout& layout)
{
    std::string line;
    line.reserve(256);
    bool first = true;
    for (const auto field : layout.fields) {
        AppendCsvCell(line, row.*field, first);
        first = false;
    }
    // Counter values carry no name here. They stand under the right header only if the row has an
    // entry for each name given to BuildCsvHeader; a missing entry would move the later values one
    // column to the left.
    if (layout.counters) {
        for (const auto& entry : row.pmuValues) {
            AppendCsvCell(line, entry.second, first);
            first = false;
        }
    }
    line += '\n';
    return line;
}

// The field order must agree with the "Operator" columns in DetailCsvHandles(). Nothing ties the
// two lists together at compile time.
const DetailLineLayout& OperatorLineLayout()
{
    using Row = OperatorDetailInfoRes;
    static const DetailLineLayout layout = {
        {&Row::name, &Row::type, &Row::accCore, &Row::startTime, &Row::duration, &Row::waitTime, &Row::blockNum,
         &Row::inputShape, &Row::inputType, &Row::inputFormat, &Row::outputShape, &Row::outputType, &Row::outputFormat},
        true};
    return layout;
}

const DetailLineLayout& CommunicationOperatorLineLayout()
{
    using Row = OperatorDetailInfoRes;
    static const DetailLineLayout layout = {
        {&Row::name, &Row::type, &Row::startTime, &Row::duration, &Row::waitTime}, false};
    return layout;
}

template <typename Row>
bool CompareRows(const Row& first, const Row& second, std::string Row::*field, bool numeric, bool descending)
{
    return numeric ? CompareNumberField(first.*field, second.*field, descending)
                   : CompareTextField(first.*field, second.*field, descending);
}

std::unordered_map<std::string, DetailComparator> BuildDetailComparators(bool descending)
{
    std::unordered_map<std::string, DetailComparator> table;
    for (const auto& key : DetailSortColumns()) {
        // key and descending are captured by value because the comparators live on in static
        // tables: a reference to descending would dangle once this function returns.
        table.emplace(key.key, [key, descending](const OperatorDetailCmpInfoRes& first,
                                                  const OperatorDetailCmpInfoRes& second) {
            return CompareRows<OperatorDetailInfoRes>(first.diff, second.diff, key.field, key.numeric, descending);
        });
    }
    return table;
}

std::unordered_map<std::string, StatisticComparator> BuildStatisticComparators(bool descending)
{
    std::unordered_map<std::string, StatisticComparator> table;
    for (const auto& key : StatisticSortColumns()) {
        table.emplace(key.key, [key, descending](const OperatorStatisticCmpInfoRes& first,
                                                  const OperatorStatisticCmpInfoRes& second,
                                                  const StatisticProjection& projection) {
            // The projection runs for both sides at each comparison. It must not be empty, or
            // std::function throws std::bad_function_call, and the row it refers to must live
            // through the comparison.
            return CompareRows<OperatorStatisticInfoRes>(projection(first), projection(second), key.field, key.numeric,
                                                         descending);
        });
    }
    return table;
}

}  // namespace

// The backslash goes on before the quoting test, so it ends up inside the quotes: =A,B becomes
// "\=A,B".
std::string EscapeCsvCell(const std::string& text)
{
    // The cheap test first: only a cell that starts like a formula is parsed as a number.
    std::string cell = StartsLikeFormula(text) && !StringUtil::IsNumber(text) ? "\\" + text : text;
    return NeedsQuotes(cell) ? Quoted(cell) : cell;
}

void AppendCsvCell(std::string& line, std::string_view cell, bool first)
{
    if (!first) {
        line += ',';
    }
    // Most cells need no guard: append them as they are, without a copy.
    if (!StartsLikeFormula(cell) && !NeedsQuotes(cell)) {
        line += cell;
    } else {
        // A negative number takes this path too and comes back unchanged, at the cost of a copy.
        line += EscapeCsvCell(std::string(cell));
    }
}

// Group names are matched exactly, case included. The pointer refers to a static layout, so the
// caller must not free it.
const DetailLineLayout* DetailLineLayoutOf(const std::string& group)
{
    if (group == "Operator") {
        return &OperatorLineLayout();
    }
    if (group == "Communication Operator") {
        return &CommunicationOperatorLineLayout();
    }
    return nullptr;
}

std::string BuildCsvHeader(const std::vector<std::string>& columns, const std::set<std::string>& extraNames)
{
    std::string header;
    for (size_t i = 0; i < columns.size(); ++i) {
        header += (i == 0 ? "" : ",") + columns[i];
    }
    // Names follow the fixed columns, as the counter values follow the fixed fields in
    // DetailCsvLine: columns {"a", "b"} with names {"x", "y"} give "a,b,x,y".
    for (const std::string& name : extraNames) {
        header += "," + name;
    }
    return header + "\n";
}

// The cell order repeats the "Operator Type" columns of StatisticCsvHandles(). Change both
// together, or values land under the wrong header; the same holds for the other row writers.
std::string WriteOperatorTypeRow(const OperatorStatisticInfoRes& row)
{
    return CsvLine({&row.opType, &row.accCore, &row.count, &row.totalTime, &row.avgTime, &row.maxTime, &row.minTime});
}

std::string WriteInputShapeRow(const OperatorStatisticInfoRes& row)
{
    return CsvLine({&row.opName, &row.inputShape, &row.accCore, &row.count, &row.totalTime, &row.avgTime,
                    &row.maxTime, &row.minTime});
}

std::string WriteCommunicationOperatorTypeRow(const OperatorStatisticInfoRes& row)
{
    return CsvLine({&row.opType, &row.count, &row.totalTime, &row.avgTime, &row.maxTime, &row.minTime});
}

std::string WriteOperatorRow(const OperatorDetailInfoRes& row)
{
    return DetailCsvLine(row, OperatorLineLayout());
}

std::string WriteCommunicationOperatorRow(const OperatorDetailInfoRes& row)
{
    return DetailCsvLine(row, CommunicationOperatorLineLayout());
}

// The map is const, so a group is looked up with find() or at(); operator[] does not compile on
// it.
const std::map<std::string, StatisticCsvHandle>& StatisticCsvHandles()
{
    static const std::map<std::string, StatisticCsvHandle> handles = {
        {"Operator Type",
         {{"opType", "accCore", "count", "totalTime", "avgTime", "maxTime", "minTime"}, WriteOperatorTypeRow}},
        {"Input Shape",
         {{"opName", "inputShape", "accCore", "count", "totalTime", "avgTime", "maxTime", "minTime"},
          WriteInputShapeRow}},
        {"Communication Operator Type",
         {{"opType", "count", "totalTime", "avgTime", "maxTime", "minTime"}, WriteCommunicationOperatorTypeRow}},
    };
    return handles;
}

const std::map<std::string, DetailCsvHandle>& DetailCsvHandles()
{
    static const std::map<std::string, DetailCsvHandle> handles = {
        {"Operator",
         {{"name", "type", "accCore", "startTime", "duration", "waitTime", "blockDim", "inputShape", "inputType",
           "inputFormat", "outputShape", "outputType", "outputFormat"},
          WriteOperatorRow}},
        {"Communication Operator",
         {{"name", "type", "startTime", "duration", "waitTime"}, WriteCommunicationOperatorRow}},
    };
    return handles;
}

bool CompareTextField(const std::string& first, const std::string& second, bool descending)
{
    // std::string compares its characters as unsigned bytes (char_traits<char>::lt).
    const int order = first.compare(second);
    // Equal texts answer false in both directions, as a strict ordering for std::sort requires.
    // Negating the ascending answer would instead put two equal rows each before the other.
    return descending ? order > 0 : order < 0;
}

bool CompareNumberField(const std::string& first, const std::string& second, bool descending)
{
    // Both number tests run before the direction is looked at, which keeps non-numbers last either
    // way. This one must come first: for two non-numbers it answers false whichever is first, so
    // they count as equal. With the tests swapped, each would go before the other and the ordering
    // would break.
    if (!StringUtil::IsNumber(first)) {
        return false;
    }
    if (!StringUtil::IsNumber(second)) {
        return true;
    }
    const double a = StringUtil::StringToFloat<double>(first);
    const double b = StringUtil::StringToFloat<double>(second);
    return descending ? a > b : a < b;
}

const std::unordered_map<std::string, DetailComparator>& DetailDescCompareFunctions()
{
    static const auto table = BuildDetailComparators(true);
    return table;
}

const std::unordered_map<std::string, DetailComparator>& DetailAsceCompareFunctions()
{
    static const auto table = BuildDetailComparators(false);
    return table;
}

const std::unordered_map<std::string, StatisticComparator>& StatisticDescCompareFunctions()
{
    static const auto table = BuildStatisticComparators(true);
    return table;
}

const std::unordered_map<std::string, StatisticComparator>& StatisticAsceCompareFunctions()
{
    static const auto table = BuildStatisticComparators(false);
    return table;
}

}  // namespace Vorn::Module::Operator
