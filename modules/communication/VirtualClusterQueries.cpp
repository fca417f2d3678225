// The shared readers of the communication queries: each storage hands over its SQL, these
// bind, step and fill the records, so both storages answer with the same columns.

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>

#include <sqlite3.h>
#include <utility>

#include "common/StringUtil.h"
#include "common/TraceTimeManager.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/communication/StatementRound.h"
#include "modules/communication/VirtualClusterDatabase.h"

namespace Vorn::Module {

using Vorn::Server::ServerLog;

namespace {

// The caller owns the statement returned, which is prepared but has nothing bound yet. Null means
// failure already logged under the caller's text, so callers only have to stop. The reason comes
// from the statement if one was created, otherwise from the database.
std::unique_ptr<SqliteStatement> PrepareOrLog(VirtualClusterDatabase& database, const std::string& sql,
                                              const char* error)
{
    std::unique_ptr<SqliteStatement> statement = database.CreateStatement();
    if (!statement || !statement->Prepare(sql)) {
        ServerLog::Error(error, statement ? statement->GetErrorMessage() : database.GetErrorMessage());
        return nullptr;
    }
    return statement;
}

// A matrix figure to four places as ROUND(x, 4) gives it: worked out here, and asked of the
// statement for the few too near a half to tell.
class MatrixFigureRound {
public:
    // Keeps only a reference, so a rounder must not outlive its database. ReadMatrix makes one per
    // call, on its own stack.
    explicit MatrixFigureRound(VirtualClusterDatabase& database) : database(database) {}

    double operator()(double value)
    {
        if (const std::optional<double> rounded = Communication::RoundFourLikeStatement(value)) {
            return *rounded;
        }
        // Prepared on the first figure that needs it and kept for the rest, so a matrix without
        // such figures costs no extra statement. After a failed prepare the pointer stays null and
        // the next such figure tries again.
        if (!statement) {
            statement = PrepareOrLog(database, "SELECT ROUND(?1, 4)", "Failed to prepare the rounding statement. error:");
        }
        if (statement) {
            // SQLite refuses a new binding on a statement that has been stepped and not reset, and
            // the previous figure left this one standing on its row.
            statement->Reset();
            statement->BindDouble(1, value);
            sqlite3_stmt* raw = statement->GetRawStatement();
            if (sqlite3_step(raw) == SQLITE_ROW) {
                return sqlite3_column_double(raw, 0);
            }
        }
        // If the statement can't be prepared or gives no row, the figure goes out unrounded, so
        // the matrix still gets its cell.
        return value;
    }

private:
    VirtualClusterDatabase& database;
    std::unique_ptr<SqliteStatement> statement;
};

// True when the rows ran out cleanly; a failed step (a table dropped under the connection) is
// logged and reported, not read as an empty answer.
bool ReadToEnd(const SqliteResultSet* result, const char* error)
{
    // Meant for use after a loop over Next(), when the result code is that of the last step:
    // SQLITE_DONE says the rows ran out, any other code that the loop ended early. A null result
    // counts as a failure too.
    if (result && result->GetResultCode() == SQLITE_DONE) {
        return true;
    }
    ServerLog::Error(error, result ? result->GetErrorMessage() : std::string("no result"));
    return false;
}

// Parameters are bound by position, with the statement handing out the next index, so the order of
// these calls in a reader has to follow the order of the placeholders in its SQL.
void BindText(SqliteStatement& statement, const std::string& text)
{
    statement.BindText(statement.TakeNextParamIndex(), text);
}

// Takes up one placeholder like any other value. In the readers that use it, it comes ahead of the
// texts it belongs with.
void BindMinTimestamp(SqliteStatement& statement)
{
    statement.BindUint64(statement.TakeNextParamIndex(), TraceTimeManager::Instance().GetMinTimestamp());
}

// Halves go away from zero, as std::round does: 0.0625 to 3 places becomes 62.5, then 63, then
// 0.063.
double RoundTo(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// The leading decimal number of a rank piece; 0 when there is none or it leaves 32 bits.
int64_t RankValue(const std::string& piece)
{
    // strtol sets errno on overflow but never clears it on success, so an old ERANGE would turn a
    // good rank into 0.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(piece.c_str(), &end, 10);
    // "12abc" gives 12, "abc" gives 0 as nothing was read, and "3000000000" gives 0 because it is
    // beyond INT32_MAX. Where long has 32 bits, ERANGE catches that last case instead of the
    // comparison.
    if (end == piece.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        return 0;
    }
    return value;
}

// A text as an SQL string literal: quotes around it, every quote inside doubled.
std::string SqlLiteral(const std::string& text)
{
    // For example, it's becomes 'it''s', which SQL reads back as the same text.
    std::string literal = "'";
    for (const char c : text) {
        literal += c;
        if (c == '\'') {
            literal += '\'';
        }
    }
    return literal + "'";
}

// An exact, case-sensitive match. ReadAllOperators puts the name straight into ORDER BY, where a
// bound value would be sorted as a constant and not as a column, so a new sortable column has to
// be added here as well.
bool IsSortableOperatorColumn(const std::string& column)
{
    static constexpr std::array<const char*, 11> columns = {
        "operatorName", "startTime", "elapseTime",  "synchronizationTime",      "waitTime",     "idleTime",
        "transitTime",  "sdmaBw",    "rdmaBw",      "synchronizationTimeRatio", "waitTimeRatio"};
    return std::any_of(columns.begin(), columns.end(), [&column](const char* name) { return column == name; });
}

// One flag per byte value: set for the characters an operator type leaves out.
const std::array<bool, 256>& OpTypeFilter(const std::vector<std::string>& filterChars)
{
    // Built once, on the first call in the process. Later calls get the same table and their
    // argument is not read.
    static const std::array<bool, 256> flags = [&filterChars] {
        std::array<bool, 256> table{};
        for (const std::string& text : filterChars) {
            if (!text.empty()) {
                // Only the first byte of each entry counts, so an entry stands for one character.
                // The cast keeps bytes above 127 from becoming a negative index where char is
                // signed.
                table[static_cast<unsigned char>(text.front())] = true;
            }
        }
        return table;
    }();
    return flags;
}

}  // namespace

// ---- Communication time and slow ranks ----

std::vector<GroupCommunicationTime> VirtualClusterDatabase::ReadGroupCommunicationTime(
    const std::string& sql, const std::string& iterationValue, bool filtered)
{
    std::vector<GroupCommunicationTime> rows;
    std::unique_ptr<SqliteStatement> statement = CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query communication time for rank dimension.");
        return rows;
    }
    // The flag must agree with the SQL: filtered means the text holds one placeholder for the
    // iteration, and otherwise it has none to bind.
    if (filtered) {
        BindText(*statement, iterationValue);
    }
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    if (!result) {
        ServerLog::Error("Failed to get result for query communication time for rank dimension.");
        return rows;
    }
    // These columns are looked up by name, so their order in the SELECT is free but each storage
    // must use exactly these aliases. An empty list can mean no rows or a failure, which only the
    // log tells apart.
    while (result->Next()) {
        GroupCommunicationTime row;
        row.rankId = result->GetStringByName("rankId");
        row.commTime = result->GetDouble("commTime");
        row.rankSet = result->GetStringByName("rankSet");
        row.groupIdHash = result->GetStringByName("groupIdHash");
        row.pgName = result->GetStringByName("pgName");
        rows.push_back(std::move(row));
    }
    return rows;
}

// The text opens a parenthesis before each side and does not close it, so side must be a subquery
// that ends with its own ")" and a space before the alias. It appears twice, fast first and slow
// second, and its placeholders are therefore bound twice in that order.
std::string VirtualClusterDatabase::FastSlowCompareSql(const std::string& side)
{
    return " select     fast.opName, slow.startTime as startTimeOfSlow, slow.elapseTime AS elapseTimeOfSlow,     "
           "(fast.elapseTime - slow.elapseTime) AS diffElapseTime,     fast.elapseTime AS elapseTimeOfFast, "
           "fast.startTime as startTimeOfFast from (" +
           side + "fast  join (" + side + "slow  on fast.opName = slow.opName ORDER BY diffElapseTime DESC;";
}

// Adds to slow.opList up to three operators that both ranks ran, those with the largest gap
// between the fast rank's elapsed time and the slow rank's. True with nothing added means no gap
// was large enough; false means the query could not be prepared or run.
bool VirtualClusterDatabase::ReadFastSlowOperatorCompare(const std::string& sql,
                                                         const Protocol::DurationListParams& params,
                                                         const std::string& fastRankId, SlowRankEntry& slow)
{
    std::unique_ptr<SqliteStatement> statement = CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query slow operator by communication duration.");
        return false;
    }
    // One pass for each side of FastSlowCompareSql, the fast rank first. Swapping the two would
    // turn the sign of every difference. The cast gives both pointers the same const type, which
    // the braced list needs for its element type to be deduced.
    for (const std::string* rank : {&fastRankId, static_cast<const std::string*>(&slow.rankId)}) {
        BindMinTimestamp(*statement);
        BindText(*statement, *rank);
        BindText(*statement, params.iterationId);
        BindText(*statement, params.groupIdHash);
    }
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    if (!result) {
        ServerLog::Error("Failed to get result for query slow operator by communication duration.");
        return false;
    }
    constexpr size_t MAX_ROWS = 3;
    size_t taken = 0;
    while (taken < MAX_ROWS && result->Next()) {
        const double difference = RoundTo(result->GetDouble("diffElapseTime"), 3);
        // The rows come with the largest difference first, so after the first one that rounds to
        // zero or less no later row can qualify. With 5.1234, 0.0004 and -2 only the first is
        // kept, as 5.123, because 0.0004 rounds to 0.
        if (difference <= 0) {
            break;
        }
        SlowOperatorCompare row;
        row.opName = result->GetString(0);
        row.diffElapseTime = difference;
        row.startTimeOfSlow = RoundTo(result->GetDouble("startTimeOfSlow"), 3);
        row.elapseTimeOfSlow = RoundTo(result->GetDouble("elapseTimeOfSlow"), 3);
        row.elapseTimeOfFast = RoundTo(result->GetDouble("elapseTimeOfFast"), 3);
        row.startTimeOfFast = RoundTo(result->GetDouble("startTimeOfFast"), 3);
        slow.opList.push_back(std::move(row));
        ++taken;
    }
    return true;
}

// ---- Operator details ----

bool VirtualClusterDatabase::ReadOperatorCount(std::string sql, const Protocol::OperatorDetailsParams& params,
                                               int32_t& count)
{
    // The incoming SQL must already have a WHERE condition and end in white space, since this
    // first piece starts directly with "and". An empty value adds no condition, so the count then
    // covers every iteration, rank or group.
    if (!params.iterationId.empty()) {
        sql += "and iteration_id = ? ";
    }
    if (!params.rankId.empty()) {
        sql += " AND rank_id = ? ";
    }
    if (!params.groupIdHash.empty()) {
        sql += " AND op_suffix = ? ";
    }
    std::unique_ptr<SqliteStatement> statement =
        PrepareOrLog(*this, sql, "Failed to prepare query operators count statement. error:");
    if (!statement) {
        return false;
    }
    // Same order and same test for empty as the conditions above, which keeps values and
    // placeholders paired. With only a rank given, the SQL gains one placeholder and one text is
    // bound. A filter added above needs its place in this list too.
    for (const std::string* value : {&params.iterationId, &params.rankId, &params.groupIdHash}) {
        if (!value->empty()) {
            BindText(*statement, *value);
        }
    }
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    // When there is no row, count keeps the value the caller gave it.
    if (!result || !result->Next()) {
        return false;
    }
    count = static_cast<int32_t>(result->GetInt64At(0));
    return true;
}

bool VirtualClusterDatabase::ReadAllOperators(std::string sql, Protocol::OperatorDetailsParams& params,
                                              std::vector<CommunicationOperatorDetail>& operators)
{
    // The order column is pasted into the SQL, so only the known names pass.
    if (!IsSortableOperatorColumn(params.orderBy)) {
        // Written back into the caller's params, so after the call orderBy names the column really
        // used.
        params.orderBy = "elapseTime";
    }
    // Anything other than "ascend" sorts descending, an empty order included. In the form LIMIT ?,
    // ? SQLite takes the offset first and the row count second, which is the order of the last two
    // bindings.
    sql += " order by " + params.orderBy + " " + (params.order == "ascend" ? "ASC" : "DESC") + " LIMIT ?, ?";
    std::unique_ptr<SqliteStatement> statement =
        PrepareOrLog(*this, sql, "Failed to prepare query all operators statement. error:");
    if (!statement) {
        return false;
    }
    BindMinTimestamp(*statement);
    // The SQL names iteration, rank and group in two places, after the timestamp and before the
    // limits. Both must get the same values, so the three are bound again in the same order.
    for (int side = 0; side < 2; ++side) {
        BindText(*statement, params.iterationId);
        BindText(*statement, params.rankId);
        BindText(*statement, params.groupIdHash);
    }
    // 64 bits: a page far past the end must not wrap round to the first page.
    const int64_t offset = (static_cast<int64_t>(params.currentPage) - 1) * static_cast<int64_t>(params.pageSize);
    // Pages count from 1: page 3 with 10 rows a page gives offset 20, and page 1 gives 0.
    statement->BindInt64(statement->TakeNextParamIndex(), offset);
    statement->BindInt(statement->TakeNextParamIndex(), params.pageSize);
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    while (result && result->Next()) {
        CommunicationOperatorDetail row;
        // Read by position, so both storages have to select these eleven columns in this order.
        // Here transitTime comes before synchronizationTime, while the ratios come before the
        // bandwidths.
        row.operatorName = result->GetString(0);
        row.startTime = result->GetDoubleAt(1);
        row.elapseTime = result->GetDoubleAt(2);
        row.transitTime = result->GetDoubleAt(3);
        row.synchronizationTime = result->GetDoubleAt(4);
        row.waitTime = result->GetDoubleAt(5);
        row.idleTime = result->GetDoubleAt(6);
        row.synchronizationTimeRatio = result->GetDoubleAt(7);
        row.waitTimeRatio = result->GetDoubleAt(8);
        row.sdmaBw = result->GetDoubleAt(9);
        row.rdmaBw = result->GetDoubleAt(10);
        operators.push_back(std::move(row));
    }
    return true;
}

// Builds the bracketed list for an SQL IN from names that cannot be bound as one parameter. {"a",
// ""} becomes ('a', ''). An empty result means that there were no texts or that one was refused,
// and a caller must not paste it in as if it were a list.
std::string VirtualClusterDatabase::CheckSqlParam(const std::vector<std::string>& texts)
{
    if (texts.empty()) {
        return {};
    }
    std::string list = "(";
    for (size_t index = 0; index < texts.size(); ++index) {
        const std::string& text = texts[index];
        // An empty text skips the name check and goes in as ''. One refused name drops the whole
        // list, so no query runs on part of what was asked.
        if (!text.empty() && !StringUtil::IsValidName(text)) {
            ServerLog::Error("There is an SQL injection attack on this parameter. error param: ", text);
            return {};
        }
        if (index > 0) {
            list += ", ";
        }
        list += SqlLiteral(text);
    }
    return list + ")";
}

// ---- Groups, matrix, bandwidth ----

std::string VirtualClusterDatabase::NormaliseRankSet(const std::string& rankSet)
{
    std::string text = rankSet;
    std::vector<std::string> pieces = text.empty() ? std::vector<std::string>{} : StringUtil::SplitParenthesisList(text);
    // Ordered by number and not as text, so pieces 10, 2 and 1 give "(1, 2, 10)" where a text sort
    // would put 10 before 2. Pieces without a number all count as 0, and their order among
    // themselves is not fixed.
    std::sort(pieces.begin(), pieces.end(),
              [](const std::string& left, const std::string& right) { return RankValue(left) < RankValue(right); });
    // The brackets are added even around nothing, so an empty rank set comes out as "()". Sets
    // that differ only in the order of distinct ranks come out as the same text.
    std::string joined = "(";
    for (size_t index = 0; index < pieces.size(); ++index) {
        joined += (index > 0 ? ", " : "") + pieces[index];
    }
    return joined + ")";
}

bool VirtualClusterDatabase::ReadGroups(const std::string& sql, std::vector<CommunicationGroupInfo>& groups)
{
    std::unique_ptr<SqliteStatement> statement = PrepareOrLog(*this, sql, "Failed to prepare get groups statement. error:");
    if (!statement) {
        return false;
    }
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    while (result && result->Next()) {
        const std::string rankSet = result->GetString(0);
        // Compared before normalising, because "p2p" is a marker and not a list of ranks. Such
        // rows are left out of the groups.
        if (rankSet == "p2p") {
            continue;
        }
        groups.push_back({NormaliseRankSet(rankSet), result->GetString(1), result->GetString(2)});
    }
    // On false, groups may already hold the rows read before the failure, so a caller should not
    // take it as complete.
    return ReadToEnd(result.get(), "Failed to read groups. error:");
}

// Hands the cells to the sink one by one, so a large matrix need not be held in memory here. False
// means a failed query or a sink that asked to stop.
bool VirtualClusterDatabase::ReadMatrix(const std::string& sql, const Protocol::MatrixBandwidthParams& params,
                                        const MatrixRowSink& take, const std::pair<int64_t, int64_t>* idRange)
{
    std::unique_ptr<SqliteStatement> statement =
        PrepareOrLog(*this, sql, "Failed to prepare query matrix list statement. error:");
    if (!statement) {
        return false;
    }
    // The group comes first here, while the bandwidth and name readers start with the iteration.
    // The SQL passed in has to match this order.
    BindText(*statement, params.groupIdHash);
    BindText(*statement, params.iterationId);
    BindText(*statement, params.operatorName);
    // A range needs two more placeholders at the end of the SQL, for its first and last id.
    // Without one the SQL must not have them.
    if (idRange != nullptr) {
        statement->BindInt64(statement->TakeNextParamIndex(), idRange->first);
        statement->BindInt64(statement->TakeNextParamIndex(), idRange->second);
    }
    MatrixFigureRound round(*this);
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    while (result && result->Next()) {
        MatrixInfo cell;
        cell.srcRank = static_cast<int32_t>(result->GetInt64At(0));
        cell.dstRank = static_cast<int32_t>(result->GetInt64At(1));
        cell.transportType = result->GetString(2);
        cell.transitSize = round(result->GetDoubleAt(3));
        cell.transitTime = round(result->GetDoubleAt(4));
        cell.bandwidth = round(result->GetDoubleAt(5));
        cell.opName = result->GetString(6);
        // A sink that returns false ends the read at once. Nothing is logged, since that is the
        // sink's own decision and not a database failure.
        if (!take(std::move(cell))) {
            return false;
        }
    }
    return ReadToEnd(result.get(), "Failed to read the matrix list. error:");
}

// Collects the cells in a vector. This sink never stops the read, so false can only mean a failure
// here, and cells read before it stay in the vector.
bool VirtualClusterDatabase::ReadMatrix(const std::string& sql, const Protocol::MatrixBandwidthParams& params,
                                        std::vector<MatrixInfo>& matrix)
{
    return ReadMatrix(sql, params, [&matrix](MatrixInfo&& cell) {
        matrix.push_back(std::move(cell));
        return true;
    });
}

// Always answers false and leaves the span as it was, so a caller must check the result before
// using the span.
bool VirtualClusterDatabase::QueryMatrixSpan(const Protocol::MatrixBandwidthParams& /*params*/,
                                             MatrixRowSpan& /*span*/)
{
    return false;
}

// As with the span, false comes back with sizes unchanged. It says that no sizes are available,
// not that the parts are empty.
bool VirtualClusterDatabase::QueryMatrixPartSizes(const Protocol::MatrixBandwidthParams& /*params*/,
                                                  const std::vector<RowIdRange>& /*parts*/,
                                                  std::vector<int64_t>& /*sizes*/)
{
    return false;
}

// The sink is never called here, so false means that no cell of the part was delivered.
bool VirtualClusterDatabase::QueryMatrixPart(const Protocol::MatrixBandwidthParams& /*params*/, int64_t /*first*/,
                                             int64_t /*last*/, int64_t /*rows*/, const MatrixRowSink& /*take*/)
{
    return false;
}

// Null stands for "no separate reader", and callers have to test for it before using the pointer.
std::shared_ptr<VirtualClusterDatabase> VirtualClusterDatabase::OpenPartReader()
{
    return nullptr;
}

bool VirtualClusterDatabase::ReadBandwidth(const std::string& sql, const Protocol::BandwidthDataParams& params,
                                           std::vector<BandwidthInfo>& rows)
{
    std::unique_ptr<SqliteStatement> statement =
        PrepareOrLog(*this, sql, "Failed to prepare query bandwidth data statement. error:");
    if (!statement) {
        return false;
    }
    // Iteration, rank, group, operator: the order of the placeholders. Empty values are bound as
    // well, unlike in ReadOperatorCount, because this SQL has a fixed number of placeholders.
    for (const std::string* value : {&params.iterationId, &params.rankId, &params.groupIdHash, &params.operatorName}) {
        BindText(*statement, *value);
    }
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    while (result && result->Next()) {
        BandwidthInfo row;
        row.transportType = result->GetString(0);
        row.transitSize = result->GetDoubleAt(1);
        row.transitTime = result->GetDoubleAt(2);
        row.bandwidth = result->GetDoubleAt(3);
        row.largePackageRatio = result->GetDoubleAt(4);
        rows.push_back(std::move(row));
    }
    return true;
}

bool VirtualClusterDatabase::ReadSortOpNames(const std::string& sql, const Protocol::OperatorNamesParams& params,
                                             std::vector<std::string>& names)
{
    std::unique_ptr<SqliteStatement> statement =
        PrepareOrLog(*this, sql, "Failed to prepare Query Matrix Sort OpNames statement. error: ");
    if (!statement) {
        return false;
    }
    BindText(*statement, params.iterationId);
    BindText(*statement, params.groupIdHash);
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    while (result && result->Next()) {
        // The names keep the order of the SQL, which alone decides the sorting.
        names.push_back(result->GetString(0));
    }
    return ReadToEnd(result.get(), "Failed to read matrix sort op names. error:");
}

// ---- Durations and timelines ----

bool VirtualClusterDatabase::ReadOperatorNames(const std::string& sql, const Protocol::OperatorNamesParams& params,
                                               std::vector<std::string>& names)
{
    std::unique_ptr<SqliteStatement> statement =
        PrepareOrLog(*this, sql, "Failed to prepare query operator names statement. error:");
    if (!statement) {
        return false;
    }
    BindText(*statement, params.iterationId);
    BindText(*statement, params.groupIdHash);
    bool totalSeen = false;
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    while (result && result->Next()) {
        std::string name = result->GetString(0);
        // The first total row is held back and put at the front after the loop, so rows A, total,
        // B give total, A, B. A second row of that name would stay where it stands.
        if (!totalSeen && name == TOTAL_OP_INFO) {
            totalSeen = true;
            continue;
        }
        names.push_back(std::move(name));
    }
    if (totalSeen) {
        // Goes ahead of everything in the vector, including names the caller had there before the
        // call.
        names.insert(names.begin(), TOTAL_OP_INFO);
    }
    return true;
}

bool VirtualClusterDatabase::ReadRankDurationList(const std::string& sql, const Protocol::DurationListParams& params,
                                                  std::vector<RankDuration>& rows)
{
    std::unique_ptr<SqliteStatement> statement =
        PrepareOrLog(*this, sql, "Failed to prepare Query Duration List statement. error:");
    if (!statement) {
        return false;
    }
    BindMinTimestamp(*statement);
    // The SQL repeats iteration, group and operator in two places, after one timestamp. Each place
    // gets its own bindings.
    for (int side = 0; side < 2; ++side) {
        BindText(*statement, params.iterationId);
        BindText(*statement, params.groupIdHash);
        BindText(*statement, params.operatorName);
    }
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    while (result && result->Next()) {
        RankDuration row;
        row.rankId = result->GetString(0);
        // The order of this table is the order of the selected columns: column 0 is the rank, and
        // column n goes to entry n - 1, so column 3 fills transitTime. A new figure needs an entry
        // here, a column in each storage's SQL and a higher loop limit.
        double* const fields[] = {&row.startTime,     &row.elapseTime,     &row.transitTime,
                                  &row.synchronizationTime, &row.waitTime, &row.idleTime,
                                  &row.synchronizationTimeRatio, &row.waitTimeRatio, &row.sdmaBw,
                                  &row.rdmaBw,        &row.sdmaTime,       &row.rdmaTime};
        for (int32_t column = 1; column <= 12; ++column) {
            *fields[column - 1] = result->GetDoubleAt(column);
        }
        rows.push_back(std::move(row));
    }
    return true;
}

bool VirtualClusterDatabase::ReadOperatorTimeline(const std::string& sql, const Protocol::DurationListParams& params,
                                                  std::vector<OperatorTimelineItem>& rows)
{
    std::unique_ptr<SqliteStatement> statement =
        PrepareOrLog(*this, sql, "Failed to prepare Query Operator List statement. error:");
    if (!statement) {
        return false;
    }
    BindMinTimestamp(*statement);
    BindText(*statement, params.iterationId);
    BindText(*statement, params.groupIdHash);
    // For the total entry the SQL must come without an operator condition, so there is no fourth
    // placeholder to fill. Whoever builds the SQL has to make the same test.
    if (params.operatorName != TOTAL_OP_INFO) {
        BindText(*statement, params.operatorName);
    }
    // A plain cast would wrap a negative time to a huge one, -5 to 18446744073709551611, and
    // stretch the timeline. Such times become 0 instead.
    const auto nonNegative = [](int64_t value) { return value < 0 ? uint64_t{0} : static_cast<uint64_t>(value); };
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    while (result && result->Next()) {
        OperatorTimelineItem row;
        row.rankId = result->GetString(0);
        row.opName = result->GetString(1);
        row.startTime = nonNegative(result->GetInt64At(2));
        row.elapseTime = nonNegative(result->GetInt64At(3));
        rows.push_back(std::move(row));
    }
    return true;
}

// ---- Advisor data ----

bool VirtualClusterDatabase::ReadPacketData(const std::string& sql, std::vector<PacketInfo>& rows)
{
    std::unique_ptr<SqliteStatement> statement =
        PrepareOrLog(*this, sql, "Failed to prepare sql for query packet analyzer. Error:");
    if (!statement) {
        return false;
    }
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    while (result && result->Next()) {
        // The braces fill the fields of PacketInfo in their declared order, so that order and the
        // column order must change together.
        rows.push_back({result->GetString(0), result->GetDoubleAt(1), result->GetDoubleAt(2)});
    }
    return true;
}

bool VirtualClusterDatabase::ReadBandwidthContention(const std::string& sql, const std::string& rankId,
                                                     std::vector<BandwidthContentionInfo>& rows)
{
    std::unique_ptr<SqliteStatement> statement =
        PrepareOrLog(*this, sql, "Failed to prepare sql for query bandwidth contention analyzer. Error:");
    if (!statement) {
        return false;
    }
    // The only placeholder is the rank. ReadBandwidthContentionOfRanks reads the same figures for
    // many ranks in one query and so binds nothing.
    BindText(*statement, rankId);
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    while (result && result->Next()) {
        rows.push_back({result->GetString(0), result->GetDoubleAt(1), result->GetDoubleAt(2), result->GetDoubleAt(3)});
    }
    return true;
}

bool VirtualClusterDatabase::ReadBandwidthContentionOfRanks(
    const std::string& sql, std::map<std::string, std::vector<BandwidthContentionInfo>>& rowsByRank)
{
    std::unique_ptr<SqliteStatement> statement =
        PrepareOrLog(*this, sql, "Failed to prepare sql for query bandwidth contention analyzer. Error:");
    if (!statement) {
        return false;
    }
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    std::vector<BandwidthContentionInfo>* rows = nullptr;
    std::string rank;
    while (result && result->Next()) {
        std::string rowRank = result->GetString(0);
        // Looks the rank up in the map only when it changes, so rows 0, 0, 1 cost two lookups.
        // Rows in mixed order still reach the right list. The null test covers a first row whose
        // rank is empty, which would equal the initial text.
        if (rows == nullptr || rowRank != rank) {
            rank = std::move(rowRank);
            // The pointer stays valid while other ranks are added, because inserting into a
            // std::map does not move its elements.
            rows = &rowsByRank[rank];
        }
        rows->push_back({result->GetString(1), result->GetDoubleAt(2), result->GetDoubleAt(3), result->GetDoubleAt(4)});
    }
    return true;
}

bool VirtualClusterDatabase::ReadRetransmission(const std::string& sql, std::vector<RetransmissionInfo>& rows)
{
    std::unique_ptr<SqliteStatement> statement =
        PrepareOrLog(*this, sql, "Failed to prepare sql for query retransmission analyzer detail data. Error:");
    if (!statement) {
        return false;
    }
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    while (result && result->Next()) {
        // Three texts and then two figures, again by position in both the SQL and the record.
        rows.push_back({result->GetString(0), result->GetString(1), result->GetString(2), result->GetDoubleAt(3),
                        result->GetDoubleAt(4)});
    }
    return true;
}

// ---- Operator types ----

std::vector<OpTypeStatistics> VirtualClusterDatabase::QueryOperatorTypesByStep(const std::string& stepId)
{
    std::vector<OpTypeStatistics> result;
    GetOperatorTypesCached(result, opTypeStatisticsCache_, stepId, stepId);
    return result;
}

// Counts the rows of a step by type and group. An empty optional means the statement could not be
// prepared, while an empty list means the step gave no rows, so a caller can tell a failure from
// an answer.
std::optional<std::vector<OpTypeStatistics>> VirtualClusterDatabase::ReadOperatorTypes(const std::string& step,
                                                                                      const std::string& sql)
{
    std::unique_ptr<SqliteStatement> statement =
        PrepareOrLog(*this, sql, "Failed to prepare sql for get op stat by step id. Error:");
    if (!statement) {
        return std::nullopt;
    }
    BindText(*statement, step);
    const std::array<bool, 256>& removed = OpTypeFilter(opTypeFilterChars_);
    std::map<std::string, std::map<std::string, uint64_t>> counts;
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    while (result && result->Next()) {
        std::string type;
        for (const char c : result->GetString(0)) {
            // Dropping characters makes names that differ only in them fall together: if 1 and 2
            // are filtered, "op1" and "op2" both count as "op". A name made only of filtered
            // characters counts under the empty type.
            if (!removed[static_cast<unsigned char>(c)]) {
                type += c;
            }
        }
        // A pair seen for the first time starts at 0, so after two rows of one type and group its
        // count is 2.
        ++counts[type][result->GetString(1)];
    }
    std::vector<OpTypeStatistics> types;
    // A guess of two groups for each type, to spare reallocations. More groups are fine, as the
    // vector then grows.
    types.reserve(counts.size() * 2);
    for (const auto& [type, groups] : counts) {
        for (const auto& [group, count] : groups) {
            types.push_back({type, group, count});
        }
    }
    // The map already holds the types in byte order.
    return types;
}

}  // namespace Vorn::Module
