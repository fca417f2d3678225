/*
 * Builds the two nested select lists of the detail statements, turns result cells into text and
 * merges rows that were read in separate id ranges. DetailSelect names columns that SourceColumns
 * must supply from the subquery, so counters and row id asked for outside have to be asked for
 * inside too. Text values in scanned rows are positions in their part's own list, which
 * JoinScanParts rebases onto one shared list.
 */
#include "modules/operator/TextSummaryDetailScan.h"

#include <charconv>
#include <iterator>
#include <utility>

namespace Vorn::Module::Summary::TextDetail {

namespace {

// Milliseconds after the minimum timestamp (the statement's first parameter); "NA" for 0.
constexpr const char* START_TIME =
    "CASE WHEN start_time == 0 THEN 'NA' ELSE ROUND((start_time - ?) / (1000.0 * 1000.0), 2) END AS startTime";

// ",\"a\",\"b\"": counter names hold blanks and hyphens, so they enter only quoted.
std::string PmuList(const std::set<std::string>& names)
{
    // Each name brings its own leading comma, so an empty set adds nothing to the select list. The
    // set's sorted order fixes the order of the counter columns.
    std::string list;
    for (const std::string& name : names) {
        list += ',';
        list += QuotedIdentifier(name);
    }
    return list;
}

}  // namespace

std::string QuotedIdentifier(const std::string& name)
{
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

std::string DetailSelect(const std::string& stepSpacing, const std::set<std::string>& pmuNames, bool withRowId)
{
    // The row id goes last to keep positions 0-14 fixed: with two counters it is column 17. The
    // time base's placeholder comes before any in the subquery, so it is bound first.
    return " SELECT deviceId, step_id" + stepSpacing + ", name, op_type as type, accelerator_core as accCore, " +
           START_TIME +
           ", duration, wait_time as waitTime, block_num as blockNum, input_shapes as inputShape, input_data_types as "
           "inputType, input_formats as inputFormat, output_shapes as outputShape, output_data_types as outputType, "
           "output_formats as outputFormat " +
           PmuList(pmuNames) + (withRowId ? ", kernelRowId" : "");
}

std::string SourceColumns(const std::set<std::string>& pmuNames, bool withRowId, const std::string& extra)
{
    // Columns keep their stored names because the outer select does the renaming. Text in extra
    // must start with its own comma.
    return "SELECT deviceId, step_id, name, op_type, accelerator_core, start_time, duration, wait_time, block_num, "
           "input_shapes, input_data_types, input_formats, output_shapes, output_data_types, output_formats" +
           PmuList(pmuNames) + (withRowId ? ", id AS kernelRowId" : "") + extra + " FROM ";
}

std::string_view CellText(sqlite3_stmt* statement, int column, CellForm form, CellScratch& scratch)
{
    if (form == CellForm::FIXED3) {
        // Writes 2.5 as "2.500". SQLite reads a NULL as 0.0 here, so it becomes "0.000"; the empty
        // view comes from the TEXT form.
        const auto written = std::to_chars(scratch.data(), scratch.data() + scratch.size(),
                                           sqlite3_column_double(statement, column), std::chars_format::fixed, 3);
        return {scratch.data(), static_cast<size_t>(written.ptr - scratch.data())};
    }
    if (form == CellForm::INT32) {
        const auto written =
            std::to_chars(scratch.data(), scratch.data() + scratch.size(), sqlite3_column_int(statement, column));
        return {scratch.data(), static_cast<size_t>(written.ptr - scratch.data())};
    }
    // The text is fetched before its byte count because the fetch may convert the cell and change
    // its length.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text == nullptr ? std::string_view()
                           : std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

std::vector<DetailScanRow> JoinScanParts(std::vector<DetailScanPart>& parts, SortTexts& texts)
{
    size_t total = 0;
    for (const DetailScanPart& part : parts) {
        total += part.rows.size();
    }
    std::vector<DetailScanRow> rows;
    rows.reserve(total);
    for (DetailScanPart& part : parts) {
        // Taken before this part's texts are appended: with 5 texts already joined, the part's
        // position 2 becomes 7.
        const auto shift = static_cast<uint32_t>(texts.size());
        const auto moved = [shift](SortValue& value) {
            if (value.kind == SortValue::TEXT || value.kind == SortValue::BLOB) {
                value.text += shift;
            }
        };
        for (DetailScanRow& row : part.rows) {
            moved(row.duration);
            moved(row.key);
            rows.push_back(std::move(row));
        }
        std::move(part.texts.begin(), part.texts.end(), std::back_inserter(texts));
        // Frees the part's storage before the next one is moved.
        part = DetailScanPart();
    }
    return rows;
}

}  // namespace Vorn::Module::Summary::TextDetail
