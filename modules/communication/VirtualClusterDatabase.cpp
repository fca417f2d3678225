/*
 * Runs SQL against a cluster's SQLite database and turns the rows into base information, a
 * parallel strategy, step statistics and communication details. Several readers receive their SQL
 * text as an argument, so this code fixes the column names, the order of placeholders and the
 * handling of rows, while the caller picks the tables. Base information is a key/value table whose
 * values are text: lists are JSON arrays and numbers are decimal strings, converted on the way in
 * and out. The methods here that build their own write statements hold LockPath() while they
 * execute. Most readers return false for a failed preparation and still return true for an empty
 * result, but the duration lookup also returns false when it has no single complete row.
 */
#include "modules/communication/VirtualClusterDatabase.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/JsonUtil.h"
#include "common/NumberUtil.h"
#include "common/StringUtil.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"

namespace Vorn::Module {

using Vorn::Server::ServerLog;

namespace {

// Resets the two times and the list that the duration lookup fills. ReadDurationList calls it
// before reading and again after a failure, so a failed lookup leaves no half-filled figures
// behind.
void ClearDetail(CommunicationDetailTime& detail)
{
    detail.transitTime = 0.0;
    detail.waitTime = 0.0;
    detail.bandwidthList.clear();
}

// Size estimate handed to the operator type cache. It multiplies the capacity, not the element
// count, because reserved slots take memory too: a list holding 5 entries with room for 8 counts
// as 8. Memory that an element itself points to is not included.
uint64_t EstimateOpTypeListSize(const std::vector<OpTypeStatistics>& list)
{
    return static_cast<uint64_t>(list.capacity()) * sizeof(OpTypeStatistics);
}

// Key/value rows of a prepared statement; the first row of a key wins.
VirtualClusterDatabase::BaseInfoMap ReadKeyValueRows(SqliteStatement& statement)
{
    VirtualClusterDatabase::BaseInfoMap values;
    const std::unique_ptr<SqliteResultSet> rows = statement.ExecuteQuery();
    while (rows && rows->Next()) {
        // Column 0 must be the key and column 1 the value, so the queries passed here select them
        // in that order. emplace does not overwrite an existing key.
        values.emplace(rows->GetString(0), rows->GetString(1));
    }
    return values;
}

// Gives an empty string for an absent key, so callers cannot tell a missing row from a stored
// empty value and treat both alike.
std::string ValueOf(const VirtualClusterDatabase::BaseInfoMap& values, const std::string& key)
{
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
}

// The string elements of a JSON array text into `list` (replacing it); false, with the
// parse failure logged, when the text is no JSON.
bool ReadStringArray(const std::string& text, std::vector<std::string>& list)
{
    std::string error;
    const std::optional<rapidjson::Document> document = JsonUtil::TryParse(text, error);
    if (!document) {
        ServerLog::Error("Failed to parse json on get steps or ranks: %.", error);
        return false;
    }
    // The list is cleared only after the text has parsed, so a parse failure keeps the previous
    // content. Valid JSON that is not an array leaves the list empty and still counts as success.
    list.clear();
    if (document->IsArray()) {
        for (const rapidjson::Value& element : document->GetArray()) {
            // Elements that are not strings are dropped here, whereas ParseIdList keeps their
            // place with an empty string. For ["0", 1, "2"] this gives two entries and ParseIdList
            // gives three.
            if (element.IsString()) {
                list.emplace_back(element.GetString(), element.GetStringLength());
            }
        }
    }
    return true;
}

double TextToDoubleOrZero(const std::string& text)
{
    return StringUtil::StringToFloat<double>(text);
}

// Text form in which the collect duration is stored, for example 1.5 becomes "1.500000".
std::string FixedSixDecimals(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%f", value);
    return buffer;
}

// The same eight keys are read in QueryParallelStrategyConfig and written in
// UpdateParallelStrategyConfig. A new setting has to be added in all three places, or it is stored
// without being read back.
constexpr const char* STRATEGY_KEYS_IN =
    " WHERE key IN ('algorithm', 'dp_size', 'pp_size', 'tp_size', 'cp_size', 'ep_size', 'moe_tp_size', 'level');";

}  // namespace

VirtualClusterDatabase::VirtualClusterDatabase(std::shared_ptr<std::recursive_mutex> lock)
    : Database(std::move(lock)),
      opTypeFilterChars_{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "_"},
      opTypeStatisticsCache_(OP_TYPE_CACHE_CAPACITY, OP_TYPE_CACHE_MINUTES, true, true, OP_TYPE_CACHE_RESERVE_BYTES,
                             OP_TYPE_CACHE_DIVISOR, EstimateOpTypeListSize)
{
}

VirtualClusterDatabase::~VirtualClusterDatabase()
{
    // Statements go before the base class closes the connection.
    hotspotInsertStmt_.reset();
    deploymentInsertStmt_.reset();
}

// Answers "no rank known" for whatever host and device it is given; both arguments are ignored.
std::optional<std::string> VirtualClusterDatabase::QueryRankIdByDevice(const std::string& /*host*/,
                                                                       const std::string& /*deviceId*/)
{
    return std::nullopt;
}

// ---- Parse status and base information ----

bool VirtualClusterDatabase::IsParseFinished()
{
    return CheckStatusValue(PARSE_STATUS_KEY, PARSE_STATUS_FINISH);
}

// Writes under the same key that IsParseFinished checks, so the value passed here decides what
// that method reports next.
bool VirtualClusterDatabase::UpdateClusterStatus(const std::string& value)
{
    return SetStatusValue(PARSE_STATUS_KEY, value);
}

// Expects a query that yields key and value columns. Keys that are missing or empty leave the
// matching field of `info` as the caller passed it, and the method still returns true; only a
// failed preparation gives false.
bool VirtualClusterDatabase::ReadBaseInfo(Protocol::SummaryBaseInfo& info, const std::string& sql)
{
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(sql)) {
        ServerLog::Error("Failed to prepare Query base info statement. error:",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        return false;
    }
    const BaseInfoMap values = ReadKeyValueRows(*statement);
    if (const std::string ranks = ValueOf(values, "ranks"); !ranks.empty()) {
        // The result is ignored on purpose of the flow: a malformed list is logged inside, the old
        // list stays, and the remaining keys are still read.
        ReadStringArray(ranks, info.rankList);
    }
    if (const std::string steps = ValueOf(values, "steps"); !steps.empty()) {
        ReadStringArray(steps, info.stepList);
    }
    // The counts are taken from the lists after both were read, not from stored numbers, so they
    // agree with the lists even when one was missing or failed to parse.
    info.stepNum = static_cast<uint32_t>(info.stepList.size());
    info.rankCount = static_cast<uint32_t>(info.rankList.size());
    if (const std::string start = ValueOf(values, "collect_start_time"); !start.empty()) {
        info.collectStartTime = StringUtil::StringToInt<int64_t>(start);
    }
    if (const std::string duration = ValueOf(values, "collect_duration"); !duration.empty()) {
        info.collectDuration = TextToDoubleOrZero(duration);
    }
    return true;
}

// Appends to `ids` without clearing it, which lets ReadIdListRows gather the arrays of several
// rows into one list. Text that is no JSON is logged and adds nothing; valid JSON of another kind
// than an array adds nothing either.
void VirtualClusterDatabase::ParseIdList(const std::string& text, std::vector<std::string>& ids)
{
    std::string error;
    const std::optional<rapidjson::Document> document = JsonUtil::TryParse(text, error);
    if (!document) {
        ServerLog::Error("Failed to parse json on get steps or ranks: %.", error);
        return;
    }
    if (!document->IsArray()) {
        return;
    }
    for (const rapidjson::Value& element : document->GetArray()) {
        // A non-string element becomes an empty string, so the later elements keep their positions
        // in the list.
        ids.push_back(element.IsString() ? std::string(element.GetString(), element.GetStringLength())
                                         : std::string());
    }
}

// Looks up one key among the key/value rows and appends the ids of its JSON array. True means that
// the query could be prepared, not that ids were found: a missing key or malformed text also ends
// in true, so callers have to look at `ids` itself.
bool VirtualClusterDatabase::ReadIdListByKey(const std::string& sql, const std::string& key,
                                             const char* prepareError, std::vector<std::string>& ids)
{
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(sql)) {
        ServerLog::Error(prepareError, statement ? statement->GetErrorMessage() : GetErrorMessage());
        return false;
    }
    ParseIdList(ValueOf(ReadKeyValueRows(*statement), key), ids);
    return true;
}

// Treats the first column of each row as a JSON array and joins them in row order without removing
// duplicates: rows ["0","1"] and ["1","2"] give 0, 1, 1, 2. A row that fails to parse is logged
// and the next one is still read.
bool VirtualClusterDatabase::ReadIdListRows(const std::string& sql, const char* prepareError,
                                            std::vector<std::string>& ids)
{
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(sql)) {
        ServerLog::Error(prepareError, statement ? statement->GetErrorMessage() : GetErrorMessage());
        return false;
    }
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    while (rows && rows->Next()) {
        ParseIdList(rows->GetString(0), ids);
    }
    return true;
}

// Only logs. An empty step list does not stop the caller.
void VirtualClusterDatabase::WarnWithoutSteps(const std::vector<std::string>& steps)
{
    if (steps.empty()) {
        ServerLog::Warn("Failed to obtain the number of iteration ids. At least one id must be contained. Check "
                        "whether communication data files exist in the directory.");
    }
}

// The query must name its columns minTime and maxTime. When preparation fails both outputs keep
// their old values; after that point they are zeroed, so a query without rows reports the range 0
// to 0 and returns true.
bool VirtualClusterDatabase::ReadTimeRange(const std::string& sql, uint64_t& minTime, uint64_t& maxTime)
{
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(sql)) {
        ServerLog::Error("Failed to prepare query extremum timestamp statement. error:",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        return false;
    }
    minTime = 0;
    maxTime = 0;
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    while (rows && rows->Next()) {
        const int64_t earliest = rows->GetInt64("minTime");
        const int64_t latest = rows->GetInt64("maxTime");
        // A negative time becomes 0. Cast directly to uint64_t, -1 would turn into
        // 18446744073709551615.
        minTime = earliest < 0 ? 0 : static_cast<uint64_t>(earliest);
        maxTime = latest < 0 ? 0 : static_cast<uint64_t>(latest);
    }
    return true;
}

// Stores the start time and duration as text in one statement, so both change together. OR REPLACE
// overwrites the old rows through the uniqueness of the key column.
bool VirtualClusterDatabase::UpdateCollectTime(const Protocol::SummaryBaseInfo& info)
{
    const std::string sql = std::string("INSERT OR REPLACE INTO ") + BaseInfoTable() +
                            " (key, value) values  ('collect_start_time', ?), ('collect_duration', ?);";
    // Taken before the statement is created. Locals are destroyed in reverse order, so the
    // statement is gone before the lock is released.
    const auto lock = LockPath();
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement) {
        ServerLog::Error("Failed to get stmt for update collect time for cluster base info.");
        return false;
    }
    if (!statement->Prepare(sql)) {
        ServerLog::Error("Failed to prepare sql for update collect time for cluster base info. Error:",
                         statement->GetErrorMessage());
        return false;
    }
    statement->BindText(statement->TakeNextParamIndex(), std::to_string(info.collectStartTime));
    statement->BindText(statement->TakeNextParamIndex(), FixedSixDecimals(info.collectDuration));
    if (!statement->Execute()) {
        ServerLog::Error("Fail to update collect time for cluster base info. error: ", statement->GetErrorMessage());
        return false;
    }
    return true;
}

// Returns the rows found for the given keys. Keys without a row are simply absent from the map,
// and a failed preparation gives an empty map as well, so the two cases differ only in the log.
VirtualClusterDatabase::BaseInfoMap VirtualClusterDatabase::QueryBaseInfoByKeys(const std::vector<std::string>& keys)
{
    if (keys.empty()) {
        return {};
    }
    const std::string sql = std::string("SELECT key, value FROM ") + BaseInfoTable() + " WHERE key IN (" +
                            StringUtil::MakePlaceholders(keys.size()) + ");";
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(sql)) {
        ServerLog::Error("Failed to prepare Query base info by keys statement. error:",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        return {};
    }
    // One placeholder was generated per key, so the number of binds matches the statement. A key
    // listed twice is harmless, because IN still matches its row once.
    for (const std::string& key : keys) {
        statement->BindText(statement->TakeNextParamIndex(), key);
    }
    return ReadKeyValueRows(*statement);
}

// Inserts new keys and overwrites existing ones in a single statement, so the entries are written
// together or not at all. ON CONFLICT(key) needs a unique constraint on the key column. An empty
// map returns false without touching the database, since VALUES needs at least one row.
bool VirtualClusterDatabase::UpsertBaseInfo(const BaseInfoMap& values)
{
    if (values.empty()) {
        return false;
    }
    std::string sql = std::string("INSERT INTO ") + BaseInfoTable() + " (key, value) VALUES (?,?)";
    // Starts at 1 because the first pair is already in the text. Three entries give
    // (?,?),(?,?),(?,?), which is six parameters for the binding loop below.
    for (size_t index = 1; index < values.size(); ++index) {
        sql += ",(?,?)";
    }
    sql += " ON CONFLICT(key) DO UPDATE SET value = excluded.value;";
    // Serialised with the other writers of the file, so concurrent writers never meet a
    // stale snapshot.
    const auto lock = LockPath();
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(sql)) {
        ServerLog::Error("Failed to prepare insert duplicate update base info statement. error:",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        return false;
    }
    for (const auto& [key, value] : values) {
        statement->BindText(statement->TakeNextParamIndex(), key);
        statement->BindText(statement->TakeNextParamIndex(), value);
    }
    return statement->Execute();
}

// ---- Parallel strategy configuration ----

bool VirtualClusterDatabase::QueryParallelStrategyConfig(Protocol::ParallelStrategyConfig& config, std::string& level)
{
    const std::string sql = std::string("SELECT key, value FROM ") + BaseInfoTable() + STRATEGY_KEYS_IN;
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(sql)) {
        ServerLog::Error("Failed to prepare query parallel strategy config statement. error:",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        return false;
    }
    const BaseInfoMap values = ReadKeyValueRows(*statement);
    const auto size = [&values](const char* key) { return StringUtil::StringToInt<uint32_t>(ValueOf(values, key)); };
    config.algorithm = ValueOf(values, "algorithm");
    config.dpSize = size("dp_size");
    config.ppSize = size("pp_size");
    config.tpSize = size("tp_size");
    config.cpSize = size("cp_size");
    config.epSize = size("ep_size");
    config.moeTpSize = size("moe_tp_size");
    level = ValueOf(values, "level");
    return true;
}

bool VirtualClusterDatabase::UpdateParallelStrategyConfig(const Protocol::ParallelStrategyConfig& config,
                                                          const std::string& level)
{
    // One upsert: a cluster whose base information was never written still keeps the user's
    // configuration.
    const std::string sql = std::string("INSERT INTO ") + BaseInfoTable() +
                            " (key, value) VALUES ('algorithm', ?), ('dp_size', ?), ('pp_size', ?), ('tp_size', ?), "
                            "('cp_size', ?), ('ep_size', ?), ('moe_tp_size', ?), ('level', ?) ON CONFLICT(key) DO "
                            "UPDATE SET value = excluded.value;";
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(sql)) {
        ServerLog::Error("Failed to prepare set parallel strategy config statement. error:",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        return false;
    }
    const auto lock = LockPath();
    // The values are bound by position, so this list must keep the order of the keys in the SQL
    // above. Swapping two entries would still execute and store, for instance, the dp size under
    // 'pp_size'. Sizes are written as decimal text, which the query method converts back.
    for (const std::string& value :
         {config.algorithm, std::to_string(config.dpSize), std::to_string(config.ppSize),
          std::to_string(config.tpSize), std::to_string(config.cpSize), std::to_string(config.epSize),
          std::to_string(config.moeTpSize), level}) {
        statement->BindText(statement->TakeNextParamIndex(), value);
    }
    if (!statement->Execute()) {
        ServerLog::Error("Fail to update parallel strategy config. ", statement->GetErrorMessage());
        return false;
    }
    return true;
}

// Returns false for a missing table, a failed preparation and a missing column alike; the first
// two are logged.
bool VirtualClusterDatabase::CheckTableColumn(const std::string& table, const std::string& column)
{
    if (!CheckTableExist(table)) {
        ServerLog::Error("Failed to check table: ", table);
        return false;
    }
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare("PRAGMA table_info(" + table + ")")) {
        ServerLog::Error("Failed to prepare statement. error:",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        return false;
    }
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    while (rows && rows->Next()) {
        // Column 1 of table_info is the column's name. The comparison is exact, including upper
        // and lower case.
        if (rows->GetString(1) == column) {
            return true;
        }
    }
    return false;
}

// ---- Step statistics and rank lists ----

std::vector<std::string> VirtualClusterDatabase::ReadRankIds(const std::string& sql)
{
    std::vector<std::string> ranks;
    std::unique_ptr<SqliteStatement> statement = CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query all rank from step statistic info.");
        return ranks;
    }
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to get result set for query all rank from step statistic info.");
        return ranks;
    }
    while (rows->Next()) {
        ranks.push_back(rows->GetStringByName("rankId"));
    }
    return ranks;
}

// Derives the strategy from the zero-based dp, pp and tp indexes of the rows. It takes the largest
// index in each dimension, adds one to get the size, and guesses the algorithm from which of dp
// and pp grows first in row order, so the query's sorting matters. The maxima start from the sizes
// already in `config`, so the caller should pass them as 0. Rows (dp, pp, tp) of (0,0,0), (0,0,1),
// (0,1,0), (0,1,1) give sizes 1, 2, 2 and the PP_EP_DP order.
bool VirtualClusterDatabase::ReadParallelIndexes(const std::string& sql, Protocol::ParallelStrategyConfig& config,
                                                 std::string& level)
{
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(sql)) {
        ServerLog::Error("Failed to prepare get parallel config statement. error:",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        return false;
    }
    int64_t previousDp = 0;
    int64_t previousPp = 0;
    bool orderDecided = false;
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    while (rows && rows->Next()) {
        const int64_t dp = static_cast<int32_t>(rows->GetInt64("dp_index"));
        const int64_t pp = static_cast<int32_t>(rows->GetInt64("pp_index"));
        const int64_t tp = static_cast<int32_t>(rows->GetInt64("tp_index"));
        // One negative index rejects the whole result. Maxima from earlier rows are already in
        // `config` by then, without the final increment, so its content is not usable after false.
        if (dp < 0 || pp < 0 || tp < 0) {
            return false;
        }
        config.dpSize = std::max<uint32_t>(config.dpSize, static_cast<uint32_t>(dp));
        config.ppSize = std::max<uint32_t>(config.ppSize, static_cast<uint32_t>(pp));
        config.tpSize = std::max<uint32_t>(config.tpSize, static_cast<uint32_t>(tp));
        // The first growth settles the order and later rows no longer change it. dp is tested
        // first, so it wins when both grow in the same row. If neither ever grows, the algorithm
        // stays as the caller set it.
        if (!orderDecided) {
            if (dp > previousDp) {
                config.algorithm = Protocol::ALGORITHM_MEGATRON_TP_CP_EP_DP_PP;
                orderDecided = true;
            } else if (pp > previousPp) {
                config.algorithm = Protocol::ALGORITHM_MEGATRON_TP_CP_PP_EP_DP;
                orderDecided = true;
            } else {
                previousDp = dp;
                previousPp = pp;
            }
        }
    }
    // Must run before the increments, while 0 still means that no index above zero was seen.
    // Afterwards the sizes are at least 1 and the test would always give "collected".
    level = config.dpSize > 0 || config.ppSize > 0 || config.tpSize > 0 ? "collected" : "undefined";
    ++config.dpSize;
    ++config.ppSize;
    ++config.tpSize;
    return true;
}

namespace {

// A rank text as a map key: a leading decimal number within 0..4294967294.
std::optional<uint32_t> RankKeyOf(const std::string& text)
{
    // strtoll reports overflow only through errno and does not reset it on success, so an old
    // ERANGE would reject a valid rank.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // An unmoved `end` means that no digits were read. Text after the number is accepted, so
    // "12abc" gives 12, while "abc", "-1" and "4294967295" give no key.
    if (end == text.c_str() || errno == ERANGE || value < 0 || value >= 4294967295LL) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

// Adds one entry per numeric rank to `statistics`, which is not cleared first. A rank key already
// in the map keeps its entry, whether it came from the caller or from an earlier row.
bool VirtualClusterDatabase::ReadStepStatistics(const std::string& sql, const std::string& stepId,
                                                std::map<uint32_t, Timeline::StepStatistic>& statistics)
{
    std::unique_ptr<SqliteStatement> statement = CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query all performance data by step.");
        return false;
    }
    // The SQL has a step placeholder only when a single step is wanted. The text and `stepId` must
    // therefore agree, or the bind would miss its parameter or leave it unset.
    if (!IsAllSteps(stepId)) {
        statement->BindText(statement->TakeNextParamIndex(), stepId);
    }
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to get result set for query all performance data by step.");
        return false;
    }
    while (rows->Next()) {
        Timeline::StepStatistic row;
        const std::string rank = rows->GetStringByName("rank");
        row.computeTime = rows->GetDouble("compute");
        row.pureCommunicationTime = rows->GetDouble("not_overlap");
        row.overlapCommunicationTime = rows->GetDouble("overlap");
        row.communicationTime = rows->GetDouble("communication");
        row.freeTime = rows->GetDouble("free");
        row.preparing = rows->GetDouble("preparing");
        row.pureCommunicationExcludeReceiveTime = rows->GetDouble("exclude_receive");
        // Each rank's stage and bubble times, where the storage keeps them.
        if (rows->HasColumn("stage")) {
            row.stageTime = rows->GetDouble("stage");
            row.bubbleTime = rows->GetDouble("bubble");
        }
        // Overlapped communication is not added, and preparing counts only when positive. Compute
        // 10, not_overlap 3, free 2 and preparing 4 give 19; with preparing -1 the total is 15.
        row.totalTime = row.computeTime + row.pureCommunicationTime + row.freeTime +
                        (row.preparing > 0 ? row.preparing : 0.0);
        const std::optional<uint32_t> key = RankKeyOf(rank);
        if (!key) {
            ServerLog::Warn("RankId % could not be converted to a valid uint32_t. This entry will be skipped.", rank);
            continue;
        }
        row.rankId = rank;
        statistics.emplace(*key, std::move(row));
    }
    return true;
}

// ---- Communication details ----

bool VirtualClusterDatabase::ReadIterationAndGroup(const std::string& sql,
                                                   const Protocol::CommunicationKernelParams& params,
                                                   Protocol::CommunicationKernelResponse& body)
{
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(sql)) {
        Server::ServerLog::Error("Failed to prepare query iteration and communication group statement. error:",
                                 statement ? statement->GetErrorMessage() : GetErrorMessage());
        return false;
    }
    statement->BindText(statement->TakeNextParamIndex(), params.name);
    statement->BindText(statement->TakeNextParamIndex(), params.rankId);
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    while (rows && rows->Next()) {
        body.step = rows->GetString(0);
        body.group = rows->GetString(1);
    }
    return true;
}

// Runs two queries in a fixed order: the time query yields the iteration and group that the
// bandwidth query needs as parameters. False covers both "nothing to show" and a database error,
// and in either case `detail` comes back cleared.
bool VirtualClusterDatabase::ReadDurationList(const DurationListSql& sql, const std::string& rankId,
                                              const std::string& operatorName, CommunicationDetailTime& detail)
{
    ClearDetail(detail);
    DurationRow row;
    if (!ReadDurationTime(sql, rankId, operatorName, detail, row) ||
        !ReadDurationBandwidth(sql, rankId, operatorName, row, detail)) {
        ClearDetail(detail);
        return false;
    }
    return true;
}

// Succeeds for exactly one row that is marked complete. No row, a second row or an incomplete row
// gives false without an error log, because these are ordinary data states. `detail` and `row` may
// already be filled when false is returned; ReadDurationList clears `detail` afterwards.
bool VirtualClusterDatabase::ReadDurationTime(const DurationListSql& sql, const std::string& rankId,
                                              const std::string& operatorName, CommunicationDetailTime& detail,
                                              DurationRow& row)
{
    auto statement = CreatePreparedStatement(sql.timeSql);
    if (!statement) {
        ServerLog::Error("Failed to prepare query communication detail time statement.");
        return false;
    }
    // The rank placeholder is optional, and when present it must come before the operator name.
    if (sql.bindRankId) {
        statement->BindText(statement->TakeNextParamIndex(), rankId);
    }
    statement->BindText(statement->TakeNextParamIndex(), operatorName);
    auto result = statement->ExecuteQuery();
    if (!result) {
        ServerLog::Error("Failed to execute query communication detail time statement. error:",
                         statement->GetErrorMessage(), ", code:", std::to_string(statement->GetResultCode()));
        return false;
    }
    const auto readFailed = [&result] {
        ServerLog::Error("Failed to read query communication detail time result. error:", result->GetErrorMessage(),
                         ", code:", std::to_string(result->GetResultCode()));
        return false;
    };
    if (!result->Next()) {
        // Next() is false both at the end of the rows and on an error; the result code separates
        // them. Both return false, but only the error is logged.
        return result->GetResultCode() == SQLITE_DONE ? false : readFailed();
    }
    row.iteration = result->GetStringByName("iteration");
    row.group = result->GetStringByName("communicationGroup");
    detail.transitTime = result->GetDouble("transitTime");
    detail.waitTime = result->GetDouble("waitTime");
    const bool complete = result->GetInt64("isComplete") != 0;
    if (result->Next()) {
        return false;  // the operator ran more than once: no single figure to show
    }
    // No second row was delivered, but that proves a single row only if the query really reached
    // its end.
    if (result->GetResultCode() != SQLITE_DONE) {
        return readFailed();
    }
    return complete;
}

// Appends one entry per transport row for the operator run that ReadDurationTime found. Parameters
// are bound as iteration, rank if used, group and operator name, and the SQL must follow that
// order. An empty result is a success with an empty list.
bool VirtualClusterDatabase::ReadDurationBandwidth(const DurationListSql& sql, const std::string& rankId,
                                                   const std::string& operatorName, const DurationRow& row,
                                                   CommunicationDetailTime& detail)
{
    auto statement = CreatePreparedStatement(sql.bandwidthSql);
    if (!statement) {
        ServerLog::Error("Failed to prepare query communication detail bandwidth statement.");
        return false;
    }
    statement->BindText(statement->TakeNextParamIndex(), row.iteration);
    if (sql.bindRankId) {
        statement->BindText(statement->TakeNextParamIndex(), rankId);
    }
    statement->BindText(statement->TakeNextParamIndex(), row.group);
    statement->BindText(statement->TakeNextParamIndex(), operatorName);
    auto result = statement->ExecuteQuery();
    if (!result) {
        ServerLog::Error("Failed to execute query communication detail bandwidth statement. error:",
                         statement->GetErrorMessage(), ", code:", std::to_string(statement->GetResultCode()));
        return false;
    }
    while (result->Next()) {
        CommunicationDetailBandwidth item;
        item.transportType = result->GetStringByName("transportType");
        item.transitSize = result->GetDouble("transitSize");
        item.transitTime = result->GetDouble("transitTime");
        item.bandwidth = result->GetDouble("bandwidth");
        detail.bandwidthList.push_back(std::move(item));
    }
    // The loop also ends when reading fails midway. Without this check a shortened bandwidth list
    // would pass as a full one.
    if (result->GetResultCode() != SQLITE_DONE) {
        ServerLog::Error("Failed to read query communication detail bandwidth result. error:",
                         result->GetErrorMessage(), ", code:", std::to_string(result->GetResultCode()));
        return false;
    }
    return true;
}

}  // namespace Vorn::Module
