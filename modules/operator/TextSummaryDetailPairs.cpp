// One side of a comparison of two imported ranks' detail lists: the list's rows read once,
// narrow, in ranges side by side, and put in its order in memory.

#include <limits>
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
#include "modules/operator/DetailComparison.h"

namespace Vorn::Module::Summary {

using Protocol::OperatorDetailInfoRes;
using Protocol::OperatorStatisticReqParams;
using Server::ServerLog;
using namespace TextSummarySql;
using namespace TextDetail;

namespace {

// One range of the comparison's scan: the rows it read.
struct DetailPairRange {
    DetailPairScan rows;
    bool opened = true;
    bool failed = false;
};

// What every range of the comparison's scan binds and reads: per row its id, name, type, core,
// start, duration and wait as the detail rows show them, and its start as stored, by which
// the list of every row puts them (latest first).
struct DetailPairRead {
    const OperatorStatisticReqParams& params;
    int64_t minTimestamp;

    void ReadRange(OperatorStatement& statement, int64_t from, int64_t to, DetailPairRange& part) const
    {
        // The base of the row's start text, then of the start the text is made from.
        statement.BindInt64(minTimestamp);
        statement.BindInt64(minTimestamp);
        if (!params.deviceId.empty()) {
            statement.BindText(params.deviceId);
        }
        statement.BindInt64(from);
        statement.BindInt64(to);
        BindFilterValues(params.filters, statement);
        sqlite3_stmt* raw = statement.Raw();
        CellScratch duration;
        CellScratch wait;
        DetailPairScan& rows = part.rows;
        // The list is in no order of the request's: its level never depends on the shapes.
        const uint32_t noShape = rows.TextSlot("");
        while (statement.Step()) {
            const uint32_t name = rows.TextSlot(CellText(raw, 1, CellForm::TEXT, duration));
            const uint32_t type = rows.TextSlot(CellText(raw, 2, CellForm::TEXT, duration));
            const uint32_t core = rows.TextSlot(CellText(raw, 3, CellForm::TEXT, duration));
            const SortValue listKey = ReadSortValue(raw, 7, rows.ListKeyTexts());
            rows.Add(statement.Int64(0), name, type, core, noShape, StartText(CellText(raw, 4, CellForm::TEXT, duration)),
                     CellText(raw, 5, CellForm::FIXED3, duration), CellText(raw, 6, CellForm::FIXED3, wait), listKey);
        }
    }
};

// The comparison's scan of a range of ids: the rows of the list of every row of the device
// (every device without one) with the filters, narrowed to what the pairing reads; empty for a
// filter column outside the known set.
std::string DetailPairSql(const OperatorStatisticReqParams& params)
{
    std::string filters;
    if (!AppendFilterClause(params.filters, filters)) {
        return "";
    }
    const std::string device = params.deviceId.empty() ? "" : "deviceId = ? AND ";
    return "SELECT kernelRowId, name, type, accCore, " + StartTextSql("start_time", "startMs") +
           ", duration, waitTime, start_time FROM (" + DetailSelect(" ", {}, true) + ", start_time, startMs FROM (     " +
           SourceColumns({}, true, ", (start_time - ?) / (1000.0 * 1000.0) AS startMs") + KERNEL_TABLE + "     WHERE " +
           device + "accelerator_core " + CoreCondition(params.group) + " AND id BETWEEN ? AND ? ) subquery " +
           filters + ") detail";
}

}  // namespace

// The list's rows read once, narrow, in ranges side by side, and put in its order in memory:
// latest start first, equal starts by id, as the list's sorter keeps them in the order of the
// device's index.
bool TextSummaryDataBase::ReadDetailPairSide(OperatorStatisticReqParams& params, const std::string& baselineName,
                                             DetailPairSide& side, std::string& level)
{
    const std::set<std::string> pmuNames = GetPmuColumns();
    const std::string sql = DetailPairSql(params);
    const std::string context = BuildLogContext(params, baselineName);
    SqliteStatementHandle handle;
    if (!PrepareDetailSql(sql, handle, "the detail pair scan", context)) {
        return false;
    }
    OperatorStatement statement(std::move(handle));
    const DetailPairRead read{params, MinTimestampBound()};
    std::vector<DetailPairRange> ranges =
        ScanInRanges<DetailPairRange>(*this, GetDbPath(), scanPartIds_, sql, read, context);
    if (ranges.empty()) {
        ranges.emplace_back();
        read.ReadRange(statement, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                       ranges.back());
        if (!ReadSucceeded(statement, "QueryDetail", "the detail pair scan", KERNEL_TABLE_DESCRIPTION, context)) {
            return false;
        }
    }
    std::vector<DetailPairScan> parts;
    for (DetailPairRange& range : ranges) {
        if (range.failed) {
            return false;
        }
        parts.push_back(std::move(range.rows));
    }
    std::optional<int64_t> first;
    std::optional<DetailPairSide> joined = DetailPairSide::Join(parts, {}, first);
    std::vector<std::optional<OperatorDetailInfoRes>> firstRow;
    if (!joined || (first && !PlaceDetailRowsById({*first}, params, pmuNames, firstRow))) {
        return false;
    }
    joined->level = !first ? DetailListLevel::NO_ROWS
                           : (firstRow.front() && !firstRow.front()->inputShape.empty() ? DetailListLevel::SHAPED
                                                                                         : DetailListLevel::UNSHAPED);
    level = NoteDetailListLevel(joined->level, level);
    side = std::move(*joined);
    return true;
}

bool TextSummaryDataBase::ReadDetailRowsOfIds(const OperatorStatisticReqParams& params, const std::vector<int64_t>& ids,
                                              std::vector<std::optional<OperatorDetailInfoRes>>& rows)
{
    return PlaceDetailRowsById(ids, params, GetPmuColumns(), rows);
}

std::set<std::string> TextSummaryDataBase::DetailListHeaders(OperatorStatisticReqParams& /*params*/,
                                                             const std::string& /*baselineName*/)
{
    GetPmuColumns();
    return GetPmuHeaders();
}

std::string TextSummaryDataBase::DetailRowsContext()
{
    // Start times are rounded after the time base is taken off: another base may tie others.
    return std::to_string(MinTimestampBound());
}

}  // namespace Vorn::Module::Summary
