// The counter (PMU) names of a profiler database and the header and value a "_time" counter
// shows: names found once from one task's metric names, each passing the counter name pattern
// (CounterColumnNames.h).

#include <charconv>
#include <cmath>
#include <locale>
#include <sstream>
#include <string_view>
#include <system_error>

#include "common/NumberUtil.h"
#include "common/StringUtil.h"
#include "database/SqliteStatement.h"
#include "modules/operator/CounterColumnNames.h"
#include "modules/operator/DbSummaryDataBase.h"

namespace Vorn::Module::FullDb {

using Protocol::OperatorDetailInfoRes;
using Summary::OperatorStatement;

std::string DbSummaryDataBase::ToPmuHeaderName(const std::string& name)
{
    return StringUtil::EndsWith(name, "_time") ? name + "(us)" : name;
}

namespace {

// "-12", "1.5", "2.0e+20": a text that the stream reads whole, digit for digit as from_chars does.
bool IsPlainDecimal(std::string_view text)
{
    size_t at = text.empty() || text[0] != '-' ? 0 : 1;
    const auto digits = [&text, &at] {
        const size_t from = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
        return at > from;
    };
    if (!digits()) {
        return false;
    }
    if (at < text.size() && text[at] == '.' && (++at, !digits())) {
        return false;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        if (!digits()) {
            return false;
        }
    }
    return at == text.size();
}

}  // namespace

std::string DbSummaryDataBase::ConvertPmuTimeValue(const std::string& name, const std::string& value)
{
    if (!StringUtil::EndsWith(name, "_time")) {
        return value;
    }
    // The common texts without the streams (three of them for each row of an export): the same
    // digits give the same double, and "%.15g" is what the stream's precision 15 writes.
    double number = 0;
    if (IsPlainDecimal(value) &&
        std::from_chars(value.data(), value.data() + value.size(), number).ec == std::errc() &&
        std::isfinite(number)) {
        char text[64];
        const auto written = std::to_chars(text, text + sizeof(text), number / 1000, std::chars_format::general, 15);
        if (written.ec == std::errc()) {
            return std::string(text, written.ptr);
        }
    }
    return ConvertPmuTimeValueByStreams(name, value);
}

std::string DbSummaryDataBase::ConvertPmuTimeValueByStreams(const std::string& name, const std::string& value)
{
    if (!StringUtil::EndsWith(name, "_time") || !StringUtil::IsNumber(value)) {
        return value;
    }
    std::istringstream in(value);
    in.imbue(std::locale::classic());
    double number = 0;
    in >> number;
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(15);
    out << number / 1000;
    return out.str();
}

void DbSummaryDataBase::ForgetPmuColumnsOfEarlierOpening()
{
    // OpenDb holds the state lock, which is taken after this lock: it moves the generation on
    // and the names are dropped here, under this lock, on the first read after it.
    const uint64_t generation = pmuGeneration_.load();
    if (pmuColumnsGeneration_ != generation) {
        pmuColumns_.clear();
        pmuColumnsGeneration_ = generation;
    }
}

std::set<std::string> DbSummaryDataBase::GetPmuColumns()
{
    {
        std::lock_guard<std::mutex> guard(resultMutex_);
        ForgetPmuColumnsOfEarlierOpening();
        if (!IsOpen() || !pmuColumns_.empty() || !CheckTableExist("TASK_PMU_INFO")) {
            return pmuColumns_;
        }
    }
    // Waited for with no lock held: the table has no index on the task, so the first task's rows
    // are found by the counter map's row ranges instead of a scan of every counter row.
    const std::shared_ptr<const Summary::PmuTaskRows> map = PmuRowsByTask("");
    std::lock_guard<std::mutex> guard(resultMutex_);
    ForgetPmuColumnsOfEarlierOpening();
    if (!IsOpen() || !pmuColumns_.empty()) {
        return pmuColumns_;
    }
    // One task's metric names: the first task with counters (a random pick would sort the
    // whole table once per object).
    const std::string sql = "SELECT STRING_IDS.value FROM STRING_IDS WHERE STRING_IDS.id IN (SELECT name FROM "
                            "TASK_PMU_INFO WHERE " +
                            FirstPmuTaskRows(map) +
                            "globalTaskId = (SELECT globalTaskId FROM TASK_PMU_INFO LIMIT 1))";
    if (!Summary::ReadCounterColumnNames(db.get(), sql, pmuColumns_, "Failed to get pmu cols Info. Msg:",
                                         "There is an SQL injection attack on colName. error colName: %")) {
        return {};
    }
    return pmuColumns_;
}

std::string DbSummaryDataBase::FirstPmuTaskRows(const std::shared_ptr<const Summary::PmuTaskRows>& map)
{
    if (!map) {
        return "";
    }
    SqliteStatementHandle prepared = PrepareStatement(db.get(), "SELECT globalTaskId FROM TASK_PMU_INFO LIMIT 1");
    if (!prepared) {
        return "";
    }
    OperatorStatement statement{std::move(prepared)};
    if (!statement.Step() || sqlite3_column_type(statement.Raw(), 0) != SQLITE_INTEGER) {
        return "";
    }
    return map->RowCondition({statement.Int64(0)}, "rowid") + " AND ";
}

std::set<std::string> DbSummaryDataBase::RenamePmuTimeColumns(const std::set<std::string>& pmuNames,
                                                              std::vector<OperatorDetailInfoRes*>& rows)
{
    std::set<std::string> headers;
    for (const std::string& name : pmuNames) {
        const std::string header = ToPmuHeaderName(name);
        headers.insert(header);
        if (header == name) {
            continue;
        }
        for (OperatorDetailInfoRes* row : rows) {
            const auto found = row->pmuValues.find(name);
            if (found != row->pmuValues.end()) {
                std::string value = ConvertPmuTimeValue(name, found->second);
                row->pmuValues.erase(found);
                row->pmuValues[header] = std::move(value);
            }
        }
    }
    return headers;
}

}  // namespace Vorn::Module::FullDb
