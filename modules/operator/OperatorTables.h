#pragma once
// The constant tables of the "operator" module: the CSV layouts of the export with their
// row writers, and the comparators with which the statistic and details commands sort
// their comparison rows. Built on first use, read only afterwards.
//
// Cells: a text that reads wholly as a number stays as it is; one that starts with "=",
// "+", "-" or "@" gets a "\" in front, so a spreadsheet does not run it; then a cell holding
// a comma, a double quote or a line break is quoted, inner quotes doubled:
//   "=SUM(A1)" -> \=SUM(A1)   "-1.5" -> -1.5   "1,64;32" -> "1,64;32" (quoted)
//
// Comparators: texts in unsigned byte order; numbers by value, and in both directions a
// number goes before a text that is not one ("NA" rows last). No secondary key.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/OperatorMessages.h"

namespace Vorn::Module::Operator {

// The CSV layout of one export group: the header columns and the writer of one line.
template <typename Row>
struct CsvHandle {
    std::vector<std::string> columns;
    std::string (*writer)(const Row& row) = nullptr;
};
using StatisticCsvHandle = CsvHandle<Protocol::OperatorStatisticInfoRes>;
using DetailCsvHandle = CsvHandle<Protocol::OperatorDetailInfoRes>;

// "Operator Type", "Input Shape", "Communication Operator Type".
const std::map<std::string, StatisticCsvHandle>& StatisticCsvHandles();
// "Operator" (its "blockDim" column holds blockNum), "Communication Operator".
const std::map<std::string, DetailCsvHandle>& DetailCsvHandles();

// One export cell (see above).
std::string EscapeCsvCell(const std::string& text);
// Appends one export cell to `line`, after a "," unless it is the line's first.
void AppendCsvCell(std::string& line, std::string_view cell, bool first);

// The fields one detail export line writes, in order, and whether every counter value follows
// them in counter-name order: what a reader that writes lines straight from its statement needs.
struct DetailLineLayout {
    std::vector<std::string Protocol::OperatorDetailInfoRes::*> fields;
    bool counters = false;
};
// The layout of the lines of a detail group of DetailCsvHandles(); null for any other group.
const DetailLineLayout* DetailLineLayoutOf(const std::string& group);
// The columns joined with ",", then "," + each extra name in set order, then "\n".
// Nothing is escaped.
std::string BuildCsvHeader(const std::vector<std::string>& columns, const std::set<std::string>& extraNames);

// One line each, "\n" included.
std::string WriteOperatorTypeRow(const Protocol::OperatorStatisticInfoRes& row);
std::string WriteInputShapeRow(const Protocol::OperatorStatisticInfoRes& row);
std::string WriteCommunicationOperatorTypeRow(const Protocol::OperatorStatisticInfoRes& row);
// The thirteen fields, then every counter value in counter-name order.
std::string WriteOperatorRow(const Protocol::OperatorDetailInfoRes& row);
std::string WriteCommunicationOperatorRow(const Protocol::OperatorDetailInfoRes& row);

// Detail comparators read their field from the diff rows.
using DetailComparator =
    std::function<bool(const Protocol::OperatorDetailCmpInfoRes& first, const Protocol::OperatorDetailCmpInfoRes& second)>;
// Statistic comparators read their field from the rows the projection picks.
using StatisticProjection = std::function<const Protocol::OperatorStatisticInfoRes&(
    const Protocol::OperatorStatisticCmpInfoRes& row)>;
using StatisticComparator =
    std::function<bool(const Protocol::OperatorStatisticCmpInfoRes& first,
                       const Protocol::OperatorStatisticCmpInfoRes& second, const StatisticProjection& projection)>;

// Keys "deviceId", "step_id", "name", "type", "accCore" (texts), "startTime", "duration",
// "waitTime" (numbers).
const std::unordered_map<std::string, DetailComparator>& DetailDescCompareFunctions();
const std::unordered_map<std::string, DetailComparator>& DetailAsceCompareFunctions();
// Keys "opType", "opName", "inputShape", "accCore" (texts), "totalTime", "count", "avgTime",
// "maxTime", "minTime" (numbers).
const std::unordered_map<std::string, StatisticComparator>& StatisticDescCompareFunctions();
const std::unordered_map<std::string, StatisticComparator>& StatisticAsceCompareFunctions();

// The columns of the comparators: key, the field of the row it reads, number or text.
template <typename Row>
struct SortColumn {
    const char* key;
    std::string Row::*field;
    bool numeric;
};
const std::vector<SortColumn<Protocol::OperatorDetailInfoRes>>& DetailSortColumns();
const std::vector<SortColumn<Protocol::OperatorStatisticInfoRes>>& StatisticSortColumns();

// The two orders every comparator is made of; `descending` answers "first is greater".
bool CompareTextField(const std::string& first, const std::string& second, bool descending);
bool CompareNumberField(const std::string& first, const std::string& second, bool descending);

}  // namespace Vorn::Module::Operator
