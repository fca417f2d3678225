// The more-info pages of an imported rank: the kernels of one statistic row, their ids kept in
// the order the plain statement gives, each page read by id.

#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "database/PartedRead.h"
#include "framework/ServerLog.h"
#include "modules/operator/KeptDetailOrder.h"
#include "modules/operator/OperatorStatement.h"
#include "modules/operator/TextSummaryDataBase.h"
#include "modules/operator/TextSummaryDetailScan.h"
#include "modules/operator/TextSummaryParts.h"
#include "modules/operator/TextSummarySql.h"

namespace Vorn::Module::Summary {

using Protocol::OperatorDetailInfoRes;
using Protocol::OperatorStatisticReqParams;
using Server::ServerLog;
using namespace TextSummarySql;
using namespace TextDetail;

namespace {

bool IsKindByType(const std::string& group)
{
    const int kind = Protocol::GetOperatorGroupKind(group);
    return kind == 0 || kind == 3;
}

const std::set<std::string>& MoreInfoFilterColumns()
{
    static const std::set<std::string> columns = {"name", "type", "accCore"};
    return columns;
}

// The by-id read of a more-info page: without a group of its own, so that the counters are read
// for communication kernels too, as the more-info statement reads them.
OperatorStatisticReqParams MoreInfoRowsQuery(const Protocol::OperatorMoreInfoParams& params)
{
    OperatorStatisticReqParams query;
    query.rankId = params.rankId;
    query.deviceId = params.deviceId;
    return query;
}

// What every range of the more-info scan binds and reads: per kernel of the statistic row that
// the filters keep, its id, its duration (by default) or the requested order's key.
struct MoreInfoScan {
    const Protocol::OperatorMoreInfoParams& params;
    int64_t minTimestamp;

    bool ByKey() const { return !params.orderBy.empty() && !params.order.empty(); }
    bool ByType() const { return IsKindByType(params.group); }

    void ReadRange(OperatorStatement& statement, int64_t from, int64_t to, DetailScanPart& part) const
    {
        statement.BindInt64(minTimestamp);
        statement.BindText(params.deviceId);
        statement.BindText(params.accCore);
        statement.BindInt64(from);
        statement.BindInt64(to);
        if (ByType()) {
            statement.BindText(params.opType);
        } else {
            statement.BindText(params.opName);
            statement.BindText(params.shape);
        }
        BindFilterValues(params.filters, statement);
        while (statement.Step()) {
            DetailScanRow row;
            row.id = statement.Int64(0);
            row.duration = ReadSortValue(statement.Raw(), 1, part.texts);
            row.key = ReadSortValue(statement.Raw(), 2, part.texts);
            part.rows.push_back(std::move(row));
        }
    }
};

// The more-info scan of a range of ids: the kernels of the device, core and statistic row with
// the filters, narrowed to the id and the order's values; empty for a filter or order column
// outside the more-info sets. Ordered by a column, equal values stay in id order: the
// duration is then read as NULL, which leaves the longest-first sort to the ids.
std::string MoreInfoScanSql(const Protocol::OperatorMoreInfoParams& params)
{
    const MoreInfoScan scan{params, 0};
    if (scan.ByKey() && Protocol::OperatorDetailOrderColumns().count(params.orderBy) == 0) {
        return "";
    }
    for (const auto& filter : params.filters) {
        if (MoreInfoFilterColumns().count(filter.columnName) == 0) {
            return "";
        }
    }
    std::string sql = std::string("SELECT kernelRowId, ") + (scan.ByKey() ? "NULL" : "duration") + ", " +
                      (scan.ByKey() ? QuotedIdentifier(params.orderBy) : "NULL") + " FROM (" +
                      DetailSelect("", {}, true) + " FROM (     " + SourceColumns({}, true) + KERNEL_TABLE +
                      "     WHERE deviceId = ? AND accelerator_core = ? AND id BETWEEN ? AND ? ) subquery " +
                      (scan.ByType() ? " WHERE type = ?" : " WHERE name = ? AND inputShape = ?");
    AppendFilterClause(params.filters, sql, " AND ");
    return sql + ") detail";
}

}  // namespace

// Every kernel of the statistic row read once with only its id and what the order needs; the
// order is worked out in memory as the plain statement's sorter gives it: longest first by
// default, else by the requested column; equal keys in id order, the order the statement
// reads the device's kernels in. The total is the number of ids: the count statement counted
// the same rows.
std::optional<KeptDetailResult> TextSummaryDataBase::ScanKeptMoreInfo(const Protocol::OperatorMoreInfoParams& params)
{
    const std::string context = BuildLogContext(params, "");
    const MoreInfoScan scan{params, MinTimestampBound()};
    const std::string sql = MoreInfoScanSql(params);
    if (sql.empty()) {
        ServerLog::Error("[Operator][QueryMoreInfo][GenerateSql] Failed to generate the more-info query. %, cause=the "
                         "generated query is empty, suggestion=Check the requested group and filter columns.",
                         context);
        return std::nullopt;
    }
    SqliteStatementHandle handle;
    if (!PrepareSql(sql, handle, "QueryMoreInfo", "the more-info id scan", KERNEL_TABLE_DESCRIPTION, context)) {
        return std::nullopt;
    }
    OperatorStatement statement(std::move(handle));
    DetailOrder order;
    order.byKey = scan.ByKey();
    order.ascending = params.order == "ascend";
    return ScanAndOrderIds(*this, GetDbPath(), scanPartIds_, sql, scan, context, order, [&](DetailScanPart& part) {
        scan.ReadRange(statement, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), part);
        return ReadSucceeded(statement, "QueryMoreInfo", "the more-info id scan", KERNEL_TABLE_DESCRIPTION, context);
    });
}

bool TextSummaryDataBase::QueryMoreInfo(const Protocol::OperatorMoreInfoParams& params,
                                        Protocol::OperatorMoreInfoResponse& response)
{
    const std::string context = MoreInfoContext(params, DetailRowsContext());
    const KeptDetailHandle kept =
        keptMoreInfo_.GetOrLoad(MoreInfoQuery(params), context, [&] { return ScanKeptMoreInfo(params); });
    if (!kept) {
        return false;
    }
    // A refused page still tells the total, as the count before it did.
    response.total = kept->total;
    if (params.current < 1) {
        ServerLog::Warn("[Operator][QueryMoreInfo][ValidatePagination] Invalid current page. currentPage=%, "
                        "cause=currentPage must be greater than zero, suggestion=Use a positive page number.",
                        params.current);
        return false;
    }
    const std::set<std::string> pmuNames = GetPmuColumns();
    std::vector<OperatorDetailInfoRes> rows;
    if (!ReadDetailRowsById(PageSlice(kept->rows, params.current, params.pageSize), MoreInfoRowsQuery(params),
                            pmuNames, rows)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(resultMutex_);
    response.level = LevelOfRows(rows.empty() ? nullptr : &rows.front());
    response.pmuHeaders = pmuNames;
    response.data = std::move(rows);
    return true;
}

}  // namespace Vorn::Module::Summary
