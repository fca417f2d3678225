// The view queries of the imported memory database: the statements over "operator",
// "record", "static_op" and "module", run by the interface's shared executors.
//
// Times become milliseconds after the time base (the process-wide first timestamp plus the
// rank's offset), three decimals; memory amounts keep two decimals; sizes stay in KB.

#include <algorithm>
#include <string>

#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/memory/TextMemoryDataBase.h"

namespace Vorn::Module::Memory {

using Server::ServerLog;

namespace {

// Logged by the two operator reads that add the offset and check the sum, QueryOperatorDetailFrom
// and ReadOperatorTable.
constexpr const char* OVERFLOW_TEXT = "Failed to calculate relative to the reference time due to integer overflow.";

// The components whose peak reserved memory reaches the threshold, each at its peak, with the
// earliest time of that peak.
std::string ComponentPeaksFrom(const std::string& selectHead, uint64_t timeBase, const std::string& timeAlias)
{
    // The head must end in a comma, since the time expression follows it directly. The subquery
    // finds the peaks and the join picks the rows that hold them; comparing the amounts for
    // equality works because the maximum is itself a value of that column. A peak reached several
    // times gives one row with its earliest time: samples at 3500000 and 9000000 with a base of
    // 1000000 give 2.5. The device id is the only placeholder.
    return selectHead + "MIN(ROUND((t1.timestamp - " + std::to_string(timeBase) + ") / (1000.0 * 1000.0), 3)) AS " +
           timeAlias +
           " FROM module AS t1 JOIN (SELECT component, MAX(total_reserved) AS max_total_reserved FROM module "
           "GROUP BY component HAVING max_total_reserved >= " +
           VirtualMemoryDataBase::FixedText(VirtualMemoryDataBase::componentThresholdMb) +
           ") AS t2 ON t1.component = t2.component AND t1.total_reserved = t2.max_total_reserved WHERE t1.deviceId = ? "
           "GROUP BY t1.component, t1.total_reserved";
}

// The model-name condition of the static graph's statements: a substring of the name.
std::string ModelCondition(const Protocol::MemoryStaticOperatorGraphRequest& params)
{
    // A set name adds one placeholder and an empty name adds none, so the binding has to follow
    // the same test. The leading space matters because the text is joined straight after the graph
    // id's placeholder.
    return params.modelName.empty() ? "" : " AND modelName LIKE ? ";
}

uint64_t RankTimeBase(const std::string& rankId)
{
    // The paged component query looks the offset up by rank here; the whole-table reads receive it
    // from their caller instead.
    auto& times = TraceTimeManager::Instance();
    return times.GetMinTimestamp() + times.GetFileOffset(rankId);
}

}  // namespace

bool TextMemoryDataBase::QueryMemoryType(std::string& type, std::vector<std::string>& graphIds)
{
    return ExecuteMemoryTypeQuery(type, graphIds);
}

bool TextMemoryDataBase::QueryMemoryResourceType(std::string& type)
{
    // The statement always gives one row, with a count of 0 when no record row has this component.
    return ExecuteResourceTypeQuery(type,
                                    std::string("SELECT count(*) as nums FROM ") + recordTableName +
                                        " WHERE component = 'Ferrow'");
}

int64_t TextMemoryDataBase::QueryOperatorDetail(const Protocol::MemoryOperatorParams& params,
                                                std::vector<Protocol::MemoryOperator>& rows)
{
    // Only looks up the two parts of the time base; they are passed on separately so that the sum
    // is formed and checked in one place.
    auto& times = TraceTimeManager::Instance();
    return QueryOperatorDetailFrom(params, rows, times.GetMinTimestamp(), times.GetFileOffset(params.rankId));
}

int64_t TextMemoryDataBase::QueryOperatorDetailFrom(const Protocol::MemoryOperatorParams& params,
                                                    std::vector<Protocol::MemoryOperator>& rows, uint64_t minimum,
                                                    uint64_t offset)
{
    const uint64_t timeBase = minimum + offset;
    // An unsigned sum wraps on overflow and then lies below either operand: a minimum of 2^64 - 1
    // plus an offset of 2 gives 1. The empty statement passed on yields an empty page with total
    // 0, not the -1 of a failure.
    if (timeBase < minimum) {
        ServerLog::Error(OVERFLOW_TEXT);
        return ExecuteOperatorDetailQuery(params, rows, "", 0);
    }
    // The row source ends inside its WHERE clause, so AppendOperatorClauses can go on with AND
    // terms. The window count in the select list is evaluated before LIMIT, which is how a single
    // page also carries the total of all matching rows.
    std::string sql = " SELECT " + BuildOperatorSelectList(timeBase) + OperatorRowsSource();
    if (!AppendOperatorClauses(params, sql)) {
        return -1;
    }
    return ExecuteOperatorDetailQuery(params, rows, sql, timeBase);
}

bool TextMemoryDataBase::QueryComponentDetail(const Protocol::MemoryComponentParams& params,
                                              std::vector<Protocol::MemoryColumnAttr>& columns,
                                              std::vector<Protocol::MemoryComponent>& rows)
{
    std::string order;
    // A refused order key ends the query here, before columns or rows are touched.
    if (!BuildComponentOrderClause(params, order)) {
        return false;
    }
    // The aliases ending in "Column" are the names BuildComponentOrderClause sorts by, so the two
    // must be renamed together. The placeholders run device id, limit, offset.
    const std::string sql = ComponentPeaksFrom("SELECT t1.component AS componentColumn, ROUND(t1.total_reserved, 2) "
                                               "as totalReservedColumn, ",
                                               RankTimeBase(params.rankId), "timestampColumn") +
                            order + " LIMIT ? OFFSET ? ";
    return ExecuteComponentDetailQuery(params, columns, rows, sql);
}

std::string TextMemoryDataBase::MemoryViewSql(uint64_t fileOffset)
{
    // Both parts of the time base are subtracted inside the statement, where arithmetic is signed,
    // so a sample earlier than the base gets a negative time. With a minimum of 1000000 and an
    // offset of 500000, a timestamp of 5000000 becomes 3.5. The text ends in its WHERE clause so
    // that the view's conditions can follow.
    return "SELECT component, ROUND((timestamp - " + std::to_string(TraceTimeManager::Instance().GetMinTimestamp()) +
           " - " + std::to_string(fileOffset) +
           ") / (1000.0 * 1000.0), 3) as timestamp, ROUND(total_allocated, 2) as total_allocated, "
           "ROUND(total_reserve, 2) as total_reserve, ROUND(total_active, 2) as total_active, stream "
           "FROM record WHERE deviceId = ? ";
}

bool TextMemoryDataBase::QueryMemoryView(const Protocol::MemoryViewParams& params, Protocol::MemoryViewData& result,
                                         uint64_t fileOffset)
{
    return RunMemoryView(params, result, MemoryViewSql(fileOffset), SampleOrder::BY_RECORD);
}

int64_t TextMemoryDataBase::QueryStaticOperatorDetail(const Protocol::StaticOperatorListParams& params,
                                                      std::vector<Protocol::MemoryStaticOperator>& rows)
{
    // Rows named TOTAL are not operators, so they stay out of both the list and its count. The
    // name pattern is the first placeholder; the clauses then add the graph id when it is set, and
    // the limit and offset last.
    std::string sql = "SELECT COUNT(*) OVER(), deviceId, opName, nodeIndexStart, nodeIndexEnd, ROUND(size/1024.0, 2) "
                      "AS size FROM static_op WHERE opName LIKE ? AND opName <> 'TOTAL' ";
    if (!AppendStaticOperatorClauses(params, sql)) {
        return -1;
    }
    return ExecuteStaticOperatorDetailQuery(params, rows, sql);
}

bool TextMemoryDataBase::QueryStaticOperatorGraph(const Protocol::MemoryStaticOperatorGraphRequest& params,
                                                  Protocol::MemoryStaticOperatorGraphResponse& graph)
{
    // The TOTAL row is read by a statement of its own, and the remaining rows are read twice,
    // sorted by first and by last node index. Rows of size 0 are left out because they cannot
    // change the memory in use. In all three statements the graph id comes first and the model
    // name, when set, second.
    const std::string model = ModelCondition(params);
    const std::string total = "SELECT size FROM static_op WHERE opName = 'TOTAL' AND graphId = ? " + model;
    const auto nodes = [&model](const std::string& column) {
        return "SELECT " + column + ", size FROM static_op WHERE opName <> 'TOTAL' AND size <> 0 AND graphId = ?" +
               model + " ORDER BY " + column + " ASC ";
    };
    return ExecuteStaticOperatorGraphQuery(params, graph, total, nodes("nodeIndexStart"), nodes("nodeIndexEnd"));
}

bool TextMemoryDataBase::QueryComponentsTotalNum(const Protocol::MemoryComponentParams& params, int64_t& count)
{
    // The inner query gives one row per component that reaches the threshold, and the outer one
    // counts those rows. The threshold is the one ComponentPeaksFrom applies, written into the
    // text, so only the device id is bound.
    const std::string sql = "SELECT count(*) FROM (SELECT component FROM module WHERE deviceId = ?  GROUP BY component "
                            "HAVING MAX(total_reserved) >= " +
                            FixedText(componentThresholdMb) + ") AS t3";
    return ExecuteComponentsTotalNumQuery(params, count, sql);
}

bool TextMemoryDataBase::QueryOperatorSize(const Protocol::MemoryOperatorSizeRequest& params, double& minSize,
                                           double& maxSize)
{
    // Aggregates without GROUP BY return one row even for a device without operators; both values
    // are then NULL.
    return ExecuteOperatorSizeQuery(params, minSize, maxSize,
                                    "SELECT min(size), max(size) FROM operator WHERE deviceId = ?");
}

bool TextMemoryDataBase::QueryStaticOperatorSize(const Protocol::MemoryStaticOperatorSizeRequest& params,
                                                 double& minSize, double& maxSize)
{
    std::string sql = "SELECT min(size) as minSize, max(size) as maxSize FROM static_op WHERE opName <> 'TOTAL'";
    // Without a graph id the range covers every graph and the statement has no placeholder at all.
    if (!params.graphId.empty()) {
        sql += " AND graphId = ? ";
    }
    return ExecuteStaticOperatorSizeQuery(params, minSize, maxSize, sql);
}

bool TextMemoryDataBase::ReadOperatorTable(const Protocol::MemoryOperatorParams& params,
                                           std::vector<Protocol::MemoryOperator>& rows, uint64_t fileOffset,
                                           const OperatorTableRead& read)
{
    const uint64_t timeBase = TraceTimeManager::Instance().GetMinTimestamp() + fileOffset;
    // Comparing with either operand detects the wrap. Unlike the paged read, which answers with an
    // empty page, this one reports a failure.
    if (timeBase < fileOffset) {
        ServerLog::Error(OVERFLOW_TEXT);
        return false;
    }
    return ExecuteEntireOperatorTableQuery(params, rows, "SELECT " + BuildOperatorSelectList(timeBase) + OperatorRowsSource(),
                                           read, timeBase);
}

bool TextMemoryDataBase::QueryEntireComponentTable(const Protocol::MemoryComponentParams& params,
                                                   std::vector<Protocol::MemoryComponent>& rows, uint64_t fileOffset)
{
    const uint64_t timeBase = TraceTimeManager::Instance().GetMinTimestamp() + fileOffset;
    // The amounts are selected as stored, without the rounding of the paged query, and there is
    // neither an order nor a page.
    return ExecuteEntireComponentTableQuery(
        params, rows, ComponentPeaksFrom("SELECT t1.component, t1.total_reserved, ", timeBase, "timestamp_maxsize"));
}

bool TextMemoryDataBase::QueryEntireStaticOperatorTable(const Protocol::StaticOperatorListParams& params,
                                                        std::vector<Protocol::MemoryStaticOperator>& rows)
{
    std::string sql = "SELECT deviceId,opName,nodeIndexStart,nodeIndexEnd,ROUND(size/1024.0, 2) as size  FROM "
                      "static_op WHERE opName <> 'TOTAL' ";
    // The only condition a whole-table read takes from the request; name, node window, size bounds
    // and order are not applied.
    if (!params.graphId.empty()) {
        sql += " AND graphId = ? ";
    }
    return ExecuteEntireStaticOperatorTableQuery(params, rows, sql);
}

OperatorColumnForm TextMemoryDataBase::GetOperatorColumnForm(const std::string& key, uint64_t timeBase)
{
    // The row id is qualified with the table name, so a statement using this form must read from
    // "operator" under that name.
    if (key == "id") {
        return OperatorColumnForm::Stored("operator.rowid");
    }
    // The divisor is given twice, as SQL text and as a number. Here and in the forms below both
    // must stand for the same value, or the two uses of a form would disagree.
    if (std::find(totalMemoryKeys.begin(), totalMemoryKeys.end(), key) != totalMemoryKeys.end()) {
        return OperatorColumnForm::Rounded(key, "1.0", 1.0, 2);
    }
    // A stored 3500000 with a time base of 1000000 becomes 2.5.
    if (key == "allocationTime" || key == "releaseTime" || key == "activeReleaseTime") {
        return OperatorColumnForm::RoundedFrom(key, timeBase, "(1000.0*1000.0)", 1000.0 * 1000.0, 3);
    }
    // Durations are lengths, so no time base is subtracted; a stored 1500 becomes 1.5.
    if (key == "duration" || key == "activeDuration") {
        return OperatorColumnForm::Rounded(key, "(1000.0)", 1000.0, 3);
    }
    // Any other key is taken as a column name without a check, so callers pass keys of the
    // operator column list.
    return OperatorColumnForm::Stored(key);
}

std::string TextMemoryDataBase::OperatorRowsSource() const
{
    // Must keep ending in an open WHERE clause with the device id as its first placeholder, since
    // conditions are appended with AND and bound after it.
    return " FROM operator WHERE deviceId = ? ";
}

std::string TextMemoryDataBase::OperatorTableName() const
{
    return "operator";
}

MemoryTableFlags TextMemoryDataBase::HasMemoryData()
{
    // The lambda runs only while no flags are kept yet. It leaves appTable at its default, false.
    return CachedTableFlags([this] {
        MemoryTableFlags flags;
        flags.recordTable = CheckTableExist(recordTableName);
        flags.operatorTable = CheckTableExist("operator");
        flags.componentTable = CheckTableExist("module");
        return flags;
    });
}

}  // namespace Vorn::Module::Memory
