#pragma once
// The detail pages and export walk as the plain count and page statements give them, the
// oracle the kept pages, kernel orders and folded counters are checked against. Each runs
// on a read-only connection of its own to the file, opened when the oracle is made (so it
// still reads a file removed after that), and answers as the operator databases answer:
// the same totals, headers, levels and cell texts.
//
//   TextDetailStatementOracle plain(database);       // or DbDetailStatementOracle
//   OperatorDetailInfoResponse expected;
//   ASSERT_TRUE(plain.Page(params, expected));       // false where the statements fail

#include <sqlite3.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/TraceTimeManager.h"
#include "database/Database.h"
#include "database/SqliteHandle.h"
#include "modules/operator/DbSummaryDataBase.h"
#include "modules/operator/DbSummaryDetailSql.h"
#include "modules/operator/OperatorStatement.h"
#include "modules/operator/TextSummaryDataBase.h"
#include "modules/operator/TextSummarySql.h"
#include "protocol/OperatorMessages.h"

namespace Vorn::Test {

namespace DetailOracle {

using Module::Summary::OperatorStatement;
using Protocol::OperatorDetailInfoRes;
using Protocol::OperatorDetailInfoResponse;
using Protocol::OperatorStatisticReqParams;
using Module::SqliteConnectionHandle;
using Module::SqliteStatementHandle;
using Value = std::variant<int64_t, std::string>;

// The order and group rules every operator database shares.
struct SharedRules : Module::Summary::VirtualSummaryDataBase {
    using VirtualSummaryDataBase::AppendOrderBy;
    using VirtualSummaryDataBase::WithoutCounterOrderOfCommunication;
};

// Opened with its schema read, so that the file is held from here on.
inline SqliteConnectionHandle OpenReadOnly(const std::string& path)
{
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    SqliteConnectionHandle connection(raw);
    if (opened != SQLITE_OK ||
        sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return SqliteConnectionHandle();
    }
    return connection;
}

// `sql` prepared and bound; nothing when it is empty or does not prepare.
inline std::optional<OperatorStatement> Prepare(sqlite3* connection, const std::string& sql,
                                                const std::vector<Value>& values)
{
    sqlite3_stmt* raw = nullptr;
    if (connection == nullptr || sql.empty() ||
        sqlite3_prepare_v2(connection, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return std::nullopt;
    }
    OperatorStatement statement{SqliteStatementHandle(raw)};
    for (const Value& value : values) {
        if (const auto* number = std::get_if<int64_t>(&value)) {
            statement.BindInt64(*number);
        } else {
            statement.BindText(std::get<std::string>(value));
        }
    }
    return statement;
}

// The single count of `sql`, 0 without a row; nothing when it fails.
inline std::optional<int64_t> Count(sqlite3* connection, const std::string& sql, const std::vector<Value>& values)
{
    std::optional<OperatorStatement> count = Prepare(connection, sql, values);
    if (!count) {
        return std::nullopt;
    }
    int64_t counted = 0;
    while (count->Step()) {
        counted = count->Int64(0);
    }
    return count->Failed() ? std::nullopt : std::optional<int64_t>(counted);
}

// The level of a page: its first row's shape decides and is remembered, as a database does.
class Level {
public:
    std::string Of(const std::vector<OperatorDetailInfoRes>& rows)
    {
        if (!rows.empty()) {
            level0_ = rows.front().inputShape.empty();
        }
        return level0_ ? "l0" : "l1";
    }

private:
    bool level0_ = true;
};

// A detail row's text cells 0-5 and 9-14; the caller writes the duration, wait and block count
// (6-8) as its database does.
inline OperatorDetailInfoRes TextCells(const OperatorStatement& statement)
{
    OperatorDetailInfoRes row;
    row.deviceId = statement.Text(0);
    row.stepId = statement.Text(1);
    row.name = statement.Text(2);
    row.type = statement.Text(3);
    row.accCore = statement.Text(4);
    row.startTime = statement.Text(5);
    row.inputShape = statement.Text(9);
    row.inputType = statement.Text(10);
    row.inputFormat = statement.Text(11);
    row.outputShape = statement.Text(12);
    row.outputType = statement.Text(13);
    row.outputFormat = statement.Text(14);
    return row;
}

// ",\"a\",\"b\"": counter names enter the statements quoted.
inline std::string QuotedCounters(const std::set<std::string>& names)
{
    std::string counters;
    for (const std::string& name : names) {
        counters += ",\"";
        for (const char c : name) {
            counters += c == '"' ? std::string("\"\"") : std::string(1, c);
        }
        counters += "\"";
    }
    return counters;
}

// The select list of a text detail statement with `counters` (QuotedCounters), its first mark
// the time base of the start times, then the subquery's columns up to its FROM.
inline std::string TextDetailColumns(const std::string& counters)
{
    return " SELECT deviceId, step_id , name, op_type as type, accelerator_core as accCore, CASE WHEN start_time == 0 "
           "THEN 'NA' ELSE ROUND((start_time - ?) / (1000.0 * 1000.0), 2) END AS startTime, duration, wait_time as "
           "waitTime, block_num as blockNum, input_shapes as inputShape, input_data_types as inputType, input_formats "
           "as inputFormat, output_shapes as outputShape, output_data_types as outputType, output_formats as "
           "outputFormat " +
           counters +
           " FROM (     SELECT deviceId, step_id, name, op_type, accelerator_core, start_time, duration, wait_time, "
           "block_num, input_shapes, input_data_types, input_formats, output_shapes, output_data_types, "
           "output_formats" +
           counters;
}

// Cells 0-14 of a text detail statement as the database writes them (durations with three
// decimals, the block count as a 32-bit integer), then the counters; a counter not selected
// reads as "".
inline OperatorDetailInfoRes TextRow(const OperatorStatement& statement, const std::set<std::string>& pmuNames)
{
    sqlite3_stmt* raw = statement.Raw();
    std::array<char, 400> scratch{};
    const auto fixed3 = [&](int column) {
        const auto written = std::to_chars(scratch.data(), scratch.data() + scratch.size(),
                                           sqlite3_column_double(raw, column), std::chars_format::fixed, 3);
        return std::string(scratch.data(), written.ptr);
    };
    OperatorDetailInfoRes row = TextCells(statement);
    row.duration = fixed3(6);
    row.waitTime = fixed3(7);
    row.blockNum = std::to_string(sqlite3_column_int(raw, 8));
    const int columns = sqlite3_column_count(raw);
    int column = 15;
    for (const std::string& name : pmuNames) {
        row.pmuValues[name] = column < columns ? statement.Text(column) : "";
        ++column;
    }
    return row;
}

inline void SetRows(std::vector<OperatorDetailInfoRes>&& rows, OperatorDetailInfoResponse& response)
{
    response.data.clear();
    for (auto& row : rows) {
        response.data.emplace_back().compare = std::move(row);
    }
}

}  // namespace DetailOracle

// The pages of "kernel_detail": the count statement and the page statement (the top K cut
// inside, then filters, order and page), as one page was read before pages were kept.
class TextDetailStatementOracle {
public:
    explicit TextDetailStatementOracle(const std::shared_ptr<Module::Summary::TextSummaryDataBase>& database)
        : database_(database), connection_(DetailOracle::OpenReadOnly(database->GetDbPath()))
    {
    }

    bool Page(const Protocol::OperatorStatisticReqParams& requested, Protocol::OperatorDetailInfoResponse& response)
    {
        using namespace Module::Summary::TextSummarySql;
        const std::set<std::string> pmuNames = database_->GetPmuColumns();
        const auto params = DetailOracle::SharedRules::WithoutCounterOrderOfCommunication(requested, pmuNames);
        const std::string core = CoreCondition(params.group);
        const bool communication = Protocol::IsCommunicationOperatorGroup(params.group);
        std::vector<DetailOracle::Value> filterValues;
        for (const auto& filter : params.filters) {
            filterValues.emplace_back(Module::Summary::LikeContainsPattern(filter.value));
        }

        std::string count = " SELECT COUNT(*) as nums FROM (     SELECT name, op_type as type, accelerator_core as "
                            "accCore, input_shapes as inputShape FROM kernel_detail     WHERE deviceId = ? AND "
                            "accelerator_core " +
                            core + (params.topK >= 0 && !params.filters.empty() ? "     ORDER BY duration DESC, id" : "") +
                            " LIMIT ? ) subquery";
        if (!AppendFilterClause(params.filters, count)) {
            return false;
        }
        std::vector<DetailOracle::Value> countValues = {params.deviceId, params.topK};
        countValues.insert(countValues.end(), filterValues.begin(), filterValues.end());
        const std::optional<int64_t> total = DetailOracle::Count(connection_.get(), count, countValues);
        if (!total) {
            return false;
        }

        const std::set<std::string> selected = communication ? std::set<std::string>() : pmuNames;
        std::string page =
            DetailOracle::TextDetailColumns(DetailOracle::QuotedCounters(selected)) + " FROM kernel_detail" +
            (params.deviceId.empty()
                 ? "     WHERE accelerator_core " + core + "     ORDER by start_time DESC     ) subquery "
                 : "     WHERE deviceId = ? AND accelerator_core " + core +
                       "     ORDER by duration DESC, id LIMIT ? ) subquery ");
        if (!AppendFilterClause(params.filters, page)) {
            return false;
        }
        DetailOracle::SharedRules::AppendOrderBy(page, params.orderBy, params.order, "QueryDetail", params.rankId,
                                                 params.group);
        page += " LIMIT ? OFFSET ?";
        std::vector<DetailOracle::Value> values = {Module::Summary::MinTimestampBound()};
        if (!params.deviceId.empty()) {
            values.emplace_back(params.deviceId);
            values.emplace_back(params.topK);
        }
        values.insert(values.end(), filterValues.begin(), filterValues.end());
        values.emplace_back(params.pageSize);
        values.emplace_back(Module::Summary::PageOffset(params.current, params.pageSize));
        std::optional<DetailOracle::OperatorStatement> statement = DetailOracle::Prepare(connection_.get(), page, values);
        if (!statement) {
            return false;
        }
        std::vector<Protocol::OperatorDetailInfoRes> rows;
        while (statement->Step()) {
            rows.push_back(DetailOracle::TextRow(*statement, pmuNames));
        }
        if (statement->Failed()) {
            return false;
        }
        response.total = *total;
        response.level = level_.Of(rows);
        response.pmuHeaders = pmuNames;
        DetailOracle::SetRows(std::move(rows), response);
        return true;
    }

private:
    std::shared_ptr<Module::Summary::TextSummaryDataBase> database_;
    Module::SqliteConnectionHandle connection_;
    DetailOracle::Level level_;
};

// The pages and export walk of a profiler database: the count statement and the page
// statement with the counters grouped by task in it, as they were read before the pages were
// kept and the export folded the counters.
class DbDetailStatementOracle {
public:
    using DetailRowSink = Module::Summary::VirtualSummaryDataBase::DetailRowSink;

    explicit DbDetailStatementOracle(const std::shared_ptr<Module::FullDb::DbSummaryDataBase>& database)
        : database_(database), connection_(DetailOracle::OpenReadOnly(database->GetDbPath()))
    {
    }

    bool Page(const Protocol::OperatorStatisticReqParams& requested, Protocol::OperatorDetailInfoResponse& response)
    {
        const std::set<std::string> pmuNames = database_->GetPmuColumns();
        const auto params = DetailOracle::SharedRules::WithoutCounterOrderOfCommunication(requested, pmuNames);
        const bool communication = Protocol::IsCommunicationOperatorGroup(params.group);
        const Statement count = Build(params, {});
        const std::optional<int64_t> total =
            DetailOracle::Count(connection_.get(), "SELECT COUNT(*) FROM (" + count.sql + ")", count.values);
        if (!total) {
            return false;
        }
        std::vector<Protocol::OperatorDetailInfoRes> rows;
        const bool read = Run(Build(params, communication ? std::set<std::string>() : pmuNames), params, params.pageSize,
                              Module::Summary::PageOffset(params.current, params.pageSize), pmuNames,
                              [&rows](Protocol::OperatorDetailInfoRes&& row) {
                                  rows.push_back(std::move(row));
                                  return true;
                              });
        if (!read) {
            return false;
        }
        response.total = *total;
        response.pmuHeaders = Headers(pmuNames);
        response.level = level_.Of(rows);
        DetailOracle::SetRows(std::move(rows), response);
        return true;
    }

    // Every row of the page statement with no page cut, to `sink`; a false from it stops the walk.
    bool Walk(const Protocol::OperatorStatisticReqParams& requested, const DetailRowSink& sink)
    {
        const std::set<std::string> pmuNames = database_->GetPmuColumns();
        const auto params = DetailOracle::SharedRules::WithoutCounterOrderOfCommunication(requested, pmuNames);
        const bool communication = Protocol::IsCommunicationOperatorGroup(params.group);
        sink.headers(Headers(pmuNames));
        return Run(Build(params, communication ? std::set<std::string>() : pmuNames), params, -1, 0, pmuNames,
                   [&sink](Protocol::OperatorDetailInfoRes&& row) { return sink.row(row); });
    }

private:
    struct Statement {
        std::string sql;
        std::vector<DetailOracle::Value> values;
    };

    // The time the start times count from: the imported data's minimum, else the first task start.
    int64_t StartTimeBase() const
    {
        if (Module::TraceTimeManager::Instance().GetMinTimestamp() != std::numeric_limits<uint64_t>::max()) {
            return Module::Summary::MinTimestampBound();
        }
        return DetailOracle::Count(connection_.get(), "SELECT MIN(startNs) FROM TASK WHERE startNs > 0", {})
            .value_or(Module::Summary::MinTimestampBound());
    }

    // The rows of the device's top K longest kernels (or communication operators) with the
    // filters, in no order: the count reads it so, the page adds the order.
    Statement Build(const Protocol::OperatorStatisticReqParams& params, const std::set<std::string>& pmuNames) const
    {
        using namespace Module::FullDb::DetailSql;
        const std::string block = database_->BlockColumn();
        Statement statement;
        statement.values = {StartTimeBase(), DeviceNumber(params.deviceId), params.topK};
        if (Protocol::IsCommunicationOperatorGroup(params.group)) {
            statement.sql =
                CommunicationOuter(block) + CommunicationSource() + "ORDER by duration DESC LIMIT ? ) subquery ";
        } else {
            statement.sql = "SELECT deviceId, step_id, name, type, accCore, " + OuterDetailColumns(block) +
                            PmuList(pmuNames, "") + " FROM (SELECT " +
                            ComputeSource(block, pmuNames, "deviceId", "ROUND(waitNs/1000.0, 3)") +
                            " WHERE TASK.deviceId = ? ORDER by duration DESC LIMIT ? ) subquery ";
        }
        for (size_t i = 0; i < params.filters.size(); ++i) {
            statement.sql += (i == 0 ? " WHERE " : " AND ") + params.filters[i].columnName + " LIKE ? ESCAPE '\\'";
            statement.values.emplace_back(Module::Summary::LikeContainsPattern(params.filters[i].value));
        }
        return statement;
    }

    // The statement with the request's order and a page, each row with its counters under
    // their headers ("aicore_time" in microseconds as "aicore_time(us)").
    template <typename Take>
    bool Run(Statement statement, const Protocol::OperatorStatisticReqParams& params, int64_t pageSize, int64_t offset,
             const std::set<std::string>& pmuNames, const Take& take) const
    {
        std::string order;
        DetailOracle::SharedRules::AppendOrderBy(order, params.orderBy == "blockNum" ? database_->BlockColumn()
                                                                                       : params.orderBy,
                                                 params.order, "QueryDetail", params.rankId, params.group);
        statement.values.emplace_back(pageSize);
        statement.values.emplace_back(offset);
        std::optional<DetailOracle::OperatorStatement> query =
            DetailOracle::Prepare(connection_.get(), statement.sql + order + " LIMIT ? OFFSET ?", statement.values);
        if (!query) {
            return false;
        }
        sqlite3_stmt* raw = query->Raw();
        const int columns = sqlite3_column_count(raw);
        while (query->Step()) {
            Protocol::OperatorDetailInfoRes row = DetailOracle::TextCells(*query);
            row.duration = Module::Database::ColumnValueToString(2, raw, 6);
            row.waitTime = sqlite3_column_type(raw, 7) == SQLITE_NULL ? "Loading"
                                                                       : Module::Database::ColumnValueToString(2, raw, 7);
            row.blockNum = Module::Database::ColumnValueToString(1, raw, 8);
            int column = 15;
            for (const std::string& name : pmuNames) {
                const std::string value = column < columns ? query->Text(column) : "";
                const std::string header = Module::FullDb::DbSummaryDataBase::ToPmuHeaderName(name);
                row.pmuValues[header] =
                    header == name ? value : Module::FullDb::DbSummaryDataBase::ConvertPmuTimeValue(name, value);
                ++column;
            }
            if (!take(std::move(row))) {
                return true;
            }
        }
        return !query->Failed();
    }

    std::set<std::string> Headers(const std::set<std::string>& pmuNames) const
    {
        std::set<std::string> headers;
        for (const std::string& name : pmuNames) {
            headers.insert(Module::FullDb::DbSummaryDataBase::ToPmuHeaderName(name));
        }
        return headers;
    }

    std::shared_ptr<Module::FullDb::DbSummaryDataBase> database_;
    Module::SqliteConnectionHandle connection_;
    DetailOracle::Level level_;
};

// The more-info pages of "kernel_detail" as the count statement and the page statement read
// them before their ids were kept: the device's kernels of one core, longest first, then the
// statistic row, the filters, the order and the page. Start times count from `timeBase`.
class TextMoreInfoStatementOracle {
public:
    TextMoreInfoStatementOracle(const std::string& path, int64_t timeBase)
        : connection_(DetailOracle::OpenReadOnly(path)), timeBase_(timeBase)
    {
    }

    // The counter columns: the table's columns from "aicore_time_us_" on.
    std::set<std::string> Counters()
    {
        std::set<std::string> names;
        std::optional<DetailOracle::OperatorStatement> columns = DetailOracle::Prepare(
            connection_.get(),
            "SELECT name FROM pragma_table_info('kernel_detail') WHERE cid >= (SELECT cid FROM "
            "pragma_table_info('kernel_detail') WHERE name = 'aicore_time_us_')",
            {});
        while (columns && columns->Step()) {
            names.insert(columns->Text(0));
        }
        return names;
    }

    bool Page(const Protocol::OperatorMoreInfoParams& params, Protocol::OperatorMoreInfoResponse& response)
    {
        using Module::Summary::TextSummarySql::AppendFilterClause;
        const int kind = Protocol::GetOperatorGroupKind(params.group);
        const bool byType = kind == 0 || kind == 3;
        std::vector<DetailOracle::Value> rowValues = {params.deviceId, params.accCore};
        if (byType) {
            rowValues.emplace_back(params.opType);
        } else {
            rowValues.emplace_back(params.opName);
            rowValues.emplace_back(params.shape);
        }
        for (const auto& filter : params.filters) {
            rowValues.emplace_back(Module::Summary::LikeContainsPattern(filter.value));
        }
        std::string count = " SELECT COUNT(*) as nums FROM (     SELECT name, op_type as type, accelerator_core as "
                            "accCore     FROM kernel_detail     WHERE deviceId = ? AND accelerator_core = ? AND" +
                            std::string(byType ? " op_type = ?" : " name = ? AND input_shapes = ?") + " ) subquery";
        if (!AppendFilterClause(params.filters, count)) {
            return false;
        }
        const std::optional<int64_t> total = DetailOracle::Count(connection_.get(), count, rowValues);
        if (!total) {
            return false;
        }
        response.total = *total;

        const std::set<std::string> pmuNames = Counters();
        std::string page =
            DetailOracle::TextDetailColumns(DetailOracle::QuotedCounters(pmuNames)) +
            " FROM kernel_detail     WHERE deviceId = ? AND accelerator_core = ?     ORDER by duration DESC ) "
            "subquery " +
            (byType ? " WHERE type = ?" : " WHERE name = ? AND inputShape = ?");
        AppendFilterClause(params.filters, page, " AND ");
        if (!params.orderBy.empty() && !params.order.empty()) {
            page += " ORDER by \"" + params.orderBy + "\" " + (params.order == "ascend" ? "ASC" : "DESC");
        }
        page += " LIMIT ? OFFSET ?";
        std::vector<DetailOracle::Value> values = {timeBase_};
        values.insert(values.end(), rowValues.begin(), rowValues.end());
        values.emplace_back(params.pageSize);
        values.emplace_back(Module::Summary::PageOffset(params.current, params.pageSize));
        std::optional<DetailOracle::OperatorStatement> statement =
            DetailOracle::Prepare(connection_.get(), page, values);
        if (!statement || params.current < 1) {
            return false;
        }
        std::vector<Protocol::OperatorDetailInfoRes> rows;
        while (statement->Step()) {
            rows.push_back(DetailOracle::TextRow(*statement, pmuNames));
        }
        if (statement->Failed()) {
            return false;
        }
        response.level = level_.Of(rows);
        response.pmuHeaders = pmuNames;
        response.data = std::move(rows);
        return true;
    }

private:
    Module::SqliteConnectionHandle connection_;
    int64_t timeBase_;
    DetailOracle::Level level_;
};

}  // namespace Vorn::Test
