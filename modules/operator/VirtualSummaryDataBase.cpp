/*
 * Holds the behaviour that the implementations of the operator database share: default versions of
 * the detail export and comparison reads, plus the protected helpers for building, preparing and
 * checking queries. The defaults run on the virtual QueryDetail and QueryDetailList, so an
 * implementation overrides them only where it has a better way to read. Two pieces of state
 * outlive a query, the remembered level and the counter headers, and both are read here under
 * resultMutex_. A query helper is meant to check the sort column first, then prepare the
 * statement, and test for a read error once stepping has ended.
 */
#include "modules/operator/VirtualSummaryDataBase.h"

#include <utility>

#include "common/StringUtil.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Summary {

using Server::ServerLog;

namespace {

// Logged as the code when the database is closed, since SQLite was not called and gave no result
// of its own.
constexpr int SQLITE_MISUSE_CODE = 21;

std::string ContextOf(const std::string& rankId, const std::string& deviceId, const std::string& group,
                      const std::string& baselineName)
{
    std::string context =
        "rankId=" + rankId + ", deviceId=" + deviceId + ", group=" + Protocol::NormalizeOperatorGroup(group);
    if (!baselineName.empty()) {
        context += ", baselineName=" + baselineName;
    }
    return context;
}

}  // namespace

std::string BuildLogContext(const Protocol::OperatorCategoryReqParams& params, const std::string& baselineName)
{
    return ContextOf(params.rankId, params.deviceId, params.group, baselineName);
}

// The elements of `rows` are moved from, so the vector keeps its size but its contents are spent.
// Only `data` is touched; the response's total stays as the caller left it.
void SetCompareRows(std::vector<Protocol::OperatorStatisticInfoRes>& rows,
                    Protocol::OperatorStatisticInfoResponse& response)
{
    response.data.clear();
    response.data.reserve(rows.size());
    for (auto& row : rows) {
        Protocol::OperatorStatisticCmpInfoRes compared;
        compared.compare = std::move(row);
        response.data.push_back(std::move(compared));
    }
}

std::string BuildLogContext(const Protocol::OperatorStatisticReqParams& params, const std::string& baselineName)
{
    return ContextOf(params.rankId, params.deviceId, params.group, baselineName);
}

std::string BuildLogContext(const Protocol::OperatorMoreInfoParams& params, const std::string& baselineName)
{
    return ContextOf(params.rankId, params.deviceId, params.group, baselineName);
}

VirtualSummaryDataBase::VirtualSummaryDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : SharedDatabase(std::move(lock))
{
}

VirtualSummaryDataBase::~VirtualSummaryDataBase() = default;

// Overwrites the paging fields of `params`, which keep the last page read when the walk ends. With
// a total of 2500, pages 1, 2 and 3 are read, and the walk stops because 3 * 1000 is not below
// 2500.
bool VirtualSummaryDataBase::WalkDetailRows(Protocol::OperatorStatisticReqParams& params, const DetailRowSink& sink)
{
    params.current = 0;
    params.pageSize = EXPORT_PAGE_ROWS;
    Protocol::OperatorDetailInfoResponse page;
    do {
        ++params.current;
        if (!QueryDetail(params, page)) {
            return false;
        }
        // Page 1 is queried even when the total is 0, so an empty export still gets its headers.
        if (params.current == 1) {
            sink.headers(page.pmuHeaders);
        }
        // This default walk feeds only `row`; `line` is left to overrides.
        for (const auto& row : page.data) {
            if (!sink.row(row.compare)) {
                return true;
            }
        }
    } while (params.current * params.pageSize < page.total);
    return true;
}

namespace {

// A level text no list gives, to tell a list that read no rows from one that did not run.
constexpr const char* LEVEL_NOT_SET = "\x01";

// The marker is tested before the rows, because an empty vector alone cannot tell a list that gave
// no level from one that ran and found nothing. Beyond that, only the first row's input shape
// counts.
DetailListLevel LevelOfList(const std::string& level, const std::vector<Protocol::OperatorDetailInfoRes>& rows)
{
    if (level == LEVEL_NOT_SET) {
        return DetailListLevel::UNCHANGED;
    }
    if (rows.empty()) {
        return DetailListLevel::NO_ROWS;
    }
    return rows.front().inputShape.empty() ? DetailListLevel::UNSHAPED : DetailListLevel::SHAPED;
}

}  // namespace

bool VirtualSummaryDataBase::ReadDetailPairSide(Protocol::OperatorStatisticReqParams& params,
                                                const std::string& baselineName, DetailPairSide& side,
                                                std::string& level)
{
    // QueryDetailList appends, so a fresh vector is needed for front() to be the first row of this
    // read.
    std::vector<Protocol::OperatorDetailInfoRes> rows;
    std::string listed = LEVEL_NOT_SET;
    if (!QueryDetailList(params, rows, listed, baselineName)) {
        // A list can fail after it has already given a level; that level still reaches the caller
        // along with the false.
        if (listed != LEVEL_NOT_SET) {
            level = listed;
        }
        return false;
    }
    // Must come before the rows are moved into the side, as it looks at the first of them.
    const DetailListLevel read = LevelOfList(listed, rows);
    if (read != DetailListLevel::UNCHANGED) {
        level = listed;
    }
    side = DetailPairSide::OfWholeRows(std::move(rows));
    side.level = read;
    return true;
}

bool VirtualSummaryDataBase::ReadDetailRowsOfIds(const Protocol::OperatorStatisticReqParams& /*params*/,
                                                 const std::vector<int64_t>& ids,
                                                 std::vector<std::optional<Protocol::OperatorDetailInfoRes>>& rows)
{
    // One empty entry per id keeps the result parallel to `ids`; the default side already holds
    // whole rows, so nothing is looked up.
    rows.assign(ids.size(), std::nullopt);
    return true;
}

std::set<std::string> VirtualSummaryDataBase::DetailListHeaders(Protocol::OperatorStatisticReqParams& /*params*/,
                                                                const std::string& /*baselineName*/)
{
    return GetPmuHeaders();
}

std::string VirtualSummaryDataBase::DetailPairKey(const Protocol::OperatorStatisticReqParams& params)
{
    // With an empty context, ordering by "name" and "ascend" gives "|name|ascend".
    return DetailRowsContext() + "|" + params.orderBy + "|" + params.order;
}

std::string VirtualSummaryDataBase::NoteDetailListLevel(DetailListLevel level, const std::string& current)
{
    if (level == DetailListLevel::UNCHANGED) {
        return current;
    }
    Protocol::OperatorDetailInfoRes first;
    first.inputShape = level == DetailListLevel::SHAPED ? "shape" : "";
    std::lock_guard<std::mutex> guard(resultMutex_);
    return LevelOfRows(level == DetailListLevel::NO_ROWS ? nullptr : &first);
}

std::set<std::string> VirtualSummaryDataBase::GetPmuHeaders()
{
    // The mutex is not recursive, so a caller already holding resultMutex_ must not come through
    // here.
    std::lock_guard<std::mutex> guard(resultMutex_);
    return pmuHeaders_;
}

bool VirtualSummaryDataBase::PrepareSql(const std::string& sql, SqliteStatementHandle& statement,
                                        const std::string& operation, const std::string& purpose,
                                        const std::string& databaseDescription, const std::string& logContext)
{
    if (!IsOpen() || db == nullptr) {
        ServerLog::Error("[Operator][%][PrepareSql] Failed to prepare %. %, sqliteCode=%, cause=database is closed, "
                         "suggestion=Open the profiling database before retrying.",
                         operation, purpose, logContext, SQLITE_MISUSE_CODE);
        return false;
    }
    int code = SQLITE_OK;
    statement = PrepareStatement(db.get(), sql, &code);
    if (code != SQLITE_OK) {
        ServerLog::Error("[Operator][%][PrepareSql] Failed to prepare %. %, sqliteCode=%, cause=%, suggestion=Check "
                         "whether % is complete and readable.",
                         operation, purpose, logContext, code, sqlite3_errmsg(db.get()), databaseDescription);
        return false;
    }
    // SQLite reports success but yields no statement for text that is empty or holds only
    // comments, so the code alone does not settle it.
    if (statement == nullptr) {
        ServerLog::Error("[Operator][%][PrepareSql] Failed to prepare %. %, sqliteCode=%, cause=the prepared "
                         "statement is empty, suggestion=Check the generated query and request parameters.",
                         operation, purpose, logContext, 0);
        return false;
    }
    return true;
}

bool VirtualSummaryDataBase::ReadSucceeded(const OperatorStatement& statement, const std::string& operation,
                                           const std::string& purpose, const std::string& databaseDescription,
                                           const std::string& logContext)
{
    if (!statement.Failed()) {
        return true;
    }
    ServerLog::Error("[Operator][%][ReadRows] Failed to read %. %, sqliteCode=%, cause=%, suggestion=Check whether % is "
                     "complete and readable.",
                     operation, purpose, logContext, statement.Code(), GetErrorMessage(), databaseDescription);
    return false;
}

bool VirtualSummaryDataBase::ReadSucceeded(const OperatorStatement& statement, const char* failureText)
{
    if (!statement.Failed()) {
        return true;
    }
    ServerLog::Error(failureText, GetErrorMessage());
    return false;
}

Protocol::OperatorStatisticReqParams VirtualSummaryDataBase::WithoutCounterOrderOfCommunication(
    const Protocol::OperatorStatisticReqParams& params, const std::set<std::string>& pmuNames)
{
    Protocol::OperatorStatisticReqParams asked = params;
    // Clearing the column is enough, because AppendOrderBy adds no clause for an empty one. The
    // request itself is unchanged, as the edit is made on a copy.
    if (Protocol::IsCommunicationOperatorGroup(params.group) && pmuNames.count(params.orderBy) != 0) {
        asked.orderBy.clear();
    }
    return asked;
}

void VirtualSummaryDataBase::AppendOrderBy(std::string& sql, const std::string& orderBy, const std::string& order,
                                           const std::string& operation, const std::string& rankId,
                                           const std::string& group)
{
    // A column name cannot be bound as a parameter and is joined into the SQL text, so this check
    // has to precede the append. The direction is never copied from the request, only mapped to
    // one of two keywords.
    if (!StringUtil::IsValidName(orderBy)) {
        ServerLog::Warn("[Operator][%][GenerateSql] Invalid orderBy. rankId=%, group=%, cause=orderBy failed SQL "
                        "validation, suggestion=Use a supported sort column.",
                        operation, rankId, Protocol::NormalizeOperatorGroup(group));
        return;
    }
    if (!orderBy.empty() && !order.empty()) {
        sql += " ORDER by " + orderBy + " " + (order == "ascend" ? "ASC" : "DESC");
    }
}

void VirtualSummaryDataBase::FoldCategoryRow(std::vector<Protocol::OperatorDurationInfoRes>& entries,
                                             std::string name, double duration) const
{
    if (entries.size() < static_cast<size_t>(maxCategoryCount_)) {
        entries.push_back({std::move(name), duration});
        return;
    }
    // The last entry keeps its own duration in the sum. At the limit of 50, a 50th row of 4.0
    // followed by a 51st of 1.5 becomes "Others" with 5.5. The limit must be at least 1, or back()
    // would be called on an empty vector.
    entries.back().name = "Others";
    entries.back().duration += duration;
}

std::string VirtualSummaryDataBase::LevelOfRows(const Protocol::OperatorDetailInfoRes* firstRow)
{
    // Before any row has been read the remembered value is its initial true, so an empty first
    // result reports "l0".
    if (firstRow != nullptr) {
        isLevel0_ = firstRow->inputShape.empty();
    }
    return isLevel0_ ? "l0" : "l1";
}

}  // namespace Vorn::Module::Summary
